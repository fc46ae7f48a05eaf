// Loading the phase, its crystals and the diffractometer of a histogram from the experiment file:
// phasdat fills the cell of a phase (cryst::cell) and its crystal offsets (block inst); instdat the
// instrument of a histogram (block inst and all) with the axis senses, goniometer angles and matrices
// (cryst::set_angs); gettimtbl, called by instdat, the time-of-flight channel table.
#pragma once

namespace screduce {

// Phase iphas (1-9). More than 9 crystals named for a phase stops the run with a message.
void phasdat(int iuexp, int iphas);

// Histogram ihst. When a known instrument type lacks the histogram's goniometer chi, the histogram
// number is asked for again until a single-crystal histogram that has it is given; ihst then holds the
// number answered. An axis sense other than +1 or -1 (a missing record reads 0) stops the run.
void instdat(int iuexp, int& ihst);

// The channel table of histogram ihst by the instrument's table type. More channels than the table
// holds stop the run.
void gettimtbl(int iuexp, int ihst);

}  // namespace screduce
