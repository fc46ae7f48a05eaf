/*
 * Evaluates time-of-flight peak profiles and their slopes at an offset dt from the reflection
 * position. Each public function turns the 1-based Pcof coefficients and the d-spacing into time
 * constants, widths and a shift, then evaluates a kernel at dt minus that shift. ikcarvt hands a
 * moderator pulse to ikdavid, which mixes ikgauss and iklrntz with the eta and total width
 * returned by tch. expgaus uses expgaus1, and expstvgt and expstvts build their EpsvoigtArgs
 * through their *_args functions for epsvoigt. Coefficients that would divide by zero are refused
 * through profile_fault, naming the coefficients involved.
 */
#include "powder/tof_profiles.h"

#include <algorithm>
#include <cmath>

#include "powder/btb_exponentials.h"
#include "powder/profile_errors.h"
#include "powder/pseudo_voigt.h"
#include "powder/reflection_geometry.h"

namespace powder {

namespace {

// The finite-difference step of the moderator pulse and its derived constants.
constexpr float dk = 0.05f;
// These are dk^2, 1 - dk and 1 + dk, the three time constants of the pulse being alpha scaled by
// 0.95, 1 and 1.05.
constexpr float dksq = 0.0025f;
constexpr float dkm = 0.95f;
constexpr float dkp = 1.05f;

// Coefficients are numbered from 1 as in the messages, so p(pcof, 1) is pcof[0]; i must be between
// 1 and the array size.
float p(const Pcof& pcof, int i) {
  return pcof[static_cast<std::size_t>(i - 1)];
}

// The pulse's three differences of time constants; each divides, so none may vanish.
void pulse_differences(float alpha, float beta, float& x, float& y, float& z) {
  // For alpha = beta = 0.1, y is 0 and the pulse is refused; beta = 0.095 or 0.105 makes x or z
  // vanish in the same way.
  x = dkm * alpha - beta;
  y = alpha - beta;
  z = dkp * alpha - beta;
  if (x == 0.0f || y == 0.0f || z == 0.0f) {
    profile_fault("coefficients p1, p2 and p3", "give beta equal to alpha, 0.95 alpha or 1.05 alpha");
  }
}

// Rise and decay of types 3 and 4: both 0 leaves the pair without a normalisation.
void check_pair(float alpha, float beta) {
  // Also applied by expgaus.
  if (alpha + beta == 0.0f) profile_fault("coefficients p1, p2 and p3", "give alpha + beta = 0");
}

}  // namespace

void expgaus(const Pcof& pcof, const cryst::Vec3& axis, const cryst::Vec3& hkl, float dsp, float dt,
             float& func, float& dfdt) {
  const float d2 = dsp * dsp;
  const float d4 = d2 * d2;
  // alpha has a floor of 0.01, so any smaller rise time gives the same profile; beta has no floor.
  const float alpha = std::max(p(pcof, 1) + p(pcof, 2) / dsp, 0.01f);
  const float beta = p(pcof, 3) + p(pcof, 4) / d4;
  const float pcos = pcosine(axis, hkl, dsp);
  const float pc2 = pcos * pcos;
  float sig2 =
      p(pcof, 5) + p(pcof, 6) * d2 + p(pcof, 7) * d4 + p(pcof, 11) * pc2 * d2 + p(pcof, 12) * pc2 * d4;
  // Like alpha, the Gaussian variance is floored at 0.01, so a negative sum of terms cannot reach
  // expgaus1.
  sig2 = std::max(sig2, 0.01f);
  check_pair(alpha, beta);
  const float shift = (p(pcof, 8) + p(pcof, 9) * pcos + p(pcof, 10) * acube(hkl)) * dsp;
  expgaus1(dt - shift, alpha, beta, sig2, func, dfdt);
}

void ikcarvt(const Pcof& pcof, const cryst::Vec3& axis, const cryst::Vec3& hkl, float dsp, float sinth,
             float dt, float& func, float& dfdt) {
  // lam is |2 d sin theta|; e falls as 1 / lam^2.
  const float lam = std::fabs(2.0f * dsp * sinth);
  const float e = 81.799f / (lam * lam);
  const float tau = p(pcof, 1) + p(pcof, 2) * lam;
  if (tau == 0.0f) profile_fault("coefficients p1 and p2", "give p1 + p2 lambda = 0 (alpha = 1/0)");
  if (p(pcof, 3) == 0.0f) profile_fault("coefficient p3", "is 0 (beta = 1/0)");
  const float alpha = 1.0f / tau;
  const float beta = 1.0f / p(pcof, 3);
  // No switching temperature makes the slow term vanish: a pulse of the fast term alone.
  const float r = p(pcof, 4) == 0.0f ? 0.0f : std::min(std::exp(-e / p(pcof, 4)), 1.0f);
  const float d2 = dsp * dsp;
  // Both widths have a floor of 0.1 here, so neither tch nor the folds ever gets a zero width.
  const float sig2 = std::max(p(pcof, 5) + p(pcof, 6) * d2 + p(pcof, 7) * d2 * d2, 0.1f);
  const float pcos = pcosine(axis, hkl, dsp);
  const float pc2 = pcos * pcos;
  const float gam = std::max(
      p(pcof, 8) + (p(pcof, 9) + p(pcof, 12) * pc2) * dsp + (p(pcof, 10) + p(pcof, 11) * pc2) * d2, 0.1f);
  const float shift = p(pcof, 13) * dsp + p(pcof, 14) * d2 + p(pcof, 15);
  ikdavid(alpha, beta, r, sig2, gam, dt - shift, func, dfdt);
}

void ikdavid(float alpha, float beta, float r, float sig2, float gam, float dt, float& value, float& slope) {
  // One total FWHM and eta come from the Gaussian and Lorentzian widths, and both folds use that
  // same total width: rs * rs is the variance that gives it.
  const Tch t = tch(stofw * std::sqrt(sig2), gam);
  const float rs = t.fwhm / stofw;
  float g = 0, dg = 0, l = 0, dl = 0;
  ikgauss(dt, alpha, beta, rs * rs, r, g, dg);
  iklrntz(dt, alpha, beta, t.fwhm, r, l, dl);
  value = (1.0f - t.eta) * g + t.eta * l;
  // The returned slope is the negative of the mixed slopes of the two folds.
  slope = -((1.0f - t.eta) * dg + t.eta * dl);
}

void ikgauss(float dt, float alpha, float beta, float sig2, float r, float& value, float& slope) {
  const float am = dkm * alpha;
  const float ap = dkp * alpha;
  float x = 0, y = 0, z = 0;
  pulse_differences(alpha, beta, x, y, z);
  // Scaling by 1 / sqrt(2 sig2) puts every hfunc argument in units of the Gaussian width.
  const float s = 1.0f / std::sqrt(2.0f * sig2);
  const float c0 = (1.0f - dksq) * alpha / (4.0f * dksq);
  const float c1 = 2.0f * alpha * alpha * beta * dksq * r / (x * y * z);
  const float c2 = r * ap / z - 1.0f;
  const float c3 = r * am / x - 1.0f;
  const float c4 = 2.0f * (r * alpha / y - 1.0f);
  const float u = dt * s;
  const float e = -u * u;
  const float zu = s * am * sig2 - u;
  const float zv = s * ap * sig2 - u;
  const float zp = s * alpha * sig2 - u;
  const float zq = s * beta * sig2 - u;
  float d1 = 0, d2 = 0, d3 = 0, d4 = 0;
  // The lone beta term chooses its form on its own argument, since it is not differenced against
  // the alpha terms.
  const float a1 = hfunc(e, zq, zq >= 6.375f ? 1 : 0, d1);
  // The three terms subtracted from one another always take the same form.
  const int f2 = std::max({zu, zv, zp}) >= 6.375f ? 1 : 0;
  const float a2 = hfunc(e, zv, f2, d2);
  const float a3 = hfunc(e, zu, f2, d3);
  const float a4 = hfunc(e, zp, f2, d4);
  value = c0 * (c4 * a4 + c1 * a1 - c2 * a2 - c3 * a3);
  // The first part is the derivative of the Gaussian factor exp(-u^2); the second carries the
  // derivatives that hfunc returns.
  slope = value * (-dt / sig2) - c0 * s * (c4 * d4 + c1 * d1 - c2 * d2 - c3 * d3);
}

void iklrntz(float dt, float alpha, float beta, float fwhm, float r, float& value, float& slope) {
  const float am = dkm * alpha;
  const float ap = dkp * alpha;
  float x = 0, y = 0, z = 0;
  pulse_differences(alpha, beta, x, y, z);
  const float hw = fwhm / 2.0f;
  // The constant has 2 * pi where ikgauss has 4, and hw is the Lorentzian half width.
  const float c0 = (1.0f - dksq) * alpha / (2.0f * pi * dksq);
  const float c1 = 2.0f * dksq * beta * alpha * alpha * r;
  const float cx = z * y * (x - r * am);
  const float cy = 2.0f * x * z * (y - r * alpha);
  const float cz = x * y * (z - r * ap);
  float exr = 0, exi = 0, eyr = 0, eyi = 0, ezr = 0, ezi = 0, esr = 0, esi = 0;
  expint(-am * dt, hw * am, exr, exi);
  expint(-alpha * dt, hw * alpha, eyr, eyi);
  expint(-ap * dt, hw * ap, ezr, ezi);
  expint(-beta * dt, hw * beta, esr, esi);
  const float xyz = x * y * z;
  value = c0 * (-c1 * esi - cx * exi - cz * ezi + cy * eyi) / xyz;
  const float den = hw * hw + dt * dt;
  // dt = 0 with zero width would give 0 / 0; this term is then taken as 0.
  const float v = den == 0.0f ? 0.0f : hw / den;
  slope =
      c0 * (c1 * (v + beta * esi) + cx * (v + am * exi) + cz * (v + ap * ezi) - cy * (v + alpha * eyi)) / xyz;
}

EpsvoigtArgs expstvgt_args(const Pcof& pcof, const cryst::Vec3& axis, const cryst::Mat3& subcell,
                           const cryst::Vec3& hkl, float dsp) {
  const float d2 = dsp * dsp;
  EpsvoigtArgs a;
  a.alpha = p(pcof, 1);
  // alpha is p1 alone, with no d dependence or floor, so p1 = 0 with beta = 0 is refused by
  // check_pair.
  a.beta = p(pcof, 2) + p(pcof, 3) / (d2 * d2);
  check_pair(a.alpha, a.beta);
  a.sig2 = std::max(p(pcof, 4) + p(pcof, 5) * d2 + p(pcof, 6) * d2 * d2, 0.1f);
  const float pcos = std::fabs(pcosine(axis, hkl, dsp));
  const float ac = acube(hkl);
  // A reflection on the sub-cell reads p12 in place of p10 for the anisotropic d^2 term; both are
  // weighted by pcos.
  const float xa = is_subcell(subcell, hkl) ? p(pcof, 12) : p(pcof, 10);
  const float h = hkl[0], k = hkl[1], l = hkl[2];
  // The d^3 term is a quadratic form in h, k and l built from p16 to p21; the sum is only floored
  // at 0, not at 0.1.
  float gam = p(pcof, 7) + dsp * (p(pcof, 8) + p(pcof, 11) * pcos) + d2 * (p(pcof, 9) + pcos * xa) +
              d2 * dsp *
                  (p(pcof, 16) * h * h + p(pcof, 17) * k * k + p(pcof, 18) * l * l +
                   2.0f * p(pcof, 19) * h * k + 2.0f * p(pcof, 20) * h * l + 2.0f * p(pcof, 21) * k * l);
  if (gam < 0.0f) gam = 0.0f;
  a.gam = gam;
  a.shift = (p(pcof, 13) + p(pcof, 14) * pcos + p(pcof, 15) * ac) * dsp;
  return a;
}

void expstvgt(const Pcof& pcof, const cryst::Vec3& axis, const cryst::Mat3& subcell, const cryst::Vec3& hkl,
              float dsp, float dt, float& func, float& dfdt) {
  const EpsvoigtArgs a = expstvgt_args(pcof, axis, subcell, hkl, dsp);
  epsvoigt(dt - a.shift, a.alpha, a.beta, a.sig2, a.gam, func, dfdt);
}

EpsvoigtArgs expstvts_args(const Pcof& pcof, const cryst::Vec3& axis, const cryst::Mat3& subcell, int laue,
                           int naxis, const cryst::Vec3& hkl, float dsp) {
  const float d2 = dsp * dsp;
  EpsvoigtArgs a;
  a.alpha = p(pcof, 1);
  a.beta = p(pcof, 2) + p(pcof, 3) / (d2 * d2);
  check_pair(a.alpha, a.beta);
  // Unlike expstvgt, type 4 has no constant Gaussian term: the variance starts at d^2.
  float sig2 = std::max(p(pcof, 4) * d2 + p(pcof, 5) * d2 * d2, 0.1f);
  const float pcos = std::fabs(pcosine(axis, hkl, dsp));
  const float ac = acube(hkl);
  const float xa = is_subcell(subcell, hkl) ? p(pcof, 7) : p(pcof, 8);
  float gam = d2 * (p(pcof, 6) + pcos * xa);
  const float s = strain_sum(laue, naxis, hkl, pcof);
  // Only a positive strain sum broadens the peak. w = s d^6 is split between the two widths by
  // p12: sqrt(w) * p12 goes to gam and w (1 - p12)^2 to sig2.
  if (s > 0.0f) {
    const float w = s * (d2 * d2 * d2);
    gam = gam + std::sqrt(w) * p(pcof, 12);
    const float lg = 1.0f - p(pcof, 12);
    sig2 = sig2 + w * (lg * lg);
  }
  a.sig2 = sig2;
  a.gam = gam;
  // The shift is built from p9 to p11 here, where expstvgt uses p13 to p15.
  a.shift = (p(pcof, 9) + p(pcof, 10) * pcos + p(pcof, 11) * ac) * dsp;
  return a;
}

void expstvts(const Pcof& pcof, const cryst::Vec3& axis, const cryst::Mat3& subcell, int laue, int naxis,
              const cryst::Vec3& hkl, float dsp, float dt, float& func, float& dfdt) {
  const EpsvoigtArgs a = expstvts_args(pcof, axis, subcell, laue, naxis, hkl, dsp);
  epsvoigt(dt - a.shift, a.alpha, a.beta, a.sig2, a.gam, func, dfdt);
}

}  // namespace powder
