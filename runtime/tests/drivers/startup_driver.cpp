// A small program that starts up like the suite's programs, for end-to-end runs of the start-up and
// of compaction. The environment chooses what it does:
//   ZELM_TEST_PROGRAM  program name given to strtrn (default DRIVER)
//   ZELM_TEST_MODE     open mode (default SHARED)
//   ZELM_TEST_LISTING  listing mode (default LIST)
//   ZELM_TEST_COPY     when set, copyexp with this status after the start-up
// It then writes one line on the listing unit and reports the units on the terminal.
#include <cstdlib>
#include <string>

#include "runtime/compact.h"
#include "runtime/fio.h"
#include "runtime/keyed_store.h"
#include "runtime/startup.h"
#include "runtime/stop.h"

namespace {
std::string setting(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value ? value : fallback;
}
}  // namespace

int main(int argc, char** argv) {
  return runtime::run_program(argc, argv, [] {
    int exp_unit = 0;
    int list_unit = 0;
    int term_unit = 0;
    runtime::strtrn(setting("ZELM_TEST_PROGRAM", "DRIVER"), setting("ZELM_TEST_MODE", "SHARED"),
                    setting("ZELM_TEST_LISTING", "LIST"), exp_unit, list_unit, term_unit);
    if (const char* copy = std::getenv("ZELM_TEST_COPY")) runtime::copyexp(exp_unit, copy);
    runtime::write_unit(list_unit, "(A)", {" Listing line of the driver"});
    runtime::write_unit(term_unit, "(A,I3,A,I3,A,I3)",
                        {" Units", exp_unit, " listing", list_unit, " terminal", term_unit});
    runtime::closeisam(exp_unit, "KEEP");
    runtime::keep_new_experiment();
    runtime::stop("DRIVER terminated successfully", runtime::kStopNormal);
  });
}
