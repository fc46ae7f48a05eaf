// The axial-divergence asymmetry of Finger, Cox and Jephcoat: the pseudo-Voigt folded with the
// asymmetry weight over the angles between the minimum angle and the reflection's 2-theta, summed by
// Gauss-Legendre quadrature. Rules are computed once per size and run; the node angles, their cosines
// and weights are computed once per reflection (the last reflection's are kept).
#pragma once

#include <span>

#include "cryst/quadrature.h"

namespace powder {

// The sizes of the Gauss-Legendre rules psvfcj chooses from.
inline constexpr int kFcjSizes = 14;

using cryst::gauleg;

// The folded profile at offset dt (centidegrees) of a reflection at tth (its 2-theta in centidegrees),
// with S/L = sl, H/L = hl, Gaussian variance sig and Lorentzian FWHM gam: value and slope with respect
// to the reflection position.
void psvfcj(float dt, float tth, float sl, float hl, float sig, float gam, float& value, float& slope);

// Whether psvfcj's value at dt exceeds edge, decided from two pseudo-Voigt values where they settle
// it: the profile is a weighted sum of the pseudo-Voigt at the node offsets, each between its values at
// the nearest and farthest offset. 1 (value > edge), 0 (value <= edge), -1 (undecided: evaluate psvfcj).
int psvfcj_exceeds(float dt, float tth, float sl, float hl, float sig, float gam, float edge);

// The point count of the rule the last psvfcj call used (0 when it used none).
int psvfcj_last_size();
// Whether the rule of the given size has been computed in this run.
bool gauleg_cached(int n);
// Forgets the cached rules and the last reflection (tests).
void psvfcj_reset();

}  // namespace powder
