#include "plot/xyplot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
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
