// Reflection quantities the anisotropic profile terms share: the cosine of the angle between the
// reflection normal and the phase's broadening axis, the cubic anisotropy factor, the sub-cell test and
// Stephens' strain terms of the Laue classes.
#pragma once

#include <array>

#include "cryst/matrix.h"

namespace powder {

// (axis . hkl) x d, with its sign: the cosine of the angle between the reflection normal and the axis
// normalised with the phase's metric.
float pcosine(const cryst::Vec3& axis, const cryst::Vec3& hkl, float dsp);

// (h^2 k^2 + h^2 l^2 + k^2 l^2) / (h^2 + k^2 + l^2)^2; 0 for 0 0 0.
float acube(const cryst::Vec3& hkl);

// Whether the reflection's indices on the sub-cell ((h,k,l) x matrix) are all integral to within 0.1.
bool is_subcell(const cryst::Mat3& subcell, const cryst::Vec3& hkl);

// Stephens' anisotropic strain terms of a reflection for the Laue class (1-14) and, for class 2, the
// unique axis (1 a, 2 b, anything else c). Returns the number of terms (15 at most); the rest of t is
// left as it is. A Laue class outside 1-14 gives no terms.
inline constexpr int kMaxStrainTerms = 15;
int stephens_terms(int laue, int naxis, const cryst::Vec3& hkl, std::array<float, kMaxStrainTerms>& t);

// The strain sum S = sum of pcof(12 + j) T(j) of a type-4 profile.
float strain_sum(int laue, int naxis, const cryst::Vec3& hkl, const std::array<float, 36>& pcof);

}  // namespace powder
