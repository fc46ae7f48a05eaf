// SARPINE: thermal-ellipsoid analysis.
#include "reports/sarpine/sarpine.h"
#include "runtime/stop.h"

// Hands the arguments and the report to runtime::run_program and returns its result.
int main(int argc, char** argv) {
  return runtime::run_program(argc, argv, [] { reports::sarpine(); });
}
