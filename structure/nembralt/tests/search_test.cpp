// The indexed searches (binned equivalents, hashed duplicate tests) against the literal loops of the
// bond, polyhedron and atom searches on random phases: the same entries in the same order and the
// same messages. Also: the operator index of the moment arrows follows genatm's order, and the
// descriptor and designator checks.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "cryst/magsym.h"
#include "cryst/spacegroup_record.h"
#include "runtime/files/units.h"
#include "structure/nembralt/atom_list.h"
#include "structure/nembralt/bonds.h"
#include "structure/nembralt/designators.h"
#include "structure/nembralt/phase.h"
#include "structure/nembralt/polyhedra.h"
#include "structure/nembralt/search.h"
#include "structure/nembralt/vrmlcom.h"

namespace {

using structure::SearchMode;

void load_group(const std::string& symbol) {
  cryst::Spgcomi& g = cryst::spgcomi();
  cryst::WorkMatrices w;
  cryst::sgroup(symbol, g.laue, g.naxis, g.ncent, g.lcent, g.nsym, g.npol, g.jrt, g.cen, g.ncv, 0, 0, w);
  ASSERT_LE(g.naxis, 3) << symbol;
}

void random_phase(std::mt19937& rng, const std::string& symbol, const cryst::Vec3& abc, const cryst::Vec3& ang,
                  int natom) {
  load_group(symbol);
  structure::Phasdatcom& p = structure::phasdatcom();
  p.abc = abc;
  p.cellang = ang;
  ASSERT_TRUE(structure::set_metric());
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  p.natom = natom;
  for (int s = 1; s <= natom; ++s) {
    p.xyz[s - 1] = {u(rng), u(rng), u(rng)};
    p.atype[s - 1] = s % 3 == 0 ? "O       " : "SI      ";
  }
  p.types.fill(structure::kNoType);
  p.types[0] = "SI      ";
  p.types[1] = "O       ";
}

// Output of unit 6 while f runs.
template <class F>
std::string captured(F f) {
  char* buf = nullptr;
  std::size_t len = 0;
  std::FILE* out = open_memstream(&buf, &len);
  runtime::units().set_terminal(nullptr, out);
  f();
  runtime::units().flush(6);
  runtime::units().set_terminal(nullptr, nullptr);
  std::fclose(out);
  std::string text(buf, len);
  std::free(buf);
  return text;
}

struct Lists {
  std::vector<structure::DrawAtom> atoms;
  std::vector<structure::Bond> bonds;
  std::vector<structure::Vertex> vertices;
  std::string said;
};

Lists run_searches(SearchMode mode, float bond, float tol) {
  structure::search_mode() = mode;
  structure::Vrmlcom& v = structure::vrmlcom();
  v.vrat.clear();
  v.vbnd.clear();
  v.vply.clear();
  const structure::Designator all = structure::atmdef("1:500");
  const structure::Designator si = structure::atmdef("SI");
  const structure::Designator o = structure::atmdef("O");
  Lists l;
  l.said = captured([&] {
    structure::bndvr(all, all, bond, tol, 0.1f);
    structure::bndvr(si, o, bond, tol, 0.1f);  // partly the same bonds again
    structure::polyvr(si, o, bond, tol);
    structure::polyvr(all, all, bond + 0.2f, tol);
    const int n = structure::phasdatcom().natom;
    for (int s = 1; s <= std::min(n, 4); ++s) v.vrat.push_back({s, 1, {0, 0, 0}});
    int from = 1;
    for (int pass = 0; pass < 3; ++pass) {
      const int before = static_cast<int>(v.vrat.size());
      if (!structure::bndvrat(all, all, bond, from)) break;
      from = before + 1;
    }
  });
  l.atoms = v.vrat;
  l.bonds = v.vbnd;
  l.vertices = v.vply;
  structure::search_mode() = SearchMode::indexed;
  return l;
}

TEST(Search, IndexedEqualsLiteralOnRandomPhases) {
  struct Group {
    const char* symbol;
    cryst::Vec3 abc, ang;
    int natom;
  };
  const Group groups[] = {{"P 1", {7.1f, 8.3f, 9.2f}, {81, 97, 104}, 30},
                          {"P 21/c", {6.5f, 7.2f, 8.1f}, {90, 105, 90}, 12},
                          {"C 2/c", {9.0f, 6.0f, 5.0f}, {90, 100, 90}, 6},
                          {"R -3 m", {4.9f, 4.9f, 14.0f}, {90, 90, 120}, 4},
                          {"F d -3 m", {8.1f, 8.1f, 8.1f}, {90, 90, 90}, 3}};
  std::mt19937 rng(1234);
  for (const Group& g : groups) {
    SCOPED_TRACE(g.symbol);
    random_phase(rng, g.symbol, g.abc, g.ang, g.natom);
    const Lists fast = run_searches(SearchMode::indexed, 2.4f, 0.6f);
    const Lists slow = run_searches(SearchMode::literal, 2.4f, 0.6f);
    EXPECT_EQ(fast.said, slow.said);
    ASSERT_EQ(fast.bonds.size(), slow.bonds.size());
    EXPECT_GT(fast.bonds.size(), 0u);
    for (std::size_t i = 0; i < fast.bonds.size(); ++i) {
      EXPECT_EQ(fast.bonds[i].origin, slow.bonds[i].origin);
      EXPECT_EQ(fast.bonds[i].target, slow.bonds[i].target);
      EXPECT_EQ(fast.bonds[i].mid, slow.bonds[i].mid);
      EXPECT_EQ(fast.bonds[i].vec, slow.bonds[i].vec);
      EXPECT_EQ(fast.bonds[i].len, slow.bonds[i].len);
    }
    ASSERT_EQ(fast.vertices.size(), slow.vertices.size());
    for (std::size_t i = 0; i < fast.vertices.size(); ++i) {
      EXPECT_EQ(fast.vertices[i].centre, slow.vertices[i].centre);
      EXPECT_EQ(fast.vertices[i].atom, slow.vertices[i].atom);
      EXPECT_EQ(fast.vertices[i].vec, slow.vertices[i].vec);
    }
    ASSERT_EQ(fast.atoms.size(), slow.atoms.size());
    for (std::size_t i = 0; i < fast.atoms.size(); ++i) {
      EXPECT_EQ(fast.atoms[i].atom, slow.atoms[i].atom);
      EXPECT_EQ(fast.atoms[i].code, slow.atoms[i].code);
      EXPECT_EQ(fast.atoms[i].cell, slow.atoms[i].cell);
    }
  }
}

// A bond length far beyond the window: every contact of the window, the same in both modes.
TEST(Search, HugeBondLengthKeepsToTheWindow) {
  std::mt19937 rng(99);
  random_phase(rng, "P 21/c", {5, 6, 7}, {90, 100, 90}, 2);
  std::vector<structure::Bond> lists[2];
  for (SearchMode mode : {SearchMode::indexed, SearchMode::literal}) {
    structure::search_mode() = mode;
    structure::vrmlcom().vbnd.clear();
    captured([] { structure::bndvr(structure::atmdef("1"), structure::atmdef("1:2"), 1.0e9f, 1.0e9f, 0.1f); });
    lists[mode == SearchMode::literal ? 1 : 0] = structure::vrmlcom().vbnd;
  }
  structure::search_mode() = SearchMode::indexed;
  ASSERT_EQ(lists[0].size(), 2u * 4u * 343u - 1u);  // two atoms, four equivalents, 7^3 cells, not itself
  ASSERT_EQ(lists[0].size(), lists[1].size());
  for (std::size_t i = 0; i < lists[0].size(); ++i) EXPECT_EQ(lists[0][i].mid, lists[1][i].mid);
}

// No bond, vertex or drawing atom closer than 0.01 A to its origin, even with a tolerance that
// reaches down to zero.
TEST(Search, TheAtomItselfIsNeverItsNeighbour) {
  std::mt19937 rng(7);
  random_phase(rng, "P -1", {5, 6, 7}, {90, 90, 90}, 5);
  const Lists l = run_searches(SearchMode::indexed, 1.0f, 1.5f);
  for (const auto& b : l.bonds) EXPECT_GT(b.len, 0.01f);
  for (const auto& v : l.vertices) EXPECT_GT(v.dist, 0.01f);
}

// The index of an equivalent in the spin-flip table, op + nsym inv + nsym (ncent + 1) cen, is the
// position genatm gives that equivalent's code.
TEST(Search, SpinFlipIndexFollowsGenatmOrder) {
  for (const char* symbol : {"C 2/c", "F d -3 m", "I 41/a", "P 21/c", "R -3 m"}) {
    SCOPED_TRACE(symbol);
    load_group(symbol);
    const cryst::Spgcomi& g = cryst::spgcomi();
    cryst::Magsymcom& ms = cryst::magsymcom();
    int neq = 0;
    cryst::getspninv(g.ncent, g.nsym, g.jrt, g.ncv, g.cen, ms.irtp, neq, ms.jeqv, ms.deteq, ms.iopeq);
    EXPECT_EQ(neq, g.nsym * (g.ncent + 1) * g.ncv);
    for (int k = 0; k < neq; ++k) {
      const int c = ms.jeqv[k];
      const int op = std::abs(c) % 100, cen = std::abs(c) / 100, inv = c < 0 ? 1 : 0;
      EXPECT_EQ(op + g.nsym * inv + g.nsym * (g.ncent + 1) * cen, k + 1) << c;
    }
  }
}

TEST(Designators, AtmdefCases) {
  struct Case {
    const char* text;
    int code, i1, i2;
    const char* type;
  };
  const Case cases[] = {
      {"7", structure::kDesSerial, 7, 7, ""},        {"3:12", structure::kDesRange, 3, 12, ""},
      {"fe", structure::kDesType, 0, 0, "FE      "}, {"S", structure::kDesType, 0, 0, "S       "},
      {"C12", structure::kDesType, 0, 0, "C12     "}, {"5:3", structure::kDesError, 0, 0, ""},
      {"0", structure::kDesError, 0, 0, ""},         {"70000", structure::kDesError, 0, 0, ""},
      {"1:70000", structure::kDesError, 0, 0, ""},   {"x:3", structure::kDesError, 0, 0, ""},
      {"ABCDEFGHIJKLM", structure::kDesError, 0, 0, ""}, {"", structure::kDesError, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    structure::Designator d;
    captured([&] { d = structure::atmdef(c.text); });
    EXPECT_EQ(d.code, c.code);
    if (c.code <= structure::kDesRange) {
      EXPECT_EQ(d.i1, c.i1);
      EXPECT_EQ(d.i2, c.i2);
    }
    if (c.code == structure::kDesType) {
      EXPECT_EQ(d.type, c.type);
    }
  }
  std::string said = captured([] { structure::atmdef("9:2"); });
  EXPECT_EQ(said, " Input atom definition: 9:2\n *** Atom serial nos. in wrong order - ERROR ***\n");
}

TEST(Designators, ExtractaReadsDescriptors) {
  const std::string line = "  12(3 1 0 -1) 5,-7( -2 0,0 1 )";
  int pos = 1, len = 0, descr = 0;
  std::string token;
  structure::extracta(line, pos, token, len, descr);
  EXPECT_EQ(token, "12 3 1 0 -1 ");
  EXPECT_EQ(descr, 1);
  structure::extracta(line, pos, token, len, descr);
  EXPECT_EQ(token, "5");
  EXPECT_EQ(descr, 0);
  structure::extracta(line, pos, token, len, descr);
  EXPECT_EQ(token, "-7  -2 0,0 1  ");
  EXPECT_EQ(descr, 1);
}

// A position past the end of the line (the token before ended it) gives an empty token, whatever the
// line's length: the longest answer (255 characters) included.
TEST(Designators, ExtractaPastTheEndOfTheLine) {
  for (const std::size_t length : {131u, 132u, 133u, 253u, 254u, 255u, 256u}) {
    SCOPED_TRACE(length);
    const std::string line(length, 'A');
    int pos = 1, len = 0, descr = 0;
    std::string token;
    structure::extracta(line, pos, token, len, descr);
    EXPECT_EQ(token, std::string(std::min<std::size_t>(length, 132), 'A'));
    for (int from : {pos, static_cast<int>(length) + 1, static_cast<int>(length) + 2, 1000}) {
      pos = from;
      structure::extracta(line, pos, token, len, descr);
      EXPECT_EQ(token, "");
      EXPECT_EQ(len, 0);
      EXPECT_EQ(descr, 0);
    }
  }
}

TEST(Designators, ChkvratmLines) {
  struct Case {
    int atom, code;
    std::array<int, 3> cell;
    int previous;
    const char* said;
  };
  // C 2/c: nsym 2, centric, two centring vectors; 5 atoms.
  const Case cases[] = {
      {3, 102, {0, 0, 0}, 0, ""},
      {6, 1, {0, 0, 0}, 0, " ERROR - Atom sequence no. too large.\n"},
      {-3, 1, {0, 0, 0}, 0, " ERROR - Negative atom sequence not allowed here\n"},
      {3, 3, {0, 0, 0}, 0, " ERROR - Requested symmetry operator number too large\n"},
      {3, 203, {0, 0, 0}, 0,
       " ERROR - Requested symmetry operator number too large\n"
       " ERROR - Requested lattice centering operator does not exist\n"},
      {3, 201, {0, 0, 0}, 0, " ERROR - Requested lattice centering operator does not exist\n"},
      {3, 100, {0, 0, 0}, 0, " ERROR - Requested symmetry operator number 0 does not exist\n"},
      {3, 1, {0, -1000, 0}, 0, " ERROR - Requested unit cell translation out of range (-999 to 9999)\n"},
  };
  for (const Case& c : cases) {
    bool ok = true;
    const std::string said =
        captured([&] { ok = structure::chkvratm(c.atom, c.code, c.cell, c.previous, 5, 2, 1, 2); });
    EXPECT_EQ(said, c.said) << c.atom << " " << c.code;
    EXPECT_EQ(ok, std::string(c.said).empty());
  }
}

}  // namespace
