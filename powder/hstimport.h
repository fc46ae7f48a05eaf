// The first step of every powder histogram: its profile file NAME.Pnn made from one bank of the raw
// data file (hstread) or, for a dummy histogram, from its binning alone (hstgen). Both leave the
// profile file open on the profile unit for the point processing and the matching. A profile unit above
// 0 on entry is a new, empty profile file already open (one written beside NAME.Pnn, see write_prf_whole)
// and receives the points; 0 creates NAME.Pnn in place.
#pragma once

#include <string>

namespace powder {

// Reads the bank of histogram n named by "HST  n BANK " from the raw file of "HST  n  HFIL" (and the same
// bank of the incident-spectrum file of "HST  n  MFIL" for a measured spectrum), sums CLUMP channels into
// each point, keeps the points below the start of the last excluded region and writes them into a new
// profile file. "HST  n CHANS" then holds the number of points; the type code's fourth character becomes
// blank. Data that cannot be imported stops the run with a message and the stop text "Error in HSTREAD"
// (status 1), leaving the histogram's type code as it was.
void hstread(int experiment_unit, int listing_unit, int histogram, std::string& type, int& profile_unit);

// Builds the profile file of a dummy histogram from "HST  n DUMMY" (channel count, binning type and
// coefficients) and "HST  n CHANS" (offset and clump): positions and widths from the binning, every
// other word as a dummy point has it. A binning that gives no positions stops the run ("Error in
// HSTGEN", status 1).
void hstgen(int experiment_unit, int listing_unit, int histogram, const std::string& type, int& profile_unit);

}  // namespace powder
