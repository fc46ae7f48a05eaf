// Cursor input: the key and position the user points at, with mouse buttons and keys normalised to
// the same commands (left button or A gives "W", middle button or D gives "H", right button "X").
#pragma once

namespace plot {

// Waits for a key or click on the open plot; x, y in page units. Without a screen, or on a device that
// has no cursor (the null device, a file device), returns (0, 0) and "X" at once, so that every cursor
// loop ends.
void gdcursr(float& x, float& y, char& key);
// A page position in data units of the plot area (the inverse of gcurve's mapping, without clamping).
void cnvcurs(float xp, float yp, float& xd, float& yd);

// The last cursor position as at the start of a run.
void reset_cursor();

}  // namespace plot
