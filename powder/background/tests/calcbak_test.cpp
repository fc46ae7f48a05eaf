// The nine background functions: against numpy/sympy evaluations of their formulas
// (scripts/gen_background_fixture.py), at the worked cases and limits, and their derivatives against
// central differences.
#include "powder/background/calcbak.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using powder::BackgroundConstants;
using powder::BackgroundModel;
using powder::BackgroundOptions;

// Splits a comma-separated list into floats. std::stof throws on an item that is not a number.
std::vector<float> numbers(const std::string& list) {
  std::vector<float> v;
  std::stringstream s(list);
  std::string item;
  while (std::getline(s, item, ',')) v.push_back(std::stof(item));
  return v;
}

// Fills coefficients and kinds from index 0. at() throws on more than 36 coefficients or 12 kinds,
// so an oversized case fails instead of writing past the arrays.
BackgroundModel model(int type, int n, std::vector<float> c, int npow = 0, std::vector<int> kinds = {}) {
  BackgroundModel m;
  m.type = type;
  m.nterms = n;
  m.npow = npow;
  for (std::size_t i = 0; i < c.size(); ++i) m.coef.at(i) = c[i];
  for (std::size_t i = 0; i < kinds.size(); ++i) m.kinds.at(i) = kinds[i];
  return m;
}

// Fixed constants for any geometry: tofscale for a TMAX of 19.9 and DIFC 5. wavlen is the detector
// two-theta for 'E' and a wavelength otherwise.
BackgroundConstants constants(char g, float xmin = 10, float xmax = 50) {
  BackgroundConstants k;
  k.geometry = g;
  k.tofscale = 180.0f / 19.9f;
  k.difc = 5.0f;
  k.wavlen = g == 'E' ? 10.0f : 1.54056f;
  k.xmin = xmin;
  k.xmax = xmax;
  return k;
}

TEST(Calcbak, AgreesWithNumpyOnEveryTypeAndGeometry) {
  std::ifstream in(std::string(FIXTURE_DIR) + "/background.tsv");
  ASSERT_TRUE(in) << "fixture missing";
  std::string line;
  int rows = 0;
  std::vector<int> per_type(10, 0);
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::stringstream s(line);
    std::vector<std::string> f;
    std::string field;
    while (std::getline(s, field, '\t')) f.push_back(field);
    // The thirteen columns are geometry, tofscale, DIFC, wavlen, xmin, xmax, type, N, Np, the
    // kinds list, the coefficient list, x and the expected background.
    ASSERT_EQ(f.size(), 13u) << line;
    BackgroundConstants k;
    k.geometry = f[0][0];
    k.tofscale = std::stof(f[1]);
    k.difc = std::stof(f[2]);
    k.wavlen = std::stof(f[3]);
    k.xmin = std::stof(f[4]);
    k.xmax = std::stof(f[5]);
    std::vector<int> kinds;
    for (float v : numbers(f[9])) kinds.push_back(static_cast<int>(v));
    const BackgroundModel m = model(std::stoi(f[6]), std::stoi(f[7]), numbers(f[10]), std::stoi(f[8]), kinds);
    // Every fixture model must pass check_background, so the comparison covers only models that
    // can be evaluated.
    ASSERT_TRUE(powder::check_background(m, k).empty()) << line;
    const float x = std::stof(f[11]);
    const double expected = std::stod(f[12]);
    float back = 0;
    // Building htype as "PX", the geometry and a space puts the geometry in column 3, where
    // calcbak reads it.
    powder::calcbak(std::string("PX") + f[0][0] + " ", k.tofscale, k.difc, k.wavlen, k.xmin, k.xmax, m.type,
                    m.nterms, m.coef, m.npow, m.kinds, x, back);
    // 32-bit arithmetic: a few parts in 1e6 of the largest term; the terms of these cases stay within
    // a factor 100 of the result or of 1.
    EXPECT_NEAR(back, expected, 2e-4 * std::max(1.0, std::abs(expected))) << line;
    ++rows;
    ++per_type[static_cast<std::size_t>(m.type)];
  }
  // These counts catch a truncated fixture: more than 300 rows, and more than 10 for each type.
  EXPECT_GT(rows, 300);
  for (int t = 1; t <= 9; ++t) EXPECT_GT(per_type[static_cast<std::size_t>(t)], 10) << "type " << t;
}

TEST(Calcbak, WorkedCasesAndLimits) {
  // Q at 20 degrees with λ 1.54056, about 1.416, which the type-9 expectations below are built
  // from.
  const float q_cw_at_20 = powder::background_q(constants('C'), 20.0f);
  struct Case {
    const char* what;
    BackgroundModel m;
    BackgroundConstants k;
    float x;
    float expected;
  };
  // Traces: type 2 at 90 degrees is 5·cos 0 + 7·cos 90 + 2·cos 180 = 3. Type 3 with N 3 has
  // (3-2)/2 = 0 Debye pairs, so c(3) = 99 is unused. Type 7 at 20 has position 1.0, point 2 and f
  // 0, giving c(2). Type 8 at 90 is at or past xmax and takes c(N). The N 36 type-9 case has Np 0
  // and every kind 0, so it adds neither a power term nor a Debye term.
  const Case cases[] = {
      {"type 1, N 1", model(1, 1, {3.5f}), constants('C'), 33.0f, 3.5f},
      {"type 1 at xmin: t = -1", model(1, 3, {1, 2, 4}), constants('C'), 10.0f, 1 - 2 + 4},
      {"type 1 at xmax: t = +1", model(1, 3, {1, 2, 4}), constants('C'), 50.0f, 1 + 2 + 4},
      {"type 2, N 3 at 90 degrees", model(2, 3, {5, 7, 2}), constants('C'), 90.0f, 5 - 2},
      {"type 3, N 3: no Debye term", model(3, 3, {1, 0.5f, 99}), constants('C'), 20.0f, 1 + 0.5f * 20},
      {"type 3, distance 0: sin(u)/u -> 1", model(3, 4, {1, 0, 3, 0}), constants('C'), 20.0f, 1 + 3},
      {"type 7, N 5 at a point", model(7, 5, {1, 2, 3, 4, 5}), constants('C'), 20.0f, 2},
      {"type 7, N 5 half way", model(7, 5, {1, 2, 4, 4, 5}), constants('C'), 25.0f, 3},
      {"type 7, N 5 at xmax", model(7, 5, {1, 2, 3, 4, 5}), constants('C'), 50.0f, 5},
      {"type 7 below xmin: c(1)", model(7, 5, {1, 2, 3, 4, 5}), constants('C'), 2.0f, 1},
      {"type 7 far past xmax: c(N)", model(7, 5, {1, 2, 3, 4, 5}), constants('C'), 90.0f, 5},
      {"type 8 far past xmax: c(N)", model(8, 5, {1, 2, 3, 4, 9}), constants('C'), 90.0f, 9},
      {"type 8 below xmin: c(1)", model(8, 5, {6, 2, 3, 4, 9}), constants('C'), -4.0f, 6},
      {"type 8, N 2: linear in x", model(8, 2, {10, 30}), constants('C'), 20.0f, 15},
      {"type 7, N 36 past xmax", model(7, 36, std::vector<float>(36, 2.0f)), constants('C'), 51.0f, 2},
      {"type 9, Np 0, kind 1", model(9, 3, {4, 2.5f, 0.01f}, 0, {1}), constants('C'), 20.0f,
       4 * std::exp(-0.01f * q_cw_at_20 * q_cw_at_20 / 2) * std::sin(q_cw_at_20 * 2.5f) / (q_cw_at_20 * 2.5f)},
      {"type 9, kind 2 at R = 0", model(9, 3, {4, 0, 0}, 0, {2}), constants('C'), 20.0f, 0},
      {"type 9, kind 3 at R = 0: -Q^2/3", model(9, 3, {4, 0, 0}, 0, {3}), constants('C'), 20.0f,
       -4 * q_cw_at_20 * q_cw_at_20 / 3},
      {"type 9: the term that reaches N+1 is left out", model(9, 36, std::vector<float>(36, 1.0f), 0,
                                                              {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
       constants('C'), 20.0f, 0},
      {"type 5 at Q = 0: c(1)", model(5, 4, {2, 1, 1, 1}), constants('C'), 0.0f, 2},
      {"type 6 at Q = 0: c(1)", model(6, 5, {2, 1, 1, 1, 1}), constants('C'), 0.0f, 2},
      {"type 0: nothing", model(0, 3, {1, 1, 1}), constants('C'), 20.0f, -7},
  };
  for (const Case& c : cases) {
    float back = -7;  // a type outside 1-9 must leave it
    // Every case is passed with the 'C' geometry code, which matches the constants each case is
    // built with.
    powder::calcbak("PXC ", c.k.tofscale, c.k.difc, c.k.wavlen, c.k.xmin, c.k.xmax, c.m.type, c.m.nterms, c.m.coef,
                    c.m.npow, c.m.kinds, c.x, back);
    // The tolerance is relative for large values and absolute (1e-5) near zero.
    EXPECT_NEAR(back, c.expected, 1e-5f * std::max(1.0f, std::abs(c.expected))) << c.what;
    EXPECT_TRUE(std::isfinite(back)) << c.what;
  }
}

TEST(Calcbak, Type9CountedTermsAgainstKindOnlySelection) {
  // N = 5 with Np = 0: term 1 (m = 1) counts, term 2 (m = 4) counts (4 < 5) and reads c(6) = 0 as U;
  // term 3 (m = 7) is past N. Selected by kind alone, term 3 is included and reads zeros.
  const BackgroundModel m = model(9, 5, {3, 2, 0.01f, 5, 3.1f}, 0, {1, 1, 1});
  const BackgroundConstants k = constants('C');
  // Q at 30 degrees is shared by the reference terms. The lambda applies A exp(-U Q^2/2)
  // sin(QR)/(QR) directly.
  const float q = powder::background_q(k, 30.0f);
  const auto debye = [q](float a, float r, float u) {
    return a * std::exp(-u * q * q / 2) * std::sin(q * r) / (q * r);
  };
  const float counted = powder::background_at(m, k, 30.0f);
  EXPECT_NEAR(counted, debye(3, 2, 0.01f) + debye(5, 3.1f, 0), 1e-5f);
  BackgroundOptions by_kind;
  by_kind.debye = powder::DebyeSelection::by_kind;
  EXPECT_NEAR(powder::background_at(m, k, 30.0f, by_kind), counted, 1e-6f);  // the third term has A = 0
}

TEST(Calcbak, ProfileUnitsAreConvertedFirst) {
  struct Case {
    char g;
    float plot_x, profile_x;
  };
  // The profile positions convert exactly in float (12500/1000 = 12.5 and 3725/100 = 37.25), which
  // allows EXPECT_FLOAT_EQ. Energy-dispersive positions are not converted at all.
  const Case cases[] = {{'T', 12.5f, 12500.0f}, {'C', 37.25f, 3725.0f}, {'E', 40.0f, 40.0f}};
  for (const Case& c : cases) {
    // Type 4 depends on x only through Q, so equal values show the conversion happens before Q is
    // derived.
    const BackgroundModel m = model(4, 3, {1, 0.2f, -0.05f});
    BackgroundOptions profile;
    profile.units = powder::PositionUnits::profile;
    const BackgroundConstants k = constants(c.g, 1, 100);
    EXPECT_FLOAT_EQ(powder::background_at(m, k, c.profile_x, profile), powder::background_at(m, k, c.plot_x))
        << c.g;
  }
}

TEST(Calcbak, DerivativesMatchCentralDifferences) {
  // Type 3 with N 6 has two Debye pairs, c(3..4) and c(5..6). Type 9 with N 11 and Np 2 has power
  // terms c(1..2) and Debye terms of kinds 1, 2 and 3 at c(3..5), c(6..8) and c(9..11).
  const BackgroundModel models[] = {
      model(1, 5, {1, -2, 0.5f, 0.3f, 0.1f}),
      model(2, 4, {1, 2, 3, 4}),
      model(3, 6, {2, 0.01f, 30, 2.4f, -10, 3.9f}),
      model(4, 4, {1, 0.3f, -0.1f, 0.02f}),
      model(5, 4, {1, 0.3f, -0.1f, 0.02f}),
      model(6, 6, {1, 0.3f, -0.1f, 0.02f, 0.01f, 0.003f}),
      model(7, 6, {1, 5, 2, 7, 3, 4}),
      model(8, 6, {1, 5, 2, 7, 3, 4}),
      model(9, 11, {10, 0.5f, 40, 2.35f, 0.01f, -15, 3.84f, 0.02f, 8, 4.5f, 0.015f}, 2, {1, 2, 3}),
  };
  const BackgroundConstants k = constants('C');
  for (const BackgroundModel& m : models) {
    // Over 10..50 with N 6, both 17.3 and 33.8 fall inside interpolation intervals for types 7 and
    // 8 (positions 0.91 and 2.98 in x; 2.64 and 4.40 in 1/x). This keeps central differences away
    // from the kinks at knots.
    for (float x : {17.3f, 33.8f}) {
      // The span is filled with -1, so entries past N pass only if background_at zeroes them.
      std::vector<float> d(36, -1);
      BackgroundOptions o;
      o.derivatives = d;
      const float v = powder::background_at(m, k, x, o);
      for (int i = 1; i <= 36; ++i) {
        if (i > m.nterms) {
          EXPECT_EQ(d[static_cast<std::size_t>(i - 1)], 0.0f) << "type " << m.type << " c" << i;
          continue;
        }
        BackgroundModel up = m, down = m;
        // The step is 1e-3 of the coefficient and at least 1e-3. The difference is taken in double
        // so the float evaluations add less rounding.
        const float h = std::max(1e-3f, std::abs(m.coef[static_cast<std::size_t>(i - 1)]) * 1e-3f);
        up.coef[static_cast<std::size_t>(i - 1)] += h;
        down.coef[static_cast<std::size_t>(i - 1)] -= h;
        const double numeric =
            (static_cast<double>(powder::background_at(up, k, x)) - powder::background_at(down, k, x)) / (2.0 * h);
        // Allows 2% of the numeric derivative (at least 2e-2) plus 2e-4 of the value, which covers
        // float rounding in a difference of nearby values.
        EXPECT_NEAR(d[static_cast<std::size_t>(i - 1)], numeric, 2e-2 * std::max(1.0, std::abs(numeric)) + 2e-4 * std::abs(v))
            << "type " << m.type << " c" << i << " x " << x;
      }
    }
  }
}

// Positions and ranges from damaged files: no interval for a NaN (the background is NaN, as the other
// types give), the end coefficients beyond the ends however far, and never an out-of-range conversion
// (the sanitizer build checks that).
TEST(Calcbak, InterpolationOfDamagedPositions) {
  struct Case {
    const char* what;
    int type;
    BackgroundConstants k;
    float x;
    float expected;  // NaN: not a number expected
  };
  // Traces: with xmin -inf, step and s are both infinite, so position inf/inf is NaN. With xmax
  // +inf, position is 10/inf = 0, giving point 1 with f 0, hence c(1). An infinite x is caught by
  // the end tests before any division.
  const Case cases[] = {
      {"type 7, x NaN", 7, constants('C'), NAN, NAN},
      {"type 8, x NaN", 8, constants('C'), NAN, NAN},
      {"type 7, xmin -inf", 7, constants('C', -INFINITY, 50), 20.0f, NAN},
      {"type 7, xmax +inf: c(1) side", 7, constants('C', 10, INFINITY), 20.0f, 1},
      {"type 7, x +inf: c(N)", 7, constants('C'), INFINITY, 5},
      {"type 7, x -inf: c(1)", 7, constants('C'), -INFINITY, 1},
  };
  for (const Case& c : cases) {
    // A five-entry derivative span means these paths also record derivatives.
    std::vector<float> derivatives(5, 0.0f);
    BackgroundOptions options;
    options.derivatives = derivatives;
    const float back = powder::background_at(model(c.type, 5, {1, 2, 3, 4, 5}), c.k, c.x, options);
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(back)) << c.what << ": " << back;
    } else {
      EXPECT_NEAR(back, c.expected, 1e-5f) << c.what;
    }
  }
}

TEST(Calcbak, ModelsThatCannotBeEvaluatedAreNamed) {
  struct Case {
    BackgroundModel m;
    BackgroundConstants k;
    const char* reason;  // empty: usable
  };
  // Each set of constants has one field zeroed, the one a particular check needs.
  BackgroundConstants no_tmax = constants('T');
  no_tmax.tofscale = 0;
  BackgroundConstants no_difc = constants('T');
  no_difc.difc = 0;
  BackgroundConstants no_wavelength = constants('C');
  no_wavelength.wavlen = 0;
  // The empty reasons show the checks depend on type: type 2 needs no DIFC and type 1 no
  // wavelength. Type 0 is accepted before N or the reversed range is looked at. The messages have
  // their I6 and I3 fields right-justified.
  const Case cases[] = {
      {model(1, 37, {}), constants('C'), "number of coefficients    37 outside 0 to 36"},
      {model(4, -1, {}), constants('C'), "number of coefficients    -1 outside 0 to 36"},
      {model(9, 3, {}, 4), constants('C'), "number of power-series terms     4 outside 0 to  3"},
      {model(7, 3, {}), constants('C', 50, 50), "data range"},
      {model(8, 3, {}), constants('C', 0, 50), "data range starts at"},
      {model(7, 3, {}), constants('C', -INFINITY, 50), "data range"},
      {model(1, 3, {}), constants('C', 10, INFINITY), "data range"},
      {model(2, 3, {}), no_tmax, "maximum time of flight missing"},
      {model(2, 3, {}), no_difc, ""},
      {model(5, 3, {}), no_difc, "DIFC missing"},
      {model(9, 3, {}), no_wavelength, "wavelength missing"},
      {model(1, 3, {}), no_wavelength, ""},
      {model(0, 99, {}), constants('C', 5, 1), ""},
  };
  for (const Case& c : cases) {
    const std::string reason = powder::check_background(c.m, c.k);
    if (std::string(c.reason).empty()) {
      EXPECT_EQ(reason, "") << c.m.type;
    } else {
      // rfind at position 0 is a prefix test, so a case may name only the start of a longer
      // message.
      EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << reason;
    }
  }
}

}  // namespace
