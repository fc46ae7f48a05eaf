#include "cryst/cell.h"

#include <algorithm>
#include <cmath>

#include "runtime/trig.h"

namespace cryst {

void amatrx(const Vec3& lengths, const Vec3& angles, Mat3& a_mat, Mat3& b_mat) {
  Vec3 c{};
  Vec3 s{};
  for (int i = 0; i < 3; ++i) {
    c[i] = angles[i] > 1.0f ? runtime::cosd(angles[i]) : angles[i];
    s[i] = std::sqrt(std::max(0.0f, 1.0f - c[i] * c[i]));
  }
  // alpha*, from the angles alpha (0), beta (1), gamma (2).
  const float cas = (c[1] * c[2] - c[0]) / (s[2] * s[1]);
  const float sas = std::sqrt(std::max(0.0f, 1.0f - cas * cas));
  Mat3 a;
  a(1, 1) = lengths[0];
  a(2, 1) = lengths[1] * c[2];
  a(2, 2) = lengths[1] * s[2] * sas;
  a(2, 3) = -lengths[1] * s[2] * cas;
  a(3, 1) = lengths[2] * c[1];
  a(3, 3) = lengths[2] * s[1];
  a_mat = a;
  invrt(a, b_mat);
}

void celvol(const Vec3& lengths, const Vec3& angles, Six& metric, float& volume) {
  Mat3 g;
  g(1, 1) = lengths[0] * lengths[0];
  g(2, 2) = lengths[1] * lengths[1];
  g(3, 3) = lengths[2] * lengths[2];
  g(1, 2) = g(2, 1) = lengths[0] * lengths[1] * runtime::cosd(angles[2]);
  g(1, 3) = g(3, 1) = lengths[0] * lengths[2] * runtime::cosd(angles[1]);
  g(2, 3) = g(3, 2) = lengths[1] * lengths[2] * runtime::cosd(angles[0]);
  const float det = caldet(g);
  // A negative determinant (angles that cannot meet in a cell) is as degenerate as a zero one: no
  // square root of it, and the caller's metric is kept. NaN (from NaN input) fails the test too.
  if (!(det > 0.0f)) {
    volume = 0.0f;
    return;
  }
  volume = std::sqrt(det);
  inv(g);
  m33tot6(g, metric, 0);
}

float calcdist(const Vec3& x1, const Vec3& x2, const Mat3& a_mat, const Vec3& t) {
  Vec3 m;
  Vec3 k;
  vctrsum(t, x2, m);
  vctrdif(x1, m, k);
  prodvm(k, a_mat, m);
  float length = 0.0f;
  norma(m, length);
  return length;
}

Cell& cell() {
  static Cell block;
  return block;
}

}  // namespace cryst
