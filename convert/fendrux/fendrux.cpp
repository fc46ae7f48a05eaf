// FENDRUX: converts a powder pattern in the DBWS data format (a title line, then lines of eight counts)
// into a raw powder data file: the title, a BANK line of constant-step binning and the counts in the
// STD layout, as text lines.
//
// The raw-data reader takes the positions of the points from the BANK line, so the position of the
// first point and the step are asked and written there (in centidegrees): the file is ready for the
// powder preparation program as it stands. The input is read whole before the output is written
// beside its final name and renamed into place.
#include <array>
#include <string>
#include <vector>

#include "convert/std_counts.h"
#include "runtime/records/compact.h"
#include "runtime/dialogue/dialogue.h"
#include "runtime/files/file_door.h"
#include "runtime/fio.h"
#include "runtime/records/format.h"
#include "runtime/startup.h"
#include "runtime/stop.h"
#include "runtime/files/system.h"
#include "runtime/text.h"
#include "runtime/files/units.h"

namespace convert {

namespace {

using runtime::kUnitOut;
using runtime::write_unit;

constexpr int kNameLength = 80;
constexpr int kTitleLength = 80;
constexpr int kPerLine = 8;
// The most points the raw-data reader takes in one bank.
constexpr int kMaxPoints = 90000;
constexpr float kMostStart = 180.0f;  // degrees 2-theta, either side of 0

[[noreturn]] void fail(std::string_view text) {
  write_unit(kUnitOut, "(A)", {text});
  runtime::stop("", runtime::kStopFailed);
}

// The title and the counts of the DBWS file open on unit 1. The count list ends at the end of the
// file or at the first line that cannot be read (with a warning); a short line reads its missing
// counts as zero.
void read_dbws(const std::string& file, std::string& title, std::vector<double>& counts) {
  int status = runtime::units().read_line(1, title);
  if (status == runtime::kIoEnd) fail(" **** ERROR - " + file + " is empty ****");
  if (status != runtime::kIoOk) runtime::flgchk(status, 1);
  title.resize(kTitleLength, ' ');
  static const runtime::Format format("(8I8)");
  std::string line;
  for (int number = 2;; ++number) {
    status = runtime::units().read_line(1, line);
    if (status == runtime::kIoEnd) return;
    if (status != runtime::kIoOk) runtime::flgchk(status, 1);
    std::array<int, kPerLine> c{};
    const std::array<runtime::InItem, kPerLine> items = {c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]};
    const std::array<std::string, 1> records = {line};
    if (runtime::read_format(format, records, items) != runtime::kIoOk) {
      write_unit(kUnitOut, "(A,I6,A,I6,A)",
                 {" **** WARNING ***** Line", number, " of the data file cannot be read; the list ends there with",
                  static_cast<int>(counts.size()), " counts"});
      return;
    }
    // A ninth count, or digits of a count wider than its field, would be lost without a word.
    if (text_beyond(line, 8 * kPerLine)) {
      write_unit(kUnitOut, "(A,I6,3A)",
                 {" **** ERROR - Line", number, " of ", file, " does not match its layout: text after column 64 ****"});
      fail(" Nothing written");
    }
    if (counts.size() + kPerLine > static_cast<std::size_t>(kMaxPoints)) {
      write_unit(kUnitOut, "(3A,I6,A)",
                 {" **** ERROR - ", file, " holds more than", kMaxPoints, " counts, more than a bank holds ****"});
      runtime::stop("", runtime::kStopFailed);
    }
    counts.insert(counts.end(), c.begin(), c.end());
  }
}

}  // namespace

void fendrux() {
  std::string input(kNameLength, ' ');
  runtime::redtrmc("Enter input DBWS datafile name", 1, input);
  const std::string in_file(runtime::rtrim(input));
  runtime::OpenOptions in;
  in.file = in_file;
  in.status = "OLD";
  in.action = runtime::Action::read;
  int status = runtime::units().open(1, in);
  if (status != runtime::kIoOk) {
    write_unit(kUnitOut, "(3A)", {" **** ERROR - Cannot open ", in_file, " ****"});
    runtime::flgchk(status, 1);
  }
  std::string output(kNameLength, ' ');
  runtime::redtrmc("Enter output ZELM datafile name", 1, output);
  const std::string out_file(runtime::rtrim(output));
  if (out_file.empty()) fail(" **** ERROR - No output file name given ****");
  if (runtime::same_file(in_file, out_file)) {
    fail(" **** ERROR - The output " + out_file + " is the input file; nothing written ****");
  }
  // A name where no output can be written (a folder, a file the user may not write) is refused now,
  // before the scale is asked for; the output is still written only once it is complete.
  runtime::stop_unless_writable(out_file, runtime::FileRole::output);
  float start = 0;
  float step = 0;
  runtime::redtrmr("Enter 2-theta of the first point and the step, in degrees", 1, start);
  // The BANK line holds the start in centidegrees (F12.4); an infinite or huge one would not be a number
  // there.
  while (!(start >= -kMostStart && start <= kMostStart)) {
    write_unit(kUnitOut, "(A)", {" **** The first 2-theta must be a number from -180 to 180 degrees - try again ****"});
    runtime::redtrmr("Enter 2-theta of the first point and the step, in degrees", 0, start);
  }
  runtime::redtrmrl("Enter the 2-theta step in degrees", 1, 0.0f, 180.0f, 1, step);

  std::string title;
  std::vector<double> read;
  read_dbws(in_file, title, read);
  runtime::units().close(1);
  const int bad = first_unfit(read);
  if (bad >= 0) {
    report_unfit(in_file, bad + 1, read[bad]);
    fail(" Nothing written");
  }
  std::vector<int> counts(read.begin(), read.end());
  const int n = static_cast<int>(counts.size());

  std::vector<std::string> lines = {
      title,
      runtime::fmt("(A,2I5,A,2F12.4,A)",
                   {"BANK 1 ", n, std_record_count(n), " CONS", start * 100.0f, step * 100.0f, " 0 0 STD"}),
  };
  for (std::string& r : std_records(counts)) lines.push_back(std::move(r));
  runtime::OpenOptions out;
  status = runtime::write_beside(out_file, "", out, [&](int unit) {
    for (const std::string& l : lines) {
      const int st = runtime::write_unit(unit, "(A)", {l});
      if (st != runtime::kIoOk) return st;
    }
    return runtime::kIoOk;
  });
  // Written and in place, its folder not durable: said as such, never as a file not written.
  if (status == runtime::kIoNotDurable) runtime::flgchk(status, 2);
  if (status != runtime::kIoOk) {
    write_unit(kUnitOut, "(3A)", {" **** ERROR - Cannot write ", out_file, " ****"});
    runtime::flgchk(status, 2);
  }
  runtime::stop("", runtime::kStopNormal);
}

}  // namespace convert

int main(int argc, char** argv) {
  return runtime::run_program(argc, argv, [] { convert::fendrux(); });
}
