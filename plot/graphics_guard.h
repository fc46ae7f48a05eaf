// Ends the run's graphics when a stop (or any exception) leaves the scope that started them, so that a
// hardcopy file written so far is complete and in place (a PostScript file gets its trailer and page
// count), the screen device is closed and no plot recording (PLOTFL.TMP) is left behind. A run that
// stops because a file it writes failed, or because a read of a file failed (what it drew may rest on data
// it could not read), gives its hardcopy files up instead: the files under their names stay as they were.
// A hardcopy file written in place (no room for a scratch file beside it) has no old bytes left to go
// back to: it is ended all the same, complete with the pages it holds.
// Declare one
// right after strtgr():
//     plot::strtgr(name);
//     plot::GraphicsGuard graphics;
// A normal end still calls endgrf() itself; calling it twice does no harm.
#pragma once

#include <exception>

#include "device.h"
#include "runtime/files/system.h"

namespace plot {

class GraphicsGuard {
 public:
  GraphicsGuard() : exceptions_(std::uncaught_exceptions()) {}
  ~GraphicsGuard() {
    if (std::uncaught_exceptions() > exceptions_) {
      try {
        if (runtime::output_failed() || runtime::input_failed()) {
          reset_graphics();
        } else {
          endgrf();
        }
      } catch (...) {
        // Already unwinding: the stop in flight is the one to report.
      }
    }
  }
  GraphicsGuard(const GraphicsGuard&) = delete;
  GraphicsGuard& operator=(const GraphicsGuard&) = delete;

 private:
  int exceptions_;
};

}  // namespace plot
