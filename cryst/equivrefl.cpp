#include "cryst/equivrefl.h"

#include <cmath>
#include <cstdlib>

namespace cryst {

namespace {

// Fortran nint: nearest integer, halves away from zero.
int nint(float v) {
  return static_cast<int>(std::lround(v));
}

bool multiple_of_12(int difference) {
  return (difference + 960) % 12 == 0;
}

}  // namespace

void genhkl(const Vec3& hkl, int nsym, const OperatorTable& jrt, int ncent, int ncv,
            const CentringVectors& cen, int& neq, ReflectionList& heq, int& iabs, int& mult) {
  iabs = 0;
  mult = 0;
  float off = 0.0f;
  for (float h : hkl) off += std::fabs(h - static_cast<float>(nint(h)));
  if (off > 0.05f) {
    iabs = 1;
  } else {
    for (int j = 2; j <= ncv; ++j) {
      int sum = 0;
      for (int i = 1; i <= 3; ++i) sum += nint(12.0f * hkl[i - 1] * cen(i, j));
      if (sum % 12 != 0) iabs = 1;
    }
  }
  const int ih[3] = {static_cast<int>(hkl[0]), static_cast<int>(hkl[1]), static_cast<int>(hkl[2])};
  std::array<std::array<int, 4>, kMaxEquivalentReflections> e{};
  int count = 0;
  for (int n = 1; n <= nsym; ++n) {
    std::array<int, 4> r{};
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i) r[j - 1] += ih[i - 1] * jrt(i, j, n);
    for (int i = 1; i <= 3; ++i) r[3] += ih[i - 1] * jrt(i, 4, n);
    bool fresh = true;    // gives a new entry
    bool counted = true;  // adds to the multiplicity
    for (int k = 0; k < count; ++k) {
      if (r[0] == e[k][0] && r[1] == e[k][1] && r[2] == e[k][2]) {
        fresh = counted = false;
        if (!multiple_of_12(r[3] - e[k][3])) iabs = 1;
        break;
      }
      if (r[0] == -e[k][0] && r[1] == -e[k][1] && r[2] == -e[k][2]) {
        counted = false;
        if (ncent > 0) {
          fresh = false;
          if (!multiple_of_12(r[3] - e[k][3])) iabs = 1;
          break;
        }
      }
    }
    if (counted) ++mult;
    if (fresh && count < kMaxEquivalentReflections) e[count++] = r;
  }
  neq = count;
  for (int k = 0; k < count; ++k) {
    for (int i = 0; i < 3; ++i) heq[k][i] = static_cast<float>(e[k][i]);
    heq[k][3] = std::fmod(static_cast<float>(e[k][3]) / 12.0f, 1.0f);
  }
}

void magtstpos(int nsym, const OperatorTable& jrt, int ncent, int ncv, const CentringVectors& cen,
               std::span<const float> spnmul, MagneticTestSet& test) {
  static const Vec3 kTestPosition = {0.01234f, 0.02345f, 0.03456f};
  static const Vec3 kTestMoment = {0.1333f, 0.1222f, 0.1111f};
  static CodeList cq;
  test.neq = 1;
  genatm(kTestPosition, ncent, nsym, jrt, ncv, cen, test.neq, test.xq, cq);
  for (int q = 0; q < test.neq; ++q) {
    const int n = std::abs(cq[q]) % 100;
    Mat3 r;
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) r(i, j) = static_cast<float>(jrt(i, j, n));
    Vec3 s;
    prodmv(r, kTestMoment, s);
    float length = 0.0f;
    norma(s, length);
    if (cq[q] < 0)
      for (float& v : s) v = -v;
    test.s[q] = s;
    test.spnmul[q] = q < static_cast<int>(spnmul.size()) ? spnmul[q] : 0.0f;
  }
}

void genmaghkl(const Vec3& hkl, int nsym, const OperatorTable& jrt, int ncent, int ncv,
               const CentringVectors& cen, const MagneticTestSet& test, const Mat3& bmat, int& neq,
               ReflectionList& heq, int& iabs, int& mult, int& imabs) {
  genhkl(hkl, nsym, jrt, ncent, ncv, cen, neq, heq, iabs, mult);
  Vec3 d;
  prodmv(bmat, hkl, d);
  float length = 0.0f;
  norma(d, length);
  const float twopi = 8.0f * std::atan(1.0f);
  Vec3 a{}, b{};
  for (int q = 0; q < test.neq; ++q) {
    const float phi = twopi * prodvv(hkl, test.xq[q]);
    const Vec3& s = test.s[q];
    const float ds = prodvv(d, s);
    const float c = std::cos(phi) * test.spnmul[q];
    const float sn = std::sin(phi) * test.spnmul[q];
    for (int i = 0; i < 3; ++i) {
      const float u = s[i] - ds * d[i];
      a[i] += u * c;
      b[i] += u * sn;
    }
  }
  imabs = prodvv(a, a) + prodvv(b, b) < 1e-6f ? 1 : 0;
}

void genmaghkl(const Vec3& hkl, int nsym, const OperatorTable& jrt, int ncent, int ncv,
               const CentringVectors& cen, std::span<const float> spnmul, const Mat3& bmat,
               const Mat3& /*amat*/, int& neq, ReflectionList& heq, int& iabs, int& mult, int& imabs) {
  static MagneticTestSet test;
  magtstpos(nsym, jrt, ncent, ncv, cen, spnmul, test);
  genmaghkl(hkl, nsym, jrt, ncent, ncv, cen, test, bmat, neq, heq, iabs, mult, imabs);
}

}  // namespace cryst
