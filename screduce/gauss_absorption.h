// Absorption by numerical integration over a product Gauss grid laid into the crystal bounded by its
// faces. The grid reads the face table as the points x with A.x + A4 >= 0 (the crystal reflected
// through its origin) and follows the two rays forwards from each point, which gives the same paths as
// following them backwards through the crystal itself.
#pragma once

#include <span>

namespace screduce {

// Grid set-up from the faces and MU: limits, nodes, weights (summing to VOL) and the distances of every
// point to every face. Lists the limits and the volume.
void absrp1(int unit);

// Transmission T and mean path TBAR of the current reflection (rays of rayscom, MU of abscofcom).
void absrp2(int unit, float& t, float& tbar);

// Gauss-Legendre rule on 0..1: 4 points (code <= 0), 6 (code 1) or 8 (code >= 2); weights sum to 1.
// Returns the number of points.
int table(int code, std::span<float> u, std::span<float> w);

}  // namespace screduce
