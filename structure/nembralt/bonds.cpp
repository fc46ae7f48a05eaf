/*
 * Builds and edits the bond list in vrmlcom().vbnd. vrbond runs the B sub-menu: it lists the
 * bonds, asks for origin, target and length, then calls bndvr, and calls delbnd for D. bndvr walks
 * the origin atoms and takes the target equivalents within bnd + toler from a ContactSearch. It
 * drops contacts shorter than bnd - toler and any bond whose midpoint is already in the list,
 * stopping at kMaxBonds. list_pairs prints the bond and polyhedron listings in pages.
 */
#include "structure/nembralt/bonds.h"

#include <cmath>

#include "runtime/dialogue/dialogue.h"
#include "runtime/fio.h"
#include "structure/nembralt/atom_list.h"
#include "structure/nembralt/phase.h"
#include "structure/nembralt/search.h"
#include "structure/nembralt/tolerance_index.h"
#include "structure/nembralt/vrmlcom.h"

namespace structure {

namespace {

void say(std::string_view line) {
  runtime::write_unit(runtime::kUnitOut, "(A)", {line});
}

// Shortest bond or vertex kept: below it the "neighbour" is the atom itself and its vector is zero.
constexpr float kMinLength = 0.01f;

// The answers to B, kept in a static inside vrbond so that each B command starts from the values
// given last time.
struct BondAnswers {
  float bnd = 0, toler = 0, dia = 0;
};

void bond_help() {
  say(" Bond selection commands");
  say("  <?>   - Type this help listing");
  say("   B    - All bonds within \"bond\" distance");
  say("   D    - Delete bonds");
  say("   L    - Show list of selected bonds");
  say("   X    - Exit bond selection");
}

}  // namespace

// Each write takes up to 40 rows of seven items; the format repeats its group twice, so two rows
// go on each printed line. After the pages, every atom serial of the phase is listed with its
// label in names_format.
void list_pairs(const std::vector<ListRow>& rows, std::string_view names_format) {
  constexpr std::size_t kPage = 40;
  for (std::size_t first = 0; first < rows.size(); first += kPage) {
    runtime::write_unit(runtime::kUnitOut, "(A,9X,A)",
                        {" No. Ori. Tar. Dist.         Vector", " No. Ori. Tar. Dist.         Vector"});
    std::vector<runtime::OutItem> items;
    const std::size_t last = std::min(first + kPage, rows.size());
    for (std::size_t i = first; i < last; ++i) {
      const ListRow& r = rows[i];
      // Entry numbers are 1-based, matching the n:m numbers that delbnd takes.
      items.emplace_back(static_cast<int>(i + 1));
      items.emplace_back(r.origin);
      items.emplace_back(r.target);
      items.emplace_back(r.dist);
      items.emplace_back(r.vec[0]);
      items.emplace_back(r.vec[1]);
      items.emplace_back(r.vec[2]);
    }
    // A blank before every number, also before a negative vector component.
    runtime::write_unit(runtime::kUnitOut, runtime::Format::cached("(2(3I4,4F8.4))"), items);
    // Only a full page waits for Enter, so a last page of exactly 40 also waits: with 45 rows the
    // pause comes after row 40 and not after row 45.
    if (last - first == kPage) {
      std::string answer(1, ' ');
      runtime::redtrmc("Enter <CR> to continue", 0, answer);
    }
  }
  const Phasdatcom& p = phasdatcom();
  say(" Atom names:");
  std::vector<runtime::OutItem> names;
  for (int s = 1; s <= p.natom; ++s) {
    names.emplace_back(s);
    names.emplace_back(p.atlab[s - 1]);
  }
  // A phase with no atoms prints the heading and no name line.
  if (!names.empty()) runtime::write_unit(runtime::kUnitOut, runtime::Format::cached(names_format), names);
}

// A linear scan of the whole list; two midpoints are the same when every axis differs by less than
// 0.0001.
bool vrckbnd(const cryst::Vec3& mid) {
  for (const Bond& b : vrmlcom().vbnd)
    if (std::fabs(b.mid[0] - mid[0]) < 0.0001f && std::fabs(b.mid[1] - mid[1]) < 0.0001f &&
        std::fabs(b.mid[2] - mid[2]) < 0.0001f)
      return false;
  return true;
}

// The index is seeded with the midpoints already listed, so a second B over the same atoms adds
// nothing.
void bndvr(const Designator& origin, const Designator& target, float bnd, float toler, float dia) {
  auto& list = vrmlcom().vbnd;
  const Phasdatcom& p = phasdatcom();
  ToleranceIndex index;
  for (const Bond& b : list) index.insert(b.mid, 0);
  const ContactSearch search(target, 3, bnd + toler);
  int added = 0;
  bool full = false;
  // Once the list is full, the outer loop ends as well as the search.
  for (int s = 1; s <= p.natom && !full; ++s) {
    if (!origin.matches(s, p.atype[s - 1])) continue;
    const cryst::Vec3 x = p.xyz[s - 1];
    search.around(x, [&](const Contact& c) {
      // Returning true lets the search go on to the next contact. With bnd 2.0 and toler 0.5, only
      // contacts from 1.5 to 2.5 are kept: the lower limit is here and the upper one is the search
      // radius. kMinLength drops the atom paired with itself.
      if (c.d < bnd - toler || c.d < kMinLength) return true;
      cryst::Vec3 mid;
      // The midpoint is the mean of the two fractional positions, so a bond found from either end
      // gives the same point, and it is used as the duplicate key.
      for (int i = 0; i < 3; ++i) mid[i] = (x[i] + c.pos[i]) / 2;
      // Literal mode checks for duplicates by scanning the list; otherwise the index does the same
      // check.
      if (search_mode() == SearchMode::literal ? !vrckbnd(mid) : index.contains(mid, 0)) return true;
      // The limit is tested before each push, so the message is printed once and the search stops
      // on the first bond that no longer fits.
      if (static_cast<int>(list.size()) >= kMaxBonds) {
        runtime::write_unit(runtime::kUnitOut, "(A,I5,A)",
                            {" **** The bond list is full (", kMaxBonds, " bonds); no more bonds added ****"});
        full = true;
        return false;
      }
      // The stored bond holds the origin serial, the target atom, its midpoint, vector, length and
      // the requested diameter.
      list.push_back({s, c.atom, mid, c.v, c.d, dia});
      index.insert(mid, 0);
      ++added;
      return true;
    });
  }
  say_added(added, "bonds");
}

void delbnd() {
  int n = 0, m = 0;
  // The range is clamped to the list, and nothing is removed when the start lies past its end.
  if (ask_delete_range("Enter bond nos. to delete (n or n:m)", n, m)) remove_range(vrmlcom().vbnd, n, m);
}

// The loop begins by listing the bonds and lists them again after each B or D. mode drops to 0
// after an invalid designator or an unknown command and is passed to menu_command for the next
// prompt.
void vrbond() {
  static BondAnswers answers;
  auto& list = vrmlcom().vbnd;
  char command = 'L';
  int mode = 1;
  for (;;) {
    bool relist = false;
    switch (command) {
      case 'L': {
        say(" List of bonds to be plotted");
        if (list.empty()) say(" No bonds in drawing array");
        std::vector<ListRow> rows;
        for (const Bond& b : list) rows.push_back({b.origin, b.target, b.len, b.vec});
        list_pairs(rows, "(5(I6,1X,A))");
        break;
      }
      case 'B': {
        Designator o, t;
        // Invalid designators skip the three questions; the list is still shown again.
        if (!ask_origin_target(o, t)) {
          mode = 0;
        } else {
          runtime::redtrmr("Enter bond length", 1, answers.bnd);
          runtime::redtrmr("Enter tolerance in bond length", 1, answers.toler);
          runtime::redtrmrl("Enter bond diameter (0.0-0.2)", 1, 0.0f, 0.2f, 0, answers.dia);
          bndvr(o, t, answers.bnd, answers.toler, answers.dia);
        }
        relist = true;
        break;
      }
      case 'D':
        if (list.empty())
          say(" No bonds to delete");
        else
          delbnd();
        relist = true;
        break;
      case 'X':
        return;
      default:
        // Blank and "?" also come here; per the header, unknown_command prints no error for them,
        // so they get only the help listing.
        unknown_command(command);
        bond_help();
        mode = 0;
        break;
    }
    if (relist) {
      command = 'L';
      continue;
    }
    command = menu_command("Enter bond selection control (<?>,B,D,L,X)", mode);
  }
}

}  // namespace structure
