// The end of a run that stops unfinished, as the unit table sees it (defined with it, units.cpp).
#pragma once

namespace runtime {

// The run is ending unfinished (its stop has status 1); called before its units are closed. A file
// opened for appending (a listing, a table) that its own open created and that is still empty when
// its unit is closed goes again. After a failed read of a file (input_failed, system.h), no part is
// added at all: what was made from data that could not be read is never kept, and each such file is as
// it was before the run. Closing all units (close_all) ends the run for the unit table.
void end_unfinished();

}  // namespace runtime
