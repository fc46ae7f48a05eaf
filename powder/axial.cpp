#include "powder/axial.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "powder/pseudo_voigt.h"
#include "runtime/trig.h"

namespace powder {

namespace {

constexpr std::array<int, kFcjSizes> nterms{6, 10, 20, 40, 60, 80, 100, 150, 200, 300, 400, 600, 800, 1000};
constexpr std::array<int, kFcjSizes> fstterm{0, 3, 8, 18, 38, 68, 108, 158, 233, 333, 483, 683, 983, 1383};
constexpr int kPackedNodes = 1883;
constexpr int kMaxRule = 1000;

// The positive halves of every rule computed so far, packed by size.
struct GaussCache {
  std::array<bool, kFcjSizes> calclfg{};
  std::array<float, kPackedNodes> xp{};
  std::array<float, kPackedNodes> wp{};
  std::array<float, kMaxRule> xpt{};
  std::array<float, kMaxRule> wpt{};
};

GaussCache& cache() {
  static GaussCache c;
  return c;
}

// The node quantities of one reflection: they depend on 2-theta, S/L, H/L and (through the rule size)
// on the Lorentzian width, not on the offset.
struct FcjReflection {
  bool valid = false;
  float tth = 0, sl = 0, hl = 0, gam = 0;
  int size = 0;
  std::vector<float> wg;    // w g of each node
  std::vector<float> tthd;  // 100 delta of each node
  float sumwg = 0;
  // Consecutive nodes in groups, with the least and greatest node angle of each group.
  std::vector<std::size_t> group_end;
  std::vector<float> group_lo, group_hi;
  // The sums of the group's positive weights and of the magnitudes of its negative ones.
  std::vector<double> group_plus, group_minus;
  // The pseudo-Voigt shape of the last widths asked for (an extent search asks for the same ones).
  bool have_shape = false;
  std::uint32_t sig_bits = 0, gam_bits = 0;
  PsvShape shape;
  const PsvShape& shape_of(float sig, float gam) {
    const auto s = std::bit_cast<std::uint32_t>(sig), g = std::bit_cast<std::uint32_t>(gam);
    if (!have_shape || s != sig_bits || g != gam_bits) {
      shape = psvshape(sig, gam);
      have_shape = true;
      sig_bits = s;
      gam_bits = g;
    }
    return shape;
  }
};

// Groups of nodes for the bounds of psvfcj_exceeds: one for every kNodesPerGroup nodes (at most
// kBoundGroups), so that two pseudo-Voigt values a group cost well below a value a node.
constexpr std::size_t kBoundGroups = 16;
constexpr std::size_t kNodesPerGroup = 6;

FcjReflection& last() {
  static FcjReflection r;
  return r;
}

int last_size = 0;

int choose_size(float delta, float gam) {
  float k = std::trunc(8.0f * delta);
  if (gam > 0.0f) k = std::max(k, std::trunc(0.2f * delta / gam));
  for (int i = 0; i < kFcjSizes - 1; ++i) {
    if (static_cast<float>(nterms[static_cast<std::size_t>(i)]) >= k) return i;
  }
  return kFcjSizes - 1;
}

void prepare(FcjReflection& r, float tth, float sl, float hl, float gam) {
  const float a = sl;
  const float b = hl;
  const float twoth = tth / 100.0f;
  const float c = runtime::cosd(twoth);
  // Inflection angle; it does not exist when its cosine would exceed 1 (very low angles).
  bool has_infl = true;
  float einfl = 0;
  if (a == 0.0f || b == 0.0f) {
    einfl = runtime::acosd(c);
  } else {
    const float t = std::sqrt(1.0f + (a - b) * (a - b)) * c;
    if (std::fabs(t) > 1.0f) {
      has_infl = false;
    } else {
      einfl = runtime::acosd(t);
    }
  }
  const float t = std::sqrt(1.0f + (a + b) * (a + b)) * c;
  float emin = 0;
  if (std::fabs(t) <= 1.0f) {
    emin = runtime::acosd(t);
  } else {
    emin = t > 0.0f ? 0.0f : 180.0f;
  }
  const int isize = choose_size(std::fabs(tth - 100.0f * emin), gam);
  const int n = nterms[static_cast<std::size_t>(isize)];
  GaussCache& gc = cache();
  const int first = fstterm[static_cast<std::size_t>(isize)];
  if (!gc.calclfg[static_cast<std::size_t>(isize)]) {
    gc.calclfg[static_cast<std::size_t>(isize)] = true;
    gauleg(-1.0f, 1.0f, gc.xpt, gc.wpt, n);
    for (int i = 0; i < n / 2; ++i) {
      gc.xp[static_cast<std::size_t>(first + i)] = gc.xpt[static_cast<std::size_t>(n / 2 + i)];
      gc.wp[static_cast<std::size_t>(first + i)] = gc.wpt[static_cast<std::size_t>(n / 2 + i)];
    }
  }
  r.valid = true;
  r.tth = tth;
  r.sl = sl;
  r.hl = hl;
  r.gam = gam;
  r.size = n;
  r.wg.assign(static_cast<std::size_t>(n / 2), 0.0f);
  r.tthd.assign(static_cast<std::size_t>(n / 2), 0.0f);
  r.sumwg = 0;
  const float limit = std::fabs(einfl - emin);
  for (int i = 0; i < n / 2; ++i) {
    const float x = gc.xp[static_cast<std::size_t>(first + i)];
    const float w = gc.wp[static_cast<std::size_t>(first + i)];
    const float delta = emin + x * (twoth - emin);
    float cd = runtime::cosd(delta);
    if (std::fabs(cd) < 1.0e-15f) cd = 1.0e-15f;
    const float rr = cd * cd - c * c;
    const float f = rr > 0.0f ? std::fabs(c) / std::sqrt(rr) : 0.0f;
    float g = 0;
    if (has_infl && std::fabs(delta - emin) > limit) {
      g = 2.0f * std::min(a, b) * f / cd;
    } else {
      g = ((a + b) * f - 1.0f) / cd;
    }
    r.wg[static_cast<std::size_t>(i)] = w * g;
    r.tthd[static_cast<std::size_t>(i)] = 100.0f * delta;
    r.sumwg += w * g;
  }
  const std::size_t nodes = r.tthd.size();
  const std::size_t groups = std::clamp<std::size_t>(nodes / kNodesPerGroup, 1, kBoundGroups);
  r.group_end.assign(groups, 0);
  r.group_lo.assign(groups, 0.0f);
  r.group_hi.assign(groups, 0.0f);
  r.group_plus.assign(groups, 0.0);
  r.group_minus.assign(groups, 0.0);
  std::size_t begin = 0;
  for (std::size_t g = 0; g < groups; ++g) {
    const std::size_t end = nodes * (g + 1) / groups;
    r.group_end[g] = end;
    r.group_lo[g] = r.group_hi[g] = r.tthd[begin];
    for (std::size_t i = begin; i < end; ++i) {
      r.group_lo[g] = std::min(r.group_lo[g], r.tthd[i]);
      r.group_hi[g] = std::max(r.group_hi[g], r.tthd[i]);
      (r.wg[i] >= 0.0f ? r.group_plus[g] : r.group_minus[g]) += std::fabs(static_cast<double>(r.wg[i]));
    }
    begin = end;
  }
}

// Whether the rounded s / sumwg > edge, for the float sum s of n float terms whose exact sum lies in
// [low, high] and whose magnitudes sum to at most magnitude (the rounding of double well below the
// margins): 1 yes, 0 no, -1 when the margin of the float rounding leaves it open. edge is positive,
// sumwg finite and not 0.
int settled(double high, double low, double magnitude, std::size_t n, float sumwg, float edge) {
  if (!std::isfinite(high) || !std::isfinite(low) || !std::isfinite(magnitude)) return -1;
  constexpr double u = 1.0 / 16777216.0;
  const double margin = (static_cast<double>(n) + 2.0) * u * 1.01 * magnitude;
  const double hi = high + margin, lo = low - margin;
  // limit = edge sumwg exactly. s / sumwg <= edge gives a rounded quotient of at most edge; s / sumwg
  // above edge by a relative 1e-6 gives one above edge.
  const double limit = static_cast<double>(edge) * static_cast<double>(sumwg);
  if (sumwg > 0.0f) {
    if (hi <= limit * (1.0 - 1.0e-9)) return 0;
    if (lo >= limit * (1.0 + 1.0e-6)) return 1;
  } else {
    if (lo >= limit * (1.0 - 1.0e-9)) return 0;
    if (hi <= limit * (1.0 + 1.0e-6)) return 1;
  }
  return -1;
}

// The reflection's node quantities, prepared when the reflection or its Lorentzian width changed.
FcjReflection& prepared(float tth, float sl, float hl, float gam) {
  FcjReflection& r = last();
  if (!r.valid || r.tth != tth || r.sl != sl || r.hl != hl || r.gam != gam) prepare(r, tth, sl, hl, gam);
  return r;
}

}  // namespace

void psvfcj(float dt, float tth, float sl, float hl, float sig, float gam, float& value, float& slope) {
  if (sl == 0.0f && hl == 0.0f) {
    float dv = 0;
    psvoigt(dt, sig, gam, value, dv);
    slope = -dv;
    last_size = 0;
    return;
  }
  FcjReflection& r = prepared(tth, sl, hl, gam);
  last_size = r.size;
  float sumr = 0;
  float sumdr = 0;
  psvoigt_sums(dt + tth, r.tthd, r.wg, r.shape_of(sig, gam), sumr, sumdr);
  value = sumr / r.sumwg;
  slope = -sumdr / r.sumwg;
}

int psvfcj_exceeds(float dt, float tth, float sl, float hl, float sig, float gam, float edge) {
  if (sl == 0.0f && hl == 0.0f) return -1;
  FcjReflection& r = prepared(tth, sl, hl, gam);
  last_size = r.size;
  // Too few nodes for the bounds to cost less than the sum.
  if (r.wg.size() < kNodesPerGroup || r.sumwg == 0.0f || !std::isfinite(r.sumwg) || !(edge > 0.0f)) return -1;
  const PsvShape& shape = r.shape_of(sig, gam);
  if (!(shape.eta >= 0.0f && shape.eta <= 1.0f)) return -1;
  // psvfcj's value is s / sumwg, s the float sum in node order of the float products t = w v. Each node
  // value v lies between the pseudo-Voigt at the nearest and the farthest offset of its group (it falls
  // with the size of the offset, and every node offset base - tthd of a group lies between the rounded
  // offsets of the group's extreme angles; the margins cover an exponential that is not monotone to the
  // last bit), so the exact sum of the terms lies between the weight sums times those values. The
  // rounding of each product and of the running sum moves s from that by at most (n + 1) u sum |t|
  // (u = 2^-24); the bounds are taken that much wider, in double.
  const float base = dt + tth;
  const std::size_t groups = r.group_end.size();
  // The nearest offset of each group, then the farthest, and the pseudo-Voigt at them.
  std::array<float, 2 * kBoundGroups> offsets{}, values{};
  for (std::size_t g = 0; g < groups; ++g) {
    const float first = base - r.group_hi[g];
    const float second = base - r.group_lo[g];
    offsets[g] = first > 0.0f ? first : second < 0.0f ? -second : 0.0f;
    offsets[groups + g] = std::max(std::fabs(first), std::fabs(second));
  }
  psvoigt_values(std::span(offsets).first(2 * groups), shape, values);
  double high = 0, low = 0, magnitude = 0;
  for (std::size_t g = 0; g < groups; ++g) {
    const double t = static_cast<double>(values[g]) * 1.00001, b = static_cast<double>(values[groups + g]) * 0.99999;
    high += r.group_plus[g] * t - r.group_minus[g] * b;
    low += r.group_plus[g] * b - r.group_minus[g] * t;
    magnitude += (r.group_plus[g] + r.group_minus[g]) * t;
  }
  const int decided = settled(high, low, magnitude, r.wg.size(), r.sumwg, edge);
  if (decided >= 0) return decided;
  // Undecided: the terms themselves, summed in double in any order, with the same margin.
  double sum = 0;
  magnitude = 0;
  psvoigt_value_terms(base, r.tthd, r.wg, shape, sum, magnitude);
  return settled(sum, sum, magnitude, r.wg.size(), r.sumwg, edge);
}

int psvfcj_last_size() {
  return last_size;
}

bool gauleg_cached(int n) {
  for (int i = 0; i < kFcjSizes; ++i) {
    if (nterms[static_cast<std::size_t>(i)] == n) return cache().calclfg[static_cast<std::size_t>(i)];
  }
  return false;
}

void psvfcj_reset() {
  cache() = GaussCache{};
  last() = FcjReflection{};
  last_size = 0;
}

}  // namespace powder
