// VELTAN, the Fourier-map peak search: the run (veltan), the search of one map (veltr), the symmetry
// look-ups of a grid point in the stored box (mapchk2: first equivalent found, mapchk: smallest stored
// index) and the index sort of the peak table (sort1r).
#pragma once

#include <array>
#include <initializer_list>
#include <span>

#include "cryst/matrix.h"

namespace structure {

inline constexpr int kNotInMap = 1000000000;
inline constexpr int kMaxPeaks = 225;

// The run's settings.
struct Veltdt {
  float pkmin = 0;
  int npeak = 0;
  bool lsave = false;
  int ifirst = 0;
  cryst::Vec3 abc{};
  cryst::Vec3 cellang{};
};
Veltdt& veltdt();

// The map's grid: the file's triples in storage order, then the stored box and grid in crystal order.
struct A2002 {
  std::array<int, 3> ndiv{};
  std::array<int, 3> istart{};
  std::array<int, 3> npts{};
  std::array<int, 3> lbox{};
  std::array<int, 3> ubox{};
  std::array<float, 3> fdiv{};
  int nrho = 0;
};
A2002& a2002();

// The stored index (from 1) of the crystal-order grid point (i, j, k) inside the box.
int stored_index(int i, int j, int k, int msect);

// First symmetry equivalent of grid point (i, j, k) inside the box, trying operators from lsym on
// (lsym returns the last one tried); iloc = its stored index or kNotInMap. Uses cryst::spgcomi().
void mapchk2(int& lsym, int i, int j, int k, int& iloc, int msect);
// The smallest stored index among all equivalents of (i, j, k) inside the box, or kNotInMap.
void mapchk(int i, int j, int k, int& iloc, int msect);

// Sorts n entries by key, ascending (equal negative keys keep their order); work (2n) receives the
// index in its first n places; with ncomp >= 0 key is rearranged, and the first ncomp companions.
void sort1r(int n, int ncomp, std::span<float> key, std::span<float> work,
            std::initializer_list<std::span<float>> comps);

// The search of the map open on iufmp for phase iphas, into rho (nrho x npts(3) values).
void veltr(int iuexp, int iulist, int iterm, int iphas, int iufmp, std::span<float> rho);

// The program.
void veltan();

}  // namespace structure
