/*
 * Exercises hstread, which imports one bank of a raw data file into histogram 1, and hstgen, which
 * fills the histogram with dummy points from a binning record. Each test builds an experiment file
 * of keyed records that ends in the ZZZZZZZZZZZZ record and writes the raw files it names. It then
 * runs the call with the terminal captured and checks the rewritten HST records, the points read
 * back from the profile unit returned in prf, and the printed text. That unit stays open after the
 * call, so each test closes it itself. Refused input must end in a runtime::Stop with status 1.
 */
#include "powder/hstimport.h"

#include <gtest/gtest.h>

#include <vector>

#include "powder/prffile/prffile.h"
#include "runtime/records/format.h"
#include "runtime/stop.h"
#include "runtime/tests/experiment_fixture.h"
#include "runtime/tests/terminal_fixture.h"
#include "testsupport/testsupport.h"

namespace {

using testsupport::ExperimentFile;
using testsupport::record;

const std::string kDescr = record("      DESCR ", "  Import test");
// Must stay the last record, so tests that add records insert them before it with end() - 1.
const std::string kEnd = record("ZZZZZZZZZZZZ", "  Last EXP file record");

// The experiment records of histogram 1 reading bank 1 of file with the channel settings and the lower
// limit (display units) of the single excluded region.
std::vector<std::string> histogram_records(const std::string& file, int offset, int clump, float exclude_from,
                                           int nexc = 1) {
  // CHANS holds offset and clump in its first two fields. The third, fifth and sixth fields start
  // at 0: the constant-wavelength test expects hstread to fill them, and every refusal must leave
  // them at 0.
  std::vector<std::string> r = {
      kDescr, record("HST  1 BANK ", runtime::fmt("(I5)", {1})),
      record("HST  1 CHANS", runtime::fmt("(5I10,I5)", {offset, clump, 0, 17, 0, 0})),
      record("HST  1  HFIL", "  " + file), record("HST  1 NEXC ", runtime::fmt("(I5)", {nexc}))};
  // With nexc 0 no EXC record is written, which the no-excluded-region refusal relies on. The
  // upper limit 999 lets exclude_from alone decide which points drop in these tests.
  if (nexc > 0) r.push_back(record("HST  1EXC  1", runtime::fmt("(2F10.3)", {exclude_from, 999.0f})));
  r.push_back(kEnd);
  return r;
}

std::vector<powder::ProfilePoint> points(int unit, int n) {
  std::vector<powder::ProfilePoint> v(static_cast<std::size_t>(n));
  // readprf numbers points from 1, so point j goes to element j - 1.
  for (int j = 1; j <= n; ++j) powder::readprf(unit, j, v[static_cast<std::size_t>(j - 1)]);
  return v;
}

TEST(Hstread, ConstantWavelengthClumpsCentresAndDropsPointsAfterTheLastRegion) {
  // Channel centres 1000, 1002, ... (centidegrees), counts 10, 20, 30, ...; the excluded region from
  // 10.1 degrees drops every point at or above 1010 centidegrees.
  std::vector<std::string> raw = {"CW X-ray", "BANK 1 20 2 CONS 1000 2 0 0"};
  // Each raw record holds ten (I2,F6.0) fields, so flushing after every tenth value gives the 2
  // records that the BANK line announces for its 20 channels.
  std::string rec;
  for (int i = 1; i <= 20; ++i) {
    rec += runtime::fmt("(I2,F6.0)", {1, static_cast<float>(10 * i)});
    if (i % 10 == 0) {
      raw.push_back(rec);
      rec.clear();
    }
  }
  // Clump 2 pairs the channels. Point 1 sums the channels at 1000 and 1002 into 30 counts, centred
  // at 1001 and 4 wide. Point 3 sums 50 + 60 = 110 at 1009.
  ExperimentFile exp(histogram_records("CW.RAW", 0, 2, 10.1f));
  testsupport::write_file("CW.RAW", testsupport::keyed_file(raw));
  testsupport::Terminal term("");
  // The trailing X must become a blank once the import succeeds; the refusal test checks that it
  // stays.
  std::string type = "PXCX";
  int prf = 0;
  powder::hstread(exp.unit(), runtime::kUnitOut, 1, type, prf);
  EXPECT_EQ(type, "PXC ");
  // Points at 1001, 1005, 1009 are kept; 1013 and on are at or beyond 1010.
  EXPECT_EQ(exp.value_on_disk("HST  1 CHANS"), runtime::fmt("(5I10,I5)", {0, 2, 3, 17, 20, 1}));
  // HNAM receives the first line of the raw file, its title.
  EXPECT_EQ(exp.value_on_disk("HST  1  HNAM"), "  CW X-ray");
  const auto p = points(prf, 3);
  EXPECT_EQ(p[0].position, 1001.0f);
  EXPECT_EQ(p[0].width, 4.0f);
  EXPECT_EQ(p[0].observed, 30.0f);
  // The weight word holds the summed counts, 30, the same value as observed.
  EXPECT_EQ(p[0].weight, 30.0f);
  EXPECT_EQ(p[0].incident, 1.0f);
  EXPECT_EQ(p[2].position, 1009.0f);
  EXPECT_EQ(p[2].observed, 110.0f);
  // hstread leaves the profile unit open so the points can be read back; it is closed only once
  // they have been.
  runtime::units().close(prf);
  EXPECT_NE(term.output().find(" Data for bank  1 read from file CW.RAW"), std::string::npos);
}

TEST(Hstread, TimeOfFlightClumpAveragesOverTheWidth) {
  // Channels of 4 microseconds from 1000: intensity 10 per microsecond (ESD, deviation 3 per
  // microsecond) and 0.
  std::vector<std::string> raw = {
      "TOF neutrons", "BANK 1 6 2 CONS 1000 4 0 0 ESD",
      runtime::fmt("(10F8.0)", {40.f, 12.f, 0.f, 0.f, 40.f, 12.f, 0.f, 0.f, 40.f, 12.f}),
      runtime::fmt("(10F8.0)", {0.f, 0.f})};
  // The six channels alternate 40 (ESD 12) and 0 (ESD 0). With clump 2 over 4-microsecond
  // channels, each point spans 8 microseconds.
  ExperimentFile exp(histogram_records("TOF.RAW", 0, 2, 100.0f));
  testsupport::write_file("TOF.RAW", testsupport::keyed_file(raw));
  testsupport::Terminal term("");
  std::string type = "PNTX";
  int prf = 0;
  powder::hstread(exp.unit(), runtime::kUnitOut, 1, type, prf);
  const auto p = points(prf, 2);
  EXPECT_EQ(p[0].position, 1004.0f);  // channel starts: 1000 + 8/2
  EXPECT_EQ(p[0].width, 8.0f);
  // 5 = (40 + 0) / 8, the summed intensity divided by the width.
  EXPECT_FLOAT_EQ(p[0].observed, 5.0f);
  // Per-microsecond variance 9 of the first channel, 0 intensity of the second: (16 x 9 + 1) / 64.
  EXPECT_FLOAT_EQ(p[0].weight, (16.0f * 9.0f + 1.0f) / 64.0f);
  runtime::units().close(prf);
}

// Each case must stop with status 1 and the text Error in HSTREAD, and print its message. It must
// also keep the type code PXEX as given and leave CHANS as written, with its third field still 0.
TEST(Hstread, RefusalsStopWithStatusOneAndLeaveTheTypeCode) {
  // Four channels in one record, starting at 1 with step 0.5, given as value and ESD pairs.
  const std::vector<std::string> raw = {"ED data", "BANK 1 4 1 EDS 1 0.5 0 0 ESD",
                                        runtime::fmt("(10F8.0)", {1.f, 1.f, 2.f, 1.f, 3.f, 1.f, 4.f, 1.f})};
  struct Case {
    const char* name;
    std::vector<std::string> records;
    const char* message;
  } cases[] = {
      {"no excluded region", histogram_records("ED.RAW", 0, 1, 0, 0),
       " **** ERROR - No excluded regions are given for histogram  1"},
      {"clump 0", histogram_records("ED.RAW", 0, 0, 50), "CLUMP of 1 or more"},
      {"bank 3",
       [] {
         auto r = histogram_records("ED.RAW", 0, 1, 50);
         // Replaces the BANK record, while ED.RAW holds bank 1 only.
         r[1] = record("HST  1 BANK ", "    3");
         return r;
       }(),
       " **** ERROR - Bank  3 not found in file ED.RAW"},
      {"spectrum file missing",
       [] {
         auto r = histogram_records("ED.RAW", 0, 1, 50);
         // ITYP 10 asks for a measured incident spectrum, which then needs an MFIL file; NONE.RAW
         // is never written.
         r.insert(r.end() - 1, record("HST  1I ITYP", "   10"));
         r.insert(r.end() - 1, record("HST  1  MFIL", "  NONE.RAW"));
         return r;
       }(),
       " File NONE.RAW\n not found"},
      {"no spectrum file named",
       [] {
         auto r = histogram_records("ED.RAW", 0, 1, 50);
         r.insert(r.end() - 1, record("HST  1I ITYP", "   10"));
         return r;
       }(),
       "names no incident spectrum file"},
      {"spectrum too short",
       [] {
         auto r = histogram_records("ED.RAW", 0, 1, 50);
         r.insert(r.end() - 1, record("HST  1I ITYP", "   10"));
         r.insert(r.end() - 1, record("HST  1  MFIL", "  SHORT.RAW"));
         return r;
       }(),
       " **** ERROR - The incident spectrum has     3 channels; the data have     4"},
      {"spectrum elsewhere",
       [] {
         auto r = histogram_records("ED.RAW", 0, 1, 50);
         r.insert(r.end() - 1, record("HST  1I ITYP", "   10"));
         r.insert(r.end() - 1, record("HST  1  MFIL", "  SHIFT.RAW"));
         return r;
       }(),
       " **** ERROR - The incident spectrum's channel     1 lies elsewhere"},
  };
  for (const Case& c : cases) {
    ExperimentFile exp(c.records);
    // The raw files are rewritten for every case, so each case starts from the same files along
    // with its own fresh experiment file.
    testsupport::write_file("ED.RAW", testsupport::keyed_file(raw));
    // SHORT.RAW has 3 channels against the data's 4, and SHIFT.RAW starts at 1.5 instead of 1,
    // which gives the short and elsewhere refusals.
    testsupport::write_file("SHORT.RAW",
                            testsupport::keyed_file({"short", "BANK 1 3 1 EDS 1 0.5 0 0 ESD", raw[2]}));
    testsupport::write_file("SHIFT.RAW",
                            testsupport::keyed_file({"shift", "BANK 1 4 1 EDS 1.5 0.5 0 0 ESD", raw[2]}));
    testsupport::Terminal term("");
    std::string type = "PXEX";
    int prf = 0;
    try {
      powder::hstread(exp.unit(), runtime::kUnitOut, 1, type, prf);
      ADD_FAILURE() << c.name << ": no stop";
    } catch (const runtime::Stop& s) {
      EXPECT_EQ(s.status(), 1) << c.name;
      EXPECT_EQ(s.text(), "Error in HSTREAD") << c.name;
    }
    runtime::units().close(prf);
    EXPECT_EQ(type, "PXEX") << c.name;
    EXPECT_NE(term.output().find(c.message), std::string::npos) << c.name << "\n" << term.output();
    // Only the clump 0 case wrote a clump of 0; every other case wrote 1.
    EXPECT_EQ(exp.value_on_disk("HST  1 CHANS"),
              runtime::fmt("(5I10,I5)", {0, c.name == std::string("clump 0") ? 0 : 1, 0, 17, 0, 0}))
        << c.name;
  }
}

// Five data channels of 1 to 5 with ESD 1, and a spectrum of 10 to 50 with ESD 2, on the same
// binning; clump 2 pairs both.
TEST(Hstread, MeasuredSpectrumIsSummedIntoTheIncidentWords) {
  const std::vector<std::string> raw = {
      "ED data", "BANK 1 5 1 EDS 1 0.5 0 0 ESD",
      runtime::fmt("(10F8.0)", {1.f, 1.f, 2.f, 1.f, 3.f, 1.f, 4.f, 1.f, 5.f, 1.f})};
  const std::vector<std::string> spectrum = {
      "ED spectrum", "BANK 1 5 1 EDS 1 0.5 0 0 ESD",
      runtime::fmt("(10F8.0)", {10.f, 2.f, 20.f, 2.f, 30.f, 2.f, 40.f, 2.f, 50.f, 2.f})};
  auto r = histogram_records("ED.RAW", 0, 2, 50);
  r.insert(r.end() - 1, record("HST  1I ITYP", "   10"));
  r.insert(r.end() - 1, record("HST  1  MFIL", "  SPEC.RAW"));
  ExperimentFile exp(r);
  testsupport::write_file("ED.RAW", testsupport::keyed_file(raw));
  testsupport::write_file("SPEC.RAW", testsupport::keyed_file(spectrum));
  testsupport::Terminal term("");
  std::string type = "PXEX";
  int prf = 0;
  powder::hstread(exp.unit(), runtime::kUnitOut, 1, type, prf);
  EXPECT_EQ(exp.value_on_disk("HST  1  INAM"), "  ED spectrum");
  const auto p = points(prf, 1);
  EXPECT_FLOAT_EQ(p[0].position, 2.0f);  // channels at 1.5 and 2.0, each 0.5 wide: the middle of 1.5-2.5
  // Observed 3 = 1 + 2 and incident 30 = 10 + 20: the first pair of channels of each file is
  // summed.
  EXPECT_EQ(p[0].observed, 3.0f);
  EXPECT_EQ(p[0].incident, 30.0f);
  // 8 = 2² + 2², the squared spectrum ESDs of the pair summed; weight 2 sums the squared data ESDs
  // 1² + 1² in the same way.
  EXPECT_EQ(p[0].background, 8.0f);
  EXPECT_EQ(p[0].weight, 2.0f);
  runtime::units().close(prf);
  EXPECT_NE(term.output().find(" Incident spectrum read from file:\n SPEC.RAW"), std::string::npos);
}

// The DUMMY record asks for 10 channels of CONS binning that start at b1 with step b2; with clump
// 2, CHANS must come back with 5 points.
TEST(Hstgen, DummyPointsFromTheBinning) {
  struct Case {
    const char* type;
    float b1, b2;
    float pos1, width1, pos2;
  } cases[] = {
      {"PNTD", 1000, 10, 1005, 10, 1025},  // time of flight: channel centres
      {"PXCD", 1000, 5, 1000, 5, 1010},
  };
  for (const Case& c : cases) {
    ExperimentFile exp(
        {kDescr, record("HST  1 CHANS", runtime::fmt("(3I10)", {0, 2, 0})),
         record("HST  1 DUMMY", runtime::fmt("(I10,2X,A,4F10.3)", {10, "CONS    ", c.b1, c.b2, 0.0f, 0.0f})),
         kEnd});
    testsupport::Terminal term("");
    int prf = 0;
    try {
      powder::hstgen(exp.unit(), runtime::kUnitOut, 1, c.type, prf);
    } catch (const runtime::Stop&) {
      // Turns an unexpected stop into a failure that shows the printed text.
      FAIL() << term.output();
    }
    EXPECT_EQ(exp.value_on_disk("HST  1 CHANS"), runtime::fmt("(5I10)", {0, 2, 5, 1, 10})) << c.type;
    const auto p = points(prf, 5);
    // Consecutive points are two channels apart: 1005 to 1025 for step 10, and 1000 to 1010 for
    // step 5. The time-of-flight case adds half a step to the start; the constant-wavelength case
    // does not.
    EXPECT_EQ(p[0].position, c.pos1) << c.type;
    EXPECT_EQ(p[0].width, c.width1) << c.type;
    EXPECT_EQ(p[1].position, c.pos2) << c.type;
    // Dummy points carry 1 in observed, weight, background and incident.
    EXPECT_EQ(p[4].observed, 1.0f);
    EXPECT_EQ(p[4].weight, 1.0f);
    EXPECT_EQ(p[4].background, 1.0f);
    EXPECT_EQ(p[4].incident, 1.0f);
    runtime::units().close(prf);
    EXPECT_EQ(term.output(), " Generate dummy data set for histogram   1\n");
  }
}

}  // namespace
