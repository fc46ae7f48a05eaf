// TRISMEL: the sort, the index packing and the uncertainty code, then whole runs on the experiment of
// scripts/gen_trismel_fixture.py, whose tables are read back column by column against the values the
// script computed with numpy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "reports/lsresults/tests/stopped_part.h"
#include "reports/trismel/hkltable.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;

TEST(HklTableSort, OrdersSignedKeysAndCarriesTheValues) {
  std::mt19937 rng(7);
  for (int n : {0, 1, 2, 15, 16, 17, 100, 2000}) {
    std::vector<std::int64_t> key(static_cast<std::size_t>(n));
    std::vector<float> a1(key.size()), a2(key.size()), a3(key.size());
    for (std::size_t i = 0; i < key.size(); ++i) {
      key[i] = static_cast<std::int64_t>(rng() % 400) - 200;  // many ties, both signs
      a1[i] = static_cast<float>(key[i]);
      a2[i] = 2.0f * static_cast<float>(key[i]);
      a3[i] = static_cast<float>(i);
    }
    std::vector<std::int64_t> want = key;
    std::sort(want.begin(), want.end());
    std::vector<int> index(key.size());
    reports::sort1(n, 3, key, index, a1, a2, a3);
    EXPECT_EQ(key, want) << n;
    for (std::size_t i = 0; i < key.size(); ++i) {
      EXPECT_EQ(a1[i], static_cast<float>(key[i]));
      EXPECT_EQ(a2[i], 2.0f * static_cast<float>(key[i]));
      EXPECT_EQ(a3[i], static_cast<float>(index[i]));
    }
  }
}

TEST(HklTableKeys, PackUnpackAndSplitRoundTrip) {
  for (int s : {-120, -81, -1, 0, 1, 82, 300}) {
    for (int m : {-255, -1, 0, 1, 255}) {
      for (int f : {-255, -7, 0, 7, 255}) {
        std::array<int, 3> ind{};
        reports::unpack(reports::pack_indices(s, m, f), ind);
        EXPECT_EQ(ind, (std::array<int, 3>{s, m, f})) << s << " " << m << " " << f;
        // Histogram 99 of crystal 9 does not carry into the packed code.
        for (auto [h, c] : {std::pair{1, 1}, {99, 9}, {50, 2}}) {
          std::int64_t packed = 0;
          int rest = 0;
          reports::split_key(reports::make_key(reports::pack_indices(s, m, f), h, c), packed, rest);
          EXPECT_EQ(packed, reports::pack_indices(s, m, f));
          EXPECT_EQ(rest, h + 50 * (c - 1));
        }
      }
    }
  }
  // Keys order by slow, medium and fast index, then histogram and crystal.
  EXPECT_LT(reports::make_key(reports::pack_indices(0, 5, 200), 99, 9),
            reports::make_key(reports::pack_indices(0, 6, -200), 1, 1));
  EXPECT_LT(reports::make_key(reports::pack_indices(-1, 255, 255), 1, 1),
            reports::make_key(reports::pack_indices(0, -255, -255), 1, 1));
}

TEST(HklTableSigma, EncodedMantissaAndExponent) {
  struct Case {
    float value;
    int code;
  } cases[] = {{-12.3f, -1239},
               {12.3f, 1239},
               {579.0f, 5790},
               {0.0f, 0},
               {1.0e-4f, 0},
               {0.0123f, 127},
               {1.23e9f, 123005},
               // Mantissas longer than a code holds (damaged data files) keep the longest that fits.
               {3.0e38f, 2147483635},
               {-3.0e38f, -2147483635}};
  for (const auto& c : cases) EXPECT_EQ(reports::encode_sigma(c.value), c.code) << c.value;
}

TEST(HklTableCells, NumbersAreRoundedAndHeldToAnInt) {
  struct Case {
    double value;
    int number;
  } cases[] = {{12.5, 13},         {-12.5, -13},         {0.0, 0}, {2147483647.0, 2147483647},
               {1e30, 2147483647}, {-1e30, -2147483647}, {NAN, 0}, {INFINITY, 2147483647}};
  for (const auto& c : cases) EXPECT_EQ(reports::cell_number(c.value), c.number) << c.value;
}

struct Expected {
  std::string group;
  int h, k, l, rest, fo, fc;
  double sigma;
};

std::vector<Expected> expected(const std::string& group) {
  std::ifstream in(std::string(FIXTURE_DIR) + "/expected.tsv");
  std::vector<Expected> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    Expected e;
    s >> e.group >> e.h >> e.k >> e.l >> e.rest >> e.fo >> e.fc >> e.sigma;
    if (e.group == group) out.push_back(e);
  }
  return out;
}

struct Row {
  int h, k, l, rest = 0, fo, fc;
  double sigma = 0;
};

// Reads the table pages of a table file: after each page header, page lines of columns irec wide
// behind the margin; within a page column by column, top to bottom. Headings read "K=  k  L=  l" for
// fast H and slow L. groups: (irec, rows) in the order the tables were written.
std::vector<Row> read_tables(const std::string& text, int margin, int w, int ws,
                             std::vector<std::pair<int, int>> groups) {
  std::vector<std::vector<std::string>> pages;
  std::istringstream in(text);
  std::string line;
  bool in_page = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '1') {
      pages.emplace_back();
      in_page = true;
      continue;
    }
    if (in_page) pages.back().push_back(line);
  }
  std::vector<Row> rows;
  std::size_t g = 0;
  int in_group = 0;
  static const std::regex heading(R"(\s*K=\s*(-?\d+)\s+L=\s*(-?\d+)\s*)");
  for (const auto& page : pages) {
    if (page.size() < 2 || page[1].find("K=") == std::string::npos) continue;  // banner and legend pages
    const int irec = groups[g].first;
    const bool hist = g == 0 && groups.size() > 1;
    for (int c = 0; c * irec + margin < 132; ++c) {
      int k = 0, l = 0;
      for (const std::string& pl : page) {
        const std::size_t at = static_cast<std::size_t>(margin + c * irec);
        if (pl.size() <= at) continue;
        std::string cell = pl.substr(at, static_cast<std::size_t>(irec));
        if (cell.find_first_not_of(' ') == std::string::npos) continue;
        std::smatch m;
        if (std::regex_match(cell, m, heading)) {
          k = std::stoi(m[1]);
          l = std::stoi(m[2]);
          continue;
        }
        Row r;
        try {
          r.k = k;
          r.l = l;
          r.h = std::stoi(cell.substr(0, 4));
          r.fo = std::stoi(cell.substr(4, static_cast<std::size_t>(w)));
          r.fc = std::stoi(cell.substr(static_cast<std::size_t>(4 + w), static_cast<std::size_t>(w)));
          if (ws > 0) {
            const std::size_t s0 = static_cast<std::size_t>(4 + 2 * w);
            const int mantissa = std::stoi(cell.substr(s0, static_cast<std::size_t>(ws - 2)));
            const char sign = cell[s0 + static_cast<std::size_t>(ws - 2)];
            const int e = cell[s0 + static_cast<std::size_t>(ws - 1)] - '0';
            r.sigma = mantissa * std::pow(10.0, sign == '-' ? -e : e);
          }
          if (hist) r.rest = std::stoi(cell.substr(static_cast<std::size_t>(irec - 3)));
        } catch (const std::exception&) {
          ADD_FAILURE() << "cell [" << cell << "] irec " << irec;
          continue;
        }
        rows.push_back(r);
        if (++in_group == groups[g].second && g + 1 < groups.size()) {
          ++g;
          in_group = 0;
        }
      }
    }
  }
  return rows;
}

class TrismelRun : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& e : fs::directory_iterator(FIXTURE_DIR)) {
      if (e.path().filename().string().rfind("T.", 0) == 0)
        fs::copy_file(e.path(), dir_.path() / e.path().filename());
    }
  }
  testsupport::RunResult run(const std::string& input) {
    auto r = testsupport::run(TRISMEL_PROGRAM, {"T"}, input, dir_.path());
    // The experiment and the reflection files are only read.
    for (const char* f : {"T.EXP", "T.S01", "T.S02", "T.R03"}) {
      EXPECT_EQ(testsupport::read_file(dir_.path() / f), testsupport::read_file(fs::path(FIXTURE_DIR) / f))
          << f;
    }
    return r;
  }
  std::string table() { return testsupport::read_file(dir_.path() / "T.TBL"); }
  testsupport::ScratchDir dir_;
};

int column_width(const std::string& out) {
  static const std::regex pages(R"( Pages can have +(\d+) +(\d+) character columns)");
  std::smatch m;
  if (!std::regex_search(out, m, pages)) {
    ADD_FAILURE() << out;
    return 14;
  }
  return std::stoi(m[2]);
}

void expect_rows(const std::vector<Row>& got, const std::vector<Expected>& want, bool sigma, bool hist) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    const auto& g = got[i];
    const auto& e = want[i];
    EXPECT_EQ(std::vector<int>({g.h, g.k, g.l, g.fo, g.fc}), std::vector<int>({e.h, e.k, e.l, e.fo, e.fc}))
        << i;
    if (hist) {
      EXPECT_EQ(g.rest, e.rest) << i;
    }
    if (sigma) {
      EXPECT_NEAR(g.sigma, e.sigma, 1e-6 * std::fabs(e.sigma) + 1e-9) << i;
    }
  }
}

TEST_F(TrismelRun, SingleCrystalGroupsReadBackInIndexOrder) {
  // Fast H, slow L; single crystal with uncertainties; margin 1, N 1, 2 columns, 30 lines.
  const auto r = run("H\nL\nS\nY\n1\n1\n2\n30\nY\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "STOP TRISMEL completed statement executed\n");
  const int width = column_width(r.out);
  const int w = (width - 6 - 4 - 3) / 2;
  const auto tof = expected("tof");
  const auto cw = expected("cw");
  const auto rows =
      read_tables(table(), 1, w, 6, {{width, static_cast<int>(tof.size())}, {std::max(width - 3, 14), 0}});
  ASSERT_EQ(rows.size(), tof.size() + cw.size());
  expect_rows({rows.begin(), rows.begin() + static_cast<long>(tof.size())}, tof, true, true);
  expect_rows({rows.begin() + static_cast<long>(tof.size()), rows.end()}, cw, true, false);
  EXPECT_NE(table().find("   Column 5 - gives the histogram in which the reflection was measured"),
            std::string::npos);
  EXPECT_NE(r.out.find(" There are   70 reflections in histogram  1\n"), std::string::npos);
  EXPECT_NE(r.out.find(" Phase  1 has  2 crystals\n"), std::string::npos);
  // Every table page stays within its length.
  std::istringstream in(table());
  std::string line;
  int on_page = 0, longest = 0;
  bool table_page = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '1') {
      on_page = 0;
      table_page = false;
    }
    table_page = table_page || line.find("K=") != std::string::npos;
    ++on_page;
    if (table_page) longest = std::max(longest, on_page);
  }
  EXPECT_LE(longest, 30);
}

TEST_F(TrismelRun, PowderGroupOfExtractedReflections) {
  // '?' first lists the choices; powder has no uncertainty column.
  const auto r = run("H\nL\n?\nP\n1\n1\n2\n40\nY\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(" Your options are\n  P - Process Powder data\n  S - Process Single crystal data\n"),
            std::string::npos);
  const int width = column_width(r.out);
  const int w = (width - 4) / 2;
  const auto want = expected("powder3");
  const auto rows = read_tables(table(), 1, w, 0, {{width, static_cast<int>(want.size())}});
  expect_rows(rows, want, false, false);
  // The table's title names the histogram.
  EXPECT_TRUE(std::regex_search(table(), std::regex("\n1 +Garnet test tables +Histogram  3 +TRISMEL")));
}

TEST_F(TrismelRun, MissingScaleStopsInsteadOfDividingByZero) {
  std::string exp = testsupport::read_file(dir_.path() / "T.EXP");
  const auto at = exp.find("HST  1HSCALE");
  ASSERT_NE(at, std::string::npos);
  exp.replace(at, 12, "HST  1XSCALE");
  testsupport::write_file(dir_.path() / "T.EXP", exp);
  const auto r = testsupport::run(TRISMEL_PROGRAM, {"T"}, "H\nL\nS\nY\n", dir_.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(" *** ERROR - The scale record \"HST  1HSCALE\" is missing or zero ***"),
            std::string::npos);
}

// A single-crystal reflection record of phase 1, crystal 1 (code 11001), d 2 A, sigma 3, Fc 90, weight
// 0.1.
std::string reflection_record(float h, float k, float l, float fo) {
  std::array<std::int32_t, 36> words{};
  const float hkl[3] = {h, k, l};
  std::memcpy(&words[0], hkl, sizeof hkl);
  words[4] = 11001;
  const float d = 2.0f, sig = 3.0f, fc = 90.0f, wt = 0.1f;
  std::memcpy(&words[6], &d, 4);
  std::memcpy(&words[8], &fo, 4);
  std::memcpy(&words[9], &sig, 4);
  std::memcpy(&words[11], &fc, 4);
  std::memcpy(&words[16], &wt, 4);
  return std::string(reinterpret_cast<const char*>(words.data()), sizeof words);
}

TEST_F(TrismelRun, MoreThanTheStoreHoldsStops) {
  // Histogram 1 with 25001 reflections that are all taken.
  std::string records;
  for (int i = 0; i < 25001; ++i)
    records += reflection_record(static_cast<float>(i % 7), static_cast<float>(i / 7 % 7), 1.0f, 100.0f);
  testsupport::write_file(dir_.path() / "T.S01", records);
  std::string exp = testsupport::read_file(dir_.path() / "T.EXP");
  const auto at = exp.find("HST  1 NREF    70");
  ASSERT_NE(at, std::string::npos);
  exp.replace(at, 17, "HST  1 NREF 25001");
  testsupport::write_file(dir_.path() / "T.EXP", exp);
  const auto r = testsupport::run(TRISMEL_PROGRAM, {"T"}, "H\nL\nS\nY\n", dir_.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "STOP TRISMEL terminated for lack of storage statement executed\n");
  EXPECT_NE(r.out.find("\n More than 25000 data are on the input file\n"), std::string::npos);
  EXPECT_NE(table().find("\n More than 25000 data are on the input file\n"), std::string::npos);
}

// The experiment is opened for reading: an older version is warned about, not upgraded in place.
TEST_F(TrismelRun, AnOlderExperimentIsNotUpgraded) {
  std::string exp = testsupport::read_file(dir_.path() / "T.EXP");
  const auto at = exp.find("     VERSION    6");
  ASSERT_NE(at, std::string::npos);
  exp.replace(at, 17, "     VERSION    5");
  testsupport::write_file(dir_.path() / "T.EXP", exp);
  const auto r = testsupport::run(TRISMEL_PROGRAM, {"T"}, "H\nL\nS\nY\n1\n1\n2\n30\nY\n", dir_.path());
  EXPECT_NE(r.out.find(" **** WARNING *****   This is an old EXP file"), std::string::npos) << r.out;
  EXPECT_EQ(testsupport::read_file(dir_.path() / "T.EXP"), exp);
}

// A refused layout answer is asked again on a new line, where "/" takes the default; reflections whose
// indices the table cannot hold, or whose values are no numbers, are left out and counted.
TEST_F(TrismelRun, RefusedAnswersAndUnusableReflections) {
  std::string records;
  struct Refl {
    float h, k, l, fo;
  };
  for (const Refl& f : {Refl{1, 2, 3, 100.0f}, Refl{300, 0, 1, 100.0f}, Refl{1, 1, 1, std::nanf("")},
                        Refl{std::nanf(""), 0, 1, 100.0f}, Refl{2, 0, 0, 50.0f}})
    records += reflection_record(f.h, f.k, f.l, f.fo);
  testsupport::write_file(dir_.path() / "T.S01", records);
  std::string exp = testsupport::read_file(dir_.path() / "T.EXP");
  const auto at = exp.find("HST  1 NREF    70");
  ASSERT_NE(at, std::string::npos);
  exp.replace(at, 17, "HST  1 NREF     5");
  testsupport::write_file(dir_.path() / "T.EXP", exp);
  const auto r = testsupport::run(TRISMEL_PROGRAM, {"T"}, "H\nL\nS\nY\n0\n/\n1\n2\n30\nY\n", dir_.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(" *** ERROR - 0 is not 1 to 20 ***\n Number of lead spaces wanted"), std::string::npos)
      << r.out;
  // Histogram 1 is read for the time-of-flight group and again for its own: 3 skipped each time.
  EXPECT_NE(r.out.find(" ***     6 reflections with indices beyond +-255 or values that are not numbers were skipped"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(testsupport::read_file(dir_.path() / "T.EXP"), exp);
}

TEST_F(TrismelRun, InputEndingEarlyStops) {
  const auto r = run("H\n");
  EXPECT_EQ(r.status, 1);
}

// The powder table of histogram 3, made from T.R03.
const char kPowderAnswers[] = "H\nL\nP\n1\n1\n2\n40\nY\n";

// A read of the reflection file that fails is no end of the file: the run stops, names the file, and
// the table file stays as it was (here: none).
TEST_F(TrismelRun, FailedReadOfTheReflectionFileGivesTheTableUp) {
  if (testsupport::tool_path("strace").empty()) GTEST_SKIP() << "strace is not installed";
  const std::vector<int> reads =
      testsupport::traced_calls("pread64", "T.R03>", TRISMEL_PROGRAM, {"T"}, kPowderAnswers, dir_.path());
  ASSERT_FALSE(reads.empty());
  struct Case {
    const char* error;
    const char* reason;
    const char* old_table;  // nullptr: no table file before the run
  };
  for (const Case& c : {Case{"EIO", "Input/output error", nullptr},
                        Case{"EAGAIN", "Resource temporarily unavailable", "An older table\n"}}) {
    SCOPED_TRACE(c.error);
    fs::remove(dir_.path() / "T.TBL");
    fs::remove(dir_.path() / "T.LST");
    if (c.old_table) testsupport::write_file(dir_.path() / "T.TBL", c.old_table);
    const auto r = testsupport::run_injected("pread64", reads.front(), std::string("error=") + c.error,
                                             TRISMEL_PROGRAM, {"T"}, kPowderAnswers, dir_.path());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(std::string(" Cannot read T.R03: ") + c.reason + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
    if (c.old_table) {
      EXPECT_EQ(table(), c.old_table);
    } else {
      EXPECT_FALSE(fs::exists(dir_.path() / "T.TBL"));
    }
  }
}

// The standard output and input are files the run writes and reads: on a full device, or a folder
// given as the answers, the run fails at its first write or read of them as after any file's failed write
// or read. The table keeps what it held, a listing the run created goes, and the message names the
// stream (the standard output's on the standard error, followed there by what the listing and the table
// now are).
TEST_F(TrismelRun, FailedStandardOutputOrInputKeepsNothingOfTheTable) {
  struct Case {
    const char* redirect;  // of the shell that runs the program
    const char* out_ends;  // what the standard output ends with
    const char* err;
  };
  fs::create_directory(dir_.path() / "answers");
  for (const Case& c : {Case{"> /dev/full", "",
                             " Cannot write the standard output: No space left on device\n"
                             " T.LST, made by this run, is not kept\n Nothing of this run is added to T.TBL\n"},
                        Case{"< answers", " Cannot read the standard input: Is a directory\n", ""}}) {
    SCOPED_TRACE(c.redirect);
    fs::remove(dir_.path() / "T.LST");
    testsupport::write_file(dir_.path() / "T.TBL", "An older table\n");
    const auto r = testsupport::run("/bin/sh", {"-c", std::string("exec \"$0\" T ") + c.redirect, TRISMEL_PROGRAM},
                                    kPowderAnswers, dir_.path());
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(r.out.ends_with(c.out_ends)) << r.out;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(table(), "An older table\n");
    EXPECT_FALSE(fs::exists(dir_.path() / "T.LST"));
  }
}

// A write to the standard output that a signal interrupts is made again (the run ends as the clean
// run); a read of the standard input that fails gives the table up.
TEST_F(TrismelRun, InterruptedOutputIsWrittenAgainAndFailedInputGivesTheTableUp) {
  if (testsupport::tool_path("strace").empty()) GTEST_SKIP() << "strace is not installed";
  const auto clean = run(kPowderAnswers);
  ASSERT_EQ(clean.status, 0) << clean.out;
  const std::string clean_table = table();
  const std::vector<int> writes =
      testsupport::traced_calls("write", "write(1<", TRISMEL_PROGRAM, {"T"}, kPowderAnswers, dir_.path());
  const std::vector<int> reads =
      testsupport::traced_calls("read", "read(0<", TRISMEL_PROGRAM, {"T"}, kPowderAnswers, dir_.path());
  ASSERT_FALSE(writes.empty());
  ASSERT_FALSE(reads.empty());
  fs::remove(dir_.path() / "T.TBL");
  fs::remove(dir_.path() / "T.LST");
  auto r = testsupport::run_injected("write", writes.front(), "error=EINTR", TRISMEL_PROGRAM, {"T"}, kPowderAnswers,
                                     dir_.path());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.size(), clean.out.size()) << r.out;
  EXPECT_EQ(table().size(), clean_table.size());
  testsupport::write_file(dir_.path() / "T.TBL", "An older table\n");
  fs::remove(dir_.path() / "T.LST");
  r = testsupport::run_injected("read", reads.front(), "error=EIO", TRISMEL_PROGRAM, {"T"}, kPowderAnswers,
                                dir_.path());
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(r.out.ends_with(" Cannot read the standard input: Input/output error\n")) << r.out;
  EXPECT_EQ(table(), "An older table\n");
  EXPECT_FALSE(fs::exists(dir_.path() / "T.LST"));
}

// A failed close of a file the run only read (the experiment, the reflection file opened for update but
// only read, the listing's part that got nothing in this session) loses nothing: the run completes, its
// table and listing whole. A failed close of what it wrote (the part gathered for the table) still stops
// it, naming the table, which keeps nothing of the run.
TEST_F(TrismelRun, FailedCloseOfAFileOnlyReadKeepsTheWork) {
  if (testsupport::tool_path("strace").empty()) GTEST_SKIP() << "strace is not installed";
  const auto clean = run(kPowderAnswers);
  ASSERT_EQ(clean.status, 0) << clean.out;
  const std::string clean_table = table();
  const std::size_t clean_listing = testsupport::read_file(dir_.path() / "T.LST").size();
  const auto closes_of = [&](const char* file) {
    fs::remove(dir_.path() / "T.TBL");
    fs::remove(dir_.path() / "T.LST");
    return testsupport::traced_calls("close", file, TRISMEL_PROGRAM, {"T"}, kPowderAnswers, dir_.path());
  };
  // The parts gathered for the listing and the table are nameless ("(deleted)" in the trace), the
  // listing's opened first.
  const std::vector<int> parts = closes_of(">(deleted)");
  ASSERT_GE(parts.size(), 2U);
  std::vector<int> only_read = closes_of("T.EXP>");
  for (const int nth : closes_of("T.R03>")) only_read.push_back(nth);
  only_read.push_back(parts[0]);
  for (const int nth : only_read) {
    SCOPED_TRACE("close " + std::to_string(nth));
    fs::remove(dir_.path() / "T.TBL");
    fs::remove(dir_.path() / "T.LST");
    const auto r = testsupport::run_injected("close", nth, "error=EIO", TRISMEL_PROGRAM, {"T"}, kPowderAnswers,
                                             dir_.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, clean.out);
    EXPECT_EQ(r.err, clean.err);
    EXPECT_EQ(table().size(), clean_table.size());
    EXPECT_EQ(testsupport::read_file(dir_.path() / "T.LST").size(), clean_listing);
  }
  fs::remove(dir_.path() / "T.TBL");
  fs::remove(dir_.path() / "T.LST");
  const auto r = testsupport::run_injected("close", parts[1], "error=EIO", TRISMEL_PROGRAM, {"T"}, kPowderAnswers,
                                           dir_.path());
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find(" Cannot write T.TBL: Input/output error\n"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(dir_.path() / "T.TBL"));
}

// A listing that gets nothing from the run, whose sync at the close fails (a quota met), stops the run
// naming it, and the run says that the listing has nothing of it: the listing is as it was.
TEST_F(TrismelRun, FailedSyncOfAListingThatGotNothingSaysSo) {
  if (testsupport::tool_path("strace").empty()) GTEST_SKIP() << "strace is not installed";
  testsupport::write_file(dir_.path() / "T.LST", "An older listing\n");
  const std::vector<int> syncs =
      testsupport::traced_calls("fsync", "T.LST>", TRISMEL_PROGRAM, {"T"}, kPowderAnswers, dir_.path());
  ASSERT_FALSE(syncs.empty());
  fs::remove(dir_.path() / "T.TBL");
  testsupport::write_file(dir_.path() / "T.LST", "An older listing\n");
  const auto r = testsupport::run_injected("fsync", syncs.front(), "error=EDQUOT", TRISMEL_PROGRAM, {"T"},
                                           kPowderAnswers, dir_.path());
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(r.out.ends_with(" Cannot write T.LST: Disk quota exceeded\n T.TBL, made by this run, is not kept\n"
                              " Nothing of this run is added to T.LST\n"))
      << r.out;
  EXPECT_EQ(testsupport::read_file(dir_.path() / "T.LST"), "An older listing\n");
  EXPECT_FALSE(fs::exists(dir_.path() / "T.TBL"));
}

// A run that stops on bad input once its table part has begun (a reflection file that is missing or is
// a folder, a scale record that is missing) keeps the part, after what the table file held, and the part
// ends with the message that stopped the run, as the terminal does.
TEST_F(TrismelRun, StopOnBadInputEndsTheTablePartWithItsMessage) {
  struct Case {
    const char* what;
    void (*spoil)(const fs::path& dir);
    const char* answers;
    const char* message;  // the first line of the message
    const char* names;    // what the message names
  };
  const Case cases[] = {
      {"a missing reflection file", [](const fs::path& dir) { fs::remove(dir / "T.R03"); }, kPowderAnswers,
       " Input/output error #", " T.R03: No such file or directory\n"},
      {"a reflection file that is a folder",
       [](const fs::path& dir) {
         fs::remove(dir / "T.R03");
         fs::create_directory(dir / "T.R03");
       },
       kPowderAnswers, " Input/output error #", " T.R03: Is a directory\n"},
      {"a missing scale record",
       [](const fs::path& dir) {
         std::string exp = testsupport::read_file(dir / "T.EXP");
         const std::size_t at = exp.find("HST  1HSCALE");
         ASSERT_NE(at, std::string::npos);
         exp.replace(at, 12, "HST  1XSCALE");
         testsupport::write_file(dir / "T.EXP", exp);
       },
       "H\nL\nS\nY\n", " *** ERROR - The scale record \"HST  1HSCALE\" is missing or zero ***\n", "HSCALE"},
  };
  const std::string earlier = "An older table\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::ScratchDir dir;
    for (const auto& e : fs::directory_iterator(FIXTURE_DIR)) {
      if (e.path().filename().string().starts_with("T.")) fs::copy_file(e.path(), dir.path() / e.path().filename());
    }
    testsupport::write_file(dir.path() / "T.TBL", earlier);
    c.spoil(dir.path());
    const auto r = testsupport::run(TRISMEL_PROGRAM, {"T"}, c.answers, dir.path());
    lsresults_test::expect_part_ends_with_stop(r, c.message, c.names, dir.path() / "T.TBL", earlier, "TRISMEL");
  }
}

// A reflection file shorter than the experiment's count: a table missing rows is no result. The run
// gives the table up (the table file keeps what it held, or is not made), says how many of how many
// records it read on the terminal and at the end of its listing part, and ends with status 1.
TEST_F(TrismelRun, ReflectionFileShorterThanItsCountGivesTheTableUp) {
  const std::string whole = testsupport::read_file(dir_.path() / "T.R03");
  constexpr std::size_t kRecord = 18 * 4;
  ASSERT_GT(whole.size(), 3 * kRecord);
  struct Case {
    std::size_t bytes;      // kept of T.R03
    int read;               // records that can be read
    const char* old_table;  // nullptr: no table file before the run
  };
  for (const Case& c : {Case{0, 0, nullptr}, Case{2 * kRecord, 2, nullptr},
                        Case{2 * kRecord + 10, 2, nullptr}, Case{29 * kRecord, 29, "An older table\n"}}) {
    SCOPED_TRACE(c.bytes);
    fs::remove(dir_.path() / "T.TBL");
    fs::remove(dir_.path() / "T.LST");
    if (c.old_table) testsupport::write_file(dir_.path() / "T.TBL", c.old_table);
    testsupport::write_file(dir_.path() / "T.R03", whole.substr(0, c.bytes));
    const auto r = testsupport::run(TRISMEL_PROGRAM, {"T"}, kPowderAnswers, dir_.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "STOP TRISMEL terminated statement executed\n");
    std::string read = std::to_string(c.read);
    read.insert(0, 6 - read.size(), ' ');
    const std::string said = " *** ERROR - Only" + read +
                             " of    30 reflection records could be read from T.R03 ***\n"
                             " The tables are not added to T.TBL\n";
    EXPECT_TRUE(r.out.ends_with(said)) << r.out;
    if (c.old_table) {
      EXPECT_EQ(table(), c.old_table);
    } else {
      EXPECT_FALSE(fs::exists(dir_.path() / "T.TBL"));
    }
    ASSERT_TRUE(fs::exists(dir_.path() / "T.LST"));
    EXPECT_TRUE(testsupport::read_file(dir_.path() / "T.LST").ends_with(said));
  }
}

}  // namespace
