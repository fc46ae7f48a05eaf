/*
 * Tests for scimport::edtsolv driven by scripted terminal input. One test changes the solvent
 * values, refinement flags and damping of histogram 1 and checks the listings shown. The other
 * enters constraints through K and checks the LEQV records written.
 */
#include "scimport/solvent.h"

#include "scimport_fixture.h"

namespace {

using scimporttest::Editors;
using scimporttest::record;
using scimporttest::value_of;

class Solvent : public Editors {};

TEST_F(Solvent, ChangeFlagsAndDamping) {
  testsupport::ExperimentFile exp({record(" EXPR  NHST ", "    2"), record(" EXPR  HTYP1", "  SXC  SNC ")});
  const int u = exp.unit();
  // After "D 12" the damping prompt appears exactly once and takes 9, as the occurrence count
  // below requires.
  testsupport::Terminal term("C\n1.5 2.5\nV Y N\nD 12\n9\nV /\nX\n");
  scimport::edtsolv(u);
  EXPECT_EQ(value_of(u, "HST  1FSOLV "), "     1.500     2.500   YN    9");
  const std::string out = term.output();
  // This is the listing before any change: zero values, flags NN and damping 0.
  EXPECT_NE(out.find("   Asolv     Usolv    ref.flag damp\n      0.000     0.000       NN    0\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("      1.500     2.500       NN    0\n"), std::string::npos) << out;
  EXPECT_EQ(scimporttest::occurrences(out, "Enter new Fsolv damping factor (0 to 9) >"), 1);
}

TEST_F(Solvent, ConstraintsThroughK) {
  testsupport::ExperimentFile exp({record(" EXPR  NHST ", "    1"), record(" EXPR  HTYP1", "  SXC ")});
  // Only FS1 receives a constraint record (one entry, ALL with factor 1), and FS2 stays absent.
  testsupport::Terminal term("K\nI ALL 1\nX\nX\nX\n");
  scimport::edtsolv(exp.unit());
  EXPECT_EQ(value_of(exp.unit(), "LEQV FS1    "), "    1    1");
  EXPECT_EQ(value_of(exp.unit(), "LEQV FS1  11"), "  ALL           1.0000");
  EXPECT_EQ(value_of(exp.unit(), "LEQV FS2    "), "<missing>");
}

}  // namespace
