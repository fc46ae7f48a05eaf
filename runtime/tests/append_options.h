// The open of a listing or table that runs append to, as the programs ask for it.
#pragma once

#include <string>

#include "runtime/files/units.h"

inline runtime::OpenOptions appending(const std::string& file) {
  runtime::OpenOptions o;
  o.file = file;
  o.status = "UNKNOWN";
  o.append = true;
  return o;
}
