// The counts of a raw data file in the STD layout. The raw-data reader takes each 8-character field of
// a data record as a 2-character counter number and a 6-character count (10(I2,F6.0)), so a count the
// converters write with (I8) must stay within six characters: -99999 to 999999.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace convert {

inline constexpr int kStdCountMin = -99999;
inline constexpr int kStdCountMax = 999999;
inline constexpr int kStdPerRecord = 10;

// Whether a count (before rounding to an integer) is one the STD layout holds once rounded.
bool std_count_fits(double count);

// The index of the first count the STD layout cannot hold, or -1.
int first_unfit(std::span<const double> counts);

// Says on the terminal that count number channel (from 1) of file cannot be written in the STD layout.
void report_unfit(std::string_view file, int channel, double count);

// The number of STD data records for n counts (0 for none).
int std_record_count(int n);

// The STD data records of the counts: ten (I8) fields each, the fields after the last count zero.
std::vector<std::string> std_records(std::span<const int> counts);

// The nearest integer, halves away from zero (the count is known to fit).
int nearest(double count);

// Whether a data line holds anything but blanks and TABs from column width + 1 on: its fields end at
// column width, and a longer number or an extra field would otherwise be cut off unseen.
bool text_beyond(std::string_view line, std::size_t width);

}  // namespace convert
