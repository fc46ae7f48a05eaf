// The coefficient table of the independent cubic harmonics (Laue classes m3 and m3m).
#pragma once

#include <array>

namespace plotprogs {

// Order l, harmonic j and its coefficients for i' = 0, 4, 8, ... (unused places 0).
struct CubicRow {
  int l;
  int j;
  std::array<float, 9> b;
};
inline constexpr int kCubicRows = 32;
extern const std::array<CubicRow, kCubicRows> kCubicTable;

}  // namespace plotprogs
