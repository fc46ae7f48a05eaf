// What the interpreter prints: the space-group description (golden text written out by hand from the
// description's layout and the groups' operators), the numbered error messages for a table of bad
// symbols, and the edge cases of the interpreter.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cryst/sgroup.h"
#include "runtime/files/units.h"
#include "testsupport/terminal.h"

namespace {

using cryst::CentringVectors;
using cryst::OperatorTable;
using cryst::WorkMatrices;

// Runs body with unit 6 going to a scratch stream; returns what was written.
using testsupport::capture;

// Every output starts at -9, so a test can tell whether sgroup wrote the field. A preset Result
// can be passed to run to check what survives a rejection.
struct Result {
  int laue = -9, naxis = -9, ncent = -9, lcent = -9, nsym = -9, npol = -9, ncv = -9;
  OperatorTable jrt;
  CentringVectors cen;
  std::string printed;
};

// r is taken by value, so fields seeded by the caller go into sgroup. The WorkMatrices is static,
// so one scratch set is reused by every call in the test binary. Whatever sgroup writes to unit 6
// during the call ends up in printed.
Result run(const std::string& symbol, int message_unit, int error_unit, Result r = {}) {
  static WorkMatrices work;
  r.printed = capture([&] {
    cryst::sgroup(symbol, r.laue, r.naxis, r.ncent, r.lcent, r.nsym, r.npol, r.jrt, r.cen, r.ncv,
                  message_unit, error_unit, work);
  });
  return r;
}

// Every line, the last included, ends with a newline, matching printed text whose final line is "
// ".
std::string lines(const std::vector<std::string>& ls) {
  std::string s;
  for (const auto& l : ls) s += l + "\n";
  return s;
}

TEST(Sgprnt, GoldenDescriptions) {
  struct Case {
    std::string symbol;
    std::vector<std::string> text;
  };
  const std::vector<Case> cases = {
      {"P 21/c",
       {"", " Space group P 21/c              ",
        " The lattice is centric   primitive monoclinic    Laue symmetry 2/m   ",
        "  Multiplicity of a general site is   4", "  The unique axis is b",
        "  The symmetry of the point 0,0,0 contains 1bar", "", " The equivalent positions are:", "",
        " ( 1)     X      Y      Z  ( 2)    -X  1/2+Y  1/2-Z ", " "}},
      {"P n a 21",
       {"", " Space group P n a 21            ",
        " The lattice is acentric   primitive orthorhombic  Laue symmetry mmm   ",
        "  Multiplicity of a general site is   4", "  The location of the origin is arbitrary in z  ", "",
        " The equivalent positions are:", "", " ( 1)     X      Y      Z  ( 2) 1/2-X  1/2+Y  1/2+Z ",
        " ( 3) 1/2+X  1/2-Y      Z  ( 4)    -X     -Y  1/2+Z ", " "}},
      {"I 41/a m d",
       {"", " Space group I 41/a m d          ",
        " The lattice is centric  I-centered tetragonal    Laue symmetry 4/mmm ",
        "  Multiplicity of a general site is  32", "  The symmetry of the point 0,0,0 contains 1bar", "",
        " The equivalent positions are:", "", " ( 1)     X      Y      Z  ( 2) 1/4-Y  3/4+X  1/4+Z ",
        " ( 3) 1/2-X     -Y  1/2+Z  ( 4) 1/4+Y  1/4-X  3/4+Z ",
        " ( 5)    -X      Y      Z  ( 6) 1/4-Y  3/4-X  1/4+Z ",
        " ( 7) 1/2+X     -Y  1/2+Z  ( 8) 1/4+Y  1/4+X  3/4+Z ", " "}},
      {"R -3 c",
       {"", " Space group R -3 c              ",
        " The lattice is centric  R-centered trigonal      Laue symmetry 3barm1",
        "  Multiplicity of a general site is  36", "  The symmetry of the point 0,0,0 contains 1bar", "",
        " The equivalent positions are:", "",
        " ( 1)     X      Y      Z  ( 2)    -Y     X-Y     Z  ( 3)    Y-X    -X      Z ",
        " ( 4)    Y-X     Y  1/2+Z  ( 5)    -Y     -X  1/2+Z  ( 6)     X     X-Y 1/2+Z ", " "}},
      {"P 61 2 2",
       {"", " Space group P 61 2 2            ",
        " The lattice is acentric   primitive hexagonal     Laue symmetry 6/mmm ",
        "  Multiplicity of a general site is  12", "", " The equivalent positions are:", "",
        " ( 1)     X      Y      Z  ( 2)    X-Y     X  1/6+Z  ( 3)    -Y     X-Y 1/3+Z ",
        " ( 4)    -X     -Y  1/2+Z  ( 5)    Y-X    -X  2/3+Z  ( 6)     Y     Y-X 5/6+Z ",
        " ( 7)    X-Y    -Y     -Z  ( 8)     X     X-Y 1/6-Z  ( 9)     Y      X  1/3-Z ",
        " (10)    Y-X     Y  1/2-Z  (11)    -X     Y-X 2/3-Z  (12)    -Y     -X  5/6-Z ", " "}},
      {"P 1",
       {"", " Space group P 1                 ",
        " The lattice is acentric   primitive triclinic     Laue symmetry 1bar  ",
        "  Multiplicity of a general site is   1", "  The location of the origin is arbitrary in xyz", "",
        " The equivalent positions are:", "", " ( 1)     X      Y      Z ", " "}},
      {"R 3 R",
       {"", " Space group R 3 R               ",
        " The lattice is acentric   primitive trigonal      Laue symmetry 3bar  ",
        "  Multiplicity of a general site is   3", "  The location of the origin is arbitrary in 111", "",
        " The equivalent positions are:", "",
        " ( 1)     X      Y      Z  ( 2)     Z      X      Y  ( 3)     Y      Z      X ", " "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.symbol);
    // Both units go to the captured stream, so the description and any error text would appear
    // together in printed.
    const Result r = run(c.symbol, runtime::kUnitOut, runtime::kUnitOut);
    // Each golden group is accepted with naxis no greater than 3.
    EXPECT_LE(r.naxis, 3);
    EXPECT_EQ(r.printed, lines(c.text));
  }
}

// ---- F d -3 m: the header by hand, the 24 printed positions read back and checked as a group --------

// Reads one printed coordinate such as "1/4-Y", "   X-Y", "3/4+Z" into a row and a translation in 24ths.
void read_coord(const std::string& text, std::array<int, 3>& row, int& t24) {
  // Spaces padding the 6-character field are dropped first, so a fraction, if present, starts at
  // index 0.
  std::string s;
  for (char ch : text)
    if (ch != ' ') s += ch;
  row = {0, 0, 0};
  t24 = 0;
  // A leading "n/d" fraction becomes 24ths: "1/4-Y" gives 1*24/4 = 6 and "3/4+Z" gives 18. Only a
  // one-digit numerator and denominator are read. Denominators 2, 3, 4, 6 and 8 divide 24 exactly.
  if (s.size() >= 3 && s[1] == '/') {
    t24 = (s[0] - '0') * 24 / (s[2] - '0');
    s = s.substr(3);
  }
  // A sign applies only to the next letter and resets after it. So "X-Y" yields (1, -1, 0) and
  // "-X" yields (-1, 0, 0).
  int sign = 1;
  for (char ch : s) {
    if (ch == '-') sign = -1;
    if (ch == '+') sign = 1;
    if (ch >= 'X' && ch <= 'Z') {
      row[ch - 'X'] = sign;
      sign = 1;
    }
  }
}

TEST(Sgprnt, FdBar3mPositionsFormTheGroup) {
  // Error unit 0 keeps any error text out, so printed holds only the description.
  const Result r = run("F d -3 m", runtime::kUnitOut, 0);
  std::vector<std::string> ls;
  std::stringstream ss(r.printed);
  for (std::string l; std::getline(ss, l);) ls.push_back(l);
  // Eight header lines, eight lines of positions and the closing " " line.
  ASSERT_EQ(ls.size(), 8u + 8u + 1u);
  const std::vector<std::string> head = {
      "",
      " Space group F d -3 m            ",
      " The lattice is centric  F-centered cubic         Laue symmetry m3m   ",
      "  Multiplicity of a general site is 192",
      "  The symmetry of the point 0,0,0 contains 1bar",
      "",
      " The equivalent positions are:",
      ""};
  for (std::size_t i = 0; i < head.size(); ++i) EXPECT_EQ(ls[i], head[i]);
  EXPECT_EQ(ls.back(), " ");
  // Eight lines of three 26-character entries: " (nn)" and three coordinates of 7 characters.
  std::set<std::array<int, 12>> ops;
  int number = 0;
  for (int li = 8; li < 16; ++li) {
    const std::string& l = ls[li];
    // 78 = 3 entries × 26 characters. A short or long line means the column offsets below would
    // misread.
    ASSERT_EQ(l.size(), 78u) << l;
    for (int e = 0; e < 3; ++e) {
      const std::string entry = l.substr(26 * e, 26);
      ++number;
      // Entry numbers run 1..24 across the lines. One-digit numbers get a leading blank, giving "
      // ( 7)" beside " (12)".
      EXPECT_EQ(entry.substr(0, 5),
                " (" + std::string(number < 10 ? " " : "") + std::to_string(number) + ")");
      std::array<int, 12> op{};
      for (int i = 0; i < 3; ++i) {
        // Each 7-character coordinate starts with a separating blank at offset 5+7i. Its 6
        // characters follow.
        EXPECT_EQ(entry[5 + 7 * i], ' ');
        std::array<int, 3> row;
        int t;
        read_coord(entry.substr(6 + 7 * i, 6), row, t);
        for (int j = 0; j < 3; ++j) op[3 * i + j] = row[j];
        op[9 + i] = t;
      }
      ops.insert(op);
    }
  }
  // 24 distinct keys: every printed position is a different operator.
  EXPECT_EQ(ops.size(), 24u);
  // With the inversion at the origin and the F centring, these 24 give the 192 operators of Fd-3m,
  // origin choice 2 (the set from the reference table written by scripts/gen_spacegroup_fixture.py).
  std::ifstream in(std::string(FIXTURE_DIR) + "/spacegroups.tsv");
  std::string line, ref;
  while (std::getline(in, line))
    if (line.rfind("227\tF d -3 m\t", 0) == 0) ref = line.substr(line.rfind('\t') + 1);
  // A missing fixture or row leaves ref empty and stops the test here, rather than comparing
  // against an empty set.
  ASSERT_FALSE(ref.empty());
  std::set<std::string> reference;
  std::stringstream rs(ref);
  for (std::string t; std::getline(rs, t, ';');) reference.insert(t);
  std::set<std::string> ours;
  // The four F-centring vectors in 24ths, where 12 is 1/2.
  const int cv[4][3] = {{0, 0, 0}, {0, 12, 12}, {12, 0, 12}, {12, 12, 0}};
  // Each of the 24 operators is taken with the identity and with the inversion (sign flips
  // rotation and translation alike) and with four centrings. That gives 24 × 2 × 4 = 192 triples,
  // spelled as in the fixture.
  for (const auto& op : ops)
    for (int sign : {1, -1})
      for (const auto& c : cv) {
        std::string trip;
        for (int i = 0; i < 3; ++i) {
          std::string coord;
          for (int j = 0; j < 3; ++j) {
            const int v = sign * op[3 * i + j];
            // The first nonzero term gets no "+", so the row (0, -1, 1) spells "-y+z" and (1, 0,
            // 0) spells "x".
            if (v != 0) coord += std::string(v < 0 ? "-" : (coord.empty() ? "" : "+")) + char('x' + j);
          }
          // The double modulo keeps the value in 0..23, because C++ % can return a negative value.
          // Sign -1 with translation 6 and centring 0 gives -6 % 24 = -6, then 18, spelled "+3/4".
          const int t = ((sign * op[9 + i] + c[i]) % 24 + 24) % 24;
          // Indexed by 24ths. Empty entries are 24ths with no fraction spelled.
          static const char* kFrac[24] = {"",    "", "", "1/8", "1/6", "", "1/4", "", "1/3", "3/8", "", "",
                                          "1/2", "", "", "5/8", "2/3", "", "3/4", "", "5/6", "7/8", "", ""};
          if (t != 0) coord += std::string("+") + kFrac[t];
          trip += (i ? "," : "") + coord;
        }
        ours.insert(trip);
      }
  // Set equality: no reference operator is missing and none is extra.
  EXPECT_EQ(ours, reference);
}

// ---- numbered errors ------------------------------------------------------------------------------

TEST(Sgroup, ErrorMessages) {
  struct Case {
    std::string symbol;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"", "Less than 2 operator fields were found"},
      {"P", "Less than 2 operator fields were found"},
      {"M 2", "Illegal Lattice type, not P, A, B, C, I, F or R"},
      {"2 2", "Illegal Lattice type, not P, A, B, C, I, F or R"},
      {"R 2", "Rhombohedral lattice without a 3-axis"},
      {"P -m", "Minus sign does not preceed 1, 2, 3, 4 or 6"},
      {"P -", "Minus sign does not preceed 1, 2, 3, 4 or 6"},
      {"P P", "I for COMPUTED GO TO out of range."},
      {"P . 2 2", "I for COMPUTED GO TO out of range."},
      {"P 21/.", "I for COMPUTED GO TO out of range."},
      {"P a m m", "An A-glide mirror normal to A"},
      {"P b", "A B-glide mirror normal to B"},
      {"P 4/c", "A C-glide mirror normal to C"},
      {"P m m c", "A C-glide mirror normal to C"},
      {"P d d d", "D-glide in a primitive lattice"},
      {"P 2 4 2", "A 4-axis not in the 2nd operator field"},
      {"P 2 6 2", "A 6-axis not in the 2nd operator field"},
      {"P 6 3 2", "More than 24 matrices needed to define group"},
      {"P 1 -3 2", "More than 24 matrices needed to define group"},
      {"P -3m", "Improper construction of a rotation operator"},
      {"P 4/", "No mirror following a /"},
      {"P -2", "The 2bar operator is not allowed"},
      {"P 3 2", "3 fields are legal only in R & m3 cubic groups"},
      {"P -4 3 d", "Syntax error. Expected I-43d at this point."},
      {"A 4 2 2", "A or B centered tetragonal?   IMPOSSIBLE"},
      {"B 4 2 2", "A or B centered tetragonal?   IMPOSSIBLE"},
      {"P 6 2 3", "A 3-axis in the 4th operator field"},
      {"P 2#", "Illegal character in the space group symbol"},
      {"P 21/c!", "Illegal character in the space group symbol"},
      // A field whose generator position holds 5, '/', 'H' or a '-' after '/' names no operator.
      {"P 5", "I for COMPUTED GO TO out of range."},
      {"P -5", "I for COMPUTED GO TO out of range."},
      {"P H", "I for COMPUTED GO TO out of range."},
      {"P 2//", "I for COMPUTED GO TO out of range."},
      {"P 2/-", "I for COMPUTED GO TO out of range."},
      {"R 3 H m", "I for COMPUTED GO TO out of range."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("'" + c.symbol + "'");
    // Values seeded before the call, so the checks below can show that a rejected symbol leaves
    // them alone.
    Result before;
    before.nsym = 7;
    before.npol = 5;
    before.jrt(1, 1, 1) = 42;
    // Message unit 0 suppresses any description. Error unit 6 receives the two-line report.
    const Result r = run(c.symbol, 0, runtime::kUnitOut, before);
    std::string sym = c.symbol;
    // The report prints the symbol in a 20-character field and the message in a 48-character
    // field, so both are padded to match.
    sym.resize(20, ' ');
    std::string msg = c.message;
    msg.resize(48, ' ');
    EXPECT_EQ(r.printed, " ****** Error processing symbol " + sym + "\n " + msg + "\n");
    // Every rejected symbol sets naxis to kSymbolRejected.
    EXPECT_EQ(r.naxis, cryst::kSymbolRejected);
    // The operator table, operator count and polarity code keep what they held.
    EXPECT_EQ(r.nsym, 7);
    EXPECT_EQ(r.npol, 5);
    EXPECT_EQ(r.jrt(1, 1, 1), 42);
    // Silent with error unit 0.
    EXPECT_EQ(run(c.symbol, 0, 0).printed, "");
  }
}

TEST(Sgroup, TranslationConflictReportedAfterTheDescription) {
  // "P 2 2 a" is fully parsed and its operators built before the translation check rejects it.
  const Result r = run("P 2 2 a", runtime::kUnitOut, runtime::kUnitOut);
  EXPECT_EQ(r.naxis, cryst::kSymbolRejected);
  // nsym is 4: the operator count survives even though the symbol is rejected.
  EXPECT_EQ(r.nsym, 4);
  const std::string& p = r.printed;
  const auto conflict = p.find(" Operator  4 generates Matrix");
  const auto description = p.find(" Space group P 2 2 a");
  // The padded error report: 7 characters of symbol plus 13 blanks make 20, and the 40-character
  // message plus 8 blanks make 48.
  const auto error = p.find(" ****** Error processing symbol P 2 2 a" + std::string(13, ' ') + "\n" +
                            " A translation conflict between operators" + std::string(8, ' ') + "\n");
  ASSERT_NE(conflict, std::string::npos) << p;
  ASSERT_NE(description, std::string::npos);
  ASSERT_NE(error, std::string::npos);
  // Order: the conflict report first, then the description, then the numbered error last.
  EXPECT_LT(conflict, description);
  EXPECT_LT(description, error);
  // The first matrix line comes directly after the conflict line, with nothing between them.
  EXPECT_EQ(p.find("  Matrix", conflict), p.find('\n', conflict) + 1);
  // With both units 0 nothing prints at all, the conflict report included.
  EXPECT_EQ(run("P 2 2 a", 0, 0).printed, "");
}

// ---- edge cases -------------------------------------------------------------------------------------

std::vector<std::array<int, 12>> operators(const Result& r) {
  // Flattens each of the nsym operators into the 12-int layout used for Fd-3m. Translations here
  // are in twelfths, so 1/2 shows as 6.
  std::vector<std::array<int, 12>> ops;
  for (int k = 1; k <= r.nsym; ++k) {
    std::array<int, 12> op{};
    for (int i = 1; i <= 3; ++i) {
      for (int j = 1; j <= 3; ++j) op[3 * (i - 1) + (j - 1)] = r.jrt(i, j, k);
      op[9 + i - 1] = r.jrt(i, 4, k);
    }
    ops.push_back(op);
  }
  return ops;
}

TEST(Sgroup, EdgeCases) {
  // Spellings of one symbol give one result.
  for (const char* s : {"P21/c", "p 21/C", "P 21/c", "P\t21/c", "  P 21/c"}) {
    SCOPED_TRACE(s);
    const Result r = run(s, 0, 0);
    EXPECT_EQ(r.laue, 2);
    EXPECT_EQ(r.naxis, 2);
    EXPECT_EQ(r.ncent, 1);
    EXPECT_EQ(r.nsym, 2);
    EXPECT_EQ(r.npol, 0);
    const std::vector<std::array<int, 12>> want = {{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0},
                                                   {-1, 0, 0, 0, 1, 0, 0, 0, -1, 0, 6, 6}};
    // The second operator is -x, 1/2+y, 1/2-z, as in the golden description.
    EXPECT_EQ(operators(r), want);
  }
  // Fields run together without spaces parse like the spaced form.
  EXPECT_EQ(operators(run("Pmmm", 0, 0)), operators(run("P m m m", 0, 0)));

  struct Case {
    std::string symbol;
    int laue, naxis, ncent, lcent, nsym, ncv, npol;
  };
  const std::vector<Case> cases = {
      {"P -1", 1, 0, 1, 1, 1, 1, 0},       {"P 1", 1, 0, 0, 1, 1, 1, 7},
      {"R 3 R", 6, 0, 0, 1, 3, 1, 8},      {"R -3 R", 6, 0, 1, 1, 3, 1, 0},
      {"R 3", 8, -1, 0, 7, 3, 3, 4},       {"R -3 m", 9, -1, 1, 7, 6, 3, 0},
      {"F m -3 m", 14, 0, 1, 6, 24, 4, 0}, {"A 4", 4, 0, 0, 2, 4, 2, 4},
      {"I -4 3 d", 14, 0, 0, 5, 24, 2, 0}, {"P 21 21 21", 3, 0, 0, 1, 4, 1, 0},
      {"P 61", 11, 0, 0, 1, 6, 1, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.symbol);
    // Both units are 0, so every case must be silent.
    const Result r = run(c.symbol, 0, 0);
    EXPECT_EQ(r.laue, c.laue);
    EXPECT_EQ(r.naxis, c.naxis);
    EXPECT_EQ(r.ncent, c.ncent);
    EXPECT_EQ(r.lcent, c.lcent);
    EXPECT_EQ(r.nsym, c.nsym);
    EXPECT_EQ(r.ncv, c.ncv);
    EXPECT_EQ(r.npol, c.npol);
    EXPECT_EQ(r.printed, "");
  }
  // R 3 R: x,y,z; z,x,y; y,z,x.
  const std::vector<std::array<int, 12>> r3r = {{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0},
                                                {0, 0, 1, 1, 0, 0, 0, 1, 0, 0, 0, 0},
                                                {0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0}};
  // The three operators come out in this order, not merely as this set.
  EXPECT_EQ(operators(run("R 3 R", 0, 0)), r3r);
  // P 61: translations 0, 1/6 ... 5/6 along z in twelfths.
  std::multiset<int> tz;
  const Result p61 = run("P 61", 0, 0);
  for (int k = 1; k <= p61.nsym; ++k) tz.insert(p61.jrt(3, 4, k));
  // A multiset, so each translation must appear exactly once. In twelfths, 2 is 1/6.
  EXPECT_EQ(tz, (std::multiset<int>{0, 2, 4, 6, 8, 10}));
  // Operator 1 is the identity with its codes and flag.
  EXPECT_EQ(p61.jrt(1, 5, 1), 193);
  EXPECT_EQ(p61.jrt(2, 5, 1), 0);
  EXPECT_EQ(p61.jrt(3, 5, 1), 0);
  // Centring vectors of R on hexagonal axes.
  const Result r3 = run("R 3", 0, 0);
  // cen(i, k) is component i of centring vector k. Vector 2 begins (1/3, 2/3) and vector 3 has
  // third component 1/3.
  EXPECT_FLOAT_EQ(r3.cen(1, 2), 1.0f / 3.0f);
  EXPECT_FLOAT_EQ(r3.cen(2, 2), 2.0f / 3.0f);
  EXPECT_FLOAT_EQ(r3.cen(3, 3), 1.0f / 3.0f);
  // A symbol of exactly 20 characters whose last field is still open loses that field: 'P 2 2' with
  // '21' in columns 19-20 is read as 'P 2 2' (three fields, field 3 not a 3: error 20).
  const Result cut = run("P 2 2             21", 0, runtime::kUnitOut);
  EXPECT_EQ(cut.naxis, cryst::kSymbolRejected);
  EXPECT_NE(cut.printed.find("3 fields are legal only in R & m3 cubic groups"), std::string::npos);
  // With a fourth field before column 19, the cut "21" is dropped and P 2 2 2 gives four
  // operators.
  EXPECT_EQ(run("P 2 2 2           21", 0, 0).nsym, 4);
}

}  // namespace
