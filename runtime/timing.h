// CPU-time stopwatch (user plus system time of the process, in seconds).
#pragma once

namespace runtime {

// elapsed := CPU seconds now - start; start := CPU seconds now.
void cputim(float& start, float& elapsed);

// CPU seconds used by the process so far.
double cpu_seconds();

}  // namespace runtime
