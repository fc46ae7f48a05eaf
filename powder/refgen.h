// The reflection list of a powder histogram: every reflection of every phase present, down to the
// phase's d-spacing limit, one entry per wavelength, nuclear and magnetic entries apart, each with its
// peak position and the positions where its profile falls to the cut-off, ordered by the low limit.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "cryst/equivrefl.h"
#include "runtime/records/keys.h"

namespace powder {

// Entry codes.
inline constexpr int kNuclearEntry = 21;
inline constexpr int kMagneticEntry = 12;
// Indices the packed word holds.
inline constexpr int kMinPackedIndex = -64;
inline constexpr int kMaxPackedIndex = 63;

// The six arrays of the list, each of the same capacity; entry e (from 1) is element e - 1.
struct ReflectionArrays {
  std::span<int> word;    // packed indices, multiplicity count, phase and wavelength index
  std::span<float> dsp;   // d-spacing, angstrom
  std::span<float> low;   // peak position + low extent
  std::span<float> high;  // peak position + high extent
  std::span<int> order;   // entry numbers in ascending order of the low limit
  std::span<int> code;    // kNuclearEntry or kMagneticEntry
};

// Packs and unpacks an entry's word: bits 0-6 l + 64, 7-13 k + 64, 14-20 h + 64, 21-25 multiplicity
// count, 26-29 phase, 30-31 wavelength index. Indices must lie in -64..63.
void hklpak(int jlam, int iphas, int mult, int h, int k, int l, int& word);
void hklupak(int word, int& jlam, int& iphas, int& mult, cryst::Vec3& x);

// Permutes three integers for a monoclinic unique axis: naxis 1 or -1 none; 2 or -3 (a,b,c) := (b,c,a);
// any other value (c,a,b). naxis and -naxis undo each other.
void swpindx(int naxis, int& a, int& b, int& c);
// Hexagonal to rhombohedral (obverse) indices when rhom is not 0; ierr 1 (indices 0) when -h+k+l is not a
// multiple of 3.
void hxtorh(int rhom, int h, int k, int l, int& jh, int& jk, int& jl, int& ierr);
void hklconv(int h, int k, int l, std::array<float, 4>& x);
// d = 1/sqrt(x G x), 0 when that is 0.
void dspace(const cryst::Six& g, const cryst::Vec3& x, float& d);

// The zone filter of a phase: vector, level and mode ('Y' along the vector, 'N' on the level).
struct ZoneFilter {
  std::array<float, 4> zone{};
  char mode = 'N';
};

// What refgen1 needs of the phase in hand.
struct PhaseGeneration {
  int phase = 0;
  int type = 0;  // phase type in the histogram
  float dlo = 0;
  float dlom = 0;
  int nlam = 0;
  ZoneFilter zone;
  const cryst::MagneticTestSet* magnetic = nullptr;  // type 2 or 3
};

// Tests one set of indices of the phase and appends its entries (nref counts them). More entries than
// the arrays hold, or an entry whose indices the packed word cannot hold, stops the run (status 1).
void refgen1(int h, int k, int l, const PhaseGeneration& g, int& nref, ReflectionArrays& r);

// The index bounds of a phase's wedge: trunc(edge / dlo) + 1 on each axis (for the rhombohedral Laue
// classes 6 and 7, those of the hexagonal cell), held to one beyond the packed range.
void wedge_bounds(int laue, const cryst::Vec3& lengths, const cryst::Vec3& angles, float dlo, int& hmax,
                  int& kmax, int& lmax);

// Visits every set of indices of the Laue class's unique wedge within the bounds, in the list's order:
// visit(h, k, l). For the trigonal classes 6-10 the hexagonal indices go through hxtorh (rhombohedral
// axes for classes 6 and 7), and those it refuses are not visited.
template <class Visit>
void walk_wedge(int laue, int naxis, int hmax, int kmax, int lmax, Visit visit) {
  auto trigonal = [&](int h, int k, int l) {
    int jh = 0, jk = 0, jl = 0, ierr = 0;
    hxtorh(laue == 6 || laue == 7 ? 1 : 0, h, k, l, jh, jk, jl, ierr);
    if (ierr == 0) visit(jh, jk, jl);
  };
  auto s = [](int v) { return v < 0 ? 1 : 0; };
  switch (laue) {
    case 1:
      for (int l = -lmax; l <= lmax; ++l)
        for (int k = -kmax; k <= kmax; ++k)
          for (int h = (k < 0 || (k == 0 && l < 0)) ? 1 : 0; h <= hmax; ++h) visit(h, k, l);
      break;
    case 2: {
      int m1 = hmax, m2 = kmax, m3 = lmax;
      swpindx(naxis, m1, m2, m3);
      for (int u = 0; u <= m1; ++u)
        for (int v = -m2; v <= m2; ++v)
          for (int w = s(v); w <= m3; ++w) {
            int h = u, k = v, l = w;
            swpindx(-naxis, h, k, l);
            visit(h, k, l);
          }
      break;
    }
    case 3:
      for (int l = 0; l <= lmax; ++l)
        for (int h = 0; h <= hmax; ++h)
          for (int k = 0; k <= kmax; ++k) visit(h, k, l);
      break;
    case 4:
    case 11:
      for (int l = 0; l <= lmax; ++l)
        for (int h = 0; h <= hmax; ++h)
          for (int k = h == 0 ? 0 : 1; k <= kmax; ++k) visit(h, k, l);
      break;
    case 5:
    case 12:
      for (int l = 0; l <= lmax; ++l)
        for (int h = 0; h <= hmax; ++h)
          for (int k = 0; k <= h; ++k) visit(h, k, l);
      break;
    case 6:
    case 8:
      for (int l = -lmax; l <= lmax; ++l)
        for (int h = s(l); h <= hmax; ++h)
          for (int k = -((h - 1) / 2); k <= h; ++k) trigonal(h, k, l);
      break;
    case 7:
    case 9:
      for (int l = -lmax; l <= lmax; ++l)
        for (int h = s(l); h <= hmax; ++h)
          for (int k = 0; k <= (l < 0 ? h - 1 : h); ++k) trigonal(h, k, l);
      break;
    case 10:
      for (int l = -lmax; l <= lmax; ++l)
        for (int h = s(l); h <= hmax; ++h)
          for (int k = l < 0 ? 1 : 0; k <= h; ++k) trigonal(h, k, l);
      break;
    case 13:
      for (int h = 0; h <= hmax; ++h)
        for (int k = 0; k <= h; ++k)
          for (int l = 0; l <= (k == h ? h : h - 1); ++l) visit(h, k, l);
      break;
    default:
      for (int h = 0; h <= hmax; ++h)
        for (int k = 0; k <= h; ++k)
          for (int l = 0; l <= k; ++l) visit(h, k, l);
      break;
  }
}

// The entries of one phase (g.phase; its Laue class, unique axis and cell from spgcom and cell):
// refgen1 for every set of indices of its wedge within the bounds of g.dlo.
void refgen_phase(const PhaseGeneration& g, int& nref, ReflectionArrays& r);

// Generates the list of histogram ihst (type htype) into r (capacity r.word.size()), lists the counts
// and CPU times, and writes "HST  n NREF " with the count and the minimum d-spacing.
void refgen(int iuexp, int iulist, const runtime::PhaseFlags& nphas, int ihst, std::string_view htype,
            const std::array<float, 9>& dlimn, ReflectionArrays& r, const std::array<float, 9>& dlimm);

// The extents the limits step used last (kept for the run; tests reset them).
void refgen_reset();

// The largest count the profile file's reflection-range word can address.
inline constexpr int kMaxProfileReflections = 16383;

}  // namespace powder
