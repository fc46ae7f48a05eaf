// The date of a run in the forms the CIF file uses, all from one reading of the clock.
#pragma once

#include <string>
#include <string_view>

namespace reports {

struct CifDates {
  std::string text;      // 20 characters "Mmm dd hh:mm:ss yyyy"
  std::string block;     // its first 16 characters, for block identifiers
  std::string date;      // yyyy-mm-dd
  std::string datetime;  // yyyy-mm-ddThh:mm:ss
};

// The forms of a date text "Mmm dd hh:mm:ss yyyy".
CifDates cif_dates(std::string_view text);

// A value and its column texts for loops: the value as addquote makes it, a text field on lines of
// its own.
std::string cif_token(std::string_view value);

}  // namespace reports
