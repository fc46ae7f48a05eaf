/*
 * Tests the scimport lattice routines against a fixture file and a scripted terminal. One test
 * reads cell lines from a text fixture, turns each into six metric values with cryst::celvol and
 * checks the class name that lattice_of gives. The other tests write ABC and ANGLES records into a
 * temporary experiment file and set the Laue class and unique axis in the shared cryst::spgcomi
 * block. They then compare the terminal text and status from latchek, or the records that latparm
 * and latsgma leave behind. Because spgcomi is shared, each test sets laue and naxis before
 * calling the routine that reads them.
 */
#include "scimport/lattice.h"

#include <fstream>
#include <sstream>

#include "cryst/cell.h"
#include "scimport_fixture.h"

namespace {

using scimporttest::Editors;
using scimporttest::record;
using scimporttest::value_of;

// Empty subclass so the TEST_F cases are grouped under the name Lattice while reusing the Editors
// fixture setup.
class Lattice : public Editors {};

// Indexes the table by the enumerator's integer value, so the name order must match the enum
// order; only the nine listed enumerators are valid input.
const char* name_of(scimport::Lattice l) {
  static const char* const names[] = {"cubic",        "tetragonal",   "orthorhombic",
                                      "hexagonal",    "rhombohedral", "monoclinic_a",
                                      "monoclinic_b", "monoclinic_c", "triclinic"};
  return names[static_cast<int>(l)];
}

TEST_F(Lattice, ClassificationAgreesWithTheDirectMetric) {
  // Each data line holds a, b, c, alpha, beta, gamma and the expected class name, in that order.
  std::ifstream in(FIXTURE_DIR "/lattice.txt");
  std::string line;
  int cases = 0;
  while (std::getline(in, line)) {
    // Blank lines and lines starting with '#' are skipped and not counted as cases.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    cryst::Vec3 abc{}, ang{};
    std::string expected;
    ls >> abc[0] >> abc[1] >> abc[2] >> ang[0] >> ang[1] >> ang[2] >> expected;
    cryst::Six r{};
    float volume = 0;
    // celvol fills r with the six metric values that lattice_of classifies; the volume is computed
    // but not checked here.
    cryst::celvol(abc, ang, r, volume);
    // Streaming the raw line into the message shows which fixture row failed.
    EXPECT_EQ(name_of(scimport::lattice_of(r)), expected) << line;
    ++cases;
  }
  // An unopened or truncated fixture makes the loop run zero times; this floor keeps that from
  // passing silently.
  EXPECT_GE(cases, 15);
}

TEST_F(Lattice, LatchekVerdicts) {
  struct Case {
    std::string abc, angles;
    int laue, axis;
    std::string lines;
    int status;
  };
  // ABC values are fixed ten-column fields, so a 100.4 edge runs into the 100.0 before it with no
  // blank.
  const Case cases[] = {
      {"  5.000000  5.000000  8.000000", "   90.0000   90.0000  120.0000", 12, 0,
       " Lattice is hexagonal/trigonal\n Space group symmetry is hexagonal/trigonal\n", 0},
      {"  5.000000  5.000000  5.000000", "   90.0000   90.0000   90.0000", 3, 0,
       " Lattice symmetry is cubic\n Space group symmetry is lower than cubic\n"
       " You may have to manually distort your lattice before refinement\n",
       0},
      {"  4.000000  5.000000  6.000000", "   90.0000   90.0000   90.0000", 5, 0,
       " Lattice symmetry is orthorhombic\n Space group symmetry is higher than orthorhombic\n"
       " You cannot proceed under these conditions - \n"
       " enter more appropriate lattice parameters and/or space group\n",
       1},
      {"  4.000000  5.000000  6.000000", "   90.0000  100.0000   90.0000", 2, 3,
       " Lattice symmetry is monoclinic\n Unique axis not properly defined\n"
       " You cannot proceed under these conditions - \n"
       " enter more appropriate lattice parameters and/or space group\n",
       1},
      {"  4.000000  5.000000  6.000000", "   90.0000  100.0000   90.0000", 2, 2,
       " Lattice symmetry is monoclinic\n Space group symmetry is monoclinic\n", 0},
      // a sin(beta) = b: a* = b*, still monoclinic.
      {"  6.385067  6.000000  9.000000", "   90.0000  110.0000   90.0000", 2, 2,
       " Lattice symmetry is monoclinic\n Space group symmetry is monoclinic\n", 0},
      // A large nearly tetragonal cell is orthorhombic.
      {"100.000000100.400000 60.000000", "   90.0000   90.0000   90.0000", 3, 0,
       " Lattice symmetry is orthorhombic\n Space group symmetry is orthorhombic\n", 0},
      {"  6.000000  6.000000  6.000000", "   80.0000   80.0000   80.0000", 9, 0,
       " Lattice symmetry is rhombohedral\n"
       " Space group symmetry is not consistent with rhombohedral lattice\n"
       " You cannot proceed under these conditions - \n"
       " enter more appropriate lattice parameters and/or space group\n",
       1},
      {"  5.000000  6.000000  7.000000", "   80.0000   85.0000   95.0000", 1, 0,
       " Lattice is triclinic\n Space group symmetry is triclinic\n", 0},
  };
  for (const Case& c : cases) {
    // The expected output text labels any failure, so the failing case can be found without an
    // index.
    SCOPED_TRACE(c.lines);
    testsupport::ExperimentFile exp(
        {record("CRS1  ABC   ", c.abc + "    N    0"), record("CRS1  ANGLES", c.angles)});
    testsupport::Terminal term("");
    cryst::spgcomi().laue = c.laue;
    cryst::spgcomi().naxis = c.axis;
    // Starting at -1 shows whether latchek ever set the status; 0 lets it proceed and 1 stops it.
    int status = -1;
    scimport::latchek(exp.unit(), status, "CRS1    ");
    EXPECT_EQ(term.output(), c.lines);
    EXPECT_EQ(status, c.status);
  }
}

// With Laue class 2 and unique axis 2 only a, b, c and beta are asked; the volume is
// 5*6*7*sin(100°) = 210*0.98481 ≈ 206.810.
TEST_F(Lattice, LatparmAsksStoresAndKeeps) {
  testsupport::ExperimentFile exp({record("CRS1  SG SYM", "  P 21/c")});
  const int u = exp.unit();
  cryst::spgcomi().laue = 2;
  cryst::spgcomi().naxis = 2;
  {
    testsupport::Terminal term("5 6 7 100\n");
    scimport::latparm(u, "CRS1    ");
    EXPECT_EQ(term.output(),
              " Enter real lattice parameters (Angstroms & degrees)\n"
              " Enter a, b, c and Beta  > Lattice parameters are\n"
              "     a,b,c  =   5.000000   6.000000   7.000000\n"
              "     angles =     90.000    100.000     90.000\n"
              "     volume =     206.810\n");
  }
  EXPECT_EQ(value_of(u, "CRS1  ABC   "), "  5.000000  6.000000  7.000000    N    0");
  EXPECT_EQ(value_of(u, "CRS1  ANGLES"), "   90.0000  100.0000   90.0000");
  EXPECT_EQ(value_of(u, "CRS1  CELVOL"), "   206.810");
  // Sets flag Y and damping 3 so the next call can show that keeping all values leaves them
  // untouched.
  runtime::writexp(u, "CRS1  ABC   ", "  5.000000  6.000000  7.000000    Y    3");
  {
    // Keeping every value: no new block, flag and damping kept.
    testsupport::Terminal term("/\n");
    scimport::latparm(u, "CRS1    ");
    EXPECT_EQ(term.output(),
              " Lattice parameters:\n a,b,c =     5.000000    6.000000    7.000000\n"
              " alpha,beta,gamma =       90.000     100.000      90.000\n"
              " Enter real lattice parameters (Angstroms & degrees)\n"
              "        ( enter / if current values are OK )\n"
              " Enter a, b, c and Beta  >");
  }
  // After "/" the record still carries Y and 3; latparm did not rewrite it with N and 0.
  EXPECT_EQ(value_of(u, "CRS1  ABC   "), "  5.000000  6.000000  7.000000    Y    3");
  {
    // Prompts drop the names already answered.
    testsupport::Terminal term("5.5\n6.5 7.5\n101\n");
    scimport::latparm(u, "CRS1    ");
    const std::string out = term.output();
    EXPECT_NE(out.find(" Enter b, c and Beta  > Enter Beta  >"), std::string::npos) << out;
  }
  // Only beta changed to 101; alpha and gamma stay 90 for this monoclinic setting.
  EXPECT_EQ(value_of(u, "CRS1  ANGLES"), "   90.0000  101.0000   90.0000");
}

// Cells of 100 A and more (proteins, large macromolecular phases) keep a blank between their edges,
// and a volume of millions of cubic Angstroms keeps its digits.
TEST_F(Lattice, LargeCellIsListedWithBlanks) {
  testsupport::ExperimentFile exp({record("CRS1  SG SYM", "  P 21/c")});
  cryst::spgcomi().laue = 2;
  cryst::spgcomi().naxis = 2;
  testsupport::Terminal term("100 120 150 90\n");
  scimport::latparm(exp.unit(), "CRS1    ");
  // The volume here is 100*120*150 = 1800000 with all angles 90.
  EXPECT_NE(term.output().find(" Lattice parameters are\n"
                               "     a,b,c  = 100.000000 120.000000 150.000000\n"
                               "     angles =     90.000     90.000     90.000\n"
                               "     volume = 1800000.000\n"),
            std::string::npos)
      << term.output();
}

TEST_F(Lattice, LatsgmaWritesFlagNAndDampingZero) {
  testsupport::ExperimentFile exp({record("CRS1  SG SYM", "  P m m m"),
                                   record("CRS1  ABCSIG", "  0.001000  0.002000  0.003000    Y    5"),
                                   record("CRS1  ANGSIG", "    0.0000    0.0000    0.0000")});
  // Only sigma(a) is given; "/" keeps b and c, yet the flag and damping are still reset.
  testsupport::Terminal term("0.004 /\n");
  scimport::latsgma(exp.unit(), "CRS1    ");  // Laue class 0: the space group is interpreted first
  // The interpreted P m m m sets the shared Laue class to 3.
  EXPECT_EQ(cryst::spgcomi().laue, 3);
  EXPECT_EQ(value_of(exp.unit(), "CRS1  ABCSIG"), "  0.004000  0.002000  0.003000    N    0");
  EXPECT_NE(term.output().find(" Enter Sigmas for a, b and c >"), std::string::npos) << term.output();
}

}  // namespace
