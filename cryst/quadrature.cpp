/*
 * Finds the positive roots of the Legendre polynomial P_n by Newton iteration and mirrors each
 * into a symmetric node pair on [x1, x2] with equal weights.
 */
#include "cryst/quadrature.h"

#include <cmath>

namespace cryst {

namespace {

constexpr float pi = 3.14159265f;
// A Newton iteration that has not settled within this many steps keeps its last node.
constexpr int kMaxNewton = 100;

}  // namespace

void gauleg(float x1, float x2, std::span<float> x, std::span<float> w, int n) {
  // For n = 5, m = 3 and the middle root z = 0 writes x[2] twice.
  const int m = (n + 1) / 2;
  const float xm = (x1 + x2) / 2.0f;
  const float xl = (x2 - x1) / 2.0f;
  const float fn = static_cast<float>(n);
  for (int i = 1; i <= m; ++i) {
    float z = std::cos(pi * (static_cast<float>(i) - 0.25f) / (fn + 0.5f));
    float pp = 0;
    for (int iter = 0; iter < kMaxNewton; ++iter) {
      float p1 = 1.0f;
      float p2 = 0.0f;
      for (int j = 1; j <= n; ++j) {
        const float p3 = p2;
        p2 = p1;
        const float fj = static_cast<float>(j);
        p1 = ((2.0f * fj - 1.0f) * z * p2 - (fj - 1.0f) * p3) / fj;
      }
      // p1 holds P_n(z) and p2 holds P_(n-1)(z); pp is P_n'(z) from their standard relation.
      pp = fn * (z * p1 - p2) / (z * z - 1.0f);
      const float z1 = z;
      z = z1 - p1 / pp;
      if (std::fabs(z - z1) <= 3.0e-7f) break;
    }
    const auto lo = static_cast<std::size_t>(i - 1);
    const auto hi = static_cast<std::size_t>(n - i);
    // Roots come out descending in i, so subtracting xl z at the low index keeps the nodes
    // ascending.
    x[lo] = xm - xl * z;
    x[hi] = xm + xl * z;
    w[lo] = 2.0f * xl / ((1.0f - z * z) * pp * pp);
    w[hi] = w[lo];
  }
}

}  // namespace cryst
