/*
 * Finds a density peak near a grid point by fitting a full quadratic in x, y and z to the
 * logarithms of 19 grid values, namely the centre, its 6 face neighbours and its 12 edge
 * neighbours. The fit solves the least-squares normal equations with an in-place Cholesky
 * factorisation of a packed upper triangle. The stationary point of that quadratic gives the peak
 * position, its value gives the height, and the second-order terms give the half-height widths.
 * Any step that cannot go on zeroes all outputs and adds kFitFailed to ierr.
 */
#include "structure/veltan/peakfit.h"

#include <algorithm>
#include <cmath>

namespace structure {

namespace {

// Packed index of (i, j), i <= j, 1-based, of an order-n matrix.
std::size_t packed(int i, int j, int n) {
  // Rows of the upper triangle are stored one after another; for n = 3, (1,1) is 0, (1,3) is 2,
  // (2,2) is 3 and (3,3) is 5.
  return static_cast<std::size_t>((i - 1) * n - (i - 1) * (i - 2) / 2 + (j - i));
}

}  // namespace

const std::array<std::array<int, 3>, kFitPoints>& fit_offsets() {
  static const std::array<std::array<int, 3>, kFitPoints> offsets = [] {
    std::array<std::array<int, 3>, kFitPoints> o{};
    int n = 0;
    // Of the 27 cells around the centre, the 8 corners have |dx|+|dy|+|dz| = 3 and are skipped,
    // which leaves 19 offsets. They run with x fastest, and the values in rho19 must follow the
    // same order.
    for (int dz = -1; dz <= 1; ++dz)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          if (std::abs(dx) + std::abs(dy) + std::abs(dz) <= 2)
            o[static_cast<std::size_t>(n++)] = {dx, dy, dz};
    return o;
  }();
  return offsets;
}

void solve(std::span<double> a, std::span<double> b, int n, int& nfail) {
  // Overwrites the upper triangle with U, where a = U^T U. A pivot that is zero, negative or NaN
  // fails the !(s > 0) test and stops with nfail = 1, leaving a and b partly overwritten.
  for (int i = 1; i <= n; ++i) {
    for (int l = i; l <= n; ++l) {
      double s = a[packed(i, l, n)];
      for (int k = 1; k < i; ++k) s -= a[packed(k, i, n)] * a[packed(k, l, n)];
      if (l == i) {
        if (!(s > 0)) {
          nfail = 1;
          return;
        }
        a[packed(i, i, n)] = std::sqrt(s);
      } else {
        a[packed(i, l, n)] = s / a[packed(i, i, n)];
      }
    }
  }
  // These two sweeps solve U^T y = b and then U x = y, both in place in b, so on return b holds
  // the solution.
  for (int i = 1; i <= n; ++i) {
    double s = b[static_cast<std::size_t>(i - 1)];
    for (int k = 1; k < i; ++k) s -= a[packed(k, i, n)] * b[static_cast<std::size_t>(k - 1)];
    b[static_cast<std::size_t>(i - 1)] = s / a[packed(i, i, n)];
  }
  for (int i = n; i >= 1; --i) {
    double s = b[static_cast<std::size_t>(i - 1)];
    for (int k = i + 1; k <= n; ++k) s -= a[packed(i, k, n)] * b[static_cast<std::size_t>(k - 1)];
    b[static_cast<std::size_t>(i - 1)] = s / a[packed(i, i, n)];
  }
  nfail = 0;
}

void gaussint(std::array<float, kFitPoints>& rho19, float xin, float yin, float zin, float& xout, float& yout,
              float& zout, float& rpeak, float& wx, float& wy, float& wz, int& ierr) {
  ierr = 0;
  auto fail = [&] {
    ierr += kFitFailed;
    xout = yout = zout = rpeak = wx = wy = wz = 0;
  };
  const float m = *std::min_element(rho19.begin(), rho19.end());
  // The logarithm needs positive values, so everything is raised until the smallest value becomes
  // 1: a minimum of -2 adds 3 to all 19 values. This changes the caller's array.
  if (m <= 0)
    for (float& v : rho19) v += 1.0f - m;
  // The quadratic is fitted in offsets from the central point: the same surface as in the grid
  // coordinates themselves, without the loss of precision that coordinates of some hundreds bring.
  std::array<double, 55> nm{};
  // nm is the packed normal matrix of order 10, with 10 x 11 / 2 = 55 entries, and r holds the
  // right-hand sides; the basis order 1, x, y, z, xx, yy, zz, yz, xz, xy fixes what each
  // coefficient c[k] means below.
  std::array<double, 10> r{};
  for (int p = 0; p < kFitPoints; ++p) {
    const auto& o = fit_offsets()[static_cast<std::size_t>(p)];
    const double x = o[0], y = o[1], z = o[2];
    const std::array<double, 10> d = {1, x, y, z, x * x, y * y, z * z, y * z, x * z, x * y};
    const double lnv = static_cast<double>(std::log(rho19[static_cast<std::size_t>(p)]));
    for (int j = 1; j <= 10; ++j) {
      for (int k = j; k <= 10; ++k)
        nm[packed(j, k, 10)] += d[static_cast<std::size_t>(j - 1)] * d[static_cast<std::size_t>(k - 1)];
      r[static_cast<std::size_t>(j - 1)] += lnv * d[static_cast<std::size_t>(j - 1)];
    }
  }
  int nfail = 0;
  solve(nm, r, 10, nfail);
  if (nfail != 0) return fail();
  const std::array<double, 10>& c = r;
  // Equal values leave only rounding in the second-order terms: a flat top has no maximum.
  double curvature = 0;
  for (int k = 4; k < 10; ++k) curvature = std::max(curvature, std::abs(c[static_cast<std::size_t>(k)]));
  if (curvature < 1e-9) return fail();
  // Setting the gradient c1 + 2 c4 x + c9 y + c8 z (and likewise in y and z) to zero gives -H v =
  // g, with -H packed here and g = (c1, c2, c3). Cholesky succeeds only when -H is positive
  // definite, that is when the surface has a maximum rather than a minimum or a saddle.
  std::array<double, 6> mm = {-2 * c[4], -c[9], -c[8], -2 * c[5], -c[7], -2 * c[6]};
  std::array<double, 3> v = {c[1], c[2], c[3]};
  solve(mm, v, 3, nfail);
  if (nfail != 0) return fail();
  // A stationary point one grid step or more from the centre lies outside the fitted points, so it
  // is rejected.
  if (std::abs(v[0]) >= 1 || std::abs(v[1]) >= 1 || std::abs(v[2]) >= 1) return fail();
  xout = static_cast<float>(xin + v[0]);
  yout = static_cast<float>(yin + v[1]);
  zout = static_cast<float>(zin + v[2]);
  const double x = v[0], y = v[1], z = v[2];
  const double q = c[0] + c[1] * x + c[2] * y + c[3] * z + c[4] * x * x + c[5] * y * y + c[6] * z * z +
                   c[7] * y * z + c[8] * x * z + c[9] * x * y;
  rpeak = static_cast<float>(std::exp(q));
  const double ln5 = std::log(0.5);
  // Along x the log falls by c4 x^2, so half height is reached where c4 x^2 = ln 0.5. Because c4
  // is negative at a maximum, the full width 2 sqrt(ln 0.5 / c4) is real and comes out in grid
  // steps.
  wx = static_cast<float>(2 * std::sqrt(ln5 / c[4]));
  wy = static_cast<float>(2 * std::sqrt(ln5 / c[5]));
  wz = static_cast<float>(2 * std::sqrt(ln5 / c[6]));
}

}  // namespace structure
