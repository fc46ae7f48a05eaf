/*
 * Dispatches absorption correction to the model named by the settings type, keeping the chosen
 * kind, the sphere table, the psi tables and the output units in one file-static State.
 * absorption_setup must run first: it sets the kind and units, prints the heading and builds the
 * plane-face geometry. absorption_tables then fills the tables that need the orientation,
 * absorption_correct is called for each reflection, and absorption_summary runs at the end. The
 * absorption coefficient comes from the shared abscofcom block, and every refusal stops the run
 * with status 1.
 */
#include "screduce/absorption_dispatch.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "runtime/fio.h"
#include "runtime/dialogue/listing.h"
#include "runtime/stop.h"
#include "runtime/files/units.h"
#include "screduce/abscofcom.h"
#include "screduce/analytic_absorption.h"
#include "screduce/crystal_faces.h"
#include "screduce/gauss_absorption.h"
#include "screduce/holmacom.h"
#include "screduce/sphere_absorption.h"
#include "screduce/spherecom.h"

namespace screduce {

namespace {

// This is the single persistent instance. ilst and iterm stay kUnitOut until absorption_setup sets
// them, so per-reflection refusals go to the units of the last set-up.
struct State {
  Absorption kind = Absorption::none;
  SphereTable sphere;
  PsiTables psi;
  int ilst = runtime::kUnitOut;
  int iterm = runtime::kUnitOut;
};

State& state() {
  static State s;
  return s;
}

// A refusal of the set-up or of a reflection: the message on the listing and the terminal, status 1.
[[noreturn]] void refuse(int ilst, int iterm, const std::string& text) {
  runtime::write_unit(ilst, "(A)", {text});
  // The terminal copy is written only when it is a different unit, so the message never appears
  // twice on one unit.
  if (ilst != iterm) runtime::write_unit(iterm, "(A)", {text});
  runtime::stop("HOLMA terminated with ERRORS", runtime::kStopFailed);
}

// A negative absorption coefficient has no meaning (and would make every path a gain).
void check_mu(float mu, int ilst, int iterm) {
  // A zero coefficient passes; only a negative one is refused.
  if (mu < 0.0f)
    refuse(ilst, iterm,
           runtime::fmt("(A,1P,E12.4,A)", {" *** ERROR - The absorption coefficient is negative (", mu,
                                           " /mm); no absorption correction can be made ***"}));
}

// Lists the sphere radius and volume, then the 19 table entries in two blocks of rows for theta,
// transmission and T-bar.
void sphere_listing(int ilst, const SphereTable& t) {
  int np = 0;
  runtime::lncount(ilst, 3, np);
  runtime::write_unit(ilst, "(/,' The sphere radius is',F6.3,'mm.',/,' The sphere volume is',F10.6,'mm^3.')",
                      {spherecom().radius, abscofcom().vol});
  runtime::lncount(ilst, 10, np);
  runtime::write_unit(ilst, "(/A)", {" The spherical crystal transmission factors used were as follows"});
  for (int b = 0; b < 2; ++b) {
    // With b = 0, j runs from 0 to 9 (0 to 45 degrees). With b = 1, j runs from 10 to 18 (50 to 90
    // degrees), so the second block has nine columns.
    const int first = b * 10, last = b == 0 ? 10 : 19;
    std::vector<runtime::OutItem> th{" Theta "}, tr{" Trans."}, tb{" T-bar "};
    for (int j = first; j < last; ++j) {
      th.emplace_back(5 * j);
      tr.emplace_back(t.trans[static_cast<std::size_t>(j)]);
      tb.emplace_back(t.tbar[static_cast<std::size_t>(j)]);
    }
    runtime::write_unit(ilst, runtime::Format("(/A,10I10)"), th);
    runtime::write_unit(ilst, runtime::Format("(A,10F10.5)"), tr);
    runtime::write_unit(ilst, runtime::Format("(A,10F10.5)"), tb);
  }
}

}  // namespace

// The comparison is exact on 8 blank-padded characters, so other padding or lower case gives
// unknown.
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
  // The kind is stored before any check, so absorption_current reports it even when the type is
  // unknown or set-up stops.
  st.kind = absorption_kind(s.type);
  st.ilst = s.ilst;
  st.iterm = s.iterm;
  switch (st.kind) {
    case Absorption::none:
      runtime::write_unit(s.ilst, "(/,' No absorption corrections have been made')", {});
      break;
    case Absorption::analytic:
    case Absorption::gauss: {
      check_mu(abscofcom().mu, s.ilst, s.iterm);
      runtime::write_unit(s.ilst,
                          "(/,' Absorption corrections have been made assuming ','crystal bounded by plane faces',/,"
                          "' Abs. Coef. =',F8.2,'/cm  Conv =',F8.2)",
                          {s.mu_per_cm, 1.0f});
      // Reads the crystal faces, then builds the geometry once: tompa in mode 1 sets up vertices,
      // edges and volume.
      planin(s.iuexp, s.ilst, s.iterm, s.b, s.ihst, s.type, 1.0f, s.iangpr);
      // The set-up call of tompa gives no transmission, so t and tbar are thrown away.
      float t = 0, tbar = 0;
      if (st.kind == Absorption::analytic) tompa(s.ilst, 1, t, tbar);
      else absrp1(s.ilst);
      break;
    }
    case Absorption::sphere:
    case Absorption::sphere_psi:
      check_mu(abscofcom().mu, s.ilst, s.iterm);
      // The test is written as a negation so that a radius that is not a number is refused as
      // well.
      if (!(spherecom().radius > 0.0f))
        refuse(s.ilst, s.iterm,
               " *** ERROR - The sphere radius (settings record CDAT1) must be above 0 for a spherical crystal ***");
      if (st.kind == Absorption::sphere)
        runtime::write_unit(s.ilst, "(/,' Spherical absorption corrections have been made')", {});
      else
        runtime::write_unit(s.ilst, "(/,' Spherical and PHI absorption corrections have',' been made')", {});
      break;
    case Absorption::psi_scan:
      runtime::write_unit(s.ilst, "(/,' PHI absorption corrections have been made')", {});
      break;
    case Absorption::unknown: {
      // An unknown type only warns on both units and the run goes on; absorption_correct leaves
      // its reflections uncorrected.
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
  // The combined sphere-and-psi model builds both the sphere table and the psi tables.
  if (st.kind == Absorption::sphere || st.kind == Absorption::sphere_psi) {
    sphabs(19, 5, st.sphere.trans, st.sphere.tbar);
    sphere_listing(s.ilst, st.sphere);
  }
  if (st.kind == Absorption::psi_scan || st.kind == Absorption::sphere_psi)
    psi_tables(s.iuexp, s.ilst, s.ihst, lambda, ubt, rot, st.psi);
}

// Example: theta 47 gives j = 9 and f = 0.4, so the result lies 40 % of the way from entry 10 (45
// degrees) to entry 11 (50 degrees). A negative theta, or one that is not a number, fails theta >
// 0 and becomes 0.
void sphere_table_lookup(const SphereTable& t, float theta, float& trans, float& tbar) {
  // The table holds 0 to 90 degrees; an angle outside (or no number) takes the nearest end.
  theta = theta > 0.0f ? std::min(theta, 90.0f) : 0.0f;
  const int j = static_cast<int>(theta) / 5;
  const float f = (theta - 5.0f * static_cast<float>(j)) / 5.0f;
  // at takes a 1-based index into the table.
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

void absorption_correct(float theta, float& phi, bool tof, float& trans, float& tbar, float& psi_factor_out) {
  State& st = state();
  // The psi factor is 1 for every model without psi scans, whatever happens below.
  psi_factor_out = 1.0f;
  switch (st.kind) {
    case Absorption::psi_scan:
      psi_factor_out = psi_factor(st.psi, theta, phi);
      break;
    case Absorption::sphere:
    case Absorption::sphere_psi:
      // mu is checked on every reflection, so a negative value stops the run at that reflection.
      check_mu(abscofcom().mu, st.ilst, st.iterm);
      // Time-of-flight reflections are computed by pnsphr instead of being read from the table
      // built for one wavelength.
      if (tof) pnsphr(theta, trans, tbar);
      else sphere_table_lookup(st.sphere, theta, trans, tbar);
      if (st.kind == Absorption::sphere_psi) psi_factor_out = psi_factor(st.psi, theta, phi);
      break;
    case Absorption::analytic:
      check_mu(abscofcom().mu, st.ilst, st.iterm);
      // Mode 2 of tompa is the per-reflection calculation on the current rays.
      tompa(st.ilst, 2, trans, tbar);
      break;
    case Absorption::gauss:
      check_mu(abscofcom().mu, st.ilst, st.iterm);
      absrp2(st.ilst, trans, tbar);
      break;
    // trans and tbar keep the caller's values here.
    case Absorption::none:
    case Absorption::unknown:
      break;
  }
}

void absorption_summary(int ilst) {
  // Only the analytic model has statistics to print.
  if (state().kind != Absorption::analytic) return;
  const Holmacom& hc = holmacom();
  runtime::write_unit(ilst, "(//A,I4)", {"  The maximum number of vertices needed was", hc.maxvrt});
  runtime::write_unit(ilst, "(A,I4)", {"  The maximum value of IP in HPG was", hc.maxrgv});
  runtime::write_unit(ilst, "(A,I4)", {"  The maximum value of IJ in HPG was", hpg_ijmax()});
  runtime::write_unit(ilst, "(/A,F9.3,A)", {" Time in LIGHT was", hc.tlight, " Sec."});
  runtime::write_unit(ilst, "(A,F9.3,A)", {" Time in  SPO  was", hc.tspo, " Sec."});
  runtime::write_unit(ilst, "(A,F9.3,A)", {" Time in  SOP  was", hc.tsop, " Sec."});
  runtime::write_unit(ilst, "(A,F9.3,A)", {" Time in  SOO  was", hc.tsoo, " Sec."});
  runtime::write_unit(ilst, "(A,F9.3,A)", {" Time in  HPG  was", hc.thpg, " Sec."});
  // The count comes from tompa, which raises it for each reflection left with a volume error.
  if (hpg_volume_warnings() > 0)
    runtime::write_unit(ilst, "(A,I8,A)",
                        {" ***", hpg_volume_warnings(), " reflections were corrected with a crystal volume error above 1 %"});
}

}  // namespace screduce
