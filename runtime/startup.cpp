#include "runtime/startup.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "runtime/args.h"
#include "runtime/records/compact.h"
#include "runtime/dialogue/dialogue.h"
#include "runtime/files/experiment_lock.h"
#include "runtime/fio.h"
#include "runtime/records/keyed_store.h"
#include "runtime/records/keys.h"
#include "runtime/dialogue/listing.h"
#include "runtime/files/move_aside.h"
#include "runtime/files/replace.h"
#include "runtime/files/run_folder.h"
#include "runtime/stop.h"
#include "runtime/files/system.h"
#include "runtime/text.h"
#include "runtime/files/units.h"
#include "runtime/records/upgrade.h"

namespace runtime {

namespace {

constexpr int kNameLength = 255;
constexpr int kValueLength = 68;
constexpr char kVersionKey[] = "     VERSION";
constexpr char kEndKey[] = "ZZZZZZZZZZZZ";
constexpr char kTitleKey[] = "      DESCR ";
constexpr char kBell[] = "\a";

void say(std::string_view format, std::initializer_list<OutItem> items) {
  write_unit(kUnitOut, format, items);
}

// The whole mode word without trailing blanks, compared with an upper-case word.
bool is_mode(std::string_view mode, std::string_view word) {
  return rtrim(mode) == word;
}

// One upper-case answer character to a yes/no question.
bool answered_yes(std::string_view question) {
  std::string answer(1, ' ');
  redtrmc(question, 0, answer);
  upcase(answer);
  return answer == "Y";
}

std::string cut_at_blank(std::string text) {
  if (const std::size_t blank = text.find(' '); blank != std::string::npos) text.resize(blank);
  return text;
}

// Where the experiment's own name begins: after the last "/" of a name given with its folders.
std::size_t own_name_start(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

// The experiment's own name upper-cased; the folders before it stay as typed, for on a file system that
// tells cases apart "sub/" and "SUB/" are two folders (and "/tmp/" has no upper-case twin).
void upcase_own_name(std::string& name) {
  const std::size_t start = own_name_start(name);
  std::string own = name.substr(start);
  upcase(own);
  name.replace(start, std::string::npos, own);
}

std::string current_directory() {
  std::error_code ec;
  std::string dir = std::filesystem::current_path(ec).string();
  return ec ? std::string() : std::string(rtrim(dir));
}

// The version held in the file's version record; 0 when there is none. A record that is not a version
// number stops the run (the file is left as it is).
int file_version(int unit) {
  std::string value(kValueLength, ' ');
  if (readexp(unit, kVersionKey, value) != 0) return 0;
  int version = 0;
  if (read_format("(I5)", value.substr(0, 5), {version}) != kIoOk || version < 0) {
    say("(A)", {" *** ERROR - The version record of the experiment file cannot be read ***"});
    say("(4A)", {" File ", units().name(unit), ": ", rtrim(value)});
    stop("Program terminated in OPNEXP", kStopFailed);
  }
  return version;
}

// A new experiment's first record is read back as soon as it is written: a file system that does not keep
// what is written into a file (fusefat puts a write inside a file at the wrong place and refuses one past
// its end) is told here, with the experiment's own name and the cause, rather than later as a damaged
// record of a scratch file the user never named. The run stops as after a failed write.
void check_read_back(int unit, std::string_view written) {
  read_back_step(units().name(unit));  // (a test loses the write here)
  std::string value(kValueLength, ' ');
  if (readexp(unit, kVersionKey, value) == 0 && rtrim(value) == rtrim(written)) return;
  note_io_failure(EIO, unit, experiment_file_of(unit), "write",
                  "a record read back differs from what was written (the file system does not keep what is "
                  "written into a file)");
  name_io_failure(EIO);
  stop("Program terminated in OPNEXP", kStopFailed);
}

void open_listing(std::string_view name, int& list_unit) {
  getunit(list_unit);
  OpenOptions o;
  o.file = std::string(name) + ".LST";
  o.status = "UNKNOWN";
  o.append = true;
  const int error = units().open(list_unit, o);
  if (error != kIoOk) flgchk(error, list_unit);
}

// Names the experiment file that has no end record, and why, as a file that ends too soon is named: where
// it ends (" Cannot read SIREF.EXP: the file is empty"), or that it holds no 82-byte records.
void name_incomplete(const std::string& file, int unit) {
  int error = 0;
  const RecordLayout layout = record_layout(file, error);
  if (error != 0) {
    name_io_failure(error);
    return;
  }
  std::string first;
  const bool lines = layout == RecordLayout::text && units().read_direct(unit, 1, first, true) == kIoOk &&
                     first.find('\n') < first.size() - 1;
  if (layout == RecordLayout::records80) {
    note_io_failure(kIoEnd, unit, file, "read", "its records are 80 bytes long, without line ends");
  } else if (lines) {
    note_io_failure(kIoEnd, unit, file, "read", "it holds text lines, not 82-byte records");
  } else if (!units().note_read_fault(unit, kIoEnd)) {
    return;
  }
  name_io_failure(kIoEnd);
}

// The completeness check of the experiment file editor: offers to rebuild the file in the 82-byte
// record layout and checks it again.
void reformat(const std::string& name, const std::string& file, int& unit) {
  if (!answered_yes("Do you wish to try reformatting it (Y/<N>)?"))
    stop("Run terminated in STRTRN", kStopFailed);
  closeisam(unit, "KEEP");
  int error = 0;
  copyda(name, static_cast<int>(name.size()), error);
  if (error == 0) opnexp("READ", "KEEP", file, unit, error);
  std::string value(kValueLength, ' ');
  if (error != 0 || readexp(unit, kEndKey, value) != 0) {
    say("(A)", {" *** ERROR - Experiment file is still incomplete ***"});
    stop(" Run terminated in STRTRN", kStopFailed);
  }
}

// The least-squares program needs at least one histogram in use or a dummy one.
void check_least_squares_data(int unit) {
  std::array<std::string, kTypeTableSize> types;
  types.fill(std::string(4, ' '));
  int count = 0;
  rdhtyp(unit, count, types);
  for (int i = 0; i < count; ++i) {
    const char flag = status_flag(types[static_cast<std::size_t>(i)]);
    if (flag == kStatusUsed || flag == kStatusDummy) return;
  }
  say("(A)", {" *** ERROR - No data available for least squares"});
  stop(" Run terminated in STRTRN", kStopFailed);
}

// The new experiment of this run while it is built: its scratch file and its name.
struct NewExperiment {
  std::string scratch;
  std::string file;
};
NewExperiment& new_experiment() {
  static NewExperiment state;
  return state;
}

// Creates the empty scratch file of a new experiment beside file, under a name no file had (never
// following or reusing what is there, a planted link included). Returns its name; a failure ends
// through flgchk.
std::string create_new_experiment(const std::string& file, int& unit) {
  getunit(unit);
  OpenOptions o;
  o.access = Access::direct;
  o.recl = kKeyedRecordLength;
  const int error = create_scratch(unit, file, "", o);
  if (error != kIoOk) flgchk(error, unit);
  units().close(unit);
  return o.file;
}

// A file the run cannot write (refusal: the error of write_refusal or target_kind; 0: it may) is named
// with the cause, and the run stops before it writes anything.
void stop_on_refusal(std::string_view file, int refusal) {
  if (refusal == 0) return;
  note_io_failure(refusal, 0, file, "write");
  name_io_failure(refusal);
  stop("", kStopFailed);
}

// A run that changes its experiment must be able to write it. One that may not (no write permission, a
// read-only file system, an immutable file) is told so here, before the lock file is made and before
// the experiment is opened for update, upgraded or compacted and the listing opened: the experiment,
// its side files and the listing stay as they were. A new experiment needs its folder (the folder of the
// file a link at its name leads to). What is not a regular file is left to the open that follows, which
// says what it is.
void check_writable(const std::string& file, bool creating) {
  int error = write_refusal(file);
  // (The folder is asked through the place the door's walk holds: a look that only chooses to stop early
  // naming the file.)
  Place at;
  if (error == 0 && creating && !file_exists(file) && walk_to(file, true, at) == 0) {
    if (::faccessat(at.dir, ".", W_OK | X_OK, AT_EACCESS) != 0 && (errno == EACCES || errno == EPERM || errno == EROFS))
      error = errno;
  }
  stop_on_refusal(file, error);
}

// A name given with a folder that is not there (or is no folder): " *** ERROR - Cannot open the folder
// sub of the experiment sub/SICOR: No such file or directory ***", and the run stops.
[[noreturn]] void stop_for_missing_folder(const std::string& name, int error) {
  const std::size_t slash = name.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".")
                             : slash == 0                 ? std::string("/")
                                                          : name.substr(0, slash);
  say("(7A)", {" *** ERROR - Cannot open the folder ", folder, " of the experiment ", name, ": ",
               std::strerror(error), " ***"});
  stop("", kStopFailed);
}

}  // namespace

void stop_unless_writable(std::string_view file) {
  stop_on_refusal(file, write_refusal(file));
}

std::vector<std::string> refusal_to_write(std::string_view file, FileRole role) {
  // The kind is judged as the write will judge it (a device or FIFO: a stream where the role takes one),
  // on one walk of the name, its links followed, and the look it made at the last name. A walk that
  // fails otherwise than on a loop or another user's link leaves the name to its open to say.
  Place at;
  const int walked = walk_to(file, true, at);
  int error = walked == ELOOP ? ELOOP : walked != 0 && at.planted ? EACCES : 0;
  struct stat st {};
  if (walked == 0 && look_walked(at, st) == 0)
    error = place_kind(at, st, kind_verdict(S_IFIFO, role) == kTargetStream);
  if (error == 0 || error == kTargetStream) return {};
  // What dead runs left in the file's folder goes all the same: a run refused at once would else leave
  // it for good, run after run.
  Place folder;
  if (walk_to(file, false, folder) == 0) remove_dead_asides_once(folder.dir);
  note_io_failure(error, 0, file, "write");
  return refusal_in_words(file, error, "write");
}

void stop_unless_writable(std::string_view file, FileRole role) {
  const std::vector<std::string> lines = refusal_to_write(file, role);
  if (lines.empty()) return;
  for (const std::string& line : lines) say("(A)", {line});
  stop("", kStopFailed);
}

bool keep_new_experiment() {
  NewExperiment& state = new_experiment();
  if (state.scratch.empty()) return true;
  const int error = place_beside(state.scratch, state.file);
  // Named, and then its folder could not be made durable: the experiment is there, and is kept.
  if (error == kIoNotDurable) {
    name_io_failure(kIoNotDurable);
    say("(3A)", {" The new experiment ", state.file, " is created, but may not survive a crash of the system"});
    state = NewExperiment{};
    return false;
  }
  if (error != kIoOk) {
    say("(5A)", {" *** ERROR - The new experiment could not be given its name ", state.file, ": ",
                 std::strerror(error), "; it is not kept ***"});
    // Said and done here: nothing is pending any more.
    drop_new_experiment();
    stop("", kStopFailed);
  }
  state = NewExperiment{};
  return true;
}

bool new_experiment_pending() {
  return !new_experiment().scratch.empty();
}

void drop_new_experiment() {
  NewExperiment& state = new_experiment();
  if (!state.scratch.empty()) discard_beside(state.scratch);
  state = NewExperiment{};
}

std::string experiment_file_of(int unit) {
  std::string file(rtrim(units().name(unit)));
  const NewExperiment& state = new_experiment();
  return !state.scratch.empty() && file == state.scratch ? state.file : file;
}

ExperimentName& experiment_name() {
  static ExperimentName state;
  return state;
}

void getexpnam(std::string_view program, std::string& name, int& name_length, std::string& directory,
               int& directory_length, int& prompted) {
  // A blank first argument counts as none: it would name the file ".EXP".
  std::string argument = iargc() >= 1 ? getarg(1) : std::string();
  if (argument.size() > kNameLength) argument.resize(kNameLength);
  if (argument.find_first_not_of(' ') != std::string::npos) {
    name = cut_at_blank(argument);
    upcase_own_name(name);
    // Looked for in the experiment's own name only: a folder's ".exp" is no part of it.
    if (name.find(".EXP", own_name_start(name)) != std::string::npos) name.resize(name.size() - 4);
    name_length = static_cast<int>(name.size());
    prompted = 0;
  } else if (name_length == 0) {
    const std::string question = "Enter the experiment name for " + std::string(rtrim(program));
    std::string answer;
    while (answer.empty()) {
      answer.assign(kNameLength, ' ');
      redtrmc(question, 0, answer);
      answer = cut_at_blank(answer);
      upcase_own_name(answer);
    }
    name = answer;
    name_length = static_cast<int>(name.size());
    prompted = 1;
  }
  directory = current_directory();
  directory_length = static_cast<int>(directory.size());
}

void opnexp(std::string_view status, std::string_view /*disposition*/, std::string_view file, int& unit,
            int& error) {
  getunit(unit);
  OpenOptions o;
  o.file = std::string(rtrim(file));
  o.access = Access::direct;
  o.recl = kKeyedRecordLength;
  const bool creating = is_mode(status, "NEW");
  const bool reading = is_mode(status, "READ");
  o.status = creating ? "UNKNOWN" : "OLD";
  // A file opened for reading is never written; one opened for update is written or not opened at all
  // (never taken as read-only, to fail at its first write).
  o.action = reading ? Action::read : Action::readwrite;
  error = units().open(unit, o);
  if (error != kIoOk) return;
  if (creating) {
    const std::string version = fmt("(I5,5X,A)", {headi.file_version, loadate()});
    writexp(unit, kVersionKey, version);
    check_read_back(unit, version);
  }

  int version = file_version(unit);
  if (version < headi.file_version) {
    if (reading) {
      say("(A)", {" **** WARNING *****   This is an old EXP file"});
      say("(2(A,I3))", {"  It is version ", version, " and current files are version ", headi.file_version});
      say("(A)", {" Use TARVEK to convert it."});
      return;
    }
    // The upgrade works on a copy that replaces the file only when it is complete.
    closeisam(unit, "KEEP");
    upgrade_file(o.file, version);
    getunit(unit);
    error = units().open(unit, o);
    return;
  }
  if (version > headi.file_version) {
    say("(4A)", {" ******", kBell, "  This file is from a ", "later version of ZELM than this one."});
    say("(1X,A)", {std::string(kBell) + " It cannot be processed with" + " this version of ZELM."});
    stop("Program terminated in OPNEXP", kStopFailed);
  }
}

void strtrn(std::string_view program, std::string_view open_mode, std::string_view listing_mode,
            int& exp_unit, int& list_unit, int& term_unit) {
  term_unit = kUnitOut;
  name_listing(program);
  ExperimentName& state = experiment_name();
  state = ExperimentName{};
  int name_length = 0;
  int directory_length = 0;
  getexpnam(program, state.name, name_length, state.directory, directory_length, state.prompted);
  const std::string& name = state.name;
  const std::string file = name + ".EXP";
  const ExperimentUse use = is_mode(open_mode, "READ") || is_mode(open_mode, "NOTNEEDED")
                                ? ExperimentUse::read
                                : ExperimentUse::change;
  // The run's folder is walked once, here: the write check and the lock start in it. A folder of the
  // name that is not there (or is no folder) is named as the cause, before the lock meets it first.
  if (const int walked = hold_run_folder_of(file); walked == ENOENT || walked == ENOTDIR)
    stop_for_missing_folder(name, walked);
  if (use == ExperimentUse::change) check_writable(file, is_mode(open_mode, "NEW"));
  lock_experiment(name, file, use);

  int error = 0;
  opnexp("READ", "KEEP", file, exp_unit, error);
  // Only a missing file starts a new experiment: one that is there but cannot be opened now (no
  // permission, no descriptor left, a read error) stays as it is.
  if (error != 0 && error != ENOENT && is_mode(open_mode, "NEW")) {
    say("(3A)", {" ERROR - File ", file, " cannot be opened; it is left as it is"});
    flgchk(error, exp_unit);
  }
  if (error != 0) {
    if (is_mode(open_mode, "NEW")) {
      say("(' Experiment - ',A,' - was not found in directory',/,1X,A)", {name, state.directory});
      if (!answered_yes("Do you wish to create it (Y/<N>)?")) stop("Run terminated in STRTRN", kStopFailed);
      // The file is missing (any other failure stopped the run above): it is built beside its name.
      at_run_end(drop_new_experiment);
      const std::string target = create_new_experiment(file, exp_unit);
      new_experiment() = NewExperiment{target, file};
      state.created = true;
      opnexp("NEW", "KEEP", target, exp_unit, error);
      if (error != 0) flgchk(error, exp_unit);
      writexp(exp_unit, kEndKey, "  Last EXP file record");
      say("(' The new experiment - ',A,' - has been created.')", {name});
      std::string title(66, ' ');
      redtrml(" Enter a title for this experiment", title);
      writexp(exp_unit, kTitleKey, "  " + title);
    } else {
      if (is_mode(open_mode, "NOTNEEDED")) {
        say("(' ERROR - File ',A,' is in error or else not accessible')", {file});
      } else if (error == ENOENT) {
        say("(' ERROR - File ',A,' does not exist - check your directory')", {file});
      } else {
        // The file is there (a folder of that name, no read permission, no descriptor left): a missing
        // file is not the cause.
        say("(4A)", {" ERROR - File ", file, " cannot be opened: ", std::strerror(error)});
      }
      flgchk(error, exp_unit);
    }
  } else {
    std::string value(kValueLength, ' ');
    if (readexp(exp_unit, kEndKey, value) != 0) {
      say("(A)", {" *** ERROR - Experiment file is incomplete ***"});
      name_incomplete(file, exp_unit);
      if (rtrim(program) != "TARVEK") stop(" Run terminated in STRTRN", kStopFailed);
      reformat(name, file, exp_unit);
    }
    if (rtrim(program) == "MORDAX") check_least_squares_data(exp_unit);
    if (is_mode(open_mode, "COPY")) {
      copyexp(exp_unit, "KEEP");
    } else if (!is_mode(open_mode, "READ") && !is_mode(open_mode, "NOTNEEDED")) {
      closeisam(exp_unit, "KEEP");
      opnexp("SHARED", "KEEP", file, exp_unit, error);
      if (error != 0) flgchk(error, exp_unit);
    }
  }

  if (state.prompted == 0 && is_mode(listing_mode, "LIST")) {
    open_listing(name, list_unit);
  } else {
    list_unit = term_unit;
  }
}

}  // namespace runtime
