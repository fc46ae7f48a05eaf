/*
 * Evaluates the nine-coefficient form factor and refines it by damped, weighted least squares.
 * fitff packs C and the active terms into a parameter vector. Each cycle then builds packed normal
 * equations, solves them through the cryst routines, applies damped shifts and prints them. Only
 * after the terminal answers N are the parameters copied back.
 */
#include "scimport/fffit.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "cryst/lsq.h"
#include "runtime/dialogue/dialogue.h"
#include "runtime/fio.h"
#include "runtime/files/units.h"

namespace scimport {
namespace {

using runtime::kUnitOut;
using runtime::write_unit;

// Position (from 0) of element (i, j), i <= j (from 1), of the upper triangle packed by rows.
std::size_t packed(int n, int i, int j) {
  // Row i starts after the rows above it; for n = 3, (1,1) gives 0, (2,2) gives 3 and (3,3) gives
  // 5, the last of 6.
  return static_cast<std::size_t>(j + (i - 1) * (2 * n - i) / 2 - 1);
}

}  // namespace

float form_factor(const FormFactor& c, float s) {
  // At s = 0 every exponential is 1, so the value is A1 + A2 + A3 + A4 + C.
  const float q = s * s;
  float f = c[8];
  for (int j = 0; j < 4; ++j)
    f += c[static_cast<std::size_t>(2 * j)] * std::exp(-c[static_cast<std::size_t>(2 * j + 1)] * q);
  return f;
}

void fitff(int n, std::span<const float> s, std::span<const float> yo, FormFactor& coefficients) {
  // The terms taking part: those whose amplitude is not 0 (a term with A = 0 would have a zero
  // derivative for its B and make the normal matrix singular).
  std::vector<int> terms;
  for (int j = 0; j < 4; ++j) {
    if (coefficients[static_cast<std::size_t>(2 * j)] != 0.0f) terms.push_back(j);
  }
  const int nt = static_cast<int>(terms.size());
  if (nt < 1) {
    write_unit(kUnitOut, "(A)", {" Insufficient no. of terms"});
    return;
  }
  const int np = 1 + 2 * nt;
  // With all four terms np is 9, so at least 10 points are needed.
  if (n <= np) {
    // chi-squared divides by n - np.
    write_unit(kUnitOut, "(A,I4,A,I2,A)",
               {" Insufficient no. of data points -", n, " points for", np, " parameters"});
    return;
  }
  write_unit(kUnitOut, "(A,I2,A)", {" Least squares fit for", nt, " terms"});
  // p1 = C, then A and B of each term taking part.
  std::vector<float> p(static_cast<std::size_t>(np));
  p[0] = coefficients[8];
  for (int t = 0; t < nt; ++t) {
    p[static_cast<std::size_t>(1 + 2 * t)] =
        coefficients[static_cast<std::size_t>(2 * terms[static_cast<std::size_t>(t)])];
    p[static_cast<std::size_t>(2 + 2 * t)] =
        coefficients[static_cast<std::size_t>(2 * terms[static_cast<std::size_t>(t)] + 1)];
  }
  const std::size_t ntri = static_cast<std::size_t>(np * (np + 1) / 2);
  std::vector<float> a(ntri), v(static_cast<std::size_t>(np)), e(static_cast<std::size_t>(np)),
      q(static_cast<std::size_t>(np)), d(static_cast<std::size_t>(np)), error(static_cast<std::size_t>(np)),
      ratio(static_cast<std::size_t>(np));
  std::vector<int> ic(static_cast<std::size_t>(np + 1));
  int cycle = 0;
  for (;;) {
    std::fill(a.begin(), a.end(), 0.0f);
    std::fill(v.begin(), v.end(), 0.0f);
    float sum_yo = 0, sum_wyo2 = 0, sum_r = 0, sum_wr2 = 0;
    for (int i = 0; i < n; ++i) {
      const float si = s[static_cast<std::size_t>(i)];
      const float yi = yo[static_cast<std::size_t>(i)];
      // The weight is 1 at s = 0.5 and falls on both sides, to about 0.78 at s = 0 and 0.37 at s =
      // 1.5.
      const float w = std::exp(-(si - 0.5f) * (si - 0.5f));
      const float qq = si * si;
      float yc = p[0];
      d[0] = 1.0f;
      for (int t = 0; t < nt; ++t) {
        const float amp = p[static_cast<std::size_t>(1 + 2 * t)];
        const float b = p[static_cast<std::size_t>(2 + 2 * t)];
        const float x = -b * qq;
        // An exponent of 3 or more uses 20 in place of its exponential, in the value and the
        // derivatives alike.
        const float ex = x < 3.0f ? std::exp(x) : 20.0f;
        yc += amp * ex;
        // Derivatives of yc: 1 for C, the exponential for an amplitude, and -A s2 times it for
        // that term's B.
        d[static_cast<std::size_t>(1 + 2 * t)] = ex;
        d[static_cast<std::size_t>(2 + 2 * t)] = -amp * qq * ex;
      }
      const float r = yi - yc;
      sum_yo += yi;
      sum_wyo2 += w * yi * yi;
      sum_r += std::fabs(r);
      sum_wr2 += w * r * r;
      for (int k = 1; k <= np; ++k) {
        v[static_cast<std::size_t>(k - 1)] += w * r * d[static_cast<std::size_t>(k - 1)];
        for (int l = k; l <= np; ++l) {
          a[packed(np, k, l)] += w * d[static_cast<std::size_t>(k - 1)] * d[static_cast<std::size_t>(l - 1)];
        }
      }
    }
    const float rp = 100.0f * sum_r / sum_yo;
    const float rpw = 100.0f * std::sqrt(sum_wr2 / sum_wyo2);
    const float chisq = sum_wr2 / static_cast<float>(n - np);
    // A worse fit damps harder: RPW = 16 gives 0.5, RPW of 1 or less gives 0.9, and RPW of 10000
    // or more gives 0.1.
    const float damp = std::clamp(std::pow(rpw, -0.25f), 0.1f, 0.9f);
    ++cycle;
    write_unit(kUnitOut, "( ' Cycle',I4,' RP= ',G10.3,' RPW= ',G10.3,' CHISQ= ',G10.3,' DAMP= ',F6.4)",
               {cycle, rp, rpw, chisq, damp});
    // Scale, solve and unscale run in this order; afterwards v is read as the shifts and the
    // diagonal of a as the error terms.
    cryst::matscl(np, 0, 1.0f, a, v, e);
    float lndet = 0;
    cryst::lsss(np, a, v, lndet, ic, 1, q, 0);
    cryst::matuscl(np, 0, 1.0f, e, a, v);
    for (int k = 1; k <= np; ++k) {
      const auto kk = static_cast<std::size_t>(k - 1);
      error[kk] = std::sqrt(chisq) * std::sqrt(std::fabs(a[packed(np, k, k)]));
      ratio[kk] = v[kk] != 0.0f && error[kk] != 0.0f ? v[kk] / error[kk] : 0.0f;
      p[kk] += damp * v[kk];
      // Even k are the amplitudes (p[1], p[3], ...), held at -1 or above.
      if (k % 2 == 0 && p[kk] < -1.0f) p[kk] = -1.0f;
    }
    write_unit(kUnitOut, "(A)", {" PARM.NO.   NEW VALUE     SHIFT        ERROR       SHIFT/ERROR"});
    for (int k = 1; k <= np; ++k) {
      const auto kk = static_cast<std::size_t>(k - 1);
      write_unit(kUnitOut, "(1X,I6,3E15.6,F10.2)", {k, p[kk], v[kk], error[kk], ratio[kk]});
    }
    std::string answer(1, ' ');
    // Any answer but N, an empty one included, runs another cycle.
    runtime::redtrmc("Do you want another cycle (<Y>/N)?", 0, answer);
    runtime::upcase(answer);
    if (answer == "N") break;
  }
  // Only the terms that took part are written back, so a term with A = 0 keeps its coefficients.
  coefficients[8] = p[0];
  for (int t = 0; t < nt; ++t) {
    const auto j = static_cast<std::size_t>(terms[static_cast<std::size_t>(t)]);
    coefficients[2 * j] = p[static_cast<std::size_t>(1 + 2 * t)];
    coefficients[2 * j + 1] = p[static_cast<std::size_t>(2 + 2 * t)];
  }
}

}  // namespace scimport
