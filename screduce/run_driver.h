// HOLMA, the single-crystal data reduction run: start-up from the settings histogram, the loop over the
// single-crystal histograms with their reflection files, the run statistics and the closing records.
#pragma once

namespace screduce {

// The whole run; ends with a stop (runtime::stop), "HOLMA completed successfully" when it is done.
void holma();

}  // namespace screduce
