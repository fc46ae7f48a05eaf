// Bonds drawn as cylinders: the bond list and its sub-menu (command B). A bond is kept once by its
// midpoint (within 0.0001 on each axis), whichever end it was found from.
#pragma once

#include <string_view>
#include <vector>

#include "cryst/matrix.h"
#include "structure/nembralt/designators.h"

namespace structure {

void vrbond();
// Adds the bonds of length bnd +- toler and radius dia between the origin atoms and the equivalents
// of the target atoms.
void bndvr(const Designator& origin, const Designator& target, float bnd, float toler, float dia);
void delbnd();
// True when no bond has this midpoint.
bool vrckbnd(const cryst::Vec3& mid);

// The listing of the bond and polyhedron menus: pages of 40 entries, two to a line.
struct ListRow {
  int origin, target;
  float dist;
  cryst::Vec3 vec;
};
void list_pairs(const std::vector<ListRow>& rows, std::string_view names_format);

}  // namespace structure
