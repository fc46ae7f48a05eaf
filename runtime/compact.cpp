#include "compact.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "fio.h"
#include "hex.h"
#include "keyed_store.h"
#include "startup.h"
#include "stop.h"
#include "system.h"
#include "text.h"
#include "units.h"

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
// compaction. written: what the run wrote before it (see copyexp); without it the file is unchanged.
[[noreturn]] void give_up(std::string_view what, std::string_view detail, std::string_view experiment,
                          std::string_view written) {
  say("(3A)", {" **** FATAL ERROR - ", what, " ****"});
  if (!detail.empty()) say("(1X,A)", {detail});
  if (written.empty()) {
    say("(3A)", {" The experiment file ", experiment, " is unchanged"});
  } else {
    say("(1X,A)", {written});
    say("(3A)", {" The experiment file ", experiment, " is not compacted"});
  }
  stop("", kStopFailed);
}

std::string error_text(int code) {
  return std::strerror(code);
}

// Removes a file left by an earlier run; a missing file is fine.
bool remove_if_there(const std::string& file) {
  return ::unlink(file.c_str()) == 0 || errno == ENOENT;
}

}  // namespace

bool second_name(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) == 0) return true;
  std::error_code ec;
  if (!std::filesystem::copy_file(from, to, ec) || ec) {
    remove_if_there(to);
    return false;
  }
  return sync_file(to);
}

namespace {

// The extension of backup number n (1..255): "O" and the last two hexadecimal digits, "O01" to "OFF".
std::string backup_extension(int number) {
  std::string ext(1, 'O');
  ext.append(i4toz4(number), 2, 2);
  return ext;
}

// Copies every 80-character record or line of the source unit into records 1, 2, ... of the target
// unit (82-byte records ending in CR LF) up to the end of the source. Returns 0, or the error of a read
// or write that failed before the end; records: the number copied.
int copy_records(int source, RecordLayout layout, int target, int& records) {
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
    status = write_rec(target, rec, "(A80,2A1)", {record, "\r", "\n"});
    if (status != kIoOk) return status;
    records = rec;
  }
}

// Opens the source of a conversion read only: 80- or 82-byte unformatted direct-access records or
// sequential text.
int open_source(int& unit, const std::string& file, RecordLayout layout) {
  getunit(unit);
  OpenOptions o;
  o.file = file;
  o.status = "OLD";
  o.action = Action::read;
  if (layout != RecordLayout::text) {
    o.access = Access::direct;
    o.form = Form::unformatted;
    o.recl = layout == RecordLayout::records80 ? kLine : kKeyedRecordLength;
  }
  return units().open(unit, o);
}

// The permission bits of the file that target names now, or -1 when there is none to keep (no file, or
// not a regular one).
int permissions_of(const std::string& target) {
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int>(st.st_mode & 0777);
}

// The last steps of a write beside, once the scratch file is complete and durable (status 0) or has
// failed: renames it over target, else deletes it and leaves target as it was. Returns 0 or the error.
int rename_into_place(int status, const std::string& file, const std::string& to) {
  if (status == kIoOk) {
    crash_point();
    if (!zlrename(file, to)) status = errno ? errno : EIO;
  }
  if (status != kIoOk) {
    remove_if_there(file);
    return status;
  }
  sync_directory_of(to);
  crash_point();
  return kIoOk;
}

}  // namespace

// The marker between a target's name and the scratch names of write_beside: TARGET.new<pid>_<n>.
static constexpr std::string_view kScratchMark = ".new";

// The next scratch name beside target of this process: TARGET.new<pid>_<n>, n counting up over the run.
// Whether the name is free is for the open to find out (it creates the file only when none is there).
static std::string fresh_name_beside(const std::string& target) {
  static int serial = 0;
  return target + std::string(kScratchMark) + std::to_string(::getpid()) + "_" + std::to_string(++serial);
}

// A run of decimal digits as fresh_name_beside writes it: not empty, no leading zero, at most 9 digits
// (so that it fits a pid); -1 when text is not one.
static long digits_value(std::string_view text) {
  if (text.empty() || text.size() > 9 || text[0] == '0') return -1;
  long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The process of entry if it is a scratch name of write_beside for the file named base (base.new<pid>_<n>
// exactly), else 0.
static pid_t scratch_owner(std::string_view entry, std::string_view base) {
  if (entry.size() <= base.size() + kScratchMark.size() || entry.substr(0, base.size()) != base ||
      entry.substr(base.size(), kScratchMark.size()) != kScratchMark) {
    return 0;
  }
  const std::string_view tail = entry.substr(base.size() + kScratchMark.size());
  const std::size_t bar = tail.find('_');
  if (bar == std::string_view::npos) return 0;
  const long pid = digits_value(tail.substr(0, bar));
  if (pid <= 0 || digits_value(tail.substr(bar + 1)) <= 0) return 0;
  return static_cast<pid_t>(pid);
}

// Removes the scratch files that runs killed between writing and renaming left beside target: those of
// its own name pattern whose process is gone. A live process's scratch file may be in the middle of its
// write and stays; so does every name that only looks like one. Only the entries themselves are removed
// (a link, never what it leads to), and nothing outside target's directory.
static void remove_stale_scratch(const std::string& target) {
  const std::filesystem::path path(target);
  const std::string base = path.filename().string();
  if (base.empty()) return;
  const std::string dir = path.parent_path().empty() ? std::string(".") : path.parent_path().string();
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return;
  DIR* entries = ::fdopendir(dir_fd);
  if (!entries) {
    ::close(dir_fd);
    return;
  }
  std::vector<std::string> stale;
  while (const dirent* e = ::readdir(entries)) {
    const pid_t owner = scratch_owner(e->d_name, base);
    if (owner == 0 || owner == ::getpid()) continue;
    if (::kill(owner, 0) == 0 || errno != ESRCH) continue;
    stale.emplace_back(e->d_name);
  }
  for (const std::string& name : stale) {
    struct stat st {};
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) ::unlinkat(dir_fd, name.c_str(), 0);
  }
  ::closedir(entries);
}

int create_scratch(int unit, std::string_view target, std::string_view scratch, OpenOptions& options) {
  constexpr int kTries = 1000;
  const std::string to(rtrim(target));
  const std::string named(rtrim(scratch));
  remove_stale_scratch(to);
  options.status = "NEW";
  options.permissions = permissions_of(to);
  int status = EEXIST;
  for (int attempt = 0; attempt < kTries && status == EEXIST; ++attempt) {
    if (named.empty()) {
      options.file = fresh_name_beside(to);
    } else {
      options.file = named;
      if (!remove_if_there(named)) return errno ? errno : EIO;
    }
    status = units().open(unit, options);
  }
  return status;
}

std::string experiment_base(std::string_view file) {
  const std::string name(rtrim(file));
  return name.substr(0, name.find(".EXP"));
}

int write_beside(std::string_view target, std::string_view scratch, OpenOptions options,
                 const std::function<int(int unit)>& fill) {
  const std::string to(rtrim(target));
  int unit = 0;
  getunit(unit);
  int status = create_scratch(unit, to, scratch, options);
  if (status != kIoOk) return status;
  const std::string file = options.file;
  // A stop inside fill leaves no scratch file behind.
  struct Discard {
    int unit;
    bool armed = true;
    ~Discard() {
      if (armed) units().close(unit, "DELETE");
    }
  } discard{unit};
  status = fill(unit);
  if (status != kIoOk) return status;
  discard.armed = false;
  status = units().close(unit, "KEEP", true);
  return rename_into_place(status, file, to);
}

std::string scratch_beside(std::string_view target) {
  const std::string to(rtrim(target));
  remove_stale_scratch(to);
  return fresh_name_beside(to);
}

int place_beside(std::string_view scratch, std::string_view target) {
  const std::string file(rtrim(scratch));
  const std::string to(rtrim(target));
  int status = sync_file(file) ? kIoOk : errno ? errno : EIO;
  // The scratch file was made with the usual mode; the file it replaces keeps its own.
  const int keep = permissions_of(to);
  if (status == kIoOk && keep >= 0 && ::chmod(file.c_str(), static_cast<mode_t>(keep)) != 0) {
    status = errno ? errno : EIO;
  }
  return rename_into_place(status, file, to);
}

void discard_beside(std::string_view scratch) {
  remove_if_there(std::string(rtrim(scratch)));
}

int rebuild82(std::string_view source, RecordLayout layout, std::string_view target, std::string_view scratch,
              int& records) {
  records = 0;
  int input = 0;
  int status = open_source(input, std::string(rtrim(source)), layout);
  if (status != kIoOk) return status;
  OpenOptions o;
  o.access = Access::direct;
  o.recl = kKeyedRecordLength;
  status = write_beside(target, scratch, o, [&](int unit) { return copy_records(input, layout, unit, records); });
  units().close(input);
  return status;
}

std::string side_file(std::string_view file, std::string_view ext) {
  const std::string name(rtrim(file));
  const std::size_t exp = name.find(".EXP");
  if (exp == std::string::npos) return name + "." + std::string(ext);
  return name.substr(0, exp + 1) + std::string(ext);
}

bool sync_file(std::string_view file) {
  const int fd = ::open(std::string(rtrim(file)).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

bool sync_directory_of(std::string_view file) {
  std::filesystem::path dir = std::filesystem::path(std::string(rtrim(file))).parent_path();
  if (dir.empty()) dir = ".";
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

void crash_point() {
  static const long at = [] {
    const char* text = std::getenv("ZELM_TEST_CRASH_AT");
    return text ? std::strtol(text, nullptr, 10) : 0L;
  }();
  static long calls = 0;
  if (at > 0 && ++calls == at) std::raise(SIGKILL);
}

RecordLayout record_layout(std::string_view file) {
  const long long size = file_size(file);
  if (size < 0) return RecordLayout::text;
  std::ifstream in(std::string(rtrim(file)), std::ios::binary);
  if (!in) return RecordLayout::text;
  bool ends82 = size % 82 == 0;   // every 82-byte record ends in CR LF
  bool bare = size % kLine == 0;  // no line end anywhere
  char buffer[82 * 256];
  long long offset = 0;
  while ((ends82 || bare) && in) {
    in.read(buffer, sizeof buffer);
    const std::streamsize got = in.gcount();
    for (std::streamsize i = 0; i < got; ++i) {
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
  if (ends82) return RecordLayout::records82;
  if (bare) return RecordLayout::records80;
  return RecordLayout::text;
}

void copyexp(int& unit, std::string_view status, std::string_view written) {
  static int new_unit = 0;
  const std::string old_file(rtrim(units().name(unit)));
  const std::optional<Access> access = units().access(unit);
  if (old_file.empty() || !access) flgchk(kIoNotOpen, unit);
  const std::string new_file = side_file(old_file, "NEW");
  const bool keep = !equals_upper(rtrim(status), "DELETE");

  // The backup follows the highest one there is; after NAME.OFF there is none left, and a backup must
  // never overwrite an older one.
  std::string backup;
  if (keep) {
    int number = kLastBackup;
    while (number > 0 && !file_exists(side_file(old_file, backup_extension(number)))) --number;
    if (number == kLastBackup) {
      give_up("no backup number is left for the compaction",
              "Backup " + side_file(old_file, "OFF") + " exists: move or delete the backups " +
                  side_file(old_file, "O01") + " to " + side_file(old_file, "OFF"),
              old_file, written);
    }
    backup = side_file(old_file, backup_extension(number + 1));
  }

  // NAME.NEW starts empty: whatever an earlier run left there is not part of this copy.
  if (!remove_if_there(new_file)) {
    give_up("copy of experiment file failed", "Cannot remove " + new_file + ": " + error_text(errno),
            old_file, written);
  }
  int error = 0;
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
    say("(A)", {" **** FATAL ERROR - copy of experiment file failed ****"});
    flgchk(1, unit);
  }
  units().flush(new_unit);
  // NAME.NEW was made with the usual mode; the compacted file keeps the one NAME.EXP has.
  const int mode = permissions_of(old_file);
  if (mode >= 0 && ::chmod(new_file.c_str(), static_cast<mode_t>(mode)) != 0) {
    const std::string reason = error_text(errno);
    closeisam(new_unit, "DELETE");
    give_up("copy of experiment file failed",
            "Cannot give " + new_file + " the permissions of " + old_file + ": " + reason, old_file, written);
  }
  if (!sync_file(new_file)) {
    const std::string reason = error_text(errno);
    closeisam(new_unit, "DELETE");
    give_up("copy of experiment file failed", "Cannot write " + new_file + " to disk: " + reason, old_file,
            written);
  }
  crash_point();

  if (keep) {
    if (!second_name(old_file, backup)) {
      const std::string reason = error_text(errno);
      closeisam(new_unit, "DELETE");
      give_up("backup of experiment file failed",
              "Cannot make " + backup + " from " + old_file + ": " + reason, old_file, written);
    }
    crash_point();
  }
  closeisam(unit, "KEEP");
  closeisam(new_unit, "KEEP");
  crash_point();

  // The one step that changes NAME.EXP: the complete copy takes its name at once.
  if (!zlrename(new_file, old_file)) {
    give_up("compaction failed",
            "Cannot rename " + new_file + " to " + old_file + ": " + error_text(errno) +
                (keep ? "; the backup " + backup + " was made" : ""),
            old_file, written);
  }
  sync_directory_of(old_file);
  crash_point();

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

  const RecordLayout layout = record_layout(crp_file);
  if (layout == RecordLayout::records80) {
    say("(A)", {" File is apparently unix direct access format"});
  } else {
    say("(A)", {" File is apparently sequential access format"});
  }
  say("(A)", {" conversion to DOS direct access attempted"});
  int records = 0;
  error = rebuild82(crp_file, layout, exp_file, new_file, records);
  if (error != kIoOk) {
    say("(5A)", {" **** ERROR - Cannot replace ", exp_file, " by ", new_file, " ****"});
    return;
  }
  say("(A)", {" Conversion complete"});
}

void opnda(int& unit, std::string_view file, int& error) {
  const std::string name(rtrim(file));
  const RecordLayout layout = record_layout(name);
  if (layout == RecordLayout::records82) {
    getunit(unit);
    OpenOptions o;
    o.file = name;
    o.status = "OLD";
    o.access = Access::direct;
    o.recl = kKeyedRecordLength;
    o.action = Action::read;
    error = units().open(unit, o);
    return;
  }
  if (layout == RecordLayout::records80) {
    say("(A)", {" File is apparently unix direct access format"});
  } else {
    say("(A)", {" File is apparently sequential access format"});
  }
  say("(A)", {" conversion to DOS direct access scratch attempted"});
  int source = unit;
  error = open_source(source, name, layout);
  if (error != kIoOk) return;
  getunit(unit);
  OpenOptions o;
  o.status = "SCRATCH";
  o.access = Access::direct;
  o.recl = kKeyedRecordLength;
  error = units().open(unit, o);
  if (error != kIoOk) {
    units().close(source);
    return;
  }
  int records = 0;
  error = copy_records(source, layout, unit, records);
  units().close(source);
  if (error != kIoOk) {
    units().close(unit);
    return;
  }
  say("(A)", {" Conversion to scratch complete"});
  say("(A)", {" Use RASTOVE to avoid this conversion"});
}

}  // namespace runtime
