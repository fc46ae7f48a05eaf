// PELQUIS: converts a run of consecutively numbered energy-dispersive spectra of the X17B beamline into
// raw powder data files, one per spectrum: a title record, a BANK record with the energy calibration
// (binning " EDS") and the counts in the STD layout, as 80-byte records without line ends.
//
// Each output is read whole from its input first and then written beside its final name and renamed
// into place, so that an output exists only when complete and an input is never changed; an output that
// is a device or FIFO is written into it in place.
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "convert/std_counts.h"
#include "runtime/records/compact.h"
#include "runtime/dialogue/dialogue.h"
#include "runtime/files/file_door.h"
#include "runtime/fio.h"
#include "runtime/records/format.h"
#include "runtime/files/replace.h"
#include "runtime/startup.h"
#include "runtime/stop.h"
#include "runtime/files/system.h"
#include "runtime/text.h"
#include "runtime/files/units.h"

namespace convert {

namespace {

using runtime::kUnitOut;
using runtime::write_unit;

constexpr int kNameLength = 255;
constexpr int kMinChannels = 3;     // n - 1 channels are read and channel 1 takes channel 2
constexpr int kMaxChannels = 8001;  // 8000 channels are held
constexpr int kLastNumber = 999;    // the number is written with three digits
constexpr int kRecordLength = 80;
constexpr char kEdfFile[] = "EDF.";

// One spectrum as read from its file.
struct Spectrum {
  std::array<int, 6> date{};
  std::string title = std::string(40, ' ');
  int n = 0;
  float multiplier = 0;
  float tth = 0;
  std::array<float, 4> coef{};
  std::vector<int> counts;
};

// Why a file is not converted although the run goes on.
struct Skip {};

[[noreturn]] void fail(std::string_view text) {
  write_unit(kUnitOut, "(A)", {text});
  runtime::stop("", runtime::kStopFailed);
}

// Reads a text file line by line with the layouts of its lines; a line that is missing or does not
// match its layout ends the run.
class LineReader {
 public:
  LineReader(int unit, std::string file) : unit_(unit), file_(std::move(file)) {}
  void skip(int lines = 1) {
    std::string line;
    for (int i = 0; i < lines; ++i) next(line);
  }
  void read(std::string_view format, std::initializer_list<runtime::InItem> items) {
    std::string line;
    next(line);
    if (runtime::read_format(format, line, items) != runtime::kIoOk) {
      write_unit(kUnitOut, "(A,I6,2A)", {" **** ERROR - Line", number_, " of ", file_});
      runtime::badfield(runtime::rtrim(line), format);
    }
    last_ = std::move(line);
  }
  // Whether the line read last has text after its first width columns; says so when it has.
  bool overlong(std::size_t width) const {
    if (!text_beyond(last_, width)) return false;
    write_unit(kUnitOut, "(A,I6,3A,I3,A)",
               {" **** ERROR - Line", number_, " of ", file_, " does not match its layout: text after column",
                static_cast<int>(width), " ****"});
    return true;
  }

 private:
  void next(std::string& line) {
    ++number_;
    const int status = runtime::units().read_line(unit_, line);
    if (status == runtime::kIoEnd) {
      fail(" **** ERROR - " + file_ + " ends before line " + std::to_string(number_) + " ****");
    }
    if (status != runtime::kIoOk) runtime::flgchk(status, unit_);
  }
  int unit_;
  std::string file_;
  int number_ = 0;
  std::string last_;
};

int open_read(int unit, const std::string& file) {
  runtime::OpenOptions o;
  o.file = file;
  o.status = "OLD";
  o.action = runtime::Action::read;
  return runtime::units().open(unit, o);
}

// The energy-conversion coefficients and the diffraction angle from "EDF.".
void read_edf(Spectrum& s) {
  const int unit = 3;
  if (const int status = open_read(unit, kEdfFile); status != runtime::kIoOk) {
    // Then the cause, and what stands at the name when it is no file, as for a raw file.
    write_unit(kUnitOut, "(A)", {" **** ERROR - Cannot open the energy conversion file EDF. ****"});
    runtime::name_io_failure(status);
    runtime::stop("", runtime::kStopFailed);
  }
  LineReader in(unit, kEdfFile);
  for (float& c : s.coef) in.read("(E24.18)", {c});
  in.read("(F10.6)", {s.tth});
  runtime::units().close(unit);
}

// Reads the spectrum of the file open on unit 1. Counts are the channel values times the multiplier,
// rounded; channel 1 takes the value of channel 2.
void read_spectrum(const std::string& file, bool edf, Spectrum& s) {
  LineReader in(1, file);
  in.skip();
  in.read("(24X,6I4)", {s.date[0], s.date[1], s.date[2], s.date[3], s.date[4], s.date[5]});
  in.skip();
  in.read("(A40)", {s.title});
  in.read("(24X,I4)", {s.n});
  if (s.n < kMinChannels || s.n > kMaxChannels) {
    write_unit(kUnitOut, "(3A,I6,A,I2,A,I5,A)",
               {" **** ERROR - File ", file, " declares", s.n, " channels;", kMinChannels, " to", kMaxChannels,
                " can be converted ****"});
    throw Skip{};
  }
  in.read("(24X,F10.0)", {s.multiplier});
  if (edf) {
    in.skip(5 + 18);
  } else {
    in.skip(2);
    in.read("(24X,F10.5)", {s.tth});
    in.skip(2);
    for (float& c : s.coef) in.read("(24X,E24.18)", {c});
    in.skip(14);
  }
  in.skip();  // line 30
  const int m = s.n - 1;
  std::vector<double> products(static_cast<std::size_t>(m));
  for (int i = 0; i < m; ++i) {
    float value = 0;
    in.read("(F10.0)", {value});
    // "   1234.5678" would be read as 1234.56.
    if (in.overlong(10)) throw Skip{};
    products[i] = value * s.multiplier;
  }
  products[0] = products[1];
  const int bad = first_unfit(products);
  if (bad >= 0) {
    report_unfit(file, bad + 1, products[bad]);
    throw Skip{};
  }
  s.counts.resize(products.size());
  for (std::size_t i = 0; i < products.size(); ++i) s.counts[i] = nearest(products[i]);
}

// The file's records: title, BANK record, data records.
std::vector<std::string> raw_records(const Spectrum& s) {
  std::string date =
      runtime::fmt("(I4,5(':',I2))", {s.date[0], s.date[1], s.date[2], s.date[3], s.date[4], s.date[5]});
  date.resize(20, ' ');
  const int m = static_cast<int>(s.counts.size());
  std::vector<std::string> records = {
      runtime::fmt("(A40,A20,F10.5)", {s.title, date, s.tth}),
      runtime::fmt("('BANK 1',2I5,' EDS',4(1P,E13.5),' STD')",
                   {m, std_record_count(m), s.coef[0], s.coef[1], s.coef[2], s.coef[3]}),
  };
  for (std::string& r : std_records(s.counts)) records.push_back(std::move(r));
  return records;
}

// The number of a file: the three characters before the first point of its own name.
struct Numbered {
  std::size_t at = 0;  // where the number stands in the name
  int number = 0;
};

bool file_number(const std::string& name, Numbered& result) {
  const std::size_t base = name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1;
  const std::size_t point = name.find('.', base);
  if (point == std::string::npos || point < base + 3) return false;
  result.at = point - 3;
  result.number = 0;
  for (std::size_t i = result.at; i < point; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
    result.number = 10 * result.number + (name[i] - '0');
  }
  return true;
}

// The output name: the input's name up to the first point of its own name, then ".DAT".
std::string output_name(const std::string& input) {
  const std::size_t base = input.rfind('/') == std::string::npos ? 0 : input.rfind('/') + 1;
  return input.substr(0, input.find('.', base)) + ".DAT";
}

// Converts one file; returns false when it was missing or refused (the run goes on).
bool convert_file(const std::string& padded) {
  const std::string file(runtime::rtrim(padded));
  if (const int status = open_read(1, file); status != runtime::kIoOk) {
    write_unit(kUnitOut, "(2A)", {" Error opening file ", padded});
    // A gap in the numbering is no file at all; a name that is there but cannot be read (a folder, no
    // permission, a link that is not followed) is named with the reason.
    if (runtime::name_exists(file)) runtime::name_io_failure(status);
    return false;
  }
  write_unit(kUnitOut, "(2A)", {" Processing file ", file});
  const std::string output = output_name(file);
  if (runtime::same_file(file, output)) {
    runtime::units().close(1);
    write_unit(kUnitOut, "(5A)", {" **** ERROR - ", file, " would be its own output ", output, "; skipped ****"});
    return false;
  }
  // A name where no output can be written (a folder, a socket, a file the user may not write) ends the
  // run now, before the energy conversion is asked for, as its write would end it.
  runtime::stop_unless_writable(output, runtime::FileRole::output);
  std::string answer(1, ' ');
  runtime::redtrmc("Do you want to read energy conversion from EDF file (Y/<N>)?", 0, answer);
  runtime::upcase(answer);
  Spectrum s;
  const bool edf = answer[0] == 'Y';
  if (edf) read_edf(s);
  try {
    read_spectrum(file, edf, s);
  } catch (const Skip&) {
    runtime::units().close(1);
    write_unit(kUnitOut, "(3A)", {" File ", file, " skipped"});
    return false;
  }
  runtime::units().close(1);

  runtime::OpenOptions o;
  o.access = runtime::Access::direct;
  o.recl = kRecordLength;
  const std::vector<std::string> records = raw_records(s);
  // The records go out once each, in order, and are never read back: an output that is a device or FIFO
  // takes them in place, one after the other.
  const auto fill = [&](int unit) {
    for (std::size_t r = 0; r < records.size(); ++r) {
      const int st = runtime::write_rec(unit, static_cast<int>(r) + 1, "(A)", {records[r]});
      if (st != runtime::kIoOk) return st;
    }
    return runtime::kIoOk;
  };
  const int status = runtime::write_beside(output, "", o, fill, runtime::InPlace::device_in_order);
  // Written and in place, its folder not durable: said as such, never as a file not written.
  if (status == runtime::kIoNotDurable) runtime::flgchk(status, 2);
  if (status != runtime::kIoOk) {
    write_unit(kUnitOut, "(3A)", {" **** ERROR - Cannot write ", output, " ****"});
    runtime::flgchk(status, 2);
  }
  write_unit(kUnitOut, "(A)", {" Remember to check 2-theta value in instrument parameter file"});
  write_unit(kUnitOut, "(A,F10.5)", {" Current value is = ", s.tth});
  return true;
}

}  // namespace

void pelquis() {
  std::string current(kNameLength, ' ');
  std::string last(kNameLength, ' ');
  runtime::redtrmc("Enter first X17B EDS datafile to process", 1, current);
  runtime::redtrmc("Enter last X17B EDS datafile to process", 1, last);
  Numbered numbered;
  if (!file_number(std::string(runtime::rtrim(current)), numbered)) {
    fail(" **** ERROR - " + std::string(runtime::rtrim(current)) +
         ": the name needs a three-digit file number before its point ****");
  }
  // A last name that sorts before the first leaves nothing to convert: a slip worth a clear word
  // rather than a silent end.
  if (current > last) {
    fail(" **** ERROR - The range " + std::string(runtime::rtrim(current)) + " to " +
         std::string(runtime::rtrim(last)) + " holds no file: the last name comes before the first ****");
  }
  // Every file of the run is tried; one that is missing or refused makes the run end unfinished.
  bool all_converted = true;
  while (current <= last) {
    if (!convert_file(current)) all_converted = false;
    if (numbered.number == kLastNumber) {
      if (current == last) break;
      fail(" **** ERROR - File numbers end at 999; the run stops after " +
           std::string(runtime::rtrim(current)) + " ****");
    }
    ++numbered.number;
    current.replace(numbered.at, 3, runtime::fmt("(I3.3)", {numbered.number}));
  }
  runtime::stop("", all_converted ? runtime::kStopNormal : runtime::kStopFailed);
}

}  // namespace convert

int main(int argc, char** argv) {
  return runtime::run_program(argc, argv, [] { convert::pelquis(); });
}
