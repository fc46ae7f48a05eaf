/*
 * Runs the polyhedron sub-menu and fills the shared vertex list vrmlcom().vply, one entry per
 * central atom and neighbour vector. vrpoly loops over single-letter commands, and B reads a bond
 * length and tolerance and passes them to polyvr. polyvr runs a ContactSearch around every
 * matching central atom and appends new vertices in search order, skipping vectors that the same
 * centre already has. D removes a numbered range through delpoly.
 */
#include "structure/nembralt/polyhedra.h"

#include <cmath>

#include "runtime/dialogue/dialogue.h"
#include "runtime/fio.h"
#include "structure/nembralt/atom_list.h"
#include "structure/nembralt/bonds.h"
#include "structure/nembralt/phase.h"
#include "structure/nembralt/search.h"
#include "structure/nembralt/tolerance_index.h"
#include "structure/nembralt/vrmlcom.h"

namespace structure {

namespace {

void say(std::string_view line) {
  runtime::write_unit(runtime::kUnitOut, "(A)", {line});
}

// Shortest vertex vector kept: below it the vertex is the central atom itself.
constexpr float kMinLength = 0.01f;

// D is listed only when entries exist, matching vrpoly, which treats D on an empty list as an
// unknown command.
void poly_help(bool entries) {
  say(" Polyhedron selection commands");
  say("  <?>   - Type this help listing");
  say("   B    - All polyhedra with \"bond\" distance");
  if (entries) say("   D    - Delete polyhedra");
  say("   L    - Show list of selected polyhedra");
  say("   X    - Exit polyhedron selection");
}

}  // namespace

// Linear scan used by the literal search mode; the indexed mode asks the ToleranceIndex built in
// polyvr instead.
bool vrckply(int iatm, const cryst::Vec3& vec) {
  for (const Vertex& v : vrmlcom().vply)
    if (v.centre == iatm && std::fabs(v.vec[0] - vec[0]) < 0.0001f && std::fabs(v.vec[1] - vec[1]) < 0.0001f &&
        std::fabs(v.vec[2] - vec[2]) < 0.0001f)
      return false;
  return true;
}

void polyvr(const Designator& centre, const Designator& vertex, float bnd, float toler) {
  auto& list = vrmlcom().vply;
  const Phasdatcom& p = phasdatcom();
  // Seeded with the stored vertices so a repeated B skips them; every vertex added below is
  // inserted too, so one run cannot add the same vector twice for a centre.
  ToleranceIndex index;
  for (const Vertex& v : list) index.insert(v.vec, v.centre);
  // Window 3 means translations -3..3 on each axis; the search returns everything up to bnd +
  // toler, and the lower bound is checked in the callback.
  const ContactSearch search(vertex, 3, bnd + toler);
  int added = 0;
  bool full = false;
  for (int s = 1; s <= p.natom && !full; ++s) {
    if (!centre.matches(s, p.atype[s - 1])) continue;
    search.around(p.xyz[s - 1], [&](const Contact& c) {
      // Keeps bnd - toler <= d <= bnd + toler, e.g. bnd 2.0 and toler 0.1 keep 1.9..2.1; anything
      // under kMinLength is the centre itself.
      if (c.d < bnd - toler || c.d < kMinLength) return true;
      if (search_mode() == SearchMode::literal ? !vrckply(s, c.v) : index.contains(c.v, s)) return true;
      // At kMaxVertices, returning false ends this atom's search, and full ends the loop over the
      // remaining central atoms.
      if (static_cast<int>(list.size()) >= kMaxVertices) {
        runtime::write_unit(runtime::kUnitOut, "(A,I4,A)",
                            {" **** The polyhedron list is full (", kMaxVertices,
                             " vertices); no more vertices added ****"});
        full = true;
        return false;
      }
      list.push_back({s, c.atom, c.v, c.d});
      index.insert(c.v, s);
      ++added;
      return true;
    });
  }
  say_added(added, "polyhedra");
}

void delpoly() {
  int n = 0, m = 0;
  if (ask_delete_range("Enter polyhedra nos. to delete (n or n:m)", n, m)) remove_range(vrmlcom().vply, n, m);
}

void vrpoly() {
  // Static, so the last bond length and tolerance stay between calls of the menu.
  static float bnd = 0, toler = 0;
  auto& list = vrmlcom().vply;
  // Starting with L shows the current list on entry.
  char command = 'L';
  int mode = 1;
  for (;;) {
    const bool entries = !list.empty();
    bool relist = false;
    switch (command) {
      case 'L': {
        say(" List of polyhedra to be plotted");
        if (list.empty()) say(" No polyhedra in drawing array");
        std::vector<ListRow> rows;
        for (const Vertex& v : list) rows.push_back({v.centre, v.atom, v.dist, v.vec});
        list_pairs(rows, "(6(I4,1X,A))");
        break;
      }
      case 'B': {
        Designator o, t;
        if (!ask_origin_target(o, t)) {
          mode = 0;
        } else {
          runtime::redtrmr("Enter bond length for polyhedron", 1, bnd);
          runtime::redtrmr("Enter tolerance in bond length", 1, toler);
          polyvr(o, t, bnd, toler);
        }
        // After B, whether accepted or not, and after D, the list is shown again before the next
        // prompt.
        relist = true;
        break;
      }
      case 'X':
        return;
      case 'D':
        if (entries) {
          delpoly();
          relist = true;
          break;
        }
        // D on an empty list is handled as an unknown command and prints the help.
        [[fallthrough]];
      default:
        unknown_command(command);
        poly_help(entries);
        mode = 0;
        break;
    }
    if (relist) {
      command = 'L';
      continue;
    }
    command = menu_command("Enter polyhedron selection control (<?>,B,D,L,X)", mode);
  }
}

}  // namespace structure
