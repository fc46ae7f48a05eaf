// HOLMA: reduces the measured intensities of single-crystal histograms to F^2 and sigma(F^2).
#include "runtime/stop.h"
#include "screduce/run_driver.h"

int main(int argc, char** argv) {
  return runtime::run_program(argc, argv, [] { screduce::holma(); });
}
