// The diffractometer's side of a single-crystal import: finding and opening the reflection data file
// (opncad4) and turning the orientation matrix UB into the crystal's lattice constants and the three
// orientation angles kept with the histogram (abcpco).
#pragma once

#include <string>

#include "cryst/matrix.h"

namespace scimport {

inline constexpr int kDataFileNameLength = 66;

// Opens the single-crystal data file for sequential reading, positioned at its first record. name (66
// characters) is the default on entry (blank for none) and the name used on return; asked := 1 when the
// name had to be asked at the terminal. Never returns without an open file: "QUIT" at the name prompt
// and Q at the confirmation stop the run.
void opncad4(int& unit, std::string& name, int& asked);

// The values opncad4 keeps between calls, as at the start of a run (tests start many runs).
void reset_opncad4_state();

// Lattice constants (a, b, c; alpha, beta, gamma) and the orientation angles (phi, chi, omega) of the
// orientation matrix UB, the angles signed by the axis senses of the goniometer block. Single precision
// throughout; phi and omega come back in 0-360.
void abcpco(const cryst::Mat3& ub, cryst::Vec3& cell, cryst::Vec3& angles, cryst::Vec3& orient);

// Whether UB is too close to singular to describe a crystal: its determinant is 0, or its condition
// number (Frobenius norms of UB and its inverse, in double precision) passes what single-precision
// data can carry. Judged relative to the matrix's size, since det(UB) = 1/V is tiny for large cells.
bool ub_singular(const cryst::Mat3& ub);

}  // namespace scimport
