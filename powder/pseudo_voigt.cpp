#include "powder/pseudo_voigt.h"

#include <algorithm>
#include <array>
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

// psvoigt of one shape on four offsets at once. The operations of lorentz and psvoigt, with the factors
// that do not depend on the offset taken first as they are evaluated there: (2 fwhm / pi) / d,
// (-dt dt) / (2 sigp2), (e stofw) / gden.
class ShapeLanes {
 public:
  explicit ShapeLanes(const PsvShape& shape)
      : lorentz_top_(splat(2.0f * shape.fwhm / pi)),
        fwhm2_(splat(shape.fwhm * shape.fwhm)),
        two_sigp2_(splat(2.0f * shape.sigp2)),
        sigp2_(splat(shape.sigp2)),
        eta_(splat(shape.eta)),
        gauss_(splat(1.0f - shape.eta)),
        gden_(splat(shape.gden)),
        floor_exp_(exp_of_floor()) {}
  // Value and slope at the offsets dt; lanes from m on are not wanted (their exponential is not taken).
  void at(const Lanes& dt, std::size_t m, Lanes& value, Lanes& slope) const {
    const Lanes d = 4.0f * dt * dt + fwhm2_;
    const Lanes fl = lorentz_top_ / d;
    const Lanes dfl = -8.0f * dt * fl / d;
    const Lanes floor = splat(-20.0f);
    Lanes e = -dt * dt / two_sigp2_;
    e = e < floor ? floor : e;
    Lanes ex = splat(floor_exp_);
    for (std::size_t k = 0; k < m; ++k)
      if (e[k] != -20.0f) ex[k] = std::exp(e[k]);
    const Lanes g = ex * stofw / gden_;
    const Lanes gg = gauss_ * g;
    value = eta_ * fl + gg;
    slope = eta_ * dfl - gg * dt / sigp2_;
  }

 private:
  Lanes lorentz_top_, fwhm2_, two_sigp2_, sigp2_, eta_, gauss_, gden_;
  float floor_exp_;
};

// Four values of a span from i on (m of them), the other lanes fill.
Lanes load(std::span<const float> v, std::size_t i, std::size_t m, float fill) {
  Lanes out = splat(fill);
  if (m == kLanes) {
    std::memcpy(&out, &v[i], sizeof out);
  } else {
    for (std::size_t k = 0; k < m; ++k) out[k] = v[i + k];
  }
  return out;
}

// The terms w[i] value_i and w[i] slope_i of psvoigt at the offsets base - x[i], four at a time: each
// four go to sink(values, slopes, m), of which the first m lanes are terms.
template <class Sink>
void psvoigt_terms(float base, std::span<const float> x, std::span<const float> w, const PsvShape& shape,
                   Sink&& sink) {
  const std::size_t n = std::min(x.size(), w.size());
  const ShapeLanes lanes(shape);
  const Lanes b = splat(base);
  for (std::size_t i = 0; i < n; i += kLanes) {
    const std::size_t m = std::min(kLanes, n - i);
    const Lanes dt = b - load(x, i, m, base);  // lanes past the end: offset 0, not summed
    Lanes value, slope;
    lanes.at(dt, m, value, slope);
    const Lanes wi = load(w, i, m, 0.0f);
    sink(wi * value, wi * slope, m);
  }
}

}  // namespace

void psvoigt_sums(float base, std::span<const float> x, std::span<const float> w, const PsvShape& shape,
                  float& sum_value, float& sum_slope) {
  float sv = sum_value;
  float ss = sum_slope;
  psvoigt_terms(base, x, w, shape, [&](const Lanes& wv, const Lanes& ws, std::size_t m) {
    for (std::size_t k = 0; k < m; ++k) {
      sv += wv[k];
      ss += ws[k];
    }
  });
  sum_value = sv;
  sum_slope = ss;
}

void psvoigt_values(std::span<const float> dt, const PsvShape& shape, std::span<float> value) {
  const std::size_t n = std::min(dt.size(), value.size());
  const ShapeLanes lanes(shape);
  for (std::size_t i = 0; i < n; i += kLanes) {
    const std::size_t m = std::min(kLanes, n - i);
    Lanes v, slope;
    lanes.at(load(dt, i, m, 0.0f), m, v, slope);
    for (std::size_t k = 0; k < m; ++k) value[i + k] = v[k];
  }
}

void psvoigt_value_terms(float base, std::span<const float> x, std::span<const float> w,
                         const PsvShape& shape, double& sum, double& magnitude) {
  // Two accumulators a lane: no sum waits for the one before it.
  std::array<double, kLanes> s{}, a{};
  psvoigt_terms(base, x, w, shape, [&](const Lanes& wv, const Lanes&, std::size_t m) {
    for (std::size_t k = 0; k < m; ++k) {
      s[k] += static_cast<double>(wv[k]);
      a[k] += std::fabs(static_cast<double>(wv[k]));
    }
  });
  sum = (s[0] + s[1]) + (s[2] + s[3]);
  magnitude = (a[0] + a[1]) + (a[2] + a[3]);
}

void lorentz(float dt, float fwhm, float& value, float& slope) {
  const float d = 4.0f * dt * dt + fwhm * fwhm;
  value = 2.0f * fwhm / pi / d;
  slope = -8.0f * dt * value / d;
}

}  // namespace powder
