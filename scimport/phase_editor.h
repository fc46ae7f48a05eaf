// The phase editor: creates, lists, edits, retypes, copies (from another experiment file) and deletes
// the phases of an experiment (at most 9), with the entry and check of a phase's space-group symbol.
// Every change of the phase table " EXPR NPHAS " is written back at once.
#pragma once

#include <string_view>

#include "runtime/records/keys.h"

namespace scimport {

// The command loop; returns when the user gives X.
void edtphas(int exp_unit, int term_unit);

// Asks for a phase and deletes all its records (a phase with atoms is refused). count and flags are
// updated; the caller writes the phase table. The last argument is not used.
void phasdel(int exp_unit, int& count, runtime::PhaseFlags& flags, int unused);

// Shows the phase's space-group symbol and asks for a new one until the interpreter accepts it (or "/"
// keeps the old one); the description goes to out_unit. phase_prefix: "CRS", the phase digit, blanks.
void spsgsym(int exp_unit, int out_unit, std::string_view phase_prefix);

}  // namespace scimport
