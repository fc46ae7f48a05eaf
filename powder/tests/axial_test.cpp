// The axial-divergence fold: against a direct numerical fold of the asymmetry weight with the
// pseudo-Voigt (scipy.integrate.quad), its limits, and the rule cache.
#include "powder/axial.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "powder/pseudo_voigt.h"
#include "powder_test_support.h"

namespace {

using powdertest::reference;

TEST(Psvfcj, AgreesWithNumericalFold) {
  const auto rows = reference("fcj");
  ASSERT_EQ(rows.size(), 24u);
  for (const auto& r : rows) {
    float v = 0, d = 0;
    powder::psvfcj(static_cast<float>(r[0]), static_cast<float>(r[1]), static_cast<float>(r[2]),
                   static_cast<float>(r[3]), static_cast<float>(r[4]), static_cast<float>(r[5]), v, d);
    // The Gauss-Legendre sum of the weight's 1/sqrt end singularity: within 1 % of the fold's peak.
    EXPECT_NEAR(v, r[6], 0.01 * 0.12 + 0.01 * std::fabs(r[6])) << r[0] << " " << r[1];
  }
}

TEST(Psvfcj, NoAsymmetryIsThePseudoVoigt) {
  float v = 0, d = 0, pv = 0, pd = 0;
  powder::psvfcj(3.0f, 2000.0f, 0.0f, 0.0f, 9.0f, 2.0f, v, d);
  powder::psvoigt(3.0f, 9.0f, 2.0f, pv, pd);
  EXPECT_EQ(v, pv);
  EXPECT_EQ(d, -pd);
}

TEST(Psvfcj, AtNinetyDegreesIsThePseudoVoigt) {
  powder::psvfcj_reset();
  float v = 0, d = 0, pv = 0, pd = 0;
  powder::psvfcj(3.0f, 9000.0f, 0.03f, 0.03f, 9.0f, 2.0f, v, d);
  powder::psvoigt(3.0f, 9.0f, 2.0f, pv, pd);
  EXPECT_EQ(powder::psvfcj_last_size(), 6);
  EXPECT_NEAR(v, pv, 1e-5 * pv);
  EXPECT_NEAR(d, -pd, 1e-4 * std::fabs(pd));
}

TEST(Psvfcj, RulesAreComputedOncePerSize) {
  powder::psvfcj_reset();
  float v = 0, d = 0;
  // 2-theta 5 degrees with S/L = H/L = 0.03: emin about 2.2 degrees below, 8 points per centidegree
  powder::psvfcj(0.0f, 500.0f, 0.03f, 0.03f, 4.0f, 1.0f, v, d);
  EXPECT_EQ(powder::psvfcj_last_size(), 1000);
  EXPECT_TRUE(powder::gauleg_cached(1000));
  EXPECT_FALSE(powder::gauleg_cached(150));
  powder::psvfcj(0.0f, 3300.0f, 0.03f, 0.03f, 4.0f, 1.0f, v, d);
  EXPECT_EQ(powder::psvfcj_last_size(), 150);
  EXPECT_TRUE(powder::gauleg_cached(150));
  EXPECT_TRUE(powder::gauleg_cached(1000));
}

TEST(Psvfcj, ReflectionCacheGivesTheSameBits) {
  // The same reflection evaluated after another one gives exactly what a fresh evaluation gives.
  powder::psvfcj_reset();
  float a = 0, b = 0, d = 0;
  powder::psvfcj(1.5f, 3000.0f, 0.02f, 0.01f, 9.0f, 2.0f, a, d);
  powder::psvfcj(1.5f, 6000.0f, 0.02f, 0.01f, 9.0f, 2.0f, b, d);
  powder::psvfcj(1.5f, 3000.0f, 0.02f, 0.01f, 9.0f, 2.0f, b, d);
  EXPECT_EQ(a, b);
}

// The cut-off test from bounds against the folded value itself: wherever it decides, it decides as
// value > edge does, also for edges one float away from the value; and it does decide edges far from the
// value. Reflections from 5 to 170 degrees (rules of 6 to 1000 points), offsets across the peak and its
// tails, Gaussian and Lorentzian shapes.
TEST(Psvfcj, CutOffTestFromBoundsDecidesAsTheValue) {
  powder::psvfcj_reset();
  int decided = 0, far = 0, far_decided = 0;
  for (float tth : {500.0f, 1200.0f, 3000.0f, 6000.0f, 9500.0f, 13000.0f, 17000.0f})
    for (const auto& [sig, gam] : {std::pair{4.0f, 0.5f}, std::pair{25.0f, 6.0f}, std::pair{0.5f, 20.0f}})
      for (int i = -120; i <= 60; ++i) {
        const float dt = static_cast<float>(i) * 0.5f * (1.0f + std::sqrt(sig) + gam);
        float v = 0, d = 0;
        powder::psvfcj(dt, tth, 0.03f, 0.02f, sig, gam, v, d);
        const float edges[] = {v,
                               std::nextafter(v, 0.0f),
                               std::nextafter(v, 1.0f),
                               v * (1.0f - 1.0e-6f),
                               v * (1.0f + 1.0e-6f),
                               v * (1.0f - 1.0e-3f),
                               v * (1.0f + 1.0e-3f),
                               v * 0.5f,
                               v * 2.0f};
        for (std::size_t k = 0; k < std::size(edges); ++k) {
          const float edge = edges[k];
          const int e = powder::psvfcj_exceeds(dt, tth, 0.03f, 0.02f, sig, gam, edge);
          if (e >= 0) {
            ++decided;
            ASSERT_EQ(e == 1, v > edge) << tth << " " << dt << " " << v << " " << edge;
          }
          if (k >= 7 && powder::psvfcj_last_size() >= 20) {
            ++far;
            if (e >= 0) ++far_decided;
          }
        }
      }
  EXPECT_GT(decided, 0);
  EXPECT_GT(far_decided, far * 19 / 20) << far;
}

TEST(Gauleg, IntegratesPolynomialsExactly) {
  for (int n : {6, 20, 150, 1000}) {
    std::vector<float> x(static_cast<std::size_t>(n)), w(static_cast<std::size_t>(n));
    powder::gauleg(-1.0f, 1.0f, x, w, n);
    double sw = 0, sx2 = 0, sx4 = 0;
    for (int i = 0; i < n; ++i) {
      const double xi = x[static_cast<std::size_t>(i)];
      const double wi = w[static_cast<std::size_t>(i)];
      sw += wi;
      sx2 += wi * xi * xi;
      sx4 += wi * xi * xi * xi * xi;
      if (i > 0) {
        EXPECT_LT(x[static_cast<std::size_t>(i - 1)], x[static_cast<std::size_t>(i)]);
      }
    }
    EXPECT_NEAR(sw, 2.0, 1e-4) << n;
    EXPECT_NEAR(sx2, 2.0 / 3.0, 1e-4) << n;
    EXPECT_NEAR(sx4, 2.0 / 5.0, 1e-4) << n;
  }
}

}  // namespace
