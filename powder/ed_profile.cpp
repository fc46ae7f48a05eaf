/*
 * edsgaus turns the coefficients into a variance that is quadratic in energy and a peak shift
 * proportional to energy, then passes the shifted offset to edsgaus1, which returns the normalised
 * Gaussian and its slope.
 */
#include "powder/ed_profile.h"

#include <cmath>

#include "powder/pseudo_voigt.h"
#include "powder/reflection_geometry.h"

namespace powder {

void edsgaus(const Pcof& pcof, const cryst::Vec3& axis, const cryst::Vec3& hkl, float dsp, float kev,
             float dt, float& func, float& dfdt) {
  float sig2 = pcof[0] * kev * kev + pcof[1] * kev + pcof[2];
  // The floor keeps the square root and the divisions in edsgaus1 defined for any coefficients.
  if (sig2 <= 0.001f) sig2 = 0.001f;
  const float shift = (pcof[4] * acube(hkl) + pcof[3] * pcosine(axis, hkl, dsp)) * kev;
  edsgaus1(dt - shift, sig2, func, dfdt);
}

void edsgaus1(float dt, float sig2, float& value, float& slope) {
  const float s = std::sqrt(sig2);
  const float e = -dt * dt / (2.0f * sig2);
  const float g = e >= -50.0f ? std::exp(e) : 0.0f;
  value = g / (s * sq2pi);
  slope = value * dt / sig2;
}

}  // namespace powder
