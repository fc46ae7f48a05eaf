/*
 * Evaluates the harmonics of a texture model. Generalized Legendre values at 90 degrees come from
 * a table that qlmninit fills once for even orders up to 34, or from the direct factorial sum for
 * anything outside the table. aplms turns products of those values into Fourier coefficients,
 * which plmpsi keeps per (l, m) so that each later call is only a short sine or cosine sum. flnh
 * applies the crystal factors for the angles that crsang finds for a pole. polfcal combines them
 * with the sample factors at a sample direction, which samang can supply. Three function-local
 * tables are shared: the qlmn values, the ln(n!) cache and the coefficients. Each fills on first
 * use, so no call order is needed.
 */
#include "harmonics.h"

#include <cmath>
#include <cstdlib>
#include <utility>

#include "cryst/matrix.h"
#include "runtime/trig.h"

namespace plotprogs {

namespace {

constexpr float kFourPi = 12.56637f;
constexpr float kRootPiInv = 0.5641896f;
constexpr float kRoot2 = 1.4142135f;
constexpr float kRoot3 = 1.7320508f;

constexpr std::size_t idx(int i) {
  return static_cast<std::size_t>(i);
}

// Block qlmnval.
struct QlmnTable {
  std::array<float, kQlmnCount> q{};
  bool filled = false;
};
QlmnTable& qlmn_table() {
  static QlmnTable table;
  return table;
}

// ln(n!) for n < 100, filled on first use.
struct FactlnCache {
  std::array<long double, 100> value{};
  std::array<bool, 100> computed{};
};
FactlnCache& factln_cache() {
  static FactlnCache cache;
  return cache;
}

// The Fourier coefficients of plmpsi for even l <= 34 and |m| <= l: aplms(l, m, s) for s = 0, 2, ..., l
// (m even) or s = 2, 4, ..., l (m odd), in the order plmpsi sums them.
constexpr int kOrders = kMaxOrder / 2 + 1;
// The offset m + kMaxOrder maps m = -34..34 onto slots 0..68.
constexpr int kIndices = 2 * kMaxOrder + 1;
struct PlmCoefficients {
  std::array<float, kOrders> a{};
  int count = 0;
  bool computed = false;
};
PlmCoefficients& plm_coefficients(int l, int m) {
  static std::array<PlmCoefficients, idx(kOrders * kIndices)> table{};
  // Example: (l, m) = (34, -34) gives 17*69 + 0 = 1173, and (34, 34) gives 1241, the last of the
  // 18*69 slots. The index is only in range for even l in 0..34 with |m| <= l, and plmpsi checks
  // that before calling.
  return table[idx((l / 2) * kIndices + m + kMaxOrder)];
}

void fill_coefficients(int l, int m, PlmCoefficients& c) {
  c.count = 0;
  // Odd m gives l/2 sine terms from s = 2. Even m gives l/2 + 1 cosine terms from s = 0, which is
  // 18 = kOrders at l = 34, the full array.
  if (m % 2 != 0) {
    for (int s = 2; s <= l; s += 2) c.a[idx(c.count++)] = aplms(l, m, s);
  } else {
    for (int s = 0; s <= l; s += 2) c.a[idx(c.count++)] = aplms(l, m, s);
  }
  c.computed = true;
}

// s is rebuilt from the position i, so a must be in exactly the order that fill_coefficients
// writes.
float sum_coefficients(int m, const float* a, int count, float x) {
  float p = 0.0f;
  if (m % 2 != 0) {
    for (int i = 0; i < count; ++i) {
      const int s = 2 * (i + 1);
      p += a[i] * runtime::sind(static_cast<float>(s) * x);
    }
  } else {
    for (int i = 0; i < count; ++i) {
      const int s = 2 * i;
      p += a[i] * runtime::cosd(static_cast<float>(s) * x);
    }
  }
  return p;
}

}  // namespace

long double factln(int n) {
  if (n < 0) return 0.0L;  // never asked for: the term indices are checked when a model is read
  // Beyond the cache, the single-precision log-gamma of n + 1 is used instead.
  if (n > 99) return static_cast<long double>(dgammln(static_cast<float>(n + 1)));
  FactlnCache& cache = factln_cache();
  if (!cache.computed[idx(n)]) {
    // Summed in extended precision rather than taken from the single-precision log-gamma: the
    // alternating sum of the generalized Legendre values cancels by up to ten orders of magnitude at
    // order 34, and single-precision logarithms leave no correct digit from order 20 on.
    long double sum = 0.0L;
    // For n = 0 and 1 the loop does not run, leaving ln 1 = 0. For n = 4 it gives ln 2 + ln 3 + ln
    // 4 = ln 24.
    for (int k = 2; k <= n; ++k) sum += std::log(static_cast<long double>(k));
    cache.value[idx(n)] = sum;
    cache.computed[idx(n)] = true;
  }
  return cache.value[idx(n)];
}

float dgammln(float x) {
  static constexpr double kCof[6] = {76.18009172947146,     -86.50532032941678,  24.01409824083091,
                                     -1.231739572450155,    0.001208650973866,   -5.395239384953e-06};
  constexpr double c0 = 1.000000000190015;
  // A six-term Lanczos series, evaluated in double and returned as float.
  double y = static_cast<double>(x) - c0;
  double t = y + 5.5;
  t = (y + 0.5) * std::log(t) - t;
  double s = c0;
  for (double c : kCof) {
    y += c0;
    s += c / y;
  }
  return static_cast<float>(t + std::log(2.5066282746310007 * s));
}

float qlmn_direct(int l, int m, int n) {
  // t is the log of the square root of the four factorials' product. Each term is built in logs
  // and exponentiated only once, so no factorial itself is ever formed. With l >= m >= n >= 0,
  // every argument stays non-negative, since l - n - i >= l - m - i >= 0.
  const long double t = (factln(l + n) + factln(l - n) + factln(l + m) + factln(l - m)) / 2.0L;
  long double sum = 0.0L;
  for (int i = 0; i <= l - m; ++i) {
    const long double term =
        std::exp(t - factln(i) - factln(l - m - i) - factln(l - n - i) - factln(m + n + i));
    sum += (i % 2 == 0) ? term : -term;
  }
  // Dividing by 2^l through ldexp is exact.
  float q = static_cast<float>(sum / std::ldexp(1.0L, l));
  if ((l - m - n) % 2 != 0) q = -q;
  return q;
}

int qlmn_index(int l, int m, int n) {
  int j = 1;
  // Order 2(k-1) holds k*k values, so this loop skips all lower orders. Each lower m then holds
  // mp/2 + 1 values. Example (2, 2, 2): 1, plus 1 for order 0, plus 1 for m = 0, plus 1 for m = 1,
  // plus n/2 = 1, gives 5, the fifth value qlmninit stores.
  for (int k = 1; k <= l / 2; ++k) j += k * k;
  for (int mp = 0; mp < m; ++mp) j += mp / 2 + 1;
  return j + n / 2;
}

void qlmninit() {
  QlmnTable& table = qlmn_table();
  if (table.filled) return;
  // Order 0 takes the first slot. The counts 1 + 4 + 9 + ... + 18*18 add up to 2109 = kQlmnCount.
  table.q[0] = 1.0f;
  int j = 1;
  for (int l = 2; l <= kMaxOrder; l += 2) {
    for (int m = 0; m <= l; ++m) {
      for (int n = 0; n <= m; n += 2) table.q[idx(j++)] = qlmn_direct(l, m, n);
    }
  }
  table.filled = true;
}

float qlmnval(int j) {
  // Fills the table itself if needed, so callers need no prior qlmninit.
  qlmninit();
  return qlmn_table().q[idx(j - 1)];
}

float qlmn(int l, int m, int n) {
  int mp = std::abs(m);
  int np = std::abs(n);
  // Folds onto |m| >= |n| >= 0, the only layout the table and the direct sum take, and treats the
  // value as unchanged by the swap. The signs are restored below from the original m and n.
  if (mp < np) std::swap(mp, np);
  float q;
  // Odd n, odd l and orders above 34 have no place in the table.
  if (np % 2 != 0 || l % 2 != 0 || l > kMaxOrder) {
    q = qlmn_direct(l, mp, np);
  } else {
    q = qlmnval(qlmn_index(l, mp, np));
  }
  if (m < 0 && (l + n) % 2 != 0) q = -q;
  if (n < 0 && (l + m) % 2 != 0) q = -q;
  return q;
}

float aplms(int l, int m, int s) {
  const float norm = std::sqrt(static_cast<float>(2 * l + 1) / 2.0f);
  const float p = qlmn(l, m, s) * qlmn(l, 0, s);
  float a;
  if (m % 2 == 0) {
    // The s = 0 term counts once and every other s counts twice. For odd m the sine series has no
    // s = 0 term.
    a = s == 0 ? norm * p : norm * 2.0f * p;
  } else {
    a = s == 0 ? 0.0f : norm * 2.0f * p;
  }
  const int r = std::abs(m) % 4;
  // The sign is negative when |m| mod 4 is 1 or 2. For example, m = 1 and m = 2 are flipped, while
  // m = 3 and m = 4 are not.
  if ((m % 2 != 0 && r == 1) || (m % 2 == 0 && r == 2)) a = -a;
  if (std::abs(a) < 1.0e-6f) a = 0.0f;
  return a;
}

float plmpsi_direct(int l, int m, float x) {
  PlmCoefficients c;
  fill_coefficients(l, m, c);
  return sum_coefficients(m, c.a.data(), c.count, x);
}

float plmpsi(int l, int m, float x) {
  // Anything that the kept table cannot index is computed afresh instead, so plm_coefficients is
  // never asked for an out-of-range slot.
  if (l < 0 || l > kMaxOrder || l % 2 != 0 || std::abs(m) > l) return plmpsi_direct(l, m, x);
  PlmCoefficients& c = plm_coefficients(l, m);
  // Each (l, m) is filled once and reused for the rest of the run.
  if (!c.computed) fill_coefficients(l, m, c);
  return sum_coefficients(m, c.a.data(), c.count, x);
}

void flnh(int n, std::span<const TermIndex> idx_, std::span<const float> c, std::span<const float> s, float phi,
          float beta, int laue, int mirror, std::span<float> f, std::span<float> w) {
  for (int t = 0; t < n; ++t) {
    const std::size_t u = idx(t);
    f[u] = 0.0f;
    w[u] = 0.0f;
    // Negligible coefficients leave f and w at the zeros set just above.
    if (std::abs(c[u]) <= 1.0e-6f) continue;
    const int l = idx_[u].l;
    const int nc = idx_[u].nc;
    // Example: l = 2 gives 12.566 / 5 = 2.513.
    const float lambda = kFourPi / static_cast<float>(2 * l + 1);
    float k = 0.0f;
    if (laue >= 1 && laue <= 12) {
      float p = plmpsi(l, nc, phi) * kRootPiInv;
      if (nc == 0) p /= kRoot2;
      const float angle = static_cast<float>(nc) * beta;
      float angular;
      if (mirror == 1) {
        // With a mirror the cosine is used, except that classes 7, 9 and 10 take the sine where nc
        // % 6 is 3. Without a mirror both parts are summed.
        if ((laue == 7 || laue == 9 || laue == 10) && nc % 6 == 3) {
          angular = runtime::sind(angle);
        } else {
          angular = runtime::cosd(angle);
        }
      } else {
        angular = runtime::cosd(angle) + runtime::sind(angle);
      }
      k = p * angular;
    } else if (laue == 13 || laue == 14) {
      // In the cubic classes nc selects one of three tabulated harmonics and l/2 is its L. The sum
      // runs over indices ip = 0, 4, 8, ... up to l. A Laue value outside 1..14 leaves k at 0, so
      // f and w stay 0.
      for (int ip = 0; ip <= l; ip += 4) {
        k += cubic_coefficient(ip / 4 + 1, nc, l / 2) * plmpsi(l, ip, phi) *
             runtime::cosd(static_cast<float>(ip) * beta);
      }
    }
    f[u] = lambda * c[u] * k;
    const float e = lambda * k * s[u];
    // Stored squared so that polfcal can weight it by the square of each sample factor.
    w[u] = e * e;
  }
}

void crsang(const cryst::Vec3& h, const cryst::Six& g, const cryst::Vec3& abc, const cryst::Vec3& cosang,
            int laue, int naxis, float& phi, float& beta) {
  // The reference axis in index space is (0, 0, 1) by default. In class 2, naxis 1 or 2 moves it
  // to (1, 0, 0) or (0, 1, 0), and classes 6 and 7 use (1, 1, 1).
  cryst::Vec3 r{0.0f, 0.0f, 1.0f};
  if (laue == 2) {
    if (naxis == 1) r = {1.0f, 0.0f, 0.0f};
    if (naxis == 2) r = {0.0f, 1.0f, 0.0f};
  } else if (laue == 6 || laue == 7) {
    r = {1.0f, 1.0f, 1.0f};
  }
  float dh = 0, dr = 0, dhr = 0;
  // tgvmv gives the metric products h.g.h, r.g.r and h.g.r, from which c is the cosine of the
  // angle between h and r.
  cryst::tgvmv(h, g, h, dh);
  cryst::tgvmv(r, g, r, dr);
  cryst::tgvmv(h, g, r, dhr);
  // A metric that gives no length (a cell that could not be set up) leaves the pole on the axis rather
  // than dividing by zero.
  float c = dh * dr > 0.0f ? dhr / std::sqrt(dh * dr) : 1.0f;
  if (std::abs(c) > 1.0f) c = c > 0.0f ? 1.0f : -1.0f;
  phi = runtime::acosd(c);

  const float h1 = h[0], h2 = h[1], h3 = h[2];
  const float a1 = abc[0], a2 = abc[1], a3 = abc[2];
  const float c1 = cosang[0], c2 = cosang[1], c3 = cosang[2];
  // y = num / den; a zero denominator is the limit of a growing y: the azimuth 90 degrees with the
  // sign of the numerator (0 when that is 0 too), never a division by zero.
  auto ratio_azimuth = [](float num, float den, float x) {
    if (den == 0.0f) return runtime::atan2d(num, 0.0f);
    return runtime::atan2d(num / den, x);
  };
  // Class 2 with naxis 1 or 2 uses the same formula with the indices, lengths and cosines permuted
  // cyclically.
  if (laue == 1 || (laue == 2 && naxis != 1 && naxis != 2)) {
    beta = ratio_azimuth(h2 * a1, a2 - h1 * c3, h1 * (1.0f - c3 * c3));
  } else if (laue == 2 && naxis == 1) {
    beta = ratio_azimuth(h3 * a2, a3 - h2 * c1, h2 * (1.0f - c1 * c1));
  } else if (laue == 2 && naxis == 2) {
    beta = ratio_azimuth(h1 * a3, a1 - h3 * c2, h3 * (1.0f - c2 * c2));
  } else if (laue >= 3 && laue <= 5) {
    beta = runtime::atan2d(h2 * a1, h1 * a2);
  } else if (laue == 6 || laue == 7) {
    beta = runtime::atan2d(h1 + h2 - 2.0f * h3, kRoot3 * (h1 - h2));
  } else if (laue == 13 || laue == 14) {
    beta = runtime::atan2d(h2, h1);
  } else {
    // Every class not matched above, classes 8 to 12 among them, takes this formula.
    beta = runtime::atan2d(h1 + 2.0f * h2, kRoot3 * h1);
  }
}

void samang(float theta, const std::array<float, 3>& gonio, const std::array<float, 3>& sample, int flag,
            float& psi, float& gamma) {
  using runtime::cosd;
  using runtime::sind;
  // Flag 0 subtracts the Bragg angle from omega. Any other flag uses omega as given.
  const float w = flag == 0 ? gonio[2] - theta : gonio[2];
  const float f = gonio[0] + sample[2];
  const float chi = gonio[1];
  // b is the scattering direction in the goniometer frame. The sample's phi is already folded into
  // f, and the sample omega and chi rotate b below.
  const float b1 = cosd(w) * cosd(f) * cosd(chi) - sind(f) * sind(w);
  const float b2 = -cosd(w) * sind(chi);
  const float b3 = cosd(f) * sind(w) + sind(f) * cosd(chi) * cosd(w);
  const float oms = sample[0];
  const float chs = sample[1];
  float c = b1 * cosd(oms) * cosd(chs) + b2 * cosd(oms) * sind(chs) - b3 * sind(oms);
  // Rounding can carry the cosine of a unit vector just past 1.
  if (std::abs(c) > 1.0f) c = c > 0.0f ? 1.0f : -1.0f;
  psi = runtime::acosd(c);
  gamma = runtime::atan2d(b1 * sind(oms) * cosd(chs) + b2 * sind(oms) * sind(chs) + b3 * cosd(oms),
                          b2 * cosd(chs) - b1 * sind(chs));
}

void polfcal(int n, std::span<const TermIndex> idx_, std::span<const float> f, std::span<const float> w, int isym,
             float psi, float gamma, float& mrd, float& v, std::span<float> k) {
  // A model with no usable terms yields MRD 1 and variance 0.
  mrd = 1.0f;
  v = 0.0f;
  for (int t = 0; t < n; ++t) {
    const std::size_t u = idx(t);
    k[u] = 0.0f;
    // This threshold is coarser than flnh's 1e-6. A skipped term keeps k = 0 and adds nothing to
    // either sum.
    if (std::abs(f[u]) > 0.001f) {
      const int l = idx_[u].l;
      const int m = idx_[u].m;
      const float p = plmpsi(l, m, psi) * kRootPiInv;
      if (m == 0) {
        k[u] = p / kRoot2;
      } else if (isym == 1 || isym == 2) {
        const float angle = static_cast<float>(m) * gamma;
        k[u] = p * (runtime::cosd(angle) + runtime::sind(angle));
      } else {
        k[u] = p * runtime::cosd(static_cast<float>(m) * gamma);
      }
    }
    mrd += f[u] * k[u];
    v += k[u] * k[u] * w[u];
  }
}

}  // namespace plotprogs
