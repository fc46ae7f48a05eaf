// The peak fit on exact Gaussians (centre, height and widths back), its failures, the shift of values
// that are not positive, and the packed Cholesky solver against numpy.
#include "structure/veltan/peakfit.h"

#include <gtest/gtest.h>

#include <cmath>

#include "map_fixture.h"
#include "structure/veltan/veltan.h"

namespace {

using structure::fit_offsets;
using structure::gaussint;
using structure::kFitPoints;

// Values of h exp(-((X-x0)^2/(2 sx^2) + ...)) at the 19 points around (xin, yin, zin).
std::array<float, kFitPoints> gaussian(float xin, float yin, float zin, float x0, float y0, float z0, float h,
                                       float sx, float sy, float sz) {
  // Evaluated in double, then rounded to float, the type gaussint takes.
  std::array<float, kFitPoints> v{};
  for (int p = 0; p < kFitPoints; ++p) {
    const auto& o = fit_offsets()[static_cast<std::size_t>(p)];
    const double dx = xin + o[0] - x0, dy = yin + o[1] - y0, dz = zin + o[2] - z0;
    v[static_cast<std::size_t>(p)] = static_cast<float>(
        h * std::exp(-(dx * dx / (2 * sx * sx) + dy * dy / (2 * sy * sy) + dz * dz / (2 * sz * sz))));
  }
  return v;
}

TEST(Gaussint, OffsetsFollowTheSearchOrder) {
  const auto& o = fit_offsets();
  // With corners removed and dz slowest, the dz = -1 layer holds indices 0 to 4, starting at (0,
  // -1, -1). The dz = 0 layer holds 5 to 13, with its centre at 9 and (1, 1, 0) last. The dz = 1
  // layer ends at (0, 1, 1) as 18.
  EXPECT_EQ(o[0], (std::array<int, 3>{0, -1, -1}));
  EXPECT_EQ(o[9], (std::array<int, 3>{0, 0, 0}));
  EXPECT_EQ(o[13], (std::array<int, 3>{1, 1, 0}));
  EXPECT_EQ(o[18], (std::array<int, 3>{0, 1, 1}));
}

TEST(Gaussint, ExactGaussiansGiveTheirCentreHeightAndWidths) {
  struct Case {
    float xin, yin, zin;
  } cases[] = {{5, 6, 7}, {0, 0, 0}, {-3, 12, 40}, {120, 90, 60}};
  // A Gaussian's full width at half maximum is 2 sqrt(2 ln 2), about 2.355, times its sigma, so
  // sigma 1.2 should come back as about 2.826.
  const double fwhm = 2 * std::sqrt(2 * std::log(2.0));
  for (const Case& c : cases) {
    // ln of an exact Gaussian is itself a quadratic. The fit should therefore recover the centre,
    // offset (0.3, -0.2, 0.1) from the grid point, up to rounding.
    auto v = gaussian(c.xin, c.yin, c.zin, c.xin + 0.3f, c.yin - 0.2f, c.zin + 0.1f, 7.5f, 1.2f, 0.9f, 1.5f);
    float x, y, z, r, wx, wy, wz;
    int ierr = -1;
    gaussint(v, c.xin, c.yin, c.zin, x, y, z, r, wx, wy, wz, ierr);
    ASSERT_EQ(ierr, 0) << c.xin;
    // Float positions lose absolute precision as they grow: at xin = 120 the tolerance is 2e-4
    // times 7, that is 1.4e-3.
    const float tol = 2e-4f * (1 + std::abs(c.xin) / 20);
    EXPECT_NEAR(x, c.xin + 0.3f, tol);
    EXPECT_NEAR(y, c.yin - 0.2f, tol);
    EXPECT_NEAR(z, c.zin + 0.1f, tol);
    EXPECT_NEAR(r, 7.5f, 1e-3);
    EXPECT_NEAR(wx, 1.2 * fwhm, 1e-3);
    EXPECT_NEAR(wy, 0.9 * fwhm, 1e-3);
    EXPECT_NEAR(wz, 1.5 * fwhm, 1e-3);
  }
}

TEST(Gaussint, Failures) {
  float x, y, z, r, wx, wy, wz;
  int ierr = 0;
  std::array<float, kFitPoints> flat;
  // A constant map has no curvature, so there is no maximum to find.
  flat.fill(3.0f);
  gaussint(flat, 4, 4, 4, x, y, z, r, wx, wy, wz, ierr);
  EXPECT_EQ(ierr, 30);
  const std::array<float, 7> results = {x, y, z, r, wx, wy, wz};
  // On failure all seven results are set to 0, not left as they were.
  EXPECT_EQ(results, (std::array<float, 7>{}));
  // A centre 1.2 steps off fails, 0.99 steps off does not.
  auto far = gaussian(4, 4, 4, 5.2f, 4, 4, 5, 1, 1, 1);
  gaussint(far, 4, 4, 4, x, y, z, r, wx, wy, wz, ierr);
  EXPECT_EQ(ierr, 30);
  auto near = gaussian(4, 4, 4, 4.99f, 4, 4, 5, 1, 1, 1);
  gaussint(near, 4, 4, 4, x, y, z, r, wx, wy, wz, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_NEAR(x, 4.99f, 1e-3);
  // A minimum is no maximum.
  auto hole = gaussian(4, 4, 4, 4.2f, 4, 4, 5, 1, 1, 1);
  // Reflecting the values turns the peak into a hole, whose stationary point is a minimum.
  for (float& v : hole) v = 10 - v;
  gaussint(hole, 4, 4, 4, x, y, z, r, wx, wy, wz, ierr);
  EXPECT_EQ(ierr, 30);
}

TEST(Gaussint, ValuesNotAboveZeroAreShifted) {
  float x, y, z, r, wx, wy, wz;
  int ierr = 0;
  auto v = gaussian(4, 4, 4, 4.1f, 4, 4, 5, 1, 1, 1);
  // With height 5 and sigma 1, the lowest edge points lie near 1.66, so subtracting 2 pushes them
  // below zero and triggers the shift.
  for (float& a : v) a -= 2.0f;
  const float m = *std::min_element(v.begin(), v.end());
  auto w = v;
  gaussint(w, 4, 4, 4, x, y, z, r, wx, wy, wz, ierr);
  EXPECT_EQ(ierr, 0);
  // gaussint raises rho19 in place by 1 - m, so the smallest value becomes exactly 1 and the fit
  // still succeeds.
  for (int p = 0; p < kFitPoints; ++p) EXPECT_FLOAT_EQ(w[p], v[p] + 1 - m);
  EXPECT_FLOAT_EQ(*std::min_element(w.begin(), w.end()), 1.0f);
  // The smallest value exactly 0: everything moves up by 1.
  auto z0 = gaussian(4, 4, 4, 4.1f, 4, 4, 5, 1, 1, 1);
  const float m0 = *std::min_element(z0.begin(), z0.end());
  // Now the smallest value is exactly 0, which still counts as not above zero.
  for (float& a : z0) a -= m0;
  auto z1 = z0;
  gaussint(z1, 4, 4, 4, x, y, z, r, wx, wy, wz, ierr);
  for (int p = 0; p < kFitPoints; ++p) EXPECT_FLOAT_EQ(z1[p], z0[p] + 1);
}

TEST(Solve, AgreesWithNumpyCholesky) {
  for (const auto& row : maptest::table("solve_cases.txt")) {
    const int n = static_cast<int>(row[0]);
    // Each table row holds n, the n(n + 1)/2 packed entries of the upper triangle by rows, the
    // right-hand side, then numpy's solution.
    const std::size_t np = static_cast<std::size_t>(n * (n + 1) / 2);
    std::vector<double> a(row.begin() + 1, row.begin() + 1 + static_cast<long>(np));
    std::vector<double> b(row.begin() + 1 + static_cast<long>(np),
                          row.begin() + 1 + static_cast<long>(np) + n);
    int nfail = -1;
    structure::solve(a, b, n, nfail);
    ASSERT_EQ(nfail, 0);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(b[i], row[1 + np + n + i], 1e-12) << n << " " << i;
  }
}

TEST(Solve, IdentityAndNonPositivePivots) {
  // Order 3 packed as a11 a12 a13 a22 a23 a33, here the identity, so b must come back unchanged.
  std::vector<double> id = {1, 0, 0, 1, 0, 1}, b = {3, -4, 5};
  int nfail = -1;
  structure::solve(id, b, 3, nfail);
  EXPECT_EQ(nfail, 0);
  EXPECT_EQ(b, (std::vector<double>{3, -4, 5}));
  for (double pivot : {0.0, -2.0}) {
    // The pivot sits at a22, index 3. Zero and negative both count as not positive definite.
    std::vector<double> a = {1, 0, 0, pivot, 0, 1}, c = {1, 1, 1};
    structure::solve(a, c, 3, nfail);
    EXPECT_NE(nfail, 0) << pivot;
  }
}

TEST(Sort1r, AscendingKeysWithCompanionsAndEqualNegativesInPlace) {
  std::vector<float> key = {-3, -7, -3, 2, -9, 0, -3};
  std::vector<float> a = {1, 2, 3, 4, 5, 6, 7};
  std::vector<float> work(14);
  // With 1 the keys are sorted ascending and the companion moves with them. The three -3 keys at
  // positions 1, 3 and 7 keep that order, so a holds 1, 3, 7 there.
  structure::sort1r(7, 1, key, work, {a});
  EXPECT_EQ(key, (std::vector<float>{-9, -7, -3, -3, -3, 0, 2}));
  EXPECT_EQ(a, (std::vector<float>{5, 2, 1, 3, 7, 6, 4}));
  std::vector<float> key2 = {4, 1, 3};
  std::vector<float> w2(6);
  // With -1 the keys stay put, and the first n work entries receive the 1-based positions in
  // ascending key order: 1 is at 2, 3 at 3, 4 at 1.
  structure::sort1r(3, -1, key2, w2, {});
  EXPECT_EQ(key2, (std::vector<float>{4, 1, 3}));
  EXPECT_EQ(std::vector<float>(w2.begin(), w2.begin() + 3), (std::vector<float>{2, 3, 1}));
}

}  // namespace
