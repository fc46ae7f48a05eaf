// The beam directions of the current reflection as the absorption models take them, unit vectors in
// the frame of the crystal faces (the cell's Cartesian frame, orientation removed): the incident beam
// and the diffracted beam reversed, so that a model that follows each vector backwards from a point of
// the crystal meets the entry and the exit surface. Both point towards the crystal; the diffracted beam
// itself is -diffr, and -diffr - incid = 2 sin(theta) times the unit scattering vector.
#pragma once

#include "cryst/matrix.h"

namespace screduce {

struct Rayscom {
  cryst::Vec3 incid{};  // words 1-3
  cryst::Vec3 diffr{};  // words 4-6: the diffracted beam reversed
};

inline Rayscom& rayscom() {
  static Rayscom block;
  return block;
}

}  // namespace screduce
