#include "cryst/equivrefl.h"

#include <cmath>
#include <complex>
#include <cstdint>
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

// Indices the integer images cannot hold (or not numbers): such an hkl has no equivalents and is taken
// as absent.
bool beyond_index_range(const Vec3& hkl) {
  for (float h : hkl) {
    if (!(std::fabs(h) <= kMaxGenhklIndex)) return true;
  }
  return false;
}

// Indices of an image packed in one word (21 bits each, biased), so that h' and -h' are each found by
// one comparison. The operators' rotations hold -1, 0 and 1, so an image is at most three times the
// largest index: indices below kPackLimit keep every image inside its field.
constexpr int kPackBias = 1 << 20;
constexpr int kPackLimit = 1 << 18;

std::uint64_t pack(int h, int k, int l) {
  return (static_cast<std::uint64_t>(h + kPackBias) << 42) | (static_cast<std::uint64_t>(k + kPackBias) << 21) |
         static_cast<std::uint64_t>(l + kPackBias);
}

using Images = std::array<std::array<int, 4>, kMaxEquivalentReflections>;

// The stored images as the caller's list, the shift in cycles with the sign of the shift.
void store_equivalents(const Images& e, int count, int& neq, ReflectionList& heq) {
  neq = count;
  for (int k = 0; k < count; ++k) {
    for (int i = 0; i < 3; ++i) heq[k][i] = static_cast<float>(e[k][i]);
    // fmod(q, 1): the whole cycles taken off exactly, a zero keeping the sign of q.
    const float q = static_cast<float>(e[k][3]) / 12.0f;
    heq[k][3] = std::copysign(q - std::trunc(q), q);
  }
}

}  // namespace

// h . c must be a whole number of cycles for every centring vector (c in twelfths, as the group holds it).
bool absent_by_indices_or_centring(const Vec3& hkl, int ncv, const CentringVectors& cen) {
  float off = 0.0f;
  for (float h : hkl) off += std::fabs(h - static_cast<float>(nint(h)));
  if (off > 0.05f) return true;
  for (int j = 2; j <= ncv; ++j) {
    int sum = 0;
    for (int i = 1; i <= 3; ++i) sum += nint(12.0f * hkl[i - 1] * cen(i, j));
    if (sum % 12 != 0) return true;
  }
  return false;
}

void genhkl_literal(const Vec3& hkl, int nsym, const OperatorTable& jrt, int ncent, int ncv,
                    const CentringVectors& cen, int& neq, ReflectionList& heq, int& iabs, int& mult) {
  if (beyond_index_range(hkl)) {
    neq = 0;
    iabs = 1;
    mult = 0;
    return;
  }
  iabs = absent_by_indices_or_centring(hkl, ncv, cen) ? 1 : 0;
  mult = 0;
  const int ih[3] = {static_cast<int>(hkl[0]), static_cast<int>(hkl[1]), static_cast<int>(hkl[2])};
  Images e{};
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
  store_equivalents(e, count, neq, heq);
}

void genhkl(const Vec3& hkl, int nsym, const OperatorTable& jrt, int ncent, int ncv,
            const CentringVectors& cen, int& neq, ReflectionList& heq, int& iabs, int& mult) {
  if (beyond_index_range(hkl)) {
    genhkl_literal(hkl, nsym, jrt, ncent, ncv, cen, neq, heq, iabs, mult);
    return;
  }
  const int ih[3] = {static_cast<int>(hkl[0]), static_cast<int>(hkl[1]), static_cast<int>(hkl[2])};
  if (std::abs(ih[0]) >= kPackLimit || std::abs(ih[1]) >= kPackLimit || std::abs(ih[2]) >= kPackLimit) {
    genhkl_literal(hkl, nsym, jrt, ncent, ncv, cen, neq, heq, iabs, mult);
    return;
  }
  // The centring decides most absences before any operator is applied; the operators still run for the
  // equivalents and the multiplicity, which the magnetic reflections of a nuclear-absent hkl need.
  iabs = absent_by_indices_or_centring(hkl, ncv, cen) ? 1 : 0;
  mult = 0;
  // Images h R and shifts h . t in whole twelfths (integers throughout). An image equal to a stored one
  // gives nothing new; the negative of a stored one is the same reflection's Friedel mate, counted once
  // and, for a centric group, not stored either. Equal images with shifts differing by other than whole
  // cycles make the reflection absent. With the inversion in the group an image and its negative are
  // never both stored, and without it an equal image decides before a negative one wherever either
  // stands in the list, so looking the two up by their packed indices decides as a scan in order would.
  std::array<std::uint64_t, kMaxEquivalentReflections> key;
  Images e;
  // Stored images by their packed indices: open addressing in a table of four times the most entries.
  constexpr int kSlots = 4 * kMaxEquivalentReflections < 64 ? 64 : 128;
  std::array<std::int8_t, kSlots> slot;
  slot.fill(-1);
  const auto home = [](std::uint64_t k) { return static_cast<int>((k * 0x9E3779B97F4A7C15ull) >> 57) & (kSlots - 1); };
  const auto find = [&](std::uint64_t k) {
    for (int i = home(k);; i = (i + 1) & (kSlots - 1)) {
      const int j = slot[static_cast<std::size_t>(i)];
      if (j < 0 || key[static_cast<std::size_t>(j)] == k) return j;
    }
  };
  int count = 0;
  const int* op = jrt.v.data();
  for (int n = 0; n < nsym; ++n, op += 15) {
    const int r0 = ih[0] * op[0] + ih[1] * op[1] + ih[2] * op[2];
    const int r1 = ih[0] * op[3] + ih[1] * op[4] + ih[2] * op[5];
    const int r2 = ih[0] * op[6] + ih[1] * op[7] + ih[2] * op[8];
    const int shift = ih[0] * op[9] + ih[1] * op[10] + ih[2] * op[11];
    const std::uint64_t same = pack(r0, r1, r2);
    int found = find(same);
    if (found >= 0) {  // neither new nor counted
      if (!multiple_of_12(shift - e[static_cast<std::size_t>(found)][3])) iabs = 1;
      continue;
    }
    found = find(pack(-r0, -r1, -r2));
    if (found >= 0 && ncent > 0) {  // the Friedel mate of a stored image
      if (!multiple_of_12(shift - e[static_cast<std::size_t>(found)][3])) iabs = 1;
      continue;
    }
    if (found < 0) ++mult;
    if (count < kMaxEquivalentReflections) {
      key[static_cast<std::size_t>(count)] = same;
      e[static_cast<std::size_t>(count)] = {r0, r1, r2, shift};
      int i = home(same);
      while (slot[static_cast<std::size_t>(i)] >= 0) i = (i + 1) & (kSlots - 1);
      slot[static_cast<std::size_t>(i)] = static_cast<std::int8_t>(count);
      ++count;
    }
  }
  store_equivalents(e, count, neq, heq);
}

namespace {

// The test position: quadratic irrationals, with no rational relation among them or with 1, so that no
// reflection's phase h . x is rational.
const std::array<double, 3> kTestPosition = {std::sqrt(2.0) - 1.0, std::sqrt(3.0) - 1.0, std::sqrt(5.0) - 2.0};

// |F perpendicular|^2, summed over three moments, below this fraction of neq^2 is a vanishing sum. A
// systematic cancellation leaves rounding (the float cell matrix keeps a rotation orthogonal to about
// 1e-7, about 1e-14 neq^2 here); an accidental near-cancellation of a present reflection at the
// irrational test position needs indices in the hundreds to come this close.
constexpr double kRelativeThreshold = 1e-10;

}  // namespace

void magtstpos(int nsym, const OperatorTable& jrt, int ncent, int ncv, const CentringVectors& cen,
               std::span<const float> spnmul, const Mat3& bmat, MagneticTestSet& test) {
  test.nsym = nsym;
  test.ninv = ncent == 1 ? 2 : 1;
  test.ncv = ncv;
  test.neq = nsym * test.ninv * ncv;
  // Centring vectors: whole twelfths, as the group holds them.
  for (int c = 1; c <= ncv; ++c)
    for (int i = 1; i <= 3; ++i) test.c[c - 1][i - 1] = std::nearbyint(12.0 * cen(i, c)) / 12.0;
  // Cartesian axes: r = A^T x with A = B^-1, so a rotation R of fractional coordinates turns Cartesian
  // vectors by A^T R B^T.
  double b[3][3], at[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) b[i][j] = bmat(i + 1, j + 1);
  const double det = b[0][0] * (b[1][1] * b[2][2] - b[1][2] * b[2][1]) -
                     b[0][1] * (b[1][0] * b[2][2] - b[1][2] * b[2][0]) +
                     b[0][2] * (b[1][0] * b[2][1] - b[1][1] * b[2][0]);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // A(j, i) = cofactor(i, j) / det, so A^T(i, j) = cofactor(i, j) / det.
      const int i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
      at[i][j] = det != 0.0 ? (b[i1][j1] * b[i2][j2] - b[i1][j2] * b[i2][j1]) / det : 0.0;
    }
  for (int n = 1; n <= nsym; ++n) {
    for (int i = 1; i <= 3; ++i) {
      double v = jrt(i, 4, n) / 12.0;
      for (int j = 1; j <= 3; ++j) v += jrt(i, j, n) * kTestPosition[j - 1];
      test.y[n - 1][i - 1] = v;
    }
    double rb[3][3] = {};  // R B^T
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k) rb[i][j] += jrt(i + 1, k + 1, n) * b[j][k];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        double v = 0.0;
        for (int k = 0; k < 3; ++k) v += at[i][k] * rb[k][j];
        test.rc[n - 1][3 * i + j] = v;
      }
  }
  for (int q = 0; q < kMaxEquivalents; ++q)
    test.spnmul[q] = q < test.neq && q < static_cast<int>(spnmul.size()) ? spnmul[q] : 0.0f;
}

void genmaghkl(const Vec3& hkl, int nsym, const OperatorTable& jrt, int ncent, int ncv,
               const CentringVectors& cen, const MagneticTestSet& test, const Mat3& bmat, int& neq,
               ReflectionList& heq, int& iabs, int& mult, int& imabs) {
  genhkl(hkl, nsym, jrt, ncent, ncv, cen, neq, heq, iabs, mult);
  const double h[3] = {hkl[0], hkl[1], hkl[2]};
  // Unit scattering vector in Cartesian axes, B h (zero for 0 0 0: then the whole sum counts).
  double d[3];
  for (int i = 0; i < 3; ++i) d[i] = bmat(i + 1, 1) * h[0] + bmat(i + 1, 2) * h[1] + bmat(i + 1, 3) * h[2];
  const double dl = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  for (double& v : d) v = dl > 0.0 ? v / dl : 0.0;
  constexpr double kTwoPi = 6.283185307179586;
  // Phase factors of the centring vectors.
  std::complex<double> ec[4];
  for (int c = 0; c < test.ncv; ++c)
    ec[c] = std::polar(1.0, kTwoPi * (h[0] * test.c[c][0] + h[1] * test.c[c][1] + h[2] * test.c[c][2]));
  // Equivalent (c, s, n) sits at s (R_n x + t_n) + c_c with the moment mul s Rc_n m (an axial vector:
  // the inversion turns it as the identity, and the multiplier already holds the determinant). So the
  // structure factor is M m with M = sum_n z_n Rc_n, z_n = sum_c e(h.c_c) (mul+ e(h.y_n) - mul- e(-h.y_n)).
  std::complex<double> m[9] = {};
  const int block = test.nsym * test.ninv;
  for (int n = 0; n < test.nsym; ++n) {
    const std::complex<double> e =
        std::polar(1.0, kTwoPi * (h[0] * test.y[n][0] + h[1] * test.y[n][1] + h[2] * test.y[n][2]));
    std::complex<double> z = 0.0;
    for (int c = 0; c < test.ncv; ++c) {
      std::complex<double> t = static_cast<double>(test.spnmul[c * block + n]) * e;
      if (test.ninv == 2) t -= static_cast<double>(test.spnmul[c * block + test.nsym + n]) * std::conj(e);
      z += ec[c] * t;
    }
    if (z == 0.0) continue;
    for (int k = 0; k < 9; ++k) m[k] += z * test.rc[n][k];
  }
  // Perpendicular part: M - d (d^T M), over the three columns (moments along x, y, z).
  double f2 = 0.0;
  for (int j = 0; j < 3; ++j) {
    const std::complex<double> u = d[0] * m[j] + d[1] * m[3 + j] + d[2] * m[6 + j];
    for (int i = 0; i < 3; ++i) f2 += std::norm(m[3 * i + j] - d[i] * u);
  }
  const double scale = static_cast<double>(test.neq) * test.neq;
  imabs = f2 < kRelativeThreshold * scale ? 1 : 0;
}

void genmaghkl(const Vec3& hkl, int nsym, const OperatorTable& jrt, int ncent, int ncv,
               const CentringVectors& cen, std::span<const float> spnmul, const Mat3& bmat,
               const Mat3& /*amat*/, int& neq, ReflectionList& heq, int& iabs, int& mult, int& imabs) {
  static MagneticTestSet test;
  magtstpos(nsym, jrt, ncent, ncv, cen, spnmul, bmat, test);
  genmaghkl(hkl, nsym, jrt, ncent, ncv, cen, test, bmat, neq, heq, iabs, mult, imabs);
}

}  // namespace cryst
