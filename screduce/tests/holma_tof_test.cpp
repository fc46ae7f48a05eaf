// HOLMA on time-of-flight histograms: the settings of an "SCD " instrument, the scale and bin fraction,
// the status digits 1, 3 and 6, the measured words left unscaled; the histogram prompt of a known
// instrument type and the histogram it leaves flagged 'X'.
#ifdef HOLMA_PROGRAM

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/trig.h"
#include "screduce/tests/holma_support.h"

namespace {

using namespace holmatest;

Words tof_record(float h, float k, float l, float mult, float lambda, float i, float sig, float frac,
                 std::array<float, 3> diffracted) {
  Words w = measured(h, k, l, mult, lambda, 0.0f, 0.0f);
  w[20] = fbits(i);
  w[23] = fbits(sig);
  w[22] = fbits(frac);
  w[17] = fbits(11.0f);
  w[18] = fbits(22.0f);
  w[19] = fbits(33.0f);
  w[24] = fbits(1.0f);
  for (int j = 0; j < 3; ++j) w[static_cast<std::size_t>(27 + j)] = fbits(diffracted[static_cast<std::size_t>(j)]);
  return w;
}

Experiment tof_experiment() {
  Experiment e = silicon();
  e.set(" EXPR  NHST ", "    2");
  e.set(" EXPR  HTYP1", "  SNTI SNTI");
  e.set("HST  1 CDAT1", cdat1("SCD ", "NONE    ", true, 0.0f, 0.0f, 2.0f, 0, 0.0f));
  e.set("HST  1 PKFRN", "   0.50000");
  e.set("HST  1ISCALE", "            2.0");
  e.set("HST  2ISCALE", "            1.0");
  e.set("HST  1 NREF ", "    3");
  e.set("HST  2 NREF ", "    1");
  e.set("HST  2  INST", "    1");
  e.erase("HST  1LAMBDA");
  return e;
}

TEST(HolmaTof, ReducesTimeOfFlightHistograms) {
  testsupport::ScratchDir dir;
  testsupport::write_file(dir.path() / "TEST.EXP", tof_experiment().bytes());
  const std::vector<Words> s01 = {tof_record(1, 1, 1, 1.5f, 1.0f, 100.0f, 10.0f, 0.8f, {0, 2, 0}),
                                  tof_record(2, 2, 0, 1.0f, 1.0f, 50.0f, 5.0f, 0.3f, {0, 1, 0}),
                                  tof_record(1, 1, 1, 1.0f, 0.0f, 50.0f, 5.0f, 0.9f, {0, 1, 0})};
  testsupport::write_file(dir.path() / "TEST.S01", file_of(s01));
  testsupport::write_file(dir.path() / "TEST.S02", file_of({tof_record(2, 0, 0, 1.0f, 0.8f, 10.0f, 1.0f, 1.0f, {1, 0, 0})}));
  const testsupport::RunResult r = testsupport::run(HOLMA_PROGRAM, {"TEST"}, "", dir.path(), {}, 30);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, " Diffracted ray not normalized\n")) << r.out;
  EXPECT_TRUE(has(r.out, "record     3 (    1.00    1.00    1.00): wavelength not above 0; set aside with status 6"));
  const std::string s = testsupport::read_file(dir.path() / "TEST.S01");
  const std::string before = file_of(s01);

  // Record 1: I = word 21 x word 6 x scale, LP^-1 = (d*/2)^2 / lambda^2.
  const double dstar = std::sqrt(3.0) / 5.431;
  const double lp = dstar * dstar / 4.0;
  EXPECT_EQ(word_i(s, 1, 5), 11011);
  EXPECT_NEAR(word_f(s, 1, 9), 300.0 * lp, 3e-6 * 300.0 * lp);
  EXPECT_NEAR(word_f(s, 1, 10), 30.0 * lp, 3e-6 * 30.0 * lp);
  EXPECT_NEAR(word_f(s, 1, 7), 1.0 / dstar, 1e-5);
  EXPECT_EQ(word_f(s, 1, 15), 1.0f);
  EXPECT_EQ(word_f(s, 1, 22), 0.15f);
  EXPECT_EQ(word_f(s, 1, 28), 0.0f);
  EXPECT_EQ(word_f(s, 1, 29), 1.0f);  // normalised in place
  for (int w : {1, 2, 3, 6, 8, 18, 19, 20, 21, 23, 24, 25, 26, 27})
    EXPECT_EQ(word_i(s, 1, w), word_i(before, 1, w)) << w;  // as read: unscaled, setting angles kept
  // Record 2: below the minimum bin fraction.
  EXPECT_EQ(word_i(s, 2, 5), 11013);
  EXPECT_EQ(word_f(s, 2, 15), 0.0f);
  EXPECT_EQ(word_f(s, 2, 22), 0.0f);
  // Record 3: no wavelength.
  EXPECT_EQ(word_i(s, 3, 5), 11016);
  EXPECT_EQ(word_i(s, 3, 21), word_i(before, 3, 21));

  const std::map<std::string, std::string> e = records(dir.path() / "TEST.EXP");
  EXPECT_EQ(e.at(" EXPR  HTYP1"), "  SNT  SNT");
  EXPECT_EQ(e.at("HST  1COS2TM"), "   0.00000");
  EXPECT_EQ(e.at("HST  1 IRAD "), "    0");
  EXPECT_EQ(e.at("HST  2 NREF ").substr(0, 5), "    1");
  const std::string lst = testsupport::read_file(dir.path() / "TEST.LST");
  EXPECT_TRUE(has(lst, " Min. bin fraction =   0.500\n")) << lst;

  // A second run changes no word.
  const testsupport::RunResult again = testsupport::run(HOLMA_PROGRAM, {"TEST"}, "", dir.path(), {}, 30);
  ASSERT_EQ(again.status, 0);
  EXPECT_EQ(testsupport::read_file(dir.path() / "TEST.S01"), s);
}

// An absorption type the program does not know: a warning, no correction, and the listing layout that
// shows the wavelength and mu.
// Runs HOLMA on histogram 1 of an unknown absorption type (the layout that lists PhiCor, lambda and mu)
// holding the given records up to d* = dmax, with one record in histogram 2.
testsupport::RunResult run_unknown_absorption(const testsupport::ScratchDir& dir, float dmax,
                                              const std::vector<Words>& records) {
  Experiment e = tof_experiment();
  e.set("HST  1 CDAT1", cdat1("SCD ", "SOMEDAY ", true, 0.0f, 0.0f, dmax, 0, 0.0f));
  e.set("HST  1 NREF ", runtime::fmt("(I5)", {static_cast<int>(records.size())}));
  testsupport::write_file(dir.path() / "TEST.EXP", e.bytes());
  testsupport::write_file(dir.path() / "TEST.S01", file_of(records));
  testsupport::write_file(dir.path() / "TEST.S02", file_of({tof_record(2, 0, 0, 1.0f, 0.8f, 10.0f, 1.0f, 1.0f, {1, 0, 0})}));
  return testsupport::run(HOLMA_PROGRAM, {"TEST"}, "", dir.path(), {}, 30);
}

TEST(HolmaTof, UnknownAbsorptionTypeListing) {
  testsupport::ScratchDir dir;
  const testsupport::RunResult r =
      run_unknown_absorption(dir, 2.0f, {tof_record(1, 1, 1, 1.0f, 1.0f, 100.0f, 10.0f, 0.8f, {0, 1, 0})});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const char warning[] = " *** WARNING - Absorption type \"SOMEDAY \" is not known; no absorption correction is made ***\n";
  EXPECT_TRUE(has(r.out, warning)) << r.out;
  const std::string lst = testsupport::read_file(dir.path() / "TEST.LST");
  EXPECT_TRUE(has(lst, warning));
  EXPECT_TRUE(has(lst, " The absorption coefficient is   60.00 + Lambda*    7.00 /cm\n")) << lst;
  EXPECT_TRUE(has(lst, "   H   K   L   F**2     Sigma F**2    Int     Trnsmsn PhiCor  D-star       LP   Theta   Omega"
                       "     Chi     Phi     Tbar Lamdba   AbsCof\n"));
  const std::string s = testsupport::read_file(dir.path() / "TEST.S01");
  const float dstar = 1.0f / word_f(s, 1, 7);
  const std::string line = runtime::fmt(
      "(I4,2I4,1P,3E11.3,0P,F8.4,F7.4,F8.5,F9.4,F8.2,F8.2,2F8.2,F9.5,F7.3,F9.4)",
      {1, 1, 1, word_f(s, 1, 9), word_f(s, 1, 10), 200.0f, 1.0f, 1.0f, dstar, dstar * dstar / 4.0f,
       runtime::asind(dstar / 2.0f), 0.0f, 0.0f, 0.0f, 0.15f, 1.0f, 6.7f});
  EXPECT_TRUE(has(lst, line + "\n")) << line << "\n" << lst;
}

TEST(HolmaTof, WithoutScaleTheHistogramIsRefused) {
  testsupport::ScratchDir dir;
  Experiment e = tof_experiment();
  e.erase("HST  2ISCALE");
  testsupport::write_file(dir.path() / "TEST.EXP", e.bytes());
  testsupport::write_file(dir.path() / "TEST.S01", file_of({tof_record(1, 1, 1, 1, 1, 1, 1, 1, {0, 1, 0})}));
  testsupport::write_file(dir.path() / "TEST.S02", file_of({tof_record(1, 1, 1, 1, 1, 1, 1, 1, {0, 1, 0})}));
  const testsupport::RunResult r = testsupport::run(HOLMA_PROGRAM, {"TEST"}, "", dir.path(), {}, 30);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.out, " *** ERROR - Histogram  2 has no intensity scale \"ISCALE\"; it is left flagged X ***"));
  EXPECT_EQ(records(dir.path() / "TEST.EXP").at(" EXPR  HTYP1"), "  SNT  SNTX");
}

// A known instrument type whose second histogram has no goniometer chi: the number asked for serves
// that visit, and the histogram itself stays flagged 'X'.
TEST(HolmaTof, HistogramPrompt) {
  struct Case {
    std::string input;
    int status;
    std::string htyp;
  };
  for (const Case& c : {Case{"7\n2\n1\n", 0, "  SNT  SNTX"}, Case{"", 1, "  SNT  SNTX"}}) {
    SCOPED_TRACE(c.input);
    testsupport::ScratchDir dir;
    Experiment e = tof_experiment();
    e.set("INST 1FILTYP", "  SCD AREA");
    e.set("HST  1CHI   ", "      10.0");
    e.set("HST  1 NREF ", "    1");  // the one record of TEST.S01
    testsupport::write_file(dir.path() / "TEST.EXP", e.bytes());
    testsupport::write_file(dir.path() / "TEST.S01", file_of({tof_record(1, 1, 1, 1, 1, 5, 1, 1, {0, 1, 0})}));
    testsupport::write_file(dir.path() / "TEST.S02", file_of({tof_record(1, 1, 1, 1, 1, 5, 1, 1, {0, 1, 0})}));
    const testsupport::RunResult r = testsupport::run(HOLMA_PROGRAM, {"TEST"}, c.input, dir.path(), {}, 30);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_TRUE(has(r.out, " No data present for Histogram   2 in TEST.EXP\n Enter new Histogram number >")) << r.out;
    EXPECT_EQ(records(dir.path() / "TEST.EXP").at(" EXPR  HTYP1"), c.htyp);
    if (c.status == 0) {
      EXPECT_TRUE(has(r.out, " *** WARNING - Histogram  2 is left flagged X: another histogram was reduced in its place"));
      EXPECT_EQ(word_f(testsupport::read_file(dir.path() / "TEST.S02"), 1, 9), 0.0f);  // not touched
    }
  }
}

// Short wavelengths at high d* give LP in the tens and hundreds (LP^-1 = (d*/2)^2 / lambda^2): it keeps a
// blank after D-star, and every field of the listed line is a number of its own.
TEST(HolmaTof, LargeLpIsNotGluedInTheListing) {
  testsupport::ScratchDir dir;
  const testsupport::RunResult r =
      run_unknown_absorption(dir, 3.0f, {tof_record(4, 4, 4, 1.0f, 0.15f, 100.0f, 10.0f, 0.8f, {0, 1, 0}),
                                         tof_record(8, 8, 8, 1.0f, 0.12f, 100.0f, 10.0f, 0.8f, {0, 1, 0})});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string lst = testsupport::read_file(dir.path() / "TEST.LST");
  // LP = (d*/2)^2 / lambda^2 with d* = sqrt(3) h / 5.431.
  const struct {
    const char* prefix;
    double lp;
  } rows[] = {{"   4   4   4 ", 0.75 * 16 / (5.431 * 5.431) / (0.15 * 0.15)},
              {"   8   8   8 ", 0.75 * 64 / (5.431 * 5.431) / (0.12 * 0.12)}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.prefix);
    const std::size_t at = lst.find(std::string("\n") + row.prefix);
    ASSERT_NE(at, std::string::npos) << lst;
    const std::string line = lst.substr(at + 1, lst.find('\n', at + 1) - at - 1);
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string w; fields >> w;) words.push_back(w);
    // h k l, F**2, its sigma, intensity, transmission, PhiCor, D-star, LP, theta, omega, chi, phi, Tbar,
    // lambda, mu.
    ASSERT_EQ(words.size(), 17u) << line;
    EXPECT_NEAR(std::stod(words[9]), row.lp, 1e-3 * row.lp) << line;
  }
}

}  // namespace

#endif
