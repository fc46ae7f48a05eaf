// JOBRIN: lists profile files.
#include "reports/jobrin/jobrin.h"
#include "runtime/stop.h"

int main(int argc, char** argv) {
  return runtime::run_program(argc, argv, [] { reports::jobrin(); });
}
