/*
 * Keeps the list of atoms to be drawn, vrmlcom().vrat. Each entry is an atom serial, a symmetry
 * code (operator + 100 x centring, negated for the inversion) and a cell translation. vratom is
 * the menu: A adds typed descriptors or ranges of them, U adds the equivalents that fall inside a
 * box, B and R add the neighbours within a bond length of listed atoms, D deletes, and L lists.
 * Every adding path goes through add_entry, which refuses duplicates and stops at kMaxDrawAtoms.
 * Designators, bond length and box are remembered between commands of one run.
 */
#include "structure/nembralt/atom_list.h"

#include <algorithm>
#include <set>
#include <tuple>
#include <vector>

#include "cryst/spacegroup_record.h"
#include "runtime/dialogue/dialogue.h"
#include "runtime/fio.h"
#include "structure/nembralt/phase.h"
#include "structure/nembralt/search.h"
#include "structure/nembralt/vrmlcom.h"

namespace structure {

namespace {

// One line to the output unit.
void say(std::string_view line) {
  runtime::write_unit(runtime::kUnitOut, "(A)", {line});
}

void say_full() {
  runtime::write_unit(runtime::kUnitOut, "(A,I5,A)",
                      {" **** The drawing list is full (", kMaxDrawAtoms, " atoms); no more atoms added ****"});
}

// The entries of the list as a set, for the duplicate test of a search.
using Key = std::tuple<int, int, int, int, int>;
Key key_of(int atom, int code, const std::array<int, 3>& t) {
  return {atom, code, t[0], t[1], t[2]};
}
// A lookup set built from the list as it stands. Each adding command builds it afresh, so entries
// removed by D no longer count as present.
std::set<Key> index_of_list() {
  std::set<Key> k;
  for (const DrawAtom& e : vrmlcom().vrat) k.insert(key_of(e.atom, e.code, e.cell));
  return k;
}

// Adds one entry unless present or the list is full; `full` reports the first refusal for a full list.
bool add_entry(std::set<Key>& index, int atom, int code, const std::array<int, 3>& cell, bool& full) {
  auto& list = vrmlcom().vrat;
  // In literal mode, vrckat scans the list and returns false when the entry is found. Otherwise
  // the set answers.
  const bool present = search_mode() == SearchMode::literal ? !vrckat(atom, code, cell[0], cell[1], cell[2])
                                                            : index.count(key_of(atom, code, cell)) != 0;
  if (present) return false;
  if (static_cast<int>(list.size()) >= kMaxDrawAtoms) {
    // The full-list message is printed once per `full` flag, so a range refused many times says it
    // only once.
    if (!full) say_full();
    full = true;
    return false;
  }
  list.push_back({atom, code, cell});
  // The set is kept in step with the list, so later adds in the same command see this entry.
  index.insert(key_of(atom, code, cell));
  return true;
}

// Remembered between commands of one run.
struct Remembered {
  // origin, target and bond are set by B and R, unit by U. The box starts as the unit cell, 0 to 1
  // on each axis.
  Designator origin, target, unit;
  float bond = 0;
  std::array<float, 3> boxmin = {0, 0, 0};
  std::array<float, 3> boxmax = {1, 1, 1};
};
Remembered& remembered() {
  static Remembered r;
  return r;
}

void list_atoms() {
  const auto& list = vrmlcom().vrat;
  const Phasdatcom& p = phasdatcom();
  say(" List of atoms to be plotted");
  if (list.empty()) {
    say(" No atoms in drawing array");
  } else {
    // Entries are printed three to a line, 60 to a page, each page under a three-column heading.
    constexpr int kPage = 60;
    for (std::size_t first = 0; first < list.size(); first += kPage) {
      runtime::write_unit(runtime::kUnitOut, "(3A)",
                          {"  At.No.  Designator  ", "  At.No.  Designator  ", "  At.No.  Designator  "});
      std::vector<runtime::OutItem> items;
      const std::size_t last = std::min(first + kPage, list.size());
      for (std::size_t i = first; i < last; ++i) {
        const DrawAtom& e = list[i];
        items.emplace_back(static_cast<int>(i + 1));
        items.emplace_back(e.atom);
        items.emplace_back("(");
        items.emplace_back(e.code);
        items.emplace_back(e.cell[0]);
        items.emplace_back(e.cell[1]);
        items.emplace_back(e.cell[2]);
        items.emplace_back(")");
      }
      // A blank before each cell translation, also a negative one.
      runtime::write_unit(runtime::kUnitOut, runtime::Format::cached("(3(2X,I5,1X,I4,A,I4,3I3,A))"), items);
      // The pause comes only after a full page of 60, so a shorter last page returns without a
      // prompt.
      if (last - first == kPage) {
        std::string answer(1, ' ');
        runtime::redtrmc("Enter <CR> to continue", 0, answer);
      }
    }
  }
  say(" Atom names:");
  std::vector<runtime::OutItem> names;
  for (int s = 1; s <= p.natom; ++s) {
    names.emplace_back(s);
    names.emplace_back(p.atlab[s - 1]);
  }
  // With no atoms in the phase, nothing follows the "Atom names:" line.
  if (!names.empty()) runtime::write_unit(runtime::kUnitOut, runtime::Format::cached("(5(1X,I4,1X,A))"), names);
}

void atom_help(bool entries) {
  say(" Atom selection commands");
  say("  <?>   - Type this help listing");
  say("   A    - Individual atoms");
  // B, D and R are listed only when the list has entries, matching vratom, which takes them only
  // then.
  if (entries) {
    say("   B    - All atoms within \"bond\" distance");
    say("   D    - Delete atoms");
  }
  say("   L    - Show list of selected atoms");
  if (entries) say("   R    - Repeating add of atoms within \"bond\" distance");
  say("   U    - All atoms within unit cell");
  say("   X    - Exit atom selection");
}

// B and R: the two designators and the bond length; false when a designator is invalid.
bool ask_bond_search() {
  Remembered& r = remembered();
  Designator o, t;
  // An invalid designator leaves the remembered origin, target and bond as they were.
  if (!ask_origin_target(o, t)) return false;
  r.origin = o;
  r.target = t;
  runtime::redtrmr("Enter bond length", 1, r.bond);
  return true;
}

}  // namespace

bool ask_origin_target(Designator& origin, Designator& target) {
  origin = ask_designator("Enter origin atom seq. or type");
  target = ask_designator("Enter target atom seq. or type");
  // Both designators are asked for even when the first is invalid, and one error message covers
  // both.
  if (origin.code != kDesError && target.code != kDesError) return true;
  say(" Error in atom sequence definition - try again");
  return false;
}

char menu_command(std::string_view prompt, int mode) {
  std::string answer(1, ' ');
  runtime::redtrmc(prompt, mode, answer);
  // Only the first character, upper-cased, is the command.
  runtime::upcase(answer);
  return answer[0];
}

void say_added(int added, std::string_view what) {
  if (added > 0)
    runtime::write_unit(runtime::kUnitOut, "(1X,I5,4A)", {added, " ", what, " added to drawing list"});
  else
    runtime::write_unit(runtime::kUnitOut, "(3A)", {" No ", what, " added to drawing list"});
}

void unknown_command(char command) {
  // Blank and ? are plain requests for help, so only other letters count as errors.
  if (command != ' ' && command != '?') say("**** ERROR - Unknown command - ****");
}

Designator ask_designator(std::string_view prompt) {
  std::string answer(64, ' ');
  runtime::redtrmc(prompt, 1, answer);
  return atmdef(answer);
}

bool ask_delete_range(std::string_view prompt, int& n, int& m) {
  std::string answer(8, ' ');
  runtime::redtrmc(prompt, 1, answer);
  std::string type;
  const int code = atmdef(answer, n, m, type);
  // Only a single serial or an n:m range is accepted; any other designator is refused.
  if (code == kDesSerial || code == kDesRange) return true;
  runtime::write_unit(runtime::kUnitOut, "(2A)", {" ERROR - invalid atom no. string ", answer});
  return false;
}

void drawn_position(int s, int code, const std::array<int, 3>& cell, float out[3]) {
  const cryst::Spgcomi& sg = cryst::spgcomi();
  const cryst::Vec3& x = phasdatcom().xyz[s - 1];
  // For example, code -203 gives operator 3, centring 2 (vector column 3) and the inversion. The
  // centring is added after the sign change, so it is not inverted.
  const int op = std::abs(code) % 100;
  const int cen = std::abs(code) / 100;
  for (int i = 1; i <= 3; ++i) {
    // Column 4 of jrt holds the operator's translation in twelfths of a cell.
    float v = static_cast<float>(sg.jrt(i, 4, op)) / 12.0f;
    for (int j = 1; j <= 3; ++j) v += static_cast<float>(sg.jrt(i, j, op)) * x[j - 1];
    if (code < 0) v = -v;
    if (cen > 0) v += sg.cen(i, cen + 1);
    out[i - 1] = v + static_cast<float>(cell[i - 1]);
  }
}

// Returns true when no entry matches, false as soon as one does.
bool vrckat(int iatm, int isym, int ix, int iy, int iz) {
  for (const DrawAtom& e : vrmlcom().vrat)
    if (e.atom == iatm && e.code == isym && e.cell[0] == ix && e.cell[1] == iy && e.cell[2] == iz) return false;
  return true;
}

bool chkvratm(int iatm, int isym, const std::array<int, 3>& icell, int katm, int natom, int nsym, int ncent,
              int ncv) {
  // Every check runs, so each problem with a descriptor is reported, not just the first.
  bool ok = true;
  auto fail = [&](std::string_view line) {
    say(line);
    ok = false;
  };
  // Typed numbers reach -2147483648, whose magnitude is no int.
  const long long atom = std::abs(static_cast<long long>(iatm));
  const long long code = std::abs(static_cast<long long>(isym));
  if (atom > natom) fail(" ERROR - Atom sequence no. too large.");
  // katm 0 means no previous descriptor, so a range (negative serial) has nothing to start from.
  if (iatm < 0 && katm == 0) fail(" ERROR - Negative atom sequence not allowed here");
  if (isym < 0 && ncent == 0) fail(" ERROR - No inversion allowed in noncentrosymmetric space group");
  if (code % 100 > nsym) fail(" ERROR - Requested symmetry operator number too large");
  // Operator 0 names no operator: the scene would use a definition that does not exist.
  if (code % 100 == 0) fail(" ERROR - Requested symmetry operator number 0 does not exist");
  // Centrings are numbered from 0, so with ncv 2 only 0 and 1 exist.
  if (code / 100 > ncv - 1) fail(" ERROR - Requested lattice centering operator does not exist");
  // The scene writes the translation as I4 fields.
  for (int t : icell)
    if (t < -999 || t > 9999) {
      fail(" ERROR - Requested unit cell translation out of range (-999 to 9999)");
      break;
    }
  return ok;
}

namespace {

// Every combination from descriptor `from` to descriptor `to`: translations x (outermost), y, z, atoms,
// operators, centrings and the sign (innermost): from's sign, and the other one too when the two signs
// differ. Stops at a full list.
void add_range(std::set<Key>& index, const DrawAtom& from, const DrawAtom& to) {
  // For example, from 101 to -203 covers operators 1 to 3, centrings 1 and 2, and both signs, with
  // + first. If any start exceeds its end, that loop is empty and nothing is added.
  const int op1 = std::abs(from.code) % 100, op2 = std::abs(to.code) % 100;
  const int c1 = std::abs(from.code) / 100, c2 = std::abs(to.code) / 100;
  const int sign = from.code < 0 ? -1 : 1;
  const bool both = (from.code < 0) != (to.code < 0);
  bool full = false;
  for (int tx = from.cell[0]; tx <= to.cell[0]; ++tx)
    for (int ty = from.cell[1]; ty <= to.cell[1]; ++ty)
      for (int tz = from.cell[2]; tz <= to.cell[2]; ++tz)
        for (int a = from.atom; a <= to.atom; ++a)
          for (int op = op1; op <= op2; ++op)
            for (int c = c1; c <= c2; ++c)
              for (int s = 0; s <= (both ? 1 : 0); ++s) {
                // The code is rebuilt as sign x (operator + 100 x centring).
                add_entry(index, a, (s == 0 ? sign : -sign) * (op + 100 * c), {tx, ty, tz}, full);
                // A full list ends the whole range, not just the current combination.
                if (full) return;
              }
}

}  // namespace

void addvrat() {
  const Phasdatcom& p = phasdatcom();
  const cryst::Spgcomi& sg = cryst::spgcomi();
  std::set<Key> index = index_of_list();
  // The last single descriptor added, which is where a later range starts.
  int katm = 0, kcode = 0;
  std::array<int, 3> kcell{};
  for (;;) {
    // `full` is reset per descriptor, so each one refused by the full list gets the message.
    bool full = false;  // each descriptor refused by a full list says so
    int iatm = 0, isym = 1;
    std::array<int, 3> icell{};
    redtrma("Enter designator for atom to be included in plot | (n -m for range, 0 to quit, ? for help)", 1, iatm,
            isym, icell);
    if (iatm == 0) return;
    // A descriptor that fails the checks is skipped and does not become the start of the next
    // range.
    if (!chkvratm(iatm, isym, icell, katm, p.natom, sg.nsym, sg.ncent, sg.ncv)) continue;
    if (iatm > 0) {
      add_entry(index, iatm, isym, icell, full);
      katm = iatm;
      kcode = isym;
      kcell = icell;
      continue;
    }
    // A range from the previous descriptor to this one.
    add_range(index, {katm, kcode, kcell}, {-iatm, isym, icell});
  }
}

void univrat() {
  Remembered& r = remembered();
  const Designator d = ask_designator("Enter atom seq. or type to be included");
  // An invalid designator returns before the box is asked for, leaving the remembered unit and box
  // unchanged.
  if (d.code == kDesError) {
    say(" Error in atom sequence definition - try again");
    return;
  }
  r.unit = d;
  static const char* const kAxes[3][2] = {
      {"Enter minimum and maximum along X axis", "Enter maximum along X axis"},
      {"Enter minimum and maximum along Y axis", "Enter maximum along Y axis"},
      {"Enter minimum and maximum along Z axis", "Enter maximum along Z axis"}};
  for (int i = 0; i < 3; ++i) {
    runtime::redtrmr(kAxes[i][0], 1, r.boxmin[i]);
    runtime::redtrmr(kAxes[i][1], 1, r.boxmax[i]);
  }
  add_box(d, r.boxmin, r.boxmax);
}

void add_box(const Designator& d, const std::array<float, 3>& boxmin, const std::array<float, 3>& boxmax) {
  const Phasdatcom& p = phasdatcom();
  std::set<Key> index = index_of_list();
  bool full = false;
  std::vector<cryst::Vec3> xeq;
  std::vector<int> codes;
  // Translations from -5 to 5 cells are tried on each axis.
  constexpr int kWindow = 5;
  for (int s = 1; s <= p.natom && !full; ++s) {
    if (!d.matches(s, p.atype[s - 1])) continue;
    equivalents(s, xeq, codes);
    for (std::size_t e = 0; e < xeq.size() && !full; ++e) {
      // Per axis the translations that keep the coordinate inside the box (the same comparisons the
      // nested loops make), then their combinations with x outermost.
      std::array<std::vector<int>, 3> ok;
      for (int i = 0; i < 3; ++i)
        for (int t = -kWindow; t <= kWindow; ++t) {
          const float v = xeq[e][i] + static_cast<float>(t);
          // The bounds are inclusive. For example, x = 0.3 with a box from 0 to 1 keeps only t =
          // 0, while a box from -1 to 2 keeps t = -1, 0 and 1.
          if (v >= boxmin[i] && v <= boxmax[i]) ok[i].push_back(t);
        }
      for (int tx : ok[0])
        for (int ty : ok[1])
          for (int tz : ok[2]) {
            if (full) break;
            add_entry(index, s, codes[e], {tx, ty, tz}, full);
          }
    }
  }
}

bool bndvrat(const Designator& origin, const Designator& target, float bnd, int nvrs) {
  auto& list = vrmlcom().vrat;
  const Phasdatcom& p = phasdatcom();
  std::set<Key> index = index_of_list();
  // The end of the scan is fixed here, so atoms this call adds are not searched from in the same
  // call.
  const int last = static_cast<int>(list.size());
  const ContactSearch search(target, 3, bnd);
  int added = 0;
  bool full = false;
  for (int i = nvrs; i <= last && !full; ++i) {
    // The entry is copied because add_entry appends to the list, which can move its elements.
    const DrawAtom e = list[static_cast<std::size_t>(i - 1)];
    if (!origin.matches(e.atom, p.atype[e.atom - 1])) continue;
    float x[3];
    drawn_position(e.atom, e.code, e.cell, x);
    search.around({x[0], x[1], x[2]}, [&](const Contact& c) {
      // A contact at 0.01 or less is the origin atom itself and is skipped. Returning true carries
      // the search on.
      if (c.d <= 0.01f) return true;
      if (add_entry(index, c.atom, c.code, c.t, full)) ++added;
      // Returning false ends the search once the list is full.
      return !full;
    });
  }
  say_added(added, "atoms");
  // True when anything was added, which R uses to decide whether to search again.
  return added > 0;
}

void delvrat() {
  int n = 0, m = 0;
  if (ask_delete_range("Enter atom nos. to delete (n or n:m)", n, m)) remove_range(vrmlcom().vrat, n, m);
}

void vratom() {
  auto& list = vrmlcom().vrat;
  char command = 'L';
  // Mode 1 until the first unknown command; after that the menu prompt is asked with mode 0.
  int mode = 1;
  for (;;) {
    const bool entries = !list.empty();
    bool relist = false;
    switch (command) {
      case 'L':
        list_atoms();
        break;
      case 'A':
        addvrat();
        relist = true;
        break;
      case 'U':
        univrat();
        relist = true;
        break;
      case 'X':
        return;
      case 'B':
      case 'R':
      case 'D':
        if (entries) {
          if (command == 'D') {
            delvrat();
          } else if (ask_bond_search()) {
            const Remembered& r = remembered();
            if (command == 'B') {
              bndvrat(r.origin, r.target, r.bond, 1);
            } else {
              // Each round searches only the entries the previous round added, from the old size +
              // 1. The loop stops when a round adds nothing, which also happens once the list is
              // full.
              int from = 1;
              for (;;) {
                const int before = static_cast<int>(list.size());
                if (!bndvrat(r.origin, r.target, r.bond, from)) break;
                from = before + 1;
              }
            }
          }
          relist = true;
          break;
        }
        // B, R and D on an empty list fall through to the unknown-command message and help.
        [[fallthrough]];
      default:
        unknown_command(command);
        atom_help(entries);
        mode = 0;
        break;
    }
    // Every command that can change the list is followed by a listing.
    if (relist) {
      command = 'L';
      continue;
    }
    command = menu_command(list.empty() ? "Enter atom selection control (<?>,A,L,U,X)"
                                        : "Enter atom selection control (<?>,A,B,D,L,R,U,X)",
                           mode);
  }
}

}  // namespace structure
