// QUELSOM: Gaussian fits of torsion-angle distributions.
#include "plotprogs/quelsom/quelsom.h"
#include "runtime/stop.h"

int main(int argc, char** argv) {
  return runtime::run_program(argc, argv, [] { plotprogs::quelsom(); });
}
