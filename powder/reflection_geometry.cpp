/*
 * Computes per-reflection quantities for the anisotropic profile code: a signed direction cosine,
 * the cubic anisotropy factor, a sub-cell integrality test, and Stephens' strain terms with their
 * weighted sum. stephens_terms fills the term array for a Laue class and returns how many entries
 * it set. strain_sum uses exactly that count, so the term order in each case must match the layout
 * of the profile coefficients from pcof element 12 on. No state is kept between calls.
 */
#include "powder/reflection_geometry.h"

#include <cmath>

namespace powder {

// The result is a cosine only when axis is scaled so that axis·hkl equals its length over d; no
// clamp to -1..1 is applied, so a differently scaled axis gives values outside that range.
float pcosine(const cryst::Vec3& axis, const cryst::Vec3& hkl, float dsp) {
  return cryst::prodvv(axis, hkl) * dsp;
}

float acube(const cryst::Vec3& hkl) {
  const float h2 = hkl[0] * hkl[0];
  const float k2 = hkl[1] * hkl[1];
  const float l2 = hkl[2] * hkl[2];
  const float s = h2 + k2 + l2;
  // Only 0 0 0 makes s zero, since any other integral indices give s >= 1. Examples: h 0 0 gives
  // 0, 1 1 0 gives 1/4 = 0.25, and 1 1 1 gives 3/9 = 0.333.
  if (s == 0.0f) return 0.0f;
  return (h2 * k2 + h2 * l2 + k2 * l2) / (s * s);
}

bool is_subcell(const cryst::Mat3& subcell, const cryst::Vec3& hkl) {
  cryst::Vec3 hs{};
  cryst::prodvm(hkl, subcell, hs);
  for (float x : hs) {
    if (std::fmod(std::fabs(x), 1.0f) > 0.1f) return false;
  }
  return true;
}

int stephens_terms(int laue, int naxis, const cryst::Vec3& hkl, std::array<float, kMaxStrainTerms>& t) {
  const float h = hkl[0];
  const float k = hkl[1];
  const float l = hkl[2];
  const float h2 = h * h, k2 = k * k, l2 = l * l;
  const float h4 = h2 * h2, k4 = k2 * k2, l4 = l2 * l2;
  // Hexagonal-axis terms shared by classes 8 to 12.
  const float hex1 = h4 + k4 + 2.0f * h2 * h * k + 2.0f * h * k2 * k + 3.0f * h2 * k2;
  const float hex3 = 3.0f * (h2 * l2 + k2 * l2 + h * k * l2);
  // Each case writes the first n entries of t and returns n. Entries past n keep what the caller
  // put there, so callers must read only n terms.
  switch (laue) {
    case 1:
      t = {h4,
           k4,
           l4,
           3.0f * h2 * k2,
           3.0f * h2 * l2,
           3.0f * k2 * l2,
           2.0f * h2 * h * k,
           2.0f * h * l2 * l,
           2.0f * k2 * k * l,
           2.0f * h * k2 * k,
           2.0f * h2 * h * l,
           2.0f * k * l2 * l,
           4.0f * h2 * k * l,
           4.0f * h * k2 * l,
           4.0f * h * k * l2};
      return 15;
    case 2:
      t[0] = h4;
      t[1] = k4;
      t[2] = l4;
      t[3] = 3.0f * h2 * k2;
      t[4] = 3.0f * h2 * l2;
      t[5] = 3.0f * k2 * l2;
      // The first six terms are even in every index. The last three mix the two indices other than
      // the unique axis: k,l for axis 1, h,l for axis 2, and h,k for any other value.
      if (naxis == 1) {
        t[6] = 2.0f * k * l2 * l;
        t[7] = 2.0f * k2 * k * l;
        t[8] = 4.0f * h2 * k * l;
      } else if (naxis == 2) {
        t[6] = 2.0f * h2 * h * l;
        t[7] = 2.0f * h * l2 * l;
        t[8] = 4.0f * h * k2 * l;
      } else {
        t[6] = 2.0f * h * k2 * k;
        t[7] = 2.0f * h2 * h * k;
        t[8] = 4.0f * h * k * l2;
      }
      return 9;
    case 3:
      t[0] = h4;
      t[1] = k4;
      t[2] = l4;
      t[3] = 3.0f * h2 * k2;
      t[4] = 3.0f * h2 * l2;
      t[5] = 3.0f * k2 * l2;
      return 6;
    case 4:
    case 5:
      t[0] = h4 + k4;
      t[1] = l4;
      t[2] = 3.0f * h2 * k2;
      t[3] = 3.0f * (h2 * l2 + k2 * l2);
      // Class 5 stops at four terms. Class 4 adds 2hk(h²−k²), which changes sign when h and k are
      // swapped.
      if (laue == 5) return 4;
      t[4] = 2.0f * h * k * (h2 - k2);
      return 5;
    case 6:
    case 7:
      t[0] = h4 + k4 + l4;
      t[1] = 3.0f * (h2 * k2 + h2 * l2 + k2 * l2);
      if (laue == 6) {
        t[2] = 2.0f * (h2 * h * k + k2 * k * l + l2 * l * h);
        t[3] = 2.0f * (h * k2 * k + k * l2 * l + l * h2 * h);
        t[4] = 4.0f * (h2 * k * l + h * k2 * l + h * k * l2);
        return 5;
      }
      t[2] = 2.0f * (h2 * h * k + k2 * k * l + l2 * l * h + h * k2 * k + k * l2 * l + l * h2 * h);
      t[3] = 4.0f * (h2 * k * l + h * k2 * l + h * k * l2);
      return 4;
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
      t[0] = hex1;
      t[1] = l4;
      t[2] = hex3;
      // Classes 11 and 12 skip all three branches below and keep only the three shared hexagonal
      // terms.
      if (laue == 8) {
        t[3] = l * (2.0f * h2 * h - 2.0f * k2 * k - 6.0f * h * k2);
        t[4] = 4.0f * h * k * l * (h + k);
        return 5;
      }
      if (laue == 9) {
        t[3] = l * (2.0f * h2 * h - 2.0f * k2 * k + 3.0f * h2 * k - 3.0f * h * k2);
        return 4;
      }
      if (laue == 10) {
        t[3] = 4.0f * h * k * l * (h + k);
        return 4;
      }
      return 3;
    case 13:
    case 14:
      t[0] = h4 + k4 + l4;
      t[1] = 3.0f * (h2 * k2 + h2 * l2 + k2 * l2);
      return 2;
    default:
      return 0;
  }
}

// The coefficients are zero-based pcof elements 12 + j, so at most elements 12 to 26 are read. A
// Laue class outside 1-14 gives n = 0, and the sum is then 0.
float strain_sum(int laue, int naxis, const cryst::Vec3& hkl, const std::array<float, 36>& pcof) {
  std::array<float, kMaxStrainTerms> t{};
  const int n = stephens_terms(laue, naxis, hkl, t);
  float s = 0;
  for (int j = 0; j < n; ++j) s += pcof[static_cast<std::size_t>(12 + j)] * t[static_cast<std::size_t>(j)];
  return s;
}

}  // namespace powder
