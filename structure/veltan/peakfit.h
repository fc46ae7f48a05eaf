// Refining a density maximum found on a grid: ln rho at the point and its 6 face and 12 edge neighbours
// fitted by a general quadratic in the grid coordinates (a Gaussian peak of any orientation), the peak
// at the quadratic's stationary point (gaussint); the packed Cholesky solver it uses (solve).
#pragma once

#include <array>
#include <span>

namespace structure {

inline constexpr int kFitPoints = 19;
inline constexpr int kFitFailed = 30;

// Offsets (dx, dy, dz) of the 19 fit points: the 3 x 3 x 3 neighbourhood without its 8 corners,
// dz slowest, dx fastest.
const std::array<std::array<int, 3>, kFitPoints>& fit_offsets();

// Fits rho19 (shifted in place so that its smallest value is 1 when it is 0 or below) around the grid
// point (xin, yin, zin). On success ierr = 0 and the peak position, height and full widths at half
// maximum along the grid axes are returned; on failure (no maximum, or a shift of a whole step or more)
// ierr = 30 and all seven results are 0.
void gaussint(std::array<float, kFitPoints>& rho19, float xin, float yin, float zin, float& xout, float& yout,
              float& zout, float& rpeak, float& wx, float& wy, float& wz, int& ierr);

// Solves a x = b for the packed symmetric matrix a of order n (upper triangle by rows), overwriting a
// with its Cholesky factor and b with the solution; nfail nonzero when a is not positive definite.
void solve(std::span<double> a, std::span<double> b, int n, int& nfail);

}  // namespace structure
