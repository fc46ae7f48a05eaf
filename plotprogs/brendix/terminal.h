// One line of text on the terminal, through the formatted-record engine.
#pragma once

#include <string_view>

#include "runtime/fio.h"

namespace plotprogs {

inline void say(std::string_view text) {
  runtime::write_unit(runtime::kUnitOut, "(A)", {text});
}

}  // namespace plotprogs
