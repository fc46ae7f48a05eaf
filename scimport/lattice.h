// The lattice constants of a phase: asking and storing them (latparm, getcell), checking the lattice
// symmetry of the entered cell against the phase's space group (latchek), and asking and storing their
// standard deviations (latsgma, getclsg). The Laue class and unique axis come from the current space
// group in cryst::spgcomi().
#pragma once

#include <string_view>

#include "cryst/matrix.h"

namespace scimport {

// Shows, asks and stores the lattice constants and cell volume of the phase (prefix: "CRS", the phase
// digit and blanks).
void latparm(int unit, std::string_view phase_prefix);
// Asks the constants the Laue class leaves free and fills in the others; the values on entry are the
// defaults that ',' and '/' keep.
void getcell(int unit, std::string_view phase_prefix, cryst::Vec3& abc, cryst::Vec3& angles);
// The lattice symmetry of the stored cell against the space group; status 1 when the user must enter
// space group and cell again, else 0.
void latchek(int unit, int& status, std::string_view phase_prefix);
// Shows, asks and stores the standard deviations of the lattice constants.
void latsgma(int unit, std::string_view phase_prefix);
void getclsg(int unit, std::string_view phase_prefix, cryst::Vec3& sig_abc, cryst::Vec3& sig_angles);

// Lattice symmetry of a reciprocal metric (r1..r6 as celvol gives it).
enum class Lattice {
  cubic,
  tetragonal,
  orthorhombic,
  hexagonal,
  rhombohedral,
  monoclinic_a,
  monoclinic_b,
  monoclinic_c,
  triclinic
};
Lattice lattice_of(const cryst::Six& metric);

// The values latparm keeps between calls, as at the start of a run (tests start many runs).
void reset_lattice_state();

}  // namespace scimport
