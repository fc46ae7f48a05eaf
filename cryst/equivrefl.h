// Symmetry-equivalent reflections: the equivalents of h k l with their phase shifts, the multiplicity and
// the systematic absences (genhkl), and the magnetic absences from the moment multipliers of the
// equivalent positions (genmaghkl).
//
// Indices transform as a row vector, h' = h R, with the phase shift h . t (in twelfths of a cycle). The
// multiplicity counts the images with h and -h taken as one. For a group without the inversion the
// list also holds the Friedel mates that the operators produce.
//
// A reflection is magnetically absent when a moment on a general test position, copied to every
// equivalent position as an axial vector (the rotation taken in Cartesian axes, times the moment
// multiplier, which holds spin flip x determinant), gives no magnetic structure factor perpendicular to
// the scattering vector, whatever the moment's direction. The test position's coordinates have no
// rational relation among themselves (quadratic irrationals), and the three Cartesian axes stand for
// every moment direction (the structure factor is linear in the moment), so neither position nor moment
// can make an absence by accident. What depends only on the phase is built once by magtstpos; the
// genmaghkl that takes it does only the per-reflection sum.
#pragma once

#include <array>
#include <span>

#include "cryst/magsym.h"

namespace cryst {

inline constexpr int kMaxEquivalentReflections = 24;

// heq(1..4, k): h', k', l' and the phase shift in cycles (between -1 and 1, with the sign of the shift).
using ReflectionList = std::array<std::array<float, 4>, kMaxEquivalentReflections>;

// The largest |index| genhkl takes; beyond it (or for an index that is not a number) hkl comes back
// absent with no equivalents and multiplicity 0, as the integer images would overflow.
inline constexpr float kMaxGenhklIndex = 1048576.0f;

// Equivalents, absence (iabs 1 = systematically absent, by non-integral indices or by the centring or
// the operators) and multiplicity of hkl.
void genhkl(const Vec3& hkl, int nsym, const OperatorTable& jrt, int ncent, int ncv,
            const CentringVectors& cen, int& neq, ReflectionList& heq, int& iabs, int& mult);

// Whether hkl is absent by non-integral indices or by a centring vector: the absences genhkl finds before
// it applies any operator (iabs is then 1 whatever the operators give). Indices within kMaxGenhklIndex.
bool absent_by_indices_or_centring(const Vec3& hkl, int ncv, const CentringVectors& cen);

// The same by a scan of the stored equivalents for each operator's image, as the rule reads; genhkl
// gives the same results faster, and falls back on this one for indices beyond its packed range.
void genhkl_literal(const Vec3& hkl, int nsym, const OperatorTable& jrt, int ncent, int ncv,
                    const CentringVectors& cen, int& neq, ReflectionList& heq, int& iabs, int& mult);

// What the magnetic test needs of a phase, built once per phase by magtstpos: the test position's image
// under each operator (R x + t, in double precision, so that a systematic cancellation stays exact to
// rounding), the centring vectors, the operators' rotations taken into Cartesian axes, and the moment
// multiplier of each equivalent position in the order of genatm (centring vector, then without and with
// the inversion, then the operator).
struct MagneticTestSet {
  int nsym = 0;
  int ninv = 1;  // 2 when the inversion doubles the list
  int ncv = 1;
  int neq = 0;  // nsym * ninv * ncv
  std::array<std::array<double, 3>, kMaxOperators> y{};
  std::array<std::array<double, 3>, 4> c{};
  std::array<std::array<double, 9>, kMaxOperators> rc{};  // by rows
  std::array<float, kMaxEquivalents> spnmul{};
};

// Builds the test set of a phase from its group, the moment multiplier (spin flip x determinant) of
// each equivalent position in the order of genatm (e.g. the phase's column of magsymcom) and the
// phase's inverse orthogonalisation matrix.
void magtstpos(int nsym, const OperatorTable& jrt, int ncent, int ncv, const CentringVectors& cen,
               std::span<const float> spnmul, const Mat3& bmat, MagneticTestSet& test);

// genhkl, and imabs = 1 when hkl is magnetically absent: the part of the magnetic structure factor
// perpendicular to the scattering vector vanishes at the test position for every moment direction.
// bmat is the phase's inverse orthogonalisation matrix (cell block), the one the test set was built
// with.
void genmaghkl(const Vec3& hkl, int nsym, const OperatorTable& jrt, int ncent, int ncv,
               const CentringVectors& cen, const MagneticTestSet& test, const Mat3& bmat, int& neq,
               ReflectionList& heq, int& iabs, int& mult, int& imabs);

// The same for a single reflection, building the phase's test set on the way (amat is not used).
void genmaghkl(const Vec3& hkl, int nsym, const OperatorTable& jrt, int ncent, int ncv,
               const CentringVectors& cen, std::span<const float> spnmul, const Mat3& bmat, const Mat3& amat,
               int& neq, ReflectionList& heq, int& iabs, int& mult, int& imabs);

}  // namespace cryst
