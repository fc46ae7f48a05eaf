#include "powder/btb_exponentials.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "powder/pseudo_voigt.h"

namespace powder {

namespace {

constexpr float kTwoOverSqrtPi = 1.1283792f;  // const
constexpr float kFourOverPi = 1.2732395f;     // cons2
constexpr float kEuler = 0.5772157f;          // eulerx
constexpr float kSqrtPiInv = 0.56418958f;     // sqrpi
constexpr float kXmin = 1.0e-10f;
constexpr float kSmallLimit = 0.477f;
constexpr float kMidLimit = 4.0f;
constexpr float kXlarge = 6.375f;

// Cody's rational Chebyshev approximations (CALERF of SPECFUN): erf for small arguments in a^2,
constexpr std::array<float, 5> ca{3.16112374387056560e00f, 1.13864154151050156e02f, 3.77485237685302021e02f,
                                  3.20937758913846947e03f, 1.85777706184603153e-1f};
constexpr std::array<float, 4> cb{2.36012909523441209e01f, 2.44024637934444173e02f, 1.28261652607737228e03f,
                                  2.84423683343917062e03f};
// erfc(a) exp(a^2) for intermediate arguments in a,
constexpr std::array<float, 9> cc{5.64188496988670089e-1f, 8.88314979438837594e00f, 6.61191906371416295e01f,
                                  2.98635138197400131e02f, 8.81952221241769090e02f, 1.71204761263407058e03f,
                                  2.05107837782607147e03f, 1.23033935479799725e03f, 2.15311535474403846e-8f};
constexpr std::array<float, 8> cd{1.57449261107098347e01f, 1.17693950891312499e02f, 5.37181101862009858e02f,
                                  1.62138957456669019e03f, 3.29079923573345963e03f, 4.36261909014324716e03f,
                                  3.43936767414372164e03f, 1.23033935480374942e03f};
// and erfc(a) a exp(a^2) - 1/sqrt(pi) for large arguments in 1/a^2 (numerator signs folded in).
constexpr std::array<float, 6> cp{-3.05326634961232344e-1f, -3.60344899949804439e-1f,
                                  -1.25781726111229246e-1f, -1.60837851487422766e-2f,
                                  -6.58749161529837803e-4f, -1.63153871373020978e-2f};
constexpr std::array<float, 5> cq{2.56852019228982242e00f, 1.87295284992346725e00f, 5.27905102951428412e-1f,
                                  6.05183413124413191e-2f, 2.33520497626869185e-3f};

// Complex arithmetic in single precision, division by Smith's method.
struct Cx {
  float re = 0;
  float im = 0;
};
Cx operator+(Cx a, Cx b) {
  return {a.re + b.re, a.im + b.im};
}
Cx operator-(Cx a, Cx b) {
  return {a.re - b.re, a.im - b.im};
}
Cx operator*(Cx a, Cx b) {
  return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
Cx operator/(Cx a, Cx b) {
  if (std::fabs(b.re) >= std::fabs(b.im)) {
    const float r = b.im / b.re;
    const float d = b.re + b.im * r;
    return {(a.re + a.im * r) / d, (a.im - a.re * r) / d};
  }
  const float r = b.re / b.im;
  const float d = b.re * r + b.im;
  return {(a.re * r + a.im) / d, (a.im * r - a.re) / d};
}

int nint(float x) {
  return static_cast<int>(std::lround(x));
}

// Normalisation of the pair: alpha beta / (2 (alpha + beta)), so that each folded side counts twice.
float pair_norm(float alpha, float beta) {
  return alpha * beta / (2.0f * (alpha + beta));
}

}  // namespace

float hfunc(float x, float y, int flag, float& dhdy) {
  if (y >= 6.0f || flag == 1) {
    const float ex = x <= -75.0f ? 0.0f : std::exp(x);
    const float root = std::sqrt(y * y + kFourOverPi);
    const float h = ex * kTwoOverSqrtPi / (y + root);
    dhdy = -h / root;
    return h;
  }
  const float xy = x + y * y;
  if (y <= -6.375f) {
    const float h = xy <= -75.0f ? 0.0f : 2.0f * std::exp(xy);
    dhdy = 2.0f * y * h;
    return h;
  }
  const float h = xy <= -75.0f ? 0.0f : std::exp(xy) * gerfc(y);
  const float ex = x <= -75.0f ? 0.0f : std::exp(x);
  dhdy = 2.0f * y * h - kTwoOverSqrtPi * ex;
  return h;
}

float gerfc(float x) {
  const float a = std::fabs(x);
  if (a < kSmallLimit) {
    float ysq = 0;
    if (a > kXmin) ysq = a * a;
    float xnum = ca[4] * ysq;
    float xden = ysq;
    for (int i = 0; i < 3; ++i) {
      xnum = (xnum + ca[static_cast<std::size_t>(i)]) * ysq;
      xden = (xden + cb[static_cast<std::size_t>(i)]) * ysq;
    }
    const float erf = x * (xnum + ca[3]) / (xden + cb[3]);
    return 1.0f - erf;
  }
  float result = 0;
  if (a <= kMidLimit) {
    float xnum = cc[8] * a;
    float xden = a;
    for (int i = 0; i < 7; ++i) {
      xnum = (xnum + cc[static_cast<std::size_t>(i)]) * a;
      xden = (xden + cd[static_cast<std::size_t>(i)]) * a;
    }
    result = (xnum + cc[7]) / (xden + cd[7]) * std::exp(-a * a);
  } else if (a < kXlarge) {
    const float ysq = 1.0f / (a * a);
    float xnum = cp[5] * ysq;
    float xden = ysq;
    for (int i = 0; i < 4; ++i) {
      xnum = (xnum + cp[static_cast<std::size_t>(i)]) * ysq;
      xden = (xden + cq[static_cast<std::size_t>(i)]) * ysq;
    }
    const float r = ysq * (xnum + cp[4]) / (xden + cq[4]);
    result = (kSqrtPiInv + r) / a * std::exp(-a * a);
  }
  if (x < 0.0f) result = 2.0f - result;
  return result;
}

void expint(float zx, float zy, float& rx, float& ry) {
  const Cx z{zx, zy};
  const float a = std::sqrt(zx * zx + zy * zy);
  const bool series = a < 4.0f || (zx < 0.0f && std::fabs(zy) < 4.0f + zx / 8.0f);
  if (series) {
    const int n = 4 * nint(a) + 10;
    Cx s{0, 0};
    const Cx one{1, 0};
    for (int k = n; k >= 1; --k) {
      const float fk = static_cast<float>(k);
      const float fk1 = static_cast<float>(k + 1);
      const float c = fk / (fk1 * fk1);
      s = Cx{c, 0} * z * (one - s);
    }
    const Cx lnz{0.5f * std::log(zx * zx + zy * zy), std::atan2(zy, zx)};
    const Cx e1 = Cx{-kEuler, 0} - lnz + z * (one - s);
    const float ex = zx <= -75.0f ? 0.0f : std::exp(zx);
    const Cx ez{ex * std::cos(zy), ex * std::sin(zy)};
    const Cx r = ez * e1;
    rx = r.re;
    ry = r.im;
    return;
  }
  float size = a;
  if (zx < 0.0f) size = std::sqrt((zx + 29.0f) * (zx + 29.0f) / 9.0f + zy * zy);
  const int n = nint(128.0f / size) + 4;
  Cx acc{static_cast<float>(n), 0};
  for (int t = n - 1; t >= 1; --t) {
    const Cx ft{static_cast<float>(t), 0};
    acc = ft / (Cx{1, 0} + ft / (z + acc));
  }
  const Cx r = Cx{1, 0} / (z + acc);
  rx = r.re;
  ry = r.im;
}

void expgaus1(float dt, float alpha, float beta, float sig2, float& value, float& slope) {
  const float norm = pair_norm(alpha, beta);
  const float s = std::sqrt(2.0f * sig2);
  const float y1 = (alpha * sig2 + dt) / s;
  const float y2 = (beta * sig2 - dt) / s;
  const float x = -dt * dt / (2.0f * sig2);
  float d1 = 0;
  float d2 = 0;
  const float h1 = hfunc(x, y1, 0, d1);
  const float h2 = hfunc(x, y2, 0, d2);
  value = norm * (h1 + h2);
  slope = -norm * (alpha * h1 - beta * h2);
}

void explrntz1(float dt, float alpha, float beta, float fwhm, float& value, float& slope) {
  const float norm = pair_norm(alpha, beta);
  // The rising side (exp(alpha t), t < 0) folds into exp(z) E1(z) at z = alpha dt + i alpha fwhm/2, the
  // decaying side (exp(-beta t), t > 0) at z = -beta dt + i beta fwhm/2. In the slope the Lorentzian
  // terms of the two sides cancel.
  float ear = 0, eai = 0, ebr = 0, ebi = 0;
  expint(alpha * dt, alpha * fwhm / 2.0f, ear, eai);
  expint(-beta * dt, beta * fwhm / 2.0f, ebr, ebi);
  const float c = 2.0f * norm / pi;
  value = -c * (eai + ebi);
  slope = c * (alpha * eai - beta * ebi);
}

namespace {

// The pseudo-Voigt of epsvoigt: its TCH FWHM and mixing, and the variance of its Gaussian.
struct EpsShape {
  Tch t;
  float sigp2 = 0;
};

EpsShape eps_shape(float sig2, float gam) {
  // A search over offsets asks for the same shape again and again: the last one is kept.
  static float last_sig2 = std::numeric_limits<float>::quiet_NaN(), last_gam = 0;
  static EpsShape last;
  if (std::bit_cast<std::uint32_t>(sig2) == std::bit_cast<std::uint32_t>(last_sig2) &&
      std::bit_cast<std::uint32_t>(gam) == std::bit_cast<std::uint32_t>(last_gam))
    return last;
  const float sg = std::max(std::sqrt(sig2), 0.01f);
  const float g = std::max(gam, 0.1f);
  EpsShape s;
  s.t = tch(stofw * sg, g);
  const float r = s.t.fwhm / stofw;
  s.sigp2 = r * r;
  last_sig2 = sig2;
  last_gam = gam;
  last = s;
  return s;
}

}  // namespace

void epsvoigt(float dt, float alpha, float beta, float sig2, float gam, float& value, float& slope) {
  const EpsShape shape = eps_shape(sig2, gam);
  const Tch& t = shape.t;
  float tg = 0, dtg = 0, tl = 0, dtl = 0;
  expgaus1(dt, alpha, beta, shape.sigp2, tg, dtg);
  explrntz1(dt, alpha, beta, t.fwhm, tl, dtl);
  value = (1.0f - t.eta) * tg + t.eta * tl;
  slope = (1.0f - t.eta) * dtg + t.eta * dtl;
}

float explrntz1_bound(float dt, float alpha, float beta, float fwhm) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  if (!(alpha > 0.0f && beta > 0.0f && fwhm > 0.0f) || !std::isfinite(dt)) return kInf;
  // The fold is the integral of E(s) L(dt - s): E the pair (the rise exp(alpha s) for s < 0 with mass
  // beta / (alpha + beta), the decay exp(-beta s) for s > 0 with mass alpha / (alpha + beta)), L the
  // unit-area Lorentzian. Each side is cut into shells of equal width; a shell adds at most its mass
  // (exact) times L at the shell's nearest point to dt.
  const double hw = 0.5 * static_cast<double>(fwhm);
  const auto lor = [hw](double x) { return hw / (3.141592653589793 * (x * x + hw * hw)); };
  const double x = static_cast<double>(dt);
  const double a = alpha, b = beta;
  constexpr int kShells = 32;
  const double width = (std::fabs(x) + 4.0 * hw) / kShells;
  double sum = 0.0;
  for (int side = 0; side < 2; ++side) {
    const double rate = side == 0 ? a : b;             // decay of the side away from s = 0
    const double mass = side == 0 ? b / (a + b) : a / (a + b);
    const double toward = side == 0 ? -x : x;            // dt measured along the side
    const double q = std::exp(-rate * width);
    double left = mass;                                  // mass beyond the shell's inner end
    for (int k = 0; k < kShells; ++k) {
      const double inner = k * width, outer = inner + width;
      const double next = left * q;
      const double nearest = toward < inner ? inner - toward : toward > outer ? toward - outer : 0.0;
      sum += (left - next) * lor(nearest);
      left = next;
    }
    const double rest = kShells * width;
    sum += left * lor(toward > rest ? 0.0 : rest - toward);
  }
  // Room for the single-precision evaluation of the fold (its series and continued fraction).
  return static_cast<float>(1.05 * sum + 1e-30);
}

int epsvoigt_exceeds(float dt, float alpha, float beta, float sig2, float gam, float edge) {
  const EpsShape shape = eps_shape(sig2, gam);
  const Tch& t = shape.t;
  if (!(t.eta >= 0.0f && t.eta <= 1.0f)) return -1;
  float tg = 0, dtg = 0;
  expgaus1(dt, alpha, beta, shape.sigp2, tg, dtg);
  // epsvoigt's value is fl(a + fl(eta L)) with a = fl((1 - eta) G) and L >= 0.
  const float a = (1.0f - t.eta) * tg;
  if (a > edge) return 1;
  const float upper = a + t.eta * explrntz1_bound(dt, alpha, beta, t.fwhm);
  if (upper <= edge) return 0;
  return -1;
}

}  // namespace powder
