// Per phase of a powder histogram: the d-spacing down to which reflections are generated (so that
// peaks just beyond the measured range whose tails reach into it are kept) and the coefficients of the
// estimate of how many reflections that gives.
#pragma once

#include <array>
#include <string_view>

#include "runtime/records/keys.h"

namespace powder {

// dlim(p) for every phase p with nphas(p) > 0, listed on iulist; other entries are left alone. Each
// phase starts from the position of dmin (time of flight: plus the phase's own lookup-table shift).
// A dmin of 0 or below is taken as the highest angle for constant wavelength and refused (status 1)
// for time of flight and energy dispersive.
void adjdmin(int iulist, const runtime::PhaseFlags& nphas, std::string_view htype, float dmin,
             std::array<float, 9>& dlim);

// Per phase the nuclear (an, bn) and magnetic (am, bm) coefficients of the estimate a/d^3 + b/d^2;
// writes "HST  n NPHAS" from " EXPR NPHAS " when it is missing.
void calsref(int iuexp, int ihst, std::array<float, 9>& an, std::array<float, 9>& bn,
             std::array<float, 9>& am, std::array<float, 9>& bm);

}  // namespace powder
