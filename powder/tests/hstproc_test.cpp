/*
 * Checks hstproc, which rewrites a histogram's imported points in place from its experiment
 * records: weight factor, fixed background points, excluded regions and incident spectrum. It also
 * checks the spectrum helpers ifunadv and inawcal. Each hstproc test writes points with
 * imported(), runs hstproc on that open unit and reads the points back with at(). It then checks
 * point codes, the TRNGE and WREXP records and the terminal listing. Points ruled out are expected
 * to get code 2, and refusals stop with status 1 and leave WREXP unwritten.
 */
#include "powder/hstproc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "powder/prffile/prffile.h"
#include "runtime/records/format.h"
#include "runtime/stop.h"
#include "runtime/tests/experiment_fixture.h"
#include "runtime/tests/terminal_fixture.h"
#include "testsupport/testsupport.h"

namespace {

using powder::ProfilePoint;
using testsupport::ExperimentFile;
using testsupport::record;

const std::string kDescr = record("      DESCR ", "  Processing test");
const std::string kEnd = record("ZZZZZZZZZZZZ", "  Last EXP file record");

struct Input {
  // The variance goes into the weight word, where hstproc finds it before turning it into a
  // weight; incident and background default to 0.
  float position, observed, variance, incident = 0, background = 0;
};

// Writes the imported points into histogram 1's profile file and leaves it open on the returned unit.
int imported(const ExperimentFile& exp, const std::vector<Input>& in) {
  int unit = 0;
  powder::opnprf(exp.unit(), 1, static_cast<int>(in.size()), "NEW", 1, unit);
  int j = 0;
  for (const Input& p : in) {
    ProfilePoint q;
    q.position = p.position;
    q.observed = p.observed;
    q.weight = p.variance;
    q.incident = p.incident;
    q.background = p.background;
    // A marker value. Excluded points must have it reset to 0, while a point dropped for zero
    // intensity keeps it, which tells the two cases apart.
    q.calculated = 7.0f;
    q.width = 1.0f;
    powder::writprf(unit, ++j, q);
  }
  powder::writprf(unit, 0, ProfilePoint{});
  return unit;
}

std::vector<std::string> records(int np, std::vector<std::string> extra) {
  // CHANS with clump 1 and np points; the listing reports np channels with 1 bin per channel.
  std::vector<std::string> r = {kDescr, record("HST  1 CHANS", runtime::fmt("(3I10)", {0, 1, np}))};
  r.insert(r.end(), extra.begin(), extra.end());
  r.push_back(kEnd);
  return r;
}

ProfilePoint at(int unit, int j) {
  ProfilePoint p;
  powder::readprf(unit, j, p);
  return p;
}

TEST(Hstproc, ExclusionBackgroundWeightsAndRecords) {
  // Two-theta 10-19 degrees; point 4 (13 degrees) has no intensity, point 5 no variance.
  std::vector<Input> in;
  // Positions are in centidegrees, so 1000 + 100 i gives 10 to 19 degrees.
  for (int i = 0; i < 10; ++i) in.push_back({1000.0f + 100.0f * i, 100.0f, 100.0f});
  in[3].observed = 0.0f;
  in[4].variance = 0.0f;
  // Fixed background points are (9°, 10 ± 1), (14°, 20 ± 2) and (30°, 0 ± 0). The excluded regions
  // are 11-12° and 19-25°, and ITYP 0 has the range 0 to 100.
  ExperimentFile exp(records(10, {
                                     record("HST  1 FACTR", runtime::fmt("(G15.6)", {2.0f})),
                                     record("HST  1 NFXB ", "    3"),
                                     record("HST  1FXB  1", runtime::fmt("(3F10.3)", {9.0f, 10.0f, 1.0f})),
                                     record("HST  1FXB  2", runtime::fmt("(3F10.3)", {14.0f, 20.0f, 2.0f})),
                                     record("HST  1FXB  3", runtime::fmt("(3F10.3)", {30.0f, 0.0f, 0.0f})),
                                     record("HST  1 NEXC ", "    2"),
                                     record("HST  1EXC  1", runtime::fmt("(2F10.3)", {11.0f, 12.0f})),
                                     record("HST  1EXC  2", runtime::fmt("(2F10.3)", {19.0f, 25.0f})),
                                     record("HST  1I ITYP", runtime::fmt("(I5,2F10.1)", {0, 0.0f, 100.0f})),
                                 }));
  testsupport::Terminal term("");
  // imported() leaves the profile unit open; hstproc works on it, and the test reads it back
  // afterwards.
  const int unit = imported(exp, in);
  int np = 0;
  powder::hstproc(exp.unit(), runtime::kUnitOut, 1, "PXC ", unit, np);
  // np comes back as all 10 points, excluded ones included.
  EXPECT_EQ(np, 10);
  // Background at 10 degrees: 10 + 1/5 of (20 - 10), deviation 1 + 1/5 of 1; at 15: from 20 towards 0.
  const float var10 = 100.0f + 1.2f * 1.2f;
  const ProfilePoint p1 = at(unit, 1);
  // Code 0 marks a used point.
  EXPECT_EQ(p1.code, 0);
  EXPECT_FLOAT_EQ(p1.background, 12.0f);
  // 2 / 101.44 is FACTR over the point's variance 100 plus the interpolated background variance
  // 1.2².
  EXPECT_FLOAT_EQ(p1.weight, 2.0f / var10);
  // With ITYP 0, the incident word becomes 1 for a used point and 0 for an excluded one.
  EXPECT_EQ(p1.incident, 1.0f);
  // 18.75 = 20 - (1/16) × 20, one degree along the 16 degrees from 14 to 30.
  EXPECT_FLOAT_EQ(at(unit, 6).background, 18.75f);
  for (int j : {2, 3, 10}) {  // limits included
    const ProfilePoint p = at(unit, j);
    // Points 2 and 3 lie on 11 and 12, the limits of the first region, and point 10 lies on 19,
    // the start of the second.
    EXPECT_EQ(p.code, 2) << j;
    EXPECT_EQ(p.calculated, 0.0f) << j;
    EXPECT_EQ(p.incident, 0.0f) << j;
  }
  // Point 4 has zero intensity: it gets code 2 like an excluded point, but calculated keeps its
  // marker 7.
  const ProfilePoint zero = at(unit, 4);
  EXPECT_EQ(zero.code, 2);
  EXPECT_EQ(zero.calculated, 7.0f);
  EXPECT_FLOAT_EQ(zero.weight, 2.0f / 100.0f);  // still FACTR / variance
  // TRNGE spans the first and last used points, 10 and 18 degrees, because 19 is excluded.
  EXPECT_EQ(exp.value_on_disk("HST  1 TRNGE"), runtime::fmt("(2F10.5)", {10.0f, 18.0f}));
  // Used: 10, 14, 15, 16, 17, 18 degrees.
  float sum = 0;
  for (int j : {1, 5, 6, 7, 8, 9}) sum += 100.0f * 100.0f * at(unit, j).weight / 2.0f;  // obs^2 / variance
  // WREXP is sqrt(N / sum of obs²/variance) over the N = 6 used points; dividing each weight by
  // FACTR 2 undoes the factor.
  EXPECT_EQ(exp.value_on_disk("HST  1 WREXP"), runtime::fmt("(F10.4)", {std::sqrt(6.0f / sum)}));
  const std::string out = term.output();
  EXPECT_NE(out.find(" The powder pattern has    10 channels with   1 bins per channel\n"
                     " Histogram weight factor is    2.00000    \n"
                     " The   3 fixed background points are:\n"
                     "    2-theta ,deg background     e.s.d. 2-theta ,deg background     e.s.d. 2-theta ,deg"
                     " background     e.s.d.\n"
                     "       9.000       10.0        1.0     14.000       20.0        2.0     30.000        "
                     "0.0        0.0\n"
                     " The  2 excluded regions are (in deg):\n"),
            std::string::npos)
      << out;
  // Only point 4 counts; point 5's zero variance does not make it a zero intensity.
  EXPECT_NE(out.find(" The number of zero intensities found in this histogram is    1"), std::string::npos);
  EXPECT_NE(out.find(" Histogram no.  1 on file TEST.P01\n updated with new excluded regions, background and"
                     " incident spectrum data.\n CPU time = "),
            std::string::npos);
  runtime::units().close(unit);
}

TEST(Hstproc, ComputedSpectrumRangeIsTestedBeforeDividing) {
  // Time of flight 1-4 ms; the spectrum (type 7: a1 = 4) is valid from 1.5 to 3.5 ms.
  std::vector<Input> in = {{1000, 40, 16}, {2000, 40, 16}, {3000, 40, 16}, {4000, 40, 16}};
  // ICOFF1 gives a1 = 4, IECOF1 its ESD 0.5 and IECOR1 the correlation r11 = 1, so type 7 yields
  // the spectrum 4 with variance 0.25 inside its range.
  ExperimentFile exp(
      records(4, {
                     record("HST  1 NEXC ", "    0"),
                     record("HST  1I ITYP", runtime::fmt("(I5,2F10.1)", {7, 1.5f, 3.5f})),
                     record("HST  1ICOFF1", runtime::fmt("(4E15.6)", {4.0f, 0.0f, 0.0f, 0.0f})),
                     record("HST  1IECOF1", runtime::fmt("(4E15.6)", {0.5f, 0.0f, 0.0f, 0.0f})),
                     record("HST  1IECOR1", runtime::fmt("(10F6.2)", {1.0f})),
                 }));
  testsupport::Terminal term("");
  const int unit = imported(exp, in);
  int np = 0;
  powder::hstproc(exp.unit(), runtime::kUnitOut, 1, "PNT ", unit, np);
  const ProfilePoint out = at(unit, 1);
  // At 1 ms, before 1.5, the point is ruled out with code 2 and weight 0. Observed stays 40,
  // because the range test comes before the division.
  EXPECT_EQ(out.code, 2);
  EXPECT_EQ(out.weight, 0.0f);
  EXPECT_EQ(out.observed, 40.0f);
  EXPECT_EQ(out.incident, 0.0f);
  const ProfilePoint in_range = at(unit, 2);
  EXPECT_EQ(in_range.code, 0);
  // 10 = 40 / 4.
  EXPECT_EQ(in_range.observed, 10.0f);
  EXPECT_EQ(in_range.incident, 4.0f);
  // Variance (10^2 x 0.25 + 16) / 16.
  EXPECT_FLOAT_EQ(in_range.weight, 16.0f / (100.0f * 0.25f + 16.0f));
  // 4 ms lies after 3.5, so point 4 is ruled out too.
  EXPECT_EQ(at(unit, 4).weight, 0.0f);
  EXPECT_NE(term.output().find(
                " The TOF (=    1000.0) is outside the range used to fit the incident spectrum (    1500.0"
                " to     3500.0)"),
            std::string::npos)
      << term.output();
  // TRNGE still runs from 1 to 4 ms, although the spectrum range ruled out points 1 and 4; no
  // region is excluded here.
  EXPECT_EQ(exp.value_on_disk("HST  1 TRNGE"), runtime::fmt("(2F10.5)", {1.0f, 4.0f}));
  runtime::units().close(unit);
}

TEST(Hstproc, MeasuredSpectrumWithoutIntensityGivesZeroWeight) {
  // Points are (position, observed, variance, incident, background). With ITYP 10, the incident
  // word holds the measured spectrum and the background word its variance. Point 1 thus gives 40 /
  // 4 = 10 with variance (10² × 1 + 16) / 4².
  std::vector<Input> in = {{100, 40, 16, 4, 1}, {200, 40, 16, 0, 1}, {300, 40, 16, 2, 0}};
  ExperimentFile exp(records(3, {record("HST  1I ITYP", runtime::fmt("(I5,2F10.1)", {10, 0.0f, 500.0f}))}));
  testsupport::Terminal term("");
  const int unit = imported(exp, in);
  int np = 0;
  powder::hstproc(exp.unit(), runtime::kUnitOut, 1, "PXE ", unit, np);
  EXPECT_EQ(at(unit, 1).observed, 10.0f);
  EXPECT_FLOAT_EQ(at(unit, 1).weight, 16.0f / (100.0f * 1.0f + 16.0f));
  // Point 2 has no incident intensity: it gets code 2 and weight 0, observed stays 40, and the
  // message below counts it.
  EXPECT_EQ(at(unit, 2).code, 2);
  EXPECT_EQ(at(unit, 2).weight, 0.0f);
  EXPECT_EQ(at(unit, 2).observed, 40.0f);
  // The measured spectrum value itself stays in the incident word.
  EXPECT_EQ(at(unit, 3).incident, 2.0f);
  EXPECT_NE(term.output().find(
                " The number of points without incident spectrum intensity in this histogram is    1"),
            std::string::npos);
  runtime::units().close(unit);
}

// Each case must stop with status 1 and the text Error in HSTPROC, print its message and leave
// WREXP unwritten.
TEST(Hstproc, RefusalsStopWithStatusOne) {
  std::vector<Input> in = {{1000, 40, 16}, {2000, 40, 16}};
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    const char* message;
  } cases[] = {
      {"101 fixed points",
       {record("HST  1 NFXB ", "  101")},
       "fixed background points   101 exceeds the limit of 100"},
      {"51 regions", {record("HST  1 NEXC ", "   51")}, "excluded regions    51 exceeds the limit of  50"},
      {"fixed point at NaN",
       {record("HST  1 NFXB ", "    2"), record("HST  1FXB  1", "      10.0     100.0       1.0"),
        record("HST  1FXB  2", "       NaN     100.0       1.0")},
       " **** ERROR - The fixed background point \"HST  1FXB  2\" holds a value that is not a finite number"},
      {"fixed background inf",
       {record("HST  1 NFXB ", "    1"), record("HST  1FXB  1", "      10.0      -Inf       1.0")},
       " **** ERROR - The fixed background point \"HST  1FXB  1\" holds a value that is not a finite number"},
      {"type 0 without a range", {}, " **** ERROR - No point of histogram  1 can be used"},
      {"all excluded",
       {record("HST  1 NEXC ", "    1"), record("HST  1EXC  1", runtime::fmt("(2F10.3)", {0.0f, 100.0f}))},
       " **** ERROR - Every point of histogram  1 lies in an excluded region"},
  };
  // None of these cases gives an ITYP record, yet only the type 0 case expects the no-usable-point
  // error. The limit, finiteness and all-excluded checks must therefore come first. The region
  // 0-100 covers both points, at 10 and 20 degrees.
  for (const Case& c : cases) {
    ExperimentFile exp(records(2, c.extra));
    testsupport::Terminal term("");
    const int unit = imported(exp, in);
    int np = 0;
    try {
      powder::hstproc(exp.unit(), runtime::kUnitOut, 1, "PXC ", unit, np);
      ADD_FAILURE() << c.name;
    } catch (const runtime::Stop& s) {
      EXPECT_EQ(s.status(), 1) << c.name;
      EXPECT_EQ(s.text(), "Error in HSTPROC") << c.name;
    }
    EXPECT_NE(term.output().find(c.message), std::string::npos) << c.name << term.output();
    EXPECT_EQ(exp.value_on_disk("HST  1 WREXP"), "<missing>") << c.name;
    runtime::units().close(unit);
  }
}

// The spectrum functions against their formulas evaluated here in double precision.
TEST(Ifunadv, ValuesAndDerivatives) {
  // Twelve coefficients a1-a12; a6 = 0 exercises the skipped term of type 1.
  const std::array<float, 12> a = {2.0f, 3.0f, 0.5f, 0.7f, 0.2f, 0.0f, 9.0f, 0.1f, 0.05f, 0.3f, 0.02f, 0.01f};
  // The exponential used in the expected values: 0 below -35, exp(z) below 3, and 20 from 3 up.
  auto E = [](double z) { return z < -35 ? 0.0 : z < 3 ? std::exp(z) : 20.0; };
  // Chebyshev polynomial T_k as cos(k acos t), with t clamped to [-1, 1] so acos stays defined.
  auto T = [](int k, double t) { return std::cos(k * std::acos(std::max(-1.0, std::min(1.0, t)))); };
  const double x = 1.7;
  struct Case {
    int type;
    double y;
    std::array<double, 12> d;
  };
  std::vector<Case> cases;
  {  // type 1: a(6) = 0 skips its term (a7 unused)
    Case c{1, 0, {}};
    c.y = a[0] + a[1] * E(-a[2] * x) + a[3] * E(-a[4] * x * x) + a[7] * E(-a[8] * std::pow(x, 4)) +
          a[9] * E(-a[10] * std::pow(x, 5));
    c.d = {1,
           E(-a[2] * x),
           -a[1] * x * E(-a[2] * x),
           E(-a[4] * x * x),
           -a[3] * x * x * E(-a[4] * x * x),
           0,
           0,
           E(-a[8] * std::pow(x, 4)),
           -a[7] * std::pow(x, 4) * E(-a[8] * std::pow(x, 4)),
           E(-a[10] * std::pow(x, 5)),
           -a[9] * std::pow(x, 5) * E(-a[10] * std::pow(x, 5)),
           0};
    cases.push_back(c);
  }
  {  // type 5: Chebyshev in x/10
    Case c{5, a[0], {}};
    c.d[0] = 1;
    for (int i = 2; i <= 12; ++i) {
      c.y += a[static_cast<std::size_t>(i - 1)] * T(i - 1, x / 10);
      c.d[static_cast<std::size_t>(i - 1)] = T(i - 1, x / 10);
    }
    cases.push_back(c);
  }
  {  // type 4: Maxwellian and Chebyshev in 2/x - 1
    Case c{4, 0, {}};
    // The Maxwellian term e^(-a3/x²)/x⁵. d3 = -a2 e / x² is the derivative of a2 e by a3, and a4
    // to a12 carry T1 to T9 of 2/x - 1.
    const double e = E(-a[2] / (x * x)) / std::pow(x, 5);
    c.y = a[0] + a[1] * e;
    c.d[0] = 1;
    c.d[1] = e;
    c.d[2] = -a[1] * e / (x * x);
    for (int i = 2; i <= 10; ++i) {
      c.y += a[static_cast<std::size_t>(i + 1)] * T(i - 1, 2 / x - 1);
      c.d[static_cast<std::size_t>(i + 1)] = T(i - 1, 2 / x - 1);
    }
    cases.push_back(c);
  }
  {  // type 6: cosine series, u = 180 x / 50 degrees
    Case c{6, a[0], {}};
    c.d[0] = 1;
    for (int k = 2; k <= 12; ++k) {
      // (k - 1) × 180 x / 50 degrees, converted to radians.
      const double v = std::cos((k - 1) * 180.0 * x / 50.0 * M_PI / 180.0);
      c.y += a[static_cast<std::size_t>(k - 1)] * v;
      c.d[static_cast<std::size_t>(k - 1)] = v;
    }
    cases.push_back(c);
  }
  // Type 8 is the constant a1 and type 0 the constant 1; both have derivative 1 for a1 only.
  cases.push_back({8, a[0], {1}});
  cases.push_back({0, 1.0, {1}});
  for (const Case& c : cases) {
    std::array<float, 12> d{};
    float y = 0;
    powder::ifunadv(c.type, static_cast<float>(x), a, d, y);
    // The relative tolerance 2e-5 allows for float evaluation, and the extra 1e-6 covers values
    // near 0.
    EXPECT_NEAR(y, c.y, 2e-5 * std::fabs(c.y) + 1e-6) << c.type;
    for (std::size_t i = 0; i < 12; ++i)
      EXPECT_NEAR(d[i], c.d[i], 2e-5 * std::fabs(c.d[i]) + 1e-6) << c.type << " d" << i + 1;
  }
  // Type 6 at 25 ms: u = 90 degrees, so a2 adds nothing.
  std::array<float, 12> a6{5.0f, 1.0f}, d{};
  float y = 0;
  powder::ifunadv(6, 25.0f, a6, d, y);
  EXPECT_NEAR(y, 5.0f, 1e-6);
}

TEST(Inawcal, VarianceFromTheUpperTriangleOfCorrelations) {
  // Type 7 has D = (1, 0, ...): variance s1^2 r11. Type 5 uses D1 and D2 with r12 at place 2.
  std::array<float, 12> a{3.0f, 2.0f}, s{0.5f, 0.25f};
  // r holds the 12 × 12 correlations as the upper triangle by rows, 78 = 12 × 13 / 2 entries. Row
  // 1 takes 12 places, so (2,2) sits at index 12.
  std::array<float, 78> r{};
  r[0] = 1.0f;
  r[1] = 0.4f;
  r[12] = 1.0f;  // (2, 2)
  float y = 0, v = 0;
  // x = 2 lies within 0 to 10; type 7 gives y = a1 = 3 and v = 0.5² × 1 = 0.25.
  EXPECT_TRUE(powder::inawcal(6, 7, a, s, r, 2.0f, 0.0f, 10.0f, y, v));
  EXPECT_EQ(y, 3.0f);
  EXPECT_FLOAT_EQ(v, 0.25f);
  EXPECT_TRUE(powder::inawcal(6, 5, a, s, r, 2.0f, 0.0f, 10.0f, y, v));
  const float t1 = 0.2f;  // T1(x/10)
  EXPECT_FLOAT_EQ(y, 3.0f + 2.0f * t1);
  // The variance is the sum of D_i D_j s_i s_j r_ij: 0.5² + 2 × 0.5 × 0.2 × 0.25 × 0.4 + 0.2² ×
  // 0.25².
  EXPECT_FLOAT_EQ(v, 0.25f + 2.0f * 0.5f * t1 * 0.25f * 0.4f + t1 * t1 * 0.0625f);
  y = v = -9.0f;
  testsupport::Terminal term("");
  // x = 11 lies outside 0 to 10, so inawcal returns false and leaves y as it was.
  EXPECT_FALSE(powder::inawcal(6, 5, a, s, r, 11.0f, 0.0f, 10.0f, y, v));
  EXPECT_EQ(y, -9.0f);
}

}  // namespace
