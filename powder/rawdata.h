// Raw powder data files and incident-spectrum files: 80-character records, a title, an optional
// "Instrument parameter" line, then blocks of a header record and its data records. A BANK block holds
// the points of one bank in one of three layouts (STD counts with counter numbers, ESD intensities with
// standard deviations, ALT positions with intensities and deviations); a TIME_MAP block holds a time map
// that BANK blocks of the binning type TIME_MAP refer to.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace powder {

// The most points a bank may hold (the size of the importer's point arrays).
inline constexpr int kMaxRawPoints = 90000;

// readhst statuses.
inline constexpr int kRawOk = 0;
inline constexpr int kRawBadHeader = 1;
inline constexpr int kRawNoBank = 2;
// The bank cannot be read into positions: more points than the arrays hold, a binning or time map that
// cannot be set up, or time-of-flight channels whose widths are not positive (message on the terminal).
inline constexpr int kRawUnusable = 3;

// Finds and opens the raw data file name (66 characters, blank-padded) on a unit from getunit(unit),
// asking at the terminal while the name is blank, names no file, or names one that cannot be opened.
// The user may replace the name. "QUIT" stops the run ("Program stopped in OPNRAW"), Q at the check of
// the header "TARVEK aborted".
void opnraw(int& unit, std::string& name);
// The default name opnraw remembers (blank at the start of the run); tests reset it.
std::string& opnraw_default();

// Parses a BANK or TIME_MAP header record. btype: the binning type token (8 characters); coef: the
// coefficients the header gives replace the first ones (the others keep their values); layout: "STD ",
// "ESD " or "ALT ". status 0 for a valid header, 1 otherwise (a record of another kind, a field that is
// not a number where a number belongs, a negative count).
void extrbnk(std::string_view header, int& number, int& count, int& nrec, std::string& btype,
             std::array<float, 4>& coef, int& status, std::string& layout);

// The five-line message of a header that cannot be parsed.
void hdrerr(std::string_view record);

// Reads bank number bank of the raw file on unit into positions, intensities and variances (one entry
// per point; the spans must hold kMaxRawPoints or the bank's point count). htype: the histogram type
// code (time-of-flight intensities become per microsecond). title: the file's title (66 characters).
// status: kRawOk, kRawBadHeader, kRawNoBank or kRawUnusable.
void readhst(int unit, int bank, std::string_view htype, std::string& title, int& npoints,
             std::span<float> position, std::span<float> intensity, std::span<float> variance, int& status);

// Point ich (0 = restart) of the bank whose data records begin at first_record, of nchan points in the
// layout: position, intensity, variance, width (in/out: the last point keeps the width of the point
// before it in the ALT layout) and the number of counters. A data record that cannot be read ends the
// run: " The record requested was " and its number, then flgchk.
void getrawpt(int unit, std::string_view layout, int first_record, int ich, int nchan, float& position,
              float& intensity, float& variance, float& width, int& counters);

}  // namespace powder
