// Equivalent positions and magnetic symmetry.
//
// genatm lists the symmetry copies of a position (centring vectors outermost, then without and with
// the inversion, then the operators); each copy carries the code +-(operator + 100 (centring vector - 1)),
// negative when the inversion was applied. The 64-entry point-operator table names the rotations of the
// cubic and hexagonal holohedries by their packed form (a 3 x 3 matrix of -1, 0, 1 as a balanced-ternary
// number).
//
// A magnetic phase adds a spin flip (+1 "Black", -1 "Red") to each of a few unique operations of its
// group and to each lattice centring. getspninv describes each equivalent position of the group (its
// point operator and determinant), getspnflp chooses the unique operations, lists and edits their spin
// flips, and magmori combines them into one spin flip and one moment multiplier per equivalent position.
// The results for the phase handled last, and the moment multipliers of every phase, live in magsymcom.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "cryst/cell.h"
#include "cryst/matrix.h"
#include "cryst/sgops.h"

namespace cryst {

// 4 centring vectors x 2 (inversion) x 24 operators.
inline constexpr int kMaxEquivalents = 192;
inline constexpr int kPointOperators = 64;
// Index of the name of a rotation that is not in the point-operator table.
inline constexpr int kUnknownPointOperator = 65;
inline constexpr int kMaxSpinFlips = 12;

// Packed form of the identity; the inversion is its negative.
inline constexpr int kPackedIdentity = 6643;

using PositionList = std::array<Vec3, kMaxEquivalents>;
using CodeList = std::array<int, kMaxEquivalents>;

// Entry 1..64 of the point-operator table: packed rotation and 8-character name; name(65) is " ????   ".
int pointop_packed(int index);
std::string_view pointop_name(int index);
// The table index 1..64 of a packed rotation, 65 when it is not in the table.
int pointop_index(int packed);

// y = mod(mod(x, 1) + 1, 1) per component, and 0 for a component above 0.9999.
void sgcelln(const Vec3& x, Vec3& y);

// Packed rotation of each of the first nsym operators.
void packrot(int nsym, const OperatorTable& jrt, std::array<int, kMaxOperators>& irot);

// The symmetry copies of x. neq = -1 on entry asks for the full list, in which copies that coincide with
// the first carry code 0; any other value asks for the list without duplicates. On return neq is the
// number of entries. Copies are stored as generated (not reduced into the cell); two copies coincide
// when their reductions (sgcelln) differ by less than 0.0002 in every coordinate.
void genatm(const Vec3& x, int ncent, int nsym, const OperatorTable& jrt, int ncv, const CentringVectors& cen,
            int& neq, PositionList& xeq, CodeList& iop);

// Per equivalent position of the group: code jeqv (genatm of a general position), point-operator index
// iopeq (1..65) and determinant deteq (+-1) of its rotation; irot: packed rotations of the operators.
void getspninv(int ncent, int nsym, const OperatorTable& jrt, int ncv, const CentringVectors& cen,
               std::array<int, kMaxOperators>& irot, int& neq, CodeList& jeqv,
               std::array<float, kMaxEquivalents>& deteq, CodeList& iopeq);

using OperationFlags = std::array<int, 2 * kMaxOperators>;
using SpinFlips = std::array<float, kMaxSpinFlips>;
using UniqueNames = std::array<std::string, kMaxSpinFlips>;

// Chooses the unique operations of the group with their flags (oprflg) and names (usymop, 8
// characters), appends one name per centring vector 2..ncv, and sets the operation flag of each point
// operation (oprbits); nunq counts the names. With iout above 0 it lists the spin flips (mode 'L') or
// lists them and runs the spin-flip editor on the terminal (mode 'Y'); mode is 'X' afterwards.
void getspnflp(int iout, char& mode, int laue, int ncent, int nsym, const OperatorTable& jrt, int ncv,
               const CentringVectors& cen, OperationFlags& oprbits, int& nunq, UniqueNames& usymop,
               const CodeList& iopeq, SpinFlips& spnflp, std::array<int, kMaxSpinFlips>& oprflg);

// getspnflp, then the spin flip spneq and the moment multiplier mommul (spin flip x determinant) of
// every equivalent position of getspninv.
void magmori(int iout, char& mode, int laue, int ncent, int nsym, const OperatorTable& jrt, int ncv,
             const CentringVectors& cen, int neq, const CodeList& jeqv,
             const std::array<int, kMaxOperators>& irot, OperationFlags& oprbits, SpinFlips& spnflp,
             const std::array<float, kMaxEquivalents>& deteq, const CodeList& iopeq,
             std::array<float, kMaxEquivalents>& spneq, std::array<float, kMaxEquivalents>& mommul,
             int& nunq);

// Checks that the spin flips of the equivalent positions (spneq, for the codes jeqv of getspninv) obey
// the group law: the flip of a product is the product of the flips, with translations taken modulo the
// lattice. Returns the number of ordered pairs of equivalents that break it (0 for a magnetic group).
// Each product is looked up in a hash of (rotation, translation in twelfths), so the cost is O(neq^2).
int spnlaw(int nsym, const OperatorTable& jrt, const CentringVectors& cen, int neq, const CodeList& jeqv,
           const std::array<float, kMaxEquivalents>& spneq);

// The magnetic symmetry block: per phase (index 0..8) the moment multipliers of the equivalent
// positions; the other fields describe the phase handled last.
struct Magsymcom {
  std::array<std::array<float, kMaxEquivalents>, kMaxPhases> mommul{};
  std::array<int, kMaxOperators> irtp{};
  CodeList jeqv{};
  std::array<float, kMaxEquivalents> deteq{};
  std::array<float, kMaxEquivalents> spneq{};
  CodeList iopeq{};
};

// The one magnetic symmetry block of the program.
Magsymcom& magsymcom();

}  // namespace cryst
