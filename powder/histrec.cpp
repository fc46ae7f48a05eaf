/*
 * Reads and writes single keyed records of the experiment file through a format. read_value
 * fetches the record text, parses it and reports a bad field. write_value formats the values and
 * stops the run when they cannot be shown.
 */
#include "powder/histrec.h"

#include <cmath>
#include <string>

#include "runtime/fio.h"
#include "runtime/keyed_store.h"
#include "runtime/stop.h"
#include "runtime/system.h"

namespace powder {

bool read_value(int unit, std::string_view key, std::string_view format,
                std::span<const runtime::InItem> items) {
  // The record text is 68 characters, the same limit write_value enforces.
  std::string value(68, ' ');
  // A missing key returns false and leaves the items untouched.
  if (runtime::readexp(unit, key, value) != 0) return false;
  const std::string records[1] = {value};
  if (runtime::read_format(runtime::Format::cached(format), records, items) > 0)
    runtime::badfield(value, format);
  return true;
}

bool read_value(int unit, std::string_view key, std::string_view format,
                std::initializer_list<runtime::InItem> items) {
  return read_value(unit, key, format, std::span<const runtime::InItem>(items.begin(), items.size()));
}

void write_value(int unit, std::string_view key, std::string_view format,
                 std::initializer_list<runtime::OutItem> items, std::string_view stop_text) {
  bool fits = true;
  for (const runtime::OutItem& item : items) {
    // Non-finite values count as not fitting, so they never reach the formatter.
    if (item.kind() == runtime::OutItem::Kind::real4 && !std::isfinite(item.real4())) fits = false;
    if (item.kind() == runtime::OutItem::Kind::real8 && !std::isfinite(item.real8())) fits = false;
  }
  std::string text;
  if (fits) {
    text = runtime::fmt(format, items);
    // A '*' anywhere in the text, as a too-wide field produces in Fortran-style formats, counts as
    // not fitting.
    fits = text.find('*') == std::string::npos && text.size() <= 68;
  }
  if (!fits) {
    runtime::write_unit(runtime::kUnitOut, "(3A)",
                        {" *** ERROR - The values for record \"", key, "\" do not fit its fields ***"});
    runtime::stop(stop_text, runtime::kStopFailed);
  }
  runtime::writexp(unit, key, text);
}

}  // namespace powder
