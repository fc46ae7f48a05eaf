// DARVILO: prepares the powder histograms of an experiment for least-squares refinement.
#include "powder/darvilo.h"
#include "runtime/stop.h"

int main(int argc, char** argv) {
  return runtime::run_program(argc, argv, [] { powder::darvilo(); });
}
