// Gauss-Legendre quadrature rules, shared by the powder profile (axial divergence) and the
// single-crystal absorption models.
#pragma once

#include <span>

namespace cryst {

// Gauss-Legendre nodes (ascending) and weights of the n-point rule on [x1, x2], by Newton iteration on
// the Legendre polynomial in single precision.
void gauleg(float x1, float x2, std::span<float> x, std::span<float> w, int n);

}  // namespace cryst
