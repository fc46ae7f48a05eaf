// The contour map of a square grid (pole figures, torsion-angle maps): frame, title, legend with the
// contour levels, the contours, optionally the rim of an equal-area or stereographic projection and
// labelled marks, and a cursor mode that reads off values and polar angles.
#pragma once

#include <array>
#include <span>
#include <string>
#include <vector>

#include "contour.h"

namespace plot {

// Draws the map of z (n x n, n odd, first index along x) as one plot. proj: blank no projection, 'S'
// stereographic, anything else equal area. Levels cmin <= cv <= cmax are listed in the legend; grid
// values above 2 cmax count as missing. With mark not 0, nmark marks at polar angle psi and azimuth gam
// (degrees), labelled and coloured.
void odfplt(const std::array<std::string, 2>& title, char proj, int n, int ncv, std::span<const float> cv,
            float cmin, float cmax, std::span<const float> z, int mark, int nmark, std::span<const int> label,
            std::span<const float> psi, std::span<const float> gam, std::span<const int> icol);

// A contour drawer (gcntrdrcnt) that draws only the parts of the contours inside the circle of the
// given centre and radius (grid coordinates counted from 0): a contour that leaves the circle ends on
// it and starts again where it comes back.
ContourVertex clipped_to_circle(float cx, float cy, float radius);

// The grid z (n x n) as the contours of a projected map are traced on it: the nodes on and just beyond
// the rim (the circle of the given centre and radius, grid coordinates counted from 0), which hold no
// value of the map, take the values the map continues with from the nodes inside; values above zmax
// count as missing. The other nodes are as in z.
std::vector<float> continued_beyond_rim(std::span<const float> z, int n, float centre, float radius,
                                        float zmax);

// The value the cursor reads at reduced coordinates (cx, cy) of a map of n x n points: bilinear
// between the four nodes around the point, 0 outside the rim of a projected map. False when the point
// lies outside the grid (nothing to report).
bool map_value(char proj, int n, std::span<const float> z, float cx, float cy, float& value);

}  // namespace plot
