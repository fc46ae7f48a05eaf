#include "runtime/records/compact.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <set>
#include <system_error>

#include "runtime/files/file_door.h"
#include "runtime/files/file_read.h"
#include "runtime/fio.h"
#include "runtime/hex.h"
#include "runtime/records/keyed_store.h"
#include "runtime/files/move_aside.h"
#include "runtime/files/retry.h"
#include "runtime/startup.h"
#include "runtime/stop.h"
#include "runtime/files/stop_lines.h"
#include "runtime/files/system.h"
#include "runtime/text.h"
#include "runtime/files/units.h"

namespace runtime {

namespace {

constexpr int kValueLength = 68;
constexpr int kLine = 80;
constexpr char kEndKey[] = "ZZZZZZZZZZZZ";
constexpr char kTitleKey[] = "      DESCR ";
constexpr char kVersionKey[] = "     VERSION";
constexpr int kLastBackup = 255;

void say(std::string_view format, std::initializer_list<OutItem> items) {
  write_unit(kUnitOut, format, items);
}

// Ends a compaction that cannot go on; the experiment file is still the one it was before the
// compaction. written: what the run wrote before it (see copyexp); without it the file is unchanged,
// which is said only where its name still leads to the file the compaction read (read); else what is
// true instead (backup: the numbered backup made, the one thing of the run kept then). why: what is
// wrong at the name that failed, in words (refused_name_in_words), when there is more to say.
[[noreturn]] void give_up(std::string_view what, std::string_view detail, const FileRead& read,
                          std::string_view experiment, std::string_view written, std::string_view why = {},
                          std::string_view backup = {}) {
  say("(3A)", {" **** FATAL ERROR - ", what, " ****"});
  if (!detail.empty()) say("(1X,A)", {detail});
  if (!why.empty()) say("(A)", {why});
  // (Lines about the experiment: said again on the standard error should the standard output fail.)
  const std::string instead = written.empty() ? read.no_longer() : "";
  if (!instead.empty()) {
    say_file_line(" " + instead + "; nothing of this run is kept" +
                  (backup.empty() ? "" : " but the backup " + std::string(backup)));
  } else if (written.empty()) {
    say_file_line(" The experiment file " + std::string(experiment) + " is unchanged", experiment);
  } else {
    say_file_line(" " + std::string(written));
    say_file_line(" The experiment file " + std::string(experiment) + " is not compacted");
  }
  stop("", kStopFailed);
}

std::string error_text(int code) {
  return std::strerror(code);
}

// Removes a file left by an earlier run, as it is looked at (a link as itself; in a folder others may
// write, never what another user swaps in meanwhile); a missing file is fine. errno tells why not.
bool remove_if_there(const std::string& file) {
  // Looked at and removed in the folder the door's walk holds.
  Place at;
  struct stat st {};
  int e = walk_to(file, false, at);
  if (e == 0) e = look_in(at, st);
  if (e == ENOENT) return true;
  if (e == 0) e = remove_as_looked_at(at.dir, at.leaf.c_str(), st.st_dev, st.st_ino);
  errno = e;
  return e == 0;
}

}  // namespace

namespace {

// The extension of backup number n (1..255): "O" and the last two hexadecimal digits, "O01" to "OFF".
std::string backup_extension(int number) {
  std::string ext(1, 'O');
  ext.append(i4toz4(number), 2, 2);
  return ext;
}

// Copies every 80-character record or line of the source unit into records 1, 2, ... of the target
// unit (82-byte records ending in CR LF) up to the end of the source. Returns 0, kIoRecordLength when the
// source holds more than limit records, or the error of a read or write that failed before the end;
// records: the number copied.
int copy_records(int source, RecordLayout layout, int target, int& records, int limit = INT_MAX) {
  std::string record;
  records = 0;
  for (int rec = 1;; ++rec) {
    int status = kIoOk;
    if (layout == RecordLayout::text) {
      record.assign(kLine, ' ');
      status = read_unit(source, "(A80)", {record});
    } else {
      status = units().read_direct(source, rec, record);
      if (status == kIoOk) record.resize(kLine);
    }
    if (status == kIoEnd) return kIoOk;
    if (status != kIoOk) return status;
    if (rec > limit) return kIoRecordLength;
    status = write_rec(target, rec, "(A80,2A1)", {record, "\r", "\n"});
    if (status != kIoOk) return status;
    records = rec;
  }
}

// Opens the source of a conversion read only: 80- or 82-byte unformatted direct-access records or
// sequential text.
int open_source(int& unit, const std::string& file, RecordLayout layout, int descriptor = -1) {
  getunit(unit);
  OpenOptions o;
  o.file = file;
  o.descriptor = descriptor;
  o.status = "OLD";
  o.action = Action::read;
  if (layout != RecordLayout::text) {
    o.access = Access::direct;
    o.form = Form::unformatted;
    o.recl = layout == RecordLayout::records80 ? kLine : kKeyedRecordLength;
  }
  return units().open(unit, o);
}

}  // namespace

std::string experiment_base(std::string_view file) {
  const std::string name(rtrim(file));
  return name.substr(0, name.find(".EXP"));
}

int create_experiment_scratch(int& unit, std::string_view target, std::string_view scratch, std::string& taken) {
  getunit(unit);
  OpenOptions o;
  o.access = Access::direct;
  o.recl = kKeyedRecordLength;
  const int error = create_scratch(unit, target, scratch, o);
  taken = o.file;
  return error;
}

int rebuild82(std::string_view source, RecordLayout layout, std::string_view target, std::string_view scratch,
              int& records, int source_descriptor) {
  records = 0;
  int input = 0;
  int status = open_source(input, std::string(rtrim(source)), layout, source_descriptor);
  if (status != kIoOk) return status;
  OpenOptions o;
  o.access = Access::direct;
  o.recl = kKeyedRecordLength;
  status = write_beside(target, scratch, o, [&](int unit) { return copy_records(input, layout, unit, records); });
  units().close(input);
  return status;
}

int other_names(std::string_view file) {
  const std::string name(rtrim(file));
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink <= 1) return 0;
  // The project's own second names of the file, each entry once however its folder is spelt.
  std::set<std::string> own;
  const auto add = [&](const std::string& candidate) {
    struct stat at {};
    if (::lstat(candidate.c_str(), &at) != 0 || at.st_dev != st.st_dev || at.st_ino != st.st_ino) return;
    const std::filesystem::path path(candidate);
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::weakly_canonical(
        path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path(), ec);
    own.insert((ec ? path.parent_path() : folder).string() + "/" + path.filename().string());
  };
  for (const std::string& beside : {name, final_target(name)}) {
    for (int number = 1; number <= kLastBackup; ++number) add(side_file(beside, backup_extension(number)));
    add(side_file(beside, "CRP"));
  }
  // The converter makes its backup name only under the experiment's lock, which the caller holds alone:
  // no live run holds one now, and a name found there is what a killed conversion left.
  add(fixed_scratch_name(name, kConversionBackup));
  const long long others = static_cast<long long>(st.st_nlink) - 1 - static_cast<long long>(own.size());
  return others > 0 ? static_cast<int>(others) : 0;
}

void say_other_names(std::string_view file, int count, std::string_view what) {
  if (count <= 0) return;
  say("(A,I0,5A)", {" **** WARNING - ", count, count == 1 ? " other name (hard link) of " : " other names (hard links) of ",
                    rtrim(file), count == 1 ? " keeps" : " keep", " the experiment as it was before ", what});
}

std::string side_file(std::string_view file, std::string_view ext) {
  const std::string name(rtrim(file));
  const std::size_t exp = name.find(".EXP");
  if (exp == std::string::npos) return name + "." + std::string(ext);
  return name.substr(0, exp + 1) + std::string(ext);
}

RecordLayout record_layout(std::string_view file, int& error) {
  error = 0;
  const std::string name(rtrim(file));
  // A device or a pipe has no size to tell records by and may have no end: it is read once, as a stream
  // of text lines, and never here (nor opened for reading to find that out). A file that cannot be
  // opened is for the open that follows to name.
  int fd = -1;
  if (open_if_regular(name, FileRole::text_input, fd) != 0 || fd < 0) return RecordLayout::text;
  const RecordLayout layout = record_layout(fd, name, error);
  // Only read: a failed close loses nothing.
  ::close(fd);
  return layout;
}

RecordLayout record_layout(int fd, std::string_view file, int& error) {
  error = 0;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = errno ? errno : EIO;
  } else if (!S_ISREG(st.st_mode)) {
    return RecordLayout::text;
  }
  if (error == 0 && again([&] { return ::lseek(fd, 0, SEEK_SET); }) != 0) error = errno ? errno : EIO;
  const long long size = static_cast<long long>(st.st_size);
  bool ends82 = error == 0 && size % 82 == 0;   // every 82-byte record ends in CR LF
  bool bare = error == 0 && size % kLine == 0;  // no line end anywhere
  char buffer[82 * 256];
  long long offset = 0;
  while (ends82 || bare) {
    const ssize_t got = again([&] { return ::read(fd, buffer, sizeof buffer); });
    if (got < 0) {
      // What was seen before a failed read says nothing of the rest.
      error = errno ? errno : EIO;
      break;
    }
    if (got == 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      const char c = buffer[i];
      const long long at = offset + i;
      if (c == '\r' || c == '\n') bare = false;
      if (ends82) {
        const long long column = at % 82;
        if ((column == 80 && c != '\r') || (column == 81 && c != '\n')) ends82 = false;
      }
    }
    offset += got;
  }
  if (error != 0) {
    note_io_failure(error, 0, std::string(rtrim(file)), "read");
    return RecordLayout::text;
  }
  if (ends82) return RecordLayout::records82;
  if (bare) return RecordLayout::records80;
  return RecordLayout::text;
}

std::string next_backup(std::string_view experiment_file) {
  const std::string file(rtrim(experiment_file));
  int number = kLastBackup;
  while (number > 0 && !file_exists(side_file(file, backup_extension(number)))) --number;
  return number == kLastBackup ? std::string() : side_file(file, backup_extension(number + 1));
}

void copyexp(int& unit, std::string_view status, std::string_view written) {
  static int new_unit = 0;
  const std::string old_file(rtrim(units().name(unit)));
  const std::optional<Access> access = units().access(unit);
  if (old_file.empty() || !access) flgchk(kIoNotOpen, unit);
  // NAME.NEW is made beside the file that NAME.EXP leads to, so that it can take that file's place.
  const std::string new_file = fixed_scratch_name(old_file, side_file(old_file, "NEW"));
  const bool keep = !equals_upper(rtrim(status), "DELETE");
  // What the experiment's name leads to as the compaction begins: what the end of a compaction that
  // gives up says it checked (a name that cannot be held leaves that line as it was).
  FileRead read;
  (void)read.hold(old_file);

  // The backup follows the highest one there is; after NAME.OFF there is none left, and a backup must
  // never overwrite an older one.
  std::string backup;
  if (keep) {
    backup = next_backup(old_file);
    if (backup.empty()) {
      give_up("no backup number is left for the compaction",
              "Backup " + side_file(old_file, "OFF") + " exists: move or delete the backups " +
                  side_file(old_file, "O01") + " to " + side_file(old_file, "OFF"),
              read, old_file, written);
    }
  }

  // NAME.NEW starts empty: whatever a killed run left under the name is removed (as a name) and the
  // copy is created afresh, held by this run until it takes NAME.EXP's place.
  if (const int e = remove_leftover(new_file); e != 0) {
    // A device, FIFO or folder at the name is not removed: the name cannot be made.
    const char* verb = fixed_scratch_kind(new_file) != 0 ? "Cannot create " : "Cannot remove ";
    give_up("copy of experiment file failed", verb + new_file + ": " + error_text(e), read, old_file, written,
            refused_name_in_words(new_file, e));
  }
  int scratch_unit = 0;
  std::string taken;
  if (const int e = create_experiment_scratch(scratch_unit, old_file, new_file, taken); e != kIoOk) {
    give_up("copy of experiment file failed", "Cannot create " + new_file + ": " + error_text(e), read, old_file,
            written, refused_name_in_words(new_file, e));
  }
  units().close(scratch_unit);
  int error = 0;
  // A stop on the way (a write into NAME.NEW that fails ends the run) leaves no NAME.NEW behind.
  struct DropCopy {
    const std::string& file;
    ~DropCopy() {
      if (std::uncaught_exceptions() > 0) {
        units().abandon(new_unit);
        discard_beside(file);
      }
    }
  } drop_copy{new_file};
  opnexp("NEW", "KEEP", new_file, new_unit, error);
  if (error != 0) flgchk(error, new_unit);
  crash_point();

  if (access == Access::direct) {
    std::string key(kTitleKey);
    std::string value(kValueLength, ' ');
    if (readexp(unit, key, value) == 0) {
      writexp(new_unit, key, value);
      crash_point();
      for (;;) {
        key.assign(12, ' ');
        value.assign(kValueLength, ' ');
        if (readexp(unit, key, value) != 0) break;
        writexp(new_unit, key, value);
        crash_point();
      }
      // A file without a version record is version 0 and must stay so, to be upgraded on the reopen.
      if (readexp(unit, kVersionKey, value) != 0) writexp(new_unit, kVersionKey, fmt("(I5)", {0}));
    }
  }

  std::string value(kValueLength, ' ');
  if (readexp(new_unit, kEndKey, value) != 0) {
    closeisam(unit, "KEEP");
    closeisam(new_unit, "DELETE");
    discard_beside(new_file);
    say("(A)", {" **** FATAL ERROR - copy of experiment file failed ****"});
    flgchk(1, unit);
  }
  units().flush(new_unit);

  if (keep) {
    if (!second_name(old_file, backup)) {
      const std::string reason = error_text(errno);
      closeisam(new_unit, "KEEP");
      discard_beside(new_file);
      give_up("backup of experiment file failed",
              "Cannot make " + backup + " from " + old_file + ": " + reason, read, old_file, written);
    }
    crash_point();
  }
  closeisam(unit, "KEEP");
  closeisam(new_unit, "KEEP");
  crash_point();

  // The one step that changes NAME.EXP: the complete copy, made durable with NAME.EXP's permission
  // bits, takes its name at once. Other names of the file stay on the file as it was.
  const int others = other_names(old_file);
  const int outcome = place_beside(new_file, old_file);
  if (placed(outcome)) say_other_names(old_file, others, "the compaction");
  // An error is of a step before the rename: NAME.EXP is still the file as it was.
  if (!placed(outcome)) {
    give_up("compaction failed",
            "Cannot replace " + old_file + ": " + error_text(outcome) +
                (keep ? "; the backup " + backup + " was made" : ""),
            read, old_file, written, {}, keep ? backup : std::string());
  }
  if (outcome == kIoNotDurable) {
    say("(A)", {" **** FATAL ERROR - compaction failed ****"});
    name_io_failure(kIoNotDurable);
    say("(3A)",
        {" The experiment file ", old_file, " is compacted, but may not survive a crash of the system"});
    stop("", kStopFailed);
  }

  opnexp("SHARED", "KEEP", old_file, unit, error);
  if (error != 0) flgchk(error, unit);
}

void copyda(std::string_view name, int name_length, int& error) {
  error = 0;
  const std::string base(name.substr(0, static_cast<std::size_t>(std::max(0, name_length))));
  const std::string exp_file = base + ".EXP";
  const std::string crp_file = base + ".CRP";
  const std::string new_file = base + ".NEW";

  // NAME.CRP is a second name of the file as it was; NAME.EXP is replaced only by a complete rebuild.
  if (!remove_if_there(crp_file) || !second_name(exp_file, crp_file)) {
    error = errno ? errno : EIO;
    return;
  }
  say("(/A/)", {" File " + exp_file + " Renamed to " + crp_file});

  const RecordLayout layout = record_layout(crp_file, error);
  if (error != kIoOk) return;
  if (layout == RecordLayout::records80) {
    say("(A)", {" File is apparently unix direct access format"});
  } else {
    say("(A)", {" File is apparently sequential access format"});
  }
  say("(A)", {" conversion to DOS direct access attempted"});
  const int others = other_names(exp_file);
  int records = 0;
  error = rebuild82(crp_file, layout, exp_file, new_file, records);
  if (!placed(error)) {
    say("(5A)", {" **** ERROR - Cannot replace ", exp_file, " by ", new_file, " ****"});
    return;
  }
  say("(A)", {" Conversion complete"});
  say_other_names(exp_file, others, "the conversion");
  // Rebuilt, and then its folder could not be made durable: the run says so and ends unfinished.
  if (error == kIoNotDurable) {
    name_io_failure(kIoNotDurable);
    say("(3A)", {" The experiment file ", exp_file, " is rebuilt, but may not survive a crash of the system"});
    stop("", kStopFailed);
  }
}

int opntext(int& unit, std::string_view file) {
  const std::string name(rtrim(file));
  getunit(unit);
  OpenOptions o;
  o.file = name;
  o.status = "OLD";
  o.action = Action::read;
  int error = units().open(unit, o);
  if (error != kIoOk || units().regular_file(unit)) return error;
  // A device or a pipe has no start to go back to: its lines are read once, into a copy that has one.
  const int source = unit;
  OpenOptions copy;
  copy.status = "SCRATCH";
  copy.copy_of = name;
  getunit(unit);
  error = units().open(unit, copy);
  if (error != kIoOk) {
    units().close(source);
    return error;
  }
  std::string line;
  int status = kIoOk;
  for (int lines = 1; (status = units().read_line(source, line)) == kIoOk; ++lines) {
    if (lines > kMaxStreamRecords) {
      say("(3A,I0,A)", {" Cannot copy ", name, ": it runs past ", kMaxStreamRecords, " records"});
      stop("", kStopFailed);
    }
    // A write of the copy that fails ends the run, naming the file and the folder.
    if (const int written = units().write_line(unit, line); written != kIoOk) flgchk(written, unit);
  }
  // A read that fails is no end of the file: the run ends, naming it.
  if (status != kIoEnd) flgchk(status, source);
  units().close(source);
  if (status = units().rewind(unit); status != kIoOk) flgchk(status, unit);
  return kIoOk;
}

void opnda(int& unit, std::string_view file, int& error) {
  const std::string name(rtrim(file));
  // A regular file is judged and read as the one file that was opened, whatever the name refers to by
  // then; a device or a pipe is opened below as a stream of text lines.
  int held = -1;
  if (const int refused = open_if_regular(name, FileRole::text_input, held); refused != 0) {
    // Named as a failed open of the file is: the caller asks for another, or ends the run.
    note_io_failure(refused, 0, name, "read");
    error = refused;
    return;
  }
  const struct Held {
    int fd;
    ~Held() {
      if (fd >= 0) ::close(fd);  // only read: a failed close loses nothing
    }
  } keep{held};
  error = kIoOk;
  const RecordLayout layout = held >= 0 ? record_layout(held, name, error) : RecordLayout::text;
  if (error != kIoOk) flgchk(error, 0);
  if (layout == RecordLayout::records82) {
    getunit(unit);
    OpenOptions o;
    o.file = name;
    o.status = "OLD";
    o.access = Access::direct;
    o.recl = kKeyedRecordLength;
    o.action = Action::read;
    o.descriptor = held;
    error = units().open(unit, o);
    return;
  }
  // A file that cannot be opened (a folder, no read permission) is no file of either layout: its error
  // alone is returned, for the caller to name it.
  int source = unit;
  error = open_source(source, name, layout, held);
  if (error != kIoOk) return;
  if (layout == RecordLayout::records80) {
    say("(A)", {" File is apparently unix direct access format"});
  } else {
    say("(A)", {" File is apparently sequential access format"});
  }
  say("(A)", {" conversion to DOS direct access scratch attempted"});
  getunit(unit);
  OpenOptions o;
  o.status = "SCRATCH";
  o.access = Access::direct;
  o.recl = kKeyedRecordLength;
  o.copy_of = name;
  error = units().open(unit, o);
  if (error != kIoOk) {
    units().close(source);
    return;
  }
  // A device or a pipe may never end (a line without end is stopped by the length of a line): its copy
  // grows only as far as a file of records may.
  const bool stream = !units().regular_file(source);
  int records = 0;
  error = copy_records(source, layout, unit, records, stream ? kMaxStreamRecords : INT_MAX);
  if (error == kIoRecordLength) {
    say("(3A,I0,A)", {" Cannot copy ", name, ": it runs past ", kMaxStreamRecords, " records"});
    stop("", kStopFailed);
  }
  // A read that fails is no end of the file: the run ends, naming it.
  if (error != kIoOk) flgchk(error, source);
  units().close(source);
  say("(A)", {" Conversion to scratch complete"});
  say("(A)", {" Use RASTOVE to avoid this conversion"});
}

}  // namespace runtime
