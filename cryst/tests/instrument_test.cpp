// Instrument parameter files: the choice and registration dialogue of zlginst and the file dialogue of
// opninst, driven by scripted terminal input, with the experiment file checked record by record.
#include "cryst/instrument.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "runtime/records/format.h"
#include "runtime/records/keyed_store.h"
#include "runtime/stop.h"
#include "runtime/tests/experiment_fixture.h"
#include "runtime/tests/terminal_fixture.h"
#include "runtime/files/units.h"
#include "testsupport/testsupport.h"

namespace {

using testsupport::record;
using testsupport::Terminal;

std::string pad(std::string s, std::size_t n) {
  s.resize(n, ' ');
  return s;
}

// The instrument file of the tests: three items.
const std::vector<std::string> kInstrument = {
    record("DIFF  CHIR  ", "  -1.0"), record("DIFF  OMGR  ", "   1.0"), record("DIFF  PHIR  ", "  -1.0")};

class InstrumentTest : public testing::Test {
 protected:
  // Both hooks reset the shared opninst default name to 66 blanks, so a name that one test's
  // opninst call leaves as the default is never offered in the next test.
  void SetUp() override { cryst::opninst_default() = std::string(66, ' '); }
  void TearDown() override { cryst::opninst_default() = std::string(66, ' '); }
  testsupport::ScratchDir dir_;

  // Runs body on the scripted input; returns the terminal output, and the stop in *stopped.
  std::string run(const std::string& input, const std::function<void()>& body,
                  std::optional<runtime::Stop>* stopped = nullptr) {
    // The scripted input is installed before body runs. The output is collected after body even
    // when it throws runtime::Stop. Only Stop is caught: any other exception still fails the test.
    // With stopped null, a Stop is dropped silently.
    Terminal term(input);
    try {
      body();
    } catch (const runtime::Stop& s) {
      if (stopped) *stopped = s;
    }
    return term.output();
  }
};

// An experiment with registered instruments named A1.PRM, A2.PRM ...
std::vector<std::string> registered(int n) {
  // Builds fixed-column records. n=3 gives NINSTS "    3" (I5), then keys "INST 1  IFIL" .. "INST
  // 3  IFIL", because I2 right-justifies the index, with values "  A1.PRM" .. "  A3.PRM".
  std::vector<std::string> lines = {record("INST  NINSTS", runtime::fmt("(I5)", {n}))};
  for (int i = 1; i <= n; ++i)
    lines.push_back(
        record("INST" + runtime::fmt("(I2)", {i}) + "  IFIL", "  A" + std::to_string(i) + ".PRM"));
  lines.push_back("ZZZZZZZZZZZZ");
  return lines;
}

// The listing zlginst prints for instruments A1.PRM .. An.PRM.
std::string listing(int n) {
  // The expected output must match byte for byte. For example, n=2 gives " There are currently  2
  // instruments defined", then "   1" followed by "  A1.PRM" padded to 80 columns.
  std::string out = " There are currently" + runtime::fmt("(I3)", {n}) + " instruments defined\n";
  for (int i = 1; i <= n; ++i)
    out += runtime::fmt("(I4)", {i}) + pad("  A" + std::to_string(i) + ".PRM", 80) + "\n";
  return out;
}

// There is no NINSTS record, and the histogram records name instruments 2 and 1. The count written
// back is 2. The empty answer takes the default Y, which picks the last listed instrument.
TEST_F(InstrumentTest, CountIsTakenFromTheHistogramsWhenMissing) {
  testsupport::ExperimentFile exp({record("HST  1  INST", "    2"), record("HST  2  INST", "    1"),
                                   record("INST 1  IFIL", "  A1.PRM"), record("INST 2  IFIL", "  A2.PRM"),
                                   "ZZZZZZZZZZZZ"});
  int inst = -1;
  const std::string out = run("\n", [&] { cryst::zlginst(exp.unit(), 2, "LOCATE  ", inst); });
  EXPECT_EQ(exp.value_on_disk("INST  NINSTS"), "    2");
  EXPECT_EQ(inst, 2);
  EXPECT_EQ(out, listing(2) + " Use the last of these instrument parameter files? (<Y>,N) >");
}

TEST_F(InstrumentTest, LocateAnswers) {
  struct Case {
    std::string input;
    int inst;
    int prompts;  // file-name prompts expected (a new instrument asks for its file)
  };
  // Traces: "\n" and "Y" keep the last instrument, 3. "n 1" accepts a lowercase answer with the
  // number on the same line. Numbers past the count (7 or 4) register a new instrument 4 and
  // prompt once for its file. 0 and -3 ask the question again; after -3 the empty line takes the
  // default, 3.
  const Case cases[] = {{"\n", 3, 0},           {"Y\n", 3, 0},           {"N\n2\n", 2, 0},
                        {"n 1\n", 1, 0},        {"N\n7\nB.PRM\n", 4, 1}, {"N 4\nB.PRM\n", 4, 1},
                        {"N\n0\nN\n1\n", 1, 0}, {"N -3\n\n", 3, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    testsupport::ExperimentFile exp(registered(3));
    testsupport::write_file("B.PRM", testsupport::keyed_file(kInstrument));
    int inst = 0;
    const std::string out = run(c.input, [&] { cryst::zlginst(exp.unit(), 1, "LOCATE  ", inst); });
    EXPECT_EQ(inst, c.inst);
    std::size_t prompts = 0;
    // The next search starts at p+1, so each occurrence of the prompt text is counted once.
    for (std::size_t p = out.find("instrument parameter file name"); p != std::string::npos;
         p = out.find("instrument parameter file name", p + 1))
      ++prompts;
    EXPECT_EQ(prompts, static_cast<std::size_t>(c.prompts)) << out;
    // The count grows only when a new instrument is registered. Items copied from B.PRM lose their
    // "DIFF  " prefix and gain "INST 4", so "DIFF  CHIR  " becomes "INST 4CHIR  ". An absent key
    // reads back as "<missing>".
    EXPECT_EQ(exp.value_on_disk("INST  NINSTS"), c.inst == 4 ? "    4" : "    3");
    if (c.inst == 4) {
      EXPECT_EQ(exp.value_on_disk("INST 4  IFIL"), "  B.PRM");
      EXPECT_EQ(exp.value_on_disk("INST 4CHIR  "), "  -1.0");
    } else {
      EXPECT_EQ(exp.value_on_disk("INST 4  IFIL"), "<missing>");
    }
  }
}

TEST_F(InstrumentTest, RepeatedQuestionListsAgainAndReadsFreshLines) {
  testsupport::ExperimentFile exp(registered(2));
  int inst = 0;
  // The 0 after "N" repeats the listing and the question, and the trailing 5 on that line is
  // discarded. The next answer "N" comes from a fresh line, and "1" answers the number prompt.
  const std::string out = run("N 0 5\nN\n1\n", [&] { cryst::zlginst(exp.unit(), 1, "LOCATE  ", inst); });
  EXPECT_EQ(inst, 1);
  const std::string ask = " Use the last of these instrument parameter files? (<Y>,N) >";
  const std::string number = " Enter number of the instrument parameter file you wish to use >";
  EXPECT_EQ(out, listing(2) + ask + listing(2) + ask + number);
}

TEST_F(InstrumentTest, FirstInstrumentIsRegisteredAtOnceAndItsFileReleased) {
  testsupport::ExperimentFile exp({"ZZZZZZZZZZZZ"});
  testsupport::write_file("DIFF.PRM", testsupport::keyed_file(kInstrument));
  int inst = 0;
  // With a count argument of 0, no listing or question is shown; the file name is asked for at
  // once. The items are stored under the prefix "INST 1". The parameter file must end up closed
  // and unchanged on disk.
  const std::string out = run("DIFF.PRM\n", [&] { cryst::zlginst(exp.unit(), 0, "LOCATE  ", inst); });
  EXPECT_EQ(inst, 1);
  EXPECT_EQ(out, " Enter Single Crystal instrument parameter file name (<?>,$,QUIT)\n   >");
  EXPECT_EQ(exp.value_on_disk("INST  NINSTS"), "    1");
  EXPECT_EQ(exp.value_on_disk("INST 1  IFIL"), "  DIFF.PRM");
  EXPECT_EQ(exp.value_on_disk("INST 1CHIR  "), "  -1.0");
  EXPECT_EQ(exp.value_on_disk("INST 1OMGR  "), "   1.0");
  EXPECT_EQ(exp.value_on_disk("INST 1PHIR  "), "  -1.0");
  EXPECT_FALSE(runtime::units().is_file_open("DIFF.PRM"));
  EXPECT_EQ(testsupport::read_file("DIFF.PRM"), testsupport::keyed_file(kInstrument));

  // The slot is free: a second registration in the same run, then a third keyed file beside the
  // experiment.
  testsupport::write_file("OTHER.PRM", testsupport::keyed_file({record("X     CHIR  ", "   2.0")}));
  // The answers pick instrument 1, decline its current file, then name OTHER.PRM. Only CHIR is
  // overwritten, and the count stays 1.
  run("1\nN\nOTHER.PRM\n", [&] { cryst::zlginst(exp.unit(), 0, "REPLACE ", inst); });
  EXPECT_EQ(inst, 1);
  EXPECT_EQ(exp.value_on_disk("INST 1  IFIL"), "  OTHER.PRM");
  EXPECT_EQ(exp.value_on_disk("INST 1CHIR  "), "   2.0");
  EXPECT_EQ(exp.value_on_disk("INST 1OMGR  "), "   1.0");  // items the new file lacks stay
  EXPECT_EQ(exp.value_on_disk("INST  NINSTS"), "    1");
  testsupport::write_file("THIRD.EXP", testsupport::keyed_file({record("      DESCR ", "  third")}));
  runtime::OpenOptions o;
  o.file = "THIRD.EXP";
  o.status = "OLD";
  o.access = runtime::Access::direct;
  o.recl = runtime::kKeyedRecordLength;
  // A fresh keyed file is opened directly on unit 40 with the keyed record length. Running readexp
  // inside run means a Stop would be recorded, and the test expects none.
  ASSERT_EQ(runtime::units().open(40, o), 0);
  std::string value(68, ' ');
  std::optional<runtime::Stop> stopped;
  run(
      "", [&] { EXPECT_EQ(runtime::readexp(40, "      DESCR ", value), 0); }, &stopped);
  EXPECT_FALSE(stopped.has_value());
  EXPECT_EQ(value.substr(0, 7), "  third");
  runtime::closeisam(40, "KEEP");
}

TEST_F(InstrumentTest, ReplaceAsksForTheNumberAndKeepsTheCount) {
  // Twelve instruments exercise two-digit indices in both the keys and the listing.
  testsupport::ExperimentFile exp(registered(12));
  testsupport::write_file("A2.PRM", testsupport::keyed_file(kInstrument));
  int inst = 0;
  // "2" picks the instrument to replace, and the empty line accepts its current file. A2.PRM is
  // read again, its items are stored under "INST 2", and NINSTS stays "   12".
  const std::string out = run("2\n\n", [&] { cryst::zlginst(exp.unit(), 1, "REPLACE ", inst); });
  EXPECT_EQ(inst, 2);
  // Instruments 10 and above are listed like the others.
  EXPECT_EQ(out.substr(0, listing(12).size()), listing(12));
  EXPECT_EQ(out.substr(listing(12).size()),
            " Enter number of the instrument parameter file you wish to replace >"
            " The current instrument parameter file is\n A2.PRM\n"
            " Do you wish to use it (<Y>/N)? >");
  EXPECT_EQ(exp.value_on_disk("INST  NINSTS"), "   12");
  EXPECT_EQ(exp.value_on_disk("INST 2  IFIL"), "  A2.PRM");
  EXPECT_EQ(exp.value_on_disk("INST 2PHIR  "), "  -1.0");
}

TEST_F(InstrumentTest, FileDialogue) {
  testsupport::write_file("GOOD.PRM", testsupport::keyed_file(kInstrument));
  testsupport::write_file("T.EXP", testsupport::keyed_file({"ZZZZZZZZZZZZ"}));
  std::string name = pad("MISSING.PRM", 66);
  int unit = 0;
  // Each line of the script drives one step. MISSING.PRM, given as the starting name, is reported
  // not found. "?" prints the help. T.EXP is refused as an experiment file. "none.prm" is not
  // found. "$" asks for a command and consumes "true". GOOD.PRM is accepted. A create argument of
  // 0 forbids making missing files.
  const std::string out = run("?\nT.EXP\nnone.prm\n$\ntrue\nGOOD.PRM\n",
                              [&] { cryst::opninst(unit, 0, 0, name, "Single Crystal"); });
  const std::string prompt = " Enter Single Crystal instrument parameter file name (<?>,$,QUIT)\n   >";
  EXPECT_EQ(out,
            " The file:\n " + pad("MISSING.PRM", 66) + "\n  was not found\n" + prompt +
                " This file must be in standard ZELM format\n"
                "  $    - to run system command\n"
                "  /    - for default (if any)\n"
                "  QUIT - to exit from program\n" +
                prompt +
                " ERROR - You cannot use an experiment file as an instrument parameter file - try again\n" +
                prompt + " The file was not found.\n" + prompt + " Enter system command >" + prompt);
  EXPECT_EQ(name, pad("GOOD.PRM", 66));
  EXPECT_EQ(runtime::units().name(unit), "GOOD.PRM");
  std::string key(12, ' ');
  std::string value(68, ' ');
  // A blank key reads the first record, so key comes back as the first item of kInstrument.
  EXPECT_EQ(runtime::readexp(unit, key, value), 0);
  EXPECT_EQ(key, "DIFF  CHIR  ");
  runtime::closeisam(unit, "KEEP");

  // The next call offers the name as the default; "/" takes it, after the proposed file is declined.
  name = pad("GOOD.PRM", 66);
  // A non-blank name is first offered as the current file. After "N" it becomes the default, the
  // prompt gains the "/" option, and "/" accepts it, leaving the unit open on that file.
  const std::string again = run("N\n/\n", [&] { cryst::opninst(unit, 0, 0, name, "Single Crystal"); });
  EXPECT_EQ(again,
            " The current instrument parameter file is\n GOOD.PRM\n Do you wish to use it (<Y>/N)? >"
            " Default instrument file name:\n " +
                pad("GOOD.PRM", 66) +
                "\n Enter Single Crystal instrument parameter file name (<?>,$,/,QUIT)\n   >");
  EXPECT_EQ(name, pad("GOOD.PRM", 66));
  EXPECT_TRUE(runtime::units().is_open(unit));
  runtime::closeisam(unit, "KEEP");
}

TEST_F(InstrumentTest, QuitAndEndOfInputStopTheRun) {
  struct Case {
    std::string input;
    std::string text;
  };
  // QUIT stops with the text "Program stopped in OPNINST". A missing file followed by end of
  // input, and empty input alone, stop with empty text. Every case gives status 1 and registers
  // nothing.
  const Case cases[] = {{"QUIT\n", "Program stopped in OPNINST"}, {"nofile\n", ""}, {"", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    testsupport::ExperimentFile exp({"ZZZZZZZZZZZZ"});
    int inst = 0;
    std::optional<runtime::Stop> stopped;
    run(
        c.input, [&] { cryst::zlginst(exp.unit(), 0, "LOCATE  ", inst); }, &stopped);
    ASSERT_TRUE(stopped.has_value());
    EXPECT_EQ(stopped->text(), c.text);
    EXPECT_EQ(stopped->status(), 1);
    EXPECT_EQ(exp.value_on_disk("INST 1  IFIL"), "<missing>");
  }
}

TEST_F(InstrumentTest, MissingFileIsCreatedWhenAllowed) {
  std::string name(66, ' ');
  int unit = 0;
  // A create argument of 1 makes the missing file. Writing one item and closing with KEEP leaves
  // it in keyed form with exactly that record.
  run("NEW.PRM\n", [&] { cryst::opninst(unit, 1, 0, name, "Single Crystal"); });
  EXPECT_EQ(name, pad("NEW.PRM", 66));
  EXPECT_TRUE(runtime::file_exists("NEW.PRM"));
  runtime::writexp(unit, "DIFF  CHIR  ", "  1.0");
  runtime::closeisam(unit, "KEEP");
  EXPECT_EQ(testsupport::read_file("NEW.PRM"), testsupport::keyed_file({record("DIFF  CHIR  ", "  1.0")}));
}

TEST_F(InstrumentTest, FileOfOlderLayoutIsConvertedAndCopied) {
  testsupport::ExperimentFile exp({"ZZZZZZZZZZZZ"});
  std::string old;  // 80-byte records without line ends
  // 80-byte records without line ends form the older layout. It is converted to a scratch copy,
  // the items are registered, and the original file must stay byte-identical.
  for (const std::string& r : kInstrument) old += pad(r, 80);
  testsupport::write_file("OLD.PRM", old);
  int inst = 0;
  const std::string out = run("OLD.PRM\n", [&] { cryst::zlginst(exp.unit(), 0, "LOCATE  ", inst); });
  EXPECT_NE(out.find(" Conversion to scratch complete"), std::string::npos) << out;
  EXPECT_EQ(exp.value_on_disk("INST 1OMGR  "), "   1.0");
  EXPECT_EQ(testsupport::read_file("OLD.PRM"), old);
}

TEST_F(InstrumentTest, UnreadableCountStops) {
  // The histogram value "  x2" is not a readable number, and with no NINSTS record the count has
  // to come from it. The run stops with status 1 after printing "Cannot read".
  testsupport::ExperimentFile exp({record("HST  1  INST", "  x2"), "ZZZZZZZZZZZZ"});
  int inst = 0;
  std::optional<runtime::Stop> stopped;
  const std::string out = run(
      "", [&] { cryst::zlginst(exp.unit(), 1, "LOCATE  ", inst); }, &stopped);
  ASSERT_TRUE(stopped.has_value());
  EXPECT_EQ(stopped->status(), 1);
  EXPECT_NE(out.find("Cannot read"), std::string::npos);
}

}  // namespace
