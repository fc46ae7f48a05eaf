// The time-of-flight profile functions, offsets in microseconds:
//  1 expgaus   back-to-back exponentials folded with a Gaussian;
//  2 ikcarvt   the Ikeda-Carpenter moderator pulse folded with a pseudo-Voigt;
//  3 expstvgt  back-to-back exponentials folded with a pseudo-Voigt, anisotropic and sub-cell broadening;
//  4 expstvts  as 3 with Stephens' strain broadening.
// Each returns the value (unit area over time of flight) and its derivative with respect to the
// reflection position.
#pragma once

#include "cryst/matrix.h"
#include "powder/profile_types.h"

namespace powder {

void expgaus(const Pcof& pcof, const cryst::Vec3& axis, const cryst::Vec3& hkl, float dsp, float dt,
             float& func, float& dfdt);

// sinth is the sine of half the bank's 2-theta.
void ikcarvt(const Pcof& pcof, const cryst::Vec3& axis, const cryst::Vec3& hkl, float dsp, float sinth,
             float dt, float& func, float& dfdt);
// The pulse of rise alpha, decay beta and switching weight r folded with the TCH pseudo-Voigt of
// Gaussian variance sig2 and Lorentzian FWHM gam: value and slope with respect to the reflection position.
void ikdavid(float alpha, float beta, float r, float sig2, float gam, float dt, float& value, float& slope);
// The pulse folded with a Gaussian of variance sig2: value and slope with respect to dt.
void ikgauss(float dt, float alpha, float beta, float sig2, float r, float& value, float& slope);
// The pulse folded with a Lorentzian of FWHM fwhm: value and slope with respect to dt.
void iklrntz(float dt, float alpha, float beta, float fwhm, float r, float& value, float& slope);

// What types 3 and 4 hand to epsvoigt for a reflection: the rise and decay, the Gaussian variance and
// Lorentzian width, and the shift subtracted from the offset. They do not depend on the offset, so a
// search over offsets works them out once.
struct EpsvoigtArgs {
  float alpha = 0, beta = 0, sig2 = 0, gam = 0, shift = 0;
};
EpsvoigtArgs expstvgt_args(const Pcof& pcof, const cryst::Vec3& axis, const cryst::Mat3& subcell,
                           const cryst::Vec3& hkl, float dsp);
EpsvoigtArgs expstvts_args(const Pcof& pcof, const cryst::Vec3& axis, const cryst::Mat3& subcell, int laue,
                           int naxis, const cryst::Vec3& hkl, float dsp);

void expstvgt(const Pcof& pcof, const cryst::Vec3& axis, const cryst::Mat3& subcell, const cryst::Vec3& hkl,
              float dsp, float dt, float& func, float& dfdt);

void expstvts(const Pcof& pcof, const cryst::Vec3& axis, const cryst::Mat3& subcell, int laue, int naxis,
              const cryst::Vec3& hkl, float dsp, float dt, float& func, float& dfdt);

}  // namespace powder
