// The normal probability analysis: expected values against scipy's normal quantile, the line fit against
// numpy.polyfit, normal deviates from numpy giving a slope near 1, and the worked cases.
#include "plotprogs/brendix/error_analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "fixture_rows.h"

namespace {

using brendixtest::fixture_rows;

TEST(ErrorAnalysis, ExpectedValuesWithinTheApproximationBound) {
  std::map<int, std::vector<std::pair<int, double>>> by_count;
  for (const auto& r : fixture_rows("normal.tsv")) by_count[std::stoi(r[0])].push_back({std::stoi(r[1]), std::stod(r[2])});
  ASSERT_EQ(by_count.size(), 8u);
  for (const auto& [n, values] : by_count) {
    std::vector<float> e(static_cast<std::size_t>(n));
    plotprogs::expected_normal(n, e);
    for (const auto& [i, ppf] : values) {
      // 4.5e-4 is the bound of the rational approximation; 32-bit arithmetic adds a few 1e-6.
      EXPECT_NEAR(e[static_cast<std::size_t>(i - 1)], ppf, 4.5e-4 + 1e-5 * std::abs(ppf)) << n << " " << i;
    }
    if (n % 2 == 1) {
      EXPECT_EQ(e[static_cast<std::size_t>((n + 1) / 2 - 1)], 0.0f);
    }
  }
}

TEST(ErrorAnalysis, LineFitAgreesWithPolyfit) {
  const auto rows = fixture_rows("slpint.tsv");
  int cases = 0;
  for (std::size_t at = 0; at < rows.size();) {
    const float lo = std::stof(rows[at][1]), hi = std::stof(rows[at][2]);
    const double a_expected = std::stod(rows[at][3]), b_expected = std::stod(rows[at][4]);
    std::vector<float> x, y;
    for (++at; at < rows.size() && rows[at][0] == "point"; ++at) {
      x.push_back(std::stof(rows[at][1]));
      y.push_back(std::stof(rows[at][2]));
    }
    float a = 0, b = 0;
    plotprogs::slpint(static_cast<int>(x.size()), lo, hi, x, y, a, b);
    EXPECT_NEAR(a, a_expected, 1e-5);
    EXPECT_NEAR(b, b_expected, 1e-5);
    ++cases;
  }
  EXPECT_EQ(cases, 3);
}

TEST(ErrorAnalysis, NormalResidualsGiveSlopeOne) {
  std::vector<float> r;
  for (const auto& row : fixture_rows("residuals.tsv")) r.push_back(std::stof(row[0]));
  ASSERT_EQ(r.size(), 4000u);
  std::sort(r.begin(), r.end());
  std::vector<float> e(r.size());
  plotprogs::expected_normal(static_cast<int>(r.size()), e);
  float a = 0, b = 0;
  plotprogs::slpint(static_cast<int>(r.size()), -2.0f, 2.0f, e, r, a, b);
  EXPECT_NEAR(b, 1.0f, 0.05f);
  EXPECT_NEAR(a, 0.0f, 0.05f);
}

TEST(ErrorAnalysis, WorkedCases) {
  std::vector<float> e(3);
  plotprogs::expected_normal(3, e);
  EXPECT_NEAR(e[0], -0.674f, 1e-3f);
  EXPECT_EQ(e[1], 0.0f);
  EXPECT_NEAR(e[2], 0.674f, 1e-3f);
  float a = 9, b = 9;
  const std::vector<float> one_x{0.0f}, one_y{1.7f};
  plotprogs::slpint(1, -2, 2, one_x, one_y, a, b);  // one point: expected value 0
  EXPECT_EQ(a, 0.0f);
  EXPECT_EQ(b, 0.0f);
  const std::vector<float> x{-3, 3}, y{1, 2};
  plotprogs::slpint(2, -2, 2, x, y, a, b);  // nothing in range
  EXPECT_EQ(a, 0.0f);
  EXPECT_EQ(b, 0.0f);
  // normerr: zero weights give 0 and stay out of the list.
  const std::vector<float> yo{5, 3, 7}, yc{4, 3, 9}, w{4, 0, 0.25f};
  std::vector<float> r(3, -1), list(3, -1);
  int count = 0;
  plotprogs::normerr(3, yo, yc, w, r, list, count);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(r, (std::vector<float>{2, 0, -1}));
  EXPECT_EQ(list[0], 2.0f);
  EXPECT_EQ(list[1], -1.0f);
}

}  // namespace
