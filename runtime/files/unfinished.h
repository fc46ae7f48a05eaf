// The end of a run that stops unfinished, as the unit table sees it (defined with it, units.cpp).
#pragma once

namespace runtime {

// The run is ending unfinished (its stop has status 1); called before its units are closed. A file
// opened for appending (a listing, a table) that its own open created and that is still empty when
// the run ends goes again, even when its unit was closed earlier in the run. After a failed read of a
// file or a failed write of a file the run writes (input_failed, output_failed, system.h), no part is
// kept at all: a part still gathered is not added, and one added at an earlier close is cut off again
// while the file still ends with it (never another run's part after it), so that each such file is as
// it was before the run. A run stopped by anything else (bad input) keeps its parts whole. Closing all
// units (close_all) ends the run for the unit table; a close there that fails ends it as unfinished.
void end_unfinished();

}  // namespace runtime
