/*
 * Helpers over the unit table and the C library: finding a free unit, two error paths that write
 * one line and then stop with status 1, reading an environment variable into a fixed-width value,
 * and renaming with trailing blanks trimmed.
 */
#include "system.h"

#include <cstdio>
#include <cstdlib>

#include "fio.h"
#include "stop.h"
#include "text.h"
#include "units.h"

namespace runtime {

namespace {
std::string trimmed(std::string_view s) { return std::string(rtrim(s)); }
}  // namespace

void getunit(int& unit) {
  // Example: a start of 5 becomes 11, and if units 11 and 12 are open the result is 13; the count
  // upward has no limit of 90.
  if (unit < 11 || unit > 90) unit = 11;
  while (units().is_open(unit)) ++unit;
}

void flgchk(int code, int unit) {
  // The leading text is 21 characters wide, as the line's layout expects.
  write_unit(kUnitOut, "(A,I4,A,I3)", {" Input/output error #", code, " on unit", unit});
  stop("", kStopFailed);
}

void badfield(std::string_view text, std::string_view format) {
  write_unit(kUnitOut, "(5A)", {" *** ERROR - Cannot read \"", text, "\" with the format ", format, " ***"});
  stop("", kStopFailed);
}

int zlgetenv(std::string_view name, std::string& value) {
  // The size of the incoming value is the field width, and the value is blanked first, so an unset
  // variable leaves it all blank.
  const std::size_t declared = value.size();
  const char* v = std::getenv(trimmed(name).c_str());
  value.assign(declared, ' ');
  if (!v) return 0;
  const std::string_view text(v);
  value = text.substr(0, std::min(declared, text.size()));
  value.resize(declared, ' ');
  // A set but all-blank variable counts as unset; width 8 and "AB" give "AB" padded to 8 and a
  // result of 8.
  if (text.find_first_not_of(' ') == std::string_view::npos) return 0;
  return static_cast<int>(declared);
}

bool zlrename(std::string_view from, std::string_view to) {
  return std::rename(trimmed(from).c_str(), trimmed(to).c_str()) == 0;
}

}  // namespace runtime
