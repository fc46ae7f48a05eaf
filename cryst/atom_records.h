// The atom records of a phase in the experiment file: per atom an "A" record (type, position,
// occupancy, label, site multiplicity, flags) and a "B" record (displacement parameters), keyed by the
// phase prefix, "AT", the atom number as I3 and the letter ("CRS1  AT 12A" for atom 12 of phase 1).
// The records are written by the editor and the refinement program beside the suite.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace cryst {

// Results of redatm besides 0 (both records read).
inline constexpr int kAtomNoB = 1;  // the "B" record is missing (the keyed store's not-found status)
inline constexpr int kAtomNoA = 2;  // the "A" record is missing

// Reads the atom whose "A" record has the 12-character key; its "B" key is the first 11 characters of
// key followed by "B" (whatever key's last letter is).
//   "A" (2X,A,4F10.0,A,F4.0,1X,3A): type (8 characters), x, y, z, site fraction, label (8 characters),
//       multiplicity, three one-character flags;
//   "B" (62X,4A): four one-character flags; then, when the first flag is 'I', Uiso (F10.0) into u[0]
//       with u[1..5] = 0, otherwise (6F10.0) U11, U22, U33, U12, U13, U23.
// Returns 0, kAtomNoA (nothing is changed) or kAtomNoB (the "A" fields are read, the displacement
// fields and bflags are unchanged). A field that does not fit its edit stops the run with a message.
int redatm(int iuexp, std::string_view key, std::string& type, std::array<float, 3>& xyz, float& frac,
           std::string& label, float& mult, std::array<float, 6>& u, std::array<char, 4>& bflags,
           std::array<char, 3>& aflags);

}  // namespace cryst
