// The phase editor in process: a small experiment file, a scripted terminal, then the records on disk
// and the lines shown.
#include "scimport/phase_editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "experiment_fixture.h"
#include "runtime/stop.h"
#include "scimport/lattice.h"
#include "terminal_fixture.h"

namespace {

using testsupport::ExperimentFile;
using testsupport::record;

// Nine zero flags, one per phase slot; this is the value EXPR NPHAS takes when the editor creates
// it with no phase.
const std::string kNine0 = "    0    0    0    0    0    0    0    0    0";

// Minimum experiment file: a version record, a description and the closing record.
std::vector<std::string> base_records() {
  return {record("     VERSION", "    6     Sat Dec 12 10:00:00 2026"),
          record("      DESCR ", "  Phase tests"), record("ZZZZZZZZZZZZ", "  Last EXP file record")};
}

// Phases 1 (with 2 atoms) and 3, both P m 3 m with a cubic cell; histogram 1 X-ray single crystal,
// histogram 2 neutron single crystal, both using phases 1 and 3.
std::vector<std::string> two_phases() {
  std::vector<std::string> r = base_records();
  const std::vector<std::string> more = {
      record(" EXPR NPHAS ", "    1    0    1    0    0    0    0    0    0"),
      record(" EXPR  NHST ", "    2"),
      record(" EXPR  HTYP1", "  SXC  SNC "),
      record("HST  1 NPHAS", "    1    0    1    0    0    0    0    0    0"),
      record("HST  2 NPHAS", "    1    0    1    0    0    0    0    0    0"),
      record("CRS1    PNAM", "  First phase"),
      record("CRS1   NATOM", "    2"),
      record("CRS1  SG SYM", "  P m 3 m"),
      record("CRS1  ABC   ", "  4.000000  4.000000  4.000000    N    0"),
      record("CRS1  ANGLES", "   90.0000   90.0000   90.0000"),
      record("CRS3    PNAM", "  Third phase"),
      record("CRS3   NATOM", "    0"),
      record("CRS3  SG SYM", "  P m 3 m"),
      record("CRS3  ABC   ", "  5.000000  5.000000  5.000000    N    0"),
      record("CRS3  ANGLES", "   90.0000   90.0000   90.0000"),
      record("CRS31 OTHER ", "crystal record"),
      record("HAP3 1SCALE ", "1.0"),
      record("HAP1 1SCALE ", "1.0")};
  // The phase records are added after the closing record of base_records.
  r.insert(r.end(), more.begin(), more.end());
  return r;
}

// status stays -1 when edtphas returns normally; it changes only when a runtime::Stop is caught.
struct Result {
  std::string out;
  std::string stop_text;
  int status = -1;
};

// Clears lattice module state first, so spgcomi values left by an earlier test cannot change this
// run. The output is read after the try block, so it is captured whether edtphas returns or stops.
Result edit(const ExperimentFile& e, const std::string& input) {
  Result r;
  scimport::reset_lattice_state();
  testsupport::Terminal term(input);
  try {
    scimport::edtphas(e.unit(), 6);
  } catch (const runtime::Stop& s) {
    r.stop_text = s.text();
    r.status = s.status();
  }
  r.out = term.output();
  return r;
}

// Substring test; most checks look for one block inside the whole session output.
bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(PhaseEditor, NoPhaseTableCreatesOneAndOffersOnlyIAndR) {
  ExperimentFile e(base_records());
  const Result r = edit(e, "?\nX\n");
  EXPECT_EQ(r.status, -1) << r.out;
  EXPECT_EQ(e.value_on_disk(" EXPR NPHAS "), kNine0);
  EXPECT_TRUE(has(r.out,
                  " There is no phase information present\n *** No phase exists ***\n"
                  " Enter phase edit command(<?>,$,I,R) >"))
      << r.out;
  EXPECT_TRUE(has(r.out,
                  " Phase editing commands:\n  <?> - Type this help listing\n  $   - Enter DCL command\n"
                  "  I   - Insert new phase\n  R   - Read phase info. from another experiment file\n"
                  " At least one phase must be defined before leaving this menu\n"))
      << r.out;
}

// Phase names are shown padded with 55 blanks after the text, hence pad55. An illegal command Q
// prints the full help listing.
TEST(PhaseEditor, ListingAndHelpWithPhases) {
  ExperimentFile e(two_phases());
  const Result r = edit(e, "Q\nX\n");
  const std::string pad55(55, ' ');
  EXPECT_TRUE(has(r.out, " There is phase information present\n Name of phase no. 1\n First phase" + pad55 +
                             "\n The phase is non-magnetic\n Name of phase no. 3\n Third phase" + pad55 +
                             "\n The phase is non-magnetic\n"))
      << r.out;
  EXPECT_TRUE(has(r.out, " *** Illegal option - Q - try again ***\n Phase editing commands:"));
  EXPECT_TRUE(has(r.out, "  D n - Delete all data for phase \"n\"\n"));
  EXPECT_TRUE(has(r.out, "  S n - Enter unit cell sigmas\n  X   - Exit to TARVEK main menu\n"));
  EXPECT_TRUE(has(r.out, " Enter phase edit command(<?>,$,D,E,F,M,I,L,R,S,X) >"));
}

// Phases 1 and 3 exist, so insertion picks 2. Its flag is set to 1 in the global table and in both
// histogram tables, and default SPAXIS and CDAT2 records are written.
TEST(PhaseEditor, InsertTakesTheLowestFreeNumber) {
  ExperimentFile e(two_phases());
  const Result r = edit(e, "I\nSecond phase\n  p m -3 m\n4.5\nX\n");
  EXPECT_EQ(r.status, -1) << r.out;
  EXPECT_TRUE(has(r.out, " Enter identifying name for new phase number 2. Blank line aborts insertion"))
      << r.out;
  EXPECT_EQ(e.value_on_disk(" EXPR NPHAS "), "    1    1    1    0    0    0    0    0    0");
  EXPECT_EQ(e.value_on_disk("CRS2    PNAM"), "  Second phase");
  EXPECT_EQ(e.value_on_disk("CRS2   NATOM"), "    0");
  EXPECT_EQ(e.value_on_disk("CRS2  SG SYM"), "  P m -3 m");  // leading blanks dropped, letters fixed
  EXPECT_EQ(e.value_on_disk("CRS2  SPAXIS"), "    0    0    1");
  EXPECT_EQ(e.value_on_disk("  WNTR CDAT2"), "  DRAD ARAD NOFO");
  EXPECT_EQ(e.value_on_disk("HST  1 NPHAS"), "    1    1    1    0    0    0    0    0    0");
  EXPECT_EQ(e.value_on_disk("HST  2 NPHAS"), "    1    1    1    0    0    0    0    0    0");
}

// An empty name line aborts insertion, so no CRS2 record is written and the phase table is
// unchanged.
TEST(PhaseEditor, BlankNameAbortsLaterInsertions) {
  ExperimentFile e(two_phases());
  const Result r = edit(e, "I\n\nX\n");
  EXPECT_TRUE(has(r.out, " Phase insertion is aborted --------- **********")) << r.out;
  EXPECT_EQ(e.value_on_disk("CRS2    PNAM"), "<missing>");
  EXPECT_EQ(e.value_on_disk(" EXPR NPHAS "), "    1    0    1    0    0    0    0    0    0");
}

// Three answers: "/" keeps the name, an empty line clears it, and new text is stored with two
// leading blanks. The two following "/" lines leave the space group as it was.
TEST(PhaseEditor, EditKeepsOrClearsTheName) {
  struct Case {
    std::string answer;
    std::string name;
  };
  for (const Case& c : {Case{"/", "  Third phase"}, Case{"", ""}, Case{"New name", "  New name"}}) {
    ExperimentFile e(two_phases());
    const Result r = edit(e, "E 3\n" + c.answer + "\n/\n/\nX\n");
    EXPECT_EQ(r.status, -1) << r.out;
    EXPECT_TRUE(has(r.out, " Current phase name:\n Third phase" + std::string(55, ' ') +
                               "\n Give new name ( enter / if OK) "))
        << r.out;
    EXPECT_TRUE(has(r.out, " Space group information not changed")) << r.out;
    EXPECT_EQ(e.value_on_disk("CRS3    PNAM"), c.name) << c.answer;
    EXPECT_EQ(e.value_on_disk("CRS3  SG SYM"), "  P m 3 m");
  }
}

// Each case runs on a fresh copy of two_phases, so the tables start identical.
TEST(PhaseEditor, ModifyPhaseType) {
  struct Case {
    const char* what;
    std::string input;
    std::string shown;
    std::string table;
    // The magnetic case sets phase 3 to 3 only in the global and neutron tables; the X-ray
    // histogram stays 1.
    std::string hst1;  // X-ray: never changed
    std::string hst2;  // neutron
  };
  const std::string table = "    1    0    1    0    0    0    0    0    0";
  const Case cases[] = {
      {"phase 3 made magnetic", "M 3 C X\nX\n",
       " The phase is magnetic. \n Only magnetic peaks will be generated in the powder patterns",
       "    1    0    3    0    0    0    0    0    0", table,
       "    1    0    3    0    0    0    0    0    0"},
      {"D on phase 3 is invalid", "M 3 D\nX\nX\n", " ERROR - invalid phase type selected", table, table,
       table},
      {"D on phase 1 with atoms", "M 1 D X\nX\n", " No change made to macromolecular phase with atoms", table,
       table, table},
      {"phase 3 made nuclear and magnetic, then nuclear", "M 3 B A X\nX\n",
       " The phase is now non-magnetic\n   and only nuclear peaks will be included in powder pattern "
       "calculations. ",
       table, table, table},
      {"an absent phase", "M 2\nX\n", " Selected phase does not exist", table, table, table},
  };
  // SCOPED_TRACE names the case in any failure message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExperimentFile e(two_phases());
    // Several subcommands can follow M on one line, e.g. "M 3 C X" selects phase 3, type C, then
    // leaves.
    const Result r = edit(e, c.input);
    EXPECT_EQ(r.status, -1) << r.out;
    EXPECT_TRUE(has(r.out, c.shown)) << r.out;
    EXPECT_EQ(e.value_on_disk(" EXPR NPHAS "), c.table);
    EXPECT_EQ(e.value_on_disk("HST  1 NPHAS"), c.hst1);
    EXPECT_EQ(e.value_on_disk("HST  2 NPHAS"), c.hst2);
  }
}

// Phase 1 holds 2 atoms, so deleting it is refused and its name stays on disk.
TEST(PhaseEditor, DeletePhase) {
  {
    ExperimentFile e(two_phases());
    const Result r = edit(e, "D 1\nX\n");
    EXPECT_TRUE(has(r.out, " *** Atoms must be deleted from this phase first - ERROR - ***")) << r.out;
    EXPECT_EQ(e.value_on_disk("CRS1    PNAM"), "  First phase");
  }
  {
    ExperimentFile e(two_phases());
    // D 12 is out of range (0-9) and D 2 names an absent phase; both give errors and change
    // nothing.
    const Result r = edit(e, "D 3\nD 12\nD 2\nX\n");
    EXPECT_TRUE(has(r.out, " Phase name:\n Third phase" + std::string(55, ' ') + "\n deleted\n")) << r.out;
    EXPECT_TRUE(has(r.out, " *** Phase number * out of range (0-9) - ERROR - ***")) << r.out;
    EXPECT_TRUE(has(r.out, " *** Requested phase 2 not present - ERROR - ***")) << r.out;
    // Deleting phase 3 removes every CRS3, CRS31 and HAP3 record, while HAP1 records stay.
    for (const char* k : {"CRS3    PNAM", "CRS3   NATOM", "CRS3  SG SYM", "CRS3  ABC   ", "CRS3  ANGLES",
                          "CRS31 OTHER ", "HAP3 1SCALE "})
      EXPECT_EQ(e.value_on_disk(k), "<missing>") << k;
    EXPECT_EQ(e.value_on_disk("HAP1 1SCALE "), "1.0");
    // The phase-3 flag is cleared in the global table and in both histogram tables.
    EXPECT_EQ(e.value_on_disk(" EXPR NPHAS "), "    1    0    0    0    0    0    0    0    0");
    EXPECT_EQ(e.value_on_disk("HST  1 NPHAS"), "    1    0    0    0    0    0    0    0    0");
    EXPECT_EQ(e.value_on_disk("HST  2 NPHAS"), "    1    0    0    0    0    0    0    0    0");
  }
}

TEST(PhaseEditor, RejectedSymbolIsAskedAgain) {
  ExperimentFile e(two_phases());
  // "Q 9 z" fails symbol processing and the symbol is asked again; "/" then keeps the old space
  // group.
  const Result r = edit(e, "E 3\n/\nQ 9 z\n/\n/\nX\n");
  EXPECT_EQ(r.status, -1) << r.out;
  EXPECT_TRUE(has(r.out, "****** Error processing symbol")) << r.out;
  EXPECT_TRUE(has(r.out, " Space group information not changed"));
  EXPECT_EQ(e.value_on_disk("CRS3  SG SYM"), "  P m 3 m");
}

TEST(PhaseEditor, CopySourceThatCannotBeReadReturnsToThePrompt) {
  ExperimentFile e(two_phases());
  // R shows help for "?", reports the unreadable file, then a second R answered with QUIT returns
  // to the prompt without copying.
  const Result r = edit(e, "R\n?\nNOSUCH.EXP\nR\nQUIT\nX\n");
  EXPECT_EQ(r.status, -1) << r.out;
  EXPECT_TRUE(has(r.out, " This file must be a standard ZELM experiment file")) << r.out;
  EXPECT_TRUE(has(r.out, " ERROR - Experiment file not found or not readable")) << r.out;
  EXPECT_EQ(e.value_on_disk(" EXPR NPHAS "), "    1    0    1    0    0    0    0    0    0");
}

TEST(PhaseEditor, FAndSReachTheirEditors) {
  ExperimentFile e(two_phases());
  // F 3 opens the composition editor, which X leaves; S 3 opens the sigma prompt, answered with
  // 0.001.
  const Result r = edit(e, "F 3\nX\nS 3\n0.001\nX\n");
  EXPECT_EQ(r.status, -1) << r.out;
  EXPECT_TRUE(has(r.out, "Enter unit cell composition edit command (<?>,$,C,E,F,L,X)")) << r.out;
  EXPECT_TRUE(has(r.out, "Enter Sigma(a)")) << r.out;
}

}  // namespace
