// The covariance file: reading NAME.CMT in its forms, rejecting files that break the limits or
// contradict themselves, the stale-file checks against "  MRDX  RUN ", and covariances against numpy.
#include "reports/lsresults/covariance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cmt_fixture.h"
#include "runtime/records/format.h"
#include "runtime/stop.h"
#include "runtime/tests/experiment_fixture.h"
#include "runtime/files/units.h"
#include "testsupport/terminal.h"
#include "testsupport/testsupport.h"

namespace {

using lsresults_test::cmt_expect;
using lsresults_test::install_cmt;
using testsupport::record;

// "  MRDX  RUN ": the cycle in value columns 44-47, the last sum of squares in 50-64.
std::string mrdx_run(int cycle, float sum) {
  return record("  MRDX  RUN ", runtime::fmt("(43X,I4,2X,F15.4)", {cycle, sum}));
}

using State = reports::CmtOutcome::State;

// npar and mbw start at -1, so each case shows that rdcovar set them.
struct Loaded {
  int npar = -1;
  int mbw = -1;
  std::vector<std::string> names;
  runtime::WorkArray matrx;
  std::string terminal;
  reports::CmtOutcome outcome;
};

// Loads fixture `file` (empty: no CMT file) beside an experiment holding the records.
Loaded load(const std::string& file, const std::vector<std::string>& records) {
  std::vector<std::string> lines = records;
  // Every experiment built here ends with the "ZZZZZZZZZZZZ" record.
  lines.push_back("ZZZZZZZZZZZZ");
  testsupport::ExperimentFile exp(lines);
  if (!file.empty()) install_cmt(file);
  Loaded l;
  l.terminal = testsupport::capture(
      [&] { l.outcome = reports::rdcovar(6, exp.unit(), l.npar, l.names, l.mbw, l.matrx); });
  return l;
}

// The terminal lines expected when the file's cycle 7 and the recorded cycle 6 differ.
const std::string kCycleLines = " NCYCLE on the .CMT file is   7\n NCYCLE for last MORDAX is    6\n";

TEST(Rdcovar, FormsAndCycleChecks) {
  struct Case {
    const char* what;
    std::string file;
    std::vector<std::string> records;
    int npar;
    int mbw;
    std::string terminal;
    State state;
    std::string why = "";
  };
  // The case names put the file's own sum at 140: 140/100 is 1.4 and the file is kept, while
  // 140/87.5 is 1.6 and it is dropped with npar 0. Only the banded fixture gives an mbw of 2, and
  // with no MRDX RUN record the recorded cycle prints as -1.
  const std::vector<Case> cases = {
      {"same cycle: used silently", "full", {mrdx_run(7, 100)}, 22, 0, "", State::used},
      {"older record 1 without SUMDSQ", "old", {mrdx_run(7, 100)}, 22, 0, "", State::used},
      {"a cycle behind, ratio 1.4: used", "full", {mrdx_run(6, 100)}, 22, 0, kCycleLines, State::used},
      {"a cycle behind, ratio 1.6: dropped", "full", {mrdx_run(6, 87.5)}, 0, 0,
       kCycleLines + " The number of variables was set to ZERO\n", State::stale},
      {"recorded sum 0.5 divides as 1.0", "banded", {mrdx_run(6, 0.5)}, 22, 2, kCycleLines, State::used},
      {"no MRDX RUN record", "full", {}, 0, 0,
       " NCYCLE on the .CMT file is   7\n NCYCLE for last MORDAX is   -1\n"
       " The number of variables was set to ZERO\n",
       State::stale},
      {"no CMT file", "", {mrdx_run(7, 100)}, 0, 0, "", State::missing},
      {"truncated file", "truncated", {mrdx_run(7, 100)}, 0, 0, "", State::damaged,
       "the file ends before record 2 is complete"},
      {"NPAR over the limit", "bad_npar", {mrdx_run(7, 100)}, 0, 0,
       " The .CMT file cannot be used: NPAR is 15001, the limit is 15000\n", State::unusable},
      {"MATSIZ that does not fit", "bad_matsiz", {mrdx_run(7, 100)}, 0, 0,
       " The .CMT file cannot be used: MATSIZ 54 does not fit NVAR 10 and MBW 0\n", State::unusable},
      {"CODE out of range", "bad_code", {mrdx_run(7, 100)}, 0, 0,
       " The .CMT file cannot be used: CODE 1376267 names no parameter and variable of the file\n",
       State::unusable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Loaded l = load(c.file, c.records);
    EXPECT_EQ(l.npar, c.npar);
    EXPECT_EQ(l.mbw, c.mbw);
    EXPECT_EQ(l.terminal, c.terminal);
    EXPECT_EQ(l.outcome.state, c.state);
    EXPECT_EQ(l.outcome.why, c.why);
    // A used file must give all 22 names of the fixture table, 10 variables and 29 constraint
    // terms; any other outcome must leave find_parameter finding nothing.
    if (c.npar > 0) {
      ASSERT_EQ(l.names.size(), 22u);
      for (int m = 1; m <= 22; ++m) EXPECT_EQ(l.names[m - 1], cmt_expect().names.at(m));
      EXPECT_EQ(reports::lsmtrx().nvar, 10);
      EXPECT_EQ(reports::cstrnt().ncon, 29);
    } else {
      EXPECT_EQ(reports::find_parameter("1  1X   ", 7, 22), 0);
    }
  }
}

// The matrix goes from the file straight into the work array: a matrix record whose framing is broken is
// a damaged file (npar 0, no message, the fault in the outcome, the work array released); a length that
// contradicts MATSIZ or runs past the end of the file is refused before any memory is obtained for it.
TEST(Rdcovar, BrokenMatrixRecords) {
  const std::string full = testsupport::read_file(std::string(FIXTURE_DIR) + "/full.CMT");
  // word reads a 4-byte integer at an offset, and with_word overwrites one, both through the
  // runtime's word routines.
  auto word = [](const std::string& b, std::size_t at) { return runtime::get_int_word(b.substr(at, 4), 0); };
  auto with_word = [](std::string b, std::size_t at, std::int32_t v) {
    std::string w;
    runtime::put_word(w, 0, v);
    return b.replace(at, 4, w);
  };
  // Each record is framed by a 4-byte length before and after it, so record 2's opening length
  // lies past record 1's opening length, its bytes and its closing length.
  const std::size_t rec2 = 4 + static_cast<std::size_t>(word(full, 0)) + 4;  // its opening length
  const std::size_t len2 = static_cast<std::size_t>(word(full, rec2));
  const std::size_t rec3 = rec2 + 4 + len2 + 4;
  // Record 2 holds two words and a packed triangle of NVAR(NVAR+1)/2 = 10×11/2 = 55 floats.
  ASSERT_EQ(len2, 8u + 4u * 55u);  // MATSIZ 55 for NVAR 10
  ASSERT_EQ(word(full, rec3 - 4), static_cast<std::int32_t>(len2));
  struct Case {
    const char* what;
    std::string bytes;
    std::string why;
  };
  const std::string ends = "the file ends before record 2 is complete";
  const std::string misfit = "the length of record 2 does not fit its counts";
  // Each case edits or cuts the sound file in one place; a count that disagrees with the record
  // gives the misfit text, and a length reaching past the bytes present gives the ends text.
  const Case cases[] = {
      {"closing length differs", with_word(full, rec3 - 4, static_cast<std::int32_t>(len2) - 4),
       "the lengths before and after record 2 differ"},
      {"opening length differs", with_word(full, rec2, static_cast<std::int32_t>(len2) - 4), misfit},
      {"opening length beyond the file", with_word(full, rec2, 0x3FFFFFF0), ends},
      {"opening length beyond any record", with_word(full, rec2, -16), ends},
      {"record shorter than MATSIZ and MBW",
       full.substr(0, rec2) + std::string("\4\0\0\0\x37\0\0\0\4\0\0\0", 12), misfit},
      {"MATSIZ negative", with_word(full, rec2 + 4, -55), misfit},
      {"MATSIZ above the record", with_word(full, rec2 + 4, 56), misfit},
      {"cut in the matrix's closing length", full.substr(0, rec3 - 2), ends},
      {"cut after the matrix", full.substr(0, rec3), "the file ends before record 3 is complete"},
      {"cut after record 1", full.substr(0, rec2), ends},
      {"thirty bytes declaring a record of a gigabyte", full.substr(0, 30).replace(0, 4, "\xF0\xFF\xFF\x3F"),
       "the file ends before record 1 is complete"},
      {"empty", "", "the file is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::ExperimentFile exp({mrdx_run(7, 100), "ZZZZZZZZZZZZ"});
    testsupport::write_file("TEST.CMT", c.bytes);
    Loaded l;
    // A block is obtained first, so the case shows that rdcovar releases the work array on a
    // damaged file.
    runtime::getvm(l.matrx, 64);  // a block held before: released with the file
    l.terminal = testsupport::capture(
        [&] { l.outcome = reports::rdcovar(6, exp.unit(), l.npar, l.names, l.mbw, l.matrx); });
    EXPECT_EQ(l.npar, 0);
    EXPECT_EQ(l.terminal, "");
    EXPECT_TRUE(l.matrx.empty());
    EXPECT_EQ(l.outcome.state, State::damaged);
    EXPECT_EQ(l.outcome.why, c.why);
  }
  // The unbroken file reads (the edits above are what breaks it).
  Loaded l = load("full", {mrdx_run(7, 100)});
  EXPECT_EQ(l.npar, 22);
  // The matrix occupies exactly MATSIZ floats, 4 × 55 bytes.
  EXPECT_EQ(l.matrx.bytes(), 4u * 55u);
}

// A file that is there but cannot be opened (a directory of its name) stops the run through the
// input/output error path, naming the file and the error; a missing one only gives no su.
TEST(Rdcovar, AFileThatIsThereButCannotBeOpenedStopsTheRun) {
  testsupport::ExperimentFile exp({mrdx_run(7, 100), "ZZZZZZZZZZZZ"});
  Loaded missing;
  missing.terminal = testsupport::capture([&] {
    missing.outcome =
        reports::rdcovar(6, exp.unit(), missing.npar, missing.names, missing.mbw, missing.matrx);
  });
  EXPECT_EQ(missing.outcome.state, State::missing);
  EXPECT_EQ(missing.terminal, "");

  // A directory of the file's name exists but cannot be opened as the file; it is removed right
  // after, so later tests find no TEST.CMT.
  std::filesystem::create_directory("TEST.CMT");
  Loaded l;
  // capture stores the Stop raised inside rdcovar here, so the test goes on to inspect it.
  std::optional<runtime::Stop> stop;
  l.terminal = testsupport::capture(
      [&] { l.outcome = reports::rdcovar(6, exp.unit(), l.npar, l.names, l.mbw, l.matrx); }, &stop);
  std::filesystem::remove("TEST.CMT");
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->status(), runtime::kStopFailed);
  EXPECT_NE(l.terminal.find(" The CMT file TEST.CMT cannot be opened.\n Input/output error #  21 on unit"),
            std::string::npos)
      << l.terminal;
  EXPECT_NE(l.terminal.find("\n Cannot read TEST.CMT: Is a directory\n"), std::string::npos) << l.terminal;
}

// Every variance and covariance against numpy's c_i^T V c_j, full and banded.
TEST(Covar, AgainstNumpy) {
  for (const std::string file : {"full", "banded"}) {
    SCOPED_TRACE(file);
    Loaded l = load(file, {mrdx_run(7, 100)});
    ASSERT_EQ(l.npar, 22);
    const auto m = l.matrx.as<const float>();
    for (int i = 1; i <= 22; ++i) {
      const double v = cmt_expect().variance.at({file, i});
      // The tolerance is 1e-5 of the value, and 1e-5 absolute for values below 1 in size.
      EXPECT_NEAR(reports::covar(m, l.mbw, i, i), v, 1e-5 * std::max(1.0, std::abs(v))) << "parameter " << i;
      for (int j = i + 1; j <= 22; ++j) {
        const double c = cmt_expect().covariance.at({file, i, j});
        EXPECT_NEAR(reports::covar(m, l.mbw, i, j), c, 1e-5 * std::max(1.0, std::abs(c))) << i << "," << j;
        // covar must be exactly symmetric in its two parameter numbers.
        EXPECT_EQ(reports::covar(m, l.mbw, j, i), reports::covar(m, l.mbw, i, j));
      }
    }
  }
}

TEST(Covar, SignsOfTheParameterNumbers) {
  Loaded l = load("full", {mrdx_run(7, 100)});
  const auto m = l.matrx.as<const float>();
  const float c = reports::covar(m, 0, 3, 11);
  ASSERT_NE(c, 0.0f);
  // A zero or a sign mismatch gives 0, and two negative numbers give the same value as their
  // positive pair.
  EXPECT_EQ(reports::covar(m, 0, 0, 11), 0.0f);
  EXPECT_EQ(reports::covar(m, 0, 3, 0), 0.0f);
  EXPECT_EQ(reports::covar(m, 0, -3, 11), 0.0f);
  EXPECT_EQ(reports::covar(m, 0, 3, -11), 0.0f);
  EXPECT_EQ(reports::covar(m, 0, -3, -11), c);
  // Parameter 22 has no variables, so even its variance is 0.
  EXPECT_EQ(reports::covar(m, 0, 22, 22), 0.0f);  // a parameter without variables
}

// A parameter that is the sum of two variables: V(a,a) + 2V(a,b) + V(b,b).
TEST(Covar, SumOfTwoVariables) {
  Loaded l = load("full", {mrdx_run(7, 100)});
  const auto m = l.matrx.as<const float>();
  // With parameter 3 taken as variables 2 and 3, each with coefficient 1, the expected value is
  // V(2,2) + 2V(2,3) + V(3,3), read straight from the packed matrix.
  const float expected = reports::vpacked(m, 0, 2, 2) + 2 * reports::vpacked(m, 0, 2, 3) + reports::vpacked(m, 0, 3, 3);
  EXPECT_NEAR(reports::covar(m, 0, 3, 3), expected, 1e-6f * std::abs(expected));
}

// The literal algorithm: scan the whole table for each parameter, and the names from the front.
float covar_literal(std::span<const float> m, int mbw, int i, int j) {
  // The product is formed in long long so it cannot overflow; it is 0 or negative exactly when
  // either number is 0 or the signs differ.
  if (static_cast<long long>(i) * j <= 0) return 0;
  const int p = std::min(std::abs(i), std::abs(j));
  const int q = std::max(std::abs(i), std::abs(j));
  const reports::Cstrnt& c = reports::cstrnt();
  std::vector<int> vars;
  for (int k = 0; k < c.ncon; ++k) {
    // A code packs parameter × 65536 + variable, so 1376267 is parameter 21, variable 11; an entry
    // whose variable is 0 is skipped.
    if (c.code[k] / 65536 == p && c.code[k] % 65536 > 0) vars.push_back(c.code[k] % 65536);
  }
  if (vars.empty()) return 0;
  // w[a] sums coef_b × V(a, b) over q's variables b; the loop below weights each w[a] by a's own
  // coefficient, giving c_p^T V c_q.
  std::vector<float> w(vars.size(), 0.0f);
  for (std::size_t a = 0; a < vars.size(); ++a) {
    for (int k = 0; k < c.ncon; ++k) {
      if (c.code[k] / 65536 == q && c.code[k] % 65536 > 0) w[a] += c.coef[k] * reports::vpacked(m, mbw, vars[a], c.code[k] % 65536);
    }
  }
  float sum = 0;
  std::size_t a = 0;
  for (int k = 0; k < c.ncon; ++k) {
    // This scan meets p's entries in the same order as the first, so a++ pairs each coefficient
    // with its own w.
    if (c.code[k] / 65536 == p && c.code[k] % 65536 > 0) sum += c.coef[k] * w[a++];
  }
  return sum;
}

int find_literal(const std::vector<std::string>& names, int npar, const std::string& name, int match) {
  for (int m = 1; m <= npar; ++m) {
    // The first of the first npar names that equals name over match characters wins; an npar of 0
    // finds nothing.
    if (names[m - 1].compare(0, match, name, 0, match) == 0) return m;
  }
  return 0;
}

TEST(Covar, IndexedLookupsEqualTheLiteralScans) {
  for (const std::string file : {"full", "banded"}) {
    Loaded l = load(file, {mrdx_run(7, 100)});
    const auto m = l.matrx.as<const float>();
    for (int i = -22; i <= 22; ++i) {
      // Every sign combination of parameters -22..22 must give exactly the literal result, not
      // merely a close one.
      for (int j = -22; j <= 22; ++j) EXPECT_EQ(reports::covar(m, l.mbw, i, j), covar_literal(m, l.mbw, i, j));
    }
    // The names test the match length: "1  5FRAX" equals "1  5FRAC" on 7 characters but not on 8,
    // and the npar values cut the table short.
    for (const std::string name : {"1  1X   ", "1  2X   ", "1  5FRAC", "1  5FRAX", "20001UIS", "2000AX  ",
                                   "1  9X   ", "1  1U11 ", "1  1U1  "}) {
      for (int match : {7, 8}) {
        for (int npar : {0, 5, 12, 16, 22}) {
          EXPECT_EQ(reports::find_parameter(name, match, npar), find_literal(l.names, npar, name, match))
              << name << " " << match << " " << npar;
        }
      }
    }
  }
}

}  // namespace
