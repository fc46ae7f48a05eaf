// Contour tracing: the GCONTR algorithm of ACM TOMS Algorithm 531 (Snyder, 1978) with its bit map of
// crossed grid edges. Contours that start on the boundary are traced first, then the closed ones
// inside, each found by a rectangular spiral search from where the last one ended; vertices lie on grid
// edges by linear interpolation; values above a ceiling count as missing.
//
// Vertices are handed on with grid coordinates counted from 0 (node (1, 1) at (0, 0)) and a drawing
// code: 1 continue, 2 start on the boundary, 3 start inside, 4 finish on the boundary, 5 finish a closed
// contour, 6 the initial pen request; plus 10 for a level at or below zero.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

namespace plot {

// Receives one vertex: x, y, drawing code, level index (1-based).
using ContourVertex = std::function<void(float x, float y, int iflag, int icv)>;

// Traces every level of the grid z (node (i, j) at z[(j - 1) * nrz + i - 1]) and draws the contours
// with gcntrdrcnt, stroking each finished one. The bit map must hold 2 * nx * ny * ncv bits.
void gcontr(std::span<const float> z, int nrz, int nx, int ny, std::span<const float> cv, int ncv, float zmax,
            std::span<std::uint32_t> bitmap);
// The same tracing with the vertices handed to vertex instead.
void trace_contours(std::span<const float> z, int nrz, int nx, int ny, std::span<const float> cv, int ncv,
                    float zmax, std::span<std::uint32_t> bitmap, const ContourVertex& vertex);

// Draws one vertex: a move for codes 2, 3, 6, a line for codes 1, 4, 5 in the level's colour (line
// style 4 for levels at or below zero).
void gcntrdrcnt(float x, float y, int iflag, int icv);

// The bit map: bit n (from 0) is bit n mod 32 of word n / 32 (words counted from 0 here).
// Clears the words that hold bits 0 to n - 1.
void gcntrfill0(std::span<std::uint32_t> bitmap, int n);
// 1.0 when bit n is set, else 0.0.
float gcntriget(std::span<const std::uint32_t> bitmap, int n);
void gcntrmark1(std::span<std::uint32_t> bitmap, int n);

// Number of 32-bit words the bit map needs for a grid and a number of levels.
int bitmap_words(int nx, int ny, int ncv);

}  // namespace plot
