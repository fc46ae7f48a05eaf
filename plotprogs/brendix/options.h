// The plot options of BRENDIX, changed by its toggles and kept for the whole run.
#pragma once

#include "plot/xyplot.h"

namespace plotprogs {

struct PlotOptions {
  bool background = false;  // B: refined background subtracted
  bool cursor = false;      // C
  bool difference = false;  // D
  bool divide = false;      // I: intensities divided by the incident spectrum
  bool marks = false;       // M: reflection tick rows
  bool plus = true;         // O: observed points as "+" markers
  bool scale = false;       // S: scaling dialogue before each plot
  bool dspacing = true;     // T: d-spacing axis
  // The plot-option word of plothst.
  int word() const {
    return (scale ? plot::kAskRangeFirst : 0) | (plus ? plot::kPlusMarkers : 0) | (cursor ? plot::kCursorMode : 0);
  }
};

}  // namespace plotprogs
