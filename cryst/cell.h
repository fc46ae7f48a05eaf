// Cell metric: the orthogonalisation matrix (amatrx), volume and reciprocal metric (celvol),
// interatomic distance (calcdist), and the per-phase cell block that the programs loading phases fill.
//
// The orthogonalisation matrix A has the cell edges as its rows in Cartesian axes, a along x and c in
// the x-z plane, so that a fractional row vector x gives Cartesian coordinates x A (prodvm); B = A^-1
// maps back. The reciprocal metric is (a*^2, b*^2, c*^2, 2a*b* cos gamma*, 2a*c* cos beta*,
// 2b*c* cos alpha*), so that h G* h = 1/d^2 (tgvmv).
#pragma once

#include <array>

#include "cryst/matrix.h"

namespace cryst {

inline constexpr int kMaxPhases = 9;

// Orthogonalisation matrix a_mat and its inverse b_mat from the cell lengths and angles. An angle
// above 1.0 is taken as degrees, one of 1.0 or less as its cosine, so callers may pass either.
void amatrx(const Vec3& lengths, const Vec3& angles, Mat3& a_mat, Mat3& b_mat);

// Volume and packed reciprocal metric from the cell lengths and angles (degrees). Angles that cannot
// form a cell (a metric determinant of 0 or below) give volume 0 and leave the metric as it was.
void celvol(const Vec3& lengths, const Vec3& angles, Six& metric, float& volume);

// Length of (x1 - (x2 + t)) A: the distance between fractional positions x1 and x2 + t.
float calcdist(const Vec3& x1, const Vec3& x2, const Mat3& a_mat, const Vec3& t);

// The cell block: per phase (index 0..8 for phases 1..9) the lattice constants, the cell angles
// (degrees; the least-squares result loader stores their cosines), the reciprocal lengths and angles,
// the volume, the orthogonalisation matrix and its inverse, and the phase's maximum d* (powder
// preparation only).
struct Cell {
  std::array<Vec3, kMaxPhases> lengths{};
  std::array<Vec3, kMaxPhases> angles{};
  std::array<Vec3, kMaxPhases> recip_lengths{};
  std::array<Vec3, kMaxPhases> recip_angles{};
  std::array<float, kMaxPhases> volume{};
  std::array<Mat3, kMaxPhases> a_mat{};
  std::array<Mat3, kMaxPhases> b_mat{};
  std::array<float, kMaxPhases> max_dstar{};
};

// The one cell block of the program.
Cell& cell();

}  // namespace cryst
