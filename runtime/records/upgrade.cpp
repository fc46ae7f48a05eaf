#include "runtime/records/upgrade.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "runtime/records/compact.h"
#include "runtime/dialogue/dialogue.h"
#include "runtime/files/file_read.h"
#include "runtime/fio.h"
#include "runtime/records/keyed_store.h"
#include "runtime/records/keys.h"
#include "runtime/dialogue/listing.h"
#include "runtime/scattering.h"
#include "runtime/stop.h"
#include "runtime/files/stop_lines.h"
#include "runtime/files/system.h"
#include "runtime/text.h"
#include "runtime/files/units.h"

namespace runtime {

namespace {

constexpr int kKeyLength = 12;
constexpr int kValueLength = 68;
constexpr int kMaxAtomTypes = 9;  // atom types are numbered by one digit in the files that need this
constexpr char kVersionKey[] = "     VERSION";
const std::string kDelete = "DELETE";

std::string padded(std::string text, std::size_t length) {
  text.resize(length, ' ');
  return text;
}

// Columns first..last (counted from 1) of a value.
std::string columns(const std::string& value, int first, int last) {
  return padded(value, kValueLength)
      .substr(static_cast<std::size_t>(first - 1), static_cast<std::size_t>(last - first + 1));
}

bool exists(int unit, std::string_view key) {
  std::string value(kValueLength, ' ');
  return readexp(unit, key, value) == 0;
}

std::string read_value(int unit, std::string_view key) {
  std::string value(kValueLength, ' ');
  readexp(unit, key, value);
  return value;
}

// Deletes the first record whose key is key, or begins with it; whether there was one.
bool remove(int unit, std::string_view key) {
  std::string request = kDelete;
  return readexp(unit, key, request) == 0;
}

// The first record in key order whose key begins with prefix: its full key and its whole value.
bool first_with_prefix(int unit, std::string_view prefix, std::string& key, std::string& value) {
  std::string found(kValueLength, ' ');
  if (readexp(unit, prefix, found) != 0) return false;
  key = std::string(prefix) + found.substr(0, kKeyLength - prefix.size());
  value = read_value(unit, key);
  return true;
}

template <class... T>
void read_or_stop(const std::string& text, std::string_view format, T&... items) {
  if (read_format(format, text, {InItem(items)...}) != kIoOk) badfield(text, format);
}

int read_count(int unit, std::string_view key) {
  int n = 0;
  read_or_stop(read_value(unit, key), "(I5)", n);
  return n;
}

struct Histograms {
  int count = 0;
  std::array<std::string, kTypeTableSize> types;
};

Histograms histograms(int unit) {
  Histograms h;
  h.types.fill(std::string(4, ' '));
  rdhtyp(unit, h.count, h.types);
  return h;
}

// The phase table, read afresh; a file without one keeps the flags it had.
void refresh_phases(int unit, PhaseFlags& flags) {
  if (exists(unit, " EXPR NPHAS ")) getnphas(unit, flags);
}

void atom_types(int unit) {
  if (!exists(unit, " EXPR  NATYP")) return;
  const int count = read_count(unit, " EXPR  NATYP");
  int found = 0;
  // The search ends with the last type number there can be, whatever the count says.
  for (int type = 1; type <= kMaxAtomTypes && found < count; ++type) {
    const std::string key = " EXPR ATYP " + fmt("(I1)", {type});
    std::string old(kValueLength, ' ');
    if (readexp(unit, key, old) != 0) continue;
    ++found;
    writexp(unit, key, columns(old, 1, 10) + columns(old, 51, 61) + "    " + columns(old, 62, 68));
    int position = 1;
    int length = 0;
    std::string token(9, ' ');
    extract(old.substr(0, 8), position, token, length);
    const std::string atom = padded(token.substr(0, static_cast<std::size_t>(length)), 8);
    int error = 0;
    std::string summary(53, ' ');
    redsctf(unit, atom, error, summary);
  }
  while (remove(unit, " EXPR FFAC")) {
  }
}

void background(int unit) {
  if (!exists(unit, " EXPR  NHST ")) return;
  const Histograms h = histograms(unit);
  for (int n = 1; n <= h.count; ++n) {
    if (!is_powder(h.types[static_cast<std::size_t>(n - 1)])) continue;
    const std::string prefix = hstkey(n);
    std::string value(kValueLength, ' ');
    if (readexp(unit, prefix + "BAKGD1", value) != 0) continue;
    std::array<float, 6> c{};
    int number = 0;
    int damping = 0;
    std::string flag(1, ' ');
    std::string kept(1, ' ');
    read_or_stop(value, "(3E15.6,I3,2X,A1,4X,I1,4X,A)", c[0], c[1], c[2], number, flag, damping, kept);
    read_or_stop(read_value(unit, prefix + "BAKGD2"), "(3E15.4)", c[3], c[4], c[5]);
    writexp(unit, prefix + "BAKGD ", fmt("(2I5,4X,A1,I5,4X,A)", {1, number, flag, damping, kept}));
    writexp(unit, prefix + "BAKGD1", fmt("(4E15.6)", {c[0], c[1], c[2], c[3]}));
    if (number > 5) {
      writexp(unit, prefix + "BAKGD2", fmt("(4E15.6)", {c[4], c[5]}));
    } else if (number == 5) {
      writexp(unit, prefix + "BAKGD2", fmt("(4E15.6)", {c[4]}));
    }
  }
}

void extinction(int unit, PhaseFlags& phases) {
  if (!exists(unit, " EXPR  NHST ")) return;
  const Histograms h = histograms(unit);
  refresh_phases(unit, phases);
  for (int n = 1; n <= h.count; ++n) {
    if (!is_powder(h.types[static_cast<std::size_t>(n - 1)])) continue;
    const std::string value = read_value(unit, hstkey(n) + "EXTPOW");
    for (int p = 1; p <= kMaxPhases; ++p) {
      if (phases[static_cast<std::size_t>(p - 1)] > 0) writexp(unit, hapkey(p, n) + "EXTPOW", value);
    }
  }
}

// Rewrites the (I1,I3) terms that begin at the given value columns, moving left-aligned sequence
// numbers to the right; terms that cannot be read stay as they are.
std::string realign_terms(std::string value, std::initializer_list<int> starts) {
  value = padded(value, kValueLength);
  for (const int start : starts) {
    const std::size_t at = static_cast<std::size_t>(start - 1);
    int phase = 0;
    int sequence = 0;
    if (read_format("(I1,I3)", value.substr(at, 4), {phase, sequence}) != kIoOk) continue;
    if (phase + sequence > 0) value.replace(at, 4, fmt("(I1,I3)", {phase, sequence}));
  }
  return value;
}

// Walks the records whose key begins with prefix, in key order, while their key begins with match.
template <class Rewrite>
void rewrite_family(int unit, std::string_view prefix, std::string_view match, Rewrite rewrite) {
  std::string key;
  std::string value;
  if (!first_with_prefix(unit, prefix, key, value)) return;
  while (key.compare(0, match.size(), match) == 0) {
    writexp(unit, key, rewrite(value));
    key.assign(kKeyLength, ' ');
    value.assign(kValueLength, ' ');
    if (readexp(unit, key, value) != 0) break;
  }
}

void constraint_terms(int unit) {
  rewrite_family(unit, "LNCN", "LNCN", [](const std::string& v) {
    return realign_terms(v, {3, 19, 35, 51});
  });
  rewrite_family(unit, "LEQV HOLD", "LEQV HOLD ", [](const std::string& v) {
    return realign_terms(v, {3, 11, 19, 27, 35, 43, 51, 59});
  });
}

// Moves every record whose key begins with prefix to the key new_key(old key) (or drops it when that is
// empty), first record first.
template <class NewKey>
void move_family(int unit, std::string_view prefix, NewKey new_key) {
  std::string key;
  std::string value;
  while (first_with_prefix(unit, prefix, key, value)) {
    remove(unit, key);
    const std::string to = new_key(key, value);
    if (!to.empty()) writexp(unit, to, value);
  }
}

void phase_fractions(int unit, PhaseFlags& phases) {
  if (!exists(unit, " EXPR  NHST ")) return;
  const Histograms h = histograms(unit);
  refresh_phases(unit, phases);
  for (int n = 1; n <= h.count; ++n) {
    const std::string& type = h.types[static_cast<std::size_t>(n - 1)];
    const bool powder = type_char(type, 1) == kPowder;
    const bool single = type_char(type, 1) == kSingleCrystal;
    if (!powder && !single) continue;
    for (int p = 1; p <= kMaxPhases; ++p) {
      if (phases[static_cast<std::size_t>(p - 1)] <= 0) continue;
      std::string key;
      std::string value;
      if (!first_with_prefix(unit, hapkey(p, n) + "SCALE", key, value)) continue;
      remove(unit, key);
      writexp(unit, powder ? hapkey(p, n) + "PHSFR " : hapkey(p, n) + "ELMFR" + key.substr(11, 1), value);
    }
    if (single) writexp(unit, hstkey(n) + "  INST", "    1");
    if (!powder) continue;
    for (int p = 1; p <= kMaxPhases; ++p) {
      if (phases[static_cast<std::size_t>(p - 1)] <= 0) continue;
      const std::string prefix = hapkey(p, n);
      std::string old(kValueLength, ' ');
      std::string value = "   1.00000   1.00000   0.00000   0.00000   1.00000   NN    0";
      if (readexp(unit, prefix + "PREFOR", old) == 0) {
        remove(unit, prefix + "PREFOR");
        value = columns(old, 1, 10) + "   1.00000" + columns(old, 11, 40) + "   " + columns(old, 45, 45) +
                "N" + columns(old, 46, 50);
      }
      writexp(unit, prefix + "PREFO1", value);
      writexp(unit, prefix + "NAXIS ", "    1");
    }
  }

  const auto por1 = [](const std::string& key, const std::string&) {
    return key.substr(0, 5) + "POR1" + key.substr(9);
  };
  if (exists(unit, "LEQV PRFO   ")) {
    const std::string value = read_value(unit, "LEQV PRFO   ");
    remove(unit, "LEQV PRFO   ");
    writexp(unit, por1("LEQV PRFO   ", value), value);
  }
  move_family(unit, "LEQV PRFO", por1);
  move_family(unit, "LEQV SCAL", [](const std::string& key, const std::string& value) {
    if (key[9] == ' ' || key[9] == '1') return "LEQV PHSFR" + key.substr(10, 2);
    write_unit(kUnitOut, "(A,/,A,/,A)",
               {" ***** Record: ", key + padded(value, kValueLength), " deleted *****"});
    return std::string();
  });
  move_family(unit, "INST  ",
              [](const std::string& key, const std::string&) { return "INST 1" + key.substr(6); });
}

}  // namespace

void update(int unit, int& version) {
  PhaseFlags phases{};
  if (version == 0) {
    atom_types(unit);
    version = 1;
    crash_point();
  }
  if (version == 1) {
    background(unit);
    version = 2;
    crash_point();
  }
  if (version == 2) {
    extinction(unit, phases);
    version = 3;
    crash_point();
  }
  if (version == 3) {
    writexp(unit, "ZZZZZZZZZZZZ", "  Last record in the file");
    version = 4;
    crash_point();
  }
  if (version == 4) {
    constraint_terms(unit);
    version = 5;
    crash_point();
  }
  if (version == 5) {
    phase_fractions(unit, phases);
    version = 6;
    crash_point();
  }
  write_unit(kUnitOut, "(A,I2)", {"The EXP file was converted to version", version});
}

void upgrade_file(std::string_view file, int& version) {
  const std::string name(rtrim(file));
  // The copy is made beside the file that the name leads to, so that it can take that file's place.
  const std::string copy = fixed_scratch_name(name, side_file(name, "UPG"));
  // What the name leads to as the upgrade begins: a stop says the file is unchanged only where the name
  // still leads there (a name that cannot be held leaves that line as it was).
  FileRead read;
  (void)read.hold(name);
  // Every path here has given up its copy before (create_scratch, discard_beside, place_beside): a name
  // that another run holds is never removed.
  const auto fail = [&](std::string_view what) {
    write_unit(kUnitOut, "(3A)", {" **** FATAL ERROR - ", what, " ****"});
    if (const std::string instead = read.no_longer(); !instead.empty()) {
      say_file_line(" " + instead + "; nothing of this run is kept", name);
    } else {
      say_file_line(" The experiment file " + std::string(name) + " is unchanged", name);
    }
    stop("", kStopFailed);
  };

  // The copy is a new file, created here and held by this run: whatever an earlier run (or anyone) left
  // under its name goes first, a link as itself, so that the copy is never written through it.
  int unit = 0;
  std::string taken;
  if (const int error = create_experiment_scratch(unit, name, copy, taken); error != kIoOk) {
    fail("Cannot create " + copy + " for the upgrade: " + std::strerror(error));
  }
  if (const int error = copy_into(copy, name); error != kIoOk) {
    units().abandon(unit);
    discard_beside(copy);
    fail("Cannot copy " + name + " to " + copy + " for the upgrade: " + std::strerror(error));
  }
  crash_point();
  try {
    update(unit, version);
    writexp(unit, kVersionKey, fmt("(I5)", {version}));
  } catch (...) {
    // A run stopped inside the upgrade leaves the experiment file as it was.
    closeisam(unit, "KEEP");
    units().abandon(unit);
    discard_beside(copy);
    throw;
  }
  closeisam(unit, "KEEP");
  // Other names of the file stay on the file as it was, of the old version.
  const int others = other_names(name);
  const int status = place_beside(copy, name);
  if (placed(status)) say_other_names(name, others, "the upgrade");
  if (!placed(status)) fail("Cannot replace " + name + ": " + std::strerror(status));
  if (status == kIoNotDurable) {
    write_unit(kUnitOut, "(4A)",
               {" **** FATAL ERROR - Cannot sync the folder of ", name, ": ", noted_io_cause(kIoNotDurable)});
    write_unit(kUnitOut, "(3A)", {" The experiment file ", name, " is upgraded, but may not survive a crash of the system"});
    stop("", kStopFailed);
  }
}

}  // namespace runtime
