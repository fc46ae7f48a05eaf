// MIRDANEL: pole figures from the generalized-spherical-harmonics texture model of a phase.
#include "plotprogs/mirdanel/mirdanel.h"
#include "runtime/stop.h"

int main(int argc, char** argv) {
  return runtime::run_program(argc, argv, [] { plotprogs::mirdanel(); });
}
