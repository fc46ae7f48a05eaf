// The message of a stop, on the terminal and in the part a run adds to a listing or table.
//
// A run that stops on bad input keeps the part it was adding to a file (a listing, a table), and the part
// then tells why it ends there: it ends, as the terminal does, with the message that stopped the run.
// A program names that file once it is open (stop_message_also_to); from then on every line given to
// tell goes to the terminal and to that file, and so do the lines of the run time's own stops (flgchk,
// badfield, isamerr). After a failed read or write nothing of the part stays, and the lines go to the
// terminal only.
#pragma once

#include <initializer_list>
#include <string_view>

#include "runtime/records/format.h"

namespace runtime {

// The unit of the file whose part ends with the message of a stop; 0 (or the terminal): none.
void stop_message_also_to(int unit);

// Writes a line (or lines) of a stop's message on the terminal and on that file.
void tell(std::string_view format, std::initializer_list<OutItem> items);

}  // namespace runtime
