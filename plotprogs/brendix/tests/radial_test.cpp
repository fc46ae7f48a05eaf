// Rebinning, smoothing and the sine transform of the radial distribution against numpy
// (scripts/gen_brendix_fixtures.py), and the Q conversion of the three histogram kinds.
#include "plotprogs/brendix/radial.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fixture_rows.h"

namespace {

using brendixtest::fixture_rows;
using brendixtest::Row;

// The largest magnitude, or 0 for an empty vector. The tests scale their tolerances by it.
double max_abs(const std::vector<double>& v) {
  double m = 0;
  for (double x : v) m = std::max(m, std::abs(x));
  return m;
}

// Each case starts with a "case n nb" row. Then come n rows of q and f, and then nb rows whose
// third field is the expected bin value.
TEST(Radial, RebinningIsTheExactOverlapAverage) {
  const auto rows = fixture_rows("rebin.tsv");
  int cases = 0;
  for (std::size_t at = 0; at < rows.size();) {
    ASSERT_EQ(rows[at][0], "case");
    const int n = std::stoi(rows[at][1]), nb = std::stoi(rows[at][2]);
    ++at;
    std::vector<float> q, f;
    for (int i = 0; i < n; ++i, ++at) {
      q.push_back(std::stof(rows[at][1]));
      f.push_back(std::stof(rows[at][2]));
    }
    std::vector<double> expected;
    for (int i = 0; i < nb; ++i, ++at) expected.push_back(std::stod(rows[at][2]));
    // Bins preset to -99 fail if qrebin leaves them unwritten.
    std::vector<float> out(static_cast<std::size_t>(nb), -99.0f);
    plotprogs::qrebin(n, q, f, nb, out);
    // A floor of 1 turns the tolerance absolute (2e-5) when all expected values are near zero.
    const double scale = std::max(1.0, max_abs(expected));
    for (int i = 0; i < nb; ++i) {
      EXPECT_NEAR(out[static_cast<std::size_t>(i)], expected[static_cast<std::size_t>(i)], 2e-5 * scale)
          << "n " << n << " bin " << i + 1;
    }
    if (n == 2) {
      for (float v : out) EXPECT_EQ(v, f[0]);  // two points: every bin takes the first value
    }
    ++cases;
  }
  EXPECT_EQ(cases, 4);
}

// Each case starts with a "case n pts m" row, where m is the expected transform length. Then come
// n input values and n expected smoothed values, each in the second field. smooft smooths y in
// place.
TEST(Radial, SmoothingIsTheFilteredRealTransform) {
  const auto rows = fixture_rows("smooth.tsv");
  int cases = 0;
  for (std::size_t at = 0; at < rows.size();) {
    ASSERT_EQ(rows[at][0], "case");
    const int n = std::stoi(rows[at][1]);
    const float pts = std::stof(rows[at][2]);
    const int m = std::stoi(rows[at][3]);
    ++at;
    std::vector<float> y;
    for (int i = 0; i < n; ++i, ++at) y.push_back(std::stof(rows[at][1]));
    std::vector<double> expected;
    for (int i = 0; i < n; ++i, ++at) expected.push_back(std::stod(rows[at][1]));
    EXPECT_EQ(plotprogs::smooft_length(n, pts), m);
    plotprogs::smooft(y, n, pts);
    const double scale = max_abs(expected);
    for (int i = 0; i < n; ++i) {
      EXPECT_NEAR(y[static_cast<std::size_t>(i)], expected[static_cast<std::size_t>(i)], 2e-5 * scale)
          << "pts " << pts << " point " << i + 1;
    }
    ++cases;
  }
  EXPECT_EQ(cases, 4);
  EXPECT_EQ(plotprogs::smooft_length(512, 10.0f), 1024);  // the default answers
}

// The buffer has 2n + 2 slots but holds 2n samples. The forward transform (sign 1) is checked on
// its first two slots. The inverse (sign -1) returns each sample scaled by n, here 8, not by 2n.
TEST(Radial, RealTransformRoundTripGivesTheDataTimesN) {
  const int n = 8;
  std::vector<float> data(2 * n + 2, 0.0f), original(2 * n);
  for (int i = 0; i < 2 * n; ++i) original[static_cast<std::size_t>(i)] = data[static_cast<std::size_t>(i)] =
      static_cast<float>(std::sin(1.3 * i) + 0.1 * i);
  plotprogs::realfft(data, n, 1);
  // Slot 1: the sum; slot 2: the alternating sum (the Nyquist term).
  double sum = 0, alt = 0;
  for (int i = 0; i < 2 * n; ++i) {
    sum += original[static_cast<std::size_t>(i)];
    alt += (i % 2 ? -1 : 1) * original[static_cast<std::size_t>(i)];
  }
  EXPECT_NEAR(data[0], sum, 1e-5);
  EXPECT_NEAR(data[1], alt, 1e-5);
  plotprogs::realfft(data, n, -1);
  for (int i = 0; i < 2 * n; ++i) EXPECT_NEAR(data[static_cast<std::size_t>(i)], n * original[static_cast<std::size_t>(i)], 1e-4);
}

// Each case is a "case nb rmax" row, then nb rows of q and f, then nb rows of radius and D. raddis
// overwrites q with the radii and f with D in place.
TEST(Radial, SineTransformOnTheShiftedGrid) {
  const auto rows = fixture_rows("raddis.tsv");
  int cases = 0;
  for (std::size_t at = 0; at < rows.size();) {
    ASSERT_EQ(rows[at][0], "case");
    const int nb = std::stoi(rows[at][1]);
    const float rmax = std::stof(rows[at][2]);
    ++at;
    std::vector<float> q, f;
    for (int i = 0; i < nb; ++i, ++at) {
      q.push_back(std::stof(rows[at][1]));
      f.push_back(std::stof(rows[at][2]));
    }
    std::vector<double> r, d;
    for (int i = 0; i < nb; ++i, ++at) {
      r.push_back(std::stod(rows[at][1]));
      d.push_back(std::stod(rows[at][2]));
    }
    // Preset to -1 so the check shows that raddis sets rmin to 0.
    float rmin = -1;
    plotprogs::raddis(rmin, rmax, nb, q, f);
    EXPECT_EQ(rmin, 0.0f);
    EXPECT_EQ(f[0], 0.0f);  // D(0) = 0
    const double scale = max_abs(d);
    for (int i = 0; i < nb; ++i) {
      // The radii are held to an absolute bound of 1e-5 times rmax.
      EXPECT_NEAR(q[static_cast<std::size_t>(i)], r[static_cast<std::size_t>(i)], 1e-5 * rmax);
      EXPECT_NEAR(f[static_cast<std::size_t>(i)], d[static_cast<std::size_t>(i)], 1e-4 * scale) << "radius " << i + 1;
    }
    ++cases;
  }
  EXPECT_EQ(cases, 2);
}

// Time of flight with DIFC 5 and zero 0.005: t 10.005 gives d = (10.005 - 0.005) / 5 = 2, so Q = 2
// pi / 2. t 0.005 gives d 0, and t 0.001 gives a negative d; neither has a Q.
TEST(Radial, QOfEachKindAndPointsWithout) {
  powder::DiffractometerConstants tof;
  tof.geometry = 'T';
  tof.difc = 5.0f;
  tof.zero = 0.005f;
  powder::DiffractometerConstants cw;
  cw.geometry = 'C';
  cw.wavelength = 1.5f;
  powder::DiffractometerConstants ed;
  ed.geometry = 'E';
  ed.twotheta = 10.0f;
  struct Case {
    const powder::DiffractometerConstants* k;
    float position;
    bool has;
    double q;
  };
  const double pi = 3.14159265358979;
  const Case cases[] = {
      {&tof, 10.005f, true, 2 * pi / 2.0},
      {&tof, 0.005f, false, 0},
      {&tof, 0.001f, false, 0},
      {&cw, 60.0f, true, 4 * pi / 1.5 * 0.5},
      {&ed, 40.0f, true, 4 * pi * 40.0 * std::sin(5.0 * pi / 180) / 12.398},
  };
  for (const Case& c : cases) {
    // The -1 preset is left unchecked on rows with no Q. Only the returned flag is compared there.
    float q = -1;
    EXPECT_EQ(plotprogs::qvalue(*c.k, c.position, q), c.has) << c.position;
    if (c.has) {
      EXPECT_NEAR(q, c.q, 1e-5 * c.q) << c.position;
    }
  }
}

}  // namespace
