// Shared types of the profile-function family.
#pragma once

#include <array>

namespace powder {

// The 36 profile coefficients of a phase in a histogram; index i-1 holds coefficient pi.
inline constexpr int kProfileCoefficients = 36;
using Pcof = std::array<float, kProfileCoefficients>;

// A lookup table of time-of-flight profile coefficients as functions of d-spacing: the abscissas
// (ascending d), four value columns (a time shift in microseconds, then three coefficients) and the
// natural-spline second derivatives of each column.
inline constexpr int kMaxTablePoints = 99;
inline constexpr int kTableColumns = 4;
struct LookupTable {
  std::array<float, kMaxTablePoints> x{};
  std::array<std::array<float, kMaxTablePoints>, kTableColumns> y{};
  std::array<std::array<float, kMaxTablePoints>, kTableColumns> y2{};
};

}  // namespace powder
