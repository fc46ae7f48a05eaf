#include "powder/profile_dispatch.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "powder/axial.h"
#include "powder/btb_exponentials.h"
#include "powder/cw_profiles.h"
#include "powder/ed_profile.h"
#include "powder/profile_errors.h"
#include "powder/spline.h"
#include "powder/tof_profiles.h"
#include "runtime/fio.h"
#include "runtime/records/format.h"
#include "runtime/stop.h"
#include "runtime/files/units.h"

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

namespace {

// The extent search over any evaluator: full(t, func, dfdt) evaluates the profile at offset t; exceeds(t,
// edge) tells whether its value there is above edge (the same answer as full's value).
template <class Evaluator>
void search_extents(Evaluator& ev, float step, float cutoff, float& tmin, float& tmax, float& ttop) {
  float func = 0;
  float dfdt = 0;
  // Every point visited counts its pseudo-Voigt points as a full evaluation would (a point settled from
  // bounds leaves the same rule size behind).
  long long points = 0;
  const auto& rule = ev.rule();
  const bool cw = kind_of(rule.htype) == Kind::cw;
  const auto count = [&] {
    if (cw && rule.iptyp == 2) {
      points += pscvgt1_last_points();
    } else if (cw && (rule.iptyp == 3 || rule.iptyp == 4)) {
      points += std::max(1, psvfcj_last_size() / 2);
    } else {
      ++points;
    }
    if (points > kMaxExtentPoints) {
      profile_fault("coefficients",
                    runtime::fmt("(A,3I4,A,I0,A)",
                                 {"make the peak of reflection", static_cast<int>(rule.hkl[0]),
                                  static_cast<int>(rule.hkl[1]), static_cast<int>(rule.hkl[2]),
                                  " too wide or too asymmetric to find its extent (more than ",
                                  static_cast<int>(kMaxExtentPoints), " profile points)"}));
    }
  };
  const auto eval = [&](float t) {
    ++evaluations;
    ev.full(t, func, dfdt);
    count();
  };
  const auto above = [&](float t, float edge) {
    ++evaluations;
    const bool exceeds = ev.exceeds(t, edge);
    count();
    return exceeds;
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
    if (above(t, edge)) {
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
      if (above(m, edge)) {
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
    if (above(t, edge)) {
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
      if (above(m, edge)) {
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

// Every evaluation through prcalc, as the rule reads.
struct LiteralProfile {
  std::string_view htype;
  int iptyp;
  const Pcof& pcof;
  const cryst::Vec3& axis;
  const cryst::Mat3& subcell;
  int laue, naxis;
  const cryst::Vec3& hkl;
  float dsp, tth, sinth;
  const LiteralProfile& rule() const { return *this; }
  void full(float t, float& func, float& dfdt) const {
    prcalc(htype, iptyp, pcof, axis, subcell, laue, naxis, hkl, dsp, tth, sinth, t, func, dfdt);
  }
  bool exceeds(float t, float edge) const {
    float func = 0, dfdt = 0;
    full(t, func, dfdt);
    return func > edge;
  }
};

// The profile of one reflection with what does not depend on the offset worked out once (the same
// floating-point operations as prcalc's, so the same values), and the cut-off test settled by bounds
// where they can: the time-of-flight pair folded with a pseudo-Voigt (types 3 and 4) without its
// Lorentzian fold, the constant-wavelength axial-divergence profile (types 3 and 4) from two
// pseudo-Voigt values. Any other profile goes through prcalc.
struct BoundedProfile {
  enum class Form { literal, eps, fcj };
  LiteralProfile literal;
  Form form = Form::literal;
  EpsvoigtArgs eps;
  FcjArgs fcj;

  const LiteralProfile& rule() const { return literal; }
  explicit BoundedProfile(const LiteralProfile& p) : literal(p) {
    const Kind k = kind_of(p.htype);
    if (k == Kind::tof && p.iptyp == 3) {
      eps = expstvgt_args(p.pcof, p.axis, p.subcell, p.hkl, p.dsp);
      form = Form::eps;
    } else if (k == Kind::tof && p.iptyp == 4) {
      eps = expstvts_args(p.pcof, p.axis, p.subcell, p.laue, p.naxis, p.hkl, p.dsp);
      form = Form::eps;
    } else if (k == Kind::cw && p.iptyp == 3) {
      fcj = psvgtfcj_args(p.pcof, p.axis, p.subcell, p.hkl, p.dsp, p.tth);
      form = Form::fcj;
    } else if (k == Kind::cw && p.iptyp == 4) {
      fcj = psvfcjs_args(p.pcof, p.axis, p.subcell, p.laue, p.naxis, p.hkl, p.dsp, p.tth);
      form = Form::fcj;
    }
  }
  // The last full evaluation: the search asks for the offset 0 twice.
  mutable bool have_last = false;
  mutable float last_t = 0, last_func = 0, last_dfdt = 0;

  void full(float t, float& func, float& dfdt) const {
    if (have_last && std::bit_cast<std::uint32_t>(t) == std::bit_cast<std::uint32_t>(last_t)) {
      func = last_func;
      dfdt = last_dfdt;
      return;
    }
    evaluate(t, func, dfdt);
    have_last = true;
    last_t = t;
    last_func = func;
    last_dfdt = dfdt;
  }
  void evaluate(float t, float& func, float& dfdt) const {
    switch (form) {
      case Form::eps:
        return epsvoigt(t - eps.shift, eps.alpha, eps.beta, eps.sig2, eps.gam, func, dfdt);
      case Form::fcj:
        return psvfcj(t + fcj.shift, literal.tth, fcj.sl, fcj.hl, fcj.sig2, fcj.gam, func, dfdt);
      case Form::literal:
        break;
    }
    literal.full(t, func, dfdt);
  }
  bool exceeds(float t, float edge) const {
    int decided = -1;
    if (form == Form::eps) {
      decided = epsvoigt_exceeds(t - eps.shift, eps.alpha, eps.beta, eps.sig2, eps.gam, edge);
    } else if (form == Form::fcj) {
      decided = psvfcj_exceeds(t + fcj.shift, literal.tth, fcj.sl, fcj.hl, fcj.sig2, fcj.gam, edge);
    }
    if (decided >= 0) return decided == 1;
    float func = 0, dfdt = 0;
    full(t, func, dfdt);
    return func > edge;
  }
};

}  // namespace

void prowdt(std::string_view htype, int iptyp, const Pcof& pcof, const cryst::Vec3& axis,
            const cryst::Mat3& subcell, int laue, int naxis, const cryst::Vec3& hkl, float step, float cutoff,
            float dsp, float tth, float sinth, float& tmin, float& tmax, float& ttop) {
  evaluations = 0;
  if (kind_of(htype) == Kind::unknown) {
    tmin = tmax = ttop = 0.0f;
    return;
  }
  BoundedProfile profile(LiteralProfile{htype, iptyp, pcof, axis, subcell, laue, naxis, hkl, dsp, tth, sinth});
  search_extents(profile, step, cutoff, tmin, tmax, ttop);
}

void prowdt_literal(std::string_view htype, int iptyp, const Pcof& pcof, const cryst::Vec3& axis,
                    const cryst::Mat3& subcell, int laue, int naxis, const cryst::Vec3& hkl, float step,
                    float cutoff, float dsp, float tth, float sinth, float& tmin, float& tmax, float& ttop) {
  evaluations = 0;
  if (kind_of(htype) == Kind::unknown) {
    tmin = tmax = ttop = 0.0f;
    return;
  }
  LiteralProfile profile{htype, iptyp, pcof, axis, subcell, laue, naxis, hkl, dsp, tth, sinth};
  search_extents(profile, step, cutoff, tmin, tmax, ttop);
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
