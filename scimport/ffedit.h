// The form-factor editors: the menu reached from the composition editor (edtff), the X-ray (edtxff) and
// magnetic (edtmff) coefficient editors with their data-point editor (edtffdat) and plots, and the key
// parts of the " AFAC " record family (atfftyp).
//
// " AFAC " records of an atom type: tttt + 2 blanks X-ray coefficients (9F7.4); tttt + " M" magnetic
// <j0>, tttt + " N" <j2> and the Lande g factor; ss + "_" + isotope the neutron data; ss + "_XAN"
// anomalous terms, ss + "_XAB" absorption cross-sections, ss + "_SIZ" size data.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "runtime/records/keys.h"

namespace scimport {

inline constexpr int kMaxFormFactorPoints = 100;

void edtff(int unit, const runtime::PhaseFlags& phase_table);
void edtxff(int unit);
void edtmff(int unit);
// Edits n points (0-100) of sin(theta)/lambda s and form factor f in place.
void edtffdat(int& n, std::span<float> s, std::span<float> f);
// The scattering code (4 characters) and the neutron code (6 characters) of an atom name.
void atfftyp(std::string_view name, std::string& tttt, std::string& neutron_code);

// Forgets the graphics start-up of the editors' plots (a run starts graphics once; tests start many).
void reset_ffedit_state();

}  // namespace scimport
