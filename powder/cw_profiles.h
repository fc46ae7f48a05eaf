// The constant-wavelength profile functions, offsets and widths in centidegrees of 2-theta:
//  1 simgaus   Gaussian with a Simpson-rule asymmetry;
//  2 pscvgt    pseudo-Voigt with a Simpson-rule asymmetry, anisotropic and sub-cell broadening;
//  3 psvgtfcj  pseudo-Voigt with axial-divergence asymmetry, anisotropic and sub-cell broadening;
//  4 psvfcjs   pseudo-Voigt with axial-divergence asymmetry and Stephens' strain broadening.
// tth is the reflection's 2-theta in centidegrees without the zero offset. Each returns the value
// (unit area over 2-theta in centidegrees) and its derivative with respect to the reflection position.
#pragma once

#include "cryst/matrix.h"
#include "powder/profile_types.h"

namespace powder {

void simgaus(const Pcof& pcof, float tth, float dt, float& func, float& dfdt);
// Gaussian of variance sig2 averaged over the shifts as u^2, u from 0 to 1.
void simgaus1(float x, float as, float sig2, float& value, float& slope);

void pscvgt(const Pcof& pcof, const cryst::Vec3& axis, const cryst::Mat3& subcell, const cryst::Vec3& hkl,
            float dsp, float tth, float dt, float& func, float& dfdt);
// Pseudo-Voigt averaged over the shifts as u^2.
void pscvgt1(float x, float as, float sig2, float gam, float& value, float& slope);
// The number of Simpson points the last pscvgt1 call summed (3 to 100001).
int pscvgt1_last_points();

// What types 3 and 4 hand to psvfcj for a reflection: the shift added to the offset, S/L, H/L, the
// Gaussian variance and the Lorentzian width. They do not depend on the offset, so a search over offsets
// works them out once.
struct FcjArgs {
  float shift = 0, sl = 0, hl = 0, sig2 = 0, gam = 0;
};
FcjArgs psvgtfcj_args(const Pcof& pcof, const cryst::Vec3& axis, const cryst::Mat3& subcell,
                      const cryst::Vec3& hkl, float dsp, float tth);
FcjArgs psvfcjs_args(const Pcof& pcof, const cryst::Vec3& axis, const cryst::Mat3& subcell, int laue,
                     int naxis, const cryst::Vec3& hkl, float dsp, float tth);

void psvgtfcj(const Pcof& pcof, const cryst::Vec3& axis, const cryst::Mat3& subcell, const cryst::Vec3& hkl,
              float dsp, float tth, float dt, float& func, float& dfdt);

void psvfcjs(const Pcof& pcof, const cryst::Vec3& axis, const cryst::Mat3& subcell, int laue, int naxis,
             const cryst::Vec3& hkl, float dsp, float tth, float dt, float& func, float& dfdt);

}  // namespace powder
