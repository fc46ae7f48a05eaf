/*
 * Computes the transmission and the mean path of a spherical crystal by nested Gauss–Legendre
 * quadrature over three levels: the chord position x, the angle delta (0 to 90 degrees) and the
 * section that sets rho. gauss recurses through level_sum and asks the integrand for a value at
 * each level. Level 1 gives the point's value; levels 2 and 3 give the constant factors pi and 4.
 * pnsphr takes the same sums from a node table rebuilt only when spherecom().radius changes. It
 * divides by abscofcom().vol, which sphabs sets from funv before its loop, so vol must be set
 * before pnsphr is called.
 */
#include "screduce/sphere_absorption.h"

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "cryst/quadrature.h"
#include "runtime/fio.h"
#include "runtime/trig.h"
#include "runtime/files/units.h"
#include "screduce/abscofcom.h"
#include "screduce/spherecom.h"

namespace screduce {

namespace {

constexpr int kMinRule = 4;
constexpr int kMaxRule = 16;
constexpr int kMaxLevels = 6;
constexpr float kPi = 3.1415927f;
// Points per level: 16 on x, 7 on delta, 8 on the section. These counts also size the SphereNodes
// arrays, so the two stay in step.
constexpr std::array<int, 3> kSphereRule{16, 7, 8};

// Rules on 0..1, computed once per size.
struct Rules {
  std::array<std::vector<float>, kMaxRule + 1> x;
  std::array<std::vector<float>, kMaxRule + 1> w;
};

const Rules& rules() {
  // Built once, on the first call, for every size from 4 to 16. Slots below kMinRule stay empty,
  // and lgndr refuses those sizes before indexing.
  static const Rules r = [] {
    Rules t;
    for (int m = kMinRule; m <= kMaxRule; ++m) {
      auto& x = t.x[static_cast<std::size_t>(m)];
      auto& w = t.w[static_cast<std::size_t>(m)];
      x.resize(static_cast<std::size_t>(m));
      w.resize(static_cast<std::size_t>(m));
      cryst::gauleg(0.0f, 1.0f, x, w, m);
    }
    return t;
  }();
  return r;
}

// In-path plus out-path through the point of the section, and rho^2 |x R|, at level 1.
struct Point {
  float path;
  float weight;
};

// z[0] maps to x in -1..1, z[1] to delta in 0..90 degrees, and z[2] to c = 1-2z in -1..1. For
// example, z[2] = 0.5 gives c = 0 and rho = r. Each max(0, …) keeps a rounding below zero out of
// sqrt.
Point sphere_point(std::span<const float> z) {
  const float r = spherecom().radius;
  const float c = 1.0f - 2.0f * z[2];
  const float rho = r * std::sqrt(std::max(0.0f, 1.0f - c * c));
  const float x = 2.0f * (z[0] - 0.5f);
  const float delta = 90.0f * z[1];
  const float theta = spherecom().theta;
  const float cin = x * runtime::cosd(theta + delta), cout = x * runtime::cosd(theta - delta);
  const float pin = rho * (std::sqrt(std::max(0.0f, 1.0f - cin * cin)) - x * runtime::sind(theta + delta));
  const float pout = rho * (std::sqrt(std::max(0.0f, 1.0f - cout * cout)) - x * runtime::sind(theta - delta));
  return {pin + pout, std::fabs(x * r) * rho * rho};
}

float outer(int level) {
  return level == 2 ? kPi : 4.0f;
}

float level_sum(int level, const GaussIntegrand& f, std::span<const int> m, const GaussRule& rule,
                std::array<float, kMaxLevels>& z) {
  // Level 0 ends the recursion with the factor 1. At level L each node of the m[L-1]-point rule is
  // stored in z[L-1] before the inner levels run, so the level-1 integrand sees the current nodes
  // of every outer level.
  if (level == 0) return 1.0f;
  float sum = 0;
  const int n = m[static_cast<std::size_t>(level - 1)];
  for (int k = 1; k <= n; ++k) {
    float a = 0, x = 0;
    rule(n, k, a, x);
    z[static_cast<std::size_t>(level - 1)] = x;
    const float inner = level_sum(level - 1, f, m, rule, z);
    sum += a * f(level, std::span<const float>(z.data(), m.size())) * inner;
  }
  return sum;
}

float integrate(const GaussIntegrand& f) {
  return gauss(3, f, kSphereRule, lgndr);
}

// What the transmission integrals need of the crystal alone, per radius: the nodes and weights of the
// three rules, rho per section, x per chord and the volume weight per (section, chord). Built with the
// integrands' own float expressions, so a sum over it is bit for bit the sum gauss forms through
// funt and tbr.
struct SphereNodes {
  // NaN equals no radius, so the first call always builds the table.
  float radius = std::numeric_limits<float>::quiet_NaN();
  std::array<float, kSphereRule[0]> x{}, a1{};
  std::array<float, kSphereRule[1]> delta{}, a2{};
  std::array<float, kSphereRule[2]> rho{}, a3{};
  std::array<std::array<float, kSphereRule[0]>, kSphereRule[2]> weight{};
};

const SphereNodes& sphere_nodes() {
  static SphereNodes n;
  const float r = spherecom().radius;
  // The table is one static: a call with another radius overwrites the values that earlier
  // references see.
  if (n.radius == r) return n;
  for (int k = 1; k <= kSphereRule[0]; ++k) {
    float a = 0, z = 0;
    lgndr(kSphereRule[0], k, a, z);
    n.a1[static_cast<std::size_t>(k - 1)] = a;
    n.x[static_cast<std::size_t>(k - 1)] = 2.0f * (z - 0.5f);
  }
  for (int k = 1; k <= kSphereRule[1]; ++k) {
    float a = 0, z = 0;
    lgndr(kSphereRule[1], k, a, z);
    n.a2[static_cast<std::size_t>(k - 1)] = a;
    n.delta[static_cast<std::size_t>(k - 1)] = 90.0f * z;
  }
  for (int k = 1; k <= kSphereRule[2]; ++k) {
    float a = 0, z = 0;
    lgndr(kSphereRule[2], k, a, z);
    n.a3[static_cast<std::size_t>(k - 1)] = a;
    const float c = 1.0f - 2.0f * z;
    const float rho = r * std::sqrt(std::max(0.0f, 1.0f - c * c));
    n.rho[static_cast<std::size_t>(k - 1)] = rho;
    for (std::size_t i = 0; i < n.x.size(); ++i)
      n.weight[static_cast<std::size_t>(k - 1)][i] = std::fabs(n.x[i] * r) * rho * rho;
  }
  n.radius = r;
  return n;
}

struct Sums {
  float t;
  float tbar;
};

// The integrals of funt and tbr over the sphere at theta, in one sweep over the cached nodes, summed in
// gauss's order (level 1 innermost; each term a * f * inner).
Sums transmission_sums(float theta, float mu) {
  const SphereNodes& n = sphere_nodes();
  std::array<float, kSphereRule[1]> cp{}, sp{}, cm{}, sm{};
  for (std::size_t j = 0; j < n.delta.size(); ++j) {
    // The sines and cosines of theta±delta depend only on delta, so they are computed once per
    // node rather than once per point.
    cp[j] = runtime::cosd(theta + n.delta[j]);
    sp[j] = runtime::sind(theta + n.delta[j]);
    cm[j] = runtime::cosd(theta - n.delta[j]);
    sm[j] = runtime::sind(theta - n.delta[j]);
  }
  float t3 = 0, b3 = 0;
  for (std::size_t k = 0; k < n.rho.size(); ++k) {
    const float rho = n.rho[k];
    float t2 = 0, b2 = 0;
    for (std::size_t j = 0; j < n.delta.size(); ++j) {
      float t1 = 0, b1 = 0;
      for (std::size_t i = 0; i < n.x.size(); ++i) {
        const float x = n.x[i];
        const float cin = x * cp[j], cout = x * cm[j];
        const float pin = rho * (std::sqrt(std::max(0.0f, 1.0f - cin * cin)) - x * sp[j]);
        const float pout = rho * (std::sqrt(std::max(0.0f, 1.0f - cout * cout)) - x * sm[j]);
        const float path = pin + pout;
        const float ft = std::exp(-mu * path) * n.weight[k][i];
        // The factor 1.0f stands for the inner value that level_sum's level 0 returns, so the
        // terms are formed as gauss forms them.
        t1 += n.a1[i] * ft * 1.0f;
        b1 += n.a1[i] * (ft * path) * 1.0f;
      }
      t2 += n.a2[j] * kPi * t1;
      b2 += n.a2[j] * kPi * b1;
    }
    t3 += n.a3[k] * 4.0f * t2;
    b3 += n.a3[k] * 4.0f * b2;
  }
  return {t3, b3};
}

}  // namespace

float gauss(int nn, const GaussIntegrand& f, std::span<const int> m, const GaussRule& rule) {
  // nn outside 1..6, or fewer rule sizes than levels, prints a message and returns 0 instead of
  // integrating.
  if (nn < 1 || nn > kMaxLevels || static_cast<int>(m.size()) < nn) {
    runtime::write_unit(runtime::kUnitOut, "(A)", {" GAUSS  N NOT IN RANGE(1,6). RESULT SET TO ZERO."});
    return 0.0f;
  }
  std::array<float, kMaxLevels> z{};
  return level_sum(nn, f, m.first(static_cast<std::size_t>(nn)), rule, z);
}

void lgndr(int m, int k, float& a, float& x) {
  // A size outside 4..16 or a k outside 1..m yields weight and node 0, so such a term adds nothing
  // to a sum.
  if (m < kMinRule || m > kMaxRule || k < 1 || k > m) {
    a = x = 0.0f;
    return;
  }
  const Rules& r = rules();
  a = r.w[static_cast<std::size_t>(m)][static_cast<std::size_t>(k - 1)];
  x = r.x[static_cast<std::size_t>(m)][static_cast<std::size_t>(k - 1)];
}

float funt(int level, std::span<const float> z) {
  if (level != 1) return outer(level);
  const Point p = sphere_point(z);
  return std::exp(-abscofcom().mu * p.path) * p.weight;
}

float tbr(int level, std::span<const float> z) {
  if (level != 1) return outer(level);
  const Point p = sphere_point(z);
  return std::exp(-abscofcom().mu * p.path) * p.weight * p.path;
}

float funv(int level, std::span<const float> z) {
  if (level != 1) return outer(level);
  const float c = 1.0f - 2.0f * z[2];
  const float r = spherecom().radius;
  // (1-c²)·r² is rho², so with the outer factors the integral is the crystal volume that pnsphr
  // divides by.
  return (1.0f - c * c) * std::fabs(2.0f * (z[0] - 0.5f)) * r * r * r;
}

void sphabs(int n, int step, std::span<float> trans, std::span<float> tbar) {
  // The volume must be set before the loop, because each pnsphr call divides by it. Entry j is at
  // theta (j-1)*step; for example, with step 5, entry 3 is at 10 degrees. trans and tbar must hold
  // n values.
  abscofcom().vol = integrate(funv);
  for (int j = 1; j <= n; ++j) {
    float t = 0, tb = 0;
    pnsphr(static_cast<float>((j - 1) * step), t, tb);
    trans[static_cast<std::size_t>(j - 1)] = t;
    tbar[static_cast<std::size_t>(j - 1)] = tb;
  }
}

void pnsphr(float theta, float& t, float& tbar) {
  // The angle is stored where funt and tbr read it, so a later gauss call over them sees the same
  // theta.
  spherecom().theta = theta;
  const float vol = abscofcom().vol;
  const Sums s = transmission_sums(theta, abscofcom().mu);
  // The transmission is the absorbed-weighted integral over the volume; the mean path is the path
  // weighted by that integral.
  t = s.t / vol;
  // Every integrand value underflowed: no mean path.
  tbar = s.t > 0.0f ? s.tbar / s.t : 0.0f;
}

}  // namespace screduce
