// BRENDIX: shows one powder histogram of an experiment at a time (observed, calculated and difference
// profiles, background subtracted or not, on a d-spacing or the histogram's own axis, with reflection
// marks), its error analysis and radial distribution functions. Reads the experiment file and the
// histogram's profile file and writes neither.
#pragma once

namespace plotprogs {

void brendix();

}  // namespace plotprogs
