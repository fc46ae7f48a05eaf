// A fixed drawing script over the plot library, for the hardcopy renderers and the X-window test: the
// start-up questions, an x-y chart with every marker, line style, colour and text form and a cursor
// loop that reports what the cursor routine returns, then a contour map of a paraboloid with its own
// cursor mode; then graphics end.
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "plot/axes.h"
#include "plot/contour_map.h"
#include "plot/cursor.h"
#include "plot/device.h"
#include "plot/hardcopy.h"
#include "plot/primitives.h"
#include "runtime/fio.h"
#include "runtime/stop.h"
#include "runtime/files/units.h"

namespace {

// Each line is flushed as soon as it is written, so a report is already out before the script goes
// on, for instance while it waits at the cursor.
void report(std::string_view format, std::initializer_list<runtime::OutItem> items) {
  runtime::write_unit(runtime::kUnitOut, format, items);
  runtime::units().flush(runtime::kUnitOut);
}

// One plot: the sine curve, then 35 short styled segments, six markers and three texts, then a
// cursor loop, all between bgnplot and endplot.
void chart() {
  plot::bgnplot();
  plot::lablplt(
      {"Drawing script: markers, styles, colours and texts", "Second title line (with parentheses)"},
      "X axis (units)", "Y axis \\ counts");
  plot::xyaxes(0.0f, 100.0f, -1.5f, 1.5f);
  std::vector<float> x, y;
  for (int i = 0; i <= 100; ++i) {
    x.push_back(static_cast<float>(i));
    y.push_back(std::sin(static_cast<float>(i) / 10.0f));
  }
  plot::glstyle(1, 0, 2);
  plot::gcurve(x, y, static_cast<int>(x.size()), 0);
  for (int style = 1; style <= 5; ++style) {
    for (int colour = 1; colour <= 7; ++colour) {
      plot::glstyle(style, colour % 2, colour);
      // Rows step 0.25 per style and 0.02 per colour: style 1, colour 1 gives 0.67; style 5,
      // colour 7 gives 1.79. Each segment is 1.2 long, with a gap of 0.3 before the next.
      const float y0 = 0.4f + 0.25f * static_cast<float>(style) + 0.02f * static_cast<float>(colour);
      plot::gmova2(0.5f + 1.5f * static_cast<float>(colour), y0);
      plot::glina2(1.7f + 1.5f * static_cast<float>(colour), y0);
      plot::psflush();
    }
  }
  // Marker types 0 to 5 are drawn in colours 1 to 6, 1.8 apart along the row at 5.5.
  for (int type = 0; type <= 5; ++type) {
    plot::setmrk(type, 0.3f);
    plot::glstyle(1, 0, type + 1);
    plot::gmrker(1.0f + 1.8f * static_cast<float>(type), 5.5f);
  }
  plot::glstyle(1, 0, 1);
  plot::gltext(1.0f, 6.5f, 0.25f, 0.0f, "Text (with parentheses) and a \\ backslash");
  plot::gltext(11.5f, 1.0f, 0.25f, 90.0f, "Rotated text");
  plot::gltext(9.0f, 4.0f, 0.25f, 30.4f, "Tilted");
  // The prompt labelled "Screen only" is drawn between grhcoff and grhcon.
  plot::grhcoff();
  plot::gltext(0.5f, 7.0f, 0.2f, 0.0f, "Screen only: press keys or buttons, X ends");
  plot::grhcon();
  report("(A)", {" Cursor ready"});
  for (;;) {
    float cx = 0, cy = 0;
    char key = ' ';
    plot::gdcursr(cx, cy, key);
    float dx = 0, dy = 0;
    plot::cnvcurs(cx, cy, dx, dy);
    // The format takes one item per descriptor: text, the one-character key, text, then two pairs
    // of numbers in fields nine wide with three decimals.
    report("(A,A1,A,2F9.3,A,2F9.3)", {" Cursor key ", std::string(1, key), " page", cx, cy, " data", dx, dy});
    // The loop ends only on an uppercase X, which is checked before the marker, so X leaves no
    // marker.
    if (key == 'X') break;
    plot::setmrk(2, 0.3f);
    plot::gmrker(cx, cy);
  }
  plot::endplot();
}

void contour_map() {
  const int n = 41;
  std::vector<float> z(static_cast<std::size_t>(n * n));
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      const float u = static_cast<float>(i - 20) / 20.0f;
      const float v = static_cast<float>(j - 20) / 20.0f;
      // The peak is near u = 0.075 at about 2.011, and the lowest corner (-1, -1) gives -1.5, so
      // all six levels in cv lie in the range of z.
      z[static_cast<std::size_t>(j * n + i)] = 2.0f - 2.0f * (u * u + 0.6f * v * v) + 0.3f * u;
    }
  }
  const std::vector<float> cv = {-0.5f, 0.0f, 0.5f, 1.0f, 1.5f, 2.0f};
  const std::vector<int> label = {1, 2, 3};
  const std::vector<float> psi = {0.0f, 45.0f, 90.0f};
  const std::vector<float> gam = {0.0f, 60.0f, 200.0f};
  const std::vector<int> icol = {2, 3, 4};
  plot::odfplt({"Contour map of a paraboloid", "Stereographic rim, three marks"}, 'S', n,
               static_cast<int>(cv.size()), cv, -1.0f, 2.5f, z, 1, 3, label, psi, gam, icol);
}

}  // namespace

int main(int argc, char** argv) {
  return runtime::run_program(argc, argv, [] {
    plot::strtgr("DRIVER");
    chart();
    report("(A)", {" Map ready"});
    contour_map();
    // endgrf comes after both plots and before the normal stop.
    plot::endgrf();
    runtime::stop("PLOT_DRIVER terminated successfully", runtime::kStopNormal);
  });
}
