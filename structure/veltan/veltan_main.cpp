// VELTAN: searches a Fourier map of a phase for its highest peaks and can save them in the experiment.
#include "runtime/stop.h"
#include "structure/veltan/veltan.h"

int main(int argc, char** argv) {
  return runtime::run_program(argc, argv, [] { structure::veltan(); });
}
