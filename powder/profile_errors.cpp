/*
 * Keeps one phase-and-histogram site shared by every profile refusal, and writes a refusal naming
 * that site before stopping the run.
 */
#include "powder/profile_errors.h"

#include "runtime/fio.h"
#include "runtime/stop.h"
#include "runtime/files/units.h"

namespace powder {

ProfileSite& profile_site() {
  // A function-local static, so every caller reads and sets the same site.
  static ProfileSite site;
  return site;
}

void profile_fault(std::string_view what, std::string_view why) {
  const ProfileSite& site = profile_site();
  runtime::write_unit(
      runtime::kUnitOut, "(A,A,A,I0,A,I0,1X,A,A)",
      {" **** Profile ", what, " of phase ", site.phase, " in histogram ", site.histogram, why, " ****"});
  runtime::stop("", runtime::kStopFailed);
}

}  // namespace powder
