// Text helpers shared by the run-time library: names and keys arrive blank-padded to their declared
// lengths, and status words may come in any case.
#pragma once

#include <string>
#include <string_view>

namespace runtime {

// The text without its trailing blanks and NULs.
inline std::string_view rtrim(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\0')) --n;
  return s.substr(0, n);
}

// Whether a equals the upper-case word b, letters of a compared in either case.
inline bool equals_upper(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != b[i]) return false;
  }
  return true;
}

}  // namespace runtime
