// The pole-figure grid and its contour levels, the plots, and the three output files of MIRDANEL.
#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "mirdanel.h"
#include "plot/contour_map.h"
#include "plot/xyplot.h"
#include "runtime/records/compact.h"
#include "runtime/dialogue/dialogue.h"
#include "runtime/fio.h"
#include "runtime/records/format.h"
#include "runtime/sort.h"
#include "runtime/stop.h"
#include "runtime/files/system.h"
#include "runtime/trig.h"
#include "runtime/files/units.h"
#include "runtime/vrml_head.h"

namespace plotprogs {

namespace {

// Every message and progress line of these commands goes to this unit.
constexpr int kTerm = runtime::kUnitOut;

std::size_t at(int i) {
  return static_cast<std::size_t>(i);
}

void say(std::string_view text) {
  runtime::write_unit(kTerm, "(A)", {text});
}

// INT() of a quotient that may be far outside the integer range (a tiny interval): limited first.
int bounded_int(float q) {
  // The negated test also catches NaN, which would otherwise reach the cast. So a zero or NaN
  // interval gives -1000000000, and a huge quotient is held at ±1e9 before the int conversion.
  if (!(q > -1.0e9f)) return -1000000000;
  if (q > 1.0e9f) return 1000000000;
  return static_cast<int>(q);
}

// Only an answer whose first character is Y or y after upcasing counts as yes. A blank, empty or
// any other answer means no, matching the <N> default shown in the prompts.
bool yes(std::string_view question) {
  std::string answer(1, ' ');
  runtime::redtrmc(question, 1, answer);
  runtime::upcase(answer);
  return !answer.empty() && answer[0] == 'Y';
}

// Truncates or blank-pads to n characters, so a title line always keeps its 66-character width.
std::string padded(std::string text, std::size_t n = 66) {
  text.resize(n, ' ');
  return text;
}

// The marks of the listed histograms.
struct Marks {
  std::vector<int> label, colour;
  std::vector<float> psi, gamma;
};
// Builds one mark per listed histogram, in list order. The label is its number, the colour is its
// bank, and the position is the psi and gamma set when the phase was loaded.
Marks marks_of(const Mirdanel& s) {
  Marks m;
  for (const PoleHistogram& h : s.histograms) {
    m.label.push_back(h.number);
    m.colour.push_back(h.bank);
    m.psi.push_back(h.psi);
    m.gamma.push_back(h.gamma);
  }
  return m;
}

// Writes path whole beside it and puts it in its place; a failure stops the run with a message, path as
// it was.
void write_whole(const std::string& path, const std::function<int(int unit)>& fill) {
  // The fill callback's status decides the outcome; any status other than kIoOk or kIoNotDurable
  // ends the run.
  const int status = runtime::write_beside(path, "", runtime::OpenOptions{}, fill);
  // Written and in place, its folder not durable: said as such, never as a file not written.
  if (status == runtime::kIoNotDurable) runtime::flgchk(status, 0);
  if (status != runtime::kIoOk) {
    runtime::write_unit(kTerm, "(2A)", {" **** Cannot write file ", path});
    // The error and the file it struck; the run is failing, so its hardcopy is given up too.
    runtime::report_io_error(status, 0);
    runtime::stop("", runtime::kStopFailed);
  }
}

}  // namespace

// The whole accumulated list is written each time, not just the newest lines. The first failing
// write returns its status at once, and write_whole then stops the run.
void flush_output(const OutputFile& file, const std::string& path) {
  write_whole(path, [&](int unit) {
    for (const std::string& line : file.lines) {
      const int status = runtime::write_unit(unit, "(A)", {line});
      if (status != runtime::kIoOk) return status;
    }
    return runtime::kIoOk;
  });
}

// Sampling is on a 51 by 51 square grid from -1 to 1 in steps of 0.04: r=1 gives x=-1.00, r=26
// gives 0, r=51 gives 1.00. Cells outside the unit circle stay 0 and are left out of the minima
// and maxima.
void command_c(Mirdanel& s) {
  if (s.nterms < 1) {
    say(" Pole figure not possible - no ODF coefficients");
    s.current = false;
    return;
  }
  say(" Calculating pole figure - please wait");
  // These bounds start far outside any density, so the first computed cell replaces them.
  s.mrd_min = s.sd_min = 1000000.0f;
  s.mrd_max = s.sd_max = -1000000.0f;
  for (int r = 1; r <= kGrid; ++r) {
    const float x = 0.04f * static_cast<float>(r - 26);
    for (int c = 1; c <= kGrid; ++c) {
      const float y = 0.04f * static_cast<float>(c - 26);
      // Row r is stored contiguously, with c varying fastest.
      const std::size_t cell = at((c - 1) + kGrid * (r - 1));
      s.mrd_grid[cell] = 0.0f;
      s.sd_grid[cell] = 0.0f;
      const float rho = std::sqrt(x * x + y * y);
      if (rho > 1.0f) continue;
      const float gamma = runtime::atan2d(x, y);
      // Both projections put the rim at psi 90: stereographic gives 2·atan(1)=90, and equal-area
      // gives 2·asin(0.7071)=90.
      const float psi = s.projection == 'S' ? 2.0f * runtime::atand(rho) : 2.0f * runtime::asind(rho * 0.7071068f);
      float mrd = 0, v = 0;
      mirdanel_mrd(s, psi, gamma, mrd, v);
      s.mrd_grid[cell] = mrd;
      s.mrd_min = std::min(s.mrd_min, mrd);
      s.mrd_max = std::max(s.mrd_max, mrd);
      // A cell with no positive variance keeps a zero error and does not move the error range.
      if (v > 0.0f) {
        const float sd = std::sqrt(v);
        s.sd_grid[cell] = sd;
        s.sd_min = std::min(s.sd_min, sd);
        s.sd_max = std::max(s.sd_max, sd);
      }
    }
    // The carriage return and the $ edit keep the cursor on the same line, so each row's message
    // overwrites the previous one.
    runtime::write_unit(kTerm, "(A,I2,2A,$)", {" Row ", r, " of 51 finished", "\r"});
  }
  // Example with mrd_max 3.2 and mrd_min 0.2: ci=0.4, low=0.2, and ncont = int(3.0/0.4)+1 = 8. The
  // count is clamped to 1..16.
  s.ci = std::max(0.125f * s.mrd_max, 0.1f);
  s.low = std::max(s.mrd_min, 0.0f);
  s.ncont = std::clamp(bounded_int((s.mrd_max - s.low) / s.ci) + 1, 1, kMaxLevels);
  // All 16 levels are filled, not only ncont, so a later N command offers sensible defaults.
  for (int i = 0; i < kMaxLevels; ++i) s.cv[at(i)] = s.low + s.ci * static_cast<float>(i);
  // The five error contours are spread evenly from sd_min to sd_max.
  for (int i = 0; i < 5; ++i) s.ev[at(i)] = s.sd_min + (s.sd_max - s.sd_min) * static_cast<float>(i) / 4.0f;
  print_contour_summary(s, s.mrd_min);
  s.current = true;
}

void command_i(Mirdanel& s) {
  s.ci = -1.0f;
  int flag = 1;
  // The prompt repeats until a positive value is entered, and a NaN entry fails the test too. The
  // first prompt passes flag 1 and every repeat passes 0.
  while (!(s.ci > 0.0f)) {
    runtime::redtrmr("Enter contour interval desired (>0)", flag, s.ci);
    flag = 0;
  }
  s.ncont = bounded_int((s.mrd_max - s.low) / s.ci) + 1;
  // A single level is placed at ci when it lies within the plotted range, otherwise at the
  // midpoint. Example: low 0.5, max 1.2, ci 2 gives 0.85.
  if (s.ncont <= 1) {
    s.ncont = 1;
    s.cv[0] = (s.low <= s.ci && s.ci <= s.mrd_max) ? s.ci : (s.low + s.mrd_max) / 2.0f;
  }
  if (s.ncont > kMaxLevels) s.ncont = kMaxLevels;
  if (s.ncont > 1) {
    // Adding 1000·ci keeps the quotient positive, so truncation acts as a floor. Levels then fall
    // on multiples of ci at or below low. Example: low 0.3, ci 0.25 gives int(1001.2)-1000 = 1, so
    // base is 0.25.
    const float base =
        s.low == 0.0f ? 0.0f
                      : s.ci * static_cast<float>(bounded_int((s.low + 1000.0f * s.ci) / s.ci) - 1000);
    for (int i = 0; i < s.ncont; ++i) s.cv[at(i)] = base + s.ci * static_cast<float>(i);
  }
  print_levels(s);
}

void command_k(Mirdanel& s) {
  s.ncont = 8;
  // This sets eight levels that double from 0.25: 0.25, 0.5, 1, up to 32.
  for (int i = 0; i < 8; ++i) s.cv[at(i)] = 0.25f * std::ldexp(1.0f, i);
  print_levels(s);
}

void command_m(Mirdanel& s) {
  runtime::redtrmr("Enter lowest value to plot", 1, s.low);
  // The lowest plotted value may never go below the grid minimum left by C.
  s.low = std::max(s.low, s.mrd_min);
}

void command_n(Mirdanel& s) {
  s.ncont = 0;
  int flag = 1;
  // The count is asked again until it lies in 1..16.
  while (s.ncont < 1 || s.ncont > kMaxLevels) {
    runtime::redtrmi("Enter number of contour levels desired (0<n<17)", flag, s.ncont);
    flag = 0;
  }
  // The current levels are the starting values that each prompt edits.
  std::vector<float> values(s.cv.begin(), s.cv.begin() + s.ncont);
  for (int i = 1; i <= s.ncont; ++i) {
    runtime::redtrmr(runtime::fmt("(2(A,I2),A)", {"Enter values for contours ", i, " to ", s.ncont, "`"}), 1,
                     values[at(i - 1)]);
  }
  std::vector<int> order(values.size());
  runtime::sortr(s.ncont, values, order);
  // sortr returns 1-based positions, hence the -1 when the levels are copied back in sorted order.
  for (int i = 0; i < s.ncont; ++i) s.cv[at(i)] = values[at(order[at(i)] - 1)];
  print_levels(s);
}

void command_p(Mirdanel& s) {
  // Only a grid computed by C since the last change can be plotted.
  if (!s.current) {
    say(" Pole figure not current - use 'C' option first");
    return;
  }
  s.title[1] = padded(runtime::fmt("(1X,3I4,A)", {s.hkl[0], s.hkl[1], s.hkl[2],
                                                  s.projection == 'E' ? " Pole Figure - Equal Area"
                                                                      : " Pole Figure - Stereographic Proj."}));
  const Marks m = marks_of(s);
  const int nmark = static_cast<int>(m.label.size());
  plot::odfplt(s.title, s.projection, kGrid, s.ncont, s.cv, s.low, s.mrd_max, s.mrd_grid, s.marking, nmark, m.label,
               m.psi, m.gamma, m.colour);
  if (s.errors_available == 1 && yes("Do you want to see error analysis (Y/<N>)?")) {
    // The first 13 characters are the 1X,3I4 indices. " Error" goes after them, and the next 34
    // characters of the caption follow.
    s.title[1] = padded(s.title[1].substr(0, 13) + " Error" + s.title[1].substr(13, 34));
    // The error figure is drawn with the five levels from C, starting at zero.
    plot::odfplt(s.title, s.projection, kGrid, 5, s.ev, 0.0f, s.sd_max, s.sd_grid, s.marking, nmark, m.label, m.psi,
                 m.gamma, m.colour);
  }
}

void command_a(Mirdanel& s) {
  float gamma = 0.0f;
  runtime::redtrmr("Enter gamma angle for axial distribution plot", 1, gamma);
  // fmod keeps the sign of the angle: 400 gives 40 and -30 stays -30.
  gamma = std::fmod(gamma, 360.0f);
  std::array<float, kAxialPoints> psi{}, mrd{}, sd{};
  for (int i = 0; i < kAxialPoints; ++i) {
    // psi runs from 0 to 90 in steps of 2, which is 46 points.
    psi[at(i)] = 2.0f * static_cast<float>(i);
    float v = 0;
    mirdanel_mrd(s, psi[at(i)], gamma, mrd[at(i)], v);
    // A negative variance counts as zero error.
    sd[at(i)] = std::sqrt(std::max(v, 0.0f));
  }
  const std::string caption = padded(runtime::fmt(
      "(A,3I4,A,F7.2)", {"Axial distribution for ", s.hkl[0], s.hkl[1], s.hkl[2], " at gamma = ", gamma}));
  s.title[1] = caption;
  const std::array<int, kAxialPoints> codes{};
  plot::plothst(kAxialPoints, psi, mrd, 0.0f, 90.0f, 0, {}, {}, plot::kObservedAsLine, s.title, "Psi, deg",
                "Times Random", 0, codes);
  if (s.errors_available == 1 && yes("Do you want to see error analysis (Y/<N>)?")) {
    // The first five characters, "Axial", are replaced, so the caption reads "Error distribution".
    s.title[1].replace(0, 5, "Error");
    plot::plothst(kAxialPoints, psi, sd, 0.0f, 90.0f, 0, {}, {}, plot::kObservedAsLine, s.title, "Psi, deg",
                  "Times Random", 0, codes);
  }
  if (yes("Do you want table of psi & MRD saved to file (Y/<N>)?")) {
    // Tables accumulate across A commands during the run, and the whole .AXI file is rewritten
    // after each one.
    s.axi.open = true;
    s.axi.lines.push_back(caption);
    for (int i = 0; i < kAxialPoints; ++i) s.axi.lines.push_back(runtime::fmt("(2F10.4)", {psi[at(i)], mrd[at(i)]}));
    flush_output(s.axi, s.name + ".AXI");
  }
}

void command_o(Mirdanel& s) {
  if (s.nterms < 1) return;
  for (int i : s.hkl) {
    // Each index is written in an I1 field, so it must be a single digit.
    if (std::abs(i) >= 10) {
      say(" **** Indices of 10 or more do not fit the pole-figure file - nothing written ****");
      return;
    }
  }
  std::vector<std::string> lines;
  lines.push_back(s.phase_name);
  lines.push_back(runtime::fmt("(1X,3I1,1X,A)", {std::abs(s.hkl[0]), std::abs(s.hkl[1]), std::abs(s.hkl[2]),
                                                 "  5.0 90.0  5.0360.0 1 1 2 1 3  100    1"}));
  // There are 19 rows for psi 0 to 90 in steps of 5, each holding 72 gamma values from 0 to 355.
  for (int row = 0; row <= 18; ++row) {
    std::vector<runtime::OutItem> values;
    for (int j = 0; j < 72; ++j) {
      float mrd = 0, v = 0;
      mirdanel_mrd(s, 5.0f * static_cast<float>(row), 5.0f * static_cast<float>(j), mrd, v);
      // A density that is not a number (a model that overflows) is written as 0, as a negative one is.
      mrd = mrd > 0.0f ? std::min(mrd, 99.99f) : 0.0f;
      // The cap at 99.99 keeps 100·mrd at or below 9999, which fits I4. Each row of 72 values
      // gives four 18-value records.
      values.emplace_back(static_cast<int>(100.0f * mrd));
    }
    const runtime::Output out = runtime::write_format(runtime::Format::cached("(1X,18I4)"), values);
    lines.insert(lines.end(), out.records.begin(), out.records.end());
  }
  // A blank line ends this pole's block, so several poles can follow one another in the .GPF file.
  lines.emplace_back();
  s.gpf.open = true;
  s.gpf.lines.insert(s.gpf.lines.end(), lines.begin(), lines.end());
  flush_output(s.gpf, s.name + ".GPF");
}

namespace {

// A real in its edit when the field keeps a blank before the number, else in the narrowest wider field
// that does: VRML reads numbers free-format, so a wider field reads right where asterisks or a number
// glued to the text before it would not.
std::string fitted(float value, int width, int decimals) {
  // Widths from width up to 59 are tried. Example: 12345.678 as F10.5 shows asterisks, F11.5 has
  // no leading blank, so F12.5 is used. If no width fits, " 0" is written.
  for (int w = width; w < 60; ++w) {
    const std::string text = runtime::fmt("(F" + std::to_string(w) + "." + std::to_string(decimals) + ")", {value});
    if (text[0] == ' ') return text;
  }
  return " 0";
}

constexpr int kRows = 37, kPerRow = 72;

// The VRML scene of the pole density surface: points in rows of kPerRow around the pole axis, kRows rows
// from psi 0 to 180, and the three axes of lengths axis. Returns 0 or the status of the last write.
int write_scene(int unit, const std::string& name, const std::vector<std::array<float, 3>>& points,
                const std::array<float, 3>& axis);

}  // namespace

void command_w(Mirdanel& s) {
  if (s.nterms < 1) return;
  // Values first: the file is written only when all of it is known.
  std::vector<std::array<float, 3>> points;
  // There are 37 rows from psi 0 to 180 in steps of 5, with 72 gammas per row. Each point lies
  // along its direction at a radius equal to its density.
  points.reserve(kRows * kPerRow);
  for (int row = 1; row <= kRows; ++row) {
    const float psi = 5.0f * static_cast<float>(row - 1);
    for (int j = 0; j < kPerRow; ++j) {
      const float gamma = 5.0f * static_cast<float>(j);
      float r = 0, v = 0;
      mirdanel_mrd(s, psi, gamma, r, v);
      points.push_back({r * runtime::sind(psi) * runtime::cosd(gamma), r * runtime::sind(psi) * runtime::sind(gamma),
                        r * runtime::cosd(psi)});
    }
    runtime::write_unit(kTerm, "(A,I2,2A,$)", {"Row ", row, " of 37 finished", "\r"});
  }
  float mx = 0, my = 0, mz = 0, v = 0;
  // Axis lengths are three times the density along sample x (psi 90, gamma 0), y (psi 90, gamma
  // 90) and z (psi 0). Each is at least 1, so an axis stays visible where the density is small.
  mirdanel_mrd(s, 90.0f, 0.0f, mx, v);
  mirdanel_mrd(s, 90.0f, 90.0f, my, v);
  mirdanel_mrd(s, 0.0f, 0.0f, mz, v);
  const std::array<float, 3> axis{std::max(3.0f * mx, 1.0f), std::max(3.0f * my, 1.0f), std::max(3.0f * mz, 1.0f)};

  write_whole(s.name + ".wrl", [&](int unit) { return write_scene(unit, s.name, points, axis); });
  say(" The VRML .wrl file has been written, you may");
  say(" now view it with your favorite viewer.");
}

namespace {

int write_scene(int unit, const std::string& name, const std::vector<std::array<float, 3>>& points,
                const std::array<float, 3>& axis) {
  runtime::write_vrml_head(unit, name, "MIRDANEL", "0.9 0.9 0.9");
  static constexpr const char* kColour[3] = {"Material{diffuseColor 1 0 0}", "Material{diffuseColor 0 1 0}",
                                             "Material{diffuseColor 0 0 1}"};
  static constexpr const char* kRotation[3] = {"MatrixTransform{matrix 0 -1 0 0  1 0 0 0  0 0 1 0  0 0 0 1}",
                                               "MatrixTransform{matrix 1 0 0 0  0 1 0 0  0 0 1 0  0 0 0 1}",
                                               "MatrixTransform{matrix 1 0 0 0  0 0 -1 0  0 1 0 0  0 0 0 1}"};
  // Axis i takes colour i, transform i and the length axis[i].
  for (int i = 0; i < 3; ++i) {
    runtime::write_unit(unit, "(A)", {" Separator {"});
    runtime::write_unit(unit, "(3X,A)", {kColour[i]});
    runtime::write_unit(unit, "(3X,A)", {kRotation[i]});
    runtime::write_unit(unit, "(3X,3A)", {"Cylinder{radius 0.02 height", fitted(axis[at(i)], 5, 1), "}}"});
  }
  runtime::write_unit(unit, "(A)", {" Separator {"});
  runtime::write_unit(unit, "(3X,A)", {"Material{"});
  runtime::write_unit(unit, "(5X,A)", {"diffuseColor .72 .45 .20"});
  runtime::write_unit(unit, "(5X,A)", {"specularColor 0.8 0.5 0.4"});
  runtime::write_unit(unit, "(5X,A)", {"shininess 0.3 }"});
  runtime::write_unit(unit, "(7X,A)", {"Coordinate3{point["});
  // Points are written in the order computed, so index row·72+j matches the face indices below.
  for (const auto& p : points) {
    runtime::write_unit(unit, "(9X,4A)", {fitted(p[0], 10, 5), fitted(p[1], 10, 5), fitted(p[2], 10, 5), ","});
  }
  runtime::write_unit(unit, "(7X,A)", {"]}"});
  runtime::write_unit(unit, "(7X,A)", {"IndexedFaceSet{coordIndex["});
  for (int r = 1; r <= kRows - 1; ++r) {
    for (int j = 0; j < kPerRow; ++j) {
      // The last point of a row links back to the first, closing the band around the pole axis.
      const int jn = j == kPerRow - 1 ? 0 : j + 1;
      const int p = kPerRow * (r - 1) + j;
      const int pn = kPerRow * (r - 1) + jn;
      // Each face joins two neighbouring points of row r to the same points of row r+1. The loop
      // repeats its first index and ends with -1. Example: r=1, j=71 gives 71,143,72,0,71,-1.
      runtime::write_unit(unit, "(9X,5(I5,A))", {p, ",", p + kPerRow, ",", pn + kPerRow, ",", pn, ",", p, ",-1,"});
    }
  }
  return runtime::write_unit(unit, "(7X,A)", {"]}}"});
}

}  // namespace

}  // namespace plotprogs
