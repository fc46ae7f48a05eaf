#include "runtime/scattering.h"

#include <vector>

#include "runtime/fio.h"
#include "runtime/records/keyed_store.h"
#include "runtime/stop.h"
#include "runtime/files/system.h"
#include "runtime/files/units.h"

namespace runtime {

const std::array<std::string_view, kElementSymbols> element_symbols = {
    " H", " D", " T", "HE", "LI", "BE", " B", " C", " N", " O", " F", "NE", "NA", "MG", "AL", "SI", " P",
    " S", "CL", "AR", " K", "CA", "SC", "TI", " V", "CR", "MN", "FE", "CO", "NI", "CU", "ZN", "GA", "GE",
    "AS", "SE", "BR", "KR", "RB", "SR", " Y", "ZR", "NB", "MO", "TC", "RU", "RH", "PD", "AG", "CD", "IN",
    "SN", "SB", "TE", " I", "XE", "CS", "BA", "LA", "CE", "PR", "ND", "PM", "SM", "EU", "GD", "TB", "DY",
    "HO", "ER", "TM", "YB", "LU", "HF", "TA", " W", "RE", "OS", "IR", "PT", "AU", "HG", "TL", "PB", "BI",
    "PO", "AT", "RN", "FR", "RA", "AC", "TH", "PA", " U", "NP", "PU", "AM", "CM", "BK", "CF"};

namespace {

constexpr std::size_t kKey = 12;
constexpr std::size_t kValue = 68;

// The unit the data file is opened on, kept between calls.
int redsctf_unit = 0;

std::string padded(std::string_view s, std::size_t n) {
  std::string t(s.substr(0, std::min(n, s.size())));
  t.resize(n, ' ');
  return t;
}

bool is_capital(char c) {
  return c >= 'A' && c <= 'Z';
}

// Columns from..to (1-based, inclusive) of a text.
std::string columns(std::string_view s, std::size_t from, std::size_t to) {
  return padded(s, to).substr(from - 1, to - from + 1);
}

void improperly_given(const std::string& type) {
  write_unit(kUnitOut, "(' **** Atom type ',A,' improperly given ****')", {type.substr(0, type.find(' '))});
}

// The records of one element: those after its opening record up to and including the first record of
// another element, or up to the end of the file when the element is the last one.
std::vector<std::string> element_group(const std::string& file, int element) {
  getunit(redsctf_unit);
  const int unit = redsctf_unit;
  OpenOptions o;
  o.file = file;
  o.status = "OLD";
  o.action = Action::read;
  if (const int code = units().open(unit, o); code != 0) {
    write_unit(kUnitOut, "(3A)", {" **** Cannot open the scattering-factor data file ", file, " ****"});
    flgchk(code, unit);
  }
  std::vector<std::string> group;
  std::string line;
  bool opened = false;  // the element's opening record has been read
  for (;;) {
    const int code = units().read_line(unit, line);
    if (code == kIoEnd && opened) break;
    if (code != 0) {
      if (code == kIoEnd) {
        write_unit(kUnitOut, "(A,I3,A)",
                   {" **** Element", element, " is not in the scattering-factor data file ****"});
      }
      // Named before the unit goes: the file and where it ends.
      units().note_read_fault(unit, code);
      units().close(unit);
      flgchk(code, unit);
    }
    int number = 0;
    if (read_format("(I2)", line, {number}) != 0) {
      units().close(unit);
      badfield(line.substr(0, 2), "(I2)");
    }
    if (!opened) {
      opened = number == element;
      continue;
    }
    group.push_back(padded(line, kKey + kValue));
    if (number != element) break;
  }
  units().close(unit);
  return group;
}

}  // namespace

int element_position(std::string_view symbol) {
  const std::string s = padded(symbol, 2);
  for (int i = 0; i < kElementSymbols; ++i) {
    if (element_symbols[static_cast<std::size_t>(i)] == s) return i + 1;
  }
  return 0;
}

int readatdat(std::span<const std::string> records, int count, std::string_view key, std::string& value) {
  const std::string k = padded(key, kKey);
  const std::size_t n = std::min(records.size(), static_cast<std::size_t>(std::max(count, 0)));
  for (std::size_t i = 0; i < n; ++i) {
    if (padded(records[i], kKey) == k) {
      value = padded(records[i], kKey + kValue).substr(kKey);
      return 0;
    }
  }
  value.assign(kValue, ' ');
  return 1;
}

void redsctf(int unit, std::string_view atom_type, int& error, std::string& summary) {
  error = 1;
  const std::string type = padded(atom_type, 8);

  // The element symbol: the leading capitals, at most two.
  std::size_t letters = 0;
  while (letters < 2 && is_capital(type[letters])) ++letters;
  if (letters == 0) {
    improperly_given(type);
    return;
  }
  std::string symbol = letters == 1 ? std::string(" ") + type[0] : type.substr(0, 2);
  int position = element_position(symbol);
  // The valence forms of the one-letter elements ("CV") begin with two capitals; read them as the
  // letter and its "V" rather than refuse them as an unknown two-letter element.
  if (position == 0 && letters == 2 && type[1] == 'V' && element_position(std::string(" ") + type[0]) != 0) {
    letters = 1;
    symbol = std::string(" ") + type[0];
    position = element_position(symbol);
  }
  if (position == 0) {
    write_unit(kUnitOut, "(' **** Unknown element symbol ',A,' ****')", {symbol});
    return;
  }

  // The keys of the element's records in the data file.
  int element = 1;
  std::string xray_key;
  std::string neutron_key;
  if (position <= 3) {
    xray_key = " 1  H";
    neutron_key = position == 1 ? " 1  H_" : position == 2 ? " 1  H_2" : " 1  H_3";
  } else {
    element = position - 2;
    xray_key = fmt("(I2,1X,A)", {element, symbol});
    neutron_key = xray_key.substr(0, 5) + "_";
  }
  xray_key = padded(xray_key, kKey);
  neutron_key = padded(neutron_key, kKey);
  const std::size_t underscore = type.find('_');
  if (underscore != std::string::npos) {
    neutron_key = padded(neutron_key.substr(0, 6) + type.substr(underscore + 1), kKey);
  }
  const std::size_t end = type.find(' ') == std::string::npos ? 8 : type.find(' ');
  if (letters < end) {
    const char c = type[letters];
    if (c == 'V' && (symbol == " C" || symbol == "SI")) {
      xray_key = padded(xray_key.substr(0, 5) + "V", kKey);
    } else if (c == '+' || c == '-') {
      xray_key = padded(xray_key.substr(0, 5) + type.substr(letters, 2), kKey);
    } else if (c != '_') {
      improperly_given(type);
      return;
    }
  }

  std::string directory(256, ' ');
  // The installation is named by zelm; ZELM, the name the stop text gives, serves when zelm is unset.
  if (zlgetenv("zelm", directory) == 0 && zlgetenv("ZELM", directory) == 0) {
    stop("ERROR - Environment variable ZELM is undefined", kStopFailed);
  }
  const std::string file = directory.substr(0, directory.find(' ')) + "/data/atmdata.dat";
  const std::vector<std::string> group = element_group(file, element);
  const int count = static_cast<int>(group.size());

  std::string value;
  if (readatdat(group, count, xray_key, value) != 0) {
    write_unit(kUnitOut, "(' **** No X-ray scattering factors available for ',A,'****')",
               {columns(xray_key, 4, 7)});
    return;
  }
  const std::string prefix = " AFAC ";
  writexp(unit, prefix + symbol + columns(xray_key, 6, 9), value);

  if (readatdat(group, count, neutron_key, value) != 0) {
    write_unit(kUnitOut, "(' **** No neutron data available for isotope ',A,' ****')",
               {columns(neutron_key, 4, 9)});
    return;
  }
  std::string neutron_part = columns(neutron_key, 6, 9);
  if (symbol == " D" || (symbol == " T" && underscore == std::string::npos)) neutron_part = "_";
  writexp(unit, padded(prefix + symbol + neutron_part, kKey), value);

  for (const char* which : {" M", " N"}) {
    if (readatdat(group, count, xray_key.substr(0, 8) + which[1], value) == 0) {
      writexp(unit, prefix + columns(xray_key, 4, 7) + which, value);
    }
  }

  for (const char* which : {"XAB", "XAN", "SIZ"}) {
    readatdat(group, count, neutron_key.substr(0, 6) + which, value);
    writexp(unit, prefix + symbol + "_" + which, value);
  }
  summary = value.substr(0, 53);
  error = 0;
}

}  // namespace runtime
