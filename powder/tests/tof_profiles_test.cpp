// The time-of-flight profile functions: the moderator pulse folded with a Gaussian, a Lorentzian and
// the pseudo-Voigt against numerical folds, the coefficient rules and the refusals.
#include "powder/tof_profiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "powder/btb_exponentials.h"
#include "powder/profile_errors.h"
#include "powder/reflection_geometry.h"
#include "powder_test_support.h"

namespace {

using powdertest::reference;

// A zero axis passed wherever an axis is needed. The tests that use it compare runs sharing it, so
// any cosine term is the same on both sides.
const cryst::Vec3 kAxis{0.0f, 0.0f, 0.0f};
// The Expstvgt test relies on a reflection counting as on the sub-cell under this matrix, so that
// p12 is read rather than p10.
const cryst::Mat3 kIdentity = cryst::Mat3::identity();

TEST(Ikgauss, AgreesWithNumericalFold) {
  // Columns: dt, alpha, beta, R, sigma^2 and the folded value. sigma^2 and R trade places to match
  // ikgauss's argument order, and only the value is checked.
  const auto rows = reference("ikg");
  ASSERT_EQ(rows.size(), 24u);
  for (const auto& r : rows) {
    float v = 0, d = 0;
    powder::ikgauss(static_cast<float>(r[0]), static_cast<float>(r[1]), static_cast<float>(r[2]),
                    static_cast<float>(r[4]), static_cast<float>(r[3]), v, d);
    // 0.1% relative plus a small absolute floor, so reference values near zero do not demand an
    // impossible relative match.
    EXPECT_NEAR(v, r[5], 1e-3 * std::fabs(r[5]) + 2e-5) << r[0] << " " << r[1] << " " << r[4];
  }
}

TEST(Iklrntz, AgreesWithNumericalFold) {
  const auto rows = reference("ikl");
  ASSERT_EQ(rows.size(), 12u);
  for (const auto& r : rows) {
    float v = 0, d = 0;
    // Same column layout, with the FWHM in place of sigma^2; the tolerance is twice the
    // Gaussian's.
    powder::iklrntz(static_cast<float>(r[0]), static_cast<float>(r[1]), static_cast<float>(r[2]),
                    static_cast<float>(r[4]), static_cast<float>(r[3]), v, d);
    EXPECT_NEAR(v, r[5], 2e-3 * std::fabs(r[5]) + 5e-5) << r[0] << " " << r[1];
  }
}

TEST(Ikdavid, AgreesWithNumericalFold) {
  const auto rows = reference("ikd");
  ASSERT_EQ(rows.size(), 24u);
  for (const auto& r : rows) {
    float v = 0, d = 0;
    // Column 0 is dt here and goes last; columns 1 to 5 are alpha, beta, R, sigma^2 and gamma, and
    // column 6 is the value.
    powder::ikdavid(static_cast<float>(r[1]), static_cast<float>(r[2]), static_cast<float>(r[3]),
                    static_cast<float>(r[4]), static_cast<float>(r[5]), static_cast<float>(r[0]), v, d);
    EXPECT_NEAR(v, r[6], 2e-3 * std::fabs(r[6]) + 5e-5) << r[0] << " " << r[1];
  }
}

TEST(Ikgauss, BranchChoiceKeepsTheSubtractedTermsTogether) {
  // With a wide Gaussian the arguments pass 6.375 together; the value stays continuous across.
  float a = 0, b = 0, d = 0;
  powder::ikgauss(-20.0f, 0.3f, 0.05f, 16.0f, 0.5f, a, d);
  powder::ikgauss(-20.001f, 0.3f, 0.05f, 16.0f, 0.5f, b, d);
  // Two dt values 0.001 apart must agree within 0.1%, which a jump between the hfunc forms would
  // break.
  EXPECT_NEAR(a, b, 1e-3 * std::fabs(a) + 1e-9);
}

TEST(Expgaus, AlphaIsHeldAtOneHundredth) {
  powder::Pcof low{};
  low[0] = 0.001f;  // alpha = 0.001 at any d
  low[2] = 0.05f;
  low[4] = 25.0f;
  powder::Pcof held = low;
  held[0] = 0.01f;
  float a = 0, b = 0, d = 0;
  const cryst::Vec3 hkl{1, 1, 0};
  // alpha = max(0.001, 0.01) = 0.01 in this run, the same as in the other, with beta 0.05 and
  // sigma^2 25, so the results must be bit-identical.
  powder::expgaus(low, kAxis, hkl, 1.5f, -3.0f, a, d);
  powder::expgaus(held, kAxis, hkl, 1.5f, -3.0f, b, d);
  EXPECT_EQ(a, b);
}

TEST(Ikcarvt, SwitchingTemperatureRules) {
  powder::Pcof pc{};
  pc[0] = 3.0f;
  pc[2] = 20.0f;
  pc[3] = -5.0f;  // negative: R = 1
  pc[4] = 9.0f;
  pc[7] = 2.0f;
  const cryst::Vec3 hkl{1, 0, 0};
  float a = 0, b = 0, d = 0;
  // tau = 3 gives alpha = 1/3, p3 gives beta = 1/20, p5 gives sigma^2 = 9 and p8 gives gamma = 2;
  // every shift coefficient is 0.
  powder::ikcarvt(pc, kAxis, hkl, 2.0f, std::sin(static_cast<float>(M_PI) / 4.0f), 4.0f, a, d);
  // the same pulse through ikdavid with R = 1; lambda = 2 d sin 45 = 2.828
  const float lam = 2.0f * 2.0f * std::sin(static_cast<float>(M_PI) / 4.0f);
  EXPECT_NEAR(81.799f / (lam * lam), 10.22f, 0.01f);
  // Direct call with the same arguments, so equality has to be exact.
  powder::ikdavid(1.0f / 3.0f, 1.0f / 20.0f, 1.0f, 9.0f, 2.0f, 4.0f, b, d);
  EXPECT_EQ(a, b);
  // p4 = 0: R = 0, a legitimate pulse of the fast term alone
  pc[3] = 0.0f;
  // With r = 0 only the alpha terms of the pulse remain, and the value must still be positive and
  // finite.
  powder::ikcarvt(pc, kAxis, hkl, 2.0f, 0.7f, 4.0f, a, d);
  EXPECT_TRUE(std::isfinite(a));
  EXPECT_GT(a, 0.0f);
}

TEST(Acube, Values) {
  EXPECT_EQ(powder::acube({1, 0, 0}), 0.0f);
  EXPECT_EQ(powder::acube({1, 1, 0}), 0.25f);
  EXPECT_FLOAT_EQ(powder::acube({1, 1, 1}), 1.0f / 3.0f);
}

TEST(Expstvgt, IdentitySubcellReadsTheSubcellCoefficient) {
  powder::Pcof pc{};
  pc[0] = 0.2f;
  pc[1] = 0.05f;
  pc[3] = 9.0f;
  pc[11] = 1.5f;  // sub-cell anisotropic gamma
  powder::Pcof other = pc;
  // p10 is set far from p12 so that reading the wrong coefficient would show. The axis is non-zero
  // so that pcos, which multiplies the coefficient, is not 0.
  other[9] = 100.0f;  // p10, read only for reflections off the sub-cell
  const cryst::Vec3 axis{0.0f, 0.0f, 0.4f};
  const cryst::Vec3 hkl{1, 2, 2};
  float a = 0, b = 0, d = 0;
  powder::expstvgt(pc, axis, kIdentity, hkl, 1.2f, 1.0f, a, d);
  powder::expstvgt(other, axis, kIdentity, hkl, 1.2f, 1.0f, b, d);
  EXPECT_EQ(a, b);
}

TEST(Expstvts, NegativeStrainSumChangesNothing) {
  powder::Pcof pc{};
  pc[0] = 0.2f;
  pc[1] = 0.05f;
  pc[3] = 9.0f;
  pc[5] = 1.0f;
  powder::Pcof strained = pc;
  strained[12] = -2.0f;  // class 13: S = -2 (h^4 + k^4 + l^4) < 0
  const cryst::Vec3 hkl{1, 1, 0};
  float a = 0, b = 0, d = 0;
  // Only a positive strain sum reaches gamma and sigma^2, so a negative one must leave the result
  // bit-identical.
  powder::expstvts(pc, kAxis, kIdentity, 13, 3, hkl, 1.5f, 2.0f, a, d);
  powder::expstvts(strained, kAxis, kIdentity, 13, 3, hkl, 1.5f, 2.0f, b, d);
  EXPECT_EQ(a, b);
}

// One refusal case: the profile type that selects the function, its coefficients and the exact
// terminal text expected.
struct Refusal {
  int type;
  powder::Pcof pcof;
  const char* text;
};

TEST(TofProfiles, CoefficientsThatDivideByZeroAreRefused) {
  powder::Pcof zero{};
  powder::Pcof no_beta{};
  no_beta[0] = 3.0f;
  powder::Pcof equal{};
  equal[0] = 10.0f;
  equal[2] = 10.0f;  // alpha = beta
  // The all-zero set fails first in type 2 on tau and in types 3 and 4 on check_pair. no_beta
  // reaches the p3 check, and equal gives alpha = beta = 0.1, refused by pulse_differences inside
  // ikdavid.
  const Refusal cases[] = {
      {2, zero,
       " **** Profile coefficients p1 and p2 of phase 2 in histogram 7 give p1 + p2 lambda = 0 (alpha = 1/0) "
       "****\n"},
      {2, no_beta, " **** Profile coefficient p3 of phase 2 in histogram 7 is 0 (beta = 1/0) ****\n"},
      {2, equal,
       " **** Profile coefficients p1, p2 and p3 of phase 2 in histogram 7 give beta equal to alpha, 0.95 "
       "alpha or 1.05 alpha ****\n"},
      {3, zero,
       " **** Profile coefficients p1, p2 and p3 of phase 2 in histogram 7 give alpha + beta = 0 ****\n"},
      {4, zero,
       " **** Profile coefficients p1, p2 and p3 of phase 2 in histogram 7 give alpha + beta = 0 ****\n"},
  };
  // Phase 2 and histogram 7 appear in every expected message.
  powder::profile_site() = {2, 7};
  const cryst::Vec3 hkl{1, 0, 0};
  for (const auto& c : cases) {
    std::optional<runtime::Stop> stopped;
    const std::string out = powdertest::capture(
        [&] {
          float f = 0, d = 0;
          // For type 2, d = 2 and sin theta = 0.5 give lam = 2.
          if (c.type == 2) powder::ikcarvt(c.pcof, kAxis, hkl, 2.0f, 0.5f, 0.0f, f, d);
          if (c.type == 3) powder::expstvgt(c.pcof, kAxis, kIdentity, hkl, 2.0f, 0.0f, f, d);
          if (c.type == 4) powder::expstvts(c.pcof, kAxis, kIdentity, 14, 3, hkl, 2.0f, 0.0f, f, d);
        },
        &stopped);
    ASSERT_TRUE(stopped.has_value()) << c.type;
    EXPECT_EQ(stopped->status(), 1);
    // The refusal stops with status 1 and an empty stop text; the message itself goes to the
    // captured output.
    EXPECT_EQ(stopped->text(), "");
    EXPECT_EQ(out, c.text);
  }
}

}  // namespace
