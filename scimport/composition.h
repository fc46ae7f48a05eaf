// The experiment's atom-type table (" EXPR  NATYP" and the slots " EXPR ATYPnn"), the unit-cell
// composition of a phase with the numbers derived from it (F(000), formula weight, density, linear
// absorption coefficients), and the scattering data of one atom type read from its " AFAC " records.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "runtime/records/keys.h"

namespace scimport {

inline constexpr int kMaxAtomTypes = 36;

// Registers an atom type (8 characters, upper case) or adds adjustment to its atom count. A type the
// table or the scattering-factor data file cannot take is asked again, and atom_type is replaced.
void typins(int unit, std::string& atom_type, int adjustment);
// Removes the type from the table when its count is 0 or less.
void typdel(int unit, std::string_view atom_type);

// The scattering data of one atom type; missing records give zeros (g 2.0 without a <j2> record).
struct TypeData {
  float weight = 0;
  float length = 0;                   // neutron scattering length
  std::array<float, 9> xray{};        // A1 B1 A2 B2 A3 B3 A4 B4 C
  std::array<float, 10> anomalous{};  // f', f'' of radiation 1, then 2 ... 5
  std::array<float, 7> absorption{};  // five X-ray cross-sections, neutron constant and per-angstrom terms
  std::array<float, 9> j0{};
  std::array<float, 9> j2{};
  float g = 2.0f;
};
void rdtypdt(int unit, std::string_view atom_type, TypeData& data);

// The unit-cell composition editor of phase (1-9); the phase table is handed on to the form-factor menu.
void edtcomp(int unit, int phase, const runtime::PhaseFlags& phase_table);

}  // namespace scimport
