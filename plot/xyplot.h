// The general x-y chart: an observed curve, optionally a calculated curve and their difference, rows
// of reflection ticks for up to nine phases, and a cursor mode that reads off positions and heights.
// plothst plots, asks for the range and scaling of the next plot (plotscal) and repeats until the user
// asks for no further plot.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace plot {

// Option bits of plothst.
inline constexpr int kObservedAsLine = 1;  // observed points as a line, calculated ones as markers
inline constexpr int kAskRangeFirst = 2;   // ask for the range before the first plot
inline constexpr int kPlusMarkers = 4;     // observed markers are plus signs instead of dots
inline constexpr int kCursorMode = 8;      // read the cursor after each plot

// n observed points (x monotonic); tmin..tmax the first range and the one "0 0" restores (tmax <= tmin:
// the whole observed range); |ncalc| calculated points on the same grid, ncalc < 0 also the difference
// curve; title two lines of 66 characters, captions of 20; mask selects the phases whose reflection
// ticks are drawn (bit p + 1 for phase p) and with bit 15 leaves out points whose code has bit 15;
// icode per point: bit p + 1 a reflection of phase p, bit 1 an excluded point.
void plothst(int n, std::span<const float> x, std::span<const float> yobs, float tmin, float tmax, int ncalc,
             std::span<const float> xcalc, std::span<const float> ycalc, int iopt,
             const std::array<std::string, 2>& title, std::string_view xlab, std::string_view ylab, int mask,
             std::span<const int> icode);

// Asks for the x range and y scaling of the next plot. xlo..xhi is the range the answer "0 0" gives;
// tmin, tmax the current range in, the next one out; ymin, ymax the current y range; yminn, ymaxn the
// new one for scaling "R". scltyp: 'A' automatic, 'R' revise, 'S' same, blank for no further plot.
void plotscal(float xlo, float xhi, char& scltyp, float& tmin, float& tmax, float ymin, float ymax,
              float& yminn, float& ymaxn);

// The scaling kept between plots, as at the start of a run.
void reset_plothst();

}  // namespace plot
