// The model, its derivatives and the least-squares cycle of QUELSOM against independent references:
// finite differences and scipy.optimize.least_squares (fixtures/make_quelsom_fixtures.py).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "plotprogs/quelsom/quelsom.h"
#include "quelsom_fixture.h"
#include "testsupport/terminal.h"

namespace {

using plotprogs::Quelsom;
using plotprogs::Term;
using quelsom_test::reference;

// Checks the model values and derivatives of model1 and model2 against fixture rows computed by
// finite differences. It also checks angle_grid against worked cases, and 30 undamped fit_cycle
// runs against a least-squares reference solution. terms unpacks a flat parameter list, np values
// per term, into the Term array the models take, so flat index t*np + p lands in term t, slot p.
std::array<Term, plotprogs::kMaxTerms2> terms(const std::vector<double>& flat, int np) {
  std::array<Term, plotprogs::kMaxTerms2> par{};
  for (std::size_t i = 0; i < flat.size(); ++i) par[i / np][i % np] = static_cast<float>(flat[i]);
  return par;
}

TEST(QuelsomModel, DerivativesEqualFiniteDifferences) {
  std::ifstream in(std::filesystem::path(FIXTURE_DIR) / "quelsom_derivatives.txt");
  std::string line;
  std::vector<double> par1, par2;
  int rows = 0;
  while (std::getline(in, line)) {
    if (line[0] == '#') continue;
    std::istringstream s(line);
    std::string first;
    s >> first;
    // par1 and par2 rows set the parameters for every later point row, so they must come first in
    // the file.
    if (first == "par1" || first == "par2") {
      auto& p = first == "par1" ? par1 : par2;
      for (double v; s >> v;) p.push_back(v);
      continue;
    }
    // A point row holds the dimension, x, y (ignored for 1-D), the model value, then the
    // derivatives. With 2 terms that is 6 derivatives for 1-D and 12 for 2-D.
    const int dims = std::stoi(first);
    double x = 0, y = 0, value = 0;
    s >> x >> y >> value;
    std::vector<double> expected;
    for (double v; s >> v;) expected.push_back(v);
    std::vector<float> dv(expected.size());
    const float got = dims == 1 ? plotprogs::model1(static_cast<float>(x), 2, terms(par1, 3), dv)
                                : plotprogs::model2(static_cast<float>(x), static_cast<float>(y), 2, terms(par2, 6), dv);
    SCOPED_TRACE(line);
    // The tolerance is relative with a floor of 1, so values below 1 are compared to within 1e-5
    // absolutely.
    EXPECT_NEAR(got, value, 1e-5 * std::max(1.0, std::abs(value)));
    for (std::size_t k = 0; k < expected.size(); ++k) {
      // The 1e-2 floor makes near-zero derivatives compare to within 1e-6.
      EXPECT_NEAR(dv[k], expected[k], 1e-4 * std::max(1e-2, std::abs(expected[k]))) << "derivative " << k;
    }
    ++rows;
  }
  // An empty or truncated fixture would pass every check inside the loop, so the row count is
  // fixed.
  EXPECT_EQ(rows, 9);
}

TEST(QuelsomModel, AngleGridsRunDownFromPositiveAndUpFromOtherStarts) {
  struct Case {
    float first;
    int ng;
    std::vector<float> expected;  // first, second, last
  } cases[] = {
      {10.0f, 36, {10.0f, 0.0f, -340.0f}},
      {0.0f, 36, {0.0f, 10.0f, 350.0f}},
      {-10.0f, 36, {-10.0f, 0.0f, 340.0f}},
      {-180.0f, 36, {-180.0f, -170.0f, 170.0f}},
      {180.0f, 10, {180.0f, 144.0f, -144.0f}},
  };
  // Example 180 with ng 10: the step is 36 and runs downward, so 180, 144, ..., 180 - 324 = -144.
  for (const Case& c : cases) {
    std::vector<float> a(static_cast<std::size_t>(c.ng));
    plotprogs::angle_grid(c.first, c.ng, a);
    EXPECT_FLOAT_EQ(a[0], c.expected[0]) << c.first;
    EXPECT_FLOAT_EQ(a[1], c.expected[1]) << c.first;
    EXPECT_FLOAT_EQ(a.back(), c.expected[2]) << c.first;
  }
}

// 30 undamped cycles from the start converge to scipy's solution: the curve within 1e-3 of the value
// range, the uncertainties sqrt(diag((J'J)^-1) CHISQ) within 1 %; the first cycle's agreement values
// are numpy's.
TEST(QuelsomFit, ConvergesToTheScipySolution) {
  for (const bool two_d : {false, true}) {
    SCOPED_TRACE(two_d ? "2-D" : "1-D");
    auto ref = reference(two_d ? "quelsom_2d.txt" : "quelsom_1d.txt");
    Quelsom q;
    q.two_d = two_d;
    q.npts = static_cast<int>(ref["y"].size());
    const int np = two_d ? 6 : 3;
    for (int k = 0; k < q.npts; ++k) {
      const std::size_t u = static_cast<std::size_t>(k);
      if (two_d) {
        q.phi[u] = static_cast<float>(ref["phi"][u]);
        q.psi[u] = static_cast<float>(ref["psi"][u]);
        q.y2[u] = static_cast<float>(ref["y"][u]);
        q.w2[u] = 1.0f;
      } else {
        // 1-D points lie on a 10-degree grid starting at -180.
        q.chi[u] = -180.0f + 10.0f * static_cast<float>(k);
        q.y1[u] = static_cast<float>(ref["y"][u]);
        q.w1[u] = 1.0f;
      }
    }
    // nt follows from the length of the start list, np values per term.
    q.nt = static_cast<int>(ref["start"].size()) / np;
    q.par = terms(ref["start"], np);
    // Damping 1 applies the full shifts, so each cycle is a plain Gauss-Newton step.
    q.damp = 1.0f;
    // Captures the cycle lines; its output is attached to a failing cycle assertion.
    testsupport::Terminal terminal("");
    for (int c = 1; c <= 30; ++c) {
      plotprogs::Agreement a;
      // Every cycle must shift; a singular or non-finite end fails at once.
      ASSERT_EQ(plotprogs::fit_cycle(q, c, a), plotprogs::CycleEnd::shifted) << terminal.output();
      if (c == 1) {
        EXPECT_NEAR(a.rp, ref["cycle1"][0], 1e-4 * ref["cycle1"][0]);
        EXPECT_NEAR(a.rpw, ref["cycle1"][1], 1e-4 * ref["cycle1"][1]);
        EXPECT_NEAR(a.chisq, ref["cycle1"][2], 1e-4 * ref["cycle1"][2]);
      }
    }
    // The curve of the final parameters.
    std::vector<float> dv(54);
    // dv is sized 54, the 9 x 6 derivatives of the largest 2-D model, so either model fits in it.
    for (int k = 0; k < q.npts; ++k) {
      const std::size_t u = static_cast<std::size_t>(k);
      const float yc = two_d ? plotprogs::model2(q.phi[u], q.psi[u], q.nt, q.par, dv)
                             : plotprogs::model1(q.chi[u], q.nt, q.par, dv);
      EXPECT_NEAR(yc, ref["curve"][u], 3e-3) << k;
    }
    for (std::size_t v = 0; v < ref["sigma"].size(); ++v) {
      EXPECT_NEAR(q.sig[v / np][v % np], ref["sigma"][v], 0.01 * ref["sigma"][v]) << "sigma " << v;
      // Each parameter must lie within 5% of its reference uncertainty, plus 1e-4 for very small
      // ones.
      EXPECT_NEAR(q.par[v / np][v % np], ref["solution"][v], 0.05 * ref["sigma"][v] + 1e-4) << "parameter " << v;
    }
  }
}

}  // namespace
