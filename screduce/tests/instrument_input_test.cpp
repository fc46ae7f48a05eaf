// Loading the phase and the instrument: cell defaults and crystals, the instrument prefix, the axis
// senses from the instrument or the histogram, the goniometer matrix of a known instrument type, the
// time-channel tables of every table type, and the prompt for a histogram that has no goniometer chi.
#include "screduce/instrument_input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "cryst/cell.h"
#include "cryst/goniometer.h"
#include "runtime/stop.h"
#include "runtime/tests/experiment_fixture.h"
#include "runtime/tests/terminal_fixture.h"
#include "screduce/all.h"
#include "screduce/inst.h"

namespace {

using testsupport::ExperimentFile;
using testsupport::record;

// Appends the record keyed ZZZZZZZZZZZZ after the given lines, so every experiment built in this
// file ends with the same last record whatever the test puts before it.
std::vector<std::string> with_end(std::vector<std::string> lines) {
  lines.push_back(record("ZZZZZZZZZZZZ", "  Last EXP file record"));
  return lines;
}

// Only the crystal count and one offset are given, so the cell keeps its default of unit lengths
// and right angles; the key CRS12 lands in phase index 0, crystal index 1, while crystal index 0
// stays at zero.
TEST(Phasdat, DefaultsAndCrystals) {
  ExperimentFile exp(with_end({record(" EXPR NMXTLS", "    2"), record("CRS12 XD0   ", "       0.1      -0.2       0.3")}));
  screduce::phasdat(exp.unit(), 1);
  const cryst::Cell& c = cryst::cell();
  EXPECT_EQ(c.lengths[0], (cryst::Vec3{1.0f, 1.0f, 1.0f}));
  EXPECT_EQ(c.angles[0], (cryst::Vec3{90.0f, 90.0f, 90.0f}));
  EXPECT_EQ(screduce::inst().nmxtls[0], 2);
  EXPECT_EQ(screduce::inst().xd0[0][0], (cryst::Vec3{0, 0, 0}));
  EXPECT_EQ(screduce::inst().xd0[0][1], (cryst::Vec3{0.1f, -0.2f, 0.3f}));
}

// Ten crystals is one more than the limit of nine, so phasdat stops with status 1; capture
// collects both the printed error and the Stop.
TEST(Phasdat, MoreThanNineCrystalsAreRefused) {
  ExperimentFile exp(with_end({record(" EXPR NMXTLS", "   10")}));
  std::optional<runtime::Stop> stop;
  const std::string out = testsupport::capture([&] { screduce::phasdat(exp.unit(), 1); }, &stop);
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->status(), 1);
  EXPECT_EQ(out, " *** ERROR - Phase 1 has   10 crystals; at most 9 are possible ***\n");
}

// Three ways the prefix is chosen: instrument 2 with its own sense records, instrument 12 whose
// two digits fill the prefix as "INST12", and instrument 3 with no records at all, where the
// prefix falls back to the histogram's "HST  1" and the senses are read there.
TEST(Instdat, PrefixAndWhereTheSensesComeFrom) {
  struct Case {
    std::vector<std::string> lines;
    std::string prefix;
    float chir, phir, omgr;
  };
  const Case cases[] = {
      {{record("HST  1  INST", "    2"), record("INST 2CHIR  ", "        -1"), record("INST 2PHIR  ", "         1"),
        record("INST 2OMGR  ", "        -1")},
       "INST 2",
       -1, 1, -1},
      {{record("HST  1  INST", "   12"), record("INST12FILTYP", "  UNKNOWN "), record("INST12CHIR  ", "         1"),
        record("INST12PHIR  ", "        -1"), record("INST12OMGR  ", "         1")},
       "INST12",
       1, -1, 1},
      // No type and no chi sense for the instrument: the histogram carries its own.
      {{record("HST  1  INST", "    3"), record("HST  1CHIR  ", "        -1"), record("HST  1PHIR  ", "        -1"),
        record("HST  1OMGR  ", "         1")},
       "HST  1",
       -1, -1, 1},
  };
  // No case gives a DEDTIM record, so the dead time checked below is the value instdat sets when
  // that record is absent.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    ExperimentFile exp(with_end(c.lines));
    int h = 1;
    // h is passed by reference because instdat may replace the histogram number, as the prompt
    // test below shows.
    screduce::instdat(exp.unit(), h);
    EXPECT_EQ(screduce::inst().instpfx, c.prefix);
    EXPECT_EQ(cryst::set_angs().chir, c.chir);
    EXPECT_EQ(cryst::set_angs().phir, c.phir);
    EXPECT_EQ(cryst::set_angs().omgr, c.omgr);
    EXPECT_FLOAT_EQ(screduce::inst().dedtim, 1.2e-05f);
  }
}

// A known instrument type: its detector records, the histogram's goniometer, and what instdat derives.
std::vector<std::string> area_detector(const std::string& wlbox, std::vector<std::string> more = {},
                                       const std::string& wlnum = "4 channels") {
  // Three histograms of types SNT, SNT and PNT; histograms 1 and 2 both use instrument 1, but only
  // histogram 1 has goniometer records, which the prompt test relies on.
  std::vector<std::string> l = {
      record(" EXPR  NHST ", "    3"), record(" EXPR  HTYP1", "  SNT  SNT  PNT "),
      record("HST  1  INST", "    1"), record("HST  2  INST", "    1"),
      record("INST 1FILTYP", "  SCD AREA"), record("INST 1CHIR  ", "         1"),
      record("INST 1PHIR  ", "         1"), record("INST 1OMGR  ", "         1"),
      record("INST 1BCHI  ", "       1.0"), record("INST 1BOMGA ", "       2.0"),
      record("INST 1DEDTIM", "       2.5"), record("INST 1TBIN  ", "   0.50000"),
      record("INST 1WLBOX ", wlbox),      record("HST  1CHI   ", "      30.0"),
      record("HST  1PHI   ", "  45.00000"), record("HST  1OMEGA ", "  10.00000"),
      record("HST  1OMEGAD", "       5.0"), record("HST  1XNUM  ", "128"),
      record("HST  1DETD  ", "  20.00000"), record("HST  1WLNUM ", wlnum)};
  l.insert(l.end(), more.begin(), more.end());
  return with_end(l);
}

// OMEGA 10 plus OMEGAD 5 gives omega 15, and DEDTIM 2.5 is stored as 2.5e-6; the base offsets
// BOMGA 2 and BCHI 1 go only into the matrix.
TEST(Instdat, KnownTypeGoniometer) {
  ExperimentFile exp(area_detector("0"));
  int h = 1;
  screduce::instdat(exp.unit(), h);
  const cryst::SetAngs& g = cryst::set_angs();
  EXPECT_EQ(g.chi, 30.0f);
  EXPECT_EQ(g.phi, 45.0f);
  EXPECT_EQ(g.omega, 15.0f);
  // Rotation omega (15 + 2) about z, chi (30 + 1) about x, phi 45 about z, applied right to left.
  cryst::Mat3 r1, r2, r3, d, t, want;
  // The expected matrix is built from the same rotation helper: omega 15 + 2 = 17 about axis 3,
  // chi 30 + 1 = 31 about axis 1, phi 45 about axis 3; the derivative d is thrown away.
  cryst::makmatd(17.0f, 3, r1, d);
  cryst::makmatd(31.0f, 1, r2, d);
  cryst::makmatd(45.0f, 3, r3, d);
  cryst::prodmm(r2, r3, t);
  cryst::prodmm(r1, t, want);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(g.gonmat.v[static_cast<std::size_t>(i)], want.v[static_cast<std::size_t>(i)], 1e-6);
  cryst::Mat3 prod;
  // Only the diagonal of gonmat times goninv is checked, each entry near 1.
  cryst::prodmm(g.gonmat, g.goninv, prod);
  for (int i = 1; i <= 3; ++i) EXPECT_NEAR(prod(i, i), 1.0f, 1e-6);
  // XNUM 128 gives 128 by 64 pixels, WLNUM "4 channels" gives 4 channels from its leading number,
  // DETD 20 gives detd2 = 20 squared = 400.
  EXPECT_EQ(screduce::all().xnum, 128);
  EXPECT_EQ(screduce::all().ynum, 64);
  EXPECT_EQ(screduce::all().nchan, 4);
  EXPECT_FLOAT_EQ(screduce::inst().dedtim, 2.5e-6f);
  EXPECT_EQ(screduce::inst().detd2, 400.0f);
  EXPECT_EQ(screduce::inst().tbin, 0.5f);
  EXPECT_EQ(screduce::inst().timdly, 1000.0f);
}

// A pixel count that is no number or beyond a million ends the run with its record named.
TEST(Instdat, PixelCountsThatAreNoCountsStop) {
  // Too large, negative, zero and beyond a million: each must stop with status 1 and name the XNUM
  // record.
  for (const char* xnum : {"1E30", "-1", "0E50", "2147483647"}) {
    SCOPED_TRACE(xnum);
    auto lines = area_detector("0");
    // Only the XNUM record is swapped, matched by its key at the start of the line.
    for (auto& l : lines)
      if (l.rfind("HST  1XNUM  ", 0) == 0) l = record("HST  1XNUM  ", xnum);
    ExperimentFile exp(lines);
    testsupport::Terminal term("");
    int h = 1;
    try {
      screduce::instdat(exp.unit(), h);
      ADD_FAILURE() << "no stop";
    } catch (const runtime::Stop& s) {
      EXPECT_EQ(s.status(), 1);
    }
    EXPECT_NE(term.output().find(" *** ERROR - Record HST  1XNUM  : the pixel count"), std::string::npos)
        << term.output();
  }
}

// Type 1 doubles its step every 32 channels: 1..32 step 1, 33 = 32 + 2 = 34, 64 = 34 + 31 x 2 =
// 96, 65 = 96 + 4 = 100, 97 = 100 + 31 x 4 + 8 = 232, 128 = 232 + 31 x 8 = 480; type 3 stores TMIN
// 100 as timdly and gives channel n the next TOF less 100 (200 - 100, 260 - 100, 330 - 100), the
// last channel TMAX 900 - 100 = 800.
TEST(Gettimtbl, TableTypes) {
  struct Case {
    const char* wlbox;
    std::vector<std::string> more;
    std::vector<std::pair<int, float>> times;  // channel, time
    int type_after;
    std::string message;
    float timdly;
  };
  const Case cases[] = {
      {"0", {}, {{1, 1}, {4, 4}}, 0, "", 1000.0f},
      {"1", {}, {{1, 1}, {32, 32}, {33, 34}, {64, 96}, {65, 100}, {97, 232}, {128, 480}}, 1, "", 1000.0f},
      {"2",
       {record("HST  1TMPLOC", "    2"), record("HST  2TIME 1", "  10.0  20.0  30.0  40.0")},
       {{1, 10}, {2, 20}, {4, 40}},
       2,
       "",
       1000.0f},
      {"3",
       {record("HST  1TMIN  ", "100.0 us"), record("HST  1TMAX  ", "900"),
        record("HST  1TOF  1", "   150.0   200.0   260.0   330.0")},
       {{1, 100}, {2, 160}, {3, 230}, {4, 800}},
       2,
       "",
       100.0f},
      // The table is left as the case before left it.
      {"7", {}, {{1, 100}}, 7, " **** INSTDAT ERROR ****  ILLEGAL VALUE FOR WLBOX\n *      WLBOX =    7\n", 1000.0f},
  };
  // The cases share the state of inst() and run in order: the WLBOX 7 case expects channel 1 still
  // at 100 from the type 3 case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wlbox);
    ExperimentFile exp(area_detector(c.wlbox, c.more));
    int h = 1;
    const std::string out = testsupport::capture([&] { screduce::instdat(exp.unit(), h); });
    EXPECT_EQ(out, c.message);
    EXPECT_EQ(screduce::inst().wlbox, c.type_after);
    EXPECT_EQ(screduce::inst().timdly, c.timdly);
    for (const auto& [ch, t] : c.times) EXPECT_EQ(screduce::inst().timtbl[static_cast<std::size_t>(ch - 1)], t) << ch;
    if (std::string(c.wlbox) == "1") {
      EXPECT_FLOAT_EQ(screduce::inst().tbin, 12.8f);
    }
  }
}

// WLNUM 501 is one channel beyond the 500 the time table holds, so instdat stops with status 1.
TEST(Gettimtbl, MoreChannelsThanTheTableHoldsAreRefused) {
  ExperimentFile exp(area_detector("0", {}, "501"));
  int h = 1;
  std::optional<runtime::Stop> stop;
  const std::string out = testsupport::capture([&] { screduce::instdat(exp.unit(), h); }, &stop);
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->status(), 1);
  EXPECT_EQ(out, " *** ERROR - Histogram 1 has     501 time channels; at most 500 are possible ***\n");
}

// Histogram 2 has no chi; 5 is beyond NHST 3 and 3 is a PNT histogram, so only 1 is accepted,
// after three prompts, and h comes back as 1.
TEST(Instdat, AsksForAHistogramWithGoniometerData) {
  ExperimentFile exp(area_detector("0"));
  {
    testsupport::Terminal term("5\n3\n1\n");
    int h = 2;
    screduce::instdat(exp.unit(), h);
    EXPECT_EQ(h, 1);
    const std::string out = term.output();
    EXPECT_EQ(out.substr(0, 52), " No data present for Histogram   2 in TEST.EXP\n Ente");
    EXPECT_EQ(std::count(out.begin(), out.end(), '>'), 3) << out;  // asked until a single-crystal one
    EXPECT_EQ(cryst::set_angs().chi, 30.0f);
  }
  {
    // With no input left to answer the prompt, instdat ends the run with a Stop.
    testsupport::Terminal term("");
    int h = 2;
    EXPECT_THROW(screduce::instdat(exp.unit(), h), runtime::Stop);
  }
}

}  // namespace
