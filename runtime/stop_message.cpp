/*
 * A run-wide unit number, set by stop_message_also_to, decides whether the lines given to tell
 * also go to a second file as well as the standard output.
 */
#include "runtime/stop_message.h"

#include "runtime/fio.h"
#include "runtime/files/system.h"
#include "runtime/files/units.h"

namespace runtime {

namespace {
int part_unit = 0;  // see stop_message_also_to
}  // namespace

void stop_message_also_to(int unit) {
  part_unit = unit;
}

void tell(std::string_view format, std::initializer_list<OutItem> items) {
  write_unit(kUnitOut, format, items);
  // The copy is dropped for a closed unit or after any failed read or write, so the lines reach
  // the terminal only.
  if (part_unit > 0 && part_unit != kUnitOut && units().is_open(part_unit) && !output_failed() && !input_failed())
    write_unit(part_unit, format, items);
}

}  // namespace runtime
