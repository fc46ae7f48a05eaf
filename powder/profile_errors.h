// Refusals of profile coefficients that would divide by zero, naming the coefficient, the phase and
// the histogram. The loader of the coefficients sets the histogram; whoever evaluates profiles of a
// phase sets the phase (profile_site), so that a refusal deep inside a profile function can name both.
#pragma once

#include <string_view>

namespace powder {

struct ProfileSite {
  int phase = 0;
  int histogram = 0;
};
ProfileSite& profile_site();

// Writes " **** Profile <what> of phase p in histogram n <why> ****" on standard output and
// stops the run (status 1).
[[noreturn]] void profile_fault(std::string_view what, std::string_view why);

}  // namespace powder
