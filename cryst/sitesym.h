// Site symmetry: the point group of a position in a space group (sytsym) and the tables that go with
// it.
//
// The site-symmetry code is a bit set: bit 30 marks a group on hexagonal axes, and each operation that
// leaves the site in place sets the bit of its rotation (entries 1-38 of the point-operator table,
// magsym.h; entries 31-34 share the bits of entries 4-7 and entries 35-38 those of 18-21). The table of
// 151 site symmetries gives for each code its 8-character symbol and four classes: the coordinate class
// and the moment classes without and with spin flip (rows of the coordinate-class table; 0 and -1 mean
// no class), and the displacement class (row of the U-class table).
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "cryst/magsym.h"

namespace cryst {

inline constexpr int kSiteSymmetries = 151;
// Row number returned for a code that is not in the table.
inline constexpr int kSiteNotInTable = 152;
inline constexpr int kHexagonalSiteBit = 0x40000000;
inline constexpr int kCoordinateClasses = 28;
inline constexpr int kUClasses = 29;

struct SiteSymmetry {
  int code;
  std::string_view symbol;  // 8 characters
  int coordinate_class;
  int moment_class;          // an operation without spin flip
  int moment_class_flipped;  // an operation with spin flip
  int u_class;
};

// A term of a constraint class: the multiple factor of free parameter param (1-based), or 0 when param
// is 0.
struct ClassTerm {
  int param;
  float factor;
};
using CoordinateClass = std::array<ClassTerm, 3>;  // x, y, z
using UClass = std::array<ClassTerm, 6>;           // U11, U22, U33, U12, U13, U23

// Row 1..151 of the site-symmetry table.
const SiteSymmetry& site_symmetry(int row);
// Row 1..28 of the coordinate-class table and row 1..29 of the U-class table.
const CoordinateClass& coordinate_class(int row);
const UClass& u_class(int row);
// The site-symmetry row of the point group that point operation 1..64 alone generates.
int site_pointer(int pointop);
// The site-symmetry bit of point operation 1..64 (0 for one that sets no bit).
int site_bit(int pointop);

// Places of the site-fixing operations in the full list of equivalent positions: idup[0] = 1,
// idup[1..n-1] the places, idup[49] = n.
using SiteOperations = std::array<int, 50>;

// Site symmetry of the fractional position x: multiplicity mult, row isym of the site-symmetry table
// (152 when its code is not there, with a message on the terminal and the symbol "ERROR   "), the
// places of the operations that fix the site, and the 8-character symbol. Positions within 0.0002 of
// a special position are taken as on it.
void sytsym(const Vec3& x, int ncent, int nsym, const OperatorTable& jrt, int ncv, const CentringVectors& cen,
            int laue, int& mult, int& isym, SiteOperations& idup, std::string& symbol);

}  // namespace cryst
