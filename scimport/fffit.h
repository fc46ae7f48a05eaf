// Least-squares fit of an analytic form factor f(s) = A1 exp(-B1 s2) + ... + A4 exp(-B4 s2) + C,
// s = sin(theta)/lambda, to tabulated values: damped, weighted towards s = 0.5, one cycle at a time
// under the control of the person at the terminal.
#pragma once

#include <array>
#include <span>

namespace scimport {

// Coefficients in the order A1, B1, A2, B2, A3, B3, A4, B4, C.
using FormFactor = std::array<float, 9>;

// The value of the form factor at s.
float form_factor(const FormFactor& c, float s);

// Fits C and the terms whose amplitude A is not 0 to the n points (s, yo); the other terms keep their
// coefficients. Refuses a start without a term, and fewer points than the parameters need.
void fitff(int n, std::span<const float> s, std::span<const float> yo, FormFactor& coefficients);

}  // namespace scimport
