// Matrix and cell arithmetic against metrics computed independently with python3-numpy/gemmi
// (scripts/gen_cell_fixture.py), compared through invariants: the metric tensor A A^T, the volume,
// the reciprocal metric, 1/d^2 and distances do not depend on the Cartesian convention.
#include "cryst/cell.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cryst/matrix.h"
#include "runtime/files/units.h"
#include "testsupport/terminal.h"

namespace {

using cryst::Mat3;
using cryst::Six;
using cryst::Vec3;

using testsupport::capture;

struct Row {
  std::string kind;
  std::vector<double> v;
};

std::vector<Row> load(const std::string& kind) {
  std::ifstream in(std::string(FIXTURE_DIR) + "/cells.tsv");
  std::vector<Row> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::stringstream ss(line);
    Row r;
    std::getline(ss, r.kind, '\t');
    if (r.kind != kind) continue;
    for (std::string f; std::getline(ss, f, '\t');) r.v.push_back(std::stod(f));
    rows.push_back(r);
  }
  return rows;
}

Vec3 vec(const std::vector<double>& v, int at) {
  return {static_cast<float>(v[at]), static_cast<float>(v[at + 1]), static_cast<float>(v[at + 2])};
}

// Relative tolerance for single precision on values of order `scale`.
void near(double got, double want, double scale, const char* what) {
  EXPECT_NEAR(got, want, 2e-5 * std::max(1.0, scale)) << what;
}

TEST(Cell, VolumeReciprocalMetricAndOrthogonalisation) {
  const auto rows = load("cell");
  ASSERT_GE(rows.size(), 8u);
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.v[0] << " " << r.v[1] << " " << r.v[2] << " " << r.v[3] << " "
                                    << r.v[4] << " " << r.v[5]);
    const Vec3 lengths = vec(r.v, 0), angles = vec(r.v, 3);
    Six g{};
    float volume = -1;
    std::string out = capture([&] { cryst::celvol(lengths, angles, g, volume); });
    EXPECT_EQ(out, "");
    near(volume, r.v[6], r.v[6], "volume");
    const double gmax = std::max({r.v[13], r.v[14], r.v[15]});
    for (int i = 0; i < 6; ++i) near(g[i], r.v[13 + i], gmax, "reciprocal metric");

    // A A^T is the metric tensor whatever the orientation; A B = I.
    Mat3 a, b;
    out = capture([&] { cryst::amatrx(lengths, angles, a, b); });
    EXPECT_EQ(out, "");
    Mat3 aat, ab;
    cryst::prodmmt(a, a, aat);
    cryst::prodmm(a, b, ab);
    const int ii[6] = {1, 2, 3, 1, 1, 2}, jj[6] = {1, 2, 3, 2, 3, 3};
    const double lmax = r.v[7] + r.v[8] + r.v[9];
    for (int k = 0; k < 6; ++k) near(aat(ii[k], jj[k]), r.v[7 + k], lmax, "A A^T");
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) EXPECT_NEAR(ab(i, j), i == j ? 1.0 : 0.0, 1e-5);
    // a along x, c in the x-z plane.
    EXPECT_FLOAT_EQ(a(1, 2), 0.0f);
    EXPECT_FLOAT_EQ(a(1, 3), 0.0f);
    EXPECT_FLOAT_EQ(a(3, 2), 0.0f);
    near(cryst::caldet(a), r.v[6], r.v[6], "det A = volume");

    // The same matrix from the cosines of the angles.
    Vec3 cosines;
    for (int i = 0; i < 3; ++i) cosines[i] = static_cast<float>(std::cos(r.v[3 + i] * M_PI / 180.0));
    Mat3 a2, b2;
    cryst::amatrx(lengths, cosines, a2, b2);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(a2.v[i], a.v[i], 1e-5 * lmax);
  }
}

TEST(Cell, InverseDSpacingAndDistance) {
  for (const Row& r : load("dspc")) {
    Six g{};
    float volume;
    cryst::celvol(vec(r.v, 0), vec(r.v, 3), g, volume);
    const Vec3 h = vec(r.v, 6);
    float q = -1;
    cryst::tgvmv(h, g, h, q);
    near(q, r.v[9], r.v[9], "1/d^2");
  }
  for (const Row& r : load("dist")) {
    Mat3 a, b;
    cryst::amatrx(vec(r.v, 0), vec(r.v, 3), a, b);
    near(cryst::calcdist(vec(r.v, 6), vec(r.v, 9), a, vec(r.v, 12)), r.v[15], r.v[15], "distance");
  }
}

TEST(Matrix, InverseAndDeterminant) {
  for (const Row& r : load("invm")) {
    Mat3 m;
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) m(i, j) = static_cast<float>(r.v[3 * (i - 1) + (j - 1)]);
    EXPECT_NEAR(cryst::caldet(m), r.v[9], 1e-5 * std::fabs(r.v[9]));
    Mat3 b;
    EXPECT_EQ(cryst::invrt(m, b), cryst::kInvertOk);
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) EXPECT_NEAR(b(i, j), r.v[10 + 3 * (i - 1) + (j - 1)], 1e-5);
    Mat3 c = m;
    EXPECT_EQ(cryst::inv(c), cryst::kInvertOk);  // in place
    for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(c.v[i], b.v[i]);
  }
}

TEST(Matrix, SingularInverse) {
  // The zero matrix: one line, its adjugate (zero) as result, and a status the caller can check.
  Mat3 zero, b;
  b(1, 1) = 7;
  int status = -1;
  EXPECT_EQ(capture([&] { status = cryst::invrt(zero, b); }),
            " Matrix is SINGULAR.  Determinant set to 1.0E-30\n");
  EXPECT_EQ(status, cryst::kInvertSingular);
  for (float x : b.v) EXPECT_EQ(x, 0.0f);
  // A rank-2 matrix: the adjugate divided by 1.0E-30.
  Mat3 m;
  m(1, 1) = 1;
  m(2, 2) = 1;
  EXPECT_EQ(capture([&] { status = cryst::invrt(m, b); }),
            " Matrix is SINGULAR.  Determinant set to 1.0E-30\n");
  EXPECT_EQ(status, cryst::kInvertSingular);
  EXPECT_FLOAT_EQ(b(3, 3), 1.0e30f);
  EXPECT_FLOAT_EQ(b(1, 1), 0.0f);
  // A tiny non-zero determinant is replaced silently, keeping its sign.
  Mat3 t;
  t(1, 1) = 1e-11f;
  t(2, 2) = 1e-11f;
  t(3, 3) = -1e-11f;
  EXPECT_EQ(capture([&] { status = cryst::invrt(t, b); }), "");
  EXPECT_EQ(status, cryst::kInvertSingular);
  EXPECT_FLOAT_EQ(b(1, 1), -1e-22f / -1e-30f);  // the determinant keeps its sign
}

TEST(Cell, ImpossibleAnglesGiveVolumeZero) {
  for (const Vec3& angles : {Vec3{10, 10, 150}, Vec3{120, 120, 120}, Vec3{90, 90, 180}, Vec3{60, 60, 0}}) {
    Six g{9, 9, 9, 9, 9, 9};
    float volume = -1;
    EXPECT_EQ(capture([&] { cryst::celvol({3, 4, 5}, angles, g, volume); }), "");
    EXPECT_EQ(volume, 0.0f);
    EXPECT_EQ(g, (Six{9, 9, 9, 9, 9, 9}));
  }
}

TEST(Matrix, SmallRoutines) {
  // celvol of the hexagonal cell a = b = c = 1, gamma = 120.
  Six g{};
  float v;
  cryst::celvol({1, 1, 1}, {90, 90, 120}, g, v);
  EXPECT_NEAR(v, 0.8660254, 1e-6);
  const Six want{4.f / 3, 4.f / 3, 1, 4.f / 3, 0, 0};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(g[i], want[i], 1e-6);
  float q;
  cryst::tgvmv({1, 0, 0}, g, {1, 0, 0}, q);
  EXPECT_NEAR(q, 4.0 / 3.0, 1e-6);
  // A cubic cell gives A = diag(a, a, a).
  Mat3 a, b;
  cryst::amatrx({2.5f, 2.5f, 2.5f}, {90, 90, 90}, a, b);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_NEAR(a(i, j), i == j ? 2.5 : 0.0, 1e-6);
  // makmatd: 90 degrees about z.
  Mat3 r, dr;
  cryst::makmatd(90, 3, r, dr);
  const float rz[3][3] = {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}};
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_NEAR(r(i, j), rz[i - 1][j - 1], 1e-6);
  // Its derivative is the numerical one.
  for (int axis = 1; axis <= 3; ++axis) {
    Mat3 r1, r2, d1, d2;
    cryst::makmatd(30.0f, axis, r, dr);
    cryst::makmatd(30.05f, axis, r1, d1);
    cryst::makmatd(29.95f, axis, r2, d2);
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(dr.v[k], (r1.v[k] - r2.v[k]) / 0.1f, 2e-3);
    EXPECT_NEAR(cryst::caldet(r), 1.0, 1e-6);
  }
  // sgcell.
  Vec3 x{-0.25f, 1.0f, 0.3f};
  cryst::sgcell(x);
  EXPECT_FLOAT_EQ(x[0], 0.75f);
  EXPECT_FLOAT_EQ(x[1], 0.0f);
  EXPECT_FLOAT_EQ(x[2], 0.3f);
  // calcdist with x1 = x2 and t = (1,0,0): the length of a.
  cryst::amatrx({3, 4, 5}, {80, 95, 100}, a, b);
  EXPECT_NEAR(cryst::calcdist({0.2f, 0.3f, 0.4f}, {0.2f, 0.3f, 0.4f}, a, {1, 0, 0}), 3.0, 1e-5);
  // Vectors.
  Vec3 c;
  cryst::crspro({1, 0, 0}, {0, 1, 0}, c);
  EXPECT_EQ(c, (Vec3{0, 0, 1}));
  Vec3 z{0, 0, 0};
  float len = -1;
  cryst::norma(z, len);
  EXPECT_EQ(len, 0.0f);
  EXPECT_EQ(z, (Vec3{0, 0, 0}));
  Vec3 n{3, 0, 4};
  cryst::norma(n, len);
  EXPECT_FLOAT_EQ(len, 5.0f);
  EXPECT_FLOAT_EQ(n[2], 0.8f);
  // Six-term forms: flag 1 keeps the elements, other flags the sums.
  Mat3 s;
  s(1, 1) = 1, s(2, 2) = 2, s(3, 3) = 3, s(1, 2) = s(2, 1) = 4, s(1, 3) = s(3, 1) = 5, s(2, 3) = s(3, 2) = 6;
  Six t1, t0;
  cryst::m33tot6(s, t1, 1);
  cryst::m33tot6(s, t0, 0);
  EXPECT_EQ(t1, (Six{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(t0, (Six{1, 2, 3, 8, 10, 12}));
  Mat3 back;
  cryst::t6tom33(t0, back, 2);
  EXPECT_EQ(back.v, s.v);
  cryst::t6tom33(t1, back, 1);
  EXPECT_EQ(back.v, s.v);
  // Products with aliasing where allowed.
  Mat3 p = s, q2;
  cryst::prodmm(s, s, q2);
  cryst::prodmm(p, p, p);
  EXPECT_EQ(p.v, q2.v);
  Vec3 w{1, 2, 3}, w2;
  cryst::prodmtv(s, w, w2);
  cryst::prodmv(s, w, w);  // s is symmetric: m v = m^T v
  EXPECT_EQ(w, w2);
}

TEST(Cell, BlockHoldsNinePhases) {
  cryst::Cell& c = cryst::cell();
  c.lengths[8] = {1, 2, 3};
  EXPECT_EQ(&cryst::cell(), &c);
  EXPECT_EQ(cryst::cell().lengths[8][2], 3.0f);
  EXPECT_EQ(c.a_mat.size(), 9u);
}

}  // namespace
