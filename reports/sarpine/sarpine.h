// SARPINE: the principal axes of the anisotropic displacement ellipsoids of the refined phases, with
// the uncertainties of the principal values propagated from the covariance matrix.
#pragma once

#include <array>
#include <span>

#include "cryst/matrix.h"

namespace reports {

// c(i, j) = sum over l = 1..m of b(i, l) a(l, j), matrices held column by column: a m x n, b k x m,
// c k x n; c must not overlap a or b. n = 0 or k = 0 does nothing; m = 0 gives zeros.
void prodgmm(std::span<const float> a, std::span<const float> b, std::span<float> c, int m, int n, int k);

// One ellipsoid: the principal mean-square displacements in the order the diagonalisation leaves
// them, their standard deviations, and the angles (degrees) of each principal axis j with the lattice
// vectors a, b, c (angles[j][0..2]).
struct Ellipsoid {
  std::array<float, 3> roots{};
  std::array<float, 3> sd{};
  std::array<std::array<float, 3>, 3> angles{};
  float ueqv = 0;
  bool non_positive = false;
};

// Analyses U (U11 U22 U33 U12 U13 U23 on the crystal axes) of a cell with orthogonalisation matrix a
// (rows the cell vectors) and the 6 x 6 covariance of the terms (by columns).
Ellipsoid analyse(const cryst::Six& u, const cryst::Mat3& a, const std::array<float, 36>& cov);

void sarpine();

}  // namespace reports
