/*
 * Builds this process's scratch names as STEM.new<pid>_<serial> and turns them back into their
 * target, with run_name_digits checking both numbers; cut_stem shortens a base too long for the
 * folder.
 */
#include "runtime/files/scratch_name.h"

#include <unistd.h>

namespace runtime {

std::string scratch_name(std::string_view stem, int serial) {
  return std::string(stem) + std::string(kScratchMark) + std::to_string(::getpid()) + "_" + std::to_string(serial);
}

std::string cut_stem(const std::string& base, std::size_t longest) {
  // The stem plus "~" leaves exactly the longest ending's room: with longest 255, keep is 255-23-1
  // = 231, so 232 + 23 = 255.
  const std::size_t keep = longest > kLongestScratchEnding + 2 ? longest - kLongestScratchEnding - 1 : 1;
  return base.substr(0, keep) + "~";
}

bool cut_scratch_stem(std::string_view target) {
  return target.size() >= 200 && target.back() == '~';
}

std::string_view scratch_target_of(std::string_view entry) {
  // The last ".new" is the marker, so a target that itself contains ".new" comes back whole; a
  // name starting with the marker has no target.
  const std::size_t at = entry.rfind(kScratchMark);
  if (at == std::string_view::npos || at == 0) return {};
  const std::string_view tail = entry.substr(at + kScratchMark.size());
  const std::size_t bar = tail.find('_');
  if (bar == std::string_view::npos || !run_name_digits(tail.substr(0, bar)) ||
      !run_name_digits(tail.substr(bar + 1)))
    return {};
  return entry.substr(0, at);
}

bool run_name_digits(std::string_view text) {
  // Refusing a leading zero also refuses "0"; nine digits match kLongestScratchEnding.
  if (text.empty() || text.size() > 9 || text[0] == '0') return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace runtime
