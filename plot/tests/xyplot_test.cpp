#include "plot/xyplot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "plot/axes.h"
#include "plot/device.h"
#include "plot/hardcopy.h"
#include "plot_fixture.h"
#include "terminal_fixture.h"

namespace {

class XyPlot : public plottest::PlotSession {};

TEST_F(XyPlot, ScalingDialogue) {
  struct Case {
    std::string input;
    char type;
    float tmin, tmax, yminn, ymaxn;
    std::string message;  // a line the dialogue prints, empty for none
  };
  const Case cases[] = {
      {"\n", ' ', 3, 3, 0, 0, ""},
      {"0 0\nA\n", 'A', -1, 50, 0, 0, ""},
      {"/ S\n", 'S', 3, 7, 0, 0, ""},
      {",\n9\nA\n", 'A', 3, 9, 0, 0, ""},
      {"10 5\n20 30 R 1 2\n", 'R', 20, 30, 1, 2, " TMIN must be smaller than TMAX. Try again\n"},
      {"abc\n1 2 Q\nA\n", 'A', 1, 2, 0, 0, " *** Uninterpretable string abc          - ERROR - ***\n"},
      {"1 2 Q\nA\n", 'A', 1, 2, 0, 0, " A = automatic, R = revise, S = same Y-axis scaling\n"},
      {"1 2 R 5 3\n1 4\n", 'R', 1, 2, 1, 4, " YMIN must be less than YMAX, try again\n"},
      {"1 2 r\n\n-1 , \n", 'R', 1, 2, -1, 8, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    testsupport::Terminal term(c.input);
    char type = '?';
    float tmin = 3, tmax = 7, yminn = 0, ymaxn = 0;
    plot::plotscal(-1, 50, type, tmin, tmax, 0.5f, 8.0f, yminn, ymaxn);
    EXPECT_EQ(type, c.type);
    EXPECT_FLOAT_EQ(tmin, c.tmin);
    EXPECT_FLOAT_EQ(tmax, c.tmax);
    if (c.type == 'R') {
      EXPECT_FLOAT_EQ(yminn, c.yminn);
      EXPECT_FLOAT_EQ(ymaxn, c.ymaxn);
    }
    if (!c.message.empty()) {
      EXPECT_NE(term.output().find(c.message), std::string::npos) << term.output();
    }
  }
}

int count_lines(const std::vector<std::string>& lines, const std::string& text) {
  int k = 0;
  for (const auto& l : lines) k += l == text;
  return k;
}

// Records of a PostScript line-to: two I5 fields and " l".
int count_draws(const std::vector<std::string>& lines) {
  int k = 0;
  for (const auto& l : lines) {
    k += l.size() == 12 && l.substr(10) == " l" && l.find_first_not_of(" 0123456789-") == 11;
  }
  return k;
}

TEST_F(XyPlot, ManyPointsAreThinnedTo2400) {
  testsupport::Terminal term("Z\nB\n\n");
  plot::strtgr("TEST");
  const int n = 10000;
  std::vector<float> x(n), y(n, 1.0f);
  for (int i = 0; i < n; ++i) x[static_cast<std::size_t>(i)] = static_cast<float>(i);
  plot::plothst(n, x, y, 0, 0, 0, {}, {}, plot::kObservedAsLine | plot::kCursorMode, {"Many points", ""}, "x",
                "y", 0, {});
  plot::endgrf();
  const auto lines = plottest::file_lines("TEST.PS");
  const int draws = count_draws(lines);
  const auto xa = plot::axis_layout(true, 0, 9999);
  const auto ya = plot::axis_layout(false, 1, 2);
  const int taken = draws - 4 - 2 * static_cast<int>(xa.ticks.size() + ya.ticks.size()) + 1;
  EXPECT_LE(taken, 2400);
  EXPECT_GE(taken, 2390);
  // The cursor mode ends at once without a screen, and its help line is not recorded.
  EXPECT_EQ(testsupport::read_file("TEST.PS").find("Mouse (keyboard)"), std::string::npos);
  EXPECT_EQ(count_lines(lines, "showpage"), 1);
}

// The paths of a PostScript page as device points: "n X Y m" starts one, each " X Y l" adds a point.
std::vector<std::vector<std::pair<int, int>>> paths_of(const std::vector<std::string>& lines) {
  std::vector<std::vector<std::pair<int, int>>> paths;
  bool open = false;
  for (const auto& l : lines) {
    int x = 0, y = 0;
    char c = 0;
    if (std::sscanf(l.c_str(), "n %d %d %c", &x, &y, &c) == 3 && c == 'm') {
      paths.push_back({{x, y}});
      open = true;
    } else if (open && l.size() == 12 && l.substr(10) == " l" &&
               std::sscanf(l.c_str(), "%d %d", &x, &y) == 2) {
      paths.back().emplace_back(x, y);
    } else {
      open = false;
    }
  }
  return paths;
}

// The device y of a data y on the page just drawn.
int device_y(float v) {
  const plot::Plimits& p = plot::plimits;
  const float py = (v - p.ymin) / (p.ymax - p.ymin) * p.y_extent + p.y_origin;
  int ix = 0, iy = 0;
  plot::device_units(0.0f, py, ix, iy);
  return iy;
}

TEST_F(XyPlot, ThinningKeepsEveryPeakAndTrough) {
  // 10000 points on a flat line with one point standing out (a point taken at every 2399th of the span
  // would pass over those at 7, 5001 and 9997): the curve that holds it is drawn through it.
  enum Curve { kObserved, kCalculated, kDifference };
  struct Case {
    Curve curve;
    int at;  // the point that stands out (from 0)
    float height;
  };
  const Case cases[] = {
      {kObserved, 7, 50},      {kObserved, 5001, 50},      {kObserved, 9997, -50},
      {kCalculated, 5001, 50}, {kCalculated, 9997, -0.5f},  // the scale takes only a positive I(calc)
      {kDifference, 7, 50},    {kDifference, 5001, -50},
  };
  const int n = 10000;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "curve " << c.curve << " point " << c.at);
    plot::reset_graphics();
    plot::reset_plothst();
    std::filesystem::remove("TEST.PS");
    testsupport::Terminal term("Z\nB\n\n");
    plot::strtgr("TEST");
    std::vector<float> x(n), flat(n, 1.0f), odd(n, 1.0f);
    for (int i = 0; i < n; ++i) x[static_cast<std::size_t>(i)] = static_cast<float>(i);
    odd[static_cast<std::size_t>(c.at)] += c.height;
    // Only the curve with the point stands out; the observed points are drawn as a line only when they
    // are the curve looked at.
    if (c.curve == kObserved) {
      plot::plothst(n, x, odd, 0, 0, 0, {}, {}, plot::kObservedAsLine, {"", ""}, "x", "y", 0, {});
    } else if (c.curve == kCalculated) {
      plot::plothst(n, x, flat, 0, 0, n, x, odd, 0, {"", ""}, "x", "y", 0, {});
    } else {
      plot::plothst(n, x, odd, 0, 0, -n, x, flat, 0, {"", ""}, "x", "y", 0, {});
    }
    const int want = device_y(1.0f + c.height) - device_y(1.0f);
    plot::endgrf();
    // The curve with the point: the long path that reaches furthest from its first point.
    int got = 0;
    int count = 0;
    for (const auto& path : paths_of(plottest::file_lines("TEST.PS"))) {
      if (path.size() < 100) continue;
      EXPECT_LE(path.size(), 2400u);
      ++count;
      for (const auto& [px, py] : path) {
        if (std::abs(py - path.front().second) > std::abs(got)) got = py - path.front().second;
      }
    }
    EXPECT_EQ(count, c.curve == kDifference ? 2 : 1);
    EXPECT_NEAR(got, want, 1);
  }
}

TEST_F(XyPlot, AskingFirstAndAnsweringBlankPlotsNothing) {
  testsupport::Terminal term("Z\nB\n\n");
  plot::strtgr("TEST");
  const float x[3] = {1, 2, 3}, y[3] = {1, 2, 3};
  plot::plothst(3, x, y, 0, 0, 0, {}, {}, plot::kAskRangeFirst, {"", ""}, "x", "y", 0, {});
  plot::endgrf();
  EXPECT_FALSE(std::filesystem::exists("TEST.PS"));
}

TEST_F(XyPlot, DescendingDataCalculatedDifferenceAndTicks) {
  // Two plots: the whole (descending) range, then "S" with a new range; difference curve and the tick
  // rows of phases 1 and 3 on both.
  testsupport::Terminal term("Z\nB\n4 8 S\n\n");
  plot::strtgr("TEST");
  const int n = 11;
  std::vector<float> x(n), yo(n), yc(n);
  std::vector<int> code(n, 0);
  for (int i = 0; i < n; ++i) {
    const auto k = static_cast<std::size_t>(i);
    x[k] = 10.0f - static_cast<float>(i);
    yo[k] = 5.0f + static_cast<float>(i % 3);
    yc[k] = 5.5f;
  }
  code[2] = 4;       // phase 1 at point 3
  code[5] = 4 | 16;  // phases 1 and 3 at point 6
  plot::plothst(n, x, yo, 0, 0, -n, x, yc, 0, {"Descending", ""}, "x", "y", 4 | 16, code);
  plot::endgrf();
  const auto lines = plottest::file_lines("TEST.PS");
  EXPECT_EQ(count_lines(lines, "showpage"), 2);
  EXPECT_EQ(count_lines(lines, "%%Page:   2  2"), 1);
}

}  // namespace
