// LUNDRIVE: structure tables.
#include "reports/lundrive/lundrive.h"
#include "runtime/stop.h"

// Runs lundrive under run_program with the command-line arguments.
int main(int argc, char** argv) {
  return runtime::run_program(argc, argv, [] { reports::lundrive(); });
}
