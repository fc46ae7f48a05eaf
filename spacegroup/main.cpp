// TOLVESIN: space-group analysis, site symmetry and magnetic constraints, stereo pairs.
#include "runtime/stop.h"
#include "spacegroup/tolvesin.h"

int main(int argc, char** argv) {
  return runtime::run_program(argc, argv, [] { spacegroup::tolvesin(); });
}
