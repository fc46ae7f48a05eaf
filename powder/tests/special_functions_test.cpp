// hfunc, gerfc and expint against scipy.special on grids that straddle every branch point, each branch
// with its own tolerance; and each branch's outputs pinned, so that a library function put in place of
// the rational approximations or the fixed term counts shows.
#include <gtest/gtest.h>

#include <cmath>

#include "powder/btb_exponentials.h"
#include "powder_test_support.h"

namespace {

using powdertest::reference;

// Relative tolerance of gerfc by branch, plus an absolute floor for results near 0.
double gerfc_tolerance(double x) {
  const double a = std::fabs(x);
  if (a < 0.477) return 3e-7;
  if (a <= 4.0) return 2e-6;
  if (a < 6.375) return 3e-5;
  return 0.0;
}

TEST(Gerfc, AgreesWithScipyInEveryBranch) {
  const auto rows = reference("gerfc");
  ASSERT_GT(rows.size(), 20u);
  for (const auto& r : rows) {
    const float x = static_cast<float>(r[0]);
    const double want = r[1];
    const double got = powder::gerfc(x);
    if (std::fabs(x) >= 6.375f) {
      // Beyond the last break the function is 0 (or 2 below -6.375) by construction.
      EXPECT_EQ(got, x > 0 ? 0.0 : 2.0) << x;
      EXPECT_NEAR(got, want, 1e-18) << x;
      continue;
    }
    EXPECT_NEAR(got, want, gerfc_tolerance(x) * std::fabs(want) + 1e-12) << x;
  }
}

TEST(Gerfc, EdgeValues) {
  EXPECT_EQ(powder::gerfc(0.0f), 1.0f);
  EXPECT_EQ(powder::gerfc(6.375f), 0.0f);
  EXPECT_EQ(powder::gerfc(-6.375f), 2.0f);
  EXPECT_EQ(powder::gerfc(-0.3f), 2.0f - powder::gerfc(0.3f));
}

TEST(Hfunc, AgreesWithScipyByBranch) {
  const auto rows = reference("hfunc");
  ASSERT_GT(rows.size(), 15u);
  for (const auto& r : rows) {
    const float x = static_cast<float>(r[0]);
    const float y = static_cast<float>(r[1]);
    const int flag = static_cast<int>(r[2]);
    float d = 0;
    const double h = powder::hfunc(x, y, flag, d);
    // The reference is the same closed form in the large-argument branch, exp(x) erfcx(y) elsewhere.
    double tol = 2e-5;
    if (flag == 1 || y >= 6.0f) tol = 2e-6;
    if (y <= -6.375f) tol = 2e-5;
    EXPECT_NEAR(h, r[3], tol * std::fabs(r[3]) + 1e-30) << x << " " << y << " " << flag;
    EXPECT_NEAR(d, r[4], tol * (std::fabs(r[4]) + 2.0 * std::fabs(y * r[3])) + 1e-30) << x << " " << y;
  }
}

TEST(Hfunc, LargeArgumentFormIsCloseToErfcxFromSix) {
  // Where it is used without being forced, the closed form stays within 0.5 % of exp(x) erfcx(y).
  const double erfcx6 = 0.09277656780053836;  // scipy.special.erfcx(6)
  float d = 0;
  EXPECT_NEAR(powder::hfunc(0.0f, 6.0f, 0, d), erfcx6, 5e-3 * erfcx6);
  const float below = powder::hfunc(0.0f, 5.99f, 0, d);
  EXPECT_NEAR(below, 0.09292, 2e-5);  // erfcx(5.99), through gerfc
  // y = -7: H = 2 exp(x + 49)
  EXPECT_FLOAT_EQ(powder::hfunc(-50.0f, -7.0f, 0, d), 2.0f * std::exp(-1.0f));
}

TEST(Expint, AgreesWithScipyByMethod) {
  const auto rows = reference("expint");
  ASSERT_GT(rows.size(), 15u);
  for (const auto& r : rows) {
    const float zx = static_cast<float>(r[0]);
    const float zy = static_cast<float>(r[1]);
    float re = 0, im = 0;
    powder::expint(zx, zy, re, im);
    const double a = std::hypot(zx, zy);
    const bool series = a < 4.0 || (zx < 0.0f && std::fabs(zy) < 4.0f + zx / 8.0f);
    const double mag = std::hypot(r[2], r[3]);
    // The series loses to cancellation as |z| grows on the negative side; the continued fraction's
    // fixed depth limits it near |z| = 4.
    double tol = 2e-4;
    if (series && a < 2.0)
      tol = 2e-6;
    else if (series && a < 4.0)
      tol = 5e-5;
    EXPECT_NEAR(re, r[2], tol * mag + 1e-7) << zx << " " << zy;
    EXPECT_NEAR(im, r[3], tol * mag + 1e-7) << zx << " " << zy;
  }
}

// The exact outputs of each branch, as this implementation computes them in single precision (each also
// within its tolerance of scipy above).
TEST(Pins, GerfcBranches) {
  struct G {
    float x, v;
  };
  const G pins[] = {{1e-11f, 0x1p+0f},        {0.3f, 0x1.57be3cp-1f},  {-0.3f, 0x1.5420e2p+0f},
                    {0.476f, 0x1.006e58p-1f}, {1.0f, 0x1.422616p-3f},  {3.5f, 0x1.8ef2a6p-21f},
                    {4.01f, 0x1.e7cd76p-27f}, {5.0f, 0x1.b0c1a8p-40f}, {-5.0f, 0x1p+1f}};
  for (const auto& g : pins) EXPECT_EQ(powder::gerfc(g.x), g.v) << g.x;
}

TEST(Pins, HfuncBranches) {
  struct H {
    float x, y;
    int flag;
    float h, d;
  };
  const H pins[] = {
      {0.0f, 1.0f, 0, 0x1.b5d876p-2f, -0x1.17c4ecp-2f},  {0.5f, 0.477f, 0, 0x1.08ecaap+0f, -0x1.bf0a44p-1f},
      {-3.0f, 4.5f, 0, 0x1.8fa624p-8f, -0x1.538b4p-10f}, {-1.0f, 7.0f, 0, 0x1.e2addp-6f, -0x1.104d2ap-8f},
      {0.0f, 1.0f, 1, 0x1.ccc294p-2f, -0x1.319966p-2f},  {0.0f, -7.0f, 0, 0x1.9d9702p+71f, -0x1.69e422p+75f}};
  for (const auto& p : pins) {
    float d = 0;
    EXPECT_EQ(powder::hfunc(p.x, p.y, p.flag, d), p.h) << p.x << " " << p.y << " " << p.flag;
    EXPECT_EQ(d, p.d) << p.x << " " << p.y << " " << p.flag;
  }
}

TEST(Pins, ExpintMethods) {
  struct E {
    float zx, zy, re, im;
  };
  // series (|z| < 4), series by the negative-side bound, continued fraction, continued fraction with the
  // shifted size measure
  const E pins[] = {{0.5f, 0.5f, 0x1.5f9264p-1f, -0x1.7b05ccp-2f},
                    {1.0f, 3.0f, 0x1.1ce7e8p-3f, -0x1.e391bap-3f},
                    {-10.0f, 0.5f, -0x1.cd9094p-4f, -0x1.b571cp-8f},
                    {10.0f, 1.0f, 0x1.73de8cp-4f, -0x1.1216bp-7f},
                    {-40.0f, 0.5f, -0x1.a45352p-6f, -0x1.596074p-12f}};
  for (const auto& e : pins) {
    float re = 0, im = 0;
    powder::expint(e.zx, e.zy, re, im);
    EXPECT_EQ(re, e.re) << e.zx << " " << e.zy;
    EXPECT_EQ(im, e.im) << e.zx << " " << e.zy;
  }
}

}  // namespace
