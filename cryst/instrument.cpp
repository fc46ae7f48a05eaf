#include "cryst/instrument.h"

#include <algorithm>

#include "runtime/records/compact.h"
#include "runtime/dialogue/dialogue.h"
#include "runtime/files/file_door.h"
#include "runtime/fio.h"
#include "runtime/records/format.h"
#include "runtime/records/keyed_store.h"
#include "runtime/records/keys.h"
#include "runtime/stop.h"
#include "runtime/files/system.h"
#include "runtime/files/units.h"

namespace cryst {

namespace {

constexpr int kValueLength = 68;
constexpr char kBlankKey[] = "            ";

int read_i5(int unit, const std::string& key, bool& found) {
  std::string value(kValueLength, ' ');
  found = runtime::readexp(unit, key, value) == 0;
  int n = 0;
  if (found && runtime::read_format("(I5)", value, {n}) != runtime::kIoOk) runtime::badfield(value, "(I5)");
  return n;
}

std::string inst_prefix(int inst) {
  return "INST" + runtime::fmt("(I2)", {inst});
}

// The mode blank-padded to its 8 characters.
std::string mode8(std::string_view mode) {
  std::string m(mode.substr(0, std::min<std::size_t>(mode.size(), 8)));
  m.resize(8, ' ');
  return m;
}

// The name up to its first blank.
std::string first_word(std::string_view name) {
  return std::string(name.substr(0, std::min(name.find(' '), name.size())));
}

// Whether a file of that name is there. What it is (a folder, a file this run may not read, a device or
// FIFO to be read as a stream) is for its open to find: one that cannot be read is named with the
// reason, never called missing.
bool present_file(const std::string& name) {
  return !name.empty() && runtime::file_exists(name);
}

bool names_experiment_file(std::string name) {
  runtime::upcase(name);
  return name.find(".EXP") != std::string::npos;
}

void say(std::string_view format, std::initializer_list<runtime::OutItem> items) {
  runtime::write_unit(runtime::kUnitOut, format, items);
}

}  // namespace

std::string& opninst_default() {
  static std::string last(kInstFileNameLength, ' ');
  return last;
}

void opninst(int& iunit, int new_file, int /*unused*/, std::string& name, std::string_view label) {
  name.resize(kInstFileNameLength, ' ');
  std::string& last = opninst_default();
  last.resize(kInstFileNameLength, ' ');
  bool chosen = false;
  if (const std::string proposed = first_word(name); !proposed.empty()) {
    if (present_file(proposed)) {
      say("(A/1X,A)", {" The current instrument parameter file is", proposed});
      std::string answer(1, ' ');
      runtime::redtrmc("Do you wish to use it (<Y>/N)?", 0, answer);
      runtime::upcase(answer);
      chosen = answer[0] != 'N';
    } else {
      say("(A/1X,A/A)", {" The file:", name, "  was not found"});
    }
  }

  const bool have_default = !first_word(last).empty();
  const std::string prompt = "Enter " + std::string(label) + " instrument parameter" + " file name " +
                             (have_default ? "(<?>,$,/,QUIT)|" : "(<?>,$,QUIT)|") + " `";
  while (!chosen) {
    if (have_default) say("(A,/,1X,A)", {" Default instrument file name:", last});
    std::string answer(kInstFileNameLength, ' ');
    runtime::redtrmc(prompt, 0, answer);
    if (answer[0] == ' ' || answer[0] == '?') {
      say("(A)", {" This file must be in standard ZELM format"});
      say("(A)", {"  $    - to run system command"});
      say("(A)", {"  /    - for default (if any)"});
      say("(A)", {"  QUIT - to exit from program"});
    } else if (answer[0] == '$') {
      runtime::vmsdcl();
    } else if (answer.compare(0, 4, "QUIT") == 0) {
      runtime::stop("Program stopped in OPNINST", runtime::kStopFailed);
    } else if (answer[0] == '/' && have_default) {
      name = last;
      chosen = true;
    } else if (names_experiment_file(answer)) {
      say("(A)", {" ERROR - You cannot use an experiment file as an instrument parameter file - try again"});
    } else if (!present_file(first_word(answer)) && (new_file != 0 || !runtime::name_exists(first_word(answer)))) {
      // A link that leads nowhere (a dangling link, a loop of links) is no missing file: it is taken,
      // and its open below names it and why.
      say("(A)", {" The file was not found."});
      if (new_file != 0) {
        name = answer;
        chosen = true;
      }
    } else {
      name = answer;
      chosen = true;
    }
  }

  const std::string file = first_word(name);
  int error = 0;
  if (new_file != 0 && !runtime::file_exists(file)) {
    runtime::getunit(iunit);
    runtime::OpenOptions o;
    o.file = file;
    o.status = "NEW";
    o.access = runtime::Access::direct;
    o.recl = runtime::kKeyedRecordLength;
    error = runtime::units().open(iunit, o);
  } else {
    runtime::opnda(iunit, file, error);
    if (error != runtime::kIoOk && !runtime::name_exists(file))
      say("(A)", {" ERROR - File not found:", name});
    // A file without a single record (an empty file, a device that gives nothing) holds no instrument:
    // named as a file that ends too soon, it ends the run as a failed open does.
    std::string first;
    if (error == runtime::kIoOk && runtime::units().read_direct(iunit, 1, first, true) == runtime::kIoEnd) {
      runtime::note_io_failure(runtime::kIoEnd, iunit, file, "read", "the file is empty");
      error = runtime::kIoEnd;
    }
  }
  if (error != runtime::kIoOk) runtime::flgchk(error, iunit);
  last = name;
}

void zlginst(int iuexp, int nhst, std::string_view mode, int& inst) {
  bool found = false;
  int count = read_i5(iuexp, "INST  NINSTS", found);
  if (!found) {
    count = 0;
    for (int n = 1; n <= nhst; ++n) {
      bool has = false;
      const int used = read_i5(iuexp, runtime::hstkey(n) + "  INST", has);
      if (has) count = std::max(count, used);
    }
    runtime::writexp(iuexp, "INST  NINSTS", runtime::fmt("(I5)", {count}));
  }
  // The count bounds the answers below: outside 0-99 no answer could be taken (a negative count turns
  // every answer into 0 and the question repeats for ever).
  if (count < 0 || count > kMaxInstruments) {
    say("(A,I0,A)", {" *** ERROR - The record \"INST  NINSTS\" gives ", count,
                     " instruments; 0 to 99 are possible ***"});
    runtime::stop("", runtime::kStopFailed);
  }

  const std::string m = mode8(mode);
  if (count == 0) {
    inst = 1;
  } else {
    inst = 0;
    int flag = 1;
    while (inst <= 0) {
      say("(A,I3,A)", {" There are currently", count, " instruments defined"});
      for (int i = 1; i <= count; ++i) {
        std::string value(80, ' ');
        runtime::readexp(iuexp, inst_prefix(i) + "  IFIL", value);
        say("(I4,A)", {i, value});
      }
      if (m == "LOCATE  ") {
        std::string answer(1, ' ');
        runtime::redtrmc("Use the last of these instrument parameter files? (<Y>,N)", 0, answer);
        runtime::upcase(answer);
        if (answer[0] == 'N') {
          runtime::redtrmi("Enter number of the instrument parameter file you wish to use", flag, inst);
        } else {
          inst = count;
        }
      } else {
        runtime::redtrmi("Enter number of the instrument parameter file you wish to replace", flag, inst);
      }
      if (inst > count) inst = count + 1;
      flag = 0;
    }
  }
  if (m != "REPLACE " && inst <= count) return;
  // Keys hold the number in two columns.
  if (inst > kMaxInstruments) {
    say("(A,I3,A)", {" *** ERROR - Instrument", inst, " cannot be registered: 99 instruments at most ***"});
    runtime::stop("", runtime::kStopFailed);
  }

  const std::string prefix = inst_prefix(inst);
  std::string value(kValueLength, ' ');
  runtime::readexp(iuexp, prefix + "  IFIL", value);  // blank when absent
  std::string name = value.substr(2);
  int unit = 0;
  opninst(unit, 0, 0, name, "Single Crystal");
  runtime::writexp(iuexp, prefix + "  IFIL", "  " + name);
  std::string key = kBlankKey;
  while (runtime::readexp(unit, key, value) == 0) {
    runtime::writexp(iuexp, prefix + key.substr(6, 6), value);
    key = kBlankKey;
  }
  // Copied: the file and its slot of the keyed store are free again.
  runtime::closeisam(unit, "KEEP");
  if (inst > count) runtime::writexp(iuexp, "INST  NINSTS", runtime::fmt("(I5)", {inst}));
}

}  // namespace cryst
