// Hexadecimal conversions of field masks and backup numbers.
#pragma once

#include <string>
#include <string_view>

namespace runtime {

// The 8-character text read as 8 hexadecimal digits (edit Z8): "00086FF5" gives 552949. A text that
// is not hexadecimal stops the run with a message.
int hextoint(std::string_view text);

// The value as four upper-case hexadecimal digits, most significant first (255 gives "00FF"). Only the
// low 16 bits count, so values outside 0-65535 wrap.
std::string i4toz4(int value);

}  // namespace runtime
