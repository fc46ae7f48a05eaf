// Equivalent positions against the expanded operator sets of spacegroups.tsv (python3-gemmi) at the
// Wyckoff positions of sitesym.tsv; the point-operator table; the spin-flip choice, listing and editor.
#include "cryst/magsym.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cryst/tests/symmetry_fixtures.h"
#include "runtime/dialogue/dialogue.h"
#include "runtime/files/units.h"

namespace {

using cryst::Vec3;

// Runs body with the terminal reading input and writing to a scratch stream; returns what was written.
std::string converse(const std::string& input, const std::function<void()>& body) {
  // The input is written and the stream rewound before the body runs, so the terminal reads it
  // from its start rather than meeting end of file.
  std::FILE* in = std::tmpfile();
  std::fputs(input.c_str(), in);
  std::rewind(in);
  std::FILE* out = std::tmpfile();
  runtime::units().set_terminal(in, out);
  // A fresh Rtermdat for each call keeps terminal state left by an earlier conversation out of
  // this one.
  runtime::rtermdat = runtime::Rtermdat{};
  body();
  // The terminal is detached before the output is read back, then out is rewound and copied in
  // 4096-byte chunks until fread returns 0.
  runtime::units().set_terminal(nullptr, nullptr);
  std::string text;
  std::rewind(out);
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, out)) > 0) text.append(buf, n);
  std::fclose(in);
  std::fclose(out);
  return text;
}

using Point = std::array<double, 3>;

// Whether two positions are the same up to lattice translations (within 1e-4).
bool same_site(const Point& a, const Point& b) {
  for (int i = 0; i < 3; ++i) {
    // Subtracting the nearest integer removes lattice translations: 0.1 against 1.1 gives d =
    // -1.0, round -1, remainder 0, so they match; 0.99995 against 0 leaves -0.00005, also within
    // 1e-4.
    const double d = a[i] - b[i];
    if (std::fabs(d - std::round(d)) > 1e-4) return false;
  }
  return true;
}

// The distinct positions of a list.
std::vector<Point> distinct(const std::vector<Point>& ps) {
  // Keeps the first of each group of matching positions, in input order, comparing each against
  // all kept so far.
  std::vector<Point> out;
  for (const Point& p : ps) {
    bool seen = false;
    for (const Point& q : out) seen = seen || same_site(p, q);
    if (!seen) out.push_back(p);
  }
  return out;
}

// For each Wyckoff row, the reference orbit is the distinct images of its position under the
// group's expanded operators; genatm must return exactly that many positions, all different and
// each matching one image.
TEST(GenatmReference, WyckoffOrbitsAgreeWithTheExpandedOperatorSets) {
  const auto groups = symfix::load_groups();
  std::ifstream in(std::string(FIXTURE_DIR) + "/sitesym.tsv");
  std::string line;
  int checked = 0, last_row = 0;
  symfix::Group g;
  static cryst::PositionList xeq;
  static cryst::CodeList iop;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#' || line[0] == 'P') continue;
    std::stringstream ss(line);
    std::string row_text, letter, pos;
    std::getline(ss, row_text, '\t');
    std::getline(ss, letter, '\t');
    std::getline(ss, pos, '\t');
    int mult = 0;
    ss >> mult;
    const int row = std::stoi(row_text);
    // Rows are 1-based into the group list; at() throws if the row is out of range.
    const symfix::RefGroup& ref = groups.at(row - 1);
    // The group is interpreted only when the row number changes, so consecutive positions of one
    // group reuse it.
    if (row != last_row) {
      g = symfix::interpret(ref.symbol);
      last_row = row;
    }
    std::stringstream ps(pos);
    Vec3 x{};
    ps >> x[0] >> x[1] >> x[2];
    SCOPED_TRACE(ref.symbol + " " + letter);
    std::vector<Point> images;
    for (const auto& op : ref.ops) {
      Point y{};
      for (int i = 0; i < 3; ++i) {
        y[i] = op.t[i];
        // y = R x + t, with the 3x3 matrix r stored row by row.
        for (int j = 0; j < 3; ++j) y[i] += op.r[3 * i + j] * x[j];
      }
      images.push_back(y);
    }
    const std::vector<Point> want = distinct(images);
    int neq = 0;
    // neq = 0 on entry asks for the distinct positions only; neq = -1 (below) asks for every copy.
    cryst::genatm(x, g.ncent, g.nsym, g.jrt, g.ncv, g.cen, neq, xeq, iop);
    EXPECT_EQ(neq, mult);
    std::vector<Point> got;
    for (int k = 0; k < neq; ++k) {
      got.push_back({xeq[k][0], xeq[k][1], xeq[k][2]});
      EXPECT_NE(iop[k], 0);
    }
    EXPECT_EQ(distinct(got).size(), got.size());
    ASSERT_EQ(got.size(), want.size());
    for (const Point& p : want) {
      bool found = false;
      for (const Point& q : got) found = found || same_site(p, q);
      EXPECT_TRUE(found) << p[0] << " " << p[1] << " " << p[2];
    }
    // The full list holds every copy; those that coincide with the first carry code 0.
    int full = -1;
    cryst::genatm(x, g.ncent, g.nsym, g.jrt, g.ncv, g.cen, full, xeq, iop);
    // One copy per centring, per choice with or without the inversion, per operator: C 2/m gives 2
    // * 2 * 2 = 8.
    EXPECT_EQ(full, g.ncv * (g.ncent + 1) * g.nsym);
    int zeros = 0;
    for (int k = 0; k < full; ++k) zeros += iop[k] == 0 ? 1 : 0;
    // Copies equal to the first come in equal groups, so the full count over one more than the
    // zeros is the multiplicity: P -1 at the origin gives 2 / (1 + 1) = 1.
    EXPECT_EQ(full / (zeros + 1), mult);
    ++checked;
    // Stops at the first failing row so a wrong group does not repeat its failures for every later
    // position.
    if (HasFailure()) return;
  }
  // The lower bound fails the test if the fixture was missing or barely read, where the loop would
  // otherwise pass with nothing checked.
  EXPECT_GT(checked, 2000);
}

TEST(Genatm, CodesAndOrder) {
  static cryst::PositionList xeq;
  static cryst::CodeList iop;
  const symfix::Group p1bar = symfix::interpret("P -1");
  int neq = 0;
  cryst::genatm({0, 0, 0}, p1bar.ncent, p1bar.nsym, p1bar.jrt, p1bar.ncv, p1bar.cen, neq, xeq, iop);
  EXPECT_EQ(neq, 1);
  neq = -1;
  cryst::genatm({0, 0, 0}, p1bar.ncent, p1bar.nsym, p1bar.jrt, p1bar.ncv, p1bar.cen, neq, xeq, iop);
  ASSERT_EQ(neq, 2);
  // The second copy coincides with the first at the origin, so it carries code 0.
  EXPECT_EQ(iop[0], 1);
  EXPECT_EQ(iop[1], 0);
  // C 2/m: centring outermost, then without and with the inversion, then the operators.
  const symfix::Group c2m = symfix::interpret("C 2/m");
  neq = 0;
  cryst::genatm({0.1f, 0.2f, 0.3f}, c2m.ncent, c2m.nsym, c2m.jrt, c2m.ncv, c2m.cen, neq, xeq, iop);
  ASSERT_EQ(neq, 8);
  // In these codes 1 and 2 name the operators, a minus sign the inversion, and 100 the second
  // centring vector.
  EXPECT_EQ(std::vector<int>(iop.begin(), iop.begin() + 8),
            (std::vector<int>{1, 2, -1, -2, 101, 102, -101, -102}));
  // Code -101: -(0.1, 0.2) plus the C centring (1/2, 1/2) gives (0.4, 0.3).
  EXPECT_NEAR(xeq[6][0], -0.1f + 0.5f, 1e-6);
  EXPECT_NEAR(xeq[6][1], -0.2f + 0.5f, 1e-6);
}

TEST(Sgcelln, ReducesIntoTheCell) {
  Vec3 y;
  // -0.25 goes to 0.75 and 1.5 to 0.5; 0.99995 comes back as exactly 0, as the exact comparison
  // below requires.
  cryst::sgcelln({-0.25f, 0.99995f, 1.5f}, y);
  EXPECT_FLOAT_EQ(y[0], 0.75f);
  EXPECT_EQ(y[1], 0.0f);
  EXPECT_FLOAT_EQ(y[2], 0.5f);
}

TEST(PointOperators, PackingAndTable) {
  cryst::OperatorTable jrt;
  // -y, x, z
  jrt(1, 2, 1) = -1;
  jrt(2, 1, 1) = 1;
  jrt(3, 3, 1) = 1;
  std::array<int, cryst::kMaxOperators> irot{};
  cryst::packrot(1, jrt, irot);
  EXPECT_EQ(irot[0], 6537);
  // The packed code maps back to table index 12, whose eight-character name is "4z".
  EXPECT_EQ(cryst::pointop_index(6537), 12);
  EXPECT_EQ(cryst::pointop_name(12), "  4z    ");
  EXPECT_EQ(cryst::pointop_index(cryst::kPackedIdentity), 52);
  EXPECT_EQ(cryst::pointop_index(-cryst::kPackedIdentity), 1);
  EXPECT_EQ(cryst::pointop_index(1), cryst::kUnknownPointOperator);
  EXPECT_EQ(cryst::pointop_name(65), " ????   ");
  std::set<int> packed;
  for (int i = 1; i <= cryst::kPointOperators; ++i) packed.insert(cryst::pointop_packed(i));
  // 64 different packed codes from the table indices means no two entries share a code.
  EXPECT_EQ(packed.size(), 64u);
}

// Holds every array getspninv and getspnflp fill, value-initialised so each case starts alike.
struct Flips {
  symfix::Group g;
  cryst::CodeList jeqv{}, iopeq{};
  std::array<float, cryst::kMaxEquivalents> deteq{};
  std::array<int, cryst::kMaxOperators> irot{};
  int neq = 0, nunq = 0;
  cryst::OperationFlags oprbits{};
  cryst::UniqueNames usymop;
  cryst::SpinFlips spnflp{};
  std::array<int, cryst::kMaxSpinFlips> oprflg{};
  std::string printed;
};

Flips spin_flips(const std::string& symbol, int iout, char mode, const std::string& input = "") {
  Flips f;
  f.g = symfix::interpret(symbol);
  // getspninv runs first to fill iopeq, and every spin flip is preset to 1.0 (Black) before
  // getspnflp reads them.
  cryst::getspninv(f.g.ncent, f.g.nsym, f.g.jrt, f.g.ncv, f.g.cen, f.irot, f.neq, f.jeqv, f.deteq, f.iopeq);
  f.spnflp.fill(1.0f);
  f.printed = converse(input, [&] {
    cryst::getspnflp(iout, mode, f.g.laue, f.g.ncent, f.g.nsym, f.g.jrt, f.g.ncv, f.g.cen, f.oprbits, f.nunq,
                     f.usymop, f.iopeq, f.spnflp, f.oprflg);
  });
  // The check expects mode to read 'X' after a call with iout > 0 and to be unchanged after one
  // with iout 0.
  EXPECT_EQ(iout > 0 ? 'X' : mode, mode);
  return f;
}

std::vector<std::string> names(const Flips& f) {
  return std::vector<std::string>(f.usymop.begin(), f.usymop.begin() + f.nunq);
}

TEST(Getspnflp, UniqueOperationsAndCentrings) {
  struct Case {
    const char* symbol;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"P -1", {" 1bar   "}},
      {"P 21 21 21", {"  2x    ", "  2y    ", "  2z    "}},
      {"C 2/m", {"  2y    ", "  My    ", " Ccen   "}},
      {"F m -3 m", {"  Mx    ", " M110   ", " Acen   ", " Bcen   ", " Ccen   "}},
      {"P 1", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.symbol);
    // With iout 0 nothing is written to the terminal.
    const Flips f = spin_flips(c.symbol, 0, 'L');
    EXPECT_EQ(names(f), c.names);
    EXPECT_EQ(f.printed, "");
  }
  // P-1: the flag of the inverted identity.
  const Flips p1 = spin_flips("P -1", 0, 'L');
  EXPECT_EQ(p1.oprflg[0], p1.oprbits[1]);
  // 222: flags 4, 2, 1.
  const Flips p222 = spin_flips("P 21 21 21", 0, 'L');
  // Each of the three twofold axes of 222 takes its own bit.
  EXPECT_EQ(std::vector<int>(p222.oprflg.begin(), p222.oprflg.begin() + 3), (std::vector<int>{4, 2, 1}));
}

TEST(Getspnflp, ListingAndEditor) {
  const std::string head = "\n All of the following data refer to the current space group symbol\n";
  // Listing only.
  Flips f = spin_flips("C 2/m", 6, 'L');
  EXPECT_EQ(f.printed, head +
                           " The unique symmetry operations and the associated spin colors are\n"
                           "    2y    My   Ccen \n"
                           "   Black Black Black\n");
  f = spin_flips("P 1", 6, 'L');
  EXPECT_EQ(f.printed, head + " No antisymmetry operations are allowed\n");
  // Editor: change 2, a bad number, help, exit.
  f = spin_flips("C 2/m", 6, 'Y', "C 2\nC 7\n?\nX\n");
  EXPECT_EQ(f.spnflp[0], 1.0f);
  EXPECT_EQ(f.spnflp[1], -1.0f);
  EXPECT_NE(f.printed.find("   Black  Red  Black\n"), std::string::npos) << f.printed;
  EXPECT_NE(f.printed.find(" ***** ERROR ***** No changes were made\n The permissible range is 1 to  3\n"),
            std::string::npos)
      << f.printed;
  EXPECT_NE(f.printed.find("  C n - Change spin flip \"n\"\n"), std::string::npos);
  EXPECT_NE(f.printed.find(" Enter spin flip editing command (<?>,C,L,X) >"), std::string::npos);
  // 222: two axes at once; a second axis outside 1..3 changes nothing.
  f = spin_flips("P 21 21 21", 6, 'Y', "C 1 3\nC 2 5\nX\n");
  EXPECT_EQ(f.spnflp[0], -1.0f);
  EXPECT_EQ(f.spnflp[1], 1.0f);
  EXPECT_EQ(f.spnflp[2], -1.0f);
  EXPECT_NE(f.printed.find(" The permissible range is 1 to  3\n"), std::string::npos);
  // Asked for only when the second axis is not on the line.
  f = spin_flips("P 21 21 21", 6, 'Y', "C 2\n1\nX\n");
  EXPECT_EQ(f.spnflp[0], -1.0f);
  EXPECT_EQ(f.spnflp[1], -1.0f);
  EXPECT_NE(f.printed.find("Two axes must be changed for point symmetry 222\n   Enter second axis >"),
            std::string::npos)
      << f.printed;
}

TEST(Magmori, AllBlackGivesDeterminants) {
  for (const char* symbol : {"P 21/c", "F m -3 m", "P 63/m m c", "I 41/a m d"}) {
    SCOPED_TRACE(symbol);
    const symfix::Group g = symfix::interpret(symbol);
    Flips f;
    cryst::getspninv(g.ncent, g.nsym, g.jrt, g.ncv, g.cen, f.irot, f.neq, f.jeqv, f.deteq, f.iopeq);
    f.spnflp.fill(1.0f);
    std::array<float, cryst::kMaxEquivalents> spneq{}, mommul{};
    char mode = 'L';
    cryst::magmori(0, mode, g.laue, g.ncent, g.nsym, g.jrt, g.ncv, g.cen, f.neq, f.jeqv, f.irot, f.oprbits,
                   f.spnflp, f.deteq, f.iopeq, spneq, mommul, f.nunq);
    for (int k = 0; k < f.neq; ++k) {
      EXPECT_EQ(spneq[k], 1.0f);
      // neq / ncv is the number of copies in one centring block, so k modulo it picks the operator
      // whose determinant applies at every centring.
      EXPECT_EQ(mommul[k], f.deteq[k % (f.neq / g.ncv)]);
      EXPECT_EQ(std::fabs(f.deteq[k]), 1.0f);
    }
  }
  // magsymcom gives the same object on every call.
  EXPECT_EQ(&cryst::magsymcom(), &cryst::magsymcom());
}

}  // namespace
