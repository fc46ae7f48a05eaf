#include "axes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "device.h"
#include "hardcopy.h"
#include "primitives.h"
#include "runtime/records/format.h"

namespace plot {

namespace {

constexpr float kTextSize = 0.203f;
constexpr float kFrameWidth = 12.5f;
constexpr float kFrameHeight = 7.5f;

std::string padded(std::string_view text, std::size_t length) {
  std::string s(text.substr(0, std::min(text.size(), length)));
  s.resize(length, ' ');
  return s;
}

// 10 to an integer power, by repeated products as the run time computes it.
float power_of_ten(int p) {
  float v = 1.0f;
  for (int i = 0; i < std::abs(p); ++i) v *= 10.0f;
  return p < 0 ? 1.0f / v : v;
}

// Data limits are drawn no farther out than this: the widened range, its span and the tick arithmetic
// below stay finite and their integers in range even for a limit at the float maximum.
constexpr float kMostLimit = 1e37f;

// A data limit the layout can work with: a NaN counts as 0, anything beyond kMostLimit as kMostLimit.
float usable_limit(float v) {
  if (std::isnan(v)) return 0.0f;
  return std::clamp(v, -kMostLimit, kMostLimit);
}

int nint(float v) {
  return static_cast<int>(std::lround(v));
}

// INT(LOG10(|v|)), 0 for v = 0, and 0 for the exponents the axis writes as plain numbers.
int label_exponent(bool x_axis, float v) {
  if (v == 0.0f) return 0;
  const int e = static_cast<int>(std::log10(std::fabs(v)));
  if (e == 1 || (x_axis && e == 2)) return 0;
  return e;
}

}  // namespace

AxisLayout axis_layout(bool x_axis, float a, float b) {
  const float f = x_axis ? 0.04f : 0.06f;
  const float most = x_axis ? 12.0f : 7.0f;
  const float length = x_axis ? kFrameWidth : kFrameHeight;
  AxisLayout out;
  a = usable_limit(a);
  b = usable_limit(b);
  if (std::fabs(a - b) / std::max(std::fabs(a) + std::fabs(b), 1e-7f) <= 1e-5f) {
    // One unit either side, or more where one unit is lost in the float (beyond a million) and the
    // range would stay empty.
    const float w = std::max(1.0f, 1e-6f * std::max(std::fabs(a), std::fabs(b)));
    a = a - w;
    b = b + w;
  }
  const float m = f * (b - a);
  a = a - m;
  b = b + m;
  out.low = a;
  out.high = b;
  const float span = std::fabs(b - a);
  const int p = nint(std::log10(span));
  float step = power_of_ten(p) * 0.1f;
  const float factors[3] = {2.0f, 2.5f, 2.0f};
  for (int i = 0; i < 3 && span / step >= most; ++i) step *= factors[i];
  out.step = step;

  int k = static_cast<int>((a + 0.6f * m) / step);
  if (a >= 0.0f) ++k;
  const float first = static_cast<float>(k) * step;
  float last = 0.0f;
  if (b >= 0.0f) {
    k = static_cast<int>((b - 0.6f * m) / step);
    last = static_cast<float>(k) * step;
  } else {
    k = static_cast<int>(std::fabs(b - 0.3f * m) / step);
    last = -static_cast<float>(k + 1) * step;
  }

  const int e1 = label_exponent(x_axis, first);
  int e = e1;
  if (last != 0.0f) {
    const int e2 = label_exponent(x_axis, last);
    e = std::max(std::abs(e1), std::abs(e2));
    if (e2 < 0) e = -e;
  }
  out.exponent = e;
  const int d = std::max(e - p + 1, 1);
  if (e != 0) out.power_label = padded(runtime::fmt("(\"X10E\",I3)", {e}), 8);

  const float scale = power_of_ten(e);
  const int count = nint((last - first) / step) + 1;
  for (int i = 1; i <= count; ++i) {
    const float t = first + static_cast<float>(i - 1) * step;
    out.ticks.push_back(t);
    out.positions.push_back((t - a) * length / span);
    const float v = t / scale;
    int w = d + 4;
    if (x_axis) {
      if (v > -10.0f && v < 100.0f) w = d + 3;
      if (v <= -100.0f) w = d + 5;
    } else {
      if (v > -10.0f) w = d + 3;
      if (v <= -100.0f) w = d + 5;
    }
    // A label is eight characters; one that needs more shows as asterisks rather than a cut number.
    std::string label = w <= 8 ? runtime::fmt("(F" + std::to_string(w) + "." + std::to_string(d) + ")", {v})
                               : std::string(8, '*');
    out.labels.push_back(padded(label, 8));
  }
  return out;
}

void lablplt(const std::array<std::string, 2>& title, std::string_view xlab, std::string_view ylab) {
  glstyle(1, 0, 1);
  gplstup(-1.0f, 13.0f, -1.7f, 8.3f);
  gltext(-0.7f, 8.0f, kTextSize, 0.0f, padded(title[0], 66));
  gltext(-0.7f, 7.6f, kTextSize, 0.0f, padded(title[1], 66));
  pltarea(0.0f, kFrameWidth, 0.0f, kFrameHeight);
  gmova2(0.0f, 0.0f);
  glina2(kFrameWidth, 0.0f);
  glina2(kFrameWidth, kFrameHeight);
  glina2(0.0f, kFrameHeight);
  glina2(0.0f, 0.0f);
  psflush();
  gltext(0.0f, -0.75f, kTextSize, 0.0f, padded(xlab, 20));
  gltext(-0.5f, 0.0f, kTextSize, 90.0f, padded(ylab, 20));
  glstyle(1, 0, 1);
}

void xyaxes(float xmin, float xmax, float ymin, float ymax) {
  for (const bool x_axis : {true, false}) {
    const AxisLayout axis = x_axis ? axis_layout(true, xmin, xmax) : axis_layout(false, ymin, ymax);
    if (x_axis) {
      plimits.xmin = axis.low;
      plimits.xmax = axis.high;
    } else {
      plimits.ymin = axis.low;
      plimits.ymax = axis.high;
    }
    if (axis.exponent != 0) {
      glstyle(1, 0, 1);
      if (x_axis) {
        gltext(10.5f, -0.75f, kTextSize, 0.0f, axis.power_label);
      } else {
        gltext(-0.5f, 5.5f, kTextSize, 90.0f, axis.power_label);
      }
    }
    for (std::size_t i = 0; i < axis.ticks.size(); ++i) {
      const float q = axis.positions[i];
      glstyle(1, 0, 1);
      if (x_axis) {
        gmova2(q, 0.0f);
        glina2(q, 0.2f);
        psflush();
        gmova2(q, kFrameHeight);
        glina2(q, kFrameHeight - 0.2f);
        psflush();
      } else {
        gmova2(0.0f, q);
        glina2(0.2f, q);
        psflush();
        gmova2(kFrameWidth, q);
        glina2(kFrameWidth - 0.2f, q);
        psflush();
      }
      glstyle(1, 0, 1);
      if (x_axis) {
        gltext(q - 0.35f, -0.35f, kTextSize, 0.0f, axis.labels[i]);
      } else {
        gltext(-0.1f, q - 0.55f, kTextSize, 90.0f, axis.labels[i]);
      }
    }
  }
}

}  // namespace plot
