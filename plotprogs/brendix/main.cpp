// BRENDIX: plots the powder patterns of an experiment, their error analysis and radial distributions.
#include "plotprogs/brendix/brendix.h"
#include "runtime/stop.h"

int main(int argc, char** argv) {
  return runtime::run_program(argc, argv, [] { plotprogs::brendix(); });
}
