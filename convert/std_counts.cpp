/*
 * Turns channel values into STD data records. first_unfit finds the first value that does not
 * round into kStdCountMin..kStdCountMax, and report_unfit names it; the caller reads a spectrum,
 * checks it with first_unfit, and only then rounds with nearest and packs the counts with
 * std_records.
 */
#include "convert/std_counts.h"

#include <cmath>

#include "runtime/fio.h"
#include "runtime/records/format.h"
#include "runtime/files/units.h"

namespace convert {

int nearest(double count) {
  return static_cast<int>(std::round(count));
}

// Compares the rounded value, so a value just outside the range that rounds into it still fits;
// NaN and infinities never fit.
bool std_count_fits(double count) {
  if (!std::isfinite(count)) return false;
  const double rounded = std::round(count);
  return rounded >= kStdCountMin && rounded <= kStdCountMax;
}

int first_unfit(std::span<const double> counts) {
  for (std::size_t i = 0; i < counts.size(); ++i) {
    if (!std_count_fits(counts[i])) return static_cast<int>(i);
  }
  return -1;
}

void report_unfit(std::string_view file, int channel, double count) {
  runtime::write_unit(runtime::kUnitOut, "(4A,I6,A,1P,E12.4,A/A,I7,A,I7)",
                      {" **** ERROR - File ", file, ":", " channel", channel, " has the count", count,
                       " ****", " The raw data file holds counts from", kStdCountMin, " to", kStdCountMax});
}

// Ceiling division: n = kStdPerRecord + 1 gives 2 records; n of zero or less gives 0.
int std_record_count(int n) {
  return n > 0 ? (n - 1) / kStdPerRecord + 1 : 0;
}

std::vector<std::string> std_records(std::span<const int> counts) {
  static const runtime::Format format("(10I8)");
  std::vector<std::string> records;
  const int n = static_cast<int>(counts.size());
  for (int c = 0; c < n; c += kStdPerRecord) {
    std::vector<runtime::OutItem> items;
    // The last record is padded with zeros, so exactly std_record_count(n) full records come back.
    for (int j = c; j < c + kStdPerRecord; ++j) items.emplace_back(j < n ? counts[j] : 0);
    records.push_back(runtime::fmt(format, items));
  }
  return records;
}

bool text_beyond(std::string_view line, std::size_t width) {
  // Only a character other than blank or tab after the first width characters counts; trailing
  // blanks pass.
  return line.size() > width && line.find_first_not_of(" \t", width) != std::string_view::npos;
}

}  // namespace convert
