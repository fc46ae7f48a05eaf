/*
 * Tests the channel-to-position maps: timemap builds a segment map in the global timemapcom from a
 * binning type, four coefficients and a channel count. cntotof turns a channel into a position,
 * width and status, and toftocn turns a position back into a channel. redtmap loads a TIME_MAP
 * block from a raw file into the same global state. Because that state persists, each test builds
 * its map before converting. Fixture rows from binning.tsv are compared channel by channel and
 * probe by probe, and further cases pin the ends of the range, the refusals and the loaded map.
 */
#include "powder/timemap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "powder/tests/raw_fixture.h"
#include "runtime/records/format.h"
#include "runtime/tests/terminal_fixture.h"
#include "testsupport/testsupport.h"

namespace {

using powder::cntotof;
using powder::timemap;
using powder::timemapcom;
using powder::toftocn;

// Expected position, width and status for one channel.
struct ChannelRow {
  int ch;
  double position, width;
  int status;
};
// A position with the channel and status that toftocn must give for it.
struct ProbeRow {
  float position;
  int channel, status;
};
// One binning from the fixture: type, four coefficients, channel count, and the expected rows.
struct BinningCase {
  std::string name, type;
  std::array<float, 4> coef{};
  int nch = 0;
  std::vector<ChannelRow> channels;
  std::vector<ProbeRow> probes;
};

// Fields are split on tabs. A "case" line starts a case, and "ch" and "probe" lines attach to the
// latest one.
std::vector<BinningCase> load_cases() {
  std::ifstream in(std::string(FIXTURE_DIR) + "/binning.tsv");
  std::vector<BinningCase> cases;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string cell;
    while (std::getline(ss, cell, '\t')) f.push_back(cell);
    if (f[0] == "case") {
      BinningCase c;
      c.name = f[1];
      c.type = f[2];
      for (int i = 0; i < 4; ++i)
        c.coef[static_cast<std::size_t>(i)] = std::stof(f[static_cast<std::size_t>(3 + i)]);
      c.nch = std::stoi(f[7]);
      cases.push_back(c);
    } else if (f[0] == "ch") {
      cases.back().channels.push_back({std::stoi(f[1]), std::stod(f[2]), std::stod(f[3]), std::stoi(f[4])});
    } else if (f[0] == "probe") {
      cases.back().probes.push_back({std::stof(f[1]), std::stoi(f[2]), std::stoi(f[3])});
    }
  }
  return cases;
}

TEST(Binning, EveryChannelAndProbeOfEveryTypeAgreesWithTheFormulas) {
  const std::vector<BinningCase> cases = load_cases();
  ASSERT_EQ(cases.size(), 10u);
  testsupport::Terminal term("");
  for (const BinningCase& c : cases) {
    int status = -1;
    timemap(c.type, c.coef, c.nch, status);
    ASSERT_EQ(status, 0) << c.name;
    // CONS and LOG6 must match exactly. Other types use a relative tolerance, so position 5000
    // allows 0.1 and width 5 allows 0.001.
    const bool map = c.type == "CONS" || c.type == "LOG6";
    int mismatches = 0;
    for (const ChannelRow& r : c.channels) {
      float pos = -1, width = -1;
      int st = -1;
      cntotof(r.ch, pos, width, st);
      EXPECT_EQ(st, r.status) << c.name << " channel " << r.ch;
      if (map) {
        if (pos != static_cast<float>(r.position) || width != static_cast<float>(r.width)) ++mismatches;
      } else {
        const double tp = 2e-5 * std::max(1.0, std::fabs(r.position));
        const double tw = 2e-4 * std::max(1e-3, std::fabs(r.width));
        if (std::fabs(pos - r.position) > tp || std::fabs(width - r.width) > tw) {
          if (++mismatches < 5)
            ADD_FAILURE() << c.name << " channel " << r.ch << ": " << pos << " " << width << " expected "
                          << r.position << " " << r.width;
        }
      }
    }
    EXPECT_EQ(mismatches, 0) << c.name;
    // This value is set to 0 so that probing does not start from whatever the previous case left.
    powder::toftocn_eds_channel() = 0;
    int wrong = 0;
    for (const ProbeRow& p : c.probes) {
      int ch = -1, st = -1;
      toftocn(p.position, ch, st);
      if (ch != p.channel || st != p.status) {
        if (++wrong < 5)
          ADD_FAILURE() << c.name << " probe " << p.position << ": channel " << ch << " status " << st
                        << " expected " << p.channel << " " << p.status;
      }
    }
    EXPECT_EQ(wrong, 0) << c.name;
    EXPECT_GT(c.probes.size(), 100u) << c.name;
  }
}

TEST(Binning, ConstantStepsKeepTheGapBeforeTheEndMarker) {
  int status = -1;
  // 2000 channels from 1000 in steps of 5 put channel 2000 at 1000 + 5 × 1999 = 10995. The end
  // marker, channel 2001, sits at 11005, not 11000.
  timemap("CONS", {1000, 5, 0, 0}, 2000, status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(timemapcom.ntmap, 2);
  struct Case {
    int ch;
    float position;
  } cases[] = {{1, 1000}, {2, 1005}, {2000, 10995}, {2001, 11005}};
  for (const Case& c : cases) {
    float pos, width;
    int st;
    cntotof(c.ch, pos, width, st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(pos, c.position) << c.ch;
    EXPECT_EQ(width, 5.0f);
  }
}

// Constant steps at the ends of the range that is taken: positions far outside it map to no channel
// or to the marker beyond the map, never to an overflowing channel number.
TEST(Binning, ConstantStepsAtTheEndsOfTheRangeAndPositionsFarOutside) {
  int status = -1;
  // Channel 7000 sits at -35000 + 10 × 6999 = 34990. Positions above the map give
  // kChannelBeyondMap and positions below it give channel 0, both with status 1.
  timemap("CONS", {-35000, 10, 0, 0}, 7000, status);
  ASSERT_EQ(status, 0);
  struct Case {
    float position;
    int channel;
    int status;
  } cases[] = {{-35000, 1, 0},          {-34990, 2, 0},      {34990, 7000, 0},
               {1E30f, powder::kChannelBeyondMap, 1}, {3.0E5f, powder::kChannelBeyondMap, 1}, {-1E30f, 0, 1},
               {-3.0E5f, 0, 1}};
  for (const Case& c : cases) {
    int ch = -7, st = -1;
    toftocn(c.position, ch, st);
    EXPECT_EQ(ch, c.channel) << c.position;
    EXPECT_EQ(st, c.status) << c.position;
  }
}

// CONS serves time of flight in microseconds too: a long bank (1 to 100 ms in 5 us steps) is mapped.
TEST(Binning, ConstantStepsOfALongTimeOfFlightBank) {
  int status = -1;
  // The last channel, 19800, sits at 1000 + 5 × 19799 = 99995.
  timemap("CONS", {1000, 5, 0, 0}, 19800, status);
  ASSERT_EQ(status, 0);
  int ch = -1, st = -1;
  toftocn(99995.0f, ch, st);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(ch, 19800);
  float pos = 0, width = 0;
  cntotof(19800, pos, width, st);
  EXPECT_EQ(st, 0);
  EXPECT_FLOAT_EQ(pos, 99995.0f);
}

TEST(Binning, LogarithmicClockStartsItsFirstSegmentAtTheStartTime) {
  int status = -1;
  // At the clock of 100, the start time 1000 becomes 10000 ticks.
  timemap("LOG6", {1000, 102.4f, 0, 0}, 100, status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(timemapcom.clock, 100.0f);
  EXPECT_EQ(timemapcom.itmap[0].first, 10);
  EXPECT_EQ(timemapcom.itmap[0].start, 10000);
  EXPECT_EQ(timemapcom.itmap[0].width, 10);
}

TEST(Binning, TwoThetaThatDoesNotExistIs17000) {
  struct Case {
    const char* type;
    std::array<float, 4> coef;
    int ch;
  } cases[] = {{"CONQ", {8.0f, 0.1f, 1.6f, 0}, 1},
               {"COND", {0.7f, 0.01f, 1.54f, 0}, 1},
               {"COND", {0.5f, 0.5f, 1.54f, 0}, 2}};
  for (const Case& c : cases) {
    int status;
    timemap(c.type, c.coef, 10, status);
    float pos = 0, width = 0;
    int st = 0;
    cntotof(c.ch, pos, width, st);
    EXPECT_EQ(st, 1) << c.type;
    EXPECT_EQ(pos, 17000.0f) << c.type;
    EXPECT_EQ(width, 1.0f) << c.type;
  }
}

TEST(Binning, RefusedBinningsSayWhyAndLeaveNoMap) {
  struct Case {
    const char* type;
    std::array<float, 4> coef;
    const char* message;
  } cases[] = {
      {"WAVY", {1, 1, 0, 0}, " *** Unrecognized binning scheme: WAVY  ***"},
      {"LOG6", {1000, 100, 0, 0}, "  ***  Unrecognized lograthimic factor for Model 6 clock:  1.00E+02  ***"},
      {"CONS", {1000, 0, 0, 0}, " *** Unusable coefficients for binning scheme: CONS  ***"},
      // Beyond 2^30 - 1 ticks (107374.1823 units) either way: two positions' ticks could differ by more
      // than an integer holds.
      {"CONS", {-200000, 55, 0, 0}, " *** Unusable coefficients for binning scheme: CONS  ***"},
      {"CONS", {107374, 1, 0, 0}, " *** Unusable coefficients for binning scheme: CONS  ***"},
      {"CONS", {0, 1E30f, 0, 0}, " *** Unusable coefficients for binning scheme: CONS  ***"},
      {"SLOG", {0, 1, 1, 0}, " *** Unusable coefficients for binning scheme: SLOG  ***"},
      {"EDS", {0, 0, 1, 0}, " *** Unusable coefficients for binning scheme: EDS   ***"},
      {"CONQ", {0, 0.1f, 0, 0}, " *** Unusable coefficients for binning scheme: CONQ  ***"},
  };
  for (const Case& c : cases) {
    testsupport::Terminal term("");
    int previous = 0;
    // A usable map is built first, so the test shows that a refusal clears it: ntmap is 0 and both
    // conversions then fail.
    timemap("CONS", {1, 1, 0, 0}, 10, previous);
    int status = 0;
    timemap(c.type, c.coef, 10, status);
    EXPECT_EQ(status, 1) << c.type;
    EXPECT_EQ(timemapcom.ntmap, 0) << c.type;
    EXPECT_EQ(term.output(), std::string(c.message) + "\n") << c.type;
    float pos, width;
    int st = 0;
    cntotof(5, pos, width, st);
    EXPECT_EQ(st, 1) << c.type;
    int ch = -1;
    toftocn(1000.0f, ch, st);
    EXPECT_EQ(st, 1) << c.type;
    EXPECT_EQ(ch, 0) << c.type;
  }
}

TEST(Binning, InversesAreNotIdentities) {
  // A channel's position is its start for time of flight: the position of channel 2 reads back as
  // channel 2, a time equal to a segment start belongs to the segment before.
  int status;
  // Channel 2 starts at 1005.
  timemap("CONS", {1000, 5, 0, 0}, 100, status);
  int ch, st;
  toftocn(1005.0f, ch, st);
  EXPECT_EQ(ch, 2);
  toftocn(1004.99f, ch, st);
  EXPECT_EQ(ch, 1);
  // SLOG positions are channel centres shifted by half a width: the nearest channel of a position is
  // one below its own channel.
  timemap("SLOG", {1000, 1e6f, 0.01f, 0}, 100, status);
  float pos, width;
  cntotof(50, pos, width, st);
  toftocn(pos, ch, st);
  EXPECT_EQ(ch, 49);
}

// The time-map block of the worked example: one segment (channel 1, start 10000 ticks, width 10) ending
// at 20000 ticks, clock 100 ns.
std::vector<std::string> time_map_file(int segments = 1) {
  // The file is a title line, a BANK header, and one record of ten data values. Then comes the
  // TIME_MAP header for map 7 with its value count and record count, and the values themselves,
  // eight columns each and ten per record.
  std::vector<std::string> lines = {"Time map test", "BANK 1 5 1 CONS 1000 5 0 0 ESD"};
  lines.push_back(runtime::fmt("(10F8.0)", {1.0f, 1.0f, 2.0f, 1.0f, 3.0f, 1.0f, 4.0f, 1.0f, 5.0f, 1.0f}));
  std::vector<int> values;
  for (int k = 0; k < segments; ++k) {
    // Each segment is a triple of first channel, start tick and width. Segment k starts 10000
    // ticks after segment k-1.
    values.push_back(1 + 1000 * k);
    values.push_back(10000 + 10000 * k);
    values.push_back(10);
  }
  // The closing value is the end tick of the last segment.
  values.push_back(10000 + 10000 * segments);
  const int nval = static_cast<int>(values.size());
  // The record count rounds up: 4 values need 1 record, and 3073 values need 308.
  lines.push_back(runtime::fmt("(A,I3,I6,I6,A)", {"TIME_MAP", 7, nval, (nval + 9) / 10, " TIME_MAP 100"}));
  for (std::size_t i = 0; i < values.size(); i += 10) {
    std::string rec;
    for (std::size_t j = i; j < std::min(values.size(), i + 10); ++j)
      rec += runtime::fmt("(I8)", {values[j]});
    lines.push_back(rec);
  }
  return lines;
}

TEST(TimeMap, LoadedMapOfTheWorkedExample) {
  testsupport::ScratchDir dir;
  ASSERT_TRUE(powdertest::open_raw("MAP.RAW", time_map_file(), 40));
  int end = 0, status = -1;
  powder::redtmap(40, 2, 7, end, status);
  runtime::units().close(40);
  ASSERT_EQ(status, 0);
  // 1000 channels of 10 ticks fill 10000 to 20000. The map gains a closing entry at channel 1002
  // with start 20000 and width 0.
  EXPECT_EQ(end, 1001);
  EXPECT_EQ(timemapcom.ntmap, 2);
  EXPECT_EQ(timemapcom.btype, "TIME");
  EXPECT_EQ(timemapcom.itmap[1].first, 1002);
  EXPECT_EQ(timemapcom.itmap[1].start, 20000);
  EXPECT_EQ(timemapcom.itmap[1].width, 0);
  float pos, width;
  int st;
  // 10000 ticks at 100 ns is 1000, and 10 ticks is a width of 1.
  cntotof(1, pos, width, st);
  EXPECT_EQ(pos, 1000.0f);
  EXPECT_EQ(width, 1.0f);
  EXPECT_EQ(st, 0);
  cntotof(1003, pos, width, st);
  EXPECT_EQ(st, 1);
  int ch;
  toftocn(2500.0f, ch, st);
  EXPECT_EQ(ch, 100000);
  EXPECT_EQ(st, 1);
  toftocn(900.0f, ch, st);
  EXPECT_EQ(ch, 0);
  EXPECT_EQ(st, 1);
  // 1500.5 is 15005 ticks, (15005 - 10000) / 10 = 500.5 widths past the start, which falls in
  // channel 501.
  toftocn(1500.5f, ch, st);
  EXPECT_EQ(ch, 501);
  EXPECT_EQ(st, 0);
}

TEST(TimeMap, MissingOversizedAndBadBlocks) {
  testsupport::ScratchDir dir;
  testsupport::Terminal term("");
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    int map;
    int status;
    const char* message;
  } cases[] = {
      {"no such map", time_map_file(), 8, 2, ""},
      {"1024 segments", time_map_file(1024), 7, 1,
       " *** Time map    7 has    3073 values: it needs 4 to 3070  ***"},
      {"bad header", {"t", "BANK 1 five 1 CONS 1 1 0 0"}, 7, 1, " **** ERROR *****"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(powdertest::open_raw("MAP.RAW", c.lines, 40));
    // Only the output written by this case is searched.
    const std::string before = term.output();
    int end = 0, status = -1;
    powder::redtmap(40, 2, c.map, end, status);
    runtime::units().close(40);
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_NE(term.output().substr(before.size()).find(c.message), std::string::npos)
        << c.name << term.output();
  }
}

}  // namespace
