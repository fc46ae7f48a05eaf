// The packed least-squares solver against python3-numpy (scripts/gen_tensors_fixture.py): solutions,
// inverses and log-determinants of normal equations, with a repeated parameter and an all-zero matrix;
// the scaling round trip; the singular-column message.
#include "cryst/lsq.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/files/units.h"
#include "testsupport/terminal.h"

namespace {

struct System {
  int n = 0;
  std::vector<float> a, v, solution, inverse;
  double logdet = 0;
};

std::vector<System> load() {
  std::ifstream in(std::string(FIXTURE_DIR) + "/lsq.tsv");
  std::vector<System> out;
  std::string text;
  while (std::getline(in, text)) {
    if (text.empty() || text[0] == '#') continue;
    std::stringstream ss(text);
    System s;
    ss >> s.n;
    const int m = s.n * (s.n + 1) / 2;
    auto read = [&](std::vector<float>& x, int count) {
      x.resize(count);
      for (float& e : x) {
        double d;
        ss >> d;
        e = static_cast<float>(d);
      }
    };
    read(s.a, m);
    read(s.v, s.n);
    read(s.solution, s.n);
    read(s.inverse, m);
    ss >> s.logdet;
    out.push_back(std::move(s));
  }
  return out;
}

using testsupport::capture;

// Exchanges parameters i and j (from 0) of a reference solution and inverse.
void swap_parameters(System& s, int i, int j) {
  auto pos = [&](int r, int c) {
    if (r > c) std::swap(r, c);
    return c + r * (2 * s.n - r - 1) / 2;
  };
  std::swap(s.solution[i], s.solution[j]);
  std::vector<float> inv = s.inverse;
  auto perm = [&](int k) { return k == i ? j : k == j ? i : k; };
  for (int r = 0; r < s.n; ++r)
    for (int c = r; c < s.n; ++c) s.inverse[pos(r, c)] = inv[pos(perm(r), perm(c))];
}

float scale_of(const std::vector<float>& x) {
  float s = 0;
  for (float e : x) s = std::max(s, std::fabs(e));
  return s > 0 ? s : 1.0f;
}

void expect_close(const std::vector<float>& got, const std::vector<float>& want, float rel) {
  const float tol = rel * scale_of(want);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << "element " << i;
}

TEST(LsssReference, SolutionsInversesAndLogDeterminantsAgreeWithNumpy) {
  const auto systems = load();
  ASSERT_EQ(systems.size(), 9u);
  for (std::size_t k = 0; k < systems.size(); ++k) {
    const System& s = systems[k];
    SCOPED_TRACE("system " + std::to_string(k + 1) + ", n = " + std::to_string(s.n));
    // Unscaled.
    std::vector<float> a = s.a, v = s.v, q(s.n);
    std::vector<int> ic(s.n, -5);
    float lndet = -1;
    capture([&] { cryst::lsss(s.n, a, v, lndet, ic, 1, q, 0); });
    System want = s;
    // A repeated parameter and its twin (the first parameter) are interchangeable: rounding decides
    // which one the pivoting keeps.
    const int dropped_ref = [&] {
      for (int i = 1; i < s.n; ++i)
        if (s.inverse[i + i * (2 * s.n - i - 1) / 2] == 0.0f && s.inverse[0] != 0.0f) return i;
      return -1;
    }();
    if (dropped_ref > 0 && v[dropped_ref] != 0.0f) swap_parameters(want, 0, dropped_ref);
    expect_close(v, want.solution, 2e-4f);
    expect_close(a, want.inverse, 2e-4f);
    // The dropped parameters are those with a zero diagonal in the reference inverse.
    int dropped = 0;
    for (int i = 0; i < s.n; ++i) dropped += s.inverse[i + i * (2 * s.n - i - 1) / 2] == 0.0f ? 1 : 0;
    EXPECT_EQ(ic[0], dropped);
    if (dropped < s.n) {
      EXPECT_NEAR(lndet, s.logdet, 1e-4 * std::max(1.0, std::fabs(s.logdet)));
    }
    // Scaled to unit diagonal, solved, unscaled.
    std::vector<float> a2 = s.a, v2 = s.v, e(s.n), q2(s.n);
    std::vector<int> ic2(s.n);
    capture([&] {
      cryst::matscl(s.n, 0, 1.0f, a2, v2, e);
      cryst::lsss(s.n, a2, v2, lndet, ic2, 1, q2, 0);
      cryst::matuscl(s.n, 0, 1.0f, e, a2, v2);
    });
    EXPECT_EQ(ic2[0], dropped);
    want = s;
    if (dropped_ref > 0 && v2[dropped_ref] != 0.0f) swap_parameters(want, 0, dropped_ref);
    expect_close(v2, want.solution, 2e-4f);
    expect_close(a2, want.inverse, 2e-4f);
  }
}

TEST(Lsss, OneParameter) {
  std::vector<float> a = {4}, v = {2}, q(1);
  std::vector<int> ic(1);
  float lndet = 0;
  cryst::lsss(1, a, v, lndet, ic, 1, q, 0);
  EXPECT_FLOAT_EQ(v[0], 0.5f);
  EXPECT_FLOAT_EQ(lndet, std::log(4.0f));
  EXPECT_FLOAT_EQ(a[0], 0.25f);
  EXPECT_EQ(ic[0], 0);
}

TEST(Lsss, SingularColumnsAreReportedOnTheChosenUnits) {
  struct Case {
    int unit;
    int copies;  // lines on standard output
  };
  for (const Case c : {Case{0, 1}, Case{6, 2}, Case{8, 0}}) {
    std::vector<float> a = {4, 4, 4}, v = {2, 2}, q(2);
    std::vector<int> ic(2);
    float lndet = 0;
    const std::string out = capture([&] { cryst::lsss(2, a, v, lndet, ic, 1, q, c.unit); });
    std::string want;
    for (int i = 0; i < c.copies; ++i) want += "\n    1 Columns of the     2 Column matrix are 0.0\n";
    EXPECT_EQ(out, want) << "unit " << c.unit;
    EXPECT_EQ(ic[0], 1);
    EXPECT_EQ(v[1], 0.0f);
  }
}

TEST(Matscl, NonPositiveDiagonalIsNeutralisedAndBandStorageScales) {
  // Full storage, n = 2, a(2,2) = 0: scale factor 0 clears row and column 2.
  std::vector<float> a = {4, 1, 0}, v = {2, 3}, e(2);
  cryst::matscl(2, 0, 1.0f, a, v, e);
  EXPECT_FLOAT_EQ(e[0], 0.5f);
  EXPECT_EQ(e[1], 0.0f);
  EXPECT_EQ(a, (std::vector<float>{1, 0, 0}));
  EXPECT_EQ(v, (std::vector<float>{1, 0}));
  // Band width 1, n = 3: columns (-, a11), (a12, a22), (a23, a33).
  std::vector<float> band = {0, 4, 2, 16, 4, 9}, vb = {4, 8, 3}, eb(3);
  cryst::matscl(3, 1, 1.0f, band, vb, eb);
  EXPECT_FLOAT_EQ(band[1], 1.0f);
  EXPECT_FLOAT_EQ(band[2], 2.0f * 0.5f * 0.25f);
  EXPECT_FLOAT_EQ(band[4], 4.0f * 0.25f / 3.0f);
  EXPECT_FLOAT_EQ(vb[2], 1.0f);
  // Unscaling treats the matrix as the inverse and v as the solution of the scaled system: the unit
  // diagonal becomes 1 / a(i,i), and v(i) = v(i) / a(i,i) for this diagonal-dominated example.
  cryst::matuscl(3, 1, 2.0f, eb, band, vb);
  EXPECT_FLOAT_EQ(band[1], 2.0f * 0.25f);
  EXPECT_FLOAT_EQ(band[3], 2.0f * 0.0625f);
  EXPECT_FLOAT_EQ(band[5], 2.0f / 9.0f);
  EXPECT_FLOAT_EQ(vb[0], 1.0f);
  EXPECT_FLOAT_EQ(vb[1], 0.5f);
  EXPECT_FLOAT_EQ(vb[2], 1.0f / 3.0f);
}

}  // namespace
