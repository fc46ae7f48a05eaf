// The reflection list of a powder histogram: every reflection of every phase present, down to the
// phase's d-spacing limit, one entry per wavelength, nuclear and magnetic entries apart, each with its
// peak position and the positions where its profile falls to the cut-off, ordered by the low limit.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "cryst/equivrefl.h"
#include "runtime/keys.h"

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

// Generates the list of histogram ihst (type htype) into r (capacity r.word.size()), lists the counts
// and CPU times, and writes "HST  n NREF " with the count and the minimum d-spacing.
void refgen(int iuexp, int iulist, const runtime::PhaseFlags& nphas, int ihst, std::string_view htype,
            const std::array<float, 9>& dlimn, ReflectionArrays& r, const std::array<float, 9>& dlimm);

// The extents the limits step used last (kept for the run; tests reset them).
void refgen_reset();

// The largest count the profile file's reflection-range word can address.
inline constexpr int kMaxProfileReflections = 16383;

}  // namespace powder
