// Back-to-back exponentials (rise constant alpha, decay constant beta, 1/microsecond) folded with a
// Gaussian or a pseudo-Voigt, with the special functions they need: exp(x) erfc(y) exp(y^2) without
// overflow, the complementary error function by rational Chebyshev approximations, and exp(z) E1(z)
// for complex z in single precision with a term count fixed by the argument.
#pragma once

namespace powder {

// exp(x + y^2) erfc(y) and its derivative with respect to y; flag 1 forces the large-argument form.
float hfunc(float x, float y, int flag, float& dhdy);

// erfc(x).
float gerfc(float x);

// exp(z) E1(z), z = zx + i zy.
void expint(float zx, float zy, float& rx, float& ry);

// The pair folded with a Gaussian of variance sig2 at offset dt: value and slope with respect to the
// reflection position.
void expgaus1(float dt, float alpha, float beta, float sig2, float& value, float& slope);

// The pair folded with a unit-area Lorentzian of FWHM fwhm: value and slope with respect to the
// reflection position.
void explrntz1(float dt, float alpha, float beta, float fwhm, float& value, float& slope);

// The pair folded with the TCH pseudo-Voigt of Gaussian variance sig2 (sigma held at 0.01 or more) and
// Lorentzian FWHM gam (held at 0.1 or more): value and slope with respect to the reflection position.
void epsvoigt(float dt, float alpha, float beta, float sig2, float gam, float& value, float& slope);

// Whether epsvoigt's value at dt exceeds edge, decided without the Lorentzian part where bounds settle
// it: 1 (value > edge), 0 (value <= edge), -1 (undecided: evaluate epsvoigt). The value is
// (1 - eta) G + eta L with G the Gaussian fold, computed here as epsvoigt computes it, and L the
// Lorentzian fold, positive and below a bound from its tails; rounding is monotone, so a decision here
// is the one epsvoigt's value would give.
int epsvoigt_exceeds(float dt, float alpha, float beta, float sig2, float gam, float edge);

// The bound on the Lorentzian fold (explrntz1's value) used above: the pair cut into shells, each
// shell's mass times the Lorentzian at its nearest point, with room for rounding. Infinite when alpha
// or beta is not positive.
float explrntz1_bound(float dt, float alpha, float beta, float fwhm);

}  // namespace powder
