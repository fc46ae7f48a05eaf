/*
 * Measures the CPU time of the process with getrusage, as user plus system seconds, and gives a
 * stopwatch that reports the time since its last reading and restarts itself.
 */
#include "runtime/timing.h"

#include <sys/resource.h>

namespace runtime {

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

void cputim(float& start, float& elapsed) {
  const auto now = static_cast<float>(cpu_seconds());
  // start must hold the previous reading; a first call with start 0 gives all CPU time used so
  // far.
  elapsed = now - start;
  start = now;
}

}  // namespace runtime
