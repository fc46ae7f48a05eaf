// HOLMA on time-of-flight histograms: the settings of an "SCD " instrument, the scale and bin fraction,
// the status digits 1, 3 and 6, the measured words left unscaled; the histogram prompt of a known
// instrument type and the histogram it leaves flagged 'X'.
#ifdef HOLMA_PROGRAM

#include <gtest/gtest.h>

#include <cmath>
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
TEST(HolmaTof, UnknownAbsorptionTypeListing) {
  testsupport::ScratchDir dir;
  Experiment e = tof_experiment();
  e.set("HST  1 CDAT1", cdat1("SCD ", "SOMEDAY ", true, 0.0f, 0.0f, 2.0f, 0, 0.0f));
  e.set("HST  1 NREF ", "    1");
  testsupport::write_file(dir.path() / "TEST.EXP", e.bytes());
  testsupport::write_file(dir.path() / "TEST.S01", file_of({tof_record(1, 1, 1, 1.0f, 1.0f, 100.0f, 10.0f, 0.8f, {0, 1, 0})}));
  testsupport::write_file(dir.path() / "TEST.S02", file_of({tof_record(2, 0, 0, 1.0f, 0.8f, 10.0f, 1.0f, 1.0f, {1, 0, 0})}));
  const testsupport::RunResult r = testsupport::run(HOLMA_PROGRAM, {"TEST"}, "", dir.path(), {}, 30);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const char warning[] = " *** WARNING - Absorption type \"SOMEDAY \" is not known; no absorption correction is made ***\n";
  EXPECT_TRUE(has(r.out, warning)) << r.out;
  const std::string lst = testsupport::read_file(dir.path() / "TEST.LST");
  EXPECT_TRUE(has(lst, warning));
  EXPECT_TRUE(has(lst, " The absorption coefficient is   60.00 + Lambda*    7.00 /cm\n")) << lst;
  EXPECT_TRUE(has(lst, "   H   K   L    F**2    Sigma F**2    Int      Trnsmsn PhiCor D-star    LP    Theta   Omega"
                       "     Chi     Phi    Tbar  Lamdba  AbsCof\n"));
  const std::string s = testsupport::read_file(dir.path() / "TEST.S01");
  const float dstar = 1.0f / word_f(s, 1, 7);
  const std::string line = runtime::fmt(
      "(I4,2I4,1P,3E11.3,0P,F8.4,F7.4,F8.5,F7.4,F8.2,F8.2,2F8.2,F8.5,F6.3,F8.4)",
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

}  // namespace

#endif
