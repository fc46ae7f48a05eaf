// NEMBRALT: one phase of an experiment as a VRML scene (atoms as thermal ellipsoids or spheres, bonds,
// coordination polyhedra, magnetic moments, the unit cell, lattice planes and Fourier-map contours),
// chosen through a one-letter command loop.
#pragma once

namespace structure {

void nembralt();

}  // namespace structure
