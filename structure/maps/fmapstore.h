// The loaded Fourier map of the structure-scene program: the 16-bit store (fmapcom) with its grid and
// extremes (fmpdatcom), filled by redfmp from a map file, and the density at any fractional position
// found through the map's space-group symmetry and interpolated (getrho).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "cryst/spacegroup_record.h"

namespace structure {

// Largest map the store takes.
inline constexpr long long kMapStoreSize = 5000000;

// Grid and extremes of the loaded map, triples in crystal-axis order (x, y, z); the extremes rescaled.
struct Fmpdatcom {
  float rhomin = 0;
  float rhomax = 0;
  float rhorng = 0;
  std::array<int, 3> ndiv{};
  std::array<int, 3> istart{};
  std::array<int, 3> npts{};
};
Fmpdatcom& fmpdatcom();

// The map in crystal-axis order, x fastest; q stands for rhomin + (q/32767 + 1) rhorng/2.
struct Fmapcom {
  std::vector<std::int16_t> rhomap;
};
Fmapcom& fmapcom();

// The space group the loaded map is read through (Patterson symmetry for Patterson-type maps). Kept
// apart from the phase's own description so that the atoms of a scene keep their space group.
cryst::Spgcomi& fmapsym();

// Loads the map open on iunit for phase iphas: checks the header, applies the decade scale, lists the
// map parameters on the terminal, fills the store and closes the file. work holds at least nrho values.
// Returns the rescaled extremes and the scale factor applied.
void redfmp(int iuexp, int iunit, std::span<float> work, int iphas, float& rhomin, float& rhomax,
            float& scale);

// The decade scale factor of a map with these extremes: 1 for a largest magnitude of about 0.3 to 30,
// else the power of ten that brings it into that decade (at most 1E+38); 1 for a map without magnitude.
float map_scale(float rhomax, float rhomin);

// Density at fractional position x: 0 and rho when an equivalent lies in the stored map, 1 (rho = 0)
// when none does.
int getrho(const std::array<float, 3>& x, float& rho);

// The operator and centring vector getrho starts from (the ones that served last), and whether the
// last success went through the inversion; tests reset and read them.
struct GetrhoState {
  int ksym = 1;
  int kcen = 1;
  bool inverted = false;
};
GetrhoState& getrho_state();

}  // namespace structure
