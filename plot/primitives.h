// Drawing primitives in page units: each draws on the screen when one is in use and, while recording,
// writes the matching HP-GL/2 or PostScript command into the plot recording file. On top of them: the
// markers, the data curve gcurve and the plot area pltarea.
//
// Owns the `marker` block and the memory of the line settings last written to the recording.
#pragma once

#include <span>
#include <string_view>

namespace plot {

struct Marker {
  int type = 0;       // 0 dot, 1 vertical bar, 2 plus, 3 cross, 4 square, 5 diamond
  float size = 0.0f;  // page units
};
extern Marker marker;

// Line style (1-5, cyclic), bold (0 normal, other bold) and colour (1-7, cyclic).
void glstyle(int istyle, int ibold, int icolor);
void gmova2(float x, float y);
void glina2(float x, float y);
// Text from (x, y), size in page units, angle in degrees counter-clockwise; the whole text is drawn.
void gltext(float x, float y, float size, float angle, std::string_view text);
void setmrk(int itype, float size);
void gmrker(float x, float y);
// A data curve through the plimits mapping: stride istp (0 a stroked line, > 0 a line left unstroked,
// < 0 markers at every |istp|-th point after the first two).
void gcurve(std::span<const float> x, std::span<const float> y, int n, int istp);
void pltarea(float x1, float x2, float y1, float y2);

// A page point in device units of the hardcopy page, truncated toward zero and kept within what the
// recording's fields hold with their separators: -9999 to 99999 for HP-GL/2, -999 to 9999 for
// PostScript (whose fields keep a leading blank).
void device_units(float x, float y, int& ix, int& iy);

// Forgets the line settings last written, so that the next glstyle records all of them.
void forget_line_state();
// Marker and line memory as at the start of a run.
void reset_primitives();

}  // namespace plot
