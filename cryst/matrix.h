// Small numerical routines on 3-vectors and 3 x 3 matrices of 32-bit reals: products, inverse and
// determinant, cross and dot products, vector sums and norms, six-term symmetric forms, rotation
// matrices about a Cartesian axis, reduction into the unit cell.
//
// A matrix is stored by columns and indexed from 1: m(i, j) is row i, column j. Arithmetic is in
// single precision throughout; several callers depend on the rounding that gives.
#pragma once

#include <array>

namespace cryst {

using Vec3 = std::array<float, 3>;

struct Mat3 {
  std::array<float, 9> v{};  // by columns
  float& operator()(int i, int j) { return v[(i - 1) + 3 * (j - 1)]; }
  float operator()(int i, int j) const { return v[(i - 1) + 3 * (j - 1)]; }
  static Mat3 identity() {
    Mat3 m;
    m(1, 1) = m(2, 2) = m(3, 3) = 1.0f;
    return m;
  }
};

// A symmetric matrix as six terms (11, 22, 33, 12, 13, 23). With flag 1 the last three terms are the
// off-diagonal elements; with any other flag they are the sums M12 + M21, ... (twice the elements).
using Six = std::array<float, 6>;

// c = a b; c may be a or b.
void prodmm(const Mat3& a, const Mat3& b, Mat3& c);
// c = a bT; c may be a or b.
void prodmmt(const Mat3& a, const Mat3& b, Mat3& c);
// c = aT b; c may be a or b.
void prodmtm(const Mat3& a, const Mat3& b, Mat3& c);
// d = aT (b c).
void prdmtmm(const Mat3& a, const Mat3& b, const Mat3& c, Mat3& d);
// w = m v; w may be v.
void prodmv(const Mat3& m, const Vec3& v, Vec3& w);
// w = mT v; w may be v.
void prodmtv(const Mat3& m, const Vec3& v, Vec3& w);
// w = v m, the row vector v times m; w must not be v.
void prodvm(const Vec3& v, const Mat3& m, Vec3& w);
// a . b
float prodvv(const Vec3& a, const Vec3& b);
// c = a x b; c must not be a or b.
void crspro(const Vec3& a, const Vec3& b, Vec3& c);
// Length of v.
float vctrmag(const Vec3& v);
// length := |v|; when it is above 0, v is divided by it (a zero vector is left as it is).
void norma(Vec3& v, float& length);
// w = s v
void vctrscl(const Vec3& v, float s, Vec3& w);
// c = a + b
void vctrsum(const Vec3& a, const Vec3& b, Vec3& c);
// c = a - b
void vctrdif(const Vec3& a, const Vec3& b, Vec3& c);
// b = a
void vctrmov(const Vec3& a, Vec3& b);

// Determinant, expanded along row 1 with cyclic indices.
float caldet(const Mat3& m);

// Status of invrt.
inline constexpr int kInvertOk = 0;
inline constexpr int kInvertSingular = 1;

// b = a^-1 (b may be a). The inverse is formed from the cofactors divided by the determinant. A
// determinant of exactly 0 writes " Matrix is SINGULAR.  Determinant set to 1.0E-30" on standard
// output; any determinant below 1.0E-30 in size is replaced by 1.0E-30 with its sign (0 counts as
// positive), so a singular matrix yields its adjugate divided by 1.0E-30. Returns kInvertSingular when
// the determinant was replaced (the result is then not an inverse), else kInvertOk.
int invrt(const Mat3& a, Mat3& b);
// a := a^-1 through invrt; returns its status.
int inv(Mat3& a);

// t = six-term form of m: the off-diagonal terms are the sums M12 + M21 ..., halved with flag 1.
void m33tot6(const Mat3& m, Six& t, int flag);
// m = the symmetric matrix of t; the off-diagonal factor is 1 for flag 1, else 0.5.
void t6tom33(const Six& t, Mat3& m, int flag);
// q = v . M w with M = t6tom33(t, flag 2). With the reciprocal metric of celvol and v = w = (h,k,l),
// q = 1/d^2.
void tgvmv(const Vec3& v, const Six& t, const Vec3& w, float& q);

// Rotation matrix r about Cartesian axis 1, 2 or 3 by phi degrees (counter-clockwise for positive
// phi) and its derivative dr with respect to the angle in degrees.
void makmatd(float phi, int axis, Mat3& r, Mat3& dr);

// Each component replaced by mod(mod(x, 1) + 1, 1), so that 0 <= x < 1.
void sgcell(Vec3& x);

}  // namespace cryst
