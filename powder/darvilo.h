// The powder preparation program: loads the phases of the experiment once, then turns every powder
// histogram that is not switched off into its profile file, its reflection file and the histogram
// records the refinement reads.
#pragma once

namespace powder {

// The whole run, from start-up to the stop text (a runtime::Stop, status 0 at a normal end).
void darvilo();

}  // namespace powder
