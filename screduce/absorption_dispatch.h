// The absorption correction the settings name, in one place: its set-up once at start-up, its tables,
// the correction of each reflection and its end-of-run statistics. Every model is reached through these
// calls only.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "cryst/matrix.h"
#include "screduce/psi_scans.h"

namespace screduce {

enum class Absorption { none, analytic, gauss, sphere, psi_scan, sphere_psi, unknown };

// The model of the settings' absorption type (8 characters, blank-padded).
Absorption absorption_kind(std::string_view type);

// Spherical-crystal transmission and mean path at theta = 0, 5, ..., 90 degrees.
struct SphereTable {
  std::array<float, 19> trans{};
  std::array<float, 19> tbar{};
};

// What the set-up needs of the run.
struct AbsorptionSetup {
  int iuexp = 0;
  int ilst = 0;
  int iterm = 0;
  int ihst = 0;        // the settings histogram
  std::string type;    // absorption type, 8 characters
  float mu_per_cm = 0;  // mu printed in the header of the plane-face models
  int iangpr = 0;      // plane-angle print flag
  cryst::Mat3 b{};     // B of phase 1 without orientation, transposed
};

// Prints the model's heading and builds what does not depend on the orientation (crystal faces and
// their integration set-up). An unknown type gets a warning and no correction. A model this program
// does not provide stops the run with a message, before any histogram is touched.
void absorption_setup(const AbsorptionSetup& s);

// The tables that depend on the orientation: the sphere table and the psi scans.
void absorption_tables(const AbsorptionSetup& s, float lambda, const cryst::Mat3& ubt, const cryst::Mat3& rot);

// Transmission and mean path at theta from the sphere table, linear between its 5-degree entries.
void sphere_table_lookup(const SphereTable& t, float theta, float& trans, float& tbar);

// The correction of one reflection. In: theta (degrees), phi (listed as the psi correction leaves it),
// tof (a time-of-flight reflection), the rays and mu in their blocks. Out: the transmission T, the mean
// path T-bar (left as it is by a model that gives none) and the psi factor (1 without psi scans).
void absorption_correct(float theta, float& phi, bool tof, float& trans, float& tbar, float& psi_factor);

// The model's statistics at the end of the run, on the listing.
void absorption_summary(int ilst);

// The kind chosen by absorption_setup.
Absorption absorption_current();

}  // namespace screduce
