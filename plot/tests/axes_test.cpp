#include "plot/axes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// Ticks and labels worked out by hand from the axis rules: margin, step of 1, 2 or 5 times a power of
// ten, first and last tick, common exponent, decimals and label widths.
struct Case {
  bool x_axis;
  float first, second;
  float low, high, step;
  std::string power;  // power label, empty for none
  std::vector<std::string> labels;
};

std::string pad8(std::string s) {
  s.resize(8, ' ');
  return s;
}

TEST(Axes, TicksAndLabels) {
  const Case cases[] = {
      {true,
       0,
       100,
       -4,
       104,
       10,
       "",
       {" 0.0", "10.0", "20.0", "30.0", "40.0", "50.0", "60.0", "70.0", "80.0", "90.0", "100.0"}},
      {true,
       0,
       1000,
       -40,
       1040,
       100,
       "X10E  3",
       {" 0.0", " 0.1", " 0.2", " 0.3", " 0.4", " 0.5", " 0.6", " 0.7", " 0.8", " 0.9", " 1.0"}},
      {false, 0, 100, -6, 106, 20, "X10E  2", {" 0.0", " 0.2", " 0.4", " 0.6", " 0.8", " 1.0"}},
      {true,
       10,
       20,
       9.6f,
       20.4f,
       1,
       "",
       {"10.0", "11.0", "12.0", "13.0", "14.0", "15.0", "16.0", "17.0", "18.0", "19.0", "20.0"}},
      {true,
       5,
       5,
       3.92f,
       6.08f,
       0.2f,
       "",
       {" 4.0", " 4.2", " 4.4", " 4.6", " 4.8", " 5.0", " 5.2", " 5.4", " 5.6", " 5.8", " 6.0"}},
      {false, -250, -50, -262, -38, 50, "X10E  2", {"-2.5", "-2.0", "-1.5", "-1.0", "-0.5"}},
      {true,
       0.001f,
       0.002f,
       0.00096f,
       0.00204f,
       0.0001f,
       "X10E -3",
       {" 1.0", " 1.1", " 1.2", " 1.3", " 1.4", " 1.5", " 1.6", " 1.7", " 1.8", " 1.9", " 2.0"}},
      {false, -3, 2, -3.3f, 2.3f, 1, "", {"-3.0", "-2.0", "-1.0", " 0.0", " 1.0", " 2.0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " to " + std::to_string(c.second) + (c.x_axis ? " x" : " y"));
    const plot::AxisLayout a = plot::axis_layout(c.x_axis, c.first, c.second);
    EXPECT_FLOAT_EQ(a.low, c.low);
    EXPECT_FLOAT_EQ(a.high, c.high);
    EXPECT_FLOAT_EQ(a.step, c.step);
    EXPECT_EQ(a.power_label, c.power.empty() ? "" : pad8(c.power));
    ASSERT_EQ(a.labels.size(), c.labels.size());
    for (std::size_t i = 0; i < c.labels.size(); ++i) EXPECT_EQ(a.labels[i], pad8(c.labels[i])) << i;
    // Tick positions run along the frame: 12.5 page units for x, 7.5 for y.
    const float length = c.x_axis ? 12.5f : 7.5f;
    for (std::size_t i = 0; i < a.ticks.size(); ++i) {
      EXPECT_NEAR(a.positions[i], (a.ticks[i] - a.low) * length / (a.high - a.low), 1e-4f);
      EXPECT_GE(a.positions[i], 0.0f);
      EXPECT_LE(a.positions[i], length);
    }
  }
}

// Limits at or beyond the float range, not numbers at all, or a single value too large for a unit of
// widening: the layout stays finite, ordered and short, with every tick on the frame.
TEST(Axes, HostileLimitsGiveAFiniteShortLayout) {
  constexpr float kMax = std::numeric_limits<float>::max();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const float kNan = std::nanf("");
  struct Limits {
    float first, second;
  };
  const Limits cases[] = {
      {0, kMax},     {-kMax, kMax}, {-kMax, 0},     {0, kInf},     {-kInf, kInf}, {kNan, 10},
      {0, kNan},     {kNan, kNan},  {1e30f, 1e30f}, {-3e38f, -3e38f}, {kMax, kMax}, {1e-40f, 2e-40f},
      {1e7f, 1e7f},  {1, 3.4e38f},  {5, 5},
  };
  for (const bool x_axis : {true, false}) {
    for (const Limits& c : cases) {
      SCOPED_TRACE(std::to_string(c.first) + " to " + std::to_string(c.second) + (x_axis ? " x" : " y"));
      const plot::AxisLayout a = plot::axis_layout(x_axis, c.first, c.second);
      ASSERT_TRUE(std::isfinite(a.low) && std::isfinite(a.high) && std::isfinite(a.step));
      EXPECT_LT(a.low, a.high);
      EXPECT_GT(a.step, 0.0f);
      ASSERT_GE(a.ticks.size(), 1u);
      EXPECT_LE(a.ticks.size(), 13u);
      const float length = x_axis ? 12.5f : 7.5f;
      for (std::size_t i = 0; i < a.ticks.size(); ++i) {
        EXPECT_GE(a.positions[i], -1e-3f) << i;
        EXPECT_LE(a.positions[i], length + 1e-3f) << i;
        EXPECT_EQ(a.labels[i].size(), 8u) << i;
      }
      // A finite single value stays inside its widened range.
      if (c.first == c.second && std::isfinite(c.first) && std::fabs(c.first) < 1e37f) {
        EXPECT_LT(a.low, c.first);
        EXPECT_GT(a.high, c.first);
      }
    }
  }
}

}  // namespace
