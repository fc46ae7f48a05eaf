// The crystal faces of the plane-face absorption models: read from the experiment file in one of four
// descriptions and turned into one face table (block planescom): per face the outward unit normal
// A1..A3 in the frame of the cell's Cartesian axes and the distance A4 of the plane from the crystal's
// origin in mm, so that a point x lies inside the crystal when A.x <= A4 for every face.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "cryst/matrix.h"

namespace screduce {

// One face as the Miller-index descriptions give it: h, k, l and the distance.
using FaceHkld = std::array<float, 4>;

// Reads the faces of crystal 1 of phase 1 and fills the face table and NFACE. b is B of phase 1 without
// orientation, transposed in storage (as the run keeps it); conv divides all distances and points.
void planin(int iuexp, int iulist, int iterm, const cryst::Mat3& b, int ihst, const std::string& abstype,
            float conv, int iangpr);

// Face table from the h, k, l, distance list: normal = B (h, k, l) normalised, the reciprocal-lattice
// vector of the plane (bt is B transposed in storage), A4 = the distance; lists the planes and, with
// iangpr >= 1, the interplanar angles.
void angle(int iulist, const std::vector<FaceHkld>& faces, const cryst::Mat3& bt, int iangpr);

// Lists the face table (the planes in the crystal frame).
void list_planes(int iulist);

}  // namespace screduce
