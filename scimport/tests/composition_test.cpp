/*
 * Tests edtcomp and typins by driving them with scripted terminal input against in-memory
 * experiment files, then checking the stored records and the terminal output. cubic_phase supplies
 * a one-phase experiment with a cubic cell, so the cell volume is a cubed. The table-driven test
 * reads the expected numbers for known compounds from a fixture file. The other tests cover the
 * atom-type table, the formula records, and a phase without a cell.
 */
#include "scimport/composition.h"

#include <cmath>
#include <fstream>
#include <sstream>

#include "runtime/records/format.h"
#include "scimport_fixture.h"

namespace {

using scimporttest::Editors;
using scimporttest::occurrences;
using scimporttest::record;
using scimporttest::value_of;

class Composition : public Editors {};

// Phase 1 is the only phase present; ABC holds a three times with flag "N" and 0, and every angle
// is 90.
std::vector<std::string> cubic_phase(float a) {
  return {record(" EXPR NPHAS ", "    1    0    0    0    0    0    0    0    0"),
          record("CRS1  ABC   ", runtime::fmt("(3F10.6,4X,A,I5)", {a, a, a, "N", 0})),
          record("CRS1  ANGLES", "   90.0000   90.0000   90.0000")};
}

TEST_F(Composition, DerivedNumbersOfKnownCompounds) {
  // Each non-blank line not starting with '#' holds a name, a, the composition as "TYPE:count"
  // items joined by '+', formula weight, density, neutron and x-ray F(000), five x-ray absorption
  // values and one neutron absorption value.
  std::ifstream in(FIXTURE_DIR "/composition.txt");
  std::string line;
  int cases = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    SCOPED_TRACE(line);
    std::istringstream ls(line);
    std::string name, comp;
    float a = 0, weight = 0, density = 0, f000n = 0, f000x = 0, mun = 0;
    float mux[5];
    ls >> name >> a >> comp >> weight >> density >> f000n >> f000x >> mux[0] >> mux[1] >> mux[2] >> mux[3] >>
        mux[4] >> mun;
    std::string input = "C\n";
    // Each item becomes two answer lines, type then count: "SI:8+O:16" gives "SI\n8\nO\n16\n". The
    // blank line after them ends the list, and X leaves the editor.
    for (std::size_t p = 0; p < comp.size();) {
      const std::size_t plus = comp.find('+', p);
      const std::string item = comp.substr(p, plus == std::string::npos ? std::string::npos : plus - p);
      input += item.substr(0, item.find(':')) + "\n" + item.substr(item.find(':') + 1) + "\n";
      p = plus == std::string::npos ? comp.size() : plus + 1;
    }
    input += "\nX\n";
    testsupport::ExperimentFile exp(cubic_phase(a));
    testsupport::Terminal term(input);
    scimport::edtcomp(exp.unit(), 1, runtime::PhaseFlags{1});
    const int u = exp.unit();
    float fn = 0, fx = 0, dens = 0;
    float ab[7];
    runtime::read_format("(2F10.3)", value_of(u, "CRS1   F000 "), {fn, fx});
    runtime::read_format("(F10.3)", value_of(u, "CRS1  DENSTY"), {dens});
    runtime::read_format("(7F9.2)", value_of(u, "CRS1   ABSCO"),
                         {ab[0], ab[1], ab[2], ab[3], ab[4], ab[5], ab[6]});
    // Each tolerance is relative with a small absolute floor, so an expected value of 0 still
    // allows 0.01.
    EXPECT_NEAR(fn, f000n, 0.01 * std::fabs(f000n) + 0.01);
    EXPECT_NEAR(fx, f000x, 0.005 * f000x);
    EXPECT_NEAR(dens, density, 0.002 * density + 0.001);
    for (int k = 0; k < 5; ++k) EXPECT_NEAR(ab[k], mux[k], 0.01 * mux[k] + 0.01) << k;
    // The neutron check combines the last two stored ABSCO fields as ab[5] + 1.798·ab[6] rather
    // than comparing a single field.
    EXPECT_NEAR(ab[5] + ab[6] * 1.798f, mun, 0.03 * mun + 0.01);
    const std::string out = term.output();
    EXPECT_NE(out.find(" Unit cell contents not known\n"), std::string::npos);
    EXPECT_NE(out.find(" Unit cell contents for phase 1:\n"), std::string::npos) << out;
    EXPECT_NE(out.find(runtime::fmt("(A,F8.2,15X,A,F10.2)",
                                    {" F(000) neutrons =", fn, "Formula weight =", weight})),
              std::string::npos)
        << out;
    ++cases;
  }
  // Requiring exactly four cases makes a missing or unreadable fixture fail, instead of passing
  // with no checks run.
  EXPECT_EQ(cases, 4);
}

TEST_F(Composition, AtomTypeTable) {
  testsupport::ExperimentFile exp(
      {record(" EXPR ATYP 1", "  O           4"), record(" EXPR  NATYP", "    1")});
  const int u = exp.unit();
  std::string t = "D_2";
  // typins normalizes "D_2" to "D" padded to eight characters; the type being new, it is appended
  // as type 2 with count 0 and NATYP rises.
  scimport::typins(u, t, 0);
  EXPECT_EQ(t, "D       ");
  EXPECT_EQ(value_of(u, " EXPR ATYP 2").substr(0, 15), "  D           0");
  EXPECT_EQ(value_of(u, " EXPR  NATYP"), "    2");
  t = "O";
  // A known type has its count raised in place, 4 + 3 = 7, and NATYP is unchanged.
  scimport::typins(u, t, 3);
  EXPECT_EQ(value_of(u, " EXPR ATYP 1"), "  O           7");
  EXPECT_EQ(value_of(u, " EXPR  NATYP"), "    2");
  t = "O";
  scimport::typins(u, t, -7);  // count 0: removed
  // The record vanishes once the count reaches 0, and NATYP drops back to 1.
  EXPECT_EQ(value_of(u, " EXPR ATYP 1"), "<missing>");
  EXPECT_EQ(value_of(u, " EXPR  NATYP"), "    1");
  {
    testsupport::Terminal term("XX\nFE+3\n");
    t = "QQ";
    // Both "QQ" and the first typed answer "XX" are rejected, so the error text appears twice
    // before "FE+3" is taken; its scattering-factor record " AFAC FE+3  " is then written as well.
    scimport::typins(u, t, 1);  // unknown twice, then into the freed slot 1
    EXPECT_EQ(t, "FE+3    ");
    EXPECT_EQ(occurrences(term.output(), " Atom type not in scattering factor file - ERROR"), 2);
  }
  EXPECT_EQ(value_of(u, " EXPR ATYP 1").substr(0, 15), "  FE+3        1");
  EXPECT_NE(value_of(u, " AFAC FE+3  "), "<missing>");
}

TEST_F(Composition, EditingStoresFormulaRecords) {
  testsupport::ExperimentFile exp(cubic_phase(5.0f));
  const int u = exp.unit();
  // After five types and counts, a blank line ends the list. "E O 2.5" changes O's count, "E CU"
  // names a type not in the formula, and answering N to the insert question leaves it out.
  testsupport::Terminal term("C\nC\n1\nO\n2\nH\n3\nN\n4\nFE\n5\n\nE O 2.5\nE CU\nN\nL\nX\n");
  scimport::edtcomp(u, 1, runtime::PhaseFlags{1});
  // Formula entries take 16 columns each, 12 for the type and 4 for the count; four entries go to
  // FRML1 and the rest to FRML2.
  EXPECT_EQ(value_of(u, "CRS1   ATYPS"), "    5");
  EXPECT_EQ(value_of(u, "CRS1   FRML1"), "C           1.00O           2.50H           3.00N           4.00");
  EXPECT_EQ(value_of(u, "CRS1   FRML2"), "FE          5.00");
  // The cell volume comes from the cubic cell: 5.0 cubed = 125.
  EXPECT_EQ(value_of(u, "CRS1  CELVOL"), "   125.000");
  const std::string out = term.output();
  EXPECT_NE(out.find(" How many O       atoms are in the unit cell? >"), std::string::npos) << out;
  EXPECT_NE(out.find(" Insert new atom type CU      ? (Y,<N>) >"), std::string::npos) << out;
  EXPECT_NE(
      out.find(" C           1.00 O           2.50 H           3.00 N           4.00\n FE          5.00\n"),
      std::string::npos)
      << out;
  // Each of the five types entered has also gone into the experiment's atom-type table.
  EXPECT_EQ(value_of(u, " EXPR  NATYP"), "    5");
}

TEST_F(Composition, ZeroVolumeAndEmptyComposition) {
  // With no ABC or ANGLES records the cell volume is zero, so the stale density record is removed
  // while F(000) is still written.
  testsupport::ExperimentFile exp({record("CRS1   ATYPS", "    1"),
                                   record("CRS1   FRML1", "SI          8.00"),
                                   record("CRS1  DENSTY", "     9.999")});
  testsupport::Terminal term("X\n");
  scimport::edtcomp(exp.unit(), 1, runtime::PhaseFlags{1});
  EXPECT_NE(term.output().find("Cell volume is zero"), std::string::npos) << term.output();
  EXPECT_EQ(value_of(exp.unit(), "CRS1  DENSTY"), "<missing>");
  EXPECT_NE(value_of(exp.unit(), "CRS1   F000 "), "<missing>");
  {
    // An empty list leaves ATYPS at 0 and FRML1 present but empty.
    testsupport::Terminal t2("C\n\nX\n");
    scimport::edtcomp(exp.unit(), 1, runtime::PhaseFlags{1});
    EXPECT_EQ(value_of(exp.unit(), "CRS1   ATYPS"), "    0");
    EXPECT_EQ(value_of(exp.unit(), "CRS1   FRML1"), "");
  }
}

}  // namespace
