// Site symmetry and the constraints it puts on refinable parameters: pxucs gives, for a position in a
// space group, which of x, y, z and of U11, U22, U33, U12, U13, U23 are fixed, free or tied; magcs
// gives, for a magnetic structure with given operator signs, which moment components are allowed.
//
// A constraint is an index and a multiplier per parameter: index 0 fixes the parameter (multiplier 0);
// parameters with the same nonzero index vary together, each its multiplier times free variable number
// index. All tables (site symmetries, coordinate, U and moment classes, operator names and matrix
// codes) are the crystallographic library's (cryst/sitesym.h, cryst/magsym.h).
#pragma once

#include <array>
#include <span>
#include <string>

#include "cryst/sitesym.h"

namespace spacegroup {

// Slot 0 is always index 1 with multiplier 1; slots 1-3 are x, y, z; slots 4-9 U11 ... U23.
using ParamIndices = std::array<int, 10>;
using ParamValues = std::array<float, 10>;

// Site symmetry (sytsym) of x with the coordinate and displacement constraints of its class.
void pxucs(const cryst::Vec3& x, int ncent, int nsym, const cryst::OperatorTable& jrt, int ncv,
           const cryst::CentringVectors& cen, int laue, int& mult, ParamIndices& ind, ParamValues& val,
           std::string& symbol, int& isym, cryst::SiteOperations& idup);

// The same, all results in one value.
struct SiteConstraints {
  int mult = 0;
  int isym = 0;
  ParamIndices ind{};
  ParamValues val{};
  std::string symbol;
  cryst::SiteOperations idup{};
};
SiteConstraints pxucs(const cryst::Vec3& x, int ncent, int nsym, const cryst::OperatorTable& jrt, int ncv,
                      const cryst::CentringVectors& cen, int laue);

// The coordinate class (1..28) that point operation 1..64 imposes on a magnetic moment, for operator
// sign +1 (sign above 0) or -1 (the operation combined with time reversal); 0 for an operation outside
// the table (it imposes nothing).
int moment_class(int pointop, float sign);

// The moment constraints (components along the cell axes) of a site: idup as sytsym returns it,
// opmult the operator sign and opnum the point-operator number of each equivalent position (1-based
// equivalents, stored from index 0).
void magcs(const cryst::SiteOperations& idup, std::span<const float> opmult, std::span<const int> opnum,
           std::array<int, 3>& ind, std::array<float, 3>& mul);

}  // namespace spacegroup
