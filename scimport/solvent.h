// Solvent scattering: the two refinable coefficients Asolv and Usolv of each histogram, their
// refinement flags and damping factor, in the record "HST nnFSOLV " (2F10.3,3X,A,I5), and the
// constraints on them across histograms (codes "FS1 " and "FS2 ").
#pragma once

#include <string_view>

namespace scimport {

void edtsolv(int unit);
// Asks "Enter new <name> damping factor (0 to 9)" until the answer is 0 to 9.
void setdamp(std::string_view name, int& damping);

}  // namespace scimport
