// Instrument parameter files: a diffractometer's constants (axis senses, geometry ...), one item per
// record, in the keyed 80-character record format of the experiment file. An experiment registers the
// instrument files it uses under numbers 1, 2, ... by copying each file's records into its own:
//   "INST  NINSTS"            number of registered instruments (I5)
//   "INST" + I2 + "  IFIL"    two blanks and the instrument file name
//   "INST" + I2 + item        each record of the instrument file, item = columns 7-12 of its key
// ("INST 1CHIR  " is item "CHIR  " of instrument 1); "HST  n  INST" (I5) names a histogram's instrument.
#pragma once

#include <string>
#include <string_view>

namespace cryst {

inline constexpr int kInstFileNameLength = 66;
inline constexpr int kMaxInstruments = 99;

// Chooses the instrument of a histogram: lists the registered instruments and asks which to use (mode
// "LOCATE  ") or which to replace (mode "REPLACE "; any other mode asks as "REPLACE " does but registers
// only a new number). A new number, or one to replace, is registered: opninst asks for the file, whose
// records are then copied into the experiment file, and the file is closed again, so its slot of the
// keyed store is free for the next keyed file. With no instrument registered, the file is asked for at
// once and becomes instrument 1. inst := the number chosen.
void zlginst(int iuexp, int nhst, std::string_view mode, int& inst);

// Asks for an instrument parameter file and opens it as a keyed file (files of older record layouts are
// converted into a scratch copy). name: the proposed file name (66 characters) on entry, offered when
// it exists; the chosen one on return. The last name chosen in this run is offered as the default
// ("/"). label names the kind of instrument in the prompt. With new_file non-zero a missing file is
// created. "QUIT" stops the run with "Program stopped in OPNINST". iunit: where the search for a free
// unit starts on entry, the unit opened on return.
void opninst(int& iunit, int new_file, int unused, std::string& name, std::string_view label);

// The name opninst offers as the default (blank at program start); tests reset it.
std::string& opninst_default();

}  // namespace cryst
