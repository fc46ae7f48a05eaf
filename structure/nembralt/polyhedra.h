// Coordination polyhedra: the polyhedron-vertex list (vectors from a central atom to its neighbours)
// and its sub-menu (command P). The faces are not stored; the scene writer finds them.
#pragma once

#include "cryst/matrix.h"
#include "structure/nembralt/designators.h"

namespace structure {

void vrpoly();
// Adds the vertices at bnd +- toler around the central atoms matched by the first designator.
void polyvr(const Designator& centre, const Designator& vertex, float bnd, float toler);
void delpoly();
// True when central atom iatm has no vertex with this vector (within 0.0001 on each axis).
bool vrckply(int iatm, const cryst::Vec3& vec);

}  // namespace structure
