#include "cryst/tensors.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace cryst {

namespace {
constexpr int kMaxSweeps = 100;
}  // namespace

void uij2u(const Six& u, const Mat3& a, Mat3& t) {
  Mat3 g;
  invrt(a, g);
  Mat3 s;
  prodmtm(g, g, s);
  Mat3 y;
  y(1, 1) = u[0] * s(1, 1);
  y(2, 2) = u[1] * s(2, 2);
  y(3, 3) = u[2] * s(3, 3);
  y(1, 2) = y(2, 1) = u[3] * std::sqrt(s(1, 1) * s(2, 2));
  y(1, 3) = y(3, 1) = u[4] * std::sqrt(s(1, 1) * s(3, 3));
  y(2, 3) = y(3, 2) = u[5] * std::sqrt(s(2, 2) * s(3, 3));
  prdmtmm(a, y, a, t);
}

void diaguij(int /*unused*/, const Six& u, const Mat3& a, Mat3& values, Mat3& vectors) {
  Mat3 t;
  uij2u(u, a, t);
  std::array<float, 6> p = {t(1, 1), t(1, 2), t(2, 2), t(1, 3), t(2, 3), t(3, 3)};
  deigen(p, vectors.v, 3, 0);
  values = Mat3{};
  values(1, 1) = p[0];
  values(2, 2) = p[2];
  values(3, 3) = p[5];
}

void deigen(std::span<float> p, std::span<float> r, int n, int mode) {
  // Element (i, j) of the packed upper triangle, either order.
  auto at = [&](int i, int j) -> float& {
    if (i > j) std::swap(i, j);
    return p[(i - 1) + j * (j - 1) / 2];
  };
  auto rr = [&](int i, int j) -> float& { return r[(i - 1) + n * (j - 1)]; };
  if (mode == 0) {
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) rr(i, j) = i == j ? 1.0f : 0.0f;
  }
  float s = 0.0f;
  for (int j = 2; j <= n; ++j)
    for (int i = 1; i < j; ++i) s += at(i, j) * at(i, j);
  if (s == 0.0f) return;
  const float norm = std::sqrt(2.0f * s);
  const float nf = static_cast<float>(n);
  const float final_threshold = norm * 1.0e-6f / nf;
  float threshold = norm;
  do {
    threshold /= nf;
    // In single precision a rotation cannot always bring an element below a very small threshold (it
    // is left at a rounding of the diagonal); the sweeps at one threshold are therefore limited.
    bool rotated;
    int sweeps = 0;
    do {
      rotated = false;
      for (int l = 1; l <= n - 1; ++l) {
        for (int m = l + 1; m <= n; ++m) {
          const float plm = at(l, m);
          if (std::fabs(plm) < threshold) continue;
          rotated = true;
          const float pll = at(l, l), pmm = at(m, m);
          const float x = 0.5f * (pll - pmm);
          float y = -plm / std::sqrt(plm * plm + x * x);
          if (x < 0.0f) y = -y;
          // |y| may exceed 1 by a rounding; the square roots must not see a negative argument.
          const float sn = y / std::sqrt(2.0f * (1.0f + std::sqrt(std::max(0.0f, 1.0f - y * y))));
          const float sn2 = sn * sn;
          const float cs = std::sqrt(std::max(0.0f, 1.0f - sn2));
          const float cs2 = cs * cs;
          const float scs = sn * cs;
          for (int i = 1; i <= n; ++i) {
            if (i != l && i != m) {
              const float pil = at(i, l), pim = at(i, m);
              at(i, m) = pim * cs + pil * sn;
              at(i, l) = pil * cs - pim * sn;
            }
            if (mode == 0) {
              const float ril = rr(i, l), rim = rr(i, m);
              rr(i, m) = rim * cs + ril * sn;
              rr(i, l) = ril * cs - rim * sn;
            }
          }
          at(l, l) = pll * cs2 + pmm * sn2 - 2.0f * plm * scs;
          at(m, m) = pll * sn2 + pmm * cs2 + 2.0f * plm * scs;
          at(l, m) = (pll - pmm) * scs + plm * (cs2 - sn2);
        }
      }
    } while (rotated && ++sweeps < kMaxSweeps);
  } while (threshold > final_threshold);
}

}  // namespace cryst
