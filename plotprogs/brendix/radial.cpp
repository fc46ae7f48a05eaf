/*
 * Turns a loaded histogram into radial distribution plots: each point gets a Q, a value scaled by
 * a sine-shaped modification, an average over kRadialBins equal Q bins, a Fourier low-pass, and
 * finally a sine transform into D(r). radial_command asks the questions, then calls modint or
 * resint. Both go through convert, which uses qvalue, qrebin and smooft (itself built on realfft
 * and ffourt). transform then hands the smoothed bins to raddis. The only state kept between calls
 * is the two remembered smoothing answers, which reset_radial_answers clears.
 */
#include "plotprogs/brendix/radial.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numeric>

#include "plotprogs/brendix/error_analysis.h"
#include "powder/prffile/prffile.h"
#include "runtime/dialogue/dialogue.h"
#include "plotprogs/brendix/terminal.h"
#include "runtime/fio.h"
#include "runtime/trig.h"

namespace plotprogs {

namespace {

constexpr float kPi = 3.1415927f;
// Divides the energy-dispersive product of position and sine in qvalue's 'E' case.
constexpr float kHc = 12.398f;
// ask_smoothing refuses a factor pts when npts + 2 pts exceeds this. With 512 bins, pts 300 gives
// 1112 (padded to 2048) and is taken, while pts 1e9 is refused.
constexpr int kLongestSmoothing = 1 << 20;  // padded length limit of the smoothing

// The smoothing factor: 10 unless an answer above 0 is given; an empty answer repeats the last answer
// given at this prompt (given is that memory, 0 before any). A factor whose padded length would exceed
// the limit is refused and asked again.
float ask_smoothing(float& given, int npts) {
  // The current memory is shown as the default, so an empty answer leaves it unchanged and reuses
  // it.
  for (;;) {
    runtime::redtrmr("Enter smoothing factor (default = 10)", 3, given);
    const float pts = given > 0.0f ? given : 10.0f;
    if (static_cast<double>(npts) + 2.0 * pts <= kLongestSmoothing) return pts;
    say(" Smoothing factor too large - try again");
    // Clears the memory so that an empty retry falls back to 10 instead of repeating the refused
    // factor.
    given = 0.0f;
  }
}

// Separate memories per prompt. The observed and calculated modint calls share the first one, so
// an empty answer at the second prompt repeats the first factor.
float g_modint_answer = 0.0f;
float g_resint_answer = 0.0f;

// The points with a Q in ascending Q (time of flight: last point of the file first), their modified
// values from value(j, Q*M(Q)), binned and smoothed.
template <class Value>
bool convert(const LoadedHistogram& h, float pts, QCurve& out, Value value) {
  say(" Converting data to Q, rebinning and smoothing");
  out = QCurve{};
  std::vector<int> order;
  std::vector<float> q;
  order.reserve(static_cast<std::size_t>(h.npts));
  q.reserve(static_cast<std::size_t>(h.npts));
  // Time-of-flight positions grow as Q falls, so reading the file backwards usually already gives
  // ascending Q and skips the sort below.
  const bool reverse = h.constants.geometry == 'T';
  for (int i = 0; i < h.npts; ++i) {
    const int j = reverse ? h.npts - 1 - i : i;
    float qj = 0.0f;
    if (!qvalue(h.constants, h.pos[static_cast<std::size_t>(j)], qj)) {
      ++out.left_out;
      continue;
    }
    order.push_back(j);
    q.push_back(qj);
  }
  if (out.left_out > 0) {
    runtime::write_unit(runtime::kUnitOut, "(1X,I8,A)", {out.left_out, " points without a Q are left out"});
  }
  if (!std::is_sorted(q.begin(), q.end())) {
    // Positions out of order: put the points in ascending Q (a stable order keeps ties in file order).
    std::vector<std::size_t> by_q(q.size());
    std::iota(by_q.begin(), by_q.end(), 0);
    std::stable_sort(by_q.begin(), by_q.end(), [&](std::size_t a, std::size_t b) { return q[a] < q[b]; });
    std::vector<int> o2(order.size());
    std::vector<float> q2(q.size());
    for (std::size_t i = 0; i < by_q.size(); ++i) {
      o2[i] = order[by_q[i]];
      q2[i] = q[by_q[i]];
    }
    order.swap(o2);
    q.swap(q2);
  }
  const int n = static_cast<int>(q.size());
  // Needs two points and a nonzero Q span, because dq divides below and qrebin needs a bin width
  // above zero.
  if (n < 2 || !(q.back() > q.front())) {
    say(" Too few points with distinct Q for a radial distribution");
    return false;
  }
  const float qlow = q.front(), qhigh = q.back();
  const float dq = qhigh - qlow;
  out.q = q;
  out.y.resize(q.size());
  for (std::size_t i = 0; i < q.size(); ++i) {
    const auto j = static_cast<std::size_t>(order[i]);
    // Zero at qlow and qhigh and dq/pi at the middle of the range. Near qlow it is close to q -
    // qlow, so the pattern is damped to zero at both ends of the transform.
    const float qm = std::sin(kPi * (q[i] - qlow) / dq) * dq / kPi;
    // Excluded points keep their Q but contribute zero, so the bins still cover the whole range.
    out.y[i] = (h.code[j] & powder::kPointExcluded) ? 0.0f : value(j, qm);
  }
  const float delta = (qhigh - qlow) / static_cast<float>(kRadialBins);
  out.qgrid.resize(kRadialBins);
  for (int i = 1; i <= kRadialBins; ++i) {
    out.qgrid[static_cast<std::size_t>(i - 1)] = qlow + (static_cast<float>(i) - 0.5f) * delta;
  }
  out.bins.assign(kRadialBins, 0.0f);
  qrebin(n, out.q, out.y, kRadialBins, out.bins);
  smooft(out.bins, kRadialBins, pts);
  return true;
}

// D(r) of a curve's bins: radii and values.
void transform(const QCurve& c, float rmax, std::vector<float>& r, std::vector<float>& d) {
  // raddis overwrites both arrays, so copies are passed and the curve itself stays intact for
  // plotting. The rmin it sets is not used.
  r = c.qgrid;
  d = c.bins;
  float rmin = 0.0f;
  raddis(rmin, rmax, kRadialBins, r, d);
}

}  // namespace

void reset_radial_answers() {
  g_modint_answer = 0.0f;
  g_resint_answer = 0.0f;
}

// All three geometries give Q = 4 pi sin(theta)/lambda in their own units. Constant wavelength
// takes the angle from position - zero, and energy dispersive takes it from the fixed twotheta.
bool qvalue(const powder::DiffractometerConstants& k, float position, float& q) {
  switch (k.geometry) {
    case 'T': {
      float d = 0.0f;
      if (!dspacing(k, position, d)) return false;
      q = 2.0f * kPi / d;
      break;
    }
    case 'C':
      q = 4.0f * kPi / k.wavelength * runtime::sind((position - k.zero) / 2.0f);
      break;
    case 'E':
      q = 4.0f * kPi * position * runtime::sind(k.twotheta / 2.0f) / kHc;
      break;
    default:
      return false;
  }
  // Rejects, for example, the infinity that a zero wavelength or zero d-spacing would give.
  return std::isfinite(q);
}

bool modint(const LoadedHistogram& h, std::span<const float> y, const powder::BackgroundModel& model, float pts,
            QCurve& out) {
  const powder::BackgroundConstants& k = h.background.constants;
  return convert(h, pts, out, [&](std::size_t j, float qm) {
    return (y[j] - powder::background_at(model, k, h.pos[j])) * qm;
  });
}

bool resint(const LoadedHistogram& h, float pts, QCurve& out) {
  return convert(h, pts, out, [&](std::size_t j, float qm) { return (h.yo[j] - h.yc[j]) * qm; });
}

void qrebin(int n, std::span<const float> q, std::span<const float> f, int nb, std::span<float> out) {
  std::vector<double> sum(static_cast<std::size_t>(nb), 0.0), length(static_cast<std::size_t>(nb), 0.0);
  const double q1 = q[0];
  // The last bin's upper edge is replaced by b below, so rounding in width never leaves part of
  // the range unbinned. The last point's f value starts no interval and is never used.
  const double width = (static_cast<double>(q[static_cast<std::size_t>(n - 1)]) - q1) / nb;
  int bin = 0;
  for (int m = 0; m + 1 < n; ++m) {
    double a = q[static_cast<std::size_t>(m)];
    const double b = q[static_cast<std::size_t>(m + 1)];
    const double value = f[static_cast<std::size_t>(m)];
    while (bin < nb - 1 && a >= q1 + (bin + 1) * width) ++bin;
    while (a < b) {
      const double edge = bin < nb - 1 ? q1 + (bin + 1) * width : b;
      const double end = std::min(b, edge);
      sum[static_cast<std::size_t>(bin)] += value * (end - a);
      length[static_cast<std::size_t>(bin)] += end - a;
      a = end;
      if (a >= edge && bin < nb - 1) ++bin;
    }
  }
  for (std::size_t i = 0; i < static_cast<std::size_t>(nb); ++i) {
    // A bin that no interval overlaps is 0.
    out[i] = length[i] > 0.0 ? static_cast<float>(sum[i] / length[i]) : 0.0f;
  }
}

int smooft_length(int n, float pts) {
  // Example: n = 512 and pts = 10 give want = 532, so m doubles from 2 up to 1024. The zero
  // padding keeps the two ends of the data from wrapping into each other.
  const int want = static_cast<int>(static_cast<double>(n) + 2.0 * pts);
  int m = 2;
  while (m < want) m *= 2;
  return m;
}

void smooft(std::span<float> y, int n, float pts) {
  const int m = smooft_length(n, pts);
  const float half = static_cast<float>(m / 2);
  // The weight 1 - c k^2 reaches zero at k = m/pts. For m = 1024 and pts 10 that is k = 102.4, so
  // frequencies from 103 up are removed.
  const float c = (pts / static_cast<float>(m)) * (pts / static_cast<float>(m));
  // Two spare values beyond m, as realfft's packing of m/2 complex points requires.
  std::vector<float> work(static_cast<std::size_t>(m) + 2, 0.0f);
  std::copy_n(y.begin(), n, work.begin());
  realfft(work, m / 2, 1);
  // Dividing by half cancels the factor m/2 that the inverse realfft multiplies in, so the
  // zero-frequency mean survives unchanged.
  work[0] /= half;
  bool cut = false;
  for (int k = 1; k < m / 2; ++k) {
    float f = 0.0f;
    if (!cut) {
      f = std::max(0.0f, (1.0f - c * static_cast<float>(k) * static_cast<float>(k)) / half);
      // The weight only falls as k grows, so after the first zero the rest are set to zero without
      // evaluating the weight.
      cut = f == 0.0f;
    }
    work[static_cast<std::size_t>(2 * k)] *= f;
    work[static_cast<std::size_t>(2 * k + 1)] *= f;
  }
  // The Nyquist term sits in work[1]. At k = m/2, c k^2 equals pts^2/4, so it is removed for any
  // pts of 2 or more.
  work[1] *= std::max(0.0f, (1.0f - 0.25f * pts * pts) / half);
  realfft(work, m / 2, -1);
  std::copy_n(work.begin(), n, y.begin());
}

void ffourt(std::span<float> data, int n, int isign) {
  // Bit-reversal reordering of the n complex values.
  for (int i = 0, j = 0; i < n; ++i) {
    if (i < j) {
      std::swap(data[static_cast<std::size_t>(2 * i)], data[static_cast<std::size_t>(2 * j)]);
      std::swap(data[static_cast<std::size_t>(2 * i + 1)], data[static_cast<std::size_t>(2 * j + 1)]);
    }
    int bit = n >> 1;
    while (bit >= 1 && (j & bit)) {
      j ^= bit;
      bit >>= 1;
    }
    j |= bit;
  }
  // Butterflies of doubling span; the twiddle factor by recurrence in double precision.
  for (int span = 1; span < n; span *= 2) {
    const double theta = isign * 3.14159265358979323846 / span;
    // wpr is cos(theta) - 1 written as -2 sin^2(theta/2), so the recurrence w += w*(wpr + i wpi)
    // keeps its accuracy for small angles.
    const double wpr = -2.0 * std::sin(0.5 * theta) * std::sin(0.5 * theta), wpi = std::sin(theta);
    double wr = 1.0, wi = 0.0;
    for (int k = 0; k < span; ++k) {
      for (int i = k; i < n; i += 2 * span) {
        const auto a = static_cast<std::size_t>(2 * i), b = static_cast<std::size_t>(2 * (i + span));
        const double tr = wr * data[b] - wi * data[b + 1];
        const double ti = wr * data[b + 1] + wi * data[b];
        data[b] = static_cast<float>(data[a] - tr);
        data[b + 1] = static_cast<float>(data[a + 1] - ti);
        data[a] = static_cast<float>(data[a] + tr);
        data[a + 1] = static_cast<float>(data[a + 1] + ti);
      }
      const double t = wr;
      wr = wr * wpr - wi * wpi + wr;
      wi = wi * wpr + t * wpi + wi;
    }
  }
}

void realfft(std::span<float> data, int n, int isign) {
  using C = std::complex<double>;
  const auto at = [&](int k) {
    return C(data[static_cast<std::size_t>(2 * k)], data[static_cast<std::size_t>(2 * k + 1)]);
  };
  const auto put = [&](int k, C v) {
    data[static_cast<std::size_t>(2 * k)] = static_cast<float>(v.real());
    data[static_cast<std::size_t>(2 * k + 1)] = static_cast<float>(v.imag());
  };
  // Twiddle factors W^k, W = exp(i pi / n), by recurrence.
  std::vector<C> w(static_cast<std::size_t>(n));
  const double theta = 3.14159265358979323846 / n;
  const double wpr = -2.0 * std::sin(0.5 * theta) * std::sin(0.5 * theta), wpi = std::sin(theta);
  double wr = 1.0, wi = 0.0;
  for (int k = 0; k < n; ++k) {
    w[static_cast<std::size_t>(k)] = C(wr, wi);
    const double t = wr;
    wr = wr * wpr - wi * wpi + wr;
    wi = wi * wpr + t * wpi + wi;
  }
  if (isign > 0) {
    ffourt(data, n, 1);
    // The transformed values are copied to z first, because put overwrites data[k] while z[n - k]
    // is still needed for later k.
    std::vector<C> z(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) z[static_cast<std::size_t>(k)] = at(k);
    for (int k = 1; k < n; ++k) {
      const C zk = z[static_cast<std::size_t>(k)], zc = std::conj(z[static_cast<std::size_t>(n - k)]);
      const C even = (zk + zc) / 2.0, odd = (zk - zc) / C(0.0, 2.0);
      put(k, even + w[static_cast<std::size_t>(k)] * odd);
    }
    const C z0 = z[0];
    // The zero-frequency and Nyquist terms are both real, so they share slot 0: the sum goes in
    // data[0] and the difference in data[1].
    data[0] = static_cast<float>(z0.real() + z0.imag());
    data[1] = static_cast<float>(z0.real() - z0.imag());
    return;
  }
  std::vector<C> f(static_cast<std::size_t>(n));
  for (int k = 1; k < n; ++k) f[static_cast<std::size_t>(k)] = at(k);
  // Saved before put(0) overwrites them. The loop reads only slots 1 to n-1, which put rewrites in
  // order, so f holds their values from before the loop.
  const double f0 = data[0], fn = data[1];
  for (int k = 1; k < n; ++k) {
    const C fk = f[static_cast<std::size_t>(k)], fc = std::conj(f[static_cast<std::size_t>(n - k)]);
    const C even = (fk + fc) / 2.0, odd = (fk - fc) / 2.0 * std::conj(w[static_cast<std::size_t>(k)]);
    put(k, even + C(0.0, 1.0) * odd);
  }
  put(0, C((f0 + fn) / 2.0, (f0 - fn) / 2.0));
  ffourt(data, n, -1);
}

void raddis(float& rmin, float rmax, int nb, std::span<float> q, std::span<float> f) {
  const auto nbs = static_cast<std::size_t>(nb);
  // This step comes from the first and last bin centres, so it is (nb-1)/nb of convert's bin
  // width. qprime rebuilds centres with this step.
  const double dq = (static_cast<double>(q[nbs - 1]) - q[0]) / nb;
  std::vector<double> qprime(nbs);
  for (std::size_t j = 0; j < nbs; ++j) qprime[j] = q[0] + (static_cast<double>(j) + 0.5) * dq;
  rmin = 0.0f;
  std::vector<float> d(nbs), r(nbs);
  for (std::size_t i = 0; i < nbs; ++i) {
    // The radii run evenly from 0 at i = 0 to rmax at i = nb-1.
    r[i] = static_cast<float>(i) * rmax / static_cast<float>(nb - 1);
    double sum = 0.0;
    for (std::size_t j = 0; j < nbs; ++j) sum += f[j] * std::sin(qprime[j] * r[i]);
    d[i] = static_cast<float>(0.63662 * sum * dq);
  }
  // Results are written only after every radius is done, because each D(r) reads all of f.
  std::copy(d.begin(), d.end(), f.begin());
  std::copy(r.begin(), r.end(), q.begin());
}

void radial_command(const LoadedHistogram& h, bool selected, const PlotOptions& options) {
  // Needs a selected histogram that has calculated intensities. Without both, neither distribution
  // is made.
  if (!selected || !h.calc) {
    say(" Radial distributions will not be plotted");
    say(" No calculated intensities available");
    return;
  }
  std::string answer(1, ' ');
  runtime::redtrmc("Do you want obsd. & calcd. radial distributions (Y/<N>)?", 1, answer);
  runtime::upcase(answer);
  const std::string_view qlab = "Q, 1/A";
  float rmax = 10.0f;
  runtime::redtrmr("Enter maximum radial distance (default=10.0)", 3, rmax);
  // Written as !(rmax > 0) so that NaN is refused along with 0 and negatives.
  if (!(rmax > 0.0f) || !std::isfinite(rmax)) {
    say(" Maximum radial distance must be above 0 - no radial distribution");
    return;
  }
  const int word = options.word();
  if (answer[0] == 'Y') {
    say(" Radial distributions from observed and calculated patterns will be plotted");
    powder::BackgroundModel smooth = h.background.model;
    // For background types 9 and 3, the term count is reduced so that only the smooth part is
    // subtracted (npow terms or 2 terms); other types subtract the whole refined background.
    if (smooth.type == 9) smooth.nterms = smooth.npow;
    if (smooth.type == 3) smooth.nterms = 2;
    say(smooth.type == 3 || smooth.type == 9 ? " Smooth part of refined background will be subtracted"
                                             : " Refined background will be subtracted");
    QCurve obs, calc;
    std::vector<float> r, dobs, rc, dcalc;
    // The factor is asked separately for the observed and calculated curves. Either failure ends
    // the command before any plot is drawn.
    if (!modint(h, h.yo, smooth, ask_smoothing(g_modint_answer, kRadialBins), obs)) return;
    transform(obs, rmax, r, dobs);
    if (!modint(h, h.yc, smooth, ask_smoothing(g_modint_answer, kRadialBins), calc)) return;
    transform(calc, rmax, rc, dcalc);
    const int n = static_cast<int>(obs.q.size());
    std::array<std::string, 2> title = plot_title(h, " Modified intensities     ");
    // A negative second count is how plothst is asked for difference curves when the D toggle is
    // on.
    plot::plothst(n, obs.q, obs.y, obs.q.front(), obs.q.back(), options.difference ? -n : n, calc.q, calc.y, word,
                  title, qlab, "Q*M(Q)*Y(Q)", 0, {});
    title = plot_title(h, " Radial dist. function    ");
    plot::plothst(kRadialBins, r, dobs, 0.0f, rmax, options.difference ? -kRadialBins : kRadialBins, r, dcalc, word,
                  title, "radius, A", "D(r), arb. units", 0, {});
    return;
  }
  say(" Radial distribution from deltas will be plotted");
  QCurve delta;
  if (!resint(h, ask_smoothing(g_resint_answer, kRadialBins), delta)) return;
  const int n = static_cast<int>(delta.q.size());
  std::array<std::string, 2> title = plot_title(h, " Residual intensities     ");
  // The per-point residuals are overlaid with the smoothed bins they were reduced to.
  plot::plothst(n, delta.q, delta.y, delta.q.front(), delta.q.back(), kRadialBins, delta.qgrid, delta.bins, word,
                title, qlab, "Q*M(Q)*(Yo-Yc)(Q)", 0, {});
  std::vector<float> r, d;
  transform(delta, rmax, r, d);
  title = plot_title(h, " Radial dist. function    ");
  // The single D(r) curve uses its own option word: 9 with the cursor toggle and 1 without,
  // independent of the S and O toggles.
  plot::plothst(kRadialBins, r, d, 0.0f, rmax, 0, {}, {}, options.cursor ? 9 : 1, title, "radius, A",
                "D(r), arb. units", 0, {});
}

}  // namespace plotprogs
