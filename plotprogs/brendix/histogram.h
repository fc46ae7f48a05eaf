// A powder histogram loaded for plotting: its diffractometer constants, refined background model, the
// last refinement cycle and every point of its profile file; and the plot arrays made from it for each
// plot (positions as d-spacing or kept, background subtracted or not, intensities multiplied back by the
// incident spectrum or left normalised).
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "powder/background/histogram_constants.h"

namespace plotprogs {

inline constexpr int kTitleLength = 66;
inline constexpr int kHistogramTextLength = 40;  // columns 1-40 of title line 2

struct LoadedHistogram {
  int number = 0;
  std::string htype = "    ";
  powder::DiffractometerConstants constants;
  powder::HistogramBackground background;  // model type 0 when the background is not used
  std::string title1 = std::string(kTitleLength, ' ');
  std::string histogram_text = std::string(kHistogramTextLength, ' ');  // title line 2, columns 1-40
  int npts = 0;
  std::vector<int> code;
  std::vector<float> pos, yo, yc, yi, w;  // positions in ms, degrees or keV; yc with the background
  bool calc = false;                      // some calculated intensity is positive
  int mask = 0;                           // OR of all point codes
};

// The arrays of one plot: only the points that have a position on the chosen axis, in file order;
// point[i] is the index of plotted point i in the loaded arrays.
struct PlotArrays {
  std::vector<float> x, y, yc;
  std::vector<int> code, point;
  float xmin = 0, xmax = 0;
  int left_out = 0;  // points without a finite positive d-spacing
  int n() const { return static_cast<int>(x.size()); }
};

// d-spacing (angstrom) of a position; false when it has no finite positive d (position at or below the
// zero, DIFC or wavelength 0, a negative root argument).
bool dspacing(const powder::DiffractometerConstants& k, float position, float& d);

// Loads histogram ihst of type htype (status already checked): constants, background and cycle (when
// the experiment has been refined), then the points. exp_title is the experiment title. Prints the
// loading messages. false, h untouched, when the histogram has no point to load. A profile file that
// cannot be read (one that ends before its last point, empty or cut) ends the run, naming the file and
// where it ends: a plot of what it holds would pass for the whole pattern.
bool load_histogram(int iuexp, int ihst, std::string_view htype, std::string_view exp_title, LoadedHistogram& h);

// Reads the npts points of the open profile file (last to first) into h; counts calc and mask.
void gethist(int iunit, LoadedHistogram& h);

// The plot arrays: dflag d-spacing axis, iflag intensities left divided by the incident spectrum, bflag
// background subtracted.
PlotArrays plotproc(const LoadedHistogram& h, bool dflag, bool iflag, bool bflag);

// Asks for a histogram number until a powder histogram is named (ihst 0 when the experiment has none).
void newphst(int nhst, std::span<const std::string> htype, int& ihst);

}  // namespace plotprogs
