// Small system helpers: unit numbers, the common end of input/output errors, environment variables,
// renaming, record lengths.
#pragma once

#include <string>
#include <string_view>

namespace runtime {

// The first unit number, counting up from unit, that is not open; a start outside 11-90 counts from 11.
void getunit(int& unit);

// Ends the run after an unrecoverable input/output error: one line naming the error code and the unit,
// then a stop without text (status 1).
[[noreturn]] void flgchk(int code, int unit);

// Ends the run for a field that cannot be read with its format: a line naming the text and the format,
// then a stop without text (status 1).
[[noreturn]] void badfield(std::string_view text, std::string_view format);

// The declared length of value (its size()) when the variable is set and not all blank, else 0. The
// value is cut or blank-padded to that length (blank when the variable is not set).
int zlgetenv(std::string_view name, std::string& value);

// Renames a file (trailing blanks of both names ignored). Returns whether it worked; callers of the
// suite's older routines ignore the result.
bool zlrename(std::string_view from, std::string_view to);

// Record length in bytes of a direct-access unformatted file of n 4-byte words.
inline int reclen(int words) {
  return 4 * words;
}

}  // namespace runtime
