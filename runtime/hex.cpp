/*
 * Both conversions run the format engine's Z edit on a string rather than on a unit.
 */
#include "runtime/hex.h"

#include "runtime/records/format.h"
#include "runtime/files/system.h"

namespace runtime {

int hextoint(std::string_view text) {
  int value = 0;
  if (read_format("(Z8)", text, {value}) != 0) badfield(text, "(Z8)");
  return value;
}

std::string i4toz4(int value) {
  return fmt("(Z4.4)", {value & 0xFFFF});
}

}  // namespace runtime
