/*
 * Implements the vector and matrix helpers in single precision, reading and writing matrices
 * through the 1-based column-major accessor of Mat3. The matrix products, prodmv and prodmtv sum
 * into a local result and copy it out at the end, which is what lets the output alias an input.
 * caldet and invrt expand along cyclic index triples from cyc instead of alternating signs.
 */
#include "cryst/matrix.h"

#include <cmath>

#include "runtime/fio.h"
#include "runtime/trig.h"

namespace cryst {

namespace {
// Cyclic successor in 1..3.
int cyc(int i) {
  // Maps 1 to 2, 2 to 3 and 3 to 1 (3 % 3 + 1 = 1).
  return i % 3 + 1;
}
}  // namespace

void prodmm(const Mat3& a, const Mat3& b, Mat3& c) {
  // Writing into c directly would corrupt a or b when c aliases them, since later sums still read
  // the overwritten entries.
  Mat3 w;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      float s = 0.0f;
      for (int k = 1; k <= 3; ++k) s += a(i, k) * b(k, j);
      w(i, j) = s;
    }
  c = w;
}

void prodmmt(const Mat3& a, const Mat3& b, Mat3& c) {
  Mat3 w;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      float s = 0.0f;
      for (int k = 1; k <= 3; ++k) s += a(i, k) * b(j, k);
      w(i, j) = s;
    }
  c = w;
}

void prodmtm(const Mat3& a, const Mat3& b, Mat3& c) {
  Mat3 w;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      float s = 0.0f;
      for (int k = 1; k <= 3; ++k) s += a(k, i) * b(k, j);
      w(i, j) = s;
    }
  c = w;
}

void prdmtmm(const Mat3& a, const Mat3& b, const Mat3& c, Mat3& d) {
  Mat3 bc;
  prodmm(b, c, bc);
  prodmtm(a, bc, d);
}

void prodmv(const Mat3& m, const Vec3& v, Vec3& w) {
  Vec3 r{};
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) r[i - 1] += m(i, j) * v[j - 1];
  w = r;
}

void prodmtv(const Mat3& m, const Vec3& v, Vec3& w) {
  Vec3 r{};
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) r[i - 1] += m(j, i) * v[j - 1];
  w = r;
}

void prodvm(const Vec3& v, const Mat3& m, Vec3& w) {
  for (int i = 1; i <= 3; ++i) {
    float s = 0.0f;
    for (int j = 1; j <= 3; ++j) s += v[j - 1] * m(j, i);
    w[i - 1] = s;
  }
}

float prodvv(const Vec3& a, const Vec3& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

void crspro(const Vec3& a, const Vec3& b, Vec3& c) {
  c[0] = a[1] * b[2] - a[2] * b[1];
  c[1] = a[2] * b[0] - a[0] * b[2];
  c[2] = a[0] * b[1] - a[1] * b[0];
}

float vctrmag(const Vec3& v) {
  return std::sqrt(prodvv(v, v));
}

void norma(Vec3& v, float& length) {
  length = vctrmag(v);
  if (length > 0.0f)
    for (float& x : v) x /= length;
}

void vctrscl(const Vec3& v, float s, Vec3& w) {
  for (int i = 0; i < 3; ++i) w[i] = s * v[i];
}

void vctrsum(const Vec3& a, const Vec3& b, Vec3& c) {
  for (int i = 0; i < 3; ++i) c[i] = a[i] + b[i];
}

void vctrdif(const Vec3& a, const Vec3& b, Vec3& c) {
  for (int i = 0; i < 3; ++i) c[i] = a[i] - b[i];
}

void vctrmov(const Vec3& a, Vec3& b) {
  b = a;
}

float caldet(const Mat3& m) {
  float d = 0.0f;
  // For j = 1, 2, 3 the pairs (j1, j2) are (2, 3), (3, 1), (1, 2), so each term already carries
  // its sign: j = 1 gives m11 (m22 m33 - m23 m32).
  for (int j = 1; j <= 3; ++j) {
    const int j1 = cyc(j);
    const int j2 = cyc(j1);
    d += m(1, j) * (m(2, j1) * m(3, j2) - m(2, j2) * m(3, j1));
  }
  return d;
}

int invrt(const Mat3& a, Mat3& b) {
  float d = caldet(a);
  if (d == 0.0f)
    runtime::write_unit(runtime::kUnitOut, "(A)", {" Matrix is SINGULAR.  Determinant set to 1.0E-30"});
  int status = kInvertOk;
  // copysign keeps the sign of d, so a tiny negative determinant stays negative.
  if (std::fabs(d) < 1.0e-30f) {
    d = std::copysign(1.0e-30f, d);
    status = kInvertSingular;
  }
  Mat3 w;
  // The cyclic triples make each 2 x 2 minor a signed cofactor; for i = j = 1 it is a22 a33 - a23
  // a32. The work matrix w is what lets inv pass the same matrix as a and b.
  for (int i = 1; i <= 3; ++i) {
    const int i1 = cyc(i);
    const int i2 = cyc(i1);
    for (int j = 1; j <= 3; ++j) {
      const int j1 = cyc(j);
      const int j2 = cyc(j1);
      // Cofactor of a(i, j), placed transposed.
      w(j, i) = (a(i1, j1) * a(i2, j2) - a(i1, j2) * a(i2, j1)) / d;
    }
  }
  b = w;
  return status;
}

int inv(Mat3& a) {
  return invrt(a, a);
}

void m33tot6(const Mat3& m, Six& t, int flag) {
  // With a symmetric m having m12 = m21 = 2, flag 1 gives the term 2 and any other flag gives 4.
  const float f = flag == 1 ? 0.5f : 1.0f;
  t = {m(1, 1), m(2, 2), m(3, 3), f * (m(1, 2) + m(2, 1)), f * (m(1, 3) + m(3, 1)), f * (m(2, 3) + m(3, 2))};
}

void t6tom33(const Six& t, Mat3& m, int flag) {
  const float f = flag == 1 ? 1.0f : 0.5f;
  m(1, 1) = t[0];
  m(2, 2) = t[1];
  m(3, 3) = t[2];
  m(1, 2) = m(2, 1) = f * t[3];
  m(1, 3) = m(3, 1) = f * t[4];
  m(2, 3) = m(3, 2) = f * t[5];
}

void tgvmv(const Vec3& v, const Six& t, const Vec3& w, float& q) {
  Mat3 m;
  t6tom33(t, m, 2);
  Vec3 mw;
  prodmv(m, w, mw);
  q = prodvv(v, mw);
}

void makmatd(float phi, int axis, Mat3& r, Mat3& dr) {
  // Axis 1 rotates in the (2, 3) plane, axis 2 in (3, 1) and axis 3 in (1, 2).
  const int i1 = axis % 3 + 1;
  const int i2 = (axis + 1) % 3 + 1;
  r = Mat3::identity();
  dr = Mat3{};
  const float c = runtime::cosd(phi);
  const float s = runtime::sind(phi);
  // atan(1) is pi/4, so k = pi/180 turns the derivatives of cosd and sind into derivatives per
  // degree.
  const float k = std::atan(1.0f) / 45.0f;
  r(i1, i1) = r(i2, i2) = c;
  r(i1, i2) = -s;
  r(i2, i1) = s;
  dr(i1, i1) = dr(i2, i2) = -k * s;
  dr(i1, i2) = -k * c;
  dr(i2, i1) = k * c;
}

void sgcell(Vec3& x) {
  // fmod keeps the sign of its first argument, so -0.25 becomes -0.25 + 1 = 0.75 before the outer
  // fmod.
  for (float& c : x) c = std::fmod(std::fmod(c, 1.0f) + 1.0f, 1.0f);
}

}  // namespace cryst
