// The d-spacing of the three histogram kinds against numpy (scripts/gen_brendix_fixtures.py), and the
// plot arrays made from loaded points.
#include "plotprogs/brendix/histogram.h"

#include <gtest/gtest.h>

#include <cmath>

#include "fixture_rows.h"

namespace {

using brendixtest::fixture_rows;

// Each row holds the geometry, DIFC, DIFA, zero, wavelength and two-theta, then a position and
// either its expected d or "none". The counts at the end catch a truncated fixture: more than 30
// rows, and at least 8 positions with no d.
TEST(Histogram, DSpacingOfEveryKind) {
  int rows = 0, none = 0;
  for (const auto& r : fixture_rows("dspacing.tsv")) {
    powder::DiffractometerConstants k;
    k.geometry = r[0][0];
    k.difc = std::stof(r[1]);
    k.difa = std::stof(r[2]);
    k.zero = std::stof(r[3]);
    k.wavelength = std::stof(r[4]);
    k.twotheta = std::stof(r[5]);
    // The -1 preset shows in the message whether dspacing wrote d on a "none" row.
    float d = -1;
    const bool has = plotprogs::dspacing(k, std::stof(r[6]), d);
    if (r[7] == "none") {
      EXPECT_FALSE(has) << r[0] << " " << r[6] << " d " << d;
      ++none;
    } else {
      ASSERT_TRUE(has) << r[0] << " " << r[6];
      const double expected = std::stod(r[7]);
      // The tolerance is relative (2e-6), plus 1e-7 so that a very small d is not held to an
      // impossible bound.
      EXPECT_NEAR(d, expected, 2e-6 * expected + 1e-7) << r[0] << " " << r[6];
    }
    ++rows;
  }
  EXPECT_GT(rows, 30);
  EXPECT_GE(none, 8);
}

// Every point gets yo 10, yc 8, yi 2, weight 1 and code 0. Of the background, only the geometry is
// set, so the background tests set its model themselves.
plotprogs::LoadedHistogram points(char geometry, std::vector<float> pos) {
  plotprogs::LoadedHistogram h;
  h.htype = std::string("PX") + geometry + " ";
  h.constants.geometry = geometry;
  h.constants.wavelength = 1.5f;
  h.constants.difc = 5.0f;
  h.constants.twotheta = 10.0f;
  h.background.constants.geometry = geometry;
  h.npts = static_cast<int>(pos.size());
  h.pos = pos;
  const auto n = pos.size();
  h.code.assign(n, 0);
  h.yo.assign(n, 10.0f);
  h.yc.assign(n, 8.0f);
  h.yi.assign(n, 2.0f);
  h.w.assign(n, 1.0f);
  return h;
}

// For constant wavelength, d = lambda / (2 sin theta). So d falls as the angle rises, and on the d
// axis the range runs from the last point to the first.
TEST(Histogram, ConstantWavelengthOnTheDAxisExchangesTheRange) {
  plotprogs::LoadedHistogram h = points('C', {20.0f, 40.0f, 60.0f});
  const auto a = plotprogs::plotproc(h, true, false, false);
  ASSERT_EQ(a.n(), 3);
  EXPECT_FLOAT_EQ(a.xmin, a.x[2]);  // the last point's d
  EXPECT_FLOAT_EQ(a.xmax, a.x[0]);
  // 2-theta 60 gives 1.5 / (2 * sin 30) = 1.5.
  EXPECT_NEAR(a.x[2], 1.5 / (2 * std::sin(30.0 * 3.14159265358979 / 180)), 1e-5);
  // With no background, yo 10 times yi 2 gives 20, and yc 8 times 2 gives 16.
  EXPECT_EQ(a.y[0], 20.0f);  // (yo - 0) * yi
  EXPECT_EQ(a.yc[0], 16.0f);
  const auto native = plotprogs::plotproc(h, false, true, false);
  EXPECT_EQ(native.xmin, 20.0f);
  EXPECT_EQ(native.xmax, 60.0f);
  EXPECT_EQ(native.y[1], 10.0f);  // left divided by the incident spectrum
}

// The background model has type 1 and one term, coefficient 3, valid from 1 to 20. That gives y =
// 10 - 3 = 7 and yc = 8 - 3 = 5, while the middle point has yi 0.
TEST(Histogram, IncidentSpectrumZeroAndBackgroundSubtraction) {
  plotprogs::LoadedHistogram h = points('T', {4.0f, 8.0f, 12.0f});
  h.yi[1] = 0.0f;
  h.background.model.type = 1;
  h.background.model.nterms = 1;
  h.background.model.coef[0] = 3.0f;
  h.background.constants.xmin = 1;
  h.background.constants.xmax = 20;
  const auto a = plotprogs::plotproc(h, true, true, true);
  EXPECT_FLOAT_EQ(a.x[0], 0.8f);  // DIFA = 0: t / DIFC
  EXPECT_EQ(a.y[0], 7.0f);
  EXPECT_EQ(a.yc[0], 5.0f);
  EXPECT_EQ(a.y[1], 0.0f);  // yi = 0 plots as zero
  EXPECT_EQ(a.yc[1], 0.0f);
  EXPECT_EQ(a.xmin, a.x[0]);  // time of flight: d rises along the pattern
}

// Positions -1 and 0 have no d. The two kept entries record their indices 2 and 3, counted from 0
// in h.pos.
TEST(Histogram, PointsWithoutADSpacingAreLeftOut) {
  plotprogs::LoadedHistogram h = points('T', {-1.0f, 0.0f, 5.0f, 10.0f});
  const auto a = plotprogs::plotproc(h, true, false, false);
  EXPECT_EQ(a.left_out, 2);
  ASSERT_EQ(a.n(), 2);
  EXPECT_EQ(a.point, (std::vector<int>{2, 3}));
  for (float x : a.x) EXPECT_TRUE(std::isfinite(x) && x > 0);
  // With DIFC 0 no point has a d, so the d axis is empty.
  h.constants.difc = 0.0f;  // a missing ICONS record
  EXPECT_EQ(plotprogs::plotproc(h, true, false, false).n(), 0);
  EXPECT_EQ(plotprogs::plotproc(h, false, false, false).n(), 4);  // the native axis needs no constant
}

}  // namespace
