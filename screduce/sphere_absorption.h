// Absorption by a spherical crystal: transmission and mean path length as functions of the Bragg angle,
// by a 16 x 7 x 8 product Gauss-Legendre rule over the sphere, tabulated once (constant wavelength) or
// integrated per reflection (time of flight, where mu follows the wavelength).
#pragma once

#include <functional>
#include <span>

namespace screduce {

// Node routine of gauss: the k-th node x and weight a of the m-point rule.
using GaussRule = std::function<void(int m, int k, float& a, float& x)>;
// Integrand of gauss: f(level, z), z the current coordinates (z[0] is level 1).
using GaussIntegrand = std::function<float(int level, std::span<const float> z)>;

// Nested product rule of nn levels (1 to 6), level 1 innermost, each level's value weighted by f(level, z)
// evaluated with the current outer nodes. nn out of range: a message on the terminal, result 0.
float gauss(int nn, const GaussIntegrand& f, std::span<const int> m, const GaussRule& rule);

// The k-th node x (ascending, on 0..1) and weight a (the rule's weights sum to 1) of the m-point
// Gauss-Legendre rule, 4 <= m <= 16; other m give x = a = 0.
void lgndr(int m, int k, float& a, float& x);

// Integrands at (z1, z2, z3) of the sphere of spherecom: transmission, transmission times path, volume.
float funt(int level, std::span<const float> z);
float tbr(int level, std::span<const float> z);
float funv(int level, std::span<const float> z);

// VOL := the sphere's volume by the rule; trans(j), tbar(j) at theta = (j - 1) step for j = 1..n.
void sphabs(int n, int step, std::span<float> trans, std::span<float> tbar);

// Transmission and mean path at theta (degrees) with the current mu and the volume of sphabs. A
// transmission of 0 gives tbar 0.
void pnsphr(float theta, float& t, float& tbar);

}  // namespace screduce
