// Analytical absorption correction of a crystal bounded by plane faces: the crystal polyhedron is cut
// into regions in which both rays pass one fixed face each, every region into tetrahedra, and the
// integral of exp(-mu L) over each tetrahedron is taken in closed form. The mean path length comes from
// the transmission at mu and at mu + dmu.
#pragma once

#include <array>

namespace screduce {

// mode 2: T and TBAR of the current reflection; any other mode: builds the polyhedron (set-up).
void tompa(int unit, int mode, float& t, float& tbar);

// Integrates over every region of the current reflection into TRANS1, TRANS2 and VOLINT.
void hpg(int unit, int lvert);

// Integral of exp(-u mu L) over the current tetrahedron for u = mu and u = mu + dmu: the path lengths
// at its corners are TETG (ascending, mm) and vt is six times its signed volume.
void tettrhi(float vt, std::array<float, 2>& at);

// Six times the signed volume (P_i - P_l) . ((P_j - P_i) x (P_k - P_i)) of region vertices i, j, k, l,
// in extended precision.
float vlttrhd(int i, int j, int k, int l);

// Largest face-list length of the triangulation in the run (the end-of-run statistics).
int hpg_ijmax();

// Number of reflections corrected with a volume error above 1 % in the run.
int hpg_volume_warnings();

}  // namespace screduce
