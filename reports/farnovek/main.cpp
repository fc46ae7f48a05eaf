// FARNOVEK: writes the results of an experiment as the CIF file NAME.cif.
#include "reports/farnovek/cif_writer.h"
#include "runtime/stop.h"

int main(int argc, char** argv) {
  return runtime::run_program(argc, argv, [] { reports::farnovek(); });
}
