// Every profile type of every histogram kind through prcalc: unit area, the slope against a finite
// difference of the value, and the position and symmetry of the maximum.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "powder/profile_dispatch.h"

namespace {

// One profile case: a histogram type string, a profile type, sparse coefficients, and the
// reflection and window fields that prcalc and the integration read. Entries giving only the first
// four fields take the defaults below, including the area tolerance of 1e-3.
struct Shape {
  std::string name;
  std::string htype;
  int iptyp;
  std::vector<std::pair<int, float>> coefficients;  // (index from 1, value)
  int laue = 14;
  cryst::Vec3 hkl{1, 1, 0};
  float dsp = 1.5f;
  float tth = 4000.0f;  // centidegrees for constant wavelength, else degrees
  float sinth = 0.0f;
  float lo = -100.0f, hi = 100.0f, h = 0.05f;  // integration window and step
  double area_tol = 1e-3;
};

// Builds a zero-filled coefficient array and stores each listed value at its index minus one, so
// unlisted coefficients stay 0.
powder::Pcof coefficients_of(const Shape& s) {
  powder::Pcof p{};
  for (const auto& [i, v] : s.coefficients) p[static_cast<std::size_t>(i - 1)] = v;
  return p;
}

// The axis and identity matrix passed to every prcalc and prowdt call here, except in the energy
// dispersive maximum case, which uses its own axis.
const cryst::Vec3 kAxis{0.0f, 0.0f, 0.3f};
const cryst::Mat3 kIdentity = cryst::Mat3::identity();

// The time of flight entries share tth 90 and sinth sin 45 degrees. The energy dispersive entry
// uses sinth of 5 degrees with a window of -2 to 2 and a step of 0.0005, because its profile is
// narrow in that unit.
std::vector<Shape> shapes() {
  const float s45 = std::sin(static_cast<float>(M_PI) / 4.0f);
  return {
      {"cw1", "PNC ", 1, {{1, 5.0f}, {3, 20.0f}, {4, 3.0f}, {5, 1.0f}}},
      {"cw2",
       "PXC ",
       2,
       {{3, 10.0f}, {4, 2.0f}, {7, 10.0f}, {13, 0.5f}},
       14,
       {1, 1, 0},
       1.5f,
       4000.0f,
       0.0f,
       -400.0f,
       400.0f,
       0.05f,
       1.2e-2},
      {"cw3",
       "PNC ",
       3,
       {{3, 10.0f}, {5, 2.0f}, {7, 0.03f}, {8, 0.02f}, {9, 1.0f}},
       14,
       {1, 1, 0},
       1.5f,
       3000.0f,
       0.0f,
       -400.0f,
       400.0f,
       0.05f,
       1.2e-2},
      {"cw4",
       "PXC ",
       4,
       {{3, 10.0f}, {5, 1.0f}, {10, 0.03f}, {11, 0.03f}, {12, 0.4f}, {13, 5.0f}, {14, 2.0f}},
       14,
       {1, 1, 0},
       1.5f,
       2500.0f,
       0.0f,
       -400.0f,
       400.0f,
       0.05f,
       1.2e-2},
      {"tof1",
       "PNT ",
       1,
       {{1, 0.1f}, {2, 0.05f}, {3, 0.03f}, {4, 0.01f}, {5, 16.0f}, {6, 4.0f}, {8, 2.0f}},
       14,
       {1, 1, 0},
       1.5f,
       90.0f,
       s45,
       -200.0f,
       600.0f,
       0.05f},
      {"tof2",
       "PNT ",
       2,
       {{1, 3.0f}, {2, 1.0f}, {3, 20.0f}, {4, 40.0f}, {5, 9.0f}, {8, 2.0f}, {13, 1.0f}},
       14,
       {1, 1, 0},
       1.5f,
       90.0f,
       s45,
       -300.0f,
       1500.0f,
       0.05f,
       1.2e-2},
      {"tof3",
       "PNT ",
       3,
       {{1, 0.2f}, {2, 0.03f}, {3, 0.01f}, {4, 9.0f}, {7, 2.0f}, {8, 1.0f}},
       14,
       {1, 1, 0},
       1.5f,
       90.0f,
       s45,
       -600.0f,
       1500.0f,
       0.05f,
       1.2e-2},
      {"tof4",
       "PNT ",
       4,
       {{1, 0.2f}, {2, 0.03f}, {3, 0.01f}, {4, 4.0f}, {6, 1.0f}, {12, 0.5f}, {13, 2.0f}},
       14,
       {1, 1, 0},
       1.5f,
       90.0f,
       s45,
       -600.0f,
       1500.0f,
       0.05f,
       1.2e-2},
      {"ed1",
       "PXE ",
       1,
       {{1, 1e-4f}, {3, 0.01f}, {4, 0.01f}},
       14,
       {1, 1, 0},
       1.5f,
       0.0f,
       std::sin(5.0f * static_cast<float>(M_PI) / 180.0f),
       -2.0f,
       2.0f,
       0.0005f},
  };
}

// Calls prcalc with the shape's fields and the offset dt. Returns the profile value and writes the
// slope through the reference.
float value_at(const Shape& s, const powder::Pcof& p, float dt, float& slope) {
  float f = 0;
  powder::prcalc(s.htype, s.iptyp, p, kAxis, kIdentity, s.laue, 3, s.hkl, s.dsp, s.tth, s.sinth, dt, f,
                 slope);
  return f;
}

// Integrates each shape's value by the trapezoid rule over its window and expects an area of 1
// within area_tol, so each window must reach far enough into both tails that the part left outside
// is below the tolerance.
TEST(ProfileShapes, UnitArea) {
  for (const Shape& s : shapes()) {
    const powder::Pcof p = coefficients_of(s);
    double sum = 0;
    float d = 0;
    // Number of intervals; for the default window 200 / 0.05 = 4000, giving 4001 points. lround
    // absorbs float error in the division.
    const int n = static_cast<int>(std::lround((s.hi - s.lo) / s.h));
    for (int i = 0; i <= n; ++i) {
      const double w = (i == 0 || i == n) ? 0.5 : 1.0;
      sum += w * value_at(s, p, s.lo + static_cast<float>(i) * s.h, d);
    }
    EXPECT_NEAR(sum * s.h, 1.0, s.area_tol) << s.name;
  }
}

TEST(ProfileShapes, SlopeIsMinusTheDerivativeInTheOffset) {
  for (const Shape& s : shapes()) {
    const powder::Pcof p = coefficients_of(s);
    // the largest slope over the window sets the scale of the comparison
    float smax = 0, d = 0;
    const float span = s.hi - s.lo;
    for (int i = 0; i <= 400; ++i) {
      value_at(s, p, s.lo + span * static_cast<float>(i) / 400.0f, d);
      smax = std::max(smax, std::fabs(d));
    }
    // htype[2] is 'E' only for the energy dispersive type, whose window is 4 wide, so it needs a
    // finer difference step than the others.
    const float step = s.htype[2] == 'E' ? 1e-3f : 0.05f;
    for (int i = 1; i < 40; ++i) {
      // Samples run from lo + span*(1/80 + 1/8) to lo + span*(39/80 + 1/8). For the default window
      // this is -72.5 to 22.5, in steps of 2.5.
      const float dt = s.lo + span * static_cast<float>(i) / 40.0f * 0.5f + span * 0.25f * 0.5f;
      float slope = 0;
      value_at(s, p, dt, slope);
      const float up = value_at(s, p, dt + step, d);
      const float down = value_at(s, p, dt - step, d);
      // The slope must equal minus the central difference; the tolerance is 1% of the largest
      // slope seen in the window.
      EXPECT_NEAR(slope, -(up - down) / (2.0f * step), 0.01f * smax) << s.name << " dt " << dt;
    }
  }
}

TEST(ProfileShapes, MaximumPositionAndSymmetry) {
  // constant wavelength, type 1 without asymmetry: a Gaussian at -p5 cot^2 2theta
  {
    const Shape s{"cw1", "PNC ", 1, {{3, 20.0f}, {5, 3.0f}}};
    const powder::Pcof p = coefficients_of(s);
    float tmin = 0, tmax = 0, ttop = 0;
    powder::prowdt(s.htype, 1, p, kAxis, kIdentity, 14, 3, s.hkl, 0.5f, 0.01f, s.dsp, s.tth, 0.0f, tmin, tmax,
                   ttop);
    // tth 4000 centidegrees is 40 degrees; cot 40 is about 1.192, so the expected top is about -3
    // * 1.420 = -4.26.
    const double c = 1.0 / std::tan(40.0 * M_PI / 180.0);
    EXPECT_NEAR(ttop, -3.0 * c * c, 0.25);
    // The distances from the top to tmin and to tmax must agree within 0.5.
    EXPECT_NEAR(tmax - ttop, ttop - tmin, 0.5);
  }
  // energy dispersive: the reflection energy from d and the bank angle, the maximum 0.1 E above it
  {
    const Shape s{"ed1", "PXE ", 1, {{3, 1.0f}, {4, 0.1f}}};
    const powder::Pcof p = coefficients_of(s);
    const cryst::Vec3 axis{0.0f, 0.0f, 0.5f};  // (axis . 0 0 1) d = 1 for d = 2
    const float sinth = std::sin(5.0f * static_cast<float>(M_PI) / 180.0f);
    float tmin = 0, tmax = 0, ttop = 0;
    powder::prowdt(s.htype, 1, p, axis, kIdentity, 14, 3, {0, 0, 1}, 0.01f, 0.01f, 2.0f, 0.0f, sinth, tmin,
                   tmax, ttop);
    // 12.398 / (2 * d * sin 5 degrees) with d = 2 gives 12.398 / 0.3486, about 35.56, so the top
    // is expected near 3.556, the centre used below.
    const double kev = 12.398 / (2 * 2 * std::sin(5.0 * M_PI / 180.0));
    EXPECT_NEAR(kev, 35.56, 0.01);
    EXPECT_NEAR(ttop, 0.1 * kev, 0.005);
    // Values at equal distances either side of 3.5563 must agree to 0.2%.
    for (float x : {0.05f, 0.2f, 0.3f}) {
      float a = 0, b = 0, d = 0;
      powder::prcalc(s.htype, 1, p, axis, kIdentity, 14, 3, {0, 0, 1}, 2.0f, 0.0f, sinth, 3.5563f + x, a, d);
      powder::prcalc(s.htype, 1, p, axis, kIdentity, 14, 3, {0, 0, 1}, 2.0f, 0.0f, sinth, 3.5563f - x, b, d);
      EXPECT_NEAR(a, b, 2e-3 * a) << x;
    }
  }
  // the exponential pair with equal constants is symmetric about its shift
  {
    // Coefficients 1 and 3 are equal (0.1), which the comment above calls the equal-constants
    // case.
    const Shape s{"tof1", "PNT ", 1, {{1, 0.1f}, {3, 0.1f}, {5, 16.0f}, {8, 2.0f}}};
    const powder::Pcof p = coefficients_of(s);
    for (float x : {1.0f, 5.0f, 20.0f}) {
      float a = 0, b = 0, d = 0;
      // Compares values at 3 plus and minus x, with sinth 0.7. They must match to a relative 1e-5.
      powder::prcalc(s.htype, 1, p, kAxis, kIdentity, 14, 3, s.hkl, 1.5f, 90.0f, 0.7f, 3.0f + x, a, d);
      powder::prcalc(s.htype, 1, p, kAxis, kIdentity, 14, 3, s.hkl, 1.5f, 90.0f, 0.7f, 3.0f - x, b, d);
      EXPECT_NEAR(a, b, 1e-5f * a) << x;
    }
  }
}

}  // namespace
