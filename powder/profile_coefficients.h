// The profile-coefficient block of powder preparation and its loader: for the histogram being prepared
// the diffractometer constants and, per phase present, the profile type, coefficients and cut-off; per
// phase of the experiment the reciprocal metric, the broadening axis and the sub-cell matrix; the
// lookup tables of time-of-flight phases with negative profile types.
#pragma once

#include <array>
#include <string_view>

#include "cryst/matrix.h"
#include "powder/profile_types.h"
#include "runtime/records/keys.h"

namespace powder {

inline constexpr int kPhases = 9;
inline constexpr int kTables = 9;

struct Darvcomi {
  std::array<cryst::Six, kPhases> metric{};  // packed reciprocal metric per phase
  float difc = 0;
  float difa = 0;
  float zero = 0;  // time of flight microseconds; constant wavelength centidegrees
  std::array<float, 2> lam{};
  std::array<cryst::Vec3, kPhases> axis{};     // broadening axis per phase
  std::array<cryst::Mat3, kPhases> subcell{};  // sub-cell matrix per phase
  std::array<int, kPhases> iptyp{};
  std::array<int, kPhases> ncoef{};
  std::array<Pcof, kPhases> pcof{};
  std::array<float, kPhases> cutoff{};
  float tth = 0;    // bank 2-theta (degrees); constant wavelength: a work word of reflection generation
  float sinth = 0;  // sin(tth/2); constant wavelength: a work word of the d-spacing limit
  float limit = 0;  // work word of the d-spacing limit
  std::array<int, kTables> npab{};
  std::array<LookupTable, kTables> table{};
  Darvcomi() { subcell.fill(cryst::Mat3::identity()); }
};

// The one block of the program.
Darvcomi& darvcomi();

// Loads the block for histogram n of type code htype (4 characters) and lists what it loaded. The phase
// part (metric, axis, sub-cell matrix) is loaded at the first call of the run for the phases whose
// experiment type is above 0; the histogram part at every call for the phases whose histogram flag is
// above 0. Refuses, with a message naming phase and histogram and a stop (status 1): a cut-off of 0 or
// below, more than 36 coefficients, coefficients that would divide by zero, a lookup table that is not
// 2-99 points in ascending order.
void inpprcf(int exp_unit, int list_unit, const runtime::PhaseFlags& exp_types,
             const runtime::PhaseFlags& hist_flags, int histogram, std::string_view htype);
// Forgets that the phase part was loaded (tests; a new run).
void inpprcf_reset();

// Refuses diffractometer constants of the histogram loaded by inpprcf that no position arithmetic can
// take (time of flight: DIFC above 0, DIFA, zero and the bank's 2-theta finite, 0 < 2-theta < 360;
// constant wavelength: wavelengths 0.001 to 100 A, a second one 0 or in that range, a finite zero;
// energy dispersive: 0 < 2-theta < 360), naming the record, with a stop (status 1).
void chkicons(int histogram, std::string_view htype);

// Refuses coefficients of a phase that divide by zero in every reflection (see inpprcf).
void chkpcof(std::string_view htype, int iptyp, const Pcof& pcof, int phase, int histogram);

// w := (v G) / sqrt(v G v), G the full symmetric matrix of the packed metric; w may be v. A metric that
// gives no length (v G v <= 0) gives the zero vector.
void tgvmnor(const cryst::Vec3& v, const cryst::Six& metric, cryst::Vec3& w);

}  // namespace powder
