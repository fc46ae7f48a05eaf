// The phases the loader refuses, for the tests of the programs that load them: one record of the
// refined test experiment (R.EXP beside R.CMT) changed, and the message the refusal gives.
#pragma once

#include <filesystem>
#include <string>

#include "testsupport/testsupport.h"

namespace lsresults_test {

struct RefusedPhase {
  const char* key;
  const char* value;
  const char* message;
};

inline constexpr RefusedPhase kRefusedPhases[] = {
    {"CRS2  SG SYM", "  R -0 c", " **** ERROR - The space group symbol of phase 2 cannot be interpreted ****"},
    {"CRS1   NATOM", " 5001", " **** ERROR - Phase 1 has  5001 atoms; at most 5000 can be loaded ****"},
    {" EXPR  NATYP", "   37", " **** ERROR - The experiment has   37 atom types; at most 36 can be loaded ****"},
};

// Copies R.EXP and R.CMT from fixtures into dir, R.EXP with the record of the case.
inline void place_refused(const std::filesystem::path& fixtures, const std::filesystem::path& dir,
                          const RefusedPhase& c) {
  for (const char* f : {"R.EXP", "R.CMT"}) std::filesystem::copy_file(fixtures / f, dir / f);
  testsupport::set_record(dir / "R.EXP", c.key, c.value);
}

}  // namespace lsresults_test
