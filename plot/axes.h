// The standard page of the x-y charts (lablplt) and their axes (xyaxes): ranges widened by a margin,
// tick steps of 1, 2 or 5 times a power of ten, ticks on all four sides of the 12.5 x 7.5 frame, tick
// labels and a common power of ten where the numbers would be long.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace plot {

// Page window -1..13 by -1.7..8.3, two title lines (66 characters each), a 12.5 x 7.5 frame that
// becomes the plot area, and the axis captions (20 characters each).
void lablplt(const std::array<std::string, 2>& title, std::string_view xlab, std::string_view ylab);
// Draws both axes for the data ranges and leaves the widened ranges in the plimits window.
void xyaxes(float xmin, float xmax, float ymin, float ymax);

// What xyaxes draws on one axis.
struct AxisLayout {
  float low = 0, high = 0;          // the widened range
  float step = 0;                   // tick step
  int exponent = 0;                 // common power of ten of the labels (0: none)
  std::string power_label;          // "X10E" and the exponent, blank-padded to 8 characters; empty for none
  std::vector<float> ticks;         // tick values
  std::vector<float> positions;     // their distance from the frame's start, page units
  std::vector<std::string> labels;  // 8-character tick labels
};
// The layout of the x axis (x_axis true) or the y axis for the data range first..second.
AxisLayout axis_layout(bool x_axis, float first, float second);

}  // namespace plot
