// Thermal tensors and the Jacobi eigen-routine against python3-numpy (scripts/gen_tensors_fixture.py):
// eigenvalues and axes of symmetric matrices, the Cartesian displacement tensor of U in several cells
// and its principal values and axes.
#include "cryst/tensors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cryst/cell.h"

namespace {

// One fixture row: its leading tag letter ('E' for an eigen case, 'U' for a displacement-tensor
// case) and the numbers after it.
struct Line {
  char tag = 0;
  std::vector<double> v;
};

std::vector<Line> load() {
  // A missing file yields no rows, which the tests catch through their case counts.
  std::ifstream in(std::string(FIXTURE_DIR) + "/tensors.tsv");
  std::vector<Line> out;
  std::string text;
  while (std::getline(in, text)) {
    if (text.empty() || text[0] == '#') continue;
    std::stringstream ss(text);
    Line l;
    ss >> l.tag;
    double x;
    while (ss >> x) l.v.push_back(x);
    out.push_back(std::move(l));
  }
  return out;
}

// Each computed (value, vector) pair must match a reference pair: the value to tol, the vector up to its
// sign (values here are distinct).
void expect_pairs(const std::vector<double>& values, const std::vector<std::vector<double>>& vectors,
                  const std::vector<double>& ref_values, const std::vector<std::vector<double>>& ref_vectors,
                  double tol) {
  const std::size_t n = values.size();
  std::vector<double> sorted = values;
  // Only the computed values are sorted, so the reference values must already be listed in
  // ascending order.
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t k = 0; k < n; ++k) EXPECT_NEAR(sorted[k], ref_values[k], tol);
  for (std::size_t k = 0; k < n; ++k) {
    // Each computed vector is paired with the reference vector of the nearest reference value; a
    // dot product of magnitude near 1 accepts either sign, assuming both vectors are unit length.
    std::size_t best = 0;
    for (std::size_t r = 1; r < n; ++r)
      if (std::fabs(ref_values[r] - values[k]) < std::fabs(ref_values[best] - values[k])) best = r;
    double dot = 0;
    for (std::size_t i = 0; i < n; ++i) dot += vectors[k][i] * ref_vectors[best][i];
    EXPECT_NEAR(std::fabs(dot), 1.0, 1e-4) << "vector " << k;
  }
}

TEST(DeigenReference, EigenvaluesAndVectorsAgreeWithNumpy) {
  int cases = 0;
  for (const Line& l : load()) {
    if (l.tag != 'E') continue;
    ++cases;
    // An E row is n, the m = n(n+1)/2 packed upper-triangle elements, n eigenvalues, then n
    // eigenvectors of n components; for n = 3 that is 1 + 6 + 3 + 9 = 19 numbers.
    const int n = static_cast<int>(l.v[0]);
    const int m = n * (n + 1) / 2;
    std::vector<float> p(l.v.begin() + 1, l.v.begin() + 1 + m);
    // Filled with -9 so the mode-1 check below can tell whether deigen wrote to it.
    std::vector<float> r(n * n, -9.0f);
    cryst::deigen(p, r, n, 0);
    std::vector<double> values;
    std::vector<std::vector<double>> vectors(n, std::vector<double>(n));
    for (int k = 1; k <= n; ++k) {
      // Column-packed upper storage puts diagonal k at (k-1) + k(k-1)/2: for k = 1, 2, 3 that is
      // 0, 2, 5; eigenvector k is column k of r.
      values.push_back(p[(k - 1) + k * (k - 1) / 2]);
      for (int i = 0; i < n; ++i) vectors[k - 1][i] = r[i + n * (k - 1)];
    }
    std::vector<double> ref_values(l.v.begin() + 1 + m, l.v.begin() + 1 + m + n);
    std::vector<std::vector<double>> ref_vectors(n);
    for (int k = 0; k < n; ++k)
      ref_vectors[k].assign(l.v.begin() + 1 + m + n + n * k, l.v.begin() + 1 + m + n + n * (k + 1));
    // Tolerances are relative to the largest reference eigenvalue in magnitude.
    double scale = 0;
    for (double x : ref_values) scale = std::max(scale, std::fabs(x));
    expect_pairs(values, vectors, ref_values, ref_vectors, 1e-5 * scale);
    // The off-diagonal elements are left near zero.
    for (int j = 2; j <= n; ++j)
      for (int i = 1; i < j; ++i) EXPECT_NEAR(p[(i - 1) + j * (j - 1) / 2], 0.0f, 1e-5 * scale);
    // With another mode r is left alone and the values are the same.
    std::vector<float> p2(l.v.begin() + 1, l.v.begin() + 1 + m);
    std::vector<float> r2(n * n, -9.0f);
    // Mode 1 must give a bit-identical p and leave every element of r at -9.
    cryst::deigen(p2, r2, n, 1);
    EXPECT_EQ(p2, p);
    for (float x : r2) EXPECT_EQ(x, -9.0f);
  }
  EXPECT_GE(cases, 8);
}

TEST(DiaguijReference, CartesianTensorAndPrincipalAxesAgreeWithNumpy) {
  int cases = 0;
  for (const Line& l : load()) {
    if (l.tag != 'U') continue;
    ++cases;
    // A U row holds cell lengths (0-2), angles (3-5), six U terms (6-11), the Cartesian tensor row
    // by row (12-20), principal values (21-23) and three axis vectors (24-32).
    const cryst::Vec3 lengths = {float(l.v[0]), float(l.v[1]), float(l.v[2])};
    const cryst::Vec3 angles = {float(l.v[3]), float(l.v[4]), float(l.v[5])};
    const cryst::Six u = {float(l.v[6]), float(l.v[7]),  float(l.v[8]),
                          float(l.v[9]), float(l.v[10]), float(l.v[11])};
    SCOPED_TRACE(std::to_string(cases));
    cryst::Mat3 a, b, t, values, vectors;
    cryst::amatrx(lengths, angles, a, b);
    cryst::uij2u(u, a, t);
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) EXPECT_NEAR(t(i, j), l.v[12 + 3 * (i - 1) + (j - 1)], 2e-6);
    cryst::diaguij(0, u, a, values, vectors);
    std::vector<double> vals = {values(1, 1), values(2, 2), values(3, 3)};
    // The principal values come back as a diagonal matrix whose off-diagonal entries are exactly
    // zero.
    EXPECT_EQ(values(1, 2), 0.0f);
    EXPECT_EQ(values(2, 3), 0.0f);
    std::vector<std::vector<double>> vecs(3, std::vector<double>(3));
    for (int k = 1; k <= 3; ++k)
      for (int i = 1; i <= 3; ++i) vecs[k - 1][i - 1] = vectors(i, k);
    std::vector<double> ref_values(l.v.begin() + 21, l.v.begin() + 24);
    std::vector<std::vector<double>> ref_vectors(3);
    for (int k = 0; k < 3; ++k) ref_vectors[k].assign(l.v.begin() + 24 + 3 * k, l.v.begin() + 27 + 3 * k);
    // With two principal values within 1e-4 the axes in that plane are not unique, so only the
    // sorted values are compared.
    bool distinct =
        std::fabs(ref_values[1] - ref_values[0]) > 1e-4 && std::fabs(ref_values[2] - ref_values[1]) > 1e-4;
    if (distinct) {
      expect_pairs(vals, vecs, ref_values, ref_vectors, 2e-6);
    } else {
      std::sort(vals.begin(), vals.end());
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(vals[k], ref_values[k], 2e-6);
    }
  }
  // Exactly 16 U rows are expected in the fixture.
  EXPECT_EQ(cases, 16);
}

TEST(Deigen, DiagonalMatrixIsLeftAsItIsWithIdentityVectors) {
  // Packed diagonal 3, 1, 2 with zero off-diagonals: no rotation is needed, so p stays as given
  // and r is overwritten with the identity.
  std::vector<float> p = {3, 0, 1, 0, 0, 2};
  std::vector<float> r(9, 5.0f);
  cryst::deigen(p, r, 3, 0);
  EXPECT_EQ(p, (std::vector<float>{3, 0, 1, 0, 0, 2}));
  EXPECT_EQ(r, (std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
}

TEST(Diaguij, IsotropicAndHexagonalCases) {
  cryst::Mat3 a, b, values, vectors, t;
  cryst::amatrx({5, 5, 5}, {90, 90, 90}, a, b);
  // In a cubic cell the Cartesian tensor equals U itself.
  cryst::uij2u({0.02f, 0.02f, 0.02f, 0, 0, 0}, a, t);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_NEAR(t(i, j), i == j ? 0.02f : 0.0f, 1e-7);
  cryst::diaguij(0, {0.02f, 0.02f, 0.02f, 0, 0, 0}, a, values, vectors);
  for (int i = 1; i <= 3; ++i) EXPECT_NEAR(values(i, i), 0.02f, 1e-7);
  // Hexagonal: U11 = U22 = 2 U12, U13 = U23 = 0 gives equal principal values in the x-y plane.
  cryst::amatrx({4, 4, 6}, {90, 90, 120}, a, b);
  cryst::diaguij(0, {0.03f, 0.03f, 0.05f, 0.015f, 0, 0}, a, values, vectors);
  std::vector<float> v = {values(1, 1), values(2, 2), values(3, 3)};
  std::sort(v.begin(), v.end());
  EXPECT_NEAR(v[0], 0.03f, 1e-6);
  EXPECT_NEAR(v[1], 0.03f, 1e-6);
  EXPECT_NEAR(v[2], 0.05f, 1e-6);
}

TEST(Deigen, StopsOnAStronglyDominantDiagonal) {
  // Large diagonal, tiny off-diagonal terms: single precision cannot push them under the last
  // threshold, and the sweeps must still end.
  std::vector<float> p = {1.0e6f, 1.0e-3f, 2.0e6f, 2.0e-3f, -1.0e-3f, 3.0e6f};
  std::vector<float> r(9);
  cryst::deigen(p, r, 3, 0);
  // Only the diagonal p[0], p[2], p[5] is checked; reaching here at all shows the sweeps ended.
  EXPECT_NEAR(p[0], 1.0e6f, 1.0f);
  EXPECT_NEAR(p[2], 2.0e6f, 1.0f);
  EXPECT_NEAR(p[5], 3.0e6f, 1.0f);
}

}  // namespace
