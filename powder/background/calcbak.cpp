/*
 * Evaluates a histogram's background at one position with one of nine functions chosen by the
 * model type, and can also give d back / d c(i) for each coefficient. background_at zeroes the
 * caller's derivative span, converts profile units to plot units and derives Q through
 * background_q. It then runs the type's series, adding up the value and the derivatives together.
 * The Debye terms of types 3 and 9 use debye_parts, and types 7 and 8 use interpolated.
 * check_background returns the first reason a model cannot be evaluated with its constants, and
 * calcbak packs the plotting program's separate arguments into the two structs before calling
 * background_at with default options.
 */
#include "powder/background/calcbak.h"

#include <algorithm>
#include <cmath>

#include "runtime/records/format.h"
#include "runtime/trig.h"

namespace powder {

namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kFourPi = 2.0f * kTwoPi;
constexpr float kHc = 12.398f;  // keV * angstrom

// c(i), i from 1; 0 past N or outside the array.
float coefficient(const BackgroundModel& m, int i) {
  // An index past N or past 36 reads as 0, so the index arithmetic of the Debye and interpolation
  // code never reaches coefficients that are not in use.
  if (i < 1 || i > m.nterms || i > kMaxBackgroundCoefficients) return 0.0f;
  return m.coef[static_cast<std::size_t>(i - 1)];
}

// Records d back / d c(i) when the caller asked for it and i is one of its N coefficients.
struct Derivatives {
  std::span<float> d;
  int n;
  void add(int i, float value) const {
    if (i >= 1 && i <= n && static_cast<std::size_t>(i) <= d.size()) d[static_cast<std::size_t>(i - 1)] += value;
  }
};

// sin(QR)/(QR) and its first three derivatives with respect to R, with their limits at QR = 0 (a
// series below |QR| = 1e-3 keeps the cancelling differences exact).
struct DebyeParts {
  double f[4];
};
// f[k] is the k-th derivative of sin(QR)/(QR) with respect to R. A kind-(k+1) Debye term takes
// f[k] as its shape and f[k+1] as the shape's R-derivative, which is why three derivatives are
// kept.
DebyeParts debye_parts(double q, double r) {
  const double u = q * r;
  DebyeParts p{};
  if (std::abs(u) < 1e-3) {
    const double u2 = u * u;
    p.f[0] = 1.0 - u2 / 6.0 + u2 * u2 / 120.0;
    p.f[1] = q * (-u / 3.0 + u * u2 / 30.0);
    p.f[2] = q * q * (-1.0 / 3.0 + u2 / 10.0);
    p.f[3] = q * q * q * (u / 5.0 - u * u2 / 42.0);
    return p;
  }
  const double s = std::sin(u) / u;
  const double k = std::cos(u);
  p.f[0] = s;
  p.f[1] = (k - s) / r;
  p.f[2] = 2.0 * (s - k) / (r * r) - q * q * s;
  p.f[3] = 6.0 * (k - s) / (r * r * r) + (3.0 * s - k) * q * q / r;
  return p;
}

// Types 7 and 8: linear interpolation between N points equally spaced in x (7) or in 1/x (8).
float interpolated(const BackgroundModel& m, const BackgroundConstants& k, float x, const Derivatives& d) {
  const int n = m.nterms;
  if (n <= 0) return 0.0f;
  if (n == 1) {
    d.add(1, 1.0f);
    return coefficient(m, 1);
  }
  // A position outside the range takes the nearer end value, with derivative 1 for that
  // coefficient. A NaN x fails both tests and goes on to the position check.
  if (x <= k.xmin) {
    d.add(1, 1.0f);
    return coefficient(m, 1);
  }
  if (x >= k.xmax) {
    d.add(n, 1.0f);
    return coefficient(m, n);
  }
  // With two points the result is a straight line in x between xmin and xmax for both types, type
  // 8 included.
  if (n == 2) {
    const float span = k.xmax - k.xmin;
    d.add(1, (k.xmax - x) / span);
    d.add(2, (x - k.xmin) / span);
    return ((k.xmax - x) * coefficient(m, 1) + (x - k.xmin) * coefficient(m, 2)) / span;
  }
  // Type 7 measures from xmin in x, and type 8 in 1/x, where s runs from 0 at xmin to 1/xmin -
  // 1/xmax at xmax. Example for type 7 with N 5 over 10..50: step is 10, and x = 25 gives s 15 and
  // position 1.5.
  float step, s;
  if (m.type == 7) {
    step = (k.xmax - k.xmin) / static_cast<float>(n - 1);
    s = x - k.xmin;
  } else {
    step = (1.0f / k.xmin - 1.0f / k.xmax) / static_cast<float>(n - 1);
    s = 1.0f / k.xmin - 1.0f / x;
  }
  // The interval is found in floating point first: a position that is not a number (x or the range
  // from a damaged file) has no interval and no background, and one beyond the last point takes c(N)
  // before it could overflow an int.
  const float position = s / step;
  if (std::isnan(position)) return position;
  if (!(position < static_cast<float>(n - 1))) {
    d.add(n, 1.0f);
    return coefficient(m, n);
  }
  if (!(position >= 0.0f)) {
    d.add(1, 1.0f);
    return coefficient(m, 1);
  }
  // point is the 1-based index of the interval's left knot and f is the fraction across it.
  // Position 1.5 gives point 2 and f = fmod(15, 10)/10 = 0.5, so the result is 0.5 c(2) + 0.5
  // c(3).
  const int point = static_cast<int>(position) + 1;
  const float f = std::fmod(s, step) / step;
  d.add(point, 1.0f - f);
  d.add(point + 1, f);
  return (1.0f - f) * coefficient(m, point) + f * coefficient(m, point + 1);
}

}  // namespace

// Time of flight gives 2π DIFC/x. Constant wavelength gives 4π sin(x/2)/λ, with sind in degrees.
// Energy dispersive gives 4π x sin(θ)/hc. Example for 'C' with λ 1.54056 at x 20: 4π·sin
// 10°/1.54056 ≈ 1.416.
float background_q(const BackgroundConstants& k, float x) {
  switch (k.geometry) {
    case 'T':
      return x > 0.0f ? kTwoPi * k.difc / x : 0.0f;
    case 'C':
      return k.wavlen != 0.0f ? kFourPi * runtime::sind(x / 2.0f) / k.wavlen : 0.0f;
    case 'E':
      return kFourPi * x * runtime::sind(k.wavlen / 2.0f) / kHc;
    default:
      return 0.0f;
  }
}

float background_at(const BackgroundModel& m, const BackgroundConstants& k, float x_in,
                    const BackgroundOptions& options) {
  // Coefficients beyond 36 are never used, even when nterms says more.
  const int n = std::min(m.nterms, kMaxBackgroundCoefficients);
  const Derivatives d{options.derivatives, n};
  // Every entry is zeroed first, so entries past N read 0 and the adds below start from 0.
  std::fill(options.derivatives.begin(), options.derivatives.end(), 0.0f);
  float x = x_in;
  // Microseconds become milliseconds and centidegrees become degrees, while keV stays as it is.
  // This has to come before background_q, which expects plot units.
  if (options.units == PositionUnits::profile) {
    if (k.geometry == 'T') x = x_in / 1000.0f;
    if (k.geometry == 'C') x = x_in / 100.0f;
  }
  const float q = background_q(k, x);
  const auto c = [&](int i) { return coefficient(m, i); };
  float back = 0.0f;
  switch (m.type) {
    case 1: {
      // Type 1 uses Chebyshev polynomials T(i-1)(t), where t maps xmin..xmax onto -1..1 and the
      // recurrence T(k) = 2t T(k-1) - T(k-2) is carried in t0 and t1. Example at x = xmin: t = -1,
      // so the terms are 1, -1, 1.
      const float t = 2.0f * (x - k.xmin) / (k.xmax - k.xmin) - 1.0f;
      float t0 = 1.0f, t1 = t;
      for (int i = 1; i <= n; ++i) {
        float ti;
        if (i == 1) {
          ti = t0;
        } else if (i == 2) {
          ti = t1;
        } else {
          ti = 2.0f * t * t1 - t0;
          t0 = t1;
          t1 = ti;
        }
        back += c(i) * ti;
        d.add(i, ti);
      }
      break;
    }
    case 2: {
      // Type 2 is the series cos((i-1)φ) with φ in degrees. For time of flight φ = x·180/TMAX, so
      // φ reaches 180 at TMAX.
      const float phi = k.geometry == 'T' ? x * k.tofscale : x;
      for (int i = 1; i <= n; ++i) {
        const float ci = runtime::cosd(static_cast<float>(i - 1) * phi);
        back += c(i) * ci;
        d.add(i, ci);
      }
      break;
    }
    case 3: {
      // Type 3 adds (N-2)/2 Debye pairs, each with amplitude c(2j+1) and distance c(2j+2), and an
      // odd leftover coefficient is unused. The derivative for the distance is the amplitude times
      // the R-derivative of sin(QR)/(QR).
      back = c(1) + c(2) * x;
      d.add(1, 1.0f);
      d.add(2, x);
      for (int j = 1; j <= (n - 2) / 2; ++j) {
        const DebyeParts p = debye_parts(q, c(2 * j + 2));
        back += c(2 * j + 1) * static_cast<float>(p.f[0]);
        d.add(2 * j + 1, static_cast<float>(p.f[0]));
        d.add(2 * j + 2, c(2 * j + 1) * static_cast<float>(p.f[1]));
      }
      break;
    }
    case 4:
    case 9: {
      // Type 4 uses all N coefficients as the power series, and type 9 only the first Np, capped
      // at N. Term i is c(i) Q^(2(i-1))/(i-1)!, built incrementally: i = 2 gives Q^2 and i = 3
      // gives Q^4/2.
      const int last = m.type == 4 ? n : std::min(m.npow, n);
      if (last > 0) {
        back = c(1);
        d.add(1, 1.0f);
      }
      float term = 1.0f;
      for (int i = 2; i <= last; ++i) {
        term = term * q * q / static_cast<float>(i - 1);
        back += c(i) * term;
        d.add(i, term);
      }
      if (m.type == 4) break;
      for (int j = 1; j <= kMaxDebyeTerms; ++j) {
        const int kind = m.kinds[static_cast<std::size_t>(j - 1)];
        // Each Debye term takes three coefficients after the power series: A, R and U. With Np =
        // 2, term 1 uses c(3..5) and term 2 uses c(6..8).
        const int first = m.npow + 3 * j - 2;
        if (kind < 1 || kind > 3) continue;
        // within_count keeps a term only when A's index is below N. Its R and U may still lie past
        // N and then read as 0.
        if (options.debye == DebyeSelection::within_count && first >= m.nterms) continue;
        const float a = c(first), r = c(first + 1), u = c(first + 2);
        // The term is A exp(-U Q^2/2) times the (kind-1)-th R-derivative of sin(QR)/(QR). Its
        // derivatives are the damped shape for A, A times the next R-derivative for R, and -Q^2/2
        // times the term for U.
        const float damping = std::exp(-u * q * q / 2.0f);
        const DebyeParts p = debye_parts(q, r);
        const float shape = static_cast<float>(p.f[kind - 1]);
        const float value = a * damping * shape;
        back += value;
        d.add(first, damping * shape);
        d.add(first + 1, a * damping * static_cast<float>(p.f[kind]));
        d.add(first + 2, -q * q / 2.0f * value);
      }
      break;
    }
    case 5: {
      back = c(1);
      d.add(1, 1.0f);
      if (q == 0.0f) break;  // the inverse powers have no value at Q = 0
      float term = 1.0f;
      for (int i = 2; i <= n; ++i) {
        // Type 5 adds c(i) (i-1)!/Q^(2(i-1)), so i = 2 gives 1/Q^2 and i = 3 gives 2/Q^4.
        term = term * static_cast<float>(i - 1) / (q * q);
        back += c(i) * term;
        d.add(i, term);
      }
      break;
    }
    case 6: {
      back = c(1);
      d.add(1, 1.0f);
      // Type 6 alternates. Even i adds Q^(2k)/k! with k = i/2, and the next odd i adds its
      // reciprocal. Example: 2 gives Q^2, 3 gives 1/Q^2, 4 gives Q^4/2 and 5 gives 2/Q^4.
      float even = 1.0f;
      for (int i = 2; i <= n; ++i) {
        float g;
        if (i % 2 == 0) {
          even = even * q * q / static_cast<float>(i / 2);
          g = even;
        } else {
          if (even == 0.0f) continue;  // Q = 0: the inverse powers have no value
          g = 1.0f / even;
        }
        back += c(i) * g;
        d.add(i, g);
      }
      break;
    }
    case 7:
    case 8:
      back = interpolated(m, k, x, d);
      break;
    default:
      break;
  }
  return back;
}

std::string check_background(const BackgroundModel& m, const BackgroundConstants& k) {
  // A type outside 1-9 has no background, so there is nothing to reject. The checks run in order,
  // and the first one that fails is reported.
  if (m.type < 1 || m.type > 9) return {};
  if (m.nterms < 0 || m.nterms > kMaxBackgroundCoefficients)
    return runtime::fmt("('number of coefficients',I6,' outside 0 to 36')", {m.nterms});
  if (m.type == 9 && (m.npow < 0 || m.npow > m.nterms))
    return runtime::fmt("('number of power-series terms',I6,' outside 0 to',I3)", {m.npow, m.nterms});
  // The test is negated, so a NaN end of the range is also reported here as empty.
  if ((m.type == 1 || m.type == 7 || m.type == 8) && !(k.xmax > k.xmin))
    return runtime::fmt("('data range',2G14.6,' is empty')", {k.xmin, k.xmax});
  if ((m.type == 1 || m.type == 7 || m.type == 8) && !(std::isfinite(k.xmin) && std::isfinite(k.xmax)))
    return runtime::fmt("('data range',2G14.6,' is not finite')", {k.xmin, k.xmax});
  if (m.type == 8 && !(k.xmin > 0.0f)) return runtime::fmt("('data range starts at',G14.6)", {k.xmin});
  if (m.type == 2 && k.geometry == 'T' && !(k.tofscale > 0.0f && std::isfinite(k.tofscale)))
    return "maximum time of flight missing";
  // Only the types that use Q need its constant; types 1, 2, 7 and 8 are evaluated without it.
  if (m.type == 3 || (m.type >= 4 && m.type <= 6) || m.type == 9) {
    if (k.geometry == 'T' && k.difc == 0.0f) return "DIFC missing";
    if (k.geometry == 'C' && k.wavlen == 0.0f) return "wavelength missing";
    if (k.geometry == 'E' && k.wavlen == 0.0f) return "detector two-theta missing";
  }
  return {};
}

void calcbak(std::string_view htype, float tofscale, float difc, float wavlen, float xmin, float xmax,
             int type, int nterms, std::span<const float> coef, int npow, std::span<const int> kinds, float x,
             float& back) {
  if (type < 1 || type > 9) return;
  BackgroundModel m;
  m.type = type;
  m.nterms = nterms;
  m.npow = npow;
  // At most 36 coefficients and 12 kinds are copied, and shorter spans leave zeros after them.
  std::copy_n(coef.begin(), std::min(coef.size(), m.coef.size()), m.coef.begin());
  std::copy_n(kinds.begin(), std::min(kinds.size(), m.kinds.size()), m.kinds.begin());
  BackgroundConstants k;
  // The geometry is column 3 of htype. A shorter code gives ' ', for which Q is 0.
  k.geometry = htype.size() >= 3 ? htype[2] : ' ';
  k.tofscale = tofscale;
  k.difc = difc;
  k.wavlen = wavlen;
  k.xmin = xmin;
  k.xmax = xmax;
  // The default options are plot units and within_count Debye selection, with no derivatives.
  back = background_at(m, k, x);
}

}  // namespace powder
