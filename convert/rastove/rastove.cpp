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
//
// Any file converted may be an experiment (or another name of one): each is converted under the lock
// that every program that changes an experiment takes, so that no program at work on it has it
// replaced under it. A file in use is refused as those programs refuse it, and left as it was.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include "convert/std_counts.h"
#include "runtime/records/compact.h"
#include "runtime/dialogue/dialogue.h"
#include "runtime/files/experiment_lock.h"
#include "runtime/files/file_door.h"
#include "runtime/files/file_read.h"
#include "runtime/fio.h"
#include "runtime/files/move_aside.h"
#include "runtime/files/replace.h"
#include "runtime/files/retry.h"
#include "runtime/stop.h"
#include "runtime/files/stop_lines.h"
#include "runtime/files/system.h"
#include "runtime/text.h"
#include "runtime/files/units.h"

namespace convert {

namespace {

using runtime::kUnitOut;
using runtime::write_unit;

constexpr int kNameLength = 80;
constexpr int kRecordLength = 80;
constexpr char kScratch[] = "RASTOVE.TMP";
constexpr const char* kBackup = runtime::kConversionBackup;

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

// What stands at a name the run could not take (a folder, a FIFO, another user's file), in words, on a
// line of its own after the message that names the cause.
void say_what_is_at(const std::string& name, int error) {
  if (const std::string why = runtime::refused_name_in_words(name, error); !why.empty()) say(why);
}

enum class Outcome { converted, refused, failed };

// Reads the file open on fd from its start in blocks, each given to visit until it returns false.
// Returns 0, or the error of a seek or read that failed: a read that fails is no end of the file, and
// what was seen before it says nothing of the rest.
template <class Visit>
int scan(int fd, Visit visit) {
  if (runtime::again([&] { return ::lseek(fd, 0, SEEK_SET); }) != 0) return errno ? errno : EIO;
  char buffer[65536];
  int error = 0;
  for (;;) {
    const ssize_t got = runtime::again([&] { return ::read(fd, buffer, sizeof buffer); });
    if (got < 0) {
      error = errno ? errno : EIO;
      break;
    }
    if (got == 0 || !visit(std::string_view(buffer, static_cast<std::size_t>(got)))) break;
  }
  return error;
}

// The offset of the first byte that no text file or record file holds: NUL or another control
// character but CR, LF and TAB; -1 when there is none. error := the error of a read that failed (0:
// none).
long long first_binary_byte(int fd, int& error) {
  long long offset = 0, at = -1;
  error = scan(fd, [&](std::string_view block) {
    for (std::size_t i = 0; i < block.size(); ++i) {
      const auto c = static_cast<unsigned char>(block[i]);
      if ((c < 0x20 && c != '\r' && c != '\n' && c != '\t') || c == 0x7f) {
        at = offset + static_cast<long long>(i);
        return false;
      }
    }
    offset += static_cast<long long>(block.size());
    return true;
  });
  return at;
}

// The number (from 1) of the first line of a text file that holds more than blanks after column 80,
// which a record would lose; 0 when there is none. Lines end in LF or CR LF, as the conversion reads
// them. error := the error of a read that failed (0: none). Only the state of the line in hand is kept,
// never the line: a line may be as long as the file.
int first_long_line(int fd, int& error) {
  int number = 1, found = 0;
  std::size_t column = 0;  // characters of the line so far
  bool beyond = false;     // text after column 80
  bool cr = false;         // the last character, after column 80, was a CR: text unless the line ends
  error = scan(fd, [&](std::string_view block) {
    for (const char c : block) {
      if (c == '\n') {
        number += 1;
        column = 0;
        cr = false;
        continue;
      }
      if (cr) beyond = true;
      cr = false;
      if (++column > kRecordLength) {
        if (c == '\r')
          cr = true;
        else if (c != ' ' && c != '\t')
          beyond = true;
      }
      if (beyond) {
        found = number;
        return false;
      }
    }
    return true;
  });
  return error == 0 ? found : 0;
}

// Ends the message line of a file that the run leaves as it was with ending ("; it is unchanged ****")
// where its name still leads to the file this run read (read); else the line ends there, and the next
// says what is true instead: that the name no longer leads to it, and that nothing of this run is kept.
// (Lines about a file: said again on the standard error at the stop should the standard output fail.)
void say_left(const std::string& line, const runtime::FileRead& read, std::string_view ending = "; it is unchanged ****") {
  const std::string instead = read.no_longer();
  if (instead.empty()) {
    runtime::say_file_line(line + std::string(ending));
    return;
  }
  runtime::say_file_line(line + " ****");
  runtime::say_file_line(" " + instead + "; nothing of this run is kept");
}

// The message of an input that cannot be read, which is then left as it is, and what stands at its name
// when that is no file (a FIFO, device, socket or folder).
Outcome cannot_read(const std::string& file, int error, const runtime::FileRead& read) {
  say_left(" **** ERROR - " + file + " cannot be read (" + std::strerror(error) + ")", read);
  say_what_is_at(file, error);
  return Outcome::failed;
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
  // Held until the file is converted or given up; every name made for it goes before the lock does.
  runtime::ExperimentLock lock;
  if (const int refused = lock.take(file, runtime::ExperimentUse::change); refused != 0) {
    runtime::say_lock_refused(runtime::experiment_base(file), lock, refused);
    return Outcome::failed;
  }
  // Only a regular file holds records to rewrite in place: what the name leads to is judged by the door
  // as a record file, from what its open (which never waits, for a FIFO) really opened. A device, FIFO,
  // folder or link loop is named and left as it is, before anything reads it. Every check and the
  // conversion read that one file, whatever the name refers to by then.
  runtime::FileRead read;
  const int opened = read.open_to_read(file, runtime::FileRole::record, O_RDONLY | O_NOCTTY);
  if (opened < 0) return cannot_read(file, -opened, read);
  const struct Input {
    int fd;
    ~Input() { ::close(fd); }  // only read: a failed close loses nothing
  } input{opened};
  // A binary file (a profile file, say) would be cut into lines of garbage; it is left as it is. A read
  // that fails is said so here.
  int error = 0;
  const long long at = first_binary_byte(input.fd, error);
  if (error != 0) return cannot_read(file, error, read);
  if (at >= 0) {
    say_left(" **** ERROR - " + file + " is not a text file (a control character at byte " + std::to_string(at + 1) + ")",
             read);
    return Outcome::failed;
  }
  const runtime::RecordLayout layout = runtime::record_layout(input.fd, file, error);
  if (error != 0) return cannot_read(file, error, read);
  if (layout == runtime::RecordLayout::text) {
    const int line = first_long_line(input.fd, error);
    if (error != 0) return cannot_read(file, error, read);
    if (line > 0) {
      say_left(runtime::fmt("(A,I6,3A,I3)", {" **** ERROR - Line", line, " of ", file, " has text after column",
                                             kRecordLength}),
               read);
      return Outcome::failed;
    }
  }
  // A file this run may not write (no write permission, a read-only file system) is not replaced behind
  // its back by a rename in a folder the run may write: it is named with the cause and stays as it is.
  if (const int refusal = runtime::write_refusal(file); refusal != 0) {
    runtime::note_io_failure(refusal, 0, file, "write");
    runtime::name_io_failure(refusal);
    return Outcome::failed;
  }
  // What a killed run left under these names is not needed: its input is whole under its own name.
  // Removing a name never touches the data of a file that has another one. A name that a live run
  // holds stays, and this file waits for another run of its own. A leftover that is a name of this very
  // input is held by no other run: this run has the input's lock.
  std::string in_use;
  error = runtime::remove_leftover(scratch, lock.file_descriptor());
  if (error == EBUSY) in_use = scratch;
  // A device, FIFO or folder at the scratch name is not RASTOVE's to remove, nor a file this run may not
  // open to see whether a live run holds it (no permission): it stays, named with the cause.
  if (error != 0 && error != EBUSY) {
    say_left(" **** ERROR - Cannot make the scratch file " + scratch + ": " + std::strerror(error), read,
             "; " + file + " is unchanged ****");
    say_what_is_at(scratch, error);
    return Outcome::failed;
  }
  if (error == 0) {
    error = runtime::hold_second_name(file, backup, lock.file_descriptor());
    if (error == EBUSY) in_use = backup;
  }
  if (!in_use.empty()) {
    say_left(" **** ERROR - " + in_use + " is in use by another run", read, "; " + file + " is unchanged ****");
    return Outcome::failed;
  }
  if (error != 0) {
    say_left(" **** ERROR - Cannot make the backup " + backup + ": " + std::strerror(error), read,
             "; " + file + " is unchanged ****");
    say_what_is_at(backup, error);
    return Outcome::failed;
  }
  runtime::crash_point();
  int records = 0;
  // A stop on the way (a write that fails ends the run) leaves the input under its own name only. Once
  // the converted file has the input's name, the backup is the only name of the input as it was: it goes
  // only where the run says so, never as a stop unwinds.
  struct DropBackup {
    const std::string& name;
    bool armed = true;
    ~DropBackup() {
      if (armed && std::uncaught_exceptions() > 0) runtime::discard_beside(name);
    }
  } drop{backup};
  const int status = runtime::rebuild82(file, layout, file, scratch, records, input.fd);
  if (!runtime::placed(status)) {
    const std::string line = " **** ERROR - " + file + " cannot be converted (" + runtime::io_error_text(status) + ")";
    drop.armed = false;
    const std::string instead = read.no_longer();
    if (instead.empty()) {
      runtime::discard_beside(backup);
      runtime::say_file_line(line + "; it is unchanged ****", file);  // (the end of the run does not say it again)
      return Outcome::failed;
    }
    // The name no longer leads to the file this run read (another run, on another mount of a share where
    // the lock does not reach, removed or replaced it): the backup may be the last name of that file. It
    // is given a numbered backup name, which no later run removes, before this run gives its own up; where
    // that cannot be made, the backup stays, and the run says so.
    runtime::say_file_line(line + " ****", file);  // (the end of the run does not say it again)
    // The backup is named only while it is there as the file held (another mount's run may have taken
    // its name as a leftover, or put a file of its own there).
    const int there = runtime::second_name_held(backup);
    const std::string kept = there == 0 ? runtime::next_backup(file) : "";
    if (!kept.empty() && runtime::second_name(backup, kept)) {
      runtime::discard_beside(backup);
      runtime::say_file_line(" " + instead + "; the file it read is kept as " + kept);
    } else if (there == 0) {
      runtime::say_file_line(" " + instead + "; the file it read is " + backup + ": copy it before the next run");
    } else {
      runtime::say_file_line(" " + instead +
          (there == ENOENT   ? "; the file it read is not kept: its backup " + backup + " is gone"
           : there == ESTALE ? "; the file it read is not kept: another file has the name of its backup " + backup
                             : "; the file it read may be " + backup + ", which cannot be looked at again (" +
                                   std::string(std::strerror(there)) + ")"));
    }
    return Outcome::failed;
  }
  drop.armed = false;
  // Converted, and then its folder not durable: the backup name goes all the same (a name kept would be
  // a scratch name left behind), and the run says that the file as it was is gone.
  std::string not_durable = status == runtime::kIoNotDurable ? runtime::noted_io_cause(status) : "";
  if (const int error = runtime::discard_beside(backup); error != 0) {
    // Where the removal could not even put the backup back under its name, the file as it was is in the
    // private folder it was moved to: named there, and the run does not say it is saved as RASTOVE.OLD.
    const std::string kept = runtime::kept_aside(backup);
    if (!kept.empty()) {
      runtime::say_file_line(" **** ERROR - " + file + " is converted, but its backup " + backup + " cannot be removed (" +
                             std::strerror(error) + "); the file as it was is now " + kept + " ****");
      runtime::stop("", runtime::kStopFailed);
    }
    runtime::say_file_line(" **** ERROR - " + file + " is converted, but its backup " + backup + " cannot be removed (" +
                           std::strerror(error) + ") ****");
    runtime::stop("ERROR in renaming files; last file saved as RASTOVE.OLD", runtime::kStopFailed);
  }
  // The converted file is in place; a backup name whose removal may not last would come back after a
  // crash as a second name of the input, so the run does not end as a success.
  if (!runtime::sync_directory_of(backup) && not_durable.empty()) not_durable = std::strerror(errno ? errno : EIO);
  if (!not_durable.empty()) {
    runtime::say_file_line(" **** ERROR - " + file + " is converted, but may not survive a crash of the system (" +
                           not_durable + "); the file as it was is gone ****");
    return Outcome::failed;
  }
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
    // A name that is not converted (missing, refused or failed) makes the run end unfinished. A link
    // that leads nowhere (a dangling link, a loop of links) is no missing file: its open names it and why.
    if (!runtime::name_exists(file)) {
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
