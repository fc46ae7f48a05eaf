/*
 * Works out, per phase, how far below a histogram's minimum d-spacing reflections must be
 * generated, and the coefficients of a reflection-count estimate. adjdmin turns dmin into a peak
 * position for the geometry (time of flight, constant wavelength or energy dispersive) and asks
 * prowdt for the profile extents there. It then converts the extended position back to a
 * d-spacing, using the shared darvcomi record for instrument constants and writing the working
 * position into it. calsref reads each phase's cell and symmetry from the experiment file. It
 * scales the cell volume and face area by Laue-class multiplicity and centring counts.
 */
#include "powder/reflimits.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "cryst/cell.h"
#include "cryst/spacegroup_record.h"
#include "runtime/records/record_values.h"
#include "powder/profile_coefficients.h"
#include "powder/profile_dispatch.h"
#include "powder/profile_errors.h"
#include "runtime/fio.h"
#include "runtime/records/keyed_store.h"
#include "runtime/stop.h"
#include "runtime/files/system.h"
#include "runtime/trig.h"
#include "runtime/files/units.h"

namespace powder {

namespace {

// The upper bounds are 175° 2θ in centidegrees (halved and divided by 100 to give θ) and 250 keV.
// E·λ = 12.398 keV·Å converts energy to wavelength.
constexpr float kHighestCentidegrees = 17500.0f;
constexpr float kHighestKev = 250.0f;
constexpr float kKevAngstrom = 12.398f;

// Multiplicity sums per Laue class 1-14 and the lattice-point counts per centring 1-7.
constexpr std::array<int, 14> tlaue = {2, 4, 8, 8, 16, 6, 12, 6, 12, 12, 12, 24, 24, 24};
constexpr std::array<int, 14> t2laue = {4, 4, 6, 8, 8, 6, 6, 6, 6, 6, 6, 8, 8, 8};
constexpr std::array<int, 7> tlcent = {1, 2, 2, 2, 2, 4, 3};

// Converts 1-based phase, Laue-class and centring numbers to array indices; index1 must be at
// least 1.
std::size_t at(int index1) {
  return static_cast<std::size_t>(index1 - 1);
}

}  // namespace

void adjdmin(int iulist, const runtime::PhaseFlags& nphas, std::string_view htype, float dmin,
             std::array<float, 9>& dlim) {
  Darvcomi& dc = darvcomi();
  const char geometry = runtime::type_char(htype, 3);
  if (dmin <= 0.0f && (geometry == 'T' || geometry == 'E')) {
    runtime::write_unit(runtime::kUnitOut, "(A,/,A)",
                        {" **** The minimum d-spacing of this histogram is 0 or below ****",
                         " Set it above 0 before preparing a time-of-flight or energy-dispersive histogram"});
    runtime::stop("Program terminated in ADJDMIN", runtime::kStopFailed);
  }
  // The d-spacing of a peak at the limit, for the extent search.
  float dpeak = dmin;
  if (geometry == 'T') {
    dc.limit = dc.difc * dmin + dc.difa * dmin * dmin + dc.zero;
  } else if (geometry == 'C') {
    // Bragg's law gives sin θ = λ/(2d). When s >= 1 or dmin <= 0 there is no angle, so the limit
    // becomes 175°. Example: λ 1.54, dmin 1.0 gives s 0.77, θ ≈ 50.35°, and a limit ≈ 10070 +
    // zero.
    const float s = dmin > 0.0f ? dc.lam[0] * 0.5f / dmin : 1.0f;
    dc.sinth = s;
    dc.limit = s >= 1.0f ? kHighestCentidegrees : 200.0f * runtime::asind(s) + dc.zero;
    // A dmin of 0 or below has no peak, so the profile is evaluated at the d-spacing of the 175°
    // limit instead.
    if (dmin <= 0.0f) dpeak = dc.lam[0] / (2.0f * runtime::sind(kHighestCentidegrees / 200.0f));
  } else if (geometry == 'E') {
    // dc.sinth holds the fixed detector angle's sine here. The check above guarantees dmin > 0.
    dc.limit = kKevAngstrom / (2.0f * dmin * dc.sinth);
  }
  const float start = dc.limit;
  const cryst::Spgcom& sg = cryst::spgcom();
  // A peak at the limit is taken as 0 0 1: the 0 0 0 of no reflection has no strain or direction terms.
  const cryst::Vec3 hkl{0.0f, 0.0f, 1.0f};
  for (int p = 1; p <= 9; ++p) {
    if (nphas[at(p)] <= 0) continue;
    const std::size_t i = at(p);
    profile_site().phase = p;
    float position = start;
    float tmin = 0, tmax = 0, ttop = 0;
    if (geometry == 'T') {
      int iptyp = dc.iptyp[i];
      // A negative profile type refers to lookup table -iptyp. adjpcof adjusts that phase's
      // coefficients at dmin and returns a shift added to this phase's start position. prowdt then
      // gets the positive type.
      if (iptyp < 0) {
        const std::size_t t = at(-iptyp);
        float shift = 0;
        adjpcof(iptyp, dc.npab[t], dc.table[t], shift, dc.pcof[i], dmin);
        position += shift;
      }
      prowdt(htype, std::abs(iptyp), dc.pcof[i], dc.axis[i], dc.subcell[i], sg.laue[i], sg.naxis[i], hkl,
             0.5f, dc.cutoff[i], dmin, dc.tth, dc.sinth, tmin, tmax, ttop);
      // The difa term uses dmin rather than solving the quadratic for the new d.
      dlim[i] = (position - tmax - dc.difa * dmin * dmin - dc.zero) / dc.difc;
    } else if (geometry == 'C') {
      prowdt(htype, dc.iptyp[i], dc.pcof[i], dc.axis[i], dc.subcell[i], sg.laue[i], sg.naxis[i], hkl, 0.5f,
             dc.cutoff[i], dpeak, position - dc.zero, dc.sinth, tmin, tmax, ttop);
      // The result is held at 175° before Bragg's law converts it back, so sind never sees an
      // angle past the range.
      position = std::min(position - tmin - dc.zero, kHighestCentidegrees);
      dlim[i] = dc.lam[0] / (2.0f * runtime::sind(position / 200.0f));
    } else if (geometry == 'E') {
      prowdt(htype, dc.iptyp[i], dc.pcof[i], dc.axis[i], dc.subcell[i], sg.laue[i], sg.naxis[i], hkl, 0.5f,
             dc.cutoff[i], dmin, dc.tth, dc.sinth, tmin, tmax, ttop);
      position = std::min(position + tmax, kHighestKev);
      dlim[i] = kKevAngstrom / (2.0f * dc.sinth * position);
    }
    // Each phase starts again from start, so this stored value is the last phase's position.
    dc.limit = position;
    runtime::write_unit(iulist, "(' Minimum d-spacing used to generate reflections ',F8.4,' for phase',I2)",
                        {dlim[i], p});
  }
}

void calsref(int iuexp, int ihst, std::array<float, 9>& an, std::array<float, 9>& bn,
             std::array<float, 9>& am, std::array<float, 9>& bm) {
  const float pi = 4.0f * std::atan(1.0f);
  const float c = 4.0f * pi / 3.0f;
  // When the histogram has no NPHAS record, the experiment-wide one is copied and written under
  // the histogram's key, so later reads find it.
  const std::string key = runtime::hstkey(ihst) + " NPHAS";
  std::string value(68, ' ');
  if (runtime::readexp(iuexp, key, value) != 0) {
    value.assign(68, ' ');
    runtime::readexp(iuexp, " EXPR NPHAS ", value);
    runtime::writexp(iuexp, key, value);
  }
  runtime::PhaseFlags types{};
  if (runtime::read_format(
          "(9I5)", value,
          {types[0], types[1], types[2], types[3], types[4], types[5], types[6], types[7], types[8]}) > 0)
    runtime::badfield(value, "(9I5)");
  for (int p = 1; p <= 9; ++p) {
    const std::size_t i = at(p);
    // The coefficients are zeroed first, so absent phases and phases skipped below contribute 0 to
    // the estimate.
    an[i] = bn[i] = am[i] = bm[i] = 0.0f;
    const int type = types[i];
    if (type <= 0) continue;
    const std::string crs = runtime::crskey(p);
    cryst::Vec3 len{}, ang{};
    runtime::read_value(iuexp, crs + "ABC   ", "(3F10.0)", {len[0], len[1], len[2]});
    runtime::read_value(iuexp, crs + "ANGLES", "(3F10.0)", {ang[0], ang[1], ang[2]});
    cryst::symminp(iuexp, p, cryst::spgcomi(), cryst::spgchri());
    cryst::Six metric{};
    float volume = 0;
    cryst::celvol(len, ang, metric, volume);
    // The sum of the three face areas ab sin γ + ac sin β + bc sin α is half the cell's surface.
    const float area = len[0] * len[1] * runtime::sind(ang[2]) + len[0] * len[2] * runtime::sind(ang[1]) +
                       len[1] * len[2] * runtime::sind(ang[0]);
    const int laue = cryst::spgcomi().laue;
    const int centring = cryst::spgcomi().lcent;
    if (laue < 1 || laue > 14 || centring < 1 || centring > 7) continue;
    // For example, cubic class 14 with primitive centring (count 1) and V = 64 gives a =
    // 4.18879·64/24 ≈ 11.17.
    const float a = c * volume / static_cast<float>(tlaue[at(laue)] * tlcent[at(centring)]);
    const float b = pi * area / static_cast<float>(tlcent[at(centring)] * t2laue[at(laue)]);
    // Nuclear phases fill an and bn, magnetic-only phases fill am and bm, and nuclear-magnetic
    // phases fill both pairs.
    if (type != runtime::kPhaseMagnetic) {
      an[i] = a;
      bn[i] = b;
    }
    if (type == runtime::kPhaseNuclearMagnetic || type == runtime::kPhaseMagnetic) {
      am[i] = a;
      bm[i] = b;
    }
  }
}

}  // namespace powder
