// Reading and writing the values of records of the experiment file with their edits.
#pragma once

#include <initializer_list>
#include <span>
#include <string_view>

#include "runtime/records/format.h"

namespace runtime {

// Reads the value of the record with the edit into items; false, items unchanged, when the record is
// missing. A value that cannot be read with the edit stops the run through badfield.
bool read_value(int unit, std::string_view key, std::string_view format,
                std::span<const InItem> items);
bool read_value(int unit, std::string_view key, std::string_view format,
                std::initializer_list<InItem> items);

// Writes the items with the edit as the record's value. A value that the edit cannot show (not a
// number, or too wide for its field) is never written: a message names the record and the run stops
// with stop_text and status 1.
void write_value(int unit, std::string_view key, std::string_view format,
                 std::initializer_list<OutItem> items, std::string_view stop_text);

}  // namespace runtime
