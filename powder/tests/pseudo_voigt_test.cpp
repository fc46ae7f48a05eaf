// The TCH pseudo-Voigt against its defining formula and its half width at half maximum.
#include "powder/pseudo_voigt.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "powder_test_support.h"

namespace {

using powdertest::reference;

TEST(Psvoigt, AgreesWithTheDefiningFormula) {
  const auto rows = reference("psv");
  ASSERT_GT(rows.size(), 30u);
  for (const auto& r : rows) {
    float v = 0, d = 0;
    powder::psvoigt(static_cast<float>(r[0]), static_cast<float>(r[1]), static_cast<float>(r[2]), v, d);
    EXPECT_NEAR(v, r[3], 2e-6 * std::fabs(r[3]) + 1e-12) << r[0] << " " << r[1] << " " << r[2];
    EXPECT_NEAR(d, r[4], 2e-5 * std::fabs(r[4]) + 1e-12) << r[0] << " " << r[1] << " " << r[2];
  }
}

TEST(Psvoigt, HalfMaximumAtTheCombinedHalfWidth) {
  for (const auto& r : reference("psvhw")) {
    const float sig = static_cast<float>(r[0]);
    const float gam = static_cast<float>(r[1]);
    const powder::PsvShape shape = powder::psvshape(sig, gam);
    EXPECT_NEAR(shape.fwhm / 2.0, r[2], 2e-6 * r[2]) << sig << " " << gam;
    float peak = 0, half = 0, d = 0;
    powder::psvoigt(0.0f, sig, gam, peak, d);
    powder::psvoigt(static_cast<float>(r[2]), sig, gam, half, d);
    EXPECT_NEAR(half, peak / 2.0f, 2e-6f * peak) << sig << " " << gam;
  }
}

TEST(Psvoigt, EdgeCases) {
  float v = 0, d = 0;
  // gam = 0: eta = 0, a Gaussian of sigma max(sqrt(sig), 0.001)
  powder::psvoigt(0.0f, 4.0f, 0.0f, v, d);
  EXPECT_EQ(powder::psvshape(4.0f, 0.0f).eta, 0.0f);
  EXPECT_NEAR(v, 1.0 / (2.0 * std::sqrt(2.0 * M_PI)), 2e-6);
  powder::psvoigt(0.0f, 0.0f, 0.0f, v, d);
  EXPECT_NEAR(v, 1.0 / (0.001 * std::sqrt(2.0 * M_PI)), 0.5);
  // at 10 sigma the Gaussian part is held at exp(-20) of its peak
  const powder::PsvShape s = powder::psvshape(1.0f, 0.5f);
  float far = 0;
  powder::psvoigt(10.0f * std::sqrt(s.sigp2), s, far, d);
  float l = 0, dl = 0;
  powder::lorentz(10.0f * std::sqrt(s.sigp2), s.fwhm, l, dl);
  const double floor = (1.0 - s.eta) * std::exp(-20.0) * 2.35482 / (2.5066283 * s.fwhm) + s.eta * l;
  EXPECT_NEAR(far, floor, 1e-5 * floor);
}

TEST(Lorentz, UnitAreaAndSlope) {
  // The analytic integral over [-R, R] is (2/pi) atan(2R/fwhm).
  const float fwhm = 3.0f;
  double sum = 0;
  const double h = 0.01;
  for (int i = -20000; i <= 20000; ++i) {
    float v = 0, d = 0;
    powder::lorentz(static_cast<float>(i * h), fwhm, v, d);
    sum += (i == -20000 || i == 20000 ? 0.5 : 1.0) * v * h;
  }
  EXPECT_NEAR(sum, 2.0 / M_PI * std::atan(2.0 * 200.0 / fwhm), 1e-5);
  float v1 = 0, v2 = 0, d = 0, dd = 0;
  powder::lorentz(1.001f, fwhm, v1, dd);
  powder::lorentz(0.999f, fwhm, v2, dd);
  powder::lorentz(1.0f, fwhm, dd, d);
  EXPECT_NEAR(d, (v1 - v2) / 0.002f, 2e-3 * std::fabs(d));
}

// The values and sums over many offsets against psvoigt point by point, to the bit (and the terms summed
// in double to the rounding of double): shapes from Gaussian to
// Lorentzian, widths from 0.01 to 100, offsets from the centre into the far tails (where the Gaussian is
// held at exp(-20)), negative weights, and every count from 0 to 41 (whole groups of four and the rest).
TEST(Psvoigt, SumsOverOffsetsAreThePointByPointSums) {
  std::mt19937 rng(20261213);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  const float sigs[] = {0.0f, 0.0001f, 0.04f, 1.0f, 9.0f, 400.0f, 1.0e4f};
  const float gams[] = {0.0f, 0.01f, 0.3f, 2.0f, 25.0f, 100.0f};
  int compared = 0;
  for (float sig : sigs)
    for (float gam : gams) {
      const powder::PsvShape shape = powder::psvshape(sig, gam);
      for (int n = 0; n <= 41; ++n) {
        const float reach = (n % 3 + 1) * 5.0f * shape.fwhm;  // within 5, 10 or 15 widths
        const float base = 3000.0f * unit(rng);
        std::vector<float> x(static_cast<std::size_t>(n)), w(x.size());
        for (std::size_t i = 0; i < x.size(); ++i) {
          x[i] = base + reach * (2.0f * unit(rng) - 1.0f);
          w[i] = (i % 7 == 3 ? -0.2f : 1.0f) * unit(rng);
        }
        float v0 = 0.25f, s0 = -0.5f;  // the sums continue what they are given
        double terms = 0, magnitude = 0;
        for (std::size_t i = 0; i < x.size(); ++i) {
          float v = 0, d = 0;
          powder::psvoigt(base - x[i], shape, v, d);
          v0 += w[i] * v;
          s0 += w[i] * d;
          const float t = w[i] * v;
          terms += t;
          magnitude += std::fabs(t);
        }
        std::vector<float> offsets(x.size()), values(x.size());
        for (std::size_t i = 0; i < x.size(); ++i) offsets[i] = base - x[i];
        powder::psvoigt_values(offsets, shape, values);
        for (std::size_t i = 0; i < x.size(); ++i) {
          float v = 0, d = 0;
          powder::psvoigt(offsets[i], shape, v, d);
          ASSERT_EQ(std::bit_cast<std::uint32_t>(values[i]), std::bit_cast<std::uint32_t>(v)) << i;
        }
        double terms1 = 0, magnitude1 = 0;
        powder::psvoigt_value_terms(base, x, w, shape, terms1, magnitude1);
        EXPECT_NEAR(terms1, terms, 1e-12 * magnitude) << sig << " " << gam << " n " << n;
        EXPECT_NEAR(magnitude1, magnitude, 1e-12 * magnitude) << sig << " " << gam << " n " << n;
        float v1 = 0.25f, s1 = -0.5f;
        powder::psvoigt_sums(base, x, w, shape, v1, s1);
        ASSERT_EQ(std::bit_cast<std::uint32_t>(v0), std::bit_cast<std::uint32_t>(v1))
            << sig << " " << gam << " n " << n;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(s0), std::bit_cast<std::uint32_t>(s1))
            << sig << " " << gam << " n " << n;
        ++compared;
      }
    }
  EXPECT_EQ(compared, 7 * 6 * 42);
}

}  // namespace
