// TRISMEL: HKL tables of observed and calculated structure factors.
#include "reports/trismel/hkltable.h"
#include "runtime/stop.h"

int main(int argc, char** argv) {
  return runtime::run_program(argc, argv, [] { reports::trismel(); });
}
