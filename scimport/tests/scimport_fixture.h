// Shared helpers of the folder's tests: an experiment file with the installation's data file in reach,
// the editors' saved state reset around each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cryst/spacegroup_record.h"
#include "experiment_fixture.h"
#include "plot/device.h"
#include "plot/xyplot.h"
#include "runtime/records/keyed_store.h"
#include "runtime/records/keys.h"
#include "runtime/stop.h"
#include "scimport/constraints.h"
#include "scimport/ffedit.h"
#include "scimport/lattice.h"
#include "terminal_fixture.h"

namespace scimporttest {

using testsupport::record;

class Editors : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("zelm", SOURCE_DIR, 1);
    reset();
  }
  void TearDown() override { reset(); }
  static void reset() {
    scimport::reset_lattice_state();
    scimport::reset_constraint_state();
    scimport::reset_ffedit_state();
    runtime::newhst_last_answer() = 0;
    cryst::spgcomi() = cryst::Spgcomi{};
    plot::reset_graphics();
    plot::reset_plothst();
  }
};

// The live value of a record through the store (trailing blanks cut), "<missing>" when there is none.
inline std::string value_of(int unit, const std::string& key) {
  std::string v(68, ' ');
  if (runtime::readexp(unit, key, v) != 0) return "<missing>";
  return v.substr(0, v.find_last_not_of(' ') + 1);
}

// How often text occurs in output.
inline int occurrences(const std::string& output, const std::string& text) {
  int n = 0;
  for (std::size_t p = output.find(text); p != std::string::npos; p = output.find(text, p + 1)) ++n;
  return n;
}

}  // namespace scimporttest
