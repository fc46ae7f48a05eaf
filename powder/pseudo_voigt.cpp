#include "powder/pseudo_voigt.h"

#include <algorithm>
#include <cmath>

namespace powder {

Tch tch(float gg, float gam) {
  const float g2 = gg * gg;
  const float g3 = g2 * gg;
  const float g4 = g2 * g2;
  const float g5 = g4 * gg;
  const float l2 = gam * gam;
  const float l3 = l2 * gam;
  const float l4 = l2 * l2;
  const float l5 = l4 * gam;
  const float sum5 = coft[0] * g5 + coft[1] * g4 * gam + coft[2] * g3 * l2 + coft[3] * g2 * l3 +
                     coft[4] * gg * l4 + coft[5] * l5;
  Tch t;
  t.fwhm = std::exp(0.2f * std::log(sum5));
  const float q = gam / t.fwhm;
  t.eta = cofn[0] * q + cofn[1] * q * q + cofn[2] * q * q * q;
  return t;
}

PsvShape psvshape(float sig, float gam) {
  const float s = std::max(std::sqrt(sig), 0.001f);
  const Tch t = tch(stofw * s, gam);
  PsvShape shape;
  shape.fwhm = t.fwhm;
  shape.eta = t.eta;
  const float r = t.fwhm / stofw;
  shape.sigp2 = r * r;
  shape.gden = sq2pi * t.fwhm;
  return shape;
}

void psvoigt(float dt, const PsvShape& shape, float& value, float& slope) {
  float fl = 0;
  float dfl = 0;
  lorentz(dt, shape.fwhm, fl, dfl);
  // The Gaussian part never drops below exp(-20) of its peak, however far the offset.
  const float e = std::max(-dt * dt / (2.0f * shape.sigp2), -20.0f);
  const float g = std::exp(e) * stofw / shape.gden;
  value = shape.eta * fl + (1.0f - shape.eta) * g;
  slope = shape.eta * dfl - (1.0f - shape.eta) * g * dt / shape.sigp2;
}

void psvoigt(float dt, float sig, float gam, float& value, float& slope) {
  psvoigt(dt, psvshape(sig, gam), value, slope);
}

void lorentz(float dt, float fwhm, float& value, float& slope) {
  const float d = 4.0f * dt * dt + fwhm * fwhm;
  value = 2.0f * fwhm / pi / d;
  slope = -8.0f * dt * value / d;
}

}  // namespace powder
