// The exponential pair folded with a Gaussian, a Lorentzian and a pseudo-Voigt, against numerical
// folds (scipy.integrate.quad).
#include <gtest/gtest.h>

#include <cmath>

#include "powder/btb_exponentials.h"
#include "powder_test_support.h"

namespace {

using powdertest::reference;

// The reference rows come in groups of six for one parameter set. The tolerance scales with the
// largest magnitude in that group, so points in the tails are not held to a tolerance near zero.
double peak_of(const std::vector<std::vector<double>>& rows, std::size_t first, std::size_t col) {
  double m = 0;
  for (std::size_t i = first; i < first + 6 && i < rows.size(); ++i) m = std::max(m, std::fabs(rows[i][col]));
  return m;
}

TEST(Expgaus1, AgreesWithNumericalFold) {
  const auto rows = reference("btbg");
  ASSERT_EQ(rows.size(), 24u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    float v = 0, d = 0;
    powder::expgaus1(static_cast<float>(r[0]), static_cast<float>(r[1]), static_cast<float>(r[2]),
                     static_cast<float>(r[3]), v, d);
    // i / 6 * 6 is the first row of row i's group; for example, row 14 gives 12.
    EXPECT_NEAR(v, r[4], 2e-5 * peak_of(rows, i / 6 * 6, 4) + 1e-5 * r[4]) << r[0] << " " << r[1];
  }
}

TEST(Explrntz1, AgreesWithNumericalFold) {
  const auto rows = reference("btbl");
  ASSERT_EQ(rows.size(), 18u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    float v = 0, d = 0;
    powder::explrntz1(static_cast<float>(r[0]), static_cast<float>(r[1]), static_cast<float>(r[2]),
                      static_cast<float>(r[3]), v, d);
    // The Lorentzian fold is checked only against the group's peak, with a looser factor and no
    // relative part.
    EXPECT_NEAR(v, r[4], 5e-4 * peak_of(rows, i / 6 * 6, 4)) << r[0] << " " << r[1];
  }
}

TEST(Epsvoigt, AgreesWithNumericalFold) {
  const auto rows = reference("epsv");
  ASSERT_EQ(rows.size(), 15u);
  for (const auto& r : rows) {
    float v = 0, d = 0;
    powder::epsvoigt(static_cast<float>(r[0]), static_cast<float>(r[1]), static_cast<float>(r[2]),
                     static_cast<float>(r[3]), static_cast<float>(r[4]), v, d);
    // A relative tolerance plus a small absolute floor keeps near-zero reference values from
    // demanding exact agreement.
    EXPECT_NEAR(v, r[5], 5e-4 * std::fabs(r[5]) + 2e-5) << r[0] << " " << r[1];
  }
}

// With equal rise and decay constants, the derivative at the peak is exactly 0, and values at ±t
// agree to float precision.
TEST(Expgaus1, EqualConstantsGiveASymmetricPeak) {
  float a = 0, b = 0, d0 = 0, d = 0;
  powder::expgaus1(0.0f, 0.1f, 0.1f, 9.0f, a, d0);
  EXPECT_EQ(d0, 0.0f);
  for (float t : {1.0f, 4.0f, 17.0f}) {
    powder::expgaus1(t, 0.1f, 0.1f, 9.0f, a, d);
    powder::expgaus1(-t, 0.1f, 0.1f, 9.0f, b, d);
    EXPECT_FLOAT_EQ(a, b) << t;
  }
}

// The test requires identical bits for fifth arguments 0.01 and 0.1, and for fourth arguments 1e-6
// and 1e-4. So each width is raised at least to the larger value before use.
TEST(Epsvoigt, WidthFloors) {
  float a = 0, b = 0, d = 0;
  powder::epsvoigt(2.0f, 0.2f, 0.05f, 4.0f, 0.01f, a, d);
  powder::epsvoigt(2.0f, 0.2f, 0.05f, 4.0f, 0.1f, b, d);
  EXPECT_EQ(a, b);
  powder::epsvoigt(0.01f, 0.2f, 0.05f, 1e-6f, 1.0f, a, d);
  powder::epsvoigt(0.01f, 0.2f, 0.05f, 1e-4f, 1.0f, b, d);
  EXPECT_EQ(a, b);
}

}  // namespace
