/*
 * Reads and writes one record value of the experiment file through a format edit. Reading fetches
 * the 68-column value by key and decodes it into the items. Writing formats the items and stops
 * the run, rather than writing, when the text would not fit.
 */
#include "runtime/records/record_values.h"

#include <cmath>
#include <string>

#include "runtime/fio.h"
#include "runtime/records/keyed_store.h"
#include "runtime/stop.h"
#include "runtime/files/system.h"

namespace runtime {

bool read_value(int unit, std::string_view key, std::string_view format,
                std::span<const InItem> items) {
  // Sized to the 68-column record value, blank beforehand.
  std::string value(68, ' ');
  if (readexp(unit, key, value) != 0) return false;
  // read_format takes a set of records, so the single value is wrapped as a one-record array.
  const std::string records[1] = {value};
  // A positive status means a field did not match the edit.
  if (read_format(Format::cached(format), records, items) > 0)
    badfield(value, format);
  return true;
}

bool read_value(int unit, std::string_view key, std::string_view format,
                std::initializer_list<InItem> items) {
  return read_value(unit, key, format, std::span<const InItem>(items.begin(), items.size()));
}

void write_value(int unit, std::string_view key, std::string_view format,
                 std::initializer_list<OutItem> items, std::string_view stop_text) {
  // A NaN or infinite real cannot be shown in a numeric field, so such items are rejected before
  // fmt is called.
  bool fits = true;
  for (const OutItem& item : items) {
    if (item.kind() == OutItem::Kind::real4 && !std::isfinite(item.real4())) fits = false;
    if (item.kind() == OutItem::Kind::real8 && !std::isfinite(item.real8())) fits = false;
  }
  std::string text;
  if (fits) {
    text = fmt(format, items);
    // An asterisk in the text is taken as a field that overflowed; text longer than 68 columns
    // would not fit the value.
    fits = text.find('*') == std::string::npos && text.size() <= 68;
  }
  if (!fits) {
    write_unit(kUnitOut, "(3A)",
                        {" *** ERROR - The values for record \"", key, "\" do not fit its fields ***"});
    stop(stop_text, kStopFailed);
  }
  writexp(unit, key, text);
}

}  // namespace runtime
