/*
 * Builds and evaluates natural cubic splines. spline solves the tridiagonal system for the second
 * derivatives, with both ends set to zero. splint finds the interval containing xp and evaluates
 * the cubic there. splint must be given y2 from spline on the same x, y and n, with x strictly
 * ascending.
 */
#include "powder/spline.h"

#include <array>

namespace powder {

namespace {
constexpr int kWork = 500;
}

void spline(int n, std::span<const float> x, std::span<const float> y, std::span<float> y2) {
  // An n outside 1..500 returns with y2 untouched.
  if (n < 1 || n > kWork) return;  // callers keep tables within the work table
  std::array<float, kWork> u{};
  y2[0] = 0.0f;
  u[0] = 0.0f;
  // Forward elimination: y2 temporarily holds the reduced off-diagonal factors, and u holds the
  // reduced right-hand side.
  for (int j = 2; j <= n - 1; ++j) {
    const auto i = static_cast<std::size_t>(j - 1);
    const float sig = (x[i] - x[i - 1]) / (x[i + 1] - x[i - 1]);
    const float pp = sig * y2[i - 1] + 2.0f;
    y2[i] = (sig - 1.0f) / pp;
    u[i] = (6.0f * ((y[i + 1] - y[i]) / (x[i + 1] - x[i]) - (y[i] - y[i - 1]) / (x[i] - x[i - 1])) /
                (x[i + 1] - x[i - 1]) -
            sig * u[i - 1]) /
           pp;
  }
  y2[static_cast<std::size_t>(n - 1)] = 0.0f;
  // Back substitution from the zero end value turns the factors into second derivatives.
  for (int k = n - 1; k >= 1; --k) {
    const auto i = static_cast<std::size_t>(k - 1);
    y2[i] = y2[i] * y2[i + 1] + u[i];
  }
}

void splint(int n, std::span<const float> x, std::span<const float> y, std::span<const float> y2, float xp,
            float& yp) {
  int lo = 1;
  int hi = n;
  // Bisection leaves x(lo) <= xp < x(hi) (1-based). A point outside the table keeps the first or
  // last interval.
  while (hi - lo > 1) {
    const int m = (hi + lo) / 2;
    if (xp < x[static_cast<std::size_t>(m - 1)]) {
      hi = m;
    } else {
      lo = m;
    }
  }
  const auto l = static_cast<std::size_t>(lo - 1);
  const auto h = static_cast<std::size_t>(hi - 1);
  const float hh = x[h] - x[l];
  const float a = (x[h] - xp) / hh;
  const float b = (xp - x[l]) / hh;
  // a and b are linear weights summing to 1, and the cubic correction vanishes at both nodes.
  yp = a * y[l] + b * y[h] + ((a * a * a - a) * y2[l] + (b * b * b - b) * y2[h]) * (hh * hh) / 6.0f;
}

}  // namespace powder
