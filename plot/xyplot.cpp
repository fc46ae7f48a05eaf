/*
 * Draws a general x-y chart and runs its dialogue. plothst picks the points inside the x range and
 * sets the y scale. It then draws the observed, calculated and difference curves and the
 * reflection tick rows, and can read the cursor. After each plot it asks plotscal for the next
 * range and scaling, and repeats until an answer leaves the range empty. Curves longer than 2400
 * points pass through Thinner, which keeps the lowest and highest point of each x interval. The y
 * scaling lives in one file-level Scaling object shared by all calls, so "S" can reuse a scale
 * from an earlier call; reset_plothst clears it.
 */
#include "xyplot.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "axes.h"
#include "cursor.h"
#include "device.h"
#include "primitives.h"
#include "runtime/dialogue/dialogue.h"
#include "runtime/fio.h"
#include "runtime/records/format.h"
#include "runtime/numparse.h"
#include "runtime/text.h"

namespace plot {

namespace {

// The most points given to gcurve for one curve or one tick row. Thinner's output of 2 + 2 × 1199
// points meets this number exactly.
constexpr int kBufferPoints = 2400;
// Code bit 1. When any mask bit is set, a difference point with this bit is drawn on the zero
// line.
constexpr int kExcludedBit = 2;
// Bit 15. In mask it switches leaving out on; in a point's code it takes that point out of all
// three curves, but not out of the tick rows.
constexpr int kLeaveOutBit = 32768;

// The y scaling kept between plots (and between calls, for the answer "S").
struct Scaling {
  float ymin = 0, ymax = 0;            // y range of the current plot
  float prev_ymin = 0, prev_ymax = 0;  // of the previous plot
  float ymark = 0, prev_ymark = 0;     // first row of reflection ticks
  float deltay = 0;                    // spacing of the rows
  float yzero = 0, prev_yzero = 0;     // zero line of the difference curve
};
// File-level and kept between calls of plothst. Only reset_plothst sets it back to zeros.
Scaling scaling;

void say(std::string_view text) {
  runtime::write_unit(runtime::kUnitOut, "(A)", {text});
}

// Access is 1-based, as in the dialogue and the callers, so i must be in 1..v.size().
float at(std::span<const float> v, int i) {
  return v[static_cast<std::size_t>(i - 1)];
}

// An empty icode reads as all codes 0: no ticks, no excluded points and no points left out.
int code_at(std::span<const int> icode, int i) {
  return icode.empty() ? 0 : icode[static_cast<std::size_t>(i - 1)];
}

// The points first..last of x that belong to the range tmin..tmax (see plothst).
void point_range(std::span<const float> x, int n, float tmin, float tmax, int& first, int& last) {
  first = 1;
  last = n;
  // With no points, last stays below first, which plothst reads as an empty range.
  if (n < 1) return;
  // The direction is judged from the two end points only.
  const bool ascending = at(x, n) >= at(x, 1);
  int below = 0, within = 0;
  // below ends as the last point before the range, and within as the last point not past it. For
  // ascending x 1..10 with range 4..7, below = 3 and within = 7.
  for (int i = 1; i <= n; ++i) {
    const float v = at(x, i);
    if (ascending) {
      if (v < tmin) below = i;
      if (v <= tmax) within = i;
    } else {
      if (v > tmax) below = i;
      if (v >= tmin) within = i;
    }
  }
  // Ascending, first goes one further back than below (2 in the example above), clamped to 1.
  // Descending, first is the point just after below. If no point lies before the range, first
  // stays 1; if none lies within it, last stays n.
  if (below > 0) first = ascending ? std::max(below - 1, 1) : std::min(below + 1, n);
  if (within > 0) last = within;
}

// Collects the points of one curve and gives at most 2400 of them to draw. Up to 2400 points are all
// drawn. Beyond that the first and the last point are kept and the span between them is cut into 1199
// equal intervals in x, each of which gives its lowest and its highest point in x order: every peak and
// every trough is drawn at its full height, however narrow (a point taken at every 2399th of the span
// would cut the top off a peak only a few points wide).
class Thinner {
 public:
  void offer(float x, float y) {
    xs.push_back(x);
    ys.push_back(y);
  }
  // Replaces xs and ys by the thinned lists. Until it is called, they hold every offered point.
  void finish() {
    const std::size_t n = xs.size();
    if (n <= static_cast<std::size_t>(kBufferPoints)) return;
    // 1199 intervals of up to two points each, plus the two end points, give at most 2400 points.
    constexpr int kIntervals = (kBufferPoints - 2) / 2;
    const double first = xs.front();
    const double span = static_cast<double>(xs.back()) - first;
    // The interval of a point; it never goes back, so that x out of order cannot give more intervals.
    int k = 0;
    auto interval = [&](std::size_t i) {
      // Example: for x = 0..9999 the span is 9999, and point 5001 gives f = 599.7, so interval
      // 599. Any f of 1199 or more is pulled into interval 1198.
      const double f = (static_cast<double>(xs[i]) - first) / span * kIntervals;
      if (f >= kIntervals) return kIntervals - 1;
      return std::max(k, f > 0 ? static_cast<int>(f) : 0);
    };
    std::vector<float> tx{xs.front()}, ty{ys.front()};
    std::size_t i = 1;
    // The first and last points are pushed outside this loop, so only indices 1..n-2 are grouped.
    // Each pass takes one run of points that share an interval.
    while (i < n - 1) {
      k = interval(i);
      std::size_t low = i, high = i;
      for (; i < n - 1 && interval(i) == k; ++i) {
        // On ties, the earliest lowest point and the latest highest point are kept.
        if (ys[i] < ys[low]) low = i;
        if (ys[i] >= ys[high]) high = i;
      }
      // The two points are pushed in index order, so the path stays in x order. A run where one
      // index is both lowest and highest gives a single point.
      tx.push_back(xs[std::min(low, high)]);
      ty.push_back(ys[std::min(low, high)]);
      if (low == high) continue;
      tx.push_back(xs[std::max(low, high)]);
      ty.push_back(ys[std::max(low, high)]);
    }
    tx.push_back(xs.back());
    ty.push_back(ys.back());
    xs = std::move(tx);
    ys = std::move(ty);
  }
  std::vector<float> xs, ys;
};

// Magnitudes above 100000 or below 0.1, including 0, are written in E form. The rest are written
// as fixed with four decimals. Both forms are 11 wide.
std::string cursor_value(float v) {
  const float a = std::fabs(v);
  return a > 100000.0f || a < 0.1f ? runtime::fmt("(1PE11.4)", {v}) : runtime::fmt("(F11.4)", {v});
}

// Shows a help line, then reads cursor events until the key X. W labels the data x at the cursor
// and H labels the data y; each is followed by a marker at the cursor. Other keys are ignored.
void cursor_mode() {
  glstyle(1, 0, 1);
  // The tests expect the help line drawn between grhcoff and grhcon to be absent from the
  // PostScript file.
  grhcoff();
  gltext(-0.5f, -1.25f, 0.15f, 0.0f,
         "Mouse (keyboard): Left(H) - Height, Right(W) - Location Both(X) - exit");
  grhcon();
  for (;;) {
    float x = 0, y = 0;
    char key = ' ';
    gdcursr(x, y, key);
    if (key == 'X') break;
    if (key != 'W' && key != 'H') continue;
    float xd = 0, yd = 0;
    cnvcurs(x, y, xd, yd);
    if (key == 'W') {
      // The x value is written upright to the right of the cursor, and moved 2 units down when y >
      // 6. The y value moves 2 units left when x > 10.
      gltext(x + 0.075f, y > 6.0f ? y - 2.0f : y, 0.15f, 90.0f, cursor_value(xd));
    } else {
      gltext(x > 10.0f ? x - 2.0f : x, y - 0.075f, 0.15f, 0.0f, cursor_value(yd));
    }
    setmrk(2, 0.2f);
    gmrker(x, y);
  }
}

}  // namespace

void plothst(int n, std::span<const float> x, std::span<const float> yobs, float tmin, float tmax, int ncalc,
             std::span<const float> xcalc, std::span<const float> ycalc, int iopt,
             const std::array<std::string, 2>& title, std::string_view xlab, std::string_view ylab, int mask,
             std::span<const int> icode) {
  // nphas is the highest phase p in 1..9 whose bit p + 1 is set in mask; mask 4 | 16 gives 3. It
  // sets how many tick rows are fitted below the data.
  int nphas = 0;
  for (int p = 1; p <= 9; ++p) {
    if (mask & (1 << (p + 1))) nphas = p;
  }
  const int nc = std::abs(ncalc);
  const bool leave_out = (mask & kLeaveOutBit) != 0;
  // A point is left out only when both mask and the point's code have bit 15.
  auto left_out = [&](int i) { return leave_out && (code_at(icode, i) & kLeaveOutBit) != 0; };
  char type = 'A';
  float lo = tmin, hi = tmax;
  float yminn = scaling.ymin, ymaxn = scaling.ymax;
  // When asking first, an "S" answer is treated as automatic for this first plot. An empty answer
  // makes lo equal hi and returns before anything is drawn.
  if (iopt & kAskRangeFirst) {
    plotscal(tmin, tmax, type, lo, hi, scaling.ymin, scaling.ymax, yminn, ymaxn);
    if (type == 'S') type = 'A';
    if (lo == hi) return;
  }
  // The first plot is always drawn (tmax <= tmin asks for the whole range); then one per answer.
  do {
    // A reversed or empty range, including a first call with tmax <= tmin, becomes the full span
    // of the observed x.
    if (hi <= lo && n > 0) {
      lo = *std::min_element(x.begin(), x.begin() + n);
      hi = *std::max_element(x.begin(), x.begin() + n);
    }
    int o1 = 1, o2 = n, c1 = 1, c2 = nc;
    point_range(x, n, lo, hi, o1, o2);
    // Both curves use the same x range. With no calculated points, c2 = 0 is below c1, so that
    // curve is not drawn.
    if (nc > 0) point_range(xcalc, nc, lo, hi, c1, c2);

    Scaling& s = scaling;
    if (type == 'A') {
      float ymin = std::numeric_limits<float>::max(), ymax = -std::numeric_limits<float>::max();
      float dmin = std::numeric_limits<float>::max(), dmax = -std::numeric_limits<float>::max();
      // Calculated values are read at the observed indices, so both arrays must share one grid.
      // Indices past nc are skipped, and only calculated values above 0 widen the range.
      for (int i = o1; i <= o2; ++i) {
        ymin = std::min(ymin, at(yobs, i));
        ymax = std::max(ymax, at(yobs, i));
        if (i > nc) continue;
        if (at(ycalc, i) > 0.0f) {
          ymin = std::min(ymin, at(ycalc, i));
          ymax = std::max(ymax, at(ycalc, i));
        }
        if (ncalc < 0) {
          dmin = std::min(dmin, at(yobs, i) - at(ycalc, i));
          dmax = std::max(dmax, at(yobs, i) - at(ycalc, i));
        }
      }
      if (o2 < o1) ymin = ymax = 0.0f;
      if (dmax < dmin) dmin = dmax = 0.0f;
      // Worked example: data y 0..40 gives deltay = 1. Two phases set ymark = -2 and ymin = -3.
      // Differences -5..5 then put yzero at -8, so the highest difference touches -3, and ymin at
      // -8 - 5 - 2 = -15.
      s.deltay = (ymax - ymin) / 40.0f;
      if (mask != 0) {
        s.ymark = ymin - s.deltay * static_cast<float>(nphas);
        ymin = s.ymark - s.deltay;
      }
      if (ncalc < 0) {
        s.yzero = ymin - dmax;
        ymin = s.yzero + dmin - 2.0f * s.deltay;
      }
      // Flat or empty data would give an axis of zero height, so one unit is added above.
      if (ymax <= ymin) ymax = ymin + 1.0f;
      s.ymin = ymin;
      s.ymax = ymax;
    } else if (type == 'R') {
      // "R" takes the y range from plotscal. It then asks for the tick row and its spacing and for
      // the zero line, starting from the values the last scaling left.
      s.ymin = yminn;
      s.ymax = ymaxn > yminn ? ymaxn : yminn + 1.0f;
      if (mask != 0) {
        runtime::redtrmr("Enter location and spacing for reflection markers", 0, s.ymark);
        runtime::redtrmr("Enter spacing for reflection markers", 1, s.deltay);
      }
      if (ncalc < 0) runtime::redtrmr("Enter location for difference curve", 0, s.yzero);
    } else {
      // "S" restores the last scale that was not "S", which may come from an earlier call. deltay
      // has no saved copy and keeps its last value.
      s.ymin = s.prev_ymin;
      s.ymax = s.prev_ymax;
      s.ymark = s.prev_ymark;
      s.yzero = s.prev_yzero;
    }
    if (type != 'S') {
      s.prev_ymin = s.ymin;
      s.prev_ymax = s.ymax;
      s.prev_ymark = s.ymark;
      s.prev_yzero = s.yzero;
    }

    bgnplot();
    lablplt(title, xlab, ylab);
    xyaxes(lo, hi, s.ymin, s.ymax);

    // Observed curve.
    if (o2 >= o1) {
      // Left-out points are skipped, and the rest are thinned to at most 2400.
      Thinner obs;
      for (int i = o1; i <= o2; ++i) {
        if (!left_out(i)) obs.offer(at(x, i), at(yobs, i));
      }
      obs.finish();
      // kObservedAsLine swaps the last gcurve argument between the two curves: when it is set, the
      // observed curve gets 0 and the calculated curve gets -1.
      setmrk(iopt & kPlusMarkers ? 2 : 0, 0.1f);
      glstyle(1, 0, 2);
      if (!obs.xs.empty())
        gcurve(obs.xs, obs.ys, static_cast<int>(obs.xs.size()), iopt & kObservedAsLine ? 0 : -1);
    }
    // Calculated curve and difference curve.
    if (ncalc != 0 && c2 >= c1) {
      Thinner calc;
      for (int i = c1; i <= c2; ++i) {
        if (!left_out(i)) calc.offer(at(xcalc, i), at(ycalc, i));
      }
      calc.finish();
      glstyle(1, 0, 4);
      if (!calc.xs.empty()) {
        gcurve(calc.xs, calc.ys, static_cast<int>(calc.xs.size()), iopt & kObservedAsLine ? -1 : 0);
      }
      if (ncalc < 0) {
        Thinner diff;
        for (int i = c1; i <= c2; ++i) {
          if (left_out(i)) continue;
          const bool excluded = mask != 0 && (code_at(icode, i) & kExcludedBit) != 0;
          // The difference is shifted up by yzero. Excluded points (bit 1, with a nonzero mask)
          // sit on the zero line.
          diff.offer(at(xcalc, i), excluded ? s.yzero : at(yobs, i) - at(ycalc, i) + s.yzero);
        }
        diff.finish();
        if (!diff.xs.empty()) {
          glstyle(1, 0, 6);
          gcurve(diff.xs, diff.ys, static_cast<int>(diff.xs.size()), 0);
          // The zero line, in line style 5, runs between the first and last drawn difference x.
          const float zx[2] = {diff.xs.front(), diff.xs.back()};
          const float zy[2] = {s.yzero, s.yzero};
          glstyle(5, 0, 1);
          gcurve(zx, zy, 2, 0);
        }
      }
    }
    // Reflection ticks.
    if (mask != 0 && o2 >= o1) {
      // A tick closer than 1/2399 of the plotted x span to the last kept tick is dropped. Once
      // 2400 ticks are held, each further tick moves the last one instead.
      const float gap = std::fabs(at(x, o2) - at(x, o1)) / 2399.0f;
      for (int p = 1; p <= 9; ++p) {
        if (!(mask & (1 << (p + 1)))) continue;
        std::vector<float> tx, ty;
        // Phase p draws its ticks on the row ymark + (p - 1) * deltay, with style index p.
        const float row = s.ymark + static_cast<float>(p - 1) * s.deltay;
        for (int i = o1; i <= o2; ++i) {
          if (!(code_at(icode, i) & (1 << (p + 1)))) continue;
          if (!tx.empty() && std::fabs(at(x, i) - tx.back()) < gap) continue;
          if (static_cast<int>(tx.size()) < kBufferPoints) {
            tx.push_back(at(x, i));
            ty.push_back(row);
          } else {
            tx.back() = at(x, i);
          }
        }
        if (tx.empty()) continue;
        setmrk(1, 0.1f);
        glstyle(1, 0, p);
        gcurve(tx, ty, static_cast<int>(tx.size()), -1);
      }
    }
    if (iopt & kCursorMode) cursor_mode();
    endplot();
    // The call's tmin and tmax are the range that "0 0" restores. lo and hi are updated in place;
    // a blank answer makes them equal, which ends the loop.
    plotscal(tmin, tmax, type, lo, hi, s.ymin, s.ymax, yminn, ymaxn);
  } while (lo != hi);
}

void plotscal(float xlo, float xhi, char& scltyp, float& tmin, float& tmax, float ymin, float ymax,
              float& yminn, float& ymaxn) {
  // scltyp stays blank when the user asks for no further plot.
  scltyp = ' ';
  // The current tmin in E12.5 form is the default answer. For 3 it is " 3.00000E+00", with a
  // leading blank.
  const std::string kept = runtime::fmt("(1P,E12.5)", {tmin});
  for (;;) {
    std::string answer = kept;
    runtime::redtrmc("Give X-min and X-max for next plot| (default plot=\"0 0\" & <CR> for no plot)", 0,
                     answer);
    // A blank answer sets tmax = tmin, which plothst reads as no plot.
    if (runtime::rtrim(answer).empty()) {
      tmax = tmin;
      return;
    }
    // "/" keeps the current range and goes straight to the scaling question.
    if (answer[0] == '/') break;
    // The number runs from the first character that is not blank (the kept value of "," begins with
    // one) up to the next blank.
    const std::size_t from = answer.find_first_not_of(' ');
    // answer holds a non-blank character here, so from is a valid index. start is 1-based for
    // sgflot.
    const std::size_t blank = answer.find(' ', from);
    int start = static_cast<int>(from) + 1;
    int error = 0;
    const float xmin = runtime::sgflot(
        answer, start, static_cast<int>((blank == std::string::npos ? answer.size() : blank) - from), 0, 0.0f,
        error);
    if (error != 0) {
      runtime::write_unit(runtime::kUnitOut, "(3A)",
                          {" *** Uninterpretable string ", answer, " - ERROR - ***"});
      continue;
    }
    // X-max defaults to the current tmax. With range 3..7, the answers "," and then 9 keep tmin 3
    // and give 3..9.
    float xmax = tmax;
    runtime::redtrmr("Give X-max for new plot", 1, xmax);
    // "0 0" restores xlo..xhi (for example -1..50) without the order check.
    if (xmin == 0.0f && xmax == 0.0f) {
      tmin = xlo;
      tmax = xhi;
      break;
    }
    if (xmin >= xmax) {
      say(" TMIN must be smaller than TMAX. Try again");
      continue;
    }
    tmin = xmin;
    tmax = xmax;
    break;
  }
  int flag = 1;
  for (;;) {
    std::string answer(1, ' ');
    runtime::redtrmc("Type of scaling desired (<?>,A,R,S)", flag, answer);
    // Answers are read without regard to case. Anything other than A, R or S prints the help line
    // and asks again.
    runtime::upcase(answer);
    flag = 0;
    if (answer == "A" || answer == "S") {
      scltyp = answer[0];
      return;
    }
    if (answer == "R") {
      // The current y range is the default, so a blank line keeps it. The pair is asked again
      // until yminn < ymaxn.
      yminn = ymin;
      ymaxn = ymax;
      int yflag = 1;
      for (;;) {
        runtime::redtrmr("Enter new YMIN and YMAX", yflag, yminn);
        runtime::redtrmr("Enter new YMAX", 1, ymaxn);
        if (yminn < ymaxn) break;
        say(" YMIN must be less than YMAX, try again");
        yflag = 0;
      }
      scltyp = 'R';
      return;
    }
    say(" A = automatic, R = revise, S = same Y-axis scaling");
  }
}

// Clears the kept scaling, so a new run or each test case starts from zeros.
void reset_plothst() {
  scaling = Scaling{};
}

}  // namespace plot
