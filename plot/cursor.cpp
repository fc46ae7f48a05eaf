/*
 * Reads the cursor through PGPLOT and keeps its last position in file-local state, so each read
 * starts where the previous one ended until reset_cursor zeroes it; cnvcurs maps page positions to
 * data units through plimits.
 */
#include "cursor.h"

#include <cpgplot.h>

#include <string>

#include "device.h"
#include "runtime/dialogue/dialogue.h"

namespace plot {

namespace {
float last_x = 0.0f;
float last_y = 0.0f;
}  // namespace

void gdcursr(float& x, float& y, char& key) {
  if (!screen_has_cursor()) {
    x = 0.0f;
    y = 0.0f;
    key = 'X';
    return;
  }
  float cx = last_x, cy = last_y;
  char c = ' ';
  cpgcurs(&cx, &cy, &c);
  last_x = cx;
  last_y = cy;
  x = cx;
  y = cy;
  std::string text(1, c);
  // Upcasing lets lower-case keys give the same commands.
  runtime::upcase(text);
  key = text[0];
  if (key == 'A') key = 'W';
  if (key == 'D') key = 'H';
}

void cnvcurs(float xp, float yp, float& xd, float& yd) {
  xd = plimits.xmin + (xp - plimits.x_origin) * (plimits.xmax - plimits.xmin) / plimits.x_extent;
  yd = plimits.ymin + (yp - plimits.y_origin) * (plimits.ymax - plimits.ymin) / plimits.y_extent;
}

void reset_cursor() {
  last_x = 0.0f;
  last_y = 0.0f;
}

}  // namespace plot
