// The VRML 1.0 scene NAME.wrl: shapes defined once per atom inside switches that are never shown, and
// one small group per drawing atom that places them with symmetry, centring, inversion and lattice
// translations inside a frame that maps fractional coordinates to Cartesian ones.
#pragma once

#include <array>
#include <vector>

#include "cryst/matrix.h"
#include "runtime/records/keys.h"

namespace structure {

// Writes NAME.wrl for phase iphas (written beside, then renamed into place).
void writvrml(int iuexp, const runtime::PhaseFlags& nphas, int iphas);

// The ellipsoid scale for probability p (reset to 0.5, with a message, outside 0.01 <= p < 1).
float cpellipse(float& p);

// Of the n flagged points of pts (12) keeps the first of equal ones and, with more than two left,
// orders them by their angle around the centroid seen along (h, k, l); n and pts return them.
void vrhklpl(const std::array<int, 3>& ihkl, int& n, const std::array<bool, 12>& flags,
             std::array<cryst::Vec3, 12>& pts);

// Whether vertices i, j, k (0-based) of one central atom's vertex vectors span a face of their hull;
// iv, jv, kv return them in outward order.
bool chkface(const std::vector<cryst::Vec3>& p, int i, int j, int k, int& iv, int& jv, int& kv);

}  // namespace structure
