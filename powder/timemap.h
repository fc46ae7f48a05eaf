// The binning of the bank read last: how channel numbers become positions (time of flight in
// microseconds, two-theta in centidegrees, energy in keV) and back. Map types (CONS, LOG6 and a
// TIME_MAP loaded from the raw file) keep a table of channel segments; the others are formulas of the
// four coefficients of the bank header.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace powder {

inline constexpr int kMaxTimeMapEntries = 1024;  // segments, the end marker included
// toftocn's channel for a position beyond the end of a map.
inline constexpr int kChannelBeyondMap = 100000;

struct TimeMapEntry {
  int first = 0;  // first channel of the segment
  int start = 0;  // start time of that channel, in clock ticks
  int width = 0;  // width of each channel of the segment, in clock ticks
};

// The current binning.
struct Timemapcom {
  float clock = 0;  // nanoseconds a tick (map types)
  int ntmap = 0;    // entries in use; 0 = no map
  std::array<TimeMapEntry, kMaxTimeMapEntries> itmap{};
  std::string btype = "    ";  // the first four characters of the binning type ("TIME" for a TIME_MAP)
  std::array<float, 4> bcoef{};
};
extern Timemapcom timemapcom;

// Sets up the binning of a bank of nch channels. status 0, or 1 when no usable binning results (a LOG6
// clock factor other than 102.4 or 409.6, a LOG6 map that needs more entries than the table holds, an
// unknown binning type, or coefficients that the type's formulas would divide by zero or could not
// hold); each failure prints its message on the terminal.
void timemap(std::string_view btype, const std::array<float, 4>& coef, int nch, int& status);

// Loads time map number map_number from the raw file on unit, searching the blocks from the header
// record first_header on. end_channel := the channel after the last one the map covers. status 0; 1 an
// invalid header or an unusable map (message on the terminal); 2 no such map before the end of the
// file. A data record that cannot be read ends the run through flgchk.
void redtmap(int unit, int first_header, int map_number, int& end_channel, int& status);

// Position (the start of the channel for map and SLOG types) and width of channel ch. status 1 when the
// channel lies outside the binning (position 0 and width 0 for a map type), for RALF (nothing set), for
// a SLOG position above B2 and for a CONQ or COND two-theta that does not exist (17000 and 1).
void cntotof(int ch, float& position, float& width, int& status);

// The channel of a position. status 1 with channel 0 below a map, channel 100000 beyond it; also status 1
// and channel 0 when the position has no channel under the binning's formula.
void toftocn(float position, int& channel, int& status);

// The "EDS " channel toftocn remembers between calls (0 at the start of the run).
int& toftocn_eds_channel();

}  // namespace powder
