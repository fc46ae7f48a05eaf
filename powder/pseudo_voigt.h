// The pseudo-Voigt of Thompson, Cox and Hastings (a Lorentzian and a Gaussian of one combined width,
// mixed by eta) and the unit-area Lorentzian. All in 32-bit reals; offsets and widths in whatever
// position unit the caller works in.
#pragma once

#include <array>
#include <span>

namespace powder {

// Coefficients of Gg^5, Gg^4 g, Gg^3 g^2, Gg^2 g^3, Gg g^4, g^5 in the fifth power of the combined FWHM.
inline constexpr std::array<float, 6> coft{1.0f, 2.69269f, 2.42843f, 4.47163f, 0.07842f, 1.0f};
// Coefficients of q, q^2, q^3 in the mixing eta (q = Lorentzian FWHM / combined FWHM).
inline constexpr std::array<float, 3> cofn{1.36603f, -0.47719f, 0.11116f};
// FWHM of a Gaussian over its sigma.
inline constexpr float stofw = 2.35482f;
// sqrt(2 pi).
inline constexpr float sq2pi = 2.5066283f;
inline constexpr float pi = 3.1415927f;

// The combined FWHM of a Gaussian of FWHM gg and a Lorentzian of FWHM gam, and the mixing eta.
struct Tch {
  float fwhm = 0;
  float eta = 0;
};
Tch tch(float gg, float gam);

// What psvoigt computes once for a pair of widths: the combined FWHM, eta and the variance of the
// Gaussian of that FWHM.
struct PsvShape {
  float fwhm = 0;
  float eta = 0;
  float sigp2 = 0;
  float gden = 0;  // sq2pi * fwhm
};
// sig is the Gaussian variance (its sigma is held at 0.001 or more), gam the Lorentzian FWHM.
PsvShape psvshape(float sig, float gam);
// The pseudo-Voigt of a prepared shape at dt: value and slope with respect to dt.
void psvoigt(float dt, const PsvShape& shape, float& value, float& slope);
// The same from the widths.
void psvoigt(float dt, float sig, float gam, float& value, float& slope);

// The pseudo-Voigt of a prepared shape at the offsets base - x[i], summed in order with the weights w[i]:
// sum_value += w[i] value_i and sum_slope += w[i] slope_i for i = 0, 1, ... (x and w of one size), the
// same bits as that loop over psvoigt. Four offsets go through the arithmetic at once, and the Gaussian's
// exponential is taken only where it is not held at exp(-20).
void psvoigt_sums(float base, std::span<const float> x, std::span<const float> w, const PsvShape& shape,
                  float& sum_value, float& sum_slope);

// psvoigt's values at the offsets dt into value (of the same size), four at a time.
void psvoigt_values(std::span<const float> dt, const PsvShape& shape, std::span<float> value);

// The value terms of psvoigt_sums, each w[i] value_i rounded to a float as there, summed in double in
// any order: sum of the terms and sum of their magnitudes.
void psvoigt_value_terms(float base, std::span<const float> x, std::span<const float> w,
                         const PsvShape& shape, double& sum, double& magnitude);

// Unit-area Lorentzian of the given FWHM at dt: value and slope with respect to dt.
void lorentz(float dt, float fwhm, float& value, float& slope);

}  // namespace powder
