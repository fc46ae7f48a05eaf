/*
 * Splits the run's clock text "Mmm dd hh:mm:ss yyyy" into the forms a CIF block uses, and turns a
 * value into a loop token, putting it between semicolon lines when addquote needs a text field.
 */
#include "reports/farnovek/cif_dates.h"

#include <array>

#include "reports/farnovek/cif_format.h"
#include "runtime/records/format.h"

namespace reports {

CifDates cif_dates(std::string_view text) {
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  CifDates d;
  d.text = std::string(text.substr(0, 20));
  d.text.resize(20, ' ');
  d.block = d.text.substr(0, 16);
  // Stays 0 when the first three characters name no month, so the date then shows month 00; "Mar"
  // gives 3.
  int month = 0;
  for (std::size_t m = 0; m < kMonths.size(); ++m) {
    if (d.text.compare(0, 3, kMonths[m]) == 0) month = static_cast<int>(m) + 1;
  }
  int day = 0, hh = 0, mm = 0, ss = 0, year = 0;
  runtime::read_format("(4X,I2,1X,I2,1X,I2,1X,I2,1X,I4)", d.text, {day, hh, mm, ss, year});
  d.date = runtime::fmt("(I4.4,'-',I2.2,'-',I2.2)", {year, month, day});
  d.datetime = d.date + runtime::fmt("('T',I2.2,':',I2.2,':',I2.2)", {hh, mm, ss});
  return d;
}

std::string cif_token(std::string_view value) {
  std::string out;
  int len = 0;
  if (addquote(value, out, len)) return "\n;" + out + "\n;";
  return out;
}

}  // namespace reports
