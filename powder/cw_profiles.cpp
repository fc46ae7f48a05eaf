/*
 * Computes the four constant-wavelength profile types: each public entry reads its one-based
 * coefficients through p, turns tth (centidegrees, so tth/100 is 2-theta and tth/200 is theta in
 * degrees) and the reflection into a shift, an asymmetry, a Gaussian variance and a Lorentzian
 * width, and passes them to a kernel (simgaus1, pscvgt1 or psvfcj). The *_args functions hold the
 * part that does not depend on dt, so a caller scanning offsets builds it once. pscvgt1 leaves its
 * point count in file-level state for pscvgt1_last_points.
 */
#include "powder/cw_profiles.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "powder/axial.h"
#include "powder/pseudo_voigt.h"
#include "powder/reflection_geometry.h"
#include "runtime/trig.h"

namespace powder {

namespace {

// Simpson positions u^2 and weights for 3, 5 and 7 points.
constexpr std::array<float, 3> u3{0.0f, 0.25f, 1.0f};
// Positions are (i/4)^2 for i = 0..4, so the shifts u^2 as follow u in even steps.
constexpr std::array<float, 5> u5{0.0f, 0.0625f, 0.25f, 0.5625f, 1.0f};
// Likewise (i/6)^2 for i = 0..6.
constexpr std::array<float, 7> u7{0.0f, 1.0f / 36.0f, 1.0f / 9.0f, 0.25f, 4.0f / 9.0f, 25.0f / 36.0f, 1.0f};
constexpr std::array<float, 3> w3{1.0f, 4.0f, 1.0f};
constexpr std::array<float, 5> w5{1.0f, 4.0f, 2.0f, 4.0f, 1.0f};
constexpr std::array<float, 7> w7{1.0f, 4.0f, 2.0f, 4.0f, 2.0f, 4.0f, 1.0f};

// The asymmetry of pscvgt can ask for any number of points; beyond this many per half the average does
// not change and the cost would be unbounded for a zero width.
constexpr float kMaxSimpsonHalf = 50000.0f;

// Written by every pscvgt1 call; 0 until the first one.
int last_points = 0;

// One-based: p(pcof, 1) is pcof[0], so i must be at least 1.
float p(const Pcof& pcof, int i) {
  return pcof[static_cast<std::size_t>(i - 1)];
}

// The Lorentzian quadratic form of types 2 and 3: c13 h^2 + c14 k^2 + c15 l^2 + 2 c16 hk + 2 c17 hl +
// 2 c18 kl with the coefficients from index first on.
float gamma_form(const Pcof& pcof, int first, const cryst::Vec3& hkl) {
  const float h = hkl[0], k = hkl[1], l = hkl[2];
  return p(pcof, first) * h * h + p(pcof, first + 1) * k * k + p(pcof, first + 2) * l * l +
         2.0f * p(pcof, first + 3) * h * k + 2.0f * p(pcof, first + 4) * h * l +
         2.0f * p(pcof, first + 5) * k * l;
}

}  // namespace

void simgaus(const Pcof& pcof, float tth, float dt, float& func, float& dfdt) {
  const float c = 1.0f / runtime::tand(tth / 100.0f);
  const float t = runtime::tand(tth / 200.0f);
  const float as = p(pcof, 4) * c;
  float sig2 = p(pcof, 1) * t * t + p(pcof, 2) * t + p(pcof, 3) + p(pcof, 6) / (t * t * t * t);
  // The floor keeps the sqrt and the division by sig2 in simgaus1 finite.
  if (sig2 <= 0.01f) sig2 = 0.01f;
  const float x = dt + p(pcof, 5) * c * c;
  simgaus1(x, as, sig2, func, dfdt);
}

void simgaus1(float x, float as, float sig2, float& value, float& slope) {
  const float s = std::sqrt(sig2);
  const float r = std::fabs(as / s);
  int n = 3;
  const float* u = u3.data();
  const float* w = w3.data();
  // More points for a wider asymmetry relative to sigma: for example, as = 3 and s = 1 give r = 3,
  // hence 5 points.
  if (r > 3.5f) {
    n = 7;
    u = u7.data();
    w = w7.data();
  } else if (r > 2.5f) {
    n = 5;
    u = u5.data();
    w = w5.data();
  }
  // The weight sum is 3(n-1) (6, 12 or 18), so dividing by it makes the Simpson sum an average of
  // unit-area Gaussians.
  const float norm = 1.0f / (s * sq2pi * static_cast<float>(3 * (n - 1)));
  float sum = 0;
  float sumx = 0;
  for (int i = 0; i < n; ++i) {
    const float xi = x + u[i] * as;
    const float e = -xi * xi / (2.0f * sig2);
    // Terms below exp(-50) are dropped as zero rather than evaluated.
    const float g = e >= -50.0f ? std::exp(e) : 0.0f;
    sum += w[i] * g;
    sumx += w[i] * g * xi;
  }
  value = norm * sum;
  // Each Gaussian's x-derivative is -xi/sig2 times its value, so sumx/sig2 is that derivative with
  // its sign reversed, which is the derivative with respect to the reflection position.
  slope = norm * sumx / sig2;
}

void pscvgt(const Pcof& pcof, const cryst::Vec3& axis, const cryst::Mat3& subcell, const cryst::Vec3& hkl,
            float dsp, float tth, float dt, float& func, float& dfdt) {
  const float pcos = std::fabs(pcosine(axis, hkl, dsp));
  const bool sub = is_subcell(subcell, hkl);
  const float theta = tth / 200.0f;
  const float twoth = tth / 100.0f;
  // At theta = 45 (2-theta = 90) the tangent diverges, so the asymmetry factor is set to zero
  // outright.
  const float c = std::fabs(theta - 45.0f) <= 0.001f ? 0.0f : 1.0f / runtime::tand(twoth);
  const float as = p(pcof, 7) * c;
  const float cth = runtime::cosd(theta);
  const float tth_t = runtime::tand(theta);
  const float shift = p(pcof, 6) * runtime::sind(twoth) + p(pcof, 8) * cth;
  // fabs keeps the variance non-negative; there is no floor, and the zero-width case is handled in
  // pscvgt1.
  const float sig2 =
      std::fabs(p(pcof, 1) * tth_t * tth_t + p(pcof, 2) * tth_t + p(pcof, 3) + p(pcof, 9) / (cth * cth));
  const float xa = sub ? p(pcof, 11) : p(pcof, 12);
  float gam = (xa * pcos + p(pcof, 4)) / cth + tth_t * (p(pcof, 10) * pcos + p(pcof, 5)) +
              dsp * dsp * dsp * gamma_form(pcof, 13, hkl);
  if (gam < 0.0f) gam = 0.0f;
  pscvgt1(dt + shift, as, sig2, gam, func, dfdt);
}

void pscvgt1(float x, float as, float sig2, float gam, float& value, float& slope) {
  const float ge = stofw * std::sqrt(sig2) + gam;
  // Half the number of Simpson intervals: as = 10 with ge = 4 gives trunc(6.25) = 6, so k = 6 and
  // 13 points.
  const float kf = std::min(std::trunc(2.5f * std::fabs(as / ge)), kMaxSimpsonHalf);
  // A zero width with no asymmetry (0/0) counts as no asymmetry.
  const int k = std::isnan(kf) ? 1 : std::max(1, static_cast<int>(kf));
  const int n = 2 * k + 1;
  last_points = n;
  // Weights 1, 4, 2, ..., 4, 1 over 2k+1 points sum to 6k (k = 1: 1+4+1), so this makes the sum an
  // average.
  const float norm = 1.0f / static_cast<float>(6 * k);
  const PsvShape shape = psvshape(sig2, gam);
  const float span = static_cast<float>(n - 1);
  float sum = 0;
  float sumd = 0;
  for (int i = 1; i <= n; ++i) {
    float w = 2.0f;
    if (i == 1 || i == n) {
      w = 1.0f;
    } else if (i % 2 == 0) {
      w = 4.0f;
    }
    const float u = static_cast<float>(i - 1) / span;
    float f = 0;
    float df = 0;
    psvoigt(x + u * u * as, shape, f, df);
    sum += w * f;
    sumd += w * df;
  }
  value = norm * sum;
  slope = -norm * sumd;
}

int pscvgt1_last_points() {
  return last_points;
}

FcjArgs psvgtfcj_args(const Pcof& pcof, const cryst::Vec3& axis, const cryst::Mat3& subcell,
                      const cryst::Vec3& hkl, float dsp, float tth) {
  const float pcos = std::fabs(pcosine(axis, hkl, dsp));
  const bool sub = is_subcell(subcell, hkl);
  const float theta = tth / 200.0f;
  // The floor keeps the divisions by cth and cth^2 finite as theta approaches 90.
  const float cth = std::max(runtime::cosd(theta), 1.0e-6f);
  const float tth_t = runtime::tand(theta);
  FcjArgs a;
  a.shift = p(pcof, 9) * runtime::sind(tth / 100.0f) + p(pcof, 10) * cth;
  float sig2 =
      std::fabs(p(pcof, 1) * tth_t * tth_t + p(pcof, 2) * tth_t + p(pcof, 3) + p(pcof, 4) / (cth * cth));
  if (sig2 < 0.01f) sig2 = 0.01f;
  const float xa = sub ? p(pcof, 12) : p(pcof, 13);
  float gam = (xa * pcos + p(pcof, 5)) / cth + tth_t * (p(pcof, 11) * pcos + p(pcof, 6)) +
              tth_t * dsp * dsp * gamma_form(pcof, 14, hkl);
  // A negative Lorentzian width has no pseudo-Voigt; it is taken as none.
  if (gam < 0.0f) gam = 0.0f;
  a.sl = p(pcof, 7);
  a.hl = p(pcof, 8);
  a.sig2 = sig2;
  a.gam = gam;
  return a;
}

void psvgtfcj(const Pcof& pcof, const cryst::Vec3& axis, const cryst::Mat3& subcell, const cryst::Vec3& hkl,
              float dsp, float tth, float dt, float& func, float& dfdt) {
  const FcjArgs a = psvgtfcj_args(pcof, axis, subcell, hkl, dsp, tth);
  // Only the offset is shifted; psvfcj still receives the unshifted tth.
  psvfcj(dt + a.shift, tth, a.sl, a.hl, a.sig2, a.gam, func, dfdt);
}

FcjArgs psvfcjs_args(const Pcof& pcof, const cryst::Vec3& axis, const cryst::Mat3& subcell, int laue,
                     int naxis, const cryst::Vec3& hkl, float dsp, float tth) {
  const float pcos = std::fabs(pcosine(axis, hkl, dsp));
  const bool sub = is_subcell(subcell, hkl);
  const float theta = tth / 200.0f;
  const float cth = std::max(runtime::cosd(theta), 1.0e-6f);
  const float tth_t = runtime::tand(theta);
  FcjArgs a;
  a.shift = p(pcof, 7) * runtime::sind(tth / 100.0f) + p(pcof, 8) * cth;
  float sig2 =
      std::fabs(p(pcof, 1) * tth_t * tth_t + p(pcof, 2) * tth_t + p(pcof, 3) + p(pcof, 4) / (cth * cth));
  const float xa = sub ? p(pcof, 6) : p(pcof, 9);
  float gam = (p(pcof, 5) + pcos * xa) / cth;
  const float s = strain_sum(laue, naxis, hkl, pcof);
  const float td2 = tth_t * dsp * dsp;
  const float w = s * (td2 * td2);
  // The strain width sqrt(w) is split: the fraction p12 goes to the Lorentzian width, and
  // (1-p12)^2 w goes to the variance. For example, p12 = 0.3 and w = 4 add 0.6 to gam and 1.96 to
  // sig2. A non-positive s adds w to the variance alone.
  if (s > 0.0f) {
    gam = gam + std::sqrt(w) * p(pcof, 12);
    const float lg = 1.0f - p(pcof, 12);
    sig2 = sig2 + w * (lg * lg);
  } else {
    sig2 = sig2 + w;
  }
  // These floors keep the widths that psvfcj receives away from zero.
  if (sig2 < 0.01f) sig2 = 0.01f;
  if (gam < 0.1f) gam = 0.1f;
  a.sl = p(pcof, 10);
  a.hl = p(pcof, 11);
  a.sig2 = sig2;
  a.gam = gam;
  return a;
}

void psvfcjs(const Pcof& pcof, const cryst::Vec3& axis, const cryst::Mat3& subcell, int laue, int naxis,
             const cryst::Vec3& hkl, float dsp, float tth, float dt, float& func, float& dfdt) {
  const FcjArgs a = psvfcjs_args(pcof, axis, subcell, laue, naxis, hkl, dsp, tth);
  psvfcj(dt + a.shift, tth, a.sl, a.hl, a.sig2, a.gam, func, dfdt);
}

}  // namespace powder
