// The per-reflection step on single records: Lorentz-polarisation, instrument error, F and sigma(F)
// against the numpy reference (scripts/gen_holma_fixtures.py), the first reduction of a measured
// record, the status digits, and the records set aside rather than given values that are not numbers.
#include "screduce/reflection_reduction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cryst/goniometer.h"
#include "screduce/absorption_dispatch.h"
#include "runtime/tests/terminal_fixture.h"

namespace {

using cryst::RefWord;
using cryst::RefWords;
using screduce::HistogramContext;
using screduce::ReductionRun;

// Record words are numbered from 1 as in the record layout, while the array is indexed from 0,
// hence n - 1.
float rw(const RefWords& w, int n) {
  return w[static_cast<std::size_t>(n - 1)].real();
}
void sw(RefWords& w, int n, float v) {
  w[static_cast<std::size_t>(n - 1)] = RefWord(v);
}

// A run whose UB is d* times the identity: reflection 1 0 0 has that d*.
ReductionRun run_for(float dstar) {
  // The goniometer settings are shared global state, so they are set to the same values before
  // every run.
  cryst::SetAngs& g = cryst::set_angs();
  g.chir = g.phir = g.omgr = 1.0f;
  ReductionRun r;
  r.iterm = 6;
  r.ilst = 6;
  // A d* limit of 100 keeps every tested reflection inside it; the status cases lower it to 0.05
  // to set a record aside.
  r.slimit = 100.0f;
  for (int i = 1; i <= 3; ++i) r.ubt(i, i) = dstar;
  r.rot = cryst::Mat3::identity();
  return r;
}

// A measured record of reflection 1 0 0 with status integer 21011 in word 5, the time-of-flight
// flag in word 6, the wavelength in word 8, intensity and sigma in words 21 and 24, and words 23
// and 28 at 1; the status cases vary word 28 as the beam and word 23 (0.2 or 0.7 against a bin
// fraction of 0.5, or -1 for a first reduction).
RefWords record(float lambda, float i, float sig, bool tof) {
  RefWords w{};
  sw(w, 1, 1.0f);
  w[4] = RefWord(21011);
  sw(w, 6, tof ? 1.0f : 0.0f);
  sw(w, 8, lambda);
  sw(w, 21, i);
  sw(w, 24, sig);
  sw(w, 23, 1.0f);
  sw(w, 28, 1.0f);
  return w;
}

TEST(Reduction, AgreesWithTheNumpyReference) {
  std::ifstream in(std::string(FIXTURE_DIR) + "/reduction.txt");
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // Columns in the fixture may be separated by bars; turning them into spaces lets the stream
    // read them as whitespace.
    for (char& c : line)
      if (c == '|') c = ' ';
    std::istringstream s(line);
    char kind;
    double dstar, lambda, cos2tm, i, sig, p, c, lp, sig2, fsq, sfsq, f, sf;
    s >> kind >> dstar >> lambda >> cos2tm >> i >> sig >> p >> c >> lp >> sig2 >> fsq >> sfsq >> f >> sf;
    SCOPED_TRACE(line);
    ++n;
    // Each line gets a fresh run, so the totals hold this record's contributions alone and can be
    // compared with the reference directly.
    ReductionRun r = run_for(static_cast<float>(dstar));
    r.cos2tm = static_cast<float>(cos2tm);
    r.settings.p = static_cast<float>(p);
    r.settings.c = static_cast<float>(c);
    HistogramContext h;
    h.ihst = 1;
    h.tof = kind == 'T';
    // A kind of 'T' is time of flight, 'X' is X-ray, and any other letter leaves both flags false.
    h.xray = kind == 'X';
    h.scale = 1.0f;
    RefWords w = record(static_cast<float>(lambda), static_cast<float>(i), static_cast<float>(sig), h.tof);
    screduce::reduce_reflection(r, h, 1, w);
    EXPECT_EQ(w[4].integer(), 21011);
    // The tolerance is relative for values above 1 in size and absolute (3e-6) below.
    const auto near = [](double got, double want) { EXPECT_NEAR(got, want, 3e-6 * std::max(1.0, std::fabs(want))); };
    near(rw(w, 9), fsq);
    near(rw(w, 10), sfsq);
    near(r.totals.sum_sig_i, sig2);
    // The reference F can be negative, so the accumulated sum is compared with its magnitude.
    near(r.totals.sum_f, std::fabs(f));
    near(r.totals.sum_sig_f, sf);
    near(rw(w, 7), 1.0 / dstar);
    EXPECT_EQ(rw(w, 21), static_cast<float>(i));  // the measured words stay unscaled
    EXPECT_EQ(rw(w, 24), static_cast<float>(sig));
  }
  EXPECT_EQ(n, 8);
}

TEST(Reduction, FirstReductionOfAMeasuredNeutronRecord) {
  // sin 2theta = 0.5: theta 15 degrees at lambda 1.
  const float dstar = 2.0f * std::sin(15.0f * 3.14159265f / 180.0f);
  ReductionRun r = run_for(dstar);
  HistogramContext h;
  RefWords w = record(1.0f, 0.0f, 0.0f, false);
  sw(w, 9, 100.0f);
  sw(w, 10, 10.0f);
  // A word 23 of -1 marks a first reduction, which derives the measured words from F**2 in word 9
  // and its sigma in word 10.
  sw(w, 23, -1.0f);
  screduce::reduce_reflection(r, h, 1, w);
  // Words 21 and 24 come back as twice words 9 and 10, the 1/sin 2theta of 2 at this angle.
  EXPECT_NEAR(rw(w, 21), 200.0f, 2e-4);
  EXPECT_NEAR(rw(w, 24), 20.0f, 2e-5);
  EXPECT_EQ(rw(w, 23), 1.0f);
  EXPECT_NEAR(rw(w, 9), 100.0f, 1e-4);
  // Reduced again from the stored intensity: the same words.
  RefWords again = w;
  screduce::reduce_reflection(r, h, 1, again);
  for (int n = 1; n <= 36; ++n) EXPECT_EQ(again[static_cast<std::size_t>(n - 1)], w[static_cast<std::size_t>(n - 1)]) << n;
}

TEST(Reduction, StatusDigitsAndRecordsSetAside) {
  struct Case {
    const char* what;
    bool tof;
    float h, lambda, dstar, w23, beam;
    float pkfrn, slimit;
    int status;
    bool message;
  };
  // Only the last digit of the status changes. For example, a d* of 0.5 against the 0.05 limit
  // gives 6 with no message, while d* 2 at lambda 1 puts theta at 90 for a first reduction and
  // gives 6 with a message.
  const Case cases[] = {
      {"reduced", false, 1, 1.0f, 0.5f, 1.0f, 1, 0, 100, 1, false},
      {"beyond the d* limit", false, 1, 1.0f, 0.5f, 1.0f, 1, 0, 0.05f, 6, false},
      {"time of flight below the bin fraction", true, 1, 1.0f, 0.5f, 0.2f, 1, 0.5f, 100, 3, false},
      {"time of flight reduced", true, 1, 1.0f, 0.5f, 0.7f, 1, 0.5f, 100, 1, false},
      {"no scattering vector", false, 0, 1.0f, 0.5f, 1.0f, 1, 0, 100, 6, true},
      {"d* lambda above 2", false, 1, 1.0f, 2.5f, 1.0f, 1, 0, 100, 6, true},
      {"first reduction at theta 90", false, 1, 1.0f, 2.0f, -1.0f, 1, 0, 100, 6, true},
      {"time of flight without wavelength", true, 1, 0.0f, 0.5f, 1.0f, 1, 0, 100, 6, true},
      {"time of flight without beam", true, 1, 1.0f, 0.5f, 1.0f, 0, 0, 100, 6, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReductionRun r = run_for(c.dstar);
    r.pkfrn = c.pkfrn;
    r.slimit = c.slimit;
    HistogramContext h;
    h.ihst = 1;
    h.tof = c.tof;
    h.scale = 2.0f;
    RefWords w = record(c.lambda, 40.0f, 4.0f, c.tof);
    sw(w, 1, c.h);
    sw(w, 9, 11.0f);
    sw(w, 10, 3.0f);
    // Words 15 and 22 are preset nonzero so that a set-aside record can be seen to clear them.
    sw(w, 15, 0.7f);
    sw(w, 22, 0.9f);
    sw(w, 23, c.w23);
    sw(w, 28, c.beam);
    // Captures the terminal text, where a set-aside message names the record number 7 passed
    // below.
    testsupport::Terminal term("");
    screduce::reduce_reflection(r, h, 7, w);
    EXPECT_EQ(w[4].integer(), 21010 + c.status);
    EXPECT_EQ(r.totals.unusable, c.message ? 1 : 0);
    EXPECT_EQ(term.output().find("record     7") != std::string::npos, c.message) << term.output();
    // Neither a reduced record nor a set-aside one may be left with a word that is NaN or
    // infinite.
    for (int n = 1; n <= 36; ++n) EXPECT_TRUE(std::isfinite(rw(w, n))) << n;
    if (c.status != 1) {
      EXPECT_EQ(rw(w, 9), 11.0f);
      EXPECT_EQ(rw(w, 10), 3.0f);
      EXPECT_EQ(rw(w, 15), 0.0f);
      EXPECT_EQ(rw(w, 22), 0.0f);
      EXPECT_EQ(r.totals.sum_i, 0.0f);
    } else {
      EXPECT_GT(r.totals.sum_i, 0.0f);
    }
  }
}

TEST(Reduction, SphereTableUpToNinetyDegrees) {
  screduce::SphereTable t;
  // The 19 entries span 0 to 90 degrees in 5-degree steps.
  for (int i = 0; i < 19; ++i) {
    t.trans[static_cast<std::size_t>(i)] = 1.0f - 0.01f * static_cast<float>(i);
    t.tbar[static_cast<std::size_t>(i)] = 0.1f + 0.001f * static_cast<float>(i);
  }
  struct Case {
    float theta, trans;
  };
  // A theta of 87.5 falls between entries 17 (0.83) and 18 (0.82) and gives 0.825; a theta of 90
  // must give the last entry exactly.
  for (const Case& c : {Case{0, 1.0f}, Case{2.5f, 0.995f}, Case{45, 0.91f}, Case{87.5f, 0.825f}, Case{90, 0.82f}}) {
    float trans = 0, tbar = 0;
    screduce::sphere_table_lookup(t, c.theta, trans, tbar);
    EXPECT_FLOAT_EQ(trans, c.trans) << c.theta;
  }
}

}  // namespace
