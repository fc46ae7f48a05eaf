#include "screduce/absorption_dispatch.h"

#include <cmath>
#include <string>

#include "runtime/fio.h"
#include "runtime/listing.h"
#include "runtime/stop.h"
#include "runtime/units.h"

namespace screduce {

namespace {

struct State {
  Absorption kind = Absorption::none;
  SphereTable sphere;
  PsiTables psi;
};

State& state() {
  static State s;
  return s;
}

// The plane-face and spherical models are not part of this program yet.
[[noreturn]] void not_provided(std::string_view type) {
  runtime::write_unit(runtime::kUnitOut, "(3A)",
                      {" *** ERROR - Absorption type \"", type,
                       "\" is not available in this version of HOLMA; no histogram was changed ***"});
  runtime::stop("", runtime::kStopFailed);
}

}  // namespace

Absorption absorption_kind(std::string_view type) {
  if (type == "NONE    ") return Absorption::none;
  if (type == "ANALYTIC") return Absorption::analytic;
  if (type == "GAUSS   ") return Absorption::gauss;
  if (type == "SPHERE  ") return Absorption::sphere;
  if (type == "PSI-SCAN") return Absorption::psi_scan;
  if (type == "SPHR+PSI") return Absorption::sphere_psi;
  return Absorption::unknown;
}

Absorption absorption_current() {
  return state().kind;
}

void absorption_setup(const AbsorptionSetup& s) {
  State& st = state();
  st.kind = absorption_kind(s.type);
  switch (st.kind) {
    case Absorption::none:
      runtime::write_unit(s.ilst, "(/,' No absorption corrections have been made')", {});
      break;
    case Absorption::analytic:
    case Absorption::gauss:
    case Absorption::sphere:
    case Absorption::sphere_psi:
      not_provided(s.type);
    case Absorption::psi_scan:
      runtime::write_unit(s.ilst, "(/,' PHI absorption corrections have been made')", {});
      break;
    case Absorption::unknown: {
      const char* text[] = {" *** WARNING - Absorption type \"", s.type.c_str(),
                            "\" is not known; no absorption correction is made ***"};
      runtime::write_unit(s.ilst, "(3A)", {text[0], text[1], text[2]});
      if (s.ilst != s.iterm) runtime::write_unit(s.iterm, "(3A)", {text[0], text[1], text[2]});
      break;
    }
  }
}

void absorption_tables(const AbsorptionSetup& s, float lambda, const cryst::Mat3& ubt, const cryst::Mat3& rot) {
  State& st = state();
  if (st.kind == Absorption::psi_scan || st.kind == Absorption::sphere_psi)
    psi_tables(s.iuexp, s.ilst, s.ihst, lambda, ubt, rot, st.psi);
}

void sphere_table_lookup(const SphereTable& t, float theta, float& trans, float& tbar) {
  const int j = static_cast<int>(theta) / 5;
  const float f = (theta - 5.0f * static_cast<float>(j)) / 5.0f;
  const auto at = [](const std::array<float, 19>& a, int i) { return a[static_cast<std::size_t>(i - 1)]; };
  // theta = 90 is the last entry itself; there is no entry beyond it.
  if (j >= 18) {
    trans = at(t.trans, 19);
    tbar = at(t.tbar, 19);
    return;
  }
  trans = at(t.trans, j + 1) + f * (at(t.trans, j + 2) - at(t.trans, j + 1));
  tbar = at(t.tbar, j + 1) + f * (at(t.tbar, j + 2) - at(t.tbar, j + 1));
}

void absorption_correct(float theta, float& phi, bool /*tof*/, float& /*trans*/, float& /*tbar*/,
                        float& psi_factor_out) {
  State& st = state();
  psi_factor_out = 1.0f;
  switch (st.kind) {
    case Absorption::psi_scan:
      psi_factor_out = psi_factor(st.psi, theta, phi);
      break;
    case Absorption::analytic:
    case Absorption::gauss:
    case Absorption::sphere:
    case Absorption::sphere_psi:
    case Absorption::none:
    case Absorption::unknown:
      break;
  }
}

void absorption_summary(int /*ilst*/) {}

}  // namespace screduce
