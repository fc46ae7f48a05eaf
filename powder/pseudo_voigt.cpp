#include "powder/pseudo_voigt.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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

namespace {

// Four floats through SSE at once: each lane takes the scalar code's operations in its order, so the
// same bits.
using Lanes = float __attribute__((vector_size(16)));
constexpr std::size_t kLanes = 4;

Lanes splat(float v) {
  return Lanes{v, v, v, v};
}

// exp(-20) as the library computes it at run time (a constant would be folded by the compiler, which
// need not round as the library does).
float exp_of_floor() {
  static const float value = [] {
    volatile float floor = -20.0f;
    return std::exp(floor);
  }();
  return value;
}

}  // namespace

void psvoigt_sums(float base, std::span<const float> x, std::span<const float> w, const PsvShape& shape,
                  float& sum_value, float& sum_slope) {
  const std::size_t n = std::min(x.size(), w.size());
  const float floor_exp = exp_of_floor();
  const Lanes b = splat(base);
  // The operations of lorentz and psvoigt with the factors that do not depend on the offset taken
  // first, as they are evaluated there: (2 fwhm / pi) / d, (-dt dt) / (2 sigp2), (e stofw) / gden.
  const Lanes lorentz_top = splat(2.0f * shape.fwhm / pi);
  const Lanes fwhm2 = splat(shape.fwhm * shape.fwhm);
  const Lanes two_sigp2 = splat(2.0f * shape.sigp2);
  const Lanes sigp2 = splat(shape.sigp2);
  const Lanes floor = splat(-20.0f);
  const Lanes eta = splat(shape.eta);
  const Lanes gauss = splat(1.0f - shape.eta);
  const Lanes gden = splat(shape.gden);
  float sv = sum_value;
  float ss = sum_slope;
  for (std::size_t i = 0; i < n; i += kLanes) {
    const std::size_t m = std::min(kLanes, n - i);
    Lanes xi = b;  // lanes past the end: offset 0, not summed
    Lanes wi = splat(0.0f);
    if (m == kLanes) {
      std::memcpy(&xi, &x[i], sizeof xi);
      std::memcpy(&wi, &w[i], sizeof wi);
    } else {
      for (std::size_t k = 0; k < m; ++k) {
        xi[k] = x[i + k];
        wi[k] = w[i + k];
      }
    }
    const Lanes dt = b - xi;
    const Lanes d = 4.0f * dt * dt + fwhm2;
    const Lanes fl = lorentz_top / d;
    const Lanes dfl = -8.0f * dt * fl / d;
    Lanes e = -dt * dt / two_sigp2;
    e = e < floor ? floor : e;
    Lanes ex = splat(floor_exp);
    for (std::size_t k = 0; k < m; ++k)
      if (e[k] != -20.0f) ex[k] = std::exp(e[k]);
    const Lanes g = ex * stofw / gden;
    const Lanes gg = gauss * g;
    const Lanes value = eta * fl + gg;
    const Lanes slope = eta * dfl - gg * dt / sigp2;
    const Lanes wv = wi * value;
    const Lanes ws = wi * slope;
    for (std::size_t k = 0; k < m; ++k) {
      sv += wv[k];
      ss += ws[k];
    }
  }
  sum_value = sv;
  sum_slope = ss;
}

void lorentz(float dt, float fwhm, float& value, float& slope) {
  const float d = 4.0f * dt * dt + fwhm * fwhm;
  value = 2.0f * fwhm / pi / d;
  slope = -8.0f * dt * value / d;
}

}  // namespace powder
