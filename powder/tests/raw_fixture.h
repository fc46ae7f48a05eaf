// Raw data files for the import tests: written into a scratch directory as 82-byte records (80
// characters, CR LF) and opened on a unit for direct access.
#pragma once

#include <string>
#include <vector>

#include "runtime/files/units.h"
#include "testsupport/testsupport.h"

namespace powdertest {

// Writes the lines as a file of 82-byte records and opens it on unit; returns whether it opened.
inline bool open_raw(const std::string& name, const std::vector<std::string>& lines, int unit) {
  testsupport::write_file(name, testsupport::keyed_file(lines));
  runtime::OpenOptions o;
  o.file = name;
  o.status = "OLD";
  o.access = runtime::Access::direct;
  o.recl = 82;
  o.action = runtime::Action::read;
  return runtime::units().open(unit, o) == runtime::kIoOk;
}

}  // namespace powdertest
