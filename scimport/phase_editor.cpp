/*
 * Runs the interactive phase editor on an experiment file. edtphas reads the phase table " EXPR
 * NPHAS " (nine type flags, one per phase), then loops on one-letter commands that insert, edit,
 * delete, retype, list, or copy a phase in from another experiment file. Editor holds the table,
 * the phase count, the phase last addressed and the histogram count, and writes the table back
 * after changes. New and edited phases go through spsgsym, latparm and latchek in that order,
 * because the lattice prompts and check read the Laue class that spsgsym leaves in
 * cryst::spgcomi(). Adding, removing or retyping a phase is mirrored into each histogram's "HST  n
 * NPHAS" record.
 */
#include "scimport/phase_editor.h"

#include <array>
#include <cerrno>
#include <string>
#include <vector>

#include "cryst/sgroup.h"
#include "cryst/spacegroup_record.h"
#include "runtime/dialogue/dialogue.h"
#include "runtime/files/file_door.h"
#include "runtime/fio.h"
#include "runtime/records/keyed_store.h"
#include "runtime/records/keys.h"
#include "runtime/startup.h"
#include "runtime/stop.h"
#include "runtime/files/system.h"
#include "runtime/text.h"
#include "runtime/files/units.h"
#include "scimport/composition.h"
#include "scimport/lattice.h"
#include "scimport/profset.h"

namespace scimport {

namespace {

// A record's value part is 68 columns. A phase name fills columns 3-68, which is 66 characters
// after a two-blank lead.
constexpr int kValueLength = 68;
constexpr int kNameLength = 66;
const std::string kBlankKey(12, ' ');
constexpr char kPhaseTableKey[] = " EXPR NPHAS ";
constexpr char kHistCountKey[] = " EXPR  NHST ";

void say(std::string_view line) {
  runtime::write_unit(runtime::kUnitOut, "(A)", {line});
}

// Phases 1..9 map to indices 0..8. Callers check the range first.
std::size_t slot(int phase) {
  return static_cast<std::size_t>(phase - 1);
}

std::string digit(int phase) {
  return runtime::fmt("(I1)", {phase});
}

// The 8-character prefix handed to the lattice routines and spsgsym.
std::string prefix8(int phase) {
  // Phase 1 gives "CRS1    ". The lattice routines and spsgsym use its first six characters.
  return "CRS" + digit(phase) + "    ";
}

std::string nine_i5(const runtime::PhaseFlags& f) {
  return runtime::fmt("(9I5)", {f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8]});
}

// f is zeroed first, so a missing record leaves nine zeros and returns false. A record that fails
// the format goes to badfield and still returns true.
bool read_nine(int unit, const std::string& key, runtime::PhaseFlags& f) {
  std::string value(kValueLength, ' ');
  f = {};
  if (runtime::readexp(unit, key, value) != 0) return false;
  if (runtime::read_format("(9I5)", value, {f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8]}) !=
      runtime::kIoOk)
    runtime::badfield(value, "(9I5)");
  return true;
}

int histogram_count(int unit) {
  std::string value(kValueLength, ' ');
  // A missing count record means there are no histograms.
  if (runtime::readexp(unit, kHistCountKey, value) != 0) return 0;
  int n = 0;
  if (runtime::read_format("(I5)", value, {n}) != runtime::kIoOk) runtime::badfield(value, "(I5)");
  // The count drives loops over histogram records; keys hold at most two digits.
  if (n < 0 || n > runtime::kMaxHistograms) {
    runtime::write_unit(runtime::kUnitOut, "(3A,I0,A)",
                        {" *** ERROR - The record \"", kHistCountKey, "\" gives ", n,
                         " histograms; 0 to 99 are possible ***"});
    runtime::stop("", runtime::kStopFailed);
  }
  return n;
}

// A phase type the editor knows: 0 absent, 1-3 nuclear and magnetic kinds, 4 macromolecular (phase 1).
bool known_type(int phase, int type) {
  return type >= runtime::kPhaseAbsent &&
         type <= (phase == 1 ? runtime::kPhaseMacromolecular : runtime::kPhaseMagnetic);
}

// The types of the phase table become indices and counts: a table with a type the editor does not know
// is refused before anything is changed.
void check_phase_table(const runtime::PhaseFlags& f) {
  for (int p = 1; p <= runtime::kMaxPhases; ++p) {
    const int type = f[static_cast<std::size_t>(p - 1)];
    if (known_type(p, type)) continue;
    runtime::write_unit(runtime::kUnitOut, "(3A,I0,A,I1,A)",
                        {" *** ERROR - The record \"", kPhaseTableKey, "\" gives the type ", type,
                         " to phase ", p, "; 0 to 3 (phase 1: 0 to 4) are possible ***"});
    runtime::stop("", runtime::kStopFailed);
  }
}

// Sets entry p of "HST  n NPHAS" of every histogram that has the record.
void set_histogram_entry(int unit, int nhst, int phase, int flag) {
  for (int n = 1; n <= nhst; ++n) {
    const std::string key = runtime::hstkey(n) + " NPHAS";
    runtime::PhaseFlags f{};
    // Histograms without an NPHAS record are skipped rather than given one.
    if (!read_nine(unit, key, f)) continue;
    f[slot(phase)] = flag;
    runtime::writexp(unit, key, nine_i5(f));
  }
}

// The name (value columns 3-68) of a required "CRSp    PNAM" record.
std::string phase_name(int unit, int phase) {
  const std::string key = runtime::crskey(phase) + "  PNAM";
  std::string value(kValueLength, ' ');
  // A missing name record goes to isamerr. The two leading columns of the value are dropped.
  if (runtime::readexp(unit, key, value) != 0) runtime::isamerr(unit, key, 1);
  return value.substr(2);
}

// type_lines_listing, type_lines_current and type_lines_changed build on one another. Each later
// one rewords some types and falls back to the earlier one for the rest.
void type_lines_listing(int type) {
  switch (type) {
    case runtime::kPhaseNuclear:
      say(" The phase is non-magnetic");
      break;
    case runtime::kPhaseNuclearMagnetic:
      say(" The phase is magnetic. ");
      say(" Both nuclear and magnetic peaks will be included in powder pattern calculations");
      break;
    case runtime::kPhaseMagnetic:
      say(" The phase is magnetic. ");
      say(" Only magnetic peaks will be included in powder pattern calculations");
      break;
    case runtime::kPhaseMacromolecular:
      say(" The phase is for a macromolecule");
      break;
    default:
      break;
  }
}

void type_lines_current(int type) {
  switch (type) {
    case runtime::kPhaseNuclearMagnetic:
      say(" The phase is magnetic. ");
      say(" Both nuclear and magnetic peaks will be included when generating reflections for powder "
          "patterns");
      break;
    case runtime::kPhaseMagnetic:
      say(" The phase is magnetic. ");
      say(" Only magnetic peaks will be generated in the powder patterns");
      break;
    default:
      type_lines_listing(type);
      break;
  }
}

void type_lines_changed(int type) {
  if (type == runtime::kPhaseNuclear) {
    say(" The phase is now non-magnetic");
    say("   and only nuclear peaks will be included in powder pattern calculations. ");
  } else {
    type_lines_current(type);
  }
}

// Commands that address an existing phase, together with L and X, are listed only when phases
// exist.
void help(bool phases) {
  say(" Phase editing commands:");
  say("  <?> - Type this help listing");
  say("  $   - Enter DCL command");
  if (phases) {
    say("  D n - Delete all data for phase \"n\"");
    say("  E n - Edit phase data for phase \"n\"");
    say("  F n - Enter unit cell contents data for phase \"n\"");
  }
  say("  I   - Insert new phase");
  if (phases) {
    say("  M n - Modify phase type flag for phase \"n\"");
    say("  L   - List phase names");
  }
  say("  R   - Read phase info. from another experiment file");
  if (phases) {
    say("  S n - Enter unit cell sigmas");
    say("  X   - Exit to TARVEK main menu");
  }
  say(" At least one phase must be defined before leaving this menu");
}

// The editor's state for one experiment.
struct Editor {
  int exp = 0;
  // The unit handed to spsgsym, which passes it to sgroup for its output.
  int term = 6;
  runtime::PhaseFlags flags{};
  // The number of nonzero entries in flags.
  int count = 0;
  // The phase last inserted, copied or picked, used as newphas's default; it is 0 when none
  // exists.
  int current = 0;
  // Read once when the editor starts and used by insert and copy_from. phasdel reads the count
  // again itself.
  int nhst = 0;

  void write_table() { runtime::writexp(exp, kPhaseTableKey, nine_i5(flags)); }

  // Returns 0 when all nine slots are in use.
  int lowest_free() const {
    for (int p = 1; p <= runtime::kMaxPhases; ++p)
      if (flags[slot(p)] == 0) return p;
    return 0;
  }

  // Space group and lattice until the lattice check passes.
  void space_group_and_lattice(int p) {
    const std::string pre = prefix8(p);
    // Starting at 1 forces at least one pass. latchek sets 0 when cell and space group agree;
    // otherwise the user enters both again.
    int status = 1;
    while (status != 0) {
      spsgsym(exp, term, pre);
      latparm(exp, pre);
      latchek(exp, status, pre);
    }
  }

  void list() {
    for (int p = 1; p <= runtime::kMaxPhases; ++p) {
      if (flags[slot(p)] <= 0) continue;
      const std::string name = phase_name(exp, p);
      runtime::write_unit(runtime::kUnitOut, "(A,I1)", {" Name of phase no. ", p});
      say(" " + name);
      type_lines_listing(flags[slot(p)]);
    }
  }

  void insert() {
    if (count >= runtime::kMaxPhases) {
      say(" *** No more phases can be inserted ***");
      return;
    }
    const int p = lowest_free();
    if (p == 0) {
      say(" *** No more phases can be inserted ***");
      return;
    }
    runtime::write_unit(runtime::kUnitOut, "(A,I1,A)",
                        {" Enter identifying name for new phase number ", p,
                         count > 0 ? ". Blank line aborts insertion" : ". "});
    std::string line(kValueLength, ' ');
    runtime::redtrml("", line);
    // An all-blank name is refused only when other phases exist. The first phase cannot be
    // aborted, which matches the rule that at least one phase must exist.
    const bool blank = line.find_first_not_of(' ') == std::string::npos;
    if (blank && count > 0) {
      say(" Phase insertion is aborted --------- **********");
      return;
    }
    const std::string crs = runtime::crskey(p);
    runtime::writexp(exp, crs + "  PNAM", "  " + line.substr(0, kNameLength));
    // Writes zero atoms from the start, so phasdel can delete the phase and modify treats it as
    // having no atoms.
    runtime::writexp(exp, crs + " NATOM", "    0");
    space_group_and_lattice(p);
    runtime::writexp(exp, crs + "SPAXIS", "    0    0    1");
    // The new phase joins every histogram that has an NPHAS record, with entry 1.
    set_histogram_entry(exp, nhst, p, 1);
    flags[slot(p)] = runtime::kPhaseNuclear;
    ++count;
    current = p;
    write_table();
    runtime::writexp(exp, "  WNTR CDAT" + digit(p), "  DRAD ARAD NOFO");
    profset(exp);
  }

  void edit(int p) {
    const std::string name = phase_name(exp, p);
    say(" Current phase name:");
    say(" " + name);
    say(" Give new name ( enter / if OK) ");
    std::string line(kValueLength, ' ');
    runtime::redtrml("", line);
    // Only '/' as the first character keeps the old name. Anything else, a blank line included,
    // becomes the new name. Space group and lattice are asked again in every case.
    if (line[0] != '/')
      runtime::writexp(exp, runtime::crskey(p) + "  PNAM", "  " + line.substr(0, kNameLength));
    space_group_and_lattice(p);
  }

  void modify() {
    int p = 0;
    runtime::redtrmi("Give phase number for phase type flag toggle ", 1, p);
    if (p < 1 || p > runtime::kMaxPhases || flags[slot(p)] == 0) {
      say(" Selected phase does not exist");
    } else {
      std::string natom(kValueLength, ' ');
      runtime::readexp(exp, runtime::crskey(p) + " NATOM", natom);
      // A missing NATOM record leaves blanks, which differ from "    0" and so count as having
      // atoms.
      const bool atoms = natom.substr(0, 5) != "    0";
      const char* prompt = p == 1 ? "Enter phase type (<?>,A,B,C,D,L,X)" : "Enter phase type (<?>,A,B,C,L,X)";
      // Starting with 'L' prints the current type before the first prompt.
      std::string answer(1, 'L');
      int flag = 1;
      for (;;) {
        const char c = answer[0];
        int next_flag = 1;
        int new_type = 0;
        if (c == 'X') break;
        if (c == 'L') {
          type_lines_current(flags[slot(p)]);
        } else if (c == 'A' || c == 'B' || c == 'C') {
          // 'A', 'B' and 'C' give types 1, 2 and 3. A macromolecular phase with atoms keeps its
          // type.
          new_type = c - 'A' + 1;
          if (flags[slot(p)] == runtime::kPhaseMacromolecular && atoms) {
            say(" No change made to macromolecular phase with atoms");
            new_type = 0;
          }
        } else if (c == 'D' && p == 1) {
          // D is honoured only for phase 1, when the phase is not already macromolecular and has
          // no atoms.
          if (flags[slot(p)] != runtime::kPhaseMacromolecular && !atoms)
            new_type = runtime::kPhaseMacromolecular;
          else
            say(" No change made to macromolecular phase with atoms");
        } else if (c == '?' || c == ' ') {
          say(" Selection of phase type:");
          say("  A  - Nuclear structure only");
          say("  B  - Nuclear and magnetic structure");
          say("  C  - Magnetic structure only");
          if (p == 1) say("  D  - Macromolecular structure");
        } else {
          say(" ERROR - invalid phase type selected");
          // Request flag 0 after an error makes the next prompt start a fresh line.
          next_flag = 0;
        }
        if (new_type != 0) {
          flags[slot(p)] = new_type;
          type_lines_changed(new_type);
        }
        flag = next_flag;
        answer.assign(1, ' ');
        runtime::redtrmc(prompt, flag, answer);
        runtime::upcase(answer);
      }
    }
    // The table is written even when the phase number was refused; the histogram update below is
    // then skipped.
    write_table();
    int count_h = 0;
    std::vector<std::string> types(runtime::kTypeTableSize, std::string(4, ' '));
    runtime::rdhtyp(exp, count_h, types);
    if (p < 1 || p > runtime::kMaxPhases) return;
    // Only histograms whose type code has 'N' as its second character are updated, and only where
    // the phase is already present. Retyping therefore never adds a phase to a histogram.
    for (int n = 1; n <= count_h; ++n) {
      if (runtime::type_char(types[static_cast<std::size_t>(n - 1)], 2) != 'N') continue;
      const std::string key = runtime::hstkey(n) + " NPHAS";
      runtime::PhaseFlags f{};
      read_nine(exp, key, f);
      if (f[slot(p)] != 0) f[slot(p)] = flags[slot(p)];
      runtime::writexp(exp, key, nine_i5(f));
    }
  }

  // Copies every record of source phase k into phase p of this file. It starts at the source's
  // PNAM record and keeps reading while the key carries the CRSk prefix. On the way it blanks
  // columns 31-40 of ABC, 64-66 of AT...B, 32-33 of AT...M and 8-10 of EXTSN. The type in columns
  // 3-10 of each AT...A record is passed to typins with +1.
  void copy_records(int src, int k, int p) {
    const std::string src_prefix = runtime::crskey(k);
    const std::string dst_prefix = runtime::crskey(p);
    std::string key = src_prefix + "  PNAM";
    std::string value(kValueLength, ' ');
    int found = runtime::readexp(src, key, value);
    while (found == 0 && key.substr(0, 6) == src_prefix) {
      // The value is padded back to 68 characters so the fixed-column blanking below stays in
      // range.
      value.resize(kValueLength, ' ');
      const std::string item = key.substr(6, 6);
      if (item == "ABC   ") {
        value.replace(30, 10, 10, ' ');
      } else if (item.substr(0, 2) == "AT") {
        if (item[5] == 'A') {
          std::string type = value.substr(2, 8);
          typins(exp, type, +1);
        } else if (item[5] == 'B') {
          value.replace(63, 3, 3, ' ');
        } else if (item[5] == 'M') {
          value.replace(31, 2, 2, ' ');
        }
      } else if (item == "EXTSN ") {
        value.replace(7, 3, 3, ' ');
      }
      const std::string new_key = dst_prefix + item;
      runtime::writexp(exp, new_key, value);
      // Each copied record is echoed as key followed by value.
      say(new_key + value);
      key = kBlankKey;
      value.assign(kValueLength, ' ');
      found = runtime::readexp(src, key, value);
    }
  }

  void read_other() {
    if (count >= runtime::kMaxPhases) {
      say(" *** No more phases can be inserted ***");
      return;
    }
    std::string file;
    for (;;) {
      std::string answer(runtime::kTermLineLength, ' ');
      runtime::redtrml("Enter experiment file name to copy phase info. (<?>,$,QUIT)| `", answer);
      const std::size_t start = answer.find_first_not_of(' ');
      // A blank line or '?' prints help and asks again. QUIT must be in upper case at the first
      // non-blank column.
      if (start == std::string::npos || answer[start] == '?') {
        say(" This file must be a standard ZELM experiment file");
        say("  $    - to run system command");
        say("  QUIT - to abort this input");
        continue;
      }
      if (answer[start] == '$') {
        runtime::vmsdcl();
        continue;
      }
      if (answer.compare(start, 4, "QUIT") == 0) return;
      file = std::string(runtime::rtrim(answer.substr(start)));
      break;
    }
    int src = 0;
    int error = 0;
    runtime::opnexp("READ", "KEEP", file, src, error);
    if (error != runtime::kIoOk) {
      say(" ERROR - Experiment file not found or not readable");
      // A file that is there but cannot be read (a folder, no permission, a link that leads nowhere): the
      // line says which and why.
      if (error != ENOENT || runtime::name_exists(file)) runtime::name_io_failure(error);
      // The unit is closed on failure as well.
      runtime::units().close(src);
      return;
    }
    copy_from(src);
    runtime::closeisam(src, "KEEP");
    runtime::units().close(src);
  }

  // The source must have a DESCR record and a phase table; otherwise the not-readable message is
  // shown and nothing changes.
  void copy_from(int src) {
    std::string title(kValueLength, ' ');
    if (runtime::readexp(src, "      DESCR ", title) != 0) {
      say(" ERROR - Experiment file not found or not readable");
      return;
    }
    runtime::write_unit(runtime::kUnitOut, "(A/A)", {" Input experiment title is:", title});
    runtime::PhaseFlags other{};
    if (!read_nine(src, kPhaseTableKey, other)) {
      say(" ERROR - Experiment file not found or not readable");
      return;
    }
    for (int q = 1; q <= runtime::kMaxPhases; ++q) {
      if (other[slot(q)] <= 0) continue;
      std::string name(kValueLength, ' ');
      runtime::readexp(src, runtime::crskey(q) + "  PNAM", name);
      runtime::write_unit(runtime::kUnitOut, "(A,I1)", {" Name of phase no. ", q});
      say(" " + name.substr(2));
    }
    int k = 0;
    runtime::redtrmi("Select phase number to copy (0 to abort)", 0, k);
    if (k < 1 || k > runtime::kMaxPhases || other[slot(k)] <= 0) {
      say(" No phase selected to copy");
      return;
    }
    if (!known_type(k, other[slot(k)])) {
      runtime::write_unit(runtime::kUnitOut, "(A,I1,A,I0,A)",
                          {" Phase ", k, " of that file has the unknown type ", other[slot(k)],
                           " - it is not copied"});
      return;
    }
    // With phase 1 free, lowest_free returns 1, so a macromolecular phase always lands in phase 1.
    // With phase 1 taken, it is refused.
    if (other[slot(k)] == runtime::kPhaseMacromolecular && flags[0] > 0) {
      say(" A macromolecular phase can only be phase #1");
      return;
    }
    const int p = lowest_free();
    if (p == 0) {
      say(" *** No more phases can be inserted ***");
      return;
    }
    std::string name(kValueLength, ' ');
    runtime::readexp(src, runtime::crskey(k) + "  PNAM", name);
    runtime::write_unit(runtime::kUnitOut, "(A,/,1X,A)", {" Phase name of copied phase:", name});
    say(" Copied records:");
    copy_records(src, k, p);
    // The type is copied as it is. Records go first, then the table, profset and the histogram
    // entries.
    flags[slot(p)] = other[slot(k)];
    ++count;
    current = p;
    write_table();
    profset(exp);
    set_histogram_entry(exp, nhst, p, 1);
  }

  // E, F and S: the phase of newphas (0 when none exists).
  int chosen_phase() {
    int p = current == 0 ? 1 : current;
    // newphas may change p. A result of 0 leaves current untouched.
    runtime::newphas(flags, p);
    if (p != 0) current = p;
    return p;
  }
};

}  // namespace

void edtphas(int exp_unit, int term_unit) {
  Editor ed;
  ed.exp = exp_unit;
  ed.term = term_unit;
  // A missing table is created all zero with current set to 1. An existing table must pass
  // check_phase_table before its nonzero entries are counted.
  if (!read_nine(exp_unit, kPhaseTableKey, ed.flags)) {
    say(" There is no phase information present");
    ed.flags = {};
    ed.current = 1;
    ed.write_table();
  } else {
    say(" There is phase information present");
    check_phase_table(ed.flags);
    for (int f : ed.flags)
      if (f > 0) ++ed.count;
    ed.current = 0;
    runtime::newphas(ed.flags, ed.current);
  }
  ed.nhst = histogram_count(exp_unit);

  // Starting with 'L' lists the phases before the first prompt. 'X' returns from the editor.
  std::string command(1, 'L');
  int flag = 1;
  for (;;) {
    const char c = command[0];
    int next_flag = 1;
    if (c == 'X') return;
    switch (c) {
      case '?':
      case ' ':
        help(ed.count > 0);
        next_flag = 0;
        break;
      case '$':
        runtime::vmsdcl();
        break;
      case 'D':
        // phasdel updates flags and count through its references. The table is rewritten even when
        // phasdel refused.
        phasdel(exp_unit, ed.count, ed.flags, 0);
        ed.write_table();
        break;
      case 'E':
      case 'F':
      case 'S': {
        if (ed.count == 0) {
          // Nothing to address: the prompt does not offer these commands without a phase.
          say(" *** No phase exists ***");
          break;
        }
        const int p = ed.chosen_phase();
        if (c == 'E') ed.edit(p);
        if (c == 'F') edtcomp(exp_unit, p, ed.flags);
        if (c == 'S') latsgma(exp_unit, prefix8(p));
        break;
      }
      case 'I':
        ed.insert();
        break;
      case 'L':
        ed.list();
        break;
      case 'M':
        ed.modify();
        break;
      case 'R':
        ed.read_other();
        break;
      default:
        runtime::write_unit(runtime::kUnitOut, "(3A)",
                            {" *** Illegal option - ", std::string(1, c), " - try again ***"});
        help(ed.count > 0);
        next_flag = 0;
        break;
    }
    flag = next_flag;
    command.assign(1, ' ');
    if (ed.count > 0) {
      runtime::redtrmc("Enter phase edit command(<?>,$,D,E,F,M,I,L,R,S,X)", flag, command);
    } else {
      say(" *** No phase exists ***");
      ed.current = 0;
      runtime::redtrmc("Enter phase edit command(<?>,$,I,R)", flag, command);
    }
    runtime::upcase(command);
  }
}

// Refuses out-of-range numbers, absent phases and phases whose required NATOM reads above 0.
// Otherwise it calls readexp with "DELETE" on the CRSp and HAPp heads until it reports nonzero,
// then zeroes the phase's entry in each histogram's NPHAS record and updates flags and count.
// Writing the table is left to the caller.
void phasdel(int exp_unit, int& count, runtime::PhaseFlags& flags, int /*unused*/) {
  int p = 0;
  runtime::redtrmi("Give number of phase to be deleted", 1, p);
  if (p < 1 || p > runtime::kMaxPhases) {
    runtime::write_unit(runtime::kUnitOut, "(A,I1,A)",
                        {" *** Phase number ", p, " out of range (0-9) - ERROR - ***"});
    return;
  }
  if (flags[slot(p)] == 0) {
    runtime::write_unit(runtime::kUnitOut, "(A,I1,A)",
                        {" *** Requested phase ", p, " not present - ERROR - ***"});
    return;
  }
  const std::string natom_key = runtime::crskey(p) + " NATOM";
  std::string value(kValueLength, ' ');
  if (runtime::readexp(exp_unit, natom_key, value) != 0) runtime::isamerr(exp_unit, natom_key, 1);
  int atoms = 0;
  if (runtime::read_format("(I5)", value, {atoms}) != runtime::kIoOk) runtime::badfield(value, "(I5)");
  if (atoms > 0) {
    say(" *** Atoms must be deleted from this phase first - ERROR - ***");
    return;
  }
  say(" Phase name:");
  say(" " + phase_name(exp_unit, p));
  say(" deleted");
  for (const std::string& head : {"CRS" + digit(p), "HAP" + digit(p)}) {
    for (;;) {
      std::string del = "DELETE";
      if (runtime::readexp(exp_unit, head, del) != 0) break;
    }
  }
  // The histogram count is read again here rather than taken from the editor.
  const int nhst = histogram_count(exp_unit);
  set_histogram_entry(exp_unit, nhst, p, 0);
  flags[slot(p)] = 0;
  --count;
}

void spsgsym(int exp_unit, int out_unit, std::string_view phase_prefix) {
  // The key is the first six characters of the prefix plus "SG SYM", for example "CRS1  SG SYM". A
  // stored symbol (columns 3 onward) is shown, loaded through symminp, and offered as the '/'
  // default.
  const std::string key = std::string(phase_prefix.substr(0, 6)) + "SG SYM";
  std::string value(kValueLength, ' ');
  bool have = runtime::readexp(exp_unit, key, value) == 0;
  cryst::Spgcomi& g = cryst::spgcomi();
  std::string symbol(cryst::kSymbolLength, ' ');
  if (!have) {
    say(" No space group information found");
  } else {
    symbol = value.substr(2, cryst::kSymbolLength);
    runtime::write_unit(runtime::kUnitOut, "(2A)", {" The space group for this phase is :", symbol});
    const int phase = phase_prefix[3] - '0';
    cryst::symminp(exp_unit, phase, g, cryst::spgchri());
  }
  cryst::WorkMatrices work;
  bool changed = false;
  for (;;) {
    std::string answer(cryst::kSymbolLength, ' ');
    // A blank answer repeats the question.
    while (answer.find_first_not_of(' ') == std::string::npos) {
      say(" Enter space group symbol (ex:  P n a 21, P 42/n c m, R -3 c, P 42/m,");
      runtime::redtrml(
          have ? "R -3 m R for rhombohedral setting)  ( / if OK)`" : "R -3 m R for rhombohedral setting)`",
          answer);
    }
    int pos = 1;
    std::string token;
    int length = 0;
    runtime::extract(answer, pos, token, length);
    // '/' keeps the stored group. When none is stored, '/' is refused and the question is asked
    // again.
    if (length > 0 && token[0] == '/') {
      if (!have) {
        say(" *** A space group symbol must be given - ERROR - ***");
        continue;
      }
      say(" Space group information not changed");
      break;
    }
    // Leading blanks are dropped and the symbol is padded to kSymbolLength. The first letter is
    // upcased and the rest is passed through translate with "abcdmnR" before sgroup parses it.
    std::string candidate = answer.substr(answer.find_first_not_of(' '));
    candidate.resize(cryst::kSymbolLength, ' ');
    std::string first = candidate.substr(0, 1);
    runtime::upcase(first);
    std::string rest = candidate.substr(1);
    runtime::translate(rest, "abcdmnR");
    candidate = first + rest;
    cryst::sgroup(candidate, g.laue, g.naxis, g.ncent, g.lcent, g.nsym, g.npol, g.jrt, g.cen, g.ncv, out_unit,
                  out_unit, work);
    // sgroup fills the space group block in spgcomi. A naxis at or above kSymbolRejected means the
    // symbol was not accepted, so the question repeats.
    if (g.naxis >= cryst::kSymbolRejected) continue;
    symbol = candidate;
    changed = true;
    have = true;
    break;
  }
  cryst::spgchri().symbol = symbol;
  if (changed) {
    runtime::writexp(exp_unit, key, "  " + symbol);
  } else {
    // A kept symbol is parsed again so spgcomi holds its values for the lattice routines that
    // follow.
    cryst::sgroup(symbol, g.laue, g.naxis, g.ncent, g.lcent, g.nsym, g.npol, g.jrt, g.cen, g.ncv, out_unit,
                  out_unit, work);
  }
}

}  // namespace scimport
