// KESTRAVO: imports single-crystal diffractometer data into an experiment and sets up its phases.
#include "runtime/stop.h"
#include "scimport/kestravo.h"

int main(int argc, char** argv) {
  return runtime::run_program(argc, argv, [] { scimport::kestravo(); });
}
