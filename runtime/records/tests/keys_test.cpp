// Key builders, the histogram-type and phase records, history records and the selections.
#include "runtime/records/keys.h"

#include <gtest/gtest.h>

#include <vector>

#include "runtime/tests/experiment_fixture.h"
#include "runtime/dialogue/listing.h"
#include "runtime/stop.h"
#include "runtime/tests/terminal_fixture.h"

namespace {

using testsupport::ExperimentFile;
using testsupport::record;
using testsupport::Terminal;

// Every fixture file in these tests is built between this description record and this end record,
// whose key is twelve Z characters.
const std::string kDescr = record("      DESCR ", "  Test experiment");
const std::string kEnd = record("ZZZZZZZZZZZZ", "  Last EXP file record");

// Each builder fits its numbers into a fixed width. hstkey right-aligns the number in three
// columns after "HST", so 1 gives "HST  1" and 12 gives "HST 12". crskey follows the digit with
// blanks. hapkey puts the first number as one digit and then the second right-aligned in two
// columns, so (1, 3) gives "HAP1 3". hstrykey right-aligns in three columns after a blank-led
// "HSTRY".
TEST(Keys, Prefixes) {
  struct Case {
    std::string got, want;
  };
  for (const Case& c :
       {Case{runtime::hstkey(1), "HST  1"}, Case{runtime::hstkey(12), "HST 12"},
        Case{runtime::hstkey(99), "HST 99"}, Case{runtime::crskey(3), "CRS3  "},
        Case{runtime::hapkey(2, 12), "HAP212"}, Case{runtime::hapkey(1, 3), "HAP1 3"},
        Case{runtime::hstrykey(7), "    HSTRY  7"}, Case{runtime::hstrykey(999), "    HSTRY999"}}) {
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(Keys, TypeCodeHelpers) {
  // A code beginning with P is taken as powder here, and the code beginning with S is not.
  EXPECT_TRUE(runtime::is_powder("PNTX"));
  EXPECT_FALSE(runtime::is_powder("SXC "));
  // status_flag gives the fourth character of the code, or a blank when the code has only three
  // characters.
  EXPECT_EQ(runtime::status_flag("PXC*"), '*');
  EXPECT_EQ(runtime::status_flag("PXC"), ' ');
}

// wrhtyp writes the count as I5 in NHST and puts twelve codes on each HTYP record, after two
// leading blanks with one blank between codes. Thirteen codes therefore take two records, and the
// second holds only the thirteenth code.
TEST(HistogramTypes, ThirteenHistogramsTakeTwoCards) {
  ExperimentFile exp({kDescr, kEnd});
  std::vector<std::string> codes;
  // Odd histograms get "PNT " and even ones "SXCR". The twelfth code, SXCR, closes the first
  // record and the thirteenth, "PNT ", opens the second.
  for (int h = 1; h <= 13; ++h) codes.push_back(h % 2 ? "PNT " : "SXCR");
  runtime::wrhtyp(exp.unit(), 13, codes);
  EXPECT_EQ(exp.value_on_disk(" EXPR  NHST "), "   13");
  EXPECT_EQ(exp.value_on_disk(" EXPR  HTYP1"),
            "  PNT  SXCR PNT  SXCR PNT  SXCR PNT  SXCR PNT  SXCR PNT  SXCR");
  EXPECT_EQ(exp.value_on_disk(" EXPR  HTYP2"), "  PNT");

  std::vector<std::string> table(24, "????");
  // Starting from -1 shows that rdhtyp overwrites the count rather than adding to it.
  int count = -1;
  runtime::rdhtyp(exp.unit(), count, table);
  EXPECT_EQ(count, 13);
  for (int h = 1; h <= 24; ++h) {
    const std::string want = h <= 13 ? codes[static_cast<std::size_t>(h - 1)] : "    ";
    EXPECT_EQ(table[static_cast<std::size_t>(h - 1)], want) << "code " << h;
  }
}

// Without an NHST record, rdhtyp sets the count to 0 and does not touch the table.
TEST(HistogramTypes, MissingCountLeavesTheCodes) {
  ExperimentFile exp({kDescr, kEnd});
  std::vector<std::string> table(12, "PNC ");
  int count = 5;
  runtime::rdhtyp(exp.unit(), count, table);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(table[0], "PNC ");
}

// rdhtyp stops the run with status 1 and prints an error whenever the count cannot fit the table.
// The three cases are 100 against the full-size table, 13 against a table of 12 and -1.
TEST(HistogramTypes, CountsTheTablesCannotHoldAreRefused) {
  struct Case {
    std::string count;
    std::size_t table;
  };
  for (const Case& c : {Case{"  100", runtime::kTypeTableSize}, Case{"   13", 12}, Case{"   -1", 12}}) {
    ExperimentFile exp({kDescr, record(" EXPR  NHST ", c.count), kEnd});
    // The Terminal captures what rdhtyp prints, so the error text can be searched afterwards.
    Terminal term("");
    std::vector<std::string> table(c.table, "    ");
    int count = 0;
    try {
      runtime::rdhtyp(exp.unit(), count, table);
      ADD_FAILURE() << "count " << c.count << " accepted";
    } catch (const runtime::Stop& s) {
      EXPECT_EQ(s.status(), 1);
    }
    EXPECT_NE(term.output().find(" *** ERROR - The experiment file gives"), std::string::npos)
        << term.output();
  }
  // Ninety-nine histograms fill nine cards, read into a table of 108.
  ExperimentFile exp({kDescr, record(" EXPR  NHST ", "   99"), kEnd});
  std::vector<std::string> table(runtime::kTypeTableSize, "????");
  int count = 0;
  // There are no HTYP records here, yet the count of 99 is still accepted against the full table.
  runtime::rdhtyp(exp.unit(), count, table);
  EXPECT_EQ(count, 99);
  // The last slot lies past all 99 codes and is blank, like every slot here, because no codes were
  // read.
  EXPECT_EQ(table[107], "    ");
}

// getnphas accepts NPHAS in two layouts: nine I5 fields, or fifteen I3 fields of which only the
// first nine are kept. A file without the record gives nine zeros.
TEST(PhaseFlags, NewAndOlderLayouts) {
  struct Case {
    std::vector<std::string> records;
    runtime::PhaseFlags want;
  };
  const std::vector<Case> cases = {
      {{kDescr, record(" EXPR NPHAS ", "    1    0    2    0    0    0    0    0    4"), kEnd},
       {1, 0, 2, 0, 0, 0, 0, 0, 4}},
      {{kDescr, record(" EXPR NPHAS ", "  1  1  0  3  0  0  0  0  0  0  0  0  0  0  0"), kEnd},
       {1, 1, 0, 3, 0, 0, 0, 0, 0}},
      {{kDescr, kEnd}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    ExperimentFile exp(c.records);
    runtime::PhaseFlags flags;
    // Filling the flags with 7 first proves that every flag is overwritten, including when the
    // record is absent.
    flags.fill(7);
    runtime::getnphas(exp.unit(), flags);
    EXPECT_EQ(flags, c.want);
  }
}

// ghstry sets next to one past the number of the last history record, so 7 gives 8. It prints that
// record padded to 80 columns. headi is reset before and after because ghstry changes it.
TEST(History, LastRecordAndNextNumber) {
  runtime::headi = runtime::Headi{};
  const std::string last = record("    HSTRY  7", "KESTRAVO Linux6 Mon Jan  1 00:00:00 2024");
  {
    ExperimentFile exp({kDescr, record("     VERSION", "    6"), record("    HSTRY  1", "DARVILO"), last,
                        record(" EXPR  NHST ", "    1"), kEnd});
    Terminal term("");
    int next = 0;
    runtime::ghstry(exp.unit(), 6, next);
    EXPECT_EQ(next, 8);
    EXPECT_EQ(term.output(),
              " The last history record is :\n " + last + std::string(80 - last.size(), ' ') + "\n");
    // The two printed lines are counted in headi.lines[5].
    EXPECT_EQ(runtime::headi.lines[5], 2);
  }
  {
    ExperimentFile exp({kDescr, record("     VERSION", "    6"), record(" EXPR  NHST ", "    1"), kEnd});
    Terminal term("");
    int next = 0;
    runtime::ghstry(exp.unit(), 6, next);
    // With no history record the numbering starts at 1 and nothing is printed.
    EXPECT_EQ(next, 1);
    EXPECT_EQ(term.output(), "");
  }
  runtime::headi = runtime::Headi{};
}

// wrhnam prints the histogram number, a bank line for powder codes, the title, and then a status
// line chosen by the fourth character of the code. In these cases a PNT code takes its two-theta
// from the second BNKPAR field. PXC prints two wavelengths from ICONS, PNC prints one, and PXE
// prints a two-theta taken from ICONS. Codes beginning with S print no bank line.
TEST(Wrhnam, DescriptionAndStatus) {
  const std::vector<std::string> recs = {
      kDescr,
      record("HST  1  HNAM", "  Bank two of the run"),
      record("HST  1 BANK ", "    2"),
      record("HST  1BNKPAR", "    1000.0    90.0"),
      record("HST  2  HNAM", "  Copper"),
      record("HST  2 BANK ", "    1"),
      record("HST  2 ICONS", "    1.5405    1.5443"),
      record("HST  3  HNAM", "  Crystal"),
      record("HST  4 ICONS", "   12.5"),
      kEnd,
  };
  struct Case {
    int histogram;
    std::string type;
    std::string want;
  };
  // The title is printed with its first 60 characters.
  auto title = [](std::string t) {
    t.resize(60, ' ');
    return " Title: " + t + "\n";
  };
  const std::string t1 = title("Bank two of the run");
  const std::string t2 = title("Copper");
  const std::string t3 = title("Crystal");
  // Histogram 4 has no HNAM record, so its title line is 60 blanks.
  const std::string t4 = title("");
  const std::string not_ready = " Histogram is not ready to be used in least-squares\n";
  // By fourth character: '*' means not used, a blank means used, and R, E, D and X print "not
  // ready", with a reason for each except D. For S codes each letter has its own line, and Q
  // prints none.
  const std::vector<Case> cases = {
      {1, "PNTR",
       " Histogram no.   1 Bank no.  2 Two-theta =    90.00\n" + t1 + not_ready +
           " Histogram needs to be processed by DARVILO\n"},
      {1, "PNT ",
       " Histogram no.   1 Bank no.  2 Two-theta =    90.00\n" + t1 +
           " **** Histogram will be used in least-squares\n"},
      {2, "PXC*",
       " Histogram no.   2 Bank no.  1 Lambda1,lambda2 =  1.54050 1.54430\n" + t2 +
           " **** Histogram will not be used in least-squares\n"},
      {2, "PNCE",
       " Histogram no.   2 Bank no.  1 Lambda =  1.54050\n" + t2 + not_ready +
           " Minimum d-spacing must be set before processing by DARVILO\n"},
      {2, "PNCD", " Histogram no.   2 Bank no.  1 Lambda =  1.54050\n" + t2 + not_ready},
      {4, "PXEX",
       " Histogram no.   4 Bank no.  0 Two-theta =    12.50\n" + t4 + not_ready +
           " Histogram is the VICTIM of an aborted DARVILO run\n"},
      {3, "SXCN",
       " Histogram no.   3\n" + t3 +
           " New SCD histogram which has not been processed with either BRUVAT or KORLEMUND\n"},
      {3, "SNCX", " Histogram no.   3\n" + t3 + " Histogram is the VICTIM of an aborted HOLMA run\n"},
      {3, "SXCR", " Histogram no.   3\n" + t3 + " Histogram needs to be processed by HOLMA\n"},
      {3, "SXCF", " Histogram no.   3\n" + t3 + " Histogram peak positions have been determined by BRUVAT\n"},
      {3, "SXCG",
       " Histogram no.   3\n" + t3 +
           " Histogram peak positions determined by BRUVAT, but will NOT be used\n"},
      {3, "SNTI",
       " Histogram no.   3\n" + t3 + " Histogram intensity data has been generated with KORLEMUND\n"},
      {3, "SXCQ", " Histogram no.   3\n" + t3},
  };
  // One file serves every case, and each case gets a fresh Terminal so that only its own output is
  // compared.
  ExperimentFile exp(recs);
  for (const Case& c : cases) {
    Terminal term("");
    runtime::wrhnam(exp.unit(), c.histogram, c.type);
    EXPECT_EQ(term.output(), c.want) << c.type;
  }
}

// newphas asks nothing when one phase is present. It takes that phase when the given phase is 0
// and keeps any nonzero one. With several phases present, 0 becomes the first present phase.
// Otherwise it prompts until a present phase is entered, and a lone comma keeps the given phase.
// With no phase present it sets 0 and prints a notice.
TEST(Selections, Newphas) {
  struct Case {
    const char* what;
    runtime::PhaseFlags flags;
    int phase;
    std::string input;
    int want;
    std::string written;
  };
  // In the prompting case, phases 1 and 3 are present. The answers 2 and 12 are refused, so the
  // prompt repeats, and 3 is accepted.
  const std::vector<Case> cases = {
      {"one phase: no question", {0, 0, 1, 0, 0, 0, 0, 0, 0}, 0, "", 3, ""},
      {"one phase keeps a nonzero phase", {0, 0, 1, 0, 0, 0, 0, 0, 0}, 5, "", 5, ""},
      {"phase 0 becomes the first present", {1, 0, 2, 0, 0, 0, 0, 0, 0}, 0, "", 1, ""},
      {"asks until a present phase is named",
       {1, 0, 2, 0, 0, 0, 0, 0, 0},
       1,
       "2\n12\n3\n",
       3,
       "  Enter phase number >  Phase not found. Enter a new phase number >  Phase not found. Enter a new "
       "phase "
       "number > New phase selected\n"},
      {"a comma keeps the phase given",
       {1, 0, 2, 0, 0, 0, 0, 0, 0},
       1,
       ",\n",
       1,
       "  Enter phase number > New phase selected\n"},
      {"no phase at all", {0, 0, 0, 0, 0, 0, 0, 0, 0}, 2, "", 0, " **** No phases available ****\n"},
  };
  for (const Case& c : cases) {
    Terminal term(c.input);
    int phase = c.phase;
    runtime::newphas(c.flags, phase);
    EXPECT_EQ(phase, c.want) << c.what;
    EXPECT_EQ(term.output(), c.written) << c.what;
  }
}

// newhst prompts until it gets a number from 1 to the count. newhst_last_answer keeps the last
// accepted answer across calls, and a lone comma reuses it. It is reset before and after so that
// other tests start clean.
TEST(Selections, Newhst) {
  const std::vector<std::string> types = {"PNT ", "PNT ", "SXC "};
  runtime::newhst_last_answer() = 0;
  {
    // The answer 5 exceeds the count of 3 and is refused, and 2 is then accepted.
    Terminal term("5\n2\n");
    int h = 0;
    runtime::newhst(3, types, h);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(
        term.output(),
        "  Enter histogram number > Histogram number out of range\n  Enter histogram number > New histogram "
        "selected\n");
  }
  {
    Terminal term(",\n");  // keeps the previous answer
    int h = 0;
    runtime::newhst(3, types, h);
    EXPECT_EQ(h, 2);
  }
  {
    Terminal term("");
    int h = 1;
    // With a count of zero, h is set to 0 whatever it held, and the notice is printed.
    runtime::newhst(0, {}, h);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(term.output(), " **** No histograms available ****\n");
  }
  runtime::newhst_last_answer() = 0;
}

// nexthst moves from the current histogram to the next one whose status flag is not '*'. When it
// passes the last histogram it prints the notice and wraps to the first. nextphst does the same
// but also skips codes that are not powder. When nothing qualifies, h becomes 0.
TEST(Selections, NexthstAndNextphst) {
  const std::string wrap = " **** No more histograms available ****\n";
  struct Case {
    const char* what;
    bool powder_only;
    std::vector<std::string> types;
    int current;
    int want;
    std::string written;
  };
  // For example, in the first case the search starts at 2. Histogram 3 is flagged, so it wraps
  // with the notice, finds 1 flagged too, and stops at 2. An empty list gives 0 with no notice.
  const std::vector<Case> cases = {
      {"passes flagged ones and wraps", false, {"PNT*", "PNTR", "PNT*"}, 2, 2, wrap},
      {"every histogram flagged", false, {"PNT*", "PNT*", "PNT*"}, 2, 0, wrap},
      {"the next one", false, {"PNT ", "SXC ", "PNT "}, 1, 2, ""},
      {"from no current histogram", false, {"PNT*", "SXC "}, 0, 2, ""},
      {"from the last", false, {"PNT ", "SXC "}, 2, 1, wrap},
      {"no histograms", false, {}, 0, 0, ""},
      {"next powder histogram", true, {"SXC ", "PNT*", "SXC ", "PXC "}, 1, 4, ""},
      {"no usable powder histogram", true, {"SXC ", "PNT*", "SXC "}, 1, 0, wrap},
  };
  for (const Case& c : cases) {
    Terminal term("");
    int h = c.current;
    // The count is passed apart from the codes; here it always equals their number.
    const int n = static_cast<int>(c.types.size());
    if (c.powder_only) {
      runtime::nextphst(n, c.types, h);
    } else {
      runtime::nexthst(n, c.types, h);
    }
    EXPECT_EQ(h, c.want) << c.what;
    EXPECT_EQ(term.output(), c.written) << c.what;
  }
}

}  // namespace
