// The energy-dispersive profile function: a Gaussian in energy whose variance is a quadratic in the
// reflection energy, shifted in proportion to the energy. Offsets in keV.
#pragma once

#include "cryst/matrix.h"
#include "powder/profile_types.h"

namespace powder {

// kev is the reflection energy. Value (unit area over energy) and its derivative with respect to the
// reflection position.
void edsgaus(const Pcof& pcof, const cryst::Vec3& axis, const cryst::Vec3& hkl, float dsp, float kev,
             float dt, float& func, float& dfdt);
// The normalised Gaussian of variance sig2 at dt: value and slope with respect to the reflection position.
void edsgaus1(float dt, float sig2, float& value, float& slope);

}  // namespace powder
