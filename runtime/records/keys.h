// Experiment-file keys and the vocabulary of histograms and phases: key prefixes, histogram type codes
// and their status flags, the histogram-type and phase-type records, the history records, and the
// small selection dialogues that step through histograms and phases.
//
// A selection that finds nothing to choose returns 0; every caller takes 0 as "nothing chosen".
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace runtime {

inline constexpr int kMaxPhases = 9;
inline constexpr int kMaxHistograms = 99;
// Type codes per " EXPR  HTYPk" card.
inline constexpr int kTypesPerCard = 12;
// A type table that holds every card of the largest experiment.
inline constexpr int kTypeTableSize = 108;

// Object prefixes (6 characters): "HST " and nn as I2; "CRS", p as I1 and two blanks; "HAP", p as I1
// and nn as I2.
std::string hstkey(int histogram);
std::string crskey(int phase);
std::string hapkey(int phase, int histogram);

// Histogram type code, 4 characters: column 1 'P' powder or 'S' single crystal; column 2 'N' neutron or
// 'X' X-ray; column 3 'C' constant wavelength, 'T' time of flight or 'E' energy dispersive; column 4
// the status flag.
inline constexpr char kPowder = 'P';
inline constexpr char kSingleCrystal = 'S';
inline constexpr char kStatusUsed = ' ';         // used in least squares
inline constexpr char kStatusNotUsed = '*';      // left out of least squares
inline constexpr char kStatusUnprocessed = 'R';  // needs processing
inline constexpr char kStatusNoDmin = 'E';       // powder: minimum d-spacing not set
inline constexpr char kStatusAborted = 'X';      // preparation started and never finished
inline constexpr char kStatusDummy = 'D';        // powder: a dummy pattern
inline constexpr char kStatusPeaks = 'F';        // single crystal
inline constexpr char kStatusPeaksUnused = 'G';  // single crystal
inline constexpr char kStatusGenerated = 'I';    // single crystal
inline constexpr char kStatusNew = 'N';          // single crystal

// Column n (1-4) of a type code; a short code reads as blank-padded.
inline char type_char(std::string_view code, int n) {
  return static_cast<std::size_t>(n) <= code.size() ? code[static_cast<std::size_t>(n - 1)] : ' ';
}
inline bool is_powder(std::string_view code) {
  return type_char(code, 1) == kPowder;
}
inline char status_flag(std::string_view code) {
  return type_char(code, 4);
}

// Phase flags of " EXPR NPHAS " (a phase is present when its flag is above 0).
inline constexpr int kPhaseAbsent = 0;
inline constexpr int kPhaseNuclear = 1;
inline constexpr int kPhaseNuclearMagnetic = 2;
inline constexpr int kPhaseMagnetic = 3;
inline constexpr int kPhaseMacromolecular = 4;
using PhaseFlags = std::array<int, kMaxPhases>;

// Reads " EXPR  NHST " and the " EXPR  HTYPk" cards: codes 12(k-1)+1 .. 12k of each card go into
// types[] as far as the table reaches. A missing count gives 0 and leaves the codes alone; a count that
// is negative, above 99 or larger than the table stops the run with a message.
void rdhtyp(int unit, int& count, std::span<std::string> types);
// Writes the count and the cards of the codes 1 .. count (a count above 99 or above the table stops), in
// the order that keeps every counted histogram typed at each step: the codes before a count that grows.
void wrhtyp(int unit, int count, std::span<const std::string> types);

// The nine phase flags; (15I3) for older files whose value column 3 is not blank; zeros when missing.
void getnphas(int unit, PhaseFlags& flags);

// Prints the last history record on the listing unit and gives its number + 1 (1 when there is none).
// Moves the store's next-record position of the unit.
void ghstry(int unit, int listing_unit, int& next);
// The key of history record n: "    HSTRY" and n as I3.
std::string hstrykey(int n);

// Prints the histogram's number, bank, angle or wavelengths, title and status on the terminal.
void wrhnam(int unit, int histogram, std::string_view type);

// Chooses a phase: asks when more than one is present and phase is not 0; otherwise phase 0 becomes
// the first present phase. With no phase present: says so, phase := 0.
void newphas(const PhaseFlags& flags, int& phase);
// Asks for a histogram number in 1 .. count. With no histogram: says so, histogram := 0.
void newhst(int count, std::span<const std::string> types, int& histogram);
// Steps cyclically to the next histogram not flagged '*' (the current one last); 0 when none.
void nexthst(int count, std::span<const std::string> types, int& histogram);
// As nexthst, to the next such powder histogram; 0 when none.
void nextphst(int count, std::span<const std::string> types, int& histogram);

// The answer newhst keeps between calls (what "," or "/" keep); tests reset it.
int& newhst_last_answer();

}  // namespace runtime
