#include "primitives.h"

#include <cpgplot.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "device.h"
#include "hardcopy.h"
#include "runtime/records/format.h"
#include "runtime/trig.h"

namespace plot {

Marker marker;

namespace {

struct LineState {
  int colour = -1;  // last written to the recording; -1 none yet
  int bold = -1;
  int style = -1;
  int current_bold = 0;
};
LineState line_state;

// The pen on the screen. The plotting library's draw does not continue from the end of the previous
// draw (only the first segment of a polyline would show), so every line is drawn from here.
float pen_x = 0.0f;
float pen_y = 0.0f;

constexpr int kScreenColour[7] = {1, 2, 4, 3, 7, 6, 5};
constexpr float kPsColour[7][3] = {{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f},
                                   {0.0f, 1.0f, 0.0f}, {0.8f, 0.4f, 0.0f}, {0.8f, 0.0f, 0.8f},
                                   {0.0f, 0.8f, 0.8f}};
constexpr const char* kHpglStyle[5] = {"LT", "LT1,0.5,1", "LA1,1;LT2,2,1", "LA1,1;LT3,4,1", "LA1,1;LT4,4,1"};
constexpr const char* kPsStyle[5] = {"[] 0 sd", "[8 8] 0 sd", "[32 8] 16 sd", "[16 8] 8 sd",
                                     "[32 8 8 8] 16 sd"};

bool hpgl() {
  return hrdfile.type == 'A';
}

// PostScript coordinates are separated only by the blank their five-column fields start with, so they
// are kept to four columns (-999 to 9999, well beyond the 3299 x 2549 page): a point clamped far off the
// page must not read "99999-9999". HP-GL/2 separates them with commas and keeps all five columns.
int device_unit(float offset, int size, float extent) {
  const float lo = hpgl() ? -9999.0f : -999.0f;
  const float hi = hpgl() ? 99999.0f : 9999.0f;
  const float v = offset * static_cast<float>(size) / extent;
  if (!(v > lo)) return static_cast<int>(lo);  // also a NaN
  if (v > hi) return static_cast<int>(hi);
  return static_cast<int>(v);
}

// Data to page units, clamped onto the plot area.
float to_page(float v, float lo, float hi, float extent, float origin) {
  const float d = hi - lo;
  float c = v - lo;
  if (d >= 0) {
    c = std::clamp(c, 0.0f, d);
  } else {
    c = std::clamp(c, d, 0.0f);
  }
  return c * extent / d + origin;
}

// PostScript strings: parentheses and the backslash are escaped.
std::string ps_string(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// HP-GL/2 labels end at ETX; one inside the text would end it early.
std::string hpgl_label(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\x03', ' ');
  return out;
}

}  // namespace

void device_units(float x, float y, int& ix, int& iy) {
  ix = device_unit(x - hlimits.x0, paper.x_size, hlimits.width);
  iy = device_unit(y - hlimits.y0, paper.y_size, hlimits.height);
}

void glstyle(int istyle, int ibold, int icolor) {
  // Cyclic, also for arguments below 1 (the remainder is taken toward the positive side).
  const int colour = ((icolor - 1) % 7 + 7) % 7 + 1;
  const int style = ((istyle - 1) % 5 + 5) % 5 + 1;
  line_state.current_bold = ibold != 0 ? 1 : 0;
  if (screen_in_use()) {
    cpgsls(style);
    cpgsci(kScreenColour[colour - 1]);
    cpgslw(line_state.current_bold ? 4 : 2);
  }
  if (!recording()) return;
  if (colour != line_state.colour) {
    line_state.colour = colour;
    if (colour_type()) {
      const float* c = kPsColour[colour - 1];
      record("(3F4.1,A)", {c[0], c[1], c[2], " srgb"});
    }
  }
  if (line_state.current_bold != line_state.bold) {
    line_state.bold = line_state.current_bold;
    if (hpgl()) {
      // Widths in millimetres (WU0): in relative units (WU1) they are per cent of the page diagonal,
      // about 2 mm for 0.50, and a plot turns into a black blob.
      record("(A)", {line_state.bold ? "WU0;PW0.50,1" : "WU0;PW0.25,1"});
    } else {
      record("(I1,A)", {line_state.bold ? 6 : 3, " slw"});
    }
  }
  if (style != line_state.style) {
    line_state.style = style;
    record("(A)", {hpgl() ? kHpglStyle[style - 1] : kPsStyle[style - 1]});
  }
}

void gmova2(float x, float y) {
  if (screen_in_use()) cpgmove(x, y);
  pen_x = x;
  pen_y = y;
  if (!recording()) return;
  int ix = 0, iy = 0;
  device_units(x, y, ix, iy);
  if (hpgl()) {
    record("(\" PU\",I5,\",\",I5,\";\")", {ix, iy});
  } else {
    record("(\"n \",2I5,\" m\")", {ix, iy});
  }
}

void glina2(float x, float y) {
  if (screen_in_use()) {
    cpgmove(pen_x, pen_y);
    cpgdraw(x, y);
  }
  pen_x = x;
  pen_y = y;
  if (!recording()) return;
  int ix = 0, iy = 0;
  device_units(x, y, ix, iy);
  if (hpgl()) {
    record("(\" PD\",I5,\",\",I5,\";\")", {ix, iy});
  } else {
    record("(2I5,\" l\")", {ix, iy});
  }
}

void gltext(float x, float y, float size, float angle, std::string_view text) {
  if (screen_in_use()) {
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    cpgqwin(&x1, &x2, &y1, &y2);
    cpgslw(1);
    cpgscf(1);
    cpgsch(size * 72.0f / (y2 - y1));
    cpgptxt(x, y, angle, 0.0f, std::string(text).c_str());
  }
  gmova2(x, y);
  if (!recording()) return;
  if (hpgl()) {
    // HP-GL/2 parameters are separated by commas: a negative cosine or sine fills its field.
    record("(\"DI\",F8.5,\",\",F8.5)", {runtime::cosd(angle), runtime::sind(angle)});
    const float w = size * 17.0f / hlimits.width;
    record("(\"SI\",F8.5,\",\",F8.5)", {w, 1.48f * w});
    record("(3A)", {"LB", hpgl_label(text), "\x03"});
  } else {
    const std::string shown = ps_string(text.substr(0, 128));
    record("(\"Cf\",I4,\" sf\")", {static_cast<int>(size * 5530.0f / hlimits.width)});
    const int k = static_cast<int>(std::lround(angle));
    if (k != 0) {
      record("(A)", {"gct"});
      record("(I4,\" r\")", {k});
    }
    record("(3A)", {"(", shown, ") s"});
    if (k != 0) record("(A)", {"gr"});
  }
}

void setmrk(int itype, float size) {
  marker.type = itype >= 0 && itype <= 5 ? itype : 0;
  marker.size = size < 0.0f ? 0.01f : size;
}

void gmrker(float x, float y) {
  const float h = marker.size / 2.0f;
  switch (marker.type) {
    case 1:
      gmova2(x, y - h);
      glina2(x, y + h);
      break;
    case 2:
      gmova2(x, y - h);
      glina2(x, y + h);
      psflush();
      gmova2(x - h, y);
      glina2(x + h, y);
      break;
    case 3:
      gmova2(x - h, y - h);
      glina2(x + h, y + h);
      psflush();
      gmova2(x + h, y - h);
      glina2(x - h, y + h);
      break;
    case 4:
      gmova2(x - h, y - h);
      glina2(x + h, y - h);
      glina2(x + h, y + h);
      glina2(x - h, y + h);
      glina2(x - h, y - h);
      break;
    case 5:
      gmova2(x - h, y);
      glina2(x, y - h);
      glina2(x + h, y);
      glina2(x, y + h);
      glina2(x - h, y);
      break;
    default:
      gmova2(x, y);
      glina2(x, y);
      // A zero-length line does not show on paper.
      if (hpgl()) {
        record("(A)", {"PD;PU;"});
      } else {
        record("(A)", {" 1 1 rlineto"});
      }
      break;
  }
  psflush();
  gmova2(x, y);
}

void gcurve(std::span<const float> x, std::span<const float> y, int n, int istp) {
  if (n < 1) return;
  const int s = istp == 0 ? 1 : std::abs(istp);
  auto page = [](float xv, float yv, float& px, float& py) {
    px = to_page(xv, plimits.xmin, plimits.xmax, plimits.x_extent, plimits.x_origin);
    py = to_page(yv, plimits.ymin, plimits.ymax, plimits.y_extent, plimits.y_origin);
  };
  float px = 0, py = 0;
  page(x[0], y[0], px, py);
  if (istp < 0) {
    gmrker(px, py);
  } else {
    gmova2(px, py);
  }
  for (int i = 2; i <= n; i += s) {
    page(x[static_cast<std::size_t>(i - 1)], y[static_cast<std::size_t>(i - 1)], px, py);
    if (istp < 0) {
      gmrker(px, py);
    } else {
      glina2(px, py);
    }
  }
  if (istp == 0) psflush();
}

void pltarea(float x1, float x2, float y1, float y2) {
  plimits.x_origin = x1;
  plimits.y_origin = y1;
  plimits.x_extent = x2 - x1;
  plimits.y_extent = y2 - y1;
}

void forget_line_state() {
  line_state.colour = -1;
  line_state.bold = -1;
  line_state.style = -1;
}

void reset_primitives() {
  marker = Marker{};
  line_state = LineState{};
  pen_x = 0.0f;
  pen_y = 0.0f;
}

}  // namespace plot
