// Graphics start-up and the life cycle of a plot: the screen and hardcopy questions asked once per
// run (strtgr), then per plot bgnplot, gplstup, drawing, endplot; endgrf at the end of the run.
//
// Owns the `screen`, `devices`, `plimits` and `hlimits` blocks. The screen is drawn through the
// PGPLOT-compatible C interface of the plotting library; hardcopy is recorded by hardcopy.h.
#pragma once

#include <string>
#include <string_view>

namespace plot {

struct Screen {
  // "/XWIN", "/XSER", another accepted answer as typed, or "Z" for no screen; blank before strtgr.
  std::string device = std::string(8, ' ');
};
extern Screen screen;

struct Devices {
  int device_id = 0;  // identifier of the open plot's device; 0 outside a plot
};
extern Devices devices;

struct Plimits {
  float xmin = 0, xmax = 0, ymin = 0, ymax = 0;  // page window, or data window after the axes
  float x_extent = 0, y_extent = 0;              // page window size, or plot area size after pltarea
  float x_origin = 0, y_origin = 0;              // lower left corner of the plot area, page units
};
extern Plimits plimits;

// What of the page the hardcopy paper shows: the page window, widened along one axis to the paper's
// shape so that both axes have the same scale.
struct Hlimits {
  float x0 = 0, y0 = 0;         // lower left corner, page units
  float width = 0, height = 0;  // size, page units
};
extern Hlimits hlimits;

// Asks once per run for the screen device and the hardcopy type; name is the base name of a printer
// hardcopy file, used in its full length.
void strtgr(std::string_view name);
// Opens a plot.
void bgnplot();
// The page window of the plot, x1..x2 by y1..y2 in page units, with equal scales on both axes on the
// screen and on paper: it fills the view along one axis and is centred along the other.
void gplstup(float x1, float x2, float y1, float y2);
// Closes the plot, offers it for hardcopy and writes the copy. The plot recording is deleted however
// this ends, a stop in the hardcopy dialogue included.
void endplot();
// Ends graphics at the end of the run: closes the screen, deletes a plot recording still open (a stop
// in the middle of a plot) and finishes the printer file, which only now takes its name.
void endgrf();
// Pause / resume hardcopy recording (what is drawn in between shows on the screen only).
void grhcoff();
void grhcon();

// Whether drawing goes to a screen device now (a screen was chosen and its device is open).
bool screen_in_use();
// Whether the open screen device can read a cursor (the null device and file devices cannot).
bool screen_has_cursor();

// The device name handed to the plotting library for a screen text: the library's X-window device for
// "/XWIN" and "/XSER", any other text unchanged.
std::string library_device(std::string_view screen_text);

// Starts the run's graphics afresh: closes an open screen device and hardcopy files and forgets every
// answer and saved setting of the plot library (a run has one start; tests start many).
void reset_graphics();

}  // namespace plot
