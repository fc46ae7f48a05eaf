// The Fourier-map part of the structure-scene program: the F sub-menu (vrfmap) that loads a map and
// sets the contour level, grid interval and box, and the contours the scene appends (wrvrfor): one
// level of the map traced on three families of plane slices through the box.
#pragma once

#include <array>

namespace structure {

// Command F: the Fourier-map sub-menu for phase iphas of the experiment on unit iuexp.
void vrfmap(int iuexp, int iphas);

// Appends the Fourier-map contours to the scene file open on unit (called while iffmap is 1), as
// fractional coordinates inside the scene's fractional frame.
void wrvrfor(int unit);

// The most grid points a contour box may hold: each is interpolated once per contour direction, and a
// slice of the box is held in memory. About two seconds of contouring (a 20 A cell at a 0.1 A grid
// holds 8 million).
inline constexpr double kMaxContourPoints = 1.0e7;

// The grid points of the box lo..hi at the grid interval (A) in the current phase's cell, as the
// contours count them; HUGE_VAL for a box that has no finite count.
double contour_box_points(const std::array<float, 3>& lo, const std::array<float, 3>& hi, float grid);

// True when the current box fits at the current grid interval; otherwise says so.
bool contour_box_fits();

// Forgets the loaded map (tests start from a program that has loaded none).
void reset_fourier_menu();

}  // namespace structure
