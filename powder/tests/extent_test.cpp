// The extent search against crossings found by scipy, its bounds, the dispatcher's refusals and the
// lookup-table coefficients.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "powder/profile_coefficients.h"
#include "powder/profile_dispatch.h"
#include "powder/spline.h"
#include "powder_test_support.h"

namespace {

using powdertest::reference;

// A zero axis vector.
const cryst::Vec3 kAxis{0.0f, 0.0f, 0.0f};
const cryst::Mat3 kIdentity = cryst::Mat3::identity();
const cryst::Vec3 kHkl{1, 0, 0};

// Each "extg" row gives sigma, the cut-off and the expected tmin and tmax.
TEST(Prowdt, GaussianCrossings) {
  for (const auto& r : reference("extg")) {
    powder::Pcof p{};
    p[2] = static_cast<float>(r[0] * r[0]);  // W = sigma^2, no other width term
    float tmin = 0, tmax = 0, ttop = 0;
    // Type 1 on a "PNC " histogram at 2θ = 60°; a symmetric Gaussian keeps its maximum at the
    // centre, so ttop is 0.
    powder::prowdt("PNC ", 1, p, kAxis, kIdentity, 14, 3, kHkl, 0.5f, static_cast<float>(r[1]), 1.0f, 6000.0f,
                   0.0f, tmin, tmax, ttop);
    EXPECT_EQ(ttop, 0.0f);
    // The tolerance of 0.25 matches the resolution the bisection stops at.
    EXPECT_NEAR(tmin, r[2], 0.25) << r[0];
    EXPECT_NEAR(tmax, r[3], 0.25) << r[0];
  }
}

TEST(Prowdt, ExponentialPairCrossings) {
  // Each "extb" row gives alpha, beta, sigma², the cut-off, then the expected ttop, tmin and tmax.
  for (const auto& r : reference("extb")) {
    powder::Pcof p{};
    p[0] = static_cast<float>(r[0]);  // alpha
    p[2] = static_cast<float>(r[1]);  // beta
    p[4] = static_cast<float>(r[2]);  // sigma^2
    float tmin = 0, tmax = 0, ttop = 0;
    powder::prowdt("PNT ", 1, p, kAxis, kIdentity, 14, 3, kHkl, 0.5f, static_cast<float>(r[3]), 1.0f, 90.0f,
                   0.7f, tmin, tmax, ttop);
    EXPECT_NEAR(ttop, r[4], 0.25) << r[0];
    EXPECT_NEAR(tmin, r[5], 0.25) << r[0];
    EXPECT_NEAR(tmax, r[6], 0.25) << r[0];
  }
}

TEST(Prowdt, NoCrossingEndsAtTheBrackets) {
  powder::Pcof p{};
  p[2] = 25.0f;
  p[3] = 2.0f;  // a Lorentzian part: the profile never reaches 0
  // Started at 1 so that zeros show the call wrote every output.
  float tmin = 1, tmax = 1, ttop = 1;
  // an edge of 0 is never reached: the search ends at its bound with the maximum's brackets
  powder::prowdt("PNC ", 2, p, kAxis, kIdentity, 14, 3, kHkl, 0.5f, 0.0f, 1.0f, 6000.0f, 0.0f, tmin, tmax,
                 ttop);
  EXPECT_EQ(ttop, 0.0f);
  EXPECT_EQ(tmin, 0.0f);
  EXPECT_EQ(tmax, 0.0f);
  // a cut-off of 1 or more: the first step outwards is already below the edge
  powder::prowdt("PNC ", 2, p, kAxis, kIdentity, 14, 3, kHkl, 0.5f, 1.5f, 1.0f, 6000.0f, 0.0f, tmin, tmax,
                 ttop);
  EXPECT_NEAR(tmin, 0.0f, 0.25f);
  EXPECT_NEAR(tmax, 0.0f, 0.25f);
  // a histogram type without profile functions
  tmin = tmax = ttop = 1;
  powder::prowdt("PNQ ", 1, p, kAxis, kIdentity, 14, 3, kHkl, 0.5f, 0.01f, 1.0f, 6000.0f, 0.0f, tmin, tmax,
                 ttop);
  EXPECT_EQ(ttop, 0.0f);
  EXPECT_EQ(tmin, 0.0f);
  EXPECT_EQ(tmax, 0.0f);
}

TEST(Prowdt, GaussianOutwardSteps) {
  // sigma 8.5, cut-off 0.01: outward points 2.5, 7.5, 15, 25, 37.5 below the maximum, then a bisection of
  // [25, 37.5] to 0.25: 4 halvings on each side
  powder::Pcof p{};
  // 72.25 = 8.5², the Gaussian variance.
  p[2] = 72.25f;
  float tmin = 0, tmax = 0, ttop = 0;
  powder::prowdt("PNC ", 1, p, kAxis, kIdentity, 14, 3, kHkl, 0.5f, 0.01f, 1.0f, 6000.0f, 0.0f, tmin, tmax,
                 ttop);
  // 2 bracket evaluations, the maximum, 5 + 6 outward and bisection evaluations on each side
  EXPECT_EQ(powder::prowdt_evaluations(), 3 + 2 * (5 + 6));
  EXPECT_NEAR(tmin, -25.8, 0.25);
  EXPECT_NEAR(tmax, 25.8, 0.25);
}

// An unsupported profile type for the histogram type must stop with status 1, empty stop text and
// the message on the output, the type printed right-aligned in two columns.
TEST(Prcalc, UnknownShapeStopsWithTheMessage) {
  struct Case {
    const char* htype;
    int iptyp;
    const char* line;
  };
  // Type 2 is accepted for "PNC " elsewhere in this file but refused for "PXE ", so the refusal
  // depends on the histogram type as well as the type number.
  const Case cases[] = {{"PNC ", 5, " **** Unknown peak shape function  5 - Programmer error ****\n"},
                        {"PNT ", -1, " **** Unknown peak shape function -1 - Programmer error ****\n"},
                        {"PXE ", 2, " **** Unknown peak shape function  2 - Programmer error ****\n"},
                        {"PXC ", 0, " **** Unknown peak shape function  0 - Programmer error ****\n"}};
  for (const auto& c : cases) {
    std::optional<runtime::Stop> stopped;
    const powder::Pcof p{};
    const std::string out = powdertest::capture(
        [&] {
          float f = 0, d = 0;
          powder::prcalc(c.htype, c.iptyp, p, kAxis, kIdentity, 14, 3, kHkl, 1.0f, 4000.0f, 0.5f, 0.0f, f, d);
        },
        &stopped);
    ASSERT_TRUE(stopped.has_value()) << c.iptyp;
    EXPECT_EQ(stopped->status(), 1);
    EXPECT_EQ(stopped->text(), "");
    EXPECT_EQ(out, c.line);
  }
}

// Builds a five-point table of four columns and fills each column's second derivatives, which
// splint needs before it can interpolate.
powder::LookupTable table_from_reference() {
  powder::LookupTable t;
  const float x[] = {0.5f, 1.0f, 1.6f, 2.5f, 4.0f};
  const float y[4][5] = {{1.0f, -2.0f, 0.5f, 3.0f, 2.0f},
                         {0.30f, 0.25f, 0.21f, 0.18f, 0.16f},
                         {0.050f, 0.045f, 0.041f, 0.037f, 0.030f},
                         {10.0f, 12.0f, 15.0f, 14.0f, 11.0f}};
  for (std::size_t j = 0; j < 5; ++j) {
    t.x[j] = x[j];
    for (std::size_t c = 0; c < 4; ++c) t.y[c][j] = y[c][j];
  }
  for (std::size_t c = 0; c < 4; ++c) powder::spline(5, t.x, t.y[c], t.y2[c]);
  return t;
}

TEST(Spline, AgreesWithScipyNaturalSpline) {
  const powder::LookupTable t = table_from_reference();
  for (const auto& r : reference("spline")) {
    for (std::size_t c = 0; c < 4; ++c) {
      float v = 0;
      powder::splint(5, t.x, t.y[c], t.y2[c], static_cast<float>(r[0]), v);
      // The tolerance is relative, 2e-5 × (|expected| + 1), so values near zero get an absolute
      // floor of 2e-5.
      EXPECT_NEAR(v, r[c + 1], 2e-5 * (std::fabs(r[c + 1]) + 1.0)) << r[0] << " column " << c + 1;
    }
  }
}

TEST(Adjpcof, ReplacesTheCoefficientsOfEachType) {
  const powder::LookupTable t = table_from_reference();
  // Row 4 of the reference holds the interpolated values at d = 1.3, checked on the next line.
  const auto row = reference("spline")[4];  // d = 1.3
  ASSERT_DOUBLE_EQ(row[0], 1.3);
  struct Case {
    int iptyp;
    std::array<int, 3> targets;  // pcof index (from 1) receiving columns 2, 3, 4; 0 none
    // Entries 1 to zeroed become 0 unless a column lands there; entries above it keep their old
    // value.
    int zeroed;
  };
  // For −2, columns 2, 3 and 4 go to p1, p3 and p4, p2 is zeroed and p5 stays 7.
  const Case cases[] = {{-1, {1, 3, 0}, 4}, {-2, {1, 3, 4}, 4}, {-3, {1, 2, 0}, 3}, {-4, {1, 2, 0}, 3}};
  for (const auto& c : cases) {
    powder::Pcof p;
    // Filled with 7 so untouched entries can be told apart from written or zeroed ones.
    p.fill(7.0f);
    float dtof = -99;
    powder::adjpcof(c.iptyp, 5, t, dtof, p, 1.3f);
    EXPECT_NEAR(dtof, row[1], 1e-4) << c.iptyp;
    for (int i = 1; i <= 5; ++i) {
      // For −1 this expects p1 = column 2, p2 = 0, p3 = column 3, p4 = 0 and p5 = 7.
      float want = i <= c.zeroed ? 0.0f : 7.0f;
      for (int k = 0; k < 3; ++k) {
        if (c.targets[static_cast<std::size_t>(k)] == i)
          want = static_cast<float>(row[static_cast<std::size_t>(k + 2)]);
      }
      EXPECT_NEAR(p[static_cast<std::size_t>(i - 1)], want, 1e-5) << c.iptyp << " p" << i;
    }
  }
  powder::Pcof p{};
  float dtof = 5;
  // A positive profile type leaves dtof as it was.
  powder::adjpcof(2, 5, t, dtof, p, 1.3f);
  EXPECT_EQ(dtof, 5.0f);
}

}  // namespace
