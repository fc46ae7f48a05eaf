// Symmetry-equivalent reflections: the equivalents of h k l with their phase shifts, the multiplicity and
// the systematic absences (genhkl), and the magnetic absences from the moment multipliers of the
// equivalent positions (genmaghkl).
//
// Indices transform as a row vector, h' = h R, with the phase shift h . t (in twelfths of a cycle). The
// multiplicity counts the images with h and -h taken as one. For a group without the inversion the
// list also holds the Friedel mates that the operators produce.
//
// A reflection is magnetically absent when a test moment on a general test position, copied to every
// equivalent position with its moment multiplier, gives no magnetic structure factor perpendicular to
// the scattering vector. The copies depend only on the phase: magtstpos makes them once per phase, and
// the genmaghkl that takes them does only the per-reflection sum.
#pragma once

#include <array>
#include <span>

#include "cryst/magsym.h"

namespace cryst {

inline constexpr int kMaxEquivalentReflections = 24;

// heq(1..4, k): h', k', l' and the phase shift in cycles (between -1 and 1, with the sign of the shift).
using ReflectionList = std::array<std::array<float, 4>, kMaxEquivalentReflections>;

// Equivalents, absence (iabs 1 = systematically absent, by non-integral indices or by the centring or
// the operators) and multiplicity of hkl.
void genhkl(const Vec3& hkl, int nsym, const OperatorTable& jrt, int ncent, int ncv,
            const CentringVectors& cen, int& neq, ReflectionList& heq, int& iabs, int& mult);

// The copies of the magnetic test moment on the equivalent positions of the test position, for one
// phase: positions, unit moment directions and moment multipliers.
struct MagneticTestSet {
  int neq = 0;
  PositionList xq{};
  PositionList s{};
  std::array<float, kMaxEquivalents> spnmul{};
};

// Builds the test set of a phase from its group and the moment multiplier of each equivalent position
// (in the order of genatm; e.g. the phase's column of magsymcom).
void magtstpos(int nsym, const OperatorTable& jrt, int ncent, int ncv, const CentringVectors& cen,
               std::span<const float> spnmul, MagneticTestSet& test);

// genhkl, and imabs = 1 when hkl is magnetically absent. bmat is the phase's inverse orthogonalisation
// matrix (cell block).
void genmaghkl(const Vec3& hkl, int nsym, const OperatorTable& jrt, int ncent, int ncv,
               const CentringVectors& cen, const MagneticTestSet& test, const Mat3& bmat, int& neq,
               ReflectionList& heq, int& iabs, int& mult, int& imabs);

// The same for a single reflection, building the phase's test set on the way (amat is not used).
void genmaghkl(const Vec3& hkl, int nsym, const OperatorTable& jrt, int ncent, int ncv,
               const CentringVectors& cen, std::span<const float> spnmul, const Mat3& bmat, const Mat3& amat,
               int& neq, ReflectionList& heq, int& iabs, int& mult, int& imabs);

}  // namespace cryst
