/*
 * Tests edtcnhst, the constraint editor for one parameter code across histograms, and readseq, the
 * parser of histogram ranges. Constraints are stored as "LEQV " records. A header keyed by the
 * code holds the constraint count and one value per constraint. Each constraint has its own
 * record, keyed by its number and a trailing record digit.
 */
#include "scimport/constraints.h"

#include "scimport_fixture.h"

namespace {

using scimporttest::Editors;
using scimporttest::record;
using scimporttest::value_of;

class Constraints : public Editors {};

TEST_F(Constraints, InsertListAndStore) {
  testsupport::ExperimentFile exp({record(" EXPR  NHST ", "    0")});
  const int u = exp.unit();
  testsupport::Terminal term("I\n1 1.0 2:5 1.0 100\n\nL\nX\n");
  scimport::edtcnhst(u, 0, {}, "FS1 ", "Asolv");
  EXPECT_EQ(value_of(u, "LEQV FS1    "), "    1    1");
  // Histogram ranges are written as "2:5", and each coefficient sits in fixed columns after its
  // range.
  EXPECT_EQ(value_of(u, "LEQV FS1  11"), "  1             1.0000 2:5           1.0000");
  const std::string out = term.output();
  EXPECT_NE(out.find(" There are no constraints for Asolv coefficients\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" LEQV FS1   1 1             1.0000 2:5           1.0000\n"), std::string::npos) << out;
}

TEST_F(Constraints, DeleteRenumbersAndRemovesStaleRecords) {
  testsupport::ExperimentFile exp(
      {record("LEQV FS2    ", "    3    1    1    1"), record("LEQV FS2  11", "  1-3          1.0000"),
       record("LEQV FS2  21", "  4            1.0000"), record("LEQV FS2  31", "  ALL           2.0000")});
  const int u = exp.unit();
  testsupport::Terminal term("D 2\nD 4:2\nX\n");
  scimport::edtcnhst(u, 0, {}, "FS2 ", "Usolv");
  // "D 2" removes the second constraint and the third moves up to number 2; "D 4:2" is a reversed
  // range and deletes nothing.
  EXPECT_EQ(value_of(u, "LEQV FS2    "), "    2    1    1");
  // A stored "1-3" comes back rewritten as "1:3".
  EXPECT_EQ(value_of(u, "LEQV FS2  11"), "  1:3           1.0000");
  EXPECT_EQ(value_of(u, "LEQV FS2  21"), "  ALL           2.0000");
  EXPECT_EQ(value_of(u, "LEQV FS2  31"), "<missing>");
  EXPECT_NE(term.output().find("  1 constraints deleted - remaining constraints renumbered"),
            std::string::npos);
  EXPECT_NE(term.output().find(" Constraints not found - none deleted"), std::string::npos);
  {
    testsupport::Terminal t2("D ALL\nX\n");
    scimport::edtcnhst(u, 0, {}, "FS2 ", "Usolv");
    // "D ALL" removes every constraint record, the header included.
    EXPECT_EQ(value_of(u, "LEQV FS2    "), "<missing>");
    EXPECT_EQ(value_of(u, "LEQV FS2  11"), "<missing>");
    EXPECT_EQ(value_of(u, "LEQV FS2  21"), "<missing>");
  }
}

TEST_F(Constraints, ARunEndingInsideTheEditorLosesNothing) {
  testsupport::ExperimentFile exp(
      {record("LEQV FS1    ", "    1    1"), record("LEQV FS1  11", "  ALL          1.0000")});
  testsupport::Terminal term("D 1\n");
  // The input ends after "D 1", so the run stops inside the editor; the file on disk must still
  // hold the constraint, which shows the deletion had not reached it.
  EXPECT_THROW(scimport::edtcnhst(exp.unit(), 0, {}, "FS1 ", "Asolv"), runtime::Stop);
  EXPECT_EQ(exp.value_on_disk("LEQV FS1    "), "    1    1");
  EXPECT_EQ(exp.value_on_disk("LEQV FS1  11"), "  ALL          1.0000");
}

TEST_F(Constraints, TwelveConstraintsUseAContinuationRecord) {
  testsupport::ExperimentFile exp({record(" EXPR  NHST ", "    0")});
  std::string input;
  for (int i = 1; i <= 12; ++i) input += "I " + std::to_string(i) + " 1\n\n";
  input += "X\n";
  testsupport::Terminal term(input);
  scimport::edtcnhst(exp.unit(), 0, {}, "FS1 ", "Asolv");
  // The header takes the count and nine per-constraint values, and the remaining three go to the
  // continuation record keyed "LEQV FS1   1"; constraint 12 is keyed "LEQV FS1 121".
  EXPECT_EQ(value_of(exp.unit(), "LEQV FS1    "), "   12    1    1    1    1    1    1    1    1    1");
  EXPECT_EQ(value_of(exp.unit(), "LEQV FS1   1"), "    1    1    1");
  EXPECT_EQ(value_of(exp.unit(), "LEQV FS1 121"), "  12            1.0000");
}

TEST_F(Constraints, Readseq) {
  struct Case {
    const char* text;
    int status, first, last;
  };
  // With 5 histograms, ALL means 1 to 5. The values 0 and 6, the reversed 4:2, 2:9 running past
  // the end, letters, a leading blank and an empty string all give status 1.
  const Case cases[] = {{"ALL     ", 0, 1, 5}, {"3       ", 0, 3, 3}, {"2:4     ", 0, 2, 4},
                        {"0       ", 1, 0, 0}, {"6       ", 1, 0, 0}, {"4:2     ", 1, 0, 0},
                        {"2:9     ", 1, 0, 0}, {"AB      ", 1, 0, 0}, {" 3      ", 1, 0, 0},
                        {"", 1, 0, 0}};
  for (const Case& c : cases) {
    int first = 0, last = 0;
    EXPECT_EQ(scimport::readseq(c.text, 5, first, last), c.status) << c.text;
    if (c.status == 0) {
      EXPECT_EQ(first, c.first) << c.text;
      EXPECT_EQ(last, c.last) << c.text;
    }
  }
}

}  // namespace
