// The constant-wavelength profile functions: their width and asymmetry rules.
#include "powder/cw_profiles.h"

#include <gtest/gtest.h>

#include <cmath>

#include "powder/axial.h"
#include "powder/reflection_geometry.h"

namespace {

// A zero vector, passed with the identity matrix kIdentity wherever a profile function takes a
// vector and a matrix.
const cryst::Vec3 kNoAxis{0.0f, 0.0f, 0.0f};
const cryst::Mat3 kIdentity = cryst::Mat3::identity();

// The normalised Gaussian density of variance s2 at offset x; at x = 0 and s2 = 0.01 it is
// 1/sqrt(0.02 pi), about 3.99.
double gaussian(double x, double s2) {
  return std::exp(-x * x / (2 * s2)) / std::sqrt(2 * M_PI * s2);
}

TEST(Simgaus, WithoutAsymmetryIsTheShiftedGaussian) {
  powder::Pcof pc{};
  pc[2] = 30.0f;  // W
  pc[4] = 2.0f;   // shift times cot^2 2theta
  const float tth = 6000.0f;
  // tth 6000 is 60 degrees, so c = cot 60 = 0.577 and the shift 2c^2 is about 0.667, which puts
  // the peak near the dt = -0.67 sample.
  const double c = 1.0 / std::tan(60.0 * M_PI / 180.0);
  for (float dt : {-8.0f, -0.67f, 0.0f, 5.0f}) {
    float f = 0, d = 0;
    powder::simgaus(pc, tth, dt, f, d);
    EXPECT_NEAR(f, gaussian(dt + 2.0 * c * c, 30.0), 1e-6) << dt;
  }
}

TEST(Simgaus, VarianceIsHeldAtOneHundredth) {
  powder::Pcof pc{};
  float f = 0, d = 0;
  // Every coefficient is zero, so the variance falls to its floor.
  powder::simgaus(pc, 4000.0f, 0.0f, f, d);
  EXPECT_NEAR(f, gaussian(0.0, 0.01), 1e-4);
}

TEST(Pscvgt, NinetyDegreesHasNoAsymmetry) {
  powder::Pcof sym{};
  sym[2] = 10.0f;
  sym[4] = 2.0f;
  powder::Pcof asym = sym;
  asym[6] = 50.0f;  // asymmetry, times cot 2theta = 0 at 90 degrees
  float a = 0, b = 0, d = 0;
  const cryst::Vec3 hkl{1, 1, 0};
  // The two coefficient sets differ only in asym[6], and exact equality requires that term to
  // vanish entirely at 9000, not just nearly.
  powder::pscvgt(sym, kNoAxis, kIdentity, hkl, 2.0f, 9000.0f, 1.5f, a, d);
  powder::pscvgt(asym, kNoAxis, kIdentity, hkl, 2.0f, 9000.0f, 1.5f, b, d);
  EXPECT_EQ(a, b);
}

TEST(Pscvgt1, ElevenPointsForAnAsymmetryOfTwoWidths) {
  // k = trunc(2.5 |As| / Ge) = 5: Simpson over 11 points, weights 1 4 2 4 2 4 2 4 2 4 1 / 30
  const float sig2 = 4.0f, gam = 1.0f;
  // Ge = 2.35482 * sqrt(4) + 1 = 5.70964 and As = 2 Ge, so 2.5 |As| / Ge = 5: k = 5 and 2k + 1 =
  // 11 points.
  const float ge = 2.35482f * 2.0f + gam;
  const float as = 2.0f * ge;
  float v = 0, d = 0;
  powder::pscvgt1(0.5f, as, sig2, gam, v, d);
  double sum = 0;
  for (int i = 1; i <= 11; ++i) {
    const double w = (i == 1 || i == 11) ? 1 : (i % 2 == 0 ? 4 : 2);
    // u runs from 0 to 1 in tenths, so the nodes 0.5 + u^2 As crowd toward the near end.
    const double u = (i - 1) / 10.0;
    float f = 0, df = 0;
    powder::psvfcj(0.5f + static_cast<float>(u * u) * as, 9000.0f, 0.0f, 0.0f, sig2, gam, f, df);
    sum += w * f;
  }
  // The Simpson weights sum to 1 + 1 + 5 * 4 + 4 * 2 = 30, hence the division.
  EXPECT_NEAR(v, sum / 30.0, 1e-6);
}

TEST(SubcellTest, FractionalPartAgainstOneTenth) {
  cryst::Mat3 m = cryst::Mat3::identity();
  // Only the fractional part counts: 2.05 leaves 0.05 and passes, while 1.95 leaves 0.95 and
  // fails, though it is as near to 2.
  EXPECT_TRUE(powder::is_subcell(m, {2.05f, 0.0f, 1.0f}));
  EXPECT_FALSE(powder::is_subcell(m, {1.95f, 0.0f, 1.0f}));
  m(1, 1) = 0.5f;  // the sub-cell halves a
  EXPECT_FALSE(powder::is_subcell(m, {1.0f, 0.0f, 0.0f}));
  EXPECT_TRUE(powder::is_subcell(m, {2.0f, 1.0f, 0.0f}));
}

TEST(Psvgtfcj, NegativeLorentzianWidthIsTakenAsNone) {
  powder::Pcof neg{};
  neg[2] = 9.0f;
  neg[4] = -5.0f;  // X over cos theta: gamma < 0
  powder::Pcof none{};
  none[2] = 9.0f;
  float a = 0, b = 0, d = 0;
  const cryst::Vec3 hkl{1, 0, 0};
  powder::psvgtfcj(neg, kNoAxis, kIdentity, hkl, 2.0f, 4000.0f, 1.0f, a, d);
  powder::psvgtfcj(none, kNoAxis, kIdentity, hkl, 2.0f, 4000.0f, 1.0f, b, d);
  EXPECT_TRUE(std::isfinite(a));
  // Exact equality means a negative gamma is treated exactly as zero, not merely clamped to
  // something close.
  EXPECT_EQ(a, b);
}

TEST(Psvfcjs, StrainRules) {
  powder::Pcof base{};
  base[2] = 9.0f;
  base[4] = 1.0f;
  const cryst::Vec3 hkl{1, 1, 0};
  float a = 0, b = 0, d = 0;
  // class 14 with no strain coefficients: no strain term
  powder::Pcof zero = base;
  zero[11] = 0.5f;
  powder::psvfcjs(base, kNoAxis, kIdentity, 14, 3, hkl, 2.0f, 5000.0f, 1.0f, a, d);
  powder::psvfcjs(zero, kNoAxis, kIdentity, 14, 3, hkl, 2.0f, 5000.0f, 1.0f, b, d);
  EXPECT_EQ(a, b);
  // a negative strain sum narrows the Gaussian down to the 0.01 floor
  powder::Pcof narrow = base;
  narrow[2] = 0.0f;
  narrow[12] = -100.0f;
  powder::Pcof floor = base;
  floor[2] = 0.0f;
  powder::psvfcjs(narrow, kNoAxis, kIdentity, 14, 3, hkl, 2.0f, 5000.0f, 0.3f, a, d);
  powder::psvfcjs(floor, kNoAxis, kIdentity, 14, 3, hkl, 2.0f, 5000.0f, 0.3f, b, d);
  EXPECT_EQ(a, b);
}

}  // namespace
