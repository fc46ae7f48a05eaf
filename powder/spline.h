// Natural cubic splines: second derivatives through a table, and interpolation in it.
#pragma once

#include <span>

namespace powder {

// Second derivatives y2 of the natural cubic spline through (x(i), y(i)), i = 1..n (n <= 500).
void spline(int n, std::span<const float> x, std::span<const float> y, std::span<float> y2);
// The spline's value at xp; outside the table the end intervals' cubics are extended.
void splint(int n, std::span<const float> x, std::span<const float> y, std::span<const float> y2, float xp,
            float& yp);

}  // namespace powder
