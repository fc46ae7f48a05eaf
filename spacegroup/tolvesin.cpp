/*
 * Runs the interactive TOLVESIN dialogue: after the first-pass questions on site symmetry and
 * antisymmetry listing, each line read is either a control flag that changes a RunState setting or
 * a space-group symbol. A symbol goes to process_symbol, which tidies it and has cryst::sgroup
 * fill a Group that persists between calls. Depending on the flags, it then prints centring
 * vectors, plots, the nuclear reflection table, the magnetic operator table and site constraints.
 * A loop over user-chosen spin flips follows, printing atom moment lines and magnetic reflection
 * tables. magnetic_analysis must run before operator_table, atom_lines, magnetic_reflections and
 * check_spin_flips, since it fills the operator list, colours and cell matrices they read from the
 * shared Group.
 */
#include "spacegroup/tolvesin.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "cryst/cell.h"
#include "cryst/equivrefl.h"
#include "cryst/sgroup.h"
#include "plot/device.h"
#include "plot/graphics_guard.h"
#include "runtime/dialogue/dialogue.h"
#include "runtime/fio.h"
#include "runtime/records/format.h"
#include "runtime/dialogue/listing.h"
#include "runtime/stop.h"
#include "runtime/files/units.h"
#include "spacegroup/site_constraints.h"
#include "spacegroup/stereo.h"

namespace spacegroup {

namespace {

using runtime::OutItem;

constexpr int kOut = runtime::kUnitOut;

void write_line(std::string_view text) {
  runtime::write_unit(kOut, "(A)", {text});
}

// Rounds halves away from zero, so -0.5 gives -1; used to turn the float signs, determinants and
// sums back into integers.
int nint(float v) {
  return static_cast<int>(std::lround(v));
}

// A nonzero absence flag prints '.', an allowed reflection '*'.
char mark(int absent) {
  return absent != 0 ? '.' : '*';
}

// The antisymmetry question; sets the magnetic flag and the table rows from the answer.
void antisymmetry_question(RunState& run) {
  int flag = 1;
  for (;;) {
    std::string answer(1, ' ');
    runtime::redtrmc("Enter the antisymmetry information list option (?,A,F,M,Y,<N>)", flag, answer);
    if (answer[0] == '?') {
      for (const char* line : {" The options are", "  ? - Print this list", "  A - List antisymmetry information only",
                               "  F - List antisymmetry information and matrices", "  M - List matrix values",
                               "  Y - List operator names and color only", "  N - Forget about antisymmetry information"})
        write_line(line);
      flag = 0;
      continue;
    }
    runtime::upcase(answer);
    // 'T' is accepted though the help list omits it, and it is the only answer that also turns on
    // the nuclear table in magnetic_reflections. Any other answer, N and blank included, clears
    // only the magnetic flag and leaves the other three settings as they were.
    switch (answer[0]) {
      case 'A': run.magnetic = true, run.antisymmetry = true, run.matrices = false, run.nuclear_table = false; break;
      case 'F': run.magnetic = true, run.antisymmetry = true, run.matrices = true, run.nuclear_table = false; break;
      case 'M': run.magnetic = true, run.antisymmetry = false, run.matrices = true, run.nuclear_table = false; break;
      case 'Y': run.magnetic = true, run.antisymmetry = false, run.matrices = false, run.nuclear_table = false; break;
      case 'T': run.magnetic = true, run.antisymmetry = false, run.matrices = false, run.nuclear_table = true; break;
      default: run.magnetic = false; break;
    }
    return;
  }
}

void control_help(const RunState& run) {
  // Each toggle line shows the value the flag would take next, the negation of its current value.
  write_line(" The control flags are");
  runtime::write_unit(kOut, "(A,L1)", {"  G - Toggle the graphics flag to ", !run.plot});
  runtime::write_unit(kOut, "(A,L1)", {"  H - Toggle the HKL allowed list flag to ", !run.reflections});
  write_line("  M - Change the antisymmetry flag");
  runtime::write_unit(kOut, "(A,L1)", {"  S - Toggle the site request flag to ", !run.site});
  write_line("  Q - Quit and exit from the program");
}

// Leading blanks off (at most 19 shifts), the first character upper case, glide letters lower case and
// the rhombohedral mark upper case.
void tidy_symbol(std::string& symbol) {
  // Each shift keeps the length by appending a blank, so an all-blank 20-character line would
  // shift forever without the cap. The function assumes the symbol is not empty.
  for (int shift = 0; shift < 19 && symbol[0] == ' '; ++shift) symbol = symbol.substr(1) + ' ';
  if (symbol[0] >= 'a' && symbol[0] <= 'z') symbol[0] = static_cast<char>(symbol[0] - 'a' + 'A');
  std::string rest = symbol.substr(1);
  // Only the characters after the first are translated, so the upper-cased first letter is left
  // alone.
  runtime::translate(rest, "abcdmnR");
  symbol = symbol.substr(0, 1) + rest;
}

void centring_block(const Group& g) {
  // A count of one or less, a primitive lattice, prints no centring block.
  if (g.ncv <= 1) return;
  runtime::write_unit(kOut, "(/A)", {"  Lattice centering vectors"});
  for (int c = 1; c <= g.ncv; ++c) runtime::write_unit(kOut, "(5X,3F6.2)", {g.cen(1, c), g.cen(2, c), g.cen(3, c)});
}

void magnetic_analysis(Group& g) {
  // Edges of 5 with right angles, or a 120-degree gamma for Laue classes 8 to 12; only the
  // resulting amat and bmat are used later, by genmaghkl.
  cryst::Vec3 lengths = {5.0f, 5.0f, 5.0f};
  cryst::Vec3 angles = {90.0f, 90.0f, 90.0f};
  if (g.laue >= 8 && g.laue <= 12) angles[2] = 120.0f;
  cryst::amatrx(lengths, angles, g.amat, g.bmat);
  // Builds the full list of equivalent operators (neq, iop, det, opnum) that magmori and every
  // later magnetic step reads.
  cryst::getspninv(g.ncent, g.nsym, g.jrt, g.ncv, g.cen, g.irot, g.neq, g.iop, g.det, g.opnum);
  // Every flip starts at +1, so the first round shows the group with no operator flipped.
  g.spnflp.fill(1.0f);
  char mode = 'L';
  cryst::magmori(kOut, mode, g.laue, g.ncent, g.nsym, g.jrt, g.ncv, g.cen, g.neq, g.iop, g.irot, g.oprflg,
                 g.spnflp, g.det, g.opnum, g.opmult, g.eqmult, g.nunq);
}

// The site symmetry and constraints of a position in the group.
SiteConstraints site_of(const Group& g, const cryst::Vec3& x) {
  return pxucs(x, g.ncent, g.nsym, g.jrt, g.ncv, g.cen, g.laue);
}

void position_dialogue(const Group& g, RunState& run) {
  int count = 0;
  for (;;) {
    runtime::redtrmi("Enter number of positions desired", 0, count);
    // The prompt repeats until the count lies in 0 to kMaxPositions; zero leaves the position list
    // empty, and any earlier list is always replaced.
    if (count >= 0 && count <= kMaxPositions) break;
    runtime::write_unit(kOut, "(A,I4,A)", {" The number of positions must be 0 to", kMaxPositions, " - try again"});
  }
  run.positions.clear();
  cryst::Vec3 x{};
  for (int k = 0; k < count; ++k) {
    runtime::redtrmr("|Enter X,Y,Z", 1, x[0]);
    runtime::redtrmr("Enter Y,Z", 1, x[1]);
    runtime::redtrmr("Enter Z", 1, x[2]);
    run.positions.push_back(x);
    const SiteConstraints s = site_of(g, x);
    std::vector<OutItem> items = {x[0], x[1], x[2], s.mult, s.symbol};
    // Entries 1 to 9 of ind and val are printed: three for XYZ, then six for Uij. Entry 0 is
    // skipped.
    for (int i = 1; i < 10; ++i) items.emplace_back(s.ind[i]);
    for (int i = 1; i < 10; ++i) items.emplace_back(s.val[i]);
    runtime::write_unit(kOut,
                        // Each number keeps a blank before it, also when negative.
                        runtime::Format("(/,1X,3F9.5,' Multiplicity',I4,4X,'Site symmetry ',A,/,"
                                        "' Constraint indices for XYZ',3I5,'   for Uij',6I5,/,"
                                        "'             values for XYZ',3F5.1,'   for Uij',6F5.1)"),
                        items);
  }
}

void atom_lines(const Group& g, const RunState& run) {
  for (const cryst::Vec3& x : run.positions) {
    // Constraints are recomputed for each position, and magcs combines the site's idup with the
    // current colours. The moment index and value per component therefore change with each
    // spin-flip state.
    const SiteConstraints s = site_of(g, x);
    std::array<int, 3> mi;
    std::array<float, 3> mm;
    magcs(s.idup, g.opmult, g.opnum, mi, mm);
    runtime::write_unit(kOut, "(A,3F9.5,1X,2A,3(I4,F6.2))",
                        {" Atom ", x[0], x[1], x[2], s.symbol, " Moment ", mi[0], mm[0], mi[1], mm[1], mi[2], mm[2]});
  }
}

// The plot title of the magnetic loop: the symbol and the colour of each generator's spin flip, as many
// as fit in 68 characters.
std::string magnetic_title(const Group& g) {
  std::string title = g.symbol;
  // Each colour adds six characters, and adding stops before 68 is exceeded. With a 20-character
  // symbol this gives 20 + 8 × 6 = 68, so eight colours at most.
  for (int j = 0; j < g.nunq && title.size() + 6 <= 68; ++j) title += g.spnflp[j] < 0.0f ? "  Red " : " Black";
  return title;
}

void process_symbol(std::string symbol, RunState& run) {
  // Static, so the Group survives between symbols and between spin-flip rounds. sgroup refills it
  // for each symbol and magnetic_analysis resets its flips.
  static cryst::WorkMatrices work;
  static Group g;
  tidy_symbol(symbol);
  g.symbol = symbol;
  cryst::sgroup(g.symbol, g.laue, g.naxis, g.ncent, g.lcent, g.nsym, g.npol, g.jrt, g.cen, g.ncv, kOut, kOut,
                work);
  // A naxis above 3 ends the work on this symbol before anything else is printed here.
  if (g.naxis > 3) return;
  centring_block(g);
  if (run.plot && !run.magnetic) {
    // Without magnetic analysis the colours are all set to +1, the no-flip value, before plotting.
    g.opmult.fill(1.0f);
    sgplot(g.laue, g.naxis, g.ncent, g.nsym, g.ncv, g.cen, g.opmult, g.eqmult, g.jrt, g.symbol);
  }
  if (run.reflections) allowed_reflections(g);
  if (run.magnetic) {
    magnetic_analysis(g);
    operator_table(g, run);
  }
  // Positions are asked after the magnetic analysis but before the loop, so the first round's atom
  // lines already use them.
  if (run.site) position_dialogue(g, run);
  if (!run.magnetic) return;
  for (;;) {
    atom_lines(g, run);
    if (run.reflections) magnetic_reflections(g, run);
    if (run.plot) {
      const std::string title = magnetic_title(g);
      write_line(title);
      sgplot(g.laue, g.naxis, g.ncent, g.nsym, g.ncv, g.cen, g.opmult, g.eqmult, g.jrt, title);
    }
    // With no unique generators there are no flips to offer, so the loop ends after a single
    // round.
    if (g.nunq < 1) return;
    std::string answer(1, ' ');
    runtime::redtrmc("Try another set of spin flips? (C,L,Y,<N>)", 0, answer);
    runtime::upcase(answer);
    // Any answer other than C, L or Y ends the loop; the chosen letter becomes magmori's mode.
    if (answer[0] != 'C' && answer[0] != 'L' && answer[0] != 'Y') return;
    char mode = answer[0];
    cryst::magmori(kOut, mode, g.laue, g.ncent, g.nsym, g.jrt, g.ncv, g.cen, g.neq, g.iop, g.irot, g.oprflg,
                   g.spnflp, g.det, g.opnum, g.opmult, g.eqmult, g.nunq);
    // The new flips are checked and reported before the operator table is redisplayed. The loop
    // then reprints atom lines, tables and plot with the new colours.
    check_spin_flips(g);
    operator_table(g, run);
  }
}

}  // namespace

void allowed_reflections(const Group& g) {
  std::vector<OutItem> items = {"   Allowed reflections for ", g.symbol};
  for (int l = 0; l <= 5; ++l) items.insert(items.end(), {"l=", l});
  for (int i = 0; i < 6; ++i) {
    items.emplace_back("h=");
    for (int h = 0; h <= 6; ++h) items.emplace_back(h);
  }
  std::vector<std::string> marks;
  // Each item refers to its mark string, so the reserve keeps all 294 strings in place; growth
  // would move them and leave the earlier items pointing at moved data.
  marks.reserve(7 * 6 * 7);
  for (int k = 0; k <= 6; ++k)
    for (int l = 0; l <= 5; ++l) {
      items.insert(items.end(), {"k=", k});
      for (int h = 0; h <= 6; ++h) {
        int neq = 0, iabs = 0, mult = 0;
        cryst::ReflectionList heq;
        cryst::genhkl({static_cast<float>(h), static_cast<float>(k), static_cast<float>(l)}, g.nsym, g.jrt,
                      g.ncent, g.ncv, g.cen, neq, heq, iabs, mult);
        marks.emplace_back(1, mark(iabs));
        items.emplace_back(marks.back());
      }
    }
  // Seven lines, one per k, each with six groups "k=K" followed by the seven marks for h = 0..6 at
  // one l. The marks are stored k-major, then l, then h.
  runtime::write_unit(kOut, runtime::Format("(/2A/6(7X,A,I1,2X)/6(3X,A,7I1),7(/6(2X,A,I1,7A)))"), items);
}

void operator_table(const Group& g, const RunState& run) {
  // Up to 11 equivalents fit one block; more are split by the group's order, capped at 12. For
  // example, neq 48 with nsym 24 gives four blocks of 12, and neq 0 prints nothing.
  const int per_block = g.neq <= 11 ? g.neq : std::min(g.nsym, 12);
  if (per_block < 1) return;
  // oprflg is indexed modulo this count. For example, nsym 4 with ncent 1 gives 8, so equivalent 9
  // reuses flag 0.
  const int half = (g.ncent + 1) * g.nsym;
  for (int first = 1; first <= g.neq; first += per_block) {
    const int last = std::min(g.neq, first + per_block - 1);
    auto row = [&](std::string_view head, const auto& value) {
      std::vector<OutItem> items = {head};
      std::vector<std::string> texts;
      texts.reserve(static_cast<std::size_t>(last - first + 1));
      for (int e = first; e <= last; ++e) value(e, items, texts);
      // The type of the first value decides the whole row's format: names and colours use A6,
      // numbers I6.
      runtime::write_unit(kOut, runtime::Format(items.size() > 1 && items[1].kind() == OutItem::Kind::text
                                                    ? "(A,15A6)"
                                                    : "(A,15I6)"),
                          items);
    };
    write_line("");
    row(" Opr  ", [&](int e, std::vector<OutItem>& items, std::vector<std::string>& texts) {
      texts.emplace_back(std::string(cryst::pointop_name(g.opnum[e - 1])).substr(0, 6));
      items.emplace_back(texts.back());
    });
    row(" Clr ", [&](int e, std::vector<OutItem>& items, std::vector<std::string>&) {
      // An opmult of -1 gives (−1+3)/2 = 1 and prints Red; +1 gives 2 and prints Black.
      items.emplace_back(nint((g.opmult[e - 1] + 3.0f) / 2.0f) == 1 ? "  Red " : " Black");
    });
    if (run.antisymmetry) {
      row(" Seq", [&](int e, std::vector<OutItem>& items, std::vector<std::string>&) { items.emplace_back(e); });
      row(" Gtr", [&](int e, std::vector<OutItem>& items, std::vector<std::string>&) {
        items.emplace_back(g.oprflg[(e - 1) % half]);
      });
      row(" SIn", [&](int e, std::vector<OutItem>& items, std::vector<std::string>&) {
        items.emplace_back(nint(g.det[e - 1]));
      });
      row(" Mom", [&](int e, std::vector<OutItem>& items, std::vector<std::string>&) {
        items.emplace_back(nint(g.eqmult[e - 1]));
      });
    }
    if (run.matrices) {
      row(" Mat ", [&](int e, std::vector<OutItem>& items, std::vector<std::string>&) {
        const int op = g.opnum[e - 1];
        // Operator numbers outside 1 to kPointOperators print 0.
        items.emplace_back(op >= 1 && op <= cryst::kPointOperators ? cryst::pointop_packed(op) : 0);
      });
      row(" MatX", [&](int e, std::vector<OutItem>& items, std::vector<std::string>&) {
        // Column 5 of the base operator, wrapping e modulo nsym, keeps its size but takes the sign
        // of code × iop. A code of -3 with iop -1 prints 3; an iop of 0 prints |code|.
        const int code = g.jrt(1, 5, (e - 1) % g.nsym + 1);
        const int value = std::abs(code);
        items.emplace_back(code * g.iop[e - 1] < 0 ? -value : value);
      });
    }
  }
}

void magnetic_reflections(const Group& g, const RunState& run) {
  std::vector<int> nuclear, magnetic;
  // 343 reflections with h fastest, then l, then k, in the same order the tables read them back.
  for (int k = 0; k <= 6; ++k)
    for (int l = 0; l <= 6; ++l)
      for (int h = 0; h <= 6; ++h) {
        int neq = 0, iabs = 0, mult = 0, imabs = 0;
        cryst::ReflectionList heq;
        cryst::genmaghkl({static_cast<float>(h), static_cast<float>(k), static_cast<float>(l)}, g.nsym, g.jrt,
                         g.ncent, g.ncv, g.cen, g.eqmult, g.bmat, g.amat, neq, heq, iabs, mult, imabs);
        nuclear.push_back(iabs);
        magnetic.push_back(imabs);
      }
  auto table = [&](const std::vector<int>& absent) {
    std::vector<OutItem> items = {"   Allowed magnetic reflections for ", g.symbol};
    for (int l = 0; l <= 6; ++l) items.insert(items.end(), {"l=", l});
    for (int i = 0; i < 7; ++i) {
      items.emplace_back("h=");
      for (int h = 0; h <= 6; ++h) items.emplace_back(h);
    }
    std::size_t at = 0;
    for (int k = 0; k <= 6; ++k)
      for (int l = 0; l <= 6; ++l) {
        items.insert(items.end(), {"k=", k});
        for (int h = 0; h <= 6; ++h) items.emplace_back(absent[at++] != 0 ? "." : "*");
      }
    runtime::write_unit(kOut, runtime::Format("(/2A/7(6X,A,I1,2X)/7(2X,A,7I1),7(/7(1X,A,I1,7A))/)"), items);
  };
  // The nuclear absences computed alongside are shown only after answer T.
  if (run.nuclear_table) table(nuclear);
  table(magnetic);
}

void check_spin_flips(const Group& g) {
  float sum = 0.0f;
  // With r red operators among n, the sum of the ±1 colours is n − 2r, so the site count below is
  // (n − sum)/2.
  for (int e = 0; e < g.neq; ++e) sum += g.opmult[e];
  const int s = nint(sum);
  std::vector<OutItem> flips;
  for (int j = 0; j < std::min(g.nunq, 8); ++j) flips.emplace_back(nint(g.spnflp[j]));
  const std::string name = g.symbol.substr(0, 12);  // outlives the items that view it
  // The balance is right only when the sum is a multiple of neq. For example, neq 8 with two reds
  // gives a sum of 4, and 4 % 8 reports an error.
  if (g.neq > 0 && s % g.neq != 0) {
    std::vector<OutItem> items = {" ** ERROR ** The ", "balance of antisymmetry is wrong for ", name};
    items.insert(items.end(), flips.begin(), flips.end());
    runtime::write_unit(kOut, runtime::Format("(3A,8I3)"), items);
    runtime::write_unit(kOut, "(A,I3,A,I4,A)",
                        {" # of antisymmetry sites =", nint((static_cast<float>(g.neq) - sum) / 2.0f),
                         " # of sites =", g.neq, "\a"});
  }
  // spnlaw returns how many operator products get the wrong colour sign; zero means the flips form
  // a magnetic group.
  const int broken = cryst::spnlaw(g.nsym, g.jrt, g.cen, g.neq, g.iop, g.opmult);
  if (broken > 0) {
    std::vector<OutItem> items = {" ** ERROR ** The ", "spin flips break the group law for ", name};
    items.insert(items.end(), flips.begin(), flips.end());
    runtime::write_unit(kOut, runtime::Format("(3A,8I3)"), items);
    runtime::write_unit(kOut, "(A,I6,A)",
                        {" # of products with the wrong sign =", broken, " - no magnetic group has these flips\a"});
  }
}

void tolvesin() {
  runtime::prognam(kOut, "TOLVESIN", "Routine for analyzing Space Group symbols");
  RunState run;
  // Held until tolvesin ends and created at the first G, so graphics start at most once.
  std::optional<plot::GraphicsGuard> graphics;
  for (;;) {
    if (run.first_pass) {
      std::string answer(1, ' ');
      runtime::redtrmc("Will site symmetries be needed? (Y,<N>)", 0, answer);
      run.site = answer[0] == 'Y' || answer[0] == 'y';
      antisymmetry_question(run);
      run.first_pass = false;
    }
    std::string line(20, ' ');
    runtime::redtrml("|Enter a new space group symbol or a control flag (?,G,H,M,S,Q)", line);
    char c = line[0];
    // Only this copy is upper-cased for the dispatch; a symbol line is passed on unchanged.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    switch (c) {
      case '?':
        control_help(run);
        break;
      case 'G':
        run.plot = !run.plot;
        runtime::write_unit(kOut, "(A,L1)", {" The plot flag was set to ", run.plot});
        if (!run.graphics_started) {
          plot::strtgr("TOLVESIN");
          graphics.emplace();
          run.graphics_started = true;
        }
        break;
      case 'H':
        run.reflections = !run.reflections;
        runtime::write_unit(kOut, "(A,L1)", {" Reflection info flag was set ", run.reflections});
        break;
      case 'M':
        antisymmetry_question(run);
        break;
      case 'S':
        run.site = !run.site;
        runtime::write_unit(kOut, "(A,L1)", {" Site info flag was set ", run.site});
        break;
      case 'Q':
        // Graphics are closed first, then runtime::stop ends the run with normal status.
        plot::endgrf();
        runtime::stop("TOLVESIN run completed", runtime::kStopNormal);
      default:
        process_symbol(line, run);
        break;
    }
  }
}

}  // namespace spacegroup
