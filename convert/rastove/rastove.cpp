// RASTOVE: rewrites data files in place as the suite's record files, 80-character records of 82 bytes
// (the characters, CR, LF). Files of text lines, of bare 80-byte records and of 82-byte records are
// told apart by their content. A file holding NUL or other control characters (CR, LF and TAB aside)
// is neither, and is refused as it is; so is a text file with a line that a record cannot hold (more
// than blanks after column 80).
//
// The input is never lost: the new file is written whole as RASTOVE.TMP beside it (beside the file it
// leads to, when it is a link) and renamed over it in one step; until then RASTOVE.OLD is a second name
// of the input, removed once the new file is in place. A run killed at any instant leaves the input as
// it was or converted. Both names are held under their lock while a run uses them, like every scratch
// file: another run in the same folder never removes them, and refuses its file instead.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "convert/std_counts.h"
#include "runtime/compact.h"
#include "runtime/dialogue.h"
#include "runtime/fio.h"
#include "runtime/replace.h"
#include "runtime/stop.h"
#include "runtime/system.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace convert {

namespace {

using runtime::kUnitOut;
using runtime::write_unit;

constexpr int kNameLength = 80;
constexpr int kRecordLength = 80;
constexpr char kScratch[] = "RASTOVE.TMP";
constexpr char kBackup[] = "RASTOVE.OLD";

// The error that keeps the input from being read (a folder, no permission), or 0. A FIFO is not waited
// for.
int read_error(const std::string& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno ? errno : EIO;
  char byte = 0;
  ssize_t got = 0;
  do {
    got = ::read(fd, &byte, 1);
  } while (got < 0 && errno == EINTR);
  const int e = got < 0 && errno != EAGAIN ? (errno ? errno : EIO) : 0;
  ::close(fd);
  return e;
}

// Whether two names lead to the same place (links followed, "." and ".." resolved).
bool same_path(const std::string& a, const std::string& b) {
  std::error_code ea, eb;
  const auto pa = std::filesystem::weakly_canonical(std::filesystem::absolute(a), ea);
  const auto pb = std::filesystem::weakly_canonical(std::filesystem::absolute(b), eb);
  return !ea && !eb && pa == pb;
}

void say(std::string_view a, std::string_view b = "", std::string_view c = "") {
  write_unit(kUnitOut, "(3A)", {a, b, c});
}

enum class Outcome { converted, refused, failed };

// The offset of the first byte that no text file or record file holds: NUL or another control
// character but CR, LF and TAB. -1 when there is none (or the file cannot be read; the conversion
// reports that itself).
long long first_binary_byte(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  char buffer[65536];
  long long offset = 0;
  while (in) {
    in.read(buffer, sizeof buffer);
    const std::streamsize got = in.gcount();
    for (std::streamsize i = 0; i < got; ++i) {
      const auto c = static_cast<unsigned char>(buffer[i]);
      if ((c < 0x20 && c != '\r' && c != '\n' && c != '\t') || c == 0x7f) return offset + i;
    }
    offset += got;
  }
  return -1;
}

// The number (from 1) of the first line of a text file that holds more than blanks after column 80,
// which a record would lose; 0 when there is none. Lines end in LF or CR LF, as the conversion reads
// them.
int first_long_line(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (text_beyond(line, kRecordLength)) return number;
  }
  return 0;
}

// Converts one existing file. A name that must not be converted is refused (and asked again); a file
// that cannot be converted stays as it was.
Outcome convert_file(const std::string& file) {
  // Both are made in the folder of the file the input leads to, where the rename takes place.
  const std::string scratch = runtime::fixed_scratch_name(file, kScratch);
  const std::string backup = runtime::fixed_scratch_name(file, kBackup);
  if (same_path(file, scratch) || same_path(file, backup)) {
    say(" **** ERROR - ", file, " is RASTOVE's scratch or backup file; give another name ****");
    return Outcome::refused;
  }
  if (const int e = read_error(file); e != 0) {
    write_unit(kUnitOut, "(5A)", {" **** ERROR - ", file, " cannot be read (", std::strerror(e), "); it is unchanged ****"});
    return Outcome::failed;
  }
  // A binary file (a profile file, say) would be cut into lines of garbage; it is left as it is.
  if (const long long at = first_binary_byte(file); at >= 0) {
    write_unit(kUnitOut, "(5A)",
               {" **** ERROR - ", file, " is not a text file (a control character at byte ", std::to_string(at + 1),
                "); it is unchanged ****"});
    return Outcome::failed;
  }
  const runtime::RecordLayout layout = runtime::record_layout(file);
  if (layout == runtime::RecordLayout::text) {
    if (const int line = first_long_line(file); line > 0) {
      write_unit(kUnitOut, "(A,I6,3A,I3,A)",
                 {" **** ERROR - Line", line, " of ", file, " has text after column", kRecordLength,
                  "; it is unchanged ****"});
      return Outcome::failed;
    }
  }
  // What a killed run left under these names is not needed: its input is whole under its own name.
  // Removing a name never touches the data of a file that has another one. A name that a live run
  // holds stays, and this file waits for another run of its own. The scratch name goes first: a leftover
  // of it may be a second name of this very input, which the backup's lock then holds.
  std::string in_use;
  int error = runtime::remove_leftover(scratch);
  if (error == EBUSY) in_use = scratch;
  if (error == 0) {
    error = runtime::hold_second_name(file, backup);
    if (error == EBUSY) in_use = backup;
  }
  if (!in_use.empty()) {
    say(" **** ERROR - ", in_use, " is in use by another run; " + file + " is unchanged ****");
    return Outcome::failed;
  }
  if (error != 0) {
    say(" **** ERROR - Cannot make the backup ", backup, "; " + file + " is unchanged ****");
    return Outcome::failed;
  }
  runtime::crash_point();
  int records = 0;
  // A stop on the way (a write that fails ends the run) leaves the input under its own name only.
  struct DropBackup {
    const std::string& name;
    ~DropBackup() {
      if (std::uncaught_exceptions() > 0) runtime::discard_beside(name);
    }
  } drop{backup};
  const int status = runtime::rebuild82(file, layout, file, scratch, records);
  if (status != runtime::kIoOk) {
    runtime::discard_beside(backup);
    write_unit(kUnitOut, "(3A,I6,A)",
               {" **** ERROR - ", file, " cannot be converted (input/output error", status, "); it is unchanged ****"});
    return Outcome::failed;
  }
  if (runtime::discard_beside(backup) != 0) {
    runtime::stop("ERROR in renaming files; last file saved as RASTOVE.OLD", runtime::kStopFailed);
  }
  runtime::sync_directory_of(backup);
  runtime::crash_point();
  return Outcome::converted;
}

}  // namespace

void rastove() {
  bool all_converted = true;
  for (;;) {
    std::string name(kNameLength, ' ');
    runtime::redtrmc("Enter datafile to convert to ZELM format", 1, name);
    const std::string file(runtime::rtrim(name));
    if (file.empty()) break;
    // A name that is not converted (missing, refused or failed) makes the run end unfinished.
    if (!runtime::file_exists(file)) {
      say(" **** ERROR - File ", file, " does not exist ****");
      all_converted = false;
      continue;
    }
    if (convert_file(file) != Outcome::converted) all_converted = false;
  }
  runtime::stop("", all_converted ? runtime::kStopNormal : runtime::kStopFailed);
}

}  // namespace convert

int main(int argc, char** argv) {
  return runtime::run_program(argc, argv, [] { convert::rastove(); });
}
