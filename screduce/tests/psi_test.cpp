// Psi-scan correction end to end: the tables holma lists and the factor of each reflection against the
// numpy model of scripts/gen_holma_fixtures.py (psi.txt), with one scan whose azimuths come from the
// step and one with its own azimuth records; then the interpolation rules on small tables.
#ifdef HOLMA_PROGRAM

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "screduce/psi_scans.h"
#include "screduce/tests/holma_support.h"

namespace {

using namespace holmatest;

struct Reference {
  std::vector<std::vector<double>> scans;  // theta, 8 phis, 8 corrections
  struct Refl {
    float h, k, l, psi;
    double theta, phi, factor;
  };
  std::vector<Refl> refl;
};

Reference load(const std::string& name) {
  Reference r;
  std::ifstream in(std::string(FIXTURE_DIR) + "/" + name);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string tag;
    s >> tag;
    if (tag == "scan") {
      int h, k, l;
      s >> h >> k >> l;
      std::vector<double> v(17);
      for (double& x : v) s >> x;
      r.scans.push_back(v);
    } else if (tag == "refl") {
      Reference::Refl f{};
      s >> f.h >> f.k >> f.l >> f.psi >> f.theta >> f.phi >> f.factor;
      r.refl.push_back(f);
    }
  }
  return r;
}

class PsiScansModel : public ::testing::TestWithParam<const char*> {};

TEST_P(PsiScansModel, TablesAndFactorsAgreeWithTheNumpyModel) {
  const bool phir = std::string(GetParam()) == "psi_phir.txt";
  const Reference ref = load(GetParam());
  ASSERT_EQ(ref.scans.size(), 2u);
  ASSERT_EQ(ref.refl.size(), 7u);
  testsupport::ScratchDir dir;
  Experiment e = silicon();
  e.set("HST  1 CDAT1", cdat1("MoKa", "PSI-SCAN", true, 0.0f, 0.0f, 2.0f, 0, 0.0f));
  e.set("HST  1 NPSIS", "    2");
  e.set("HST  1 NPSI1", "    8    1    1    1");
  e.set("HST  1 NPSI2", "    8    2    2    0");
  e.set("HST  1PSIINT", "      45.0    5");
  // Scan 1: azimuths from the step; scan 2: its own.
  e.set("HST  1PSIA21", "   10.0   55.0  100.0  145.0  190.0");
  e.set("HST  1PSIA22", "  235.0  280.0  325.0");
  e.set("HST  1PSIV11", "      1.00      0.90      0.80      0.85      0.95");
  e.set("HST  1PSIV12", "      1.05      1.10      1.02");
  e.set("HST  1PSIV21", "      0.50      0.55      0.60      0.58      0.52");
  e.set("HST  1PSIV22", "      0.47      0.45      0.48");
  e.set("HST  1 NREF ", "    7");
  if (phir) e.set("INST 1PHIR  ", "        -1");
  std::vector<Words> s01;
  for (const auto& r : ref.refl) s01.push_back(measured(r.h, r.k, r.l, r.psi, 0.71073f, 1000.0f, 10.0f));
  testsupport::write_file(dir.path() / "TEST.EXP", e.bytes());
  testsupport::write_file(dir.path() / "TEST.S01", file_of(s01));
  const testsupport::RunResult run = testsupport::run(HOLMA_PROGRAM, {"TEST"}, "", dir.path(), {}, 30);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::string lst = testsupport::read_file(dir.path() / "TEST.LST");
  EXPECT_TRUE(has(lst, "\n PHI absorption corrections have been made\n")) << lst;
  for (int q = 0; q < 2; ++q) {
    const std::vector<double>& sc = ref.scans[static_cast<std::size_t>(q)];
    std::vector<runtime::OutItem> phis, corr;
    for (int i = 0; i < 8; ++i) {
      phis.emplace_back(static_cast<float>(sc[static_cast<std::size_t>(1 + i)]));
      corr.emplace_back(static_cast<float>(sc[static_cast<std::size_t>(9 + i)]));
    }
    const std::string block =
        runtime::fmt("(/A,I2,A,3I4)", {" Psi scan", q + 1, " using ", q == 0 ? 1 : 2, q == 0 ? 1 : 2, q == 0 ? 1 : 0}) +
        "\n" + runtime::fmt("(A,F6.2)", {"  Theta =", static_cast<float>(sc[0])}) + "\n The Psi angles were\n" +
        runtime::fmt(runtime::Format::cached("(1X,16F8.2)"), phis) + "\n  The Psi corrections are\n" +
        runtime::fmt(runtime::Format::cached("(1X,16F8.3)"), corr) + "\n";
    EXPECT_TRUE(has(lst, block)) << block << "\n" << lst;
  }
  // Every listed angle and correction is a number of its own, also the unwrapped angles below -100
  // (with phi reversed: "-222.12-179.57" before the columns were widened).
  for (const std::string title : {"\n The Psi angles were\n", "\n  The Psi corrections are\n"}) {
    for (std::size_t at = lst.find(title); at != std::string::npos; at = lst.find(title, at + 1)) {
      const std::size_t from = at + title.size();
      std::istringstream numbers(lst.substr(from, lst.find('\n', from) - from));
      int count = 0;
      for (std::string word; numbers >> word; ++count) {
        std::size_t used = 0;
        std::stod(word, &used);
        EXPECT_EQ(used, word.size()) << word;
      }
      EXPECT_EQ(count, 8) << lst.substr(from, 140);
    }
  }
  EXPECT_TRUE(has(lst, "   H   K   L   F**2     Sigma F**2    Int     Trnsmsn PhiCor  D-star       LP   Theta   Omega"
                       "     Chi     Phi     Tbar\n"));
  const std::string s = testsupport::read_file(dir.path() / "TEST.S01");
  for (std::size_t i = 0; i < ref.refl.size(); ++i) {
    const auto& r = ref.refl[i];
    const int rec = static_cast<int>(i) + 1;
    SCOPED_TRACE(rec);
    EXPECT_EQ(word_i(s, rec, 5), 11011);
    EXPECT_NEAR(word_f(s, rec, 18), r.phi, 2e-3);
    EXPECT_NEAR(1.0 / word_f(s, rec, 15), r.factor, 2e-5 * r.factor);
    EXPECT_NEAR(word_f(s, rec, 9), 1000.0 * r.factor, 3e-5 * 1000.0 * r.factor);
  }
}

INSTANTIATE_TEST_SUITE_P(Senses, PsiScansModel, ::testing::Values("psi.txt", "psi_phir.txt"));

screduce::PsiScan scan(std::vector<float> phi, std::vector<float> corr, float theta) {
  screduce::PsiScan s;
  s.n = static_cast<int>(phi.size());
  s.theta = theta;
  for (std::size_t i = 0; i < phi.size(); ++i) {
    s.phi[i] = phi[i];
    s.corr[i] = corr[i];
  }
  return s;
}

TEST(PsiScans, InterpolationRules) {
  const screduce::PsiScan a = scan({-20, 80, 180, 280}, {1.0f, 2.0f, 3.0f, 4.0f}, 10.0f);
  struct Case {
    float phi, want, phi_after;
  };
  for (const Case& c : {Case{-20, 1.0f, -20}, Case{340, 1.0f, -20}, Case{30, 1.5f, 30}, Case{280, 4.0f, 280},
                        Case{300, 1.2f, -60 + 0.0f}, Case{130, 2.5f, 130}}) {
    SCOPED_TRACE(c.phi);
    float phi = c.phi;
    const float got = screduce::psi_scan_correction(a, phi);
    if (c.phi == 300.0f) {
      // 300 is above the last point: 300 - 360 = -60 lies below the first, no lower neighbour.
      EXPECT_EQ(got, 1.0f);
      EXPECT_EQ(phi, -60.0f);
      continue;
    }
    EXPECT_FLOAT_EQ(got, c.want);
    EXPECT_EQ(phi, c.phi_after);
  }
  // Scans at theta 10 and 30, a reflection at 20: the mean of the two.
  screduce::PsiTables t;
  t.nscan = 2;
  t.scan[0] = a;
  t.scan[1] = scan({-20, 80, 180, 280}, {3.0f, 4.0f, 5.0f, 6.0f}, 30.0f);
  float phi = 30.0f;
  EXPECT_FLOAT_EQ(screduce::psi_factor(t, 20.0f, phi), 2.5f);
  phi = 30.0f;
  EXPECT_FLOAT_EQ(screduce::psi_factor(t, 5.0f, phi), 1.5f);
  phi = 30.0f;
  EXPECT_FLOAT_EQ(screduce::psi_factor(t, 40.0f, phi), 3.5f);
  // An angle that is no number, or scans out of order, never reach before the first scan or past the
  // last: the first scan's factor.
  phi = 30.0f;
  EXPECT_FLOAT_EQ(screduce::psi_factor(t, std::nanf(""), phi), 1.5f);
  t.scan[0].theta = std::nanf("");
  phi = 30.0f;
  EXPECT_FLOAT_EQ(screduce::psi_factor(t, 20.0f, phi), 1.5f);
}

}  // namespace

#endif
