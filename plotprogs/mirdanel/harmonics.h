// Generalized spherical harmonics of a texture model: the pole density, in multiples of a random
// distribution, of a crystal direction (phi, beta) at a sample direction (psi, gamma),
//
//   MRD = 1 + sum over terms t of [4 pi / (2 l + 1)] C(t) k_crystal(t; phi, beta) k_sample(t; psi, gamma),
//
// with the crystal harmonics symmetrized for the phase's Laue class and the sample harmonics for the
// sample symmetry. Angles are in degrees; arithmetic is single precision as the refinement program that
// stores the coefficients uses it, except where noted.
#pragma once

#include <array>
#include <span>

#include "cryst/matrix.h"

namespace plotprogs {

// Largest harmonic order of a texture model, and the number of values of the table of generalized
// Legendre values at 90 degrees (even l to 34, m = 0..l, even n <= m).
inline constexpr int kMaxOrder = 34;
inline constexpr int kQlmnCount = 2109;
inline constexpr int kMaxTerms = 594;

// One term of a texture model: order l (even, 2..34), sample index m, crystal index nc.
struct TermIndex {
  int l = 0;
  int m = 0;
  int nc = 0;
};

// Fills the table of generalized Legendre values at 90 degrees (block qlmnval). Called once at start;
// later calls do nothing.
void qlmninit();
// The table value j (from 1), for tests.
float qlmnval(int j);
// The index (from 1) of (l, m, n) in the table, l, n even, 0 <= n <= m <= l.
int qlmn_index(int l, int m, int n);

// Generalized Legendre value at 90 degrees for |m|, |n| <= l.
float qlmn(int l, int m, int n);
// The direct sum for l, m >= n >= 0 (what the table holds for even l and n).
float qlmn_direct(int l, int m, int n);
// ln(n!) (cached for n < 100, in extended precision) and ln Gamma(x) for x > 0 (six-term Lanczos series).
long double factln(int n);
float dgammln(float x);

// Coefficient of cos(s x) (m even) or sin(s x) (m odd) in the normalized associated Legendre function
// of order l, index m.
float aplms(int l, int m, int s);
// The normalized associated Legendre function of even order l, index m at polar angle x (degrees). The
// Fourier coefficients of each (l, m) are computed once and kept for the run.
float plmpsi(int l, int m, float x);
// The same from the coefficients computed afresh on every call (the reference for the kept ones).
float plmpsi_direct(int l, int m, float x);

// Coefficient of the term i' = 4(i-1) of the j-th independent cubic harmonic of order 2L (i 1..9,
// j 1..3, L 1..17); 0 outside the table.
float cubic_coefficient(int i, int j, int big_l);

// Crystal factors of every term for the crystal direction (phi, beta): F(t) = lambda C(t) k,
// W(t) = (lambda k s(t))^2, lambda = 4 pi / (2 l + 1); terms with |C| <= 1e-6 get 0.
void flnh(int n, std::span<const TermIndex> idx, std::span<const float> c, std::span<const float> s,
          float phi, float beta, int laue, int mirror, std::span<float> f, std::span<float> w);

// Crystal angles of the pole h: phi from the reference axis of the Laue class and unique axis, beta its
// azimuth. g is the packed reciprocal metric, abc the cell lengths, cosang the cosines of the angles.
void crsang(const cryst::Vec3& h, const cryst::Six& g, const cryst::Vec3& abc, const cryst::Vec3& cosang,
            int laue, int naxis, float& phi, float& beta);

// Sample direction of the scattering vector for goniometer angles (phi, chi, omega), sample
// orientation (omega_s, chi_s, phi_s) and Bragg angle theta (subtracted from omega when flag is 0).
void samang(float theta, const std::array<float, 3>& gonio, const std::array<float, 3>& sample, int flag,
            float& psi, float& gamma);

// Pole density MRD and its variance v at sample direction (psi, gamma) for sample symmetry isym; k is
// work space of n values (the sample factors).
void polfcal(int n, std::span<const TermIndex> idx, std::span<const float> f, std::span<const float> w,
             int isym, float psi, float gamma, float& mrd, float& v, std::span<float> k);

}  // namespace plotprogs
