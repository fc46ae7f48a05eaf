// Formatted input and output on units: the format engine (format.h) over the unit table (units.h).
// All return an iostat value (0, kIoEnd, or a positive error code).
#pragma once

#include <initializer_list>
#include <span>
#include <string_view>

#include "runtime/records/format.h"
#include "runtime/files/units.h"

namespace runtime {

// Sequential formatted: each record of the output is one line; '$' leaves the last line open.
int write_unit(int unit, const Format& format, std::span<const OutItem> items);
int write_unit(int unit, std::string_view format, std::initializer_list<OutItem> items);
// Reads lines from the unit as the format asks for records (unit 5 flushes unit 6 first, so a prompt
// written with '$' shows before the read waits).
int read_unit(int unit, const Format& format, std::span<const InItem> items);
int read_unit(int unit, std::string_view format, std::initializer_list<InItem> items);

// Direct access formatted: the output starts at record rec ('/' moves to rec+1, ...); the input reads
// record rec (and following ones for '/').
int write_rec(int unit, int rec, const Format& format, std::span<const OutItem> items);
int write_rec(int unit, int rec, std::string_view format, std::initializer_list<OutItem> items);
int read_rec(int unit, int rec, const Format& format, std::span<const InItem> items);
int read_rec(int unit, int rec, std::string_view format, std::initializer_list<InItem> items);

}  // namespace runtime
