#include "runtime/files/system.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/files/file_door.h"
#include "runtime/fio.h"
#include "runtime/files/move_aside.h"
#include "runtime/files/retry.h"
#include "runtime/files/stop_lines.h"
#include "runtime/stop.h"
#include "runtime/stop_message.h"
#include "runtime/text.h"
#include "runtime/files/units.h"

namespace runtime {

namespace {
std::string trimmed(std::string_view s) { return std::string(rtrim(s)); }
}  // namespace

void getunit(int& unit) {
  if (unit < 11 || unit > 90) unit = 11;
  while (units().is_open(unit)) ++unit;
}

namespace {
struct IoFailure {
  int code = 0;
  int unit = 0;
  std::string file;
  std::string what;
  std::string cause;  // said instead of the error's text when not empty
};
IoFailure& last_failure() {
  static IoFailure failure;
  return failure;
}
}  // namespace

namespace {
bool output_failure_seen = false;
bool input_failure_seen = false;

// The latest failed step of writing a file of the run (a write, flush, sync, close or rename, of an
// output, a listing, the experiment, a copy, or the close of any file the run has open): the file as
// the user knows it and the error (see keep_files_after_failure).
struct WriteFailure {
  bool seen = false;
  std::string file;
  int code = 0;
};
WriteFailure& write_failure() {
  static WriteFailure noted;
  return noted;
}

// Whether the run has opened name to write it (an entry of the unit table's run_files).
bool run_writes(const std::string& name) {
  const std::vector<RunFile>& files = units().run_files();
  return std::any_of(files.begin(), files.end(), [&](const RunFile& f) { return f.name == name; });
}
}  // namespace

void note_io_failure(int code, int unit, std::string_view file, std::string_view what, std::string_view cause) {
  last_failure() = IoFailure{code, unit, trimmed(file), std::string(what), std::string(cause)};
  // A step of writing that failed: of a unit the run has open (its write, flush, sync or close; not its
  // open, which made nothing yet), or a step without a unit on a file the run writes (the sync, the
  // change of mode or the rename that puts a new file in place, a copy's write); the standard output
  // among them. Not a name that leads nowhere a file can be made: that is bad input, refused.
  const std::string name = trimmed(file);
  if (what != "read" && code > 0 && code != ENOENT && code != ENOTDIR && code != EISDIR && code != ELOOP &&
      code != ENAMETOOLONG && code != EOPNOTSUPP && code != ENXIO &&
      (unit == kUnitOut || (unit > 0 && units().is_open(unit)) || run_writes(name)))
    write_failure() = WriteFailure{true, name, code};
  // The end of a file met too soon, or a value its format cannot read, is bad input: nothing failed.
  if (code == kIoEnd || code == kIoBadValue) return;
  // The answers on the standard input are no name to correct: one that cannot be read at all (a folder)
  // fails the run as a read that fails on the way does.
  if (what == "read" && unit == kUnitIn) input_failure_seen = true;
  if (what == "read" && code != ENOENT && code != ENOTDIR && code != EISDIR && code != EACCES && code != EPERM &&
      code != ELOOP && code != ENAMETOOLONG)
    input_failure_seen = true;
  // A file the run writes that failed it; not one whose name leads nowhere a file can be made (a
  // folder, a missing folder): that is an answer to correct, as a data file that is missing is.
  // Nor one that is a device or FIFO where only a file will do (refused by its kind, EOPNOTSUPP), or a
  // socket (ENXIO, no file of any role), as a folder is.
  if (what != "read" && code != ENOENT && code != ENOTDIR && code != EISDIR && code != ELOOP &&
      code != ENAMETOOLONG && code != EOPNOTSUPP && code != ENXIO)
    output_failure_seen = true;
}

bool input_failed() {
  return input_failure_seen;
}

bool read_failure_noted(int code) {
  const IoFailure& noted = last_failure();
  return code > 0 && noted.code == code && noted.what == "read";
}

bool output_failed() {
  return output_failure_seen;
}

namespace {
// The lines naming the noted failure, when one was noted with code: the file and the cause, then what is
// wrong at the name, where the error alone leaves the user guessing (a link not followed, a FIFO where
// only a file will do). The note is then cleared.
std::vector<std::string> noted_failure_lines(int code) {
  IoFailure& noted = last_failure();
  if (noted.code != code || (code <= 0 && noted.cause.empty()) || noted.file.empty()) return {};
  const std::string cause = noted.cause.empty() ? std::string(std::strerror(code)) : noted.cause;
  std::vector<std::string> lines{" Cannot " + noted.what + " " + noted.file + ": " + cause};
  if (noted.cause.empty() && code > 0 && noted.what != "copy") {
    const std::string why = refused_name_in_words(noted.file, code);
    if (!why.empty()) lines.push_back(why);
  }
  noted = IoFailure{};
  return lines;
}

// The line naming the noted failure, through write (the terminal, or tell).
bool name_noted_failure(int code, void (*write)(std::string_view, std::initializer_list<OutItem>)) {
  const std::vector<std::string> lines = noted_failure_lines(code);
  for (const std::string& line : lines) write("(A)", {line});
  return !lines.empty();
}

// "A", "A and B", "A, B and C".
std::string listed(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}
}  // namespace

bool name_io_failure(int code) {
  return name_noted_failure(code, [](std::string_view format, std::initializer_list<OutItem> items) {
    write_unit(kUnitOut, format, items);
  });
}

std::vector<std::string> refusal_in_words(std::string_view file, int code, std::string_view what) {
  std::vector<std::string> lines = noted_failure_lines(code);
  if (!lines.empty()) return lines;
  lines.push_back(" Cannot " + std::string(what) + " " + trimmed(file) + ": " + io_error_text(code));
  if (const std::string why = refused_name_in_words(file, code); code > 0 && !why.empty())
    lines.push_back(why);
  return lines;
}

std::string noted_io_cause(int code) {
  const IoFailure& noted = last_failure();
  if (noted.code != code) return "";
  return noted.cause.empty() ? io_error_text(code) : noted.cause;
}

void report_io_error(int code, int unit) {
  // A file that ended where a record or line was expected, or holds a value its format cannot read, is
  // named with where (the terminal's end is the answers' end, said below).
  const IoFailure& noted = last_failure();
  if (code == kIoNotDurable && noted.code == code && !noted.file.empty()) {
    const std::string file = noted.file;
    name_noted_failure(code, tell);
    tell("(3A)", {" The file ", file, " is in place, but may not survive a crash of the system"});
    return;
  }
  if (unit != kUnitIn && !(noted.code == code && !noted.file.empty())) units().note_read_fault(unit, code);
  const bool named = noted.code == code && (code > 0 || !noted.cause.empty()) && !noted.file.empty();
  if (named && unit == 0 && noted.unit > 0) unit = noted.unit;
  // The leading text is 21 characters wide, as the line's layout expects.
  tell("(A,I4,A,I3)", {" Input/output error #", code, " on unit", unit});
  name_noted_failure(code, tell);
  if (unit == kUnitIn && code == kIoEnd) {
    tell("(A)", {" The answers ended before the run was complete"});
  }
}

namespace {
// What the file f that the run writes now is, in a line; "" when there is nothing to say (nothing went
// into it, or a caller has said it). failed: its own write failed, which stopped the run.
std::string file_now(const RunFile& f, bool failed) {
  using Way = RunFile::Way;
  if (file_said_already(f.name)) return "";
  switch (f.way) {
    case Way::records:
      // (A file that keeps records of the run is said with the others, on one line.)
      if (!f.tried || f.wrote) return "";
      return " Nothing of this run went into " + f.name;
    case Way::beside: {
      if (!f.tried) return "";
      const bool placed = f.ino != 0 && file_is(f.name, f.dev, f.ino);
      return placed ? " The new " + f.name + " is in place" : " The new " + f.name + " is not put in place";
    }
    case Way::appended:
      // One whose own step failed is said even when the run had nothing to add to it (the sync of an
      // empty part): the failure named it, and the user is told it is as it was.
      if (!f.tried && !f.created && !failed) return "";
      if (!f.regular)
        return f.part_in ? " This run's part went into " + f.name + " where it stands"
                         : " Nothing of this run is added to " + f.name;
      if (!file_exists(f.name))
        return f.created ? " " + f.name + ", made by this run, is not kept" : " Nothing of this run is added to " + f.name;
      // The empty file the run's own open made, whose removal failed: it is there, and it is the run's.
      if (f.created && !f.part_in && file_size(f.name) == 0)
        return " " + f.name + ", made by this run, is left empty: it could not be removed";
      return f.part_in ? " " + f.name + " keeps the part this run added to it"
                       : " Nothing of this run is added to " + f.name;
    case Way::in_place:
      if (!f.tried) return "";
      if (failed || !f.complete)
        return " " + f.name + " is cut short where it stands: what this run wrote into it before the failure stays";
      return " " + f.name + " got all that this run wrote into it, where it stands";
    case Way::copy:
      if (!f.tried || f.complete) return "";
      return " The copy of " + f.name + " in " + f.folder + " is not kept";
  }
  return "";
}
}  // namespace

void keep_files_after_failure(bool unfinished) {
  const WriteFailure failed = write_failure();
  // What the run wrote is forgotten either way: a later run in this process starts afresh.
  struct Forget {
    ~Forget() {
      write_failure() = WriteFailure{};
      units().forget_run_files();
      forget_files_said();
    }
  } forget;
  if (!failed.seen || !unfinished) return;
  const auto say = [](const std::string& line) {
    if (!line.empty()) keep_stop_line(StopLine::after_failure, line);
  };
  const std::vector<RunFile>& files = units().run_files();
  // Files changed record by record keep what went in before the stop: nothing takes it back. (One that
  // the run made and gave up again is gone.) A file the run also replaced whole (an experiment whose
  // compacted copy failed, or that was compacted before the run changed its records) is said by them.
  std::vector<std::string> kept;
  for (const RunFile& f : files) {
    if (f.way == RunFile::Way::records && f.wrote && !file_said_already(f.name) && file_exists(f.name) &&
        std::find(kept.begin(), kept.end(), f.name) == kept.end())
      kept.push_back(f.name);
  }
  // (Said first, or last where the file that failed is among them.)
  const bool failed_kept = std::find(kept.begin(), kept.end(), failed.file) != kept.end();
  const auto say_kept = [&] {
    if (!kept.empty())
      say(" " + listed(kept) + (kept.size() == 1 ? " keeps" : " keep") +
          " the records this run wrote before it stopped");
  };
  if (!failed_kept) say_kept();
  const auto changed_in_place = [&](const std::string& name) {
    return std::any_of(files.begin(), files.end(), [&](const RunFile& f) {
      return f.way == RunFile::Way::records && f.tried && f.name == name;
    });
  };
  // Then each other file in the order first opened, and the one that failed last.
  for (const bool last : {false, true}) {
    for (const RunFile& f : files) {
      if ((f.name == failed.file) != last) continue;
      if (f.way == RunFile::Way::beside && changed_in_place(f.name)) continue;
      // A file put in place whose folder is not durable is said so where that is found.
      if (last && failed.code == kIoNotDurable && f.way == RunFile::Way::beside) continue;
      say(file_now(f, last));
    }
  }
  if (failed_kept) say_kept();
}

std::string io_error_text(int code) {
  constexpr int kSystemErrors = 4096;  // errno values; the library's own codes lie above
  if (code > 0 && code < kSystemErrors) return std::strerror(code);
  struct Meaning {
    int code;
    const char* words;
  };
  static constexpr Meaning kOwn[] = {
      {kIoEnd, "the end of the file"},
      {kIoBadValue, "a value that cannot be read with its format"},
      {kIoRecordLength, "more data than a record holds"},
      {kIoNotOpen, "the file is not open"},
      {kIoBadRecord, "a record number before the first record"},
      {kIoWrongAccess, "an operation that the file's access does not allow"},
      {kIoBadFormat, "a format that cannot be read"},
      {kIoBadStatus, "open options that contradict each other"},
      {kIoUnitInUse, "the unit is open on another file"},
      {kIoShortRecord, "a record cut short by the end of the file"},
      {kIoNotDurable, "its folder could not be made durable"},
  };
  for (const Meaning& m : kOwn) {
    if (m.code == code) return m.words;
  }
  return "input/output error " + std::to_string(code);
}

std::string cause_in_words(int code) {
  const std::string noted = noted_io_cause(code);
  return noted.empty() ? io_error_text(code) : noted;
}

void flgchk(int code, int unit) {
  report_io_error(code, unit);
  stop("", kStopFailed);
}

void badfield(std::string_view text, std::string_view format) {
  tell("(5A)", {" *** ERROR - Cannot read \"", text, "\" with the format ", format, " ***"});
  stop("", kStopFailed);
}

int zlgetenv(std::string_view name, std::string& value) {
  const std::size_t declared = value.size();
  const char* v = std::getenv(trimmed(name).c_str());
  value.assign(declared, ' ');
  if (!v) return 0;
  const std::string_view text(v);
  value = text.substr(0, std::min(declared, text.size()));
  value.resize(declared, ' ');
  if (text.find_first_not_of(' ') == std::string_view::npos) return 0;
  return static_cast<int>(declared);
}

bool zlrename(std::string_view from, std::string_view to) {
  // Both names are walked by the door (their folders' links judged, neither last name followed) and
  // renamed between the folders the walks hold.
  Place a, b;
  if (walk_to(trimmed(from), false, a) != 0 || walk_to(trimmed(to), false, b) != 0) return false;
  door_step("rename");
  return again([&] { return ::renameat(a.dir, a.leaf.c_str(), b.dir, b.leaf.c_str()); }) == 0;
}

std::string temporary_folder() {
  const char* set = std::getenv("TMPDIR");
  std::string folder = set ? set : "";
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // Judged by the door, as the nameless files made there are opened: a folder reached through a link
  // that the shared-folder rule does not follow is not used.
  if (!folder.empty() && usable_folder(folder) == 0) return folder;
  return P_tmpdir;
}

int fsync_retrying(int fd) {
  const int r = again([&] { return ::fsync(fd); });
  // A device or pipe that has nothing to make durable says so (EINVAL, ENOTSUP): what was written to it
  // is where it goes, and no error.
  if (r != 0 && (errno == EINVAL || errno == ENOTSUP || errno == EOPNOTSUPP)) {
    const int e = errno;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return 0;
    errno = e;
  }
  return r;
}

int fchmod_where_kept(int fd, mode_t mode) {
  if (again([&] { return ::fchmod(fd, mode); }) == 0) return 0;
  return errno == EPERM || errno == ENOSYS || errno == EOPNOTSUPP || errno == ENOTSUP ? 0 : -1;
}

int flock_retrying(int fd, int operation) {
  return again([&] { return ::flock(fd, operation); });
}

}  // namespace runtime
