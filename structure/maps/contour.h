// One contour level traced through one slice of values on a rectangular grid, written as VRML line
// sets: the contour following of ACM TOMS Algorithm 531 (segments between neighbouring grid points, a
// bit per segment dealt with, contours that meet the grid's edge first, the saddle rule), for one level.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace structure {

// Traces `level` through the slice z (nx x ny values, x fastest: z[(i-1) + (j-1) nx]) lying at
// fractional position zpos along the normal of slice direction idir (1: x, y in plane; 2: y, z; 3: z, x),
// with fractional steps dx, dy from rmin along the two in-plane axes. Each contour is written on iunit
// as one Coordinate3 node and one IndexedLineSet node; a closed contour repeats its first point.
// bitmap needs at least (2 nx ny + 31) / 32 words. ncont returns the number of contours written.
void vrcontr(int iunit, int idir, int nx, int ny, float dx, float dy, float zpos,
             const std::array<float, 3>& rmin, float level, std::span<const float> z,
             std::span<std::uint32_t> bitmap, int& ncont);

// The in-plane and normal crystal axes (0-based) of slice direction idir.
std::array<int, 3> slice_axes(int idir);

}  // namespace structure
