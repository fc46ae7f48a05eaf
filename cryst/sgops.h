// Space-group operator generation: the second half of the symbol interpreter (sgroup.h). Each rotation,
// screw, mirror or glide character of a classified symbol yields a generator, an augmented 4 x 4
// matrix; the generators are multiplied with the operators already found until the set is closed, and
// the result is turned into the integer operator table.
//
// Only one operator of each pair R, -R is kept: a generator or product whose rotation is the negative
// of a stored one sets the centric flag instead (the inversion lies at the origin).
#pragma once

#include <array>

namespace cryst {

inline constexpr int kMaxOperators = 24;

// Operator table jrt(row, column, operator), 3 x 5 x 24 32-bit integers. Columns 1-3: the rotation
// (x' = R x + t), column 4: the translation in twelfths 0..11, column 5: rotation code, translation
// code, operator flag.
struct OperatorTable {
  std::array<int, 3 * 5 * kMaxOperators> v{};
  int& operator()(int row, int col, int op) { return v[(row - 1) + 3 * (col - 1) + 15 * (op - 1)]; }
  int operator()(int row, int col, int op) const { return v[(row - 1) + 3 * (col - 1) + 15 * (op - 1)]; }
};

// Centring vectors cen(component, vector), 3 x 4 reals; vector 1 is (0,0,0).
struct CentringVectors {
  std::array<float, 3 * 4> v{};
  float& operator()(int comp, int vec) { return v[(comp - 1) + 3 * (vec - 1)]; }
  float operator()(int comp, int vec) const { return v[(comp - 1) + 3 * (vec - 1)]; }
};

// Work matrices w(row, column, slot), 5 x 4 x 25 reals. Rows 1-3: rotation and translation (column
// 4, fractions of the cell edges); row 4: 0 0 0 1; row 5: rotation code, translation code.
// 24 slots for operators and a 25th where a candidate product is formed.
inline constexpr int kWorkSlots = 25;
struct WorkMatrices {
  std::array<float, 5 * 4 * kWorkSlots> v{};
  float& operator()(int row, int col, int slot) { return v[(row - 1) + 5 * (col - 1) + 20 * (slot - 1)]; }
  float operator()(int row, int col, int slot) const {
    return v[(row - 1) + 5 * (col - 1) + 20 * (slot - 1)];
  }
};

// Character codes of a space-group symbol (upper and lower case alike).
namespace sgcode {
inline constexpr int kBlank = 1, kC = 2, kB = 3, kA = 4, kP = 5, kF = 6, kI = 7, kR = 8, kM = 9, kN = 10,
                     kD = 11, k1 = 12, k2 = 13, k3 = 14, k4 = 15, k5 = 16, k6 = 17, kMinus = 18, kSlash = 19,
                     kH = 20, kDot = 21, kTab = 33;
// The code of a character, 0 when it is outside the alphabet.
int of(char ch);
// Lattice letters and glide letters: codes 2 to 11.
inline bool letter(int code) {
  return code >= kC && code <= kD;
}
}  // namespace sgcode

// The fields of a symbol: l(position, field) for positions 1-4 and fields 1-4, 0 where there is no
// character (also for positions beyond 4).
struct SymbolFields {
  std::array<int, 16> v{};
  int& at(int pos, int field) { return v[(pos - 1) + 4 * (field - 1)]; }
  int operator()(int pos, int field) const {
    return pos >= 1 && pos <= 4 && field >= 1 && field <= 4 ? v[(pos - 1) + 4 * (field - 1)] : 0;
  }
};

// Origin-shift table d(component, direction): column j holds the translation given to the generator of
// the j-th symmetry direction.
struct OriginShifts {
  std::array<float, 9> v{};
  float& operator()(int i, int j) { return v[(i - 1) + 3 * (j - 1)]; }
  float operator()(int i, int j) const { return v[(i - 1) + 3 * (j - 1)]; }
};

// What the classification of a symbol hands to the generation step.
struct Classified {
  SymbolFields l;
  int fields = 0;  // field count, lattice included
  int laue = 0;
  int lcent = 0;
  OriginShifts d;
  int dglides = 0;     // operator fields beginning with d (orthorhombic symbols)
  bool cubic = false;  // start from the three-fold axis along [111]
};

// Writes a generator into the slot: rotation rows, translation 0, row 4 = (0,0,0,1), its rotation code
// and translation code 0.
void sgrmat(WorkMatrices& w, int slot, float r11, float r12, float r13, float r21, float r22, float r23,
            float r31, float r32, float r33);
// slot c := slot b x slot a (translation R_b t_a + t_b, reduced to twelfths in 0..1), with its codes.
void sgmtml(WorkMatrices& w, int a, int b, int c);
// Checks the translations of the new slot k against the stored slot l with the same or the negated
// rotation; sets error 18 and, when the error unit is above 0, prints the conflict.
void sgtrcf(int field, const WorkMatrices& w, int k, int l, int lcent, int laue, int& error, int error_unit);
// Operator flag of a rotation code, -1.0 when the code is not in the table.
float sgoprn(float rotation_code);

// Generates and closes the operator set of a classified symbol in the work matrices. Returns the error
// number that stopped generation (0 for none); a translation conflict does not stop generation and
// is returned in conflict (18) instead. The centric flag is set when an inversion is found.
int sggen(const Classified& s, const CentringVectors& cen, int ncv, int& ncent, WorkMatrices& w, int& nops,
          int& conflict, int error_unit);

// Converts the first nops work slots into the operator table. A rotation code missing from the flag
// table stores flag -1 and writes a line on standard output.
void sgconv(const WorkMatrices& w, int nops, OperatorTable& jrt);

}  // namespace cryst
