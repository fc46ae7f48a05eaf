// The crystal faces and the Gaussian integration grid built on them: per face the plane
// a1 x + a2 y + a3 z - a4 = 0 in the crystal's Cartesian frame (a4 in mm).
#pragma once

#include <array>

#include "screduce/holmacom.h"

namespace screduce {

inline constexpr int kMaxGauss = 8;
inline constexpr int kGaussWork = 5001;

struct Planescom {
  int nface = 0;
  std::array<std::array<float, 4>, kMaxFaces> plane{};  // plane[k - 1] = A1..A4 of face k
  int ngauss = 0;                                       // Gauss points per axis: 4, 6 or 8
  // gweight[k][j][i]: weight of point (i, j, k), mm^3.
  std::array<std::array<std::array<float, kMaxGauss>, kMaxGauss>, kMaxGauss> gweight{};
  // gdist[k][j][i][m]: for face m + 1 and point (i, j, k).
  std::array<std::array<std::array<std::array<float, kMaxFaces>, kMaxGauss>, kMaxGauss>, kMaxGauss> gdist{};
  std::array<float, kGaussWork> work{};
};

inline Planescom& planescom() {
  static Planescom block;
  return block;
}

}  // namespace screduce
