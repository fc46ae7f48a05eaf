#include "powder/profile_dispatch.h"

#include <algorithm>
#include <cmath>

#include "powder/axial.h"
#include "powder/cw_profiles.h"
#include "powder/ed_profile.h"
#include "powder/profile_errors.h"
#include "powder/spline.h"
#include "powder/tof_profiles.h"
#include "runtime/fio.h"
#include "runtime/format.h"
#include "runtime/stop.h"
#include "runtime/units.h"

namespace powder {

namespace {

enum class Kind { tof, cw, ed, unknown };

Kind kind_of(std::string_view htype) {
  const auto at = [&](std::size_t i) { return i < htype.size() ? htype[i] : ' '; };
  if (at(2) == 'T') return Kind::tof;
  const char r = at(1);
  const char g = at(2);
  if ((r == 'N' || r == 'X') && g == 'C') return Kind::cw;
  if (r == 'X' && g == 'E') return Kind::ed;
  return Kind::unknown;
}

[[noreturn]] void unknown_shape(int iptyp) {
  runtime::write_unit(runtime::kUnitOut,
                      "(' **** Unknown peak shape function',I3,' - Programmer error ****')", {iptyp});
  runtime::stop("", runtime::kStopFailed);
}

// Bounds that make the extent search end whatever the profile: strides while bracketing the maximum,
// outward steps on each side, and halvings of any bisection.
constexpr int kMaxStrides = 20000;
constexpr int kMaxOutward = 2000;
constexpr int kMaxHalvings = 200;

// Pseudo-Voigt points one extent search may sum in all. A sane peak takes a few hundred evaluations of
// at most 500 axial-divergence points; coefficients that make a peak extremely asymmetric for its width
// (an asymmetry of 1E30, a wavelength near 0) ask up to 100001 Simpson points for each of some 24000
// evaluations, a minute for one peak. Such a peak is refused when the search has spent this much.
constexpr long long kMaxExtentPoints = 2000000;

int evaluations = 0;

}  // namespace

void prcalc(std::string_view htype, int iptyp, const Pcof& pcof, const cryst::Vec3& axis,
            const cryst::Mat3& subcell, int laue, int naxis, const cryst::Vec3& hkl, float dsp, float tth,
            float sinth, float dt, float& func, float& dfdt) {
  switch (kind_of(htype)) {
    case Kind::tof:
      switch (iptyp) {
        case 1:
          return expgaus(pcof, axis, hkl, dsp, dt, func, dfdt);
        case 2:
          return ikcarvt(pcof, axis, hkl, dsp, sinth, dt, func, dfdt);
        case 3:
          return expstvgt(pcof, axis, subcell, hkl, dsp, dt, func, dfdt);
        case 4:
          return expstvts(pcof, axis, subcell, laue, naxis, hkl, dsp, dt, func, dfdt);
        default:
          unknown_shape(iptyp);
      }
    case Kind::cw:
      switch (iptyp) {
        case 1:
          return simgaus(pcof, tth, dt, func, dfdt);
        case 2:
          return pscvgt(pcof, axis, subcell, hkl, dsp, tth, dt, func, dfdt);
        case 3:
          return psvgtfcj(pcof, axis, subcell, hkl, dsp, tth, dt, func, dfdt);
        case 4:
          return psvfcjs(pcof, axis, subcell, laue, naxis, hkl, dsp, tth, dt, func, dfdt);
        default:
          unknown_shape(iptyp);
      }
    case Kind::ed: {
      if (iptyp != 1) unknown_shape(iptyp);
      const float kev = 12.398f / (2.0f * dsp * sinth);
      return edsgaus(pcof, axis, hkl, dsp, kev, dt, func, dfdt);
    }
    case Kind::unknown:
      break;  // no profile function: func and dfdt stay as they were
  }
}

void prowdt(std::string_view htype, int iptyp, const Pcof& pcof, const cryst::Vec3& axis,
            const cryst::Mat3& subcell, int laue, int naxis, const cryst::Vec3& hkl, float step, float cutoff,
            float dsp, float tth, float sinth, float& tmin, float& tmax, float& ttop) {
  evaluations = 0;
  if (kind_of(htype) == Kind::unknown) {
    tmin = tmax = ttop = 0.0f;
    return;
  }
  float func = 0;
  float dfdt = 0;
  long long points = 0;
  const bool cw = kind_of(htype) == Kind::cw;
  const auto eval = [&](float t) {
    ++evaluations;
    prcalc(htype, iptyp, pcof, axis, subcell, laue, naxis, hkl, dsp, tth, sinth, t, func, dfdt);
    if (cw && iptyp == 2) {
      points += pscvgt1_last_points();
    } else if (cw && (iptyp == 3 || iptyp == 4)) {
      points += std::max(1, psvfcj_last_size() / 2);
    } else {
      ++points;
    }
    if (points > kMaxExtentPoints) {
      profile_fault("coefficients",
                    runtime::fmt("(A,3I4,A,I0,A)",
                                 {"make the peak of reflection", static_cast<int>(hkl[0]),
                                  static_cast<int>(hkl[1]), static_cast<int>(hkl[2]),
                                  " too wide or too asymmetric to find its extent (more than ",
                                  static_cast<int>(kMaxExtentPoints), " profile points)"}));
    }
  };
  const float stride = 5.0f * step;
  const float hchwdt = step / 2.0f;

  // Brackets of the maximum: above it the slope with respect to the position is >= 0, below it <= 0.
  float h = 0.0f;
  eval(h);
  for (int i = 0; dfdt < 0.0f && i < kMaxStrides; ++i) {
    h += stride;
    eval(h);
  }
  float l = 0.0f;
  eval(l);
  for (int i = 0; dfdt > 0.0f && i < kMaxStrides; ++i) {
    l -= stride;
    eval(l);
  }
  for (int i = 0; h - l > hchwdt && i < kMaxHalvings; ++i) {
    const float m = l + (h - l) / 2.0f;
    eval(m);
    if (dfdt < 0.0f) {
      l = m;
    } else {
      h = m;
    }
  }
  ttop = l + (h - l) / 2.0f;
  eval(ttop);
  const float edge = func * cutoff;

  // Low side: outward in strides that grow by one stride each time, then bisection of the crossing.
  float tlowo = l;
  bool crossed = false;
  float outer = l;
  for (int k = 1; k <= kMaxOutward; ++k) {
    const float t = tlowo - static_cast<float>(k) * stride;
    eval(t);
    if (func > edge) {
      tlowo = t;
    } else {
      outer = t;
      crossed = true;
      break;
    }
  }
  if (crossed) {
    for (int i = 0; tlowo - outer > hchwdt && i < kMaxHalvings; ++i) {
      const float m = outer + (tlowo - outer) / 2.0f;
      eval(m);
      if (func > edge) {
        tlowo = m;
      } else {
        outer = m;
      }
    }
    tmin = outer + (tlowo - outer) / 2.0f;
  } else {
    tmin = l;
  }

  // High side, the same upwards from the upper bracket.
  float thigho = h;
  crossed = false;
  outer = h;
  for (int k = 1; k <= kMaxOutward; ++k) {
    const float t = thigho + static_cast<float>(k) * stride;
    eval(t);
    if (func > edge) {
      thigho = t;
    } else {
      outer = t;
      crossed = true;
      break;
    }
  }
  if (crossed) {
    for (int i = 0; outer - thigho > hchwdt && i < kMaxHalvings; ++i) {
      const float m = thigho + (outer - thigho) / 2.0f;
      eval(m);
      if (func > edge) {
        thigho = m;
      } else {
        outer = m;
      }
    }
    tmax = thigho + (outer - thigho) / 2.0f;
  } else {
    tmax = h;
  }
}

void adjpcof(int iptyp, int npab, const LookupTable& table, float& dtof, Pcof& pcof, float dsp) {
  if (iptyp > -1 || iptyp < -4) return;
  const auto interp = [&](int column) {
    float v = 0;
    const auto c = static_cast<std::size_t>(column - 1);
    splint(npab, table.x, table.y[c], table.y2[c], dsp, v);
    return v;
  };
  switch (iptyp) {
    case -1:
      for (int i = 0; i < 4; ++i) pcof[static_cast<std::size_t>(i)] = 0.0f;
      dtof = interp(1);
      pcof[0] = interp(2);
      pcof[2] = interp(3);
      break;
    case -2:
      for (int i = 0; i < 4; ++i) pcof[static_cast<std::size_t>(i)] = 0.0f;
      dtof = interp(1);
      pcof[0] = interp(2);
      pcof[2] = interp(3);
      pcof[3] = interp(4);
      break;
    default:  // -3, -4
      for (int i = 0; i < 3; ++i) pcof[static_cast<std::size_t>(i)] = 0.0f;
      dtof = interp(1);
      pcof[0] = interp(2);
      pcof[1] = interp(3);
      break;
  }
}

int prowdt_evaluations() {
  return evaluations;
}

}  // namespace powder
