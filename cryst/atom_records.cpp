/*
 * Reads one atom's "A" and "B" records from the experiment file through the keyed store and
 * decodes them with Fortran-style format edits. The "A" record is read and decoded first, and then
 * the "B" record, whose key is derived from the "A" key. A missing "A" record returns before any
 * output changes. A missing "B" record returns readexp's status after the "A" outputs are set. Any
 * field that fails to decode goes to badfield.
 */
#include "cryst/atom_records.h"

#include "runtime/records/format.h"
#include "runtime/records/keyed_store.h"
#include "runtime/files/system.h"
#include "runtime/files/units.h"

namespace cryst {

namespace {

constexpr int kValueLength = 68;
constexpr int kKeyLength = 12;
constexpr std::size_t kNameLength = 8;

void decode(const std::string& value, std::string_view format, std::initializer_list<runtime::InItem> items) {
  if (runtime::read_format(format, value, items) != runtime::kIoOk) runtime::badfield(value, format);
}

}  // namespace

int redatm(int iuexp, std::string_view key, std::string& type, std::array<float, 3>& xyz, float& frac,
           std::string& label, float& mult, std::array<float, 6>& u, std::array<char, 4>& bflags,
           std::array<char, 3>& aflags) {
  // Truncates or blank-pads the key to exactly 12 characters.
  std::string akey(key.substr(0, kKeyLength));
  akey.resize(kKeyLength, ' ');
  std::string value(kValueLength, ' ');
  if (runtime::readexp(iuexp, akey, value) != 0) return kAtomNoA;

  // Scratch fields sized to the 8-character names and 1-character flags that the header gives.
  std::string t(kNameLength, ' ');
  std::string l(kNameLength, ' ');
  std::array<std::string, 3> f{std::string(1, ' '), std::string(1, ' '), std::string(1, ' ')};
  decode(value, "(2X,A,4F10.0,A,F4.0,1X,3A)", {t, xyz[0], xyz[1], xyz[2], frac, l, mult, f[0], f[1], f[2]});
  type = t;
  label = l;
  for (std::size_t i = 0; i < aflags.size(); ++i) aflags[i] = f[i][0];

  // Swaps the last key character for "B", so "CRS1  AT 12A" becomes "CRS1  AT 12B".
  std::string bkey = akey.substr(0, kKeyLength - 1) + "B";
  std::string bvalue(kValueLength, ' ');
  const int status = runtime::readexp(iuexp, bkey, bvalue);
  if (status != 0) return status;
  std::array<std::string, 4> b{std::string(1, ' '), std::string(1, ' '), std::string(1, ' '),
                               std::string(1, ' ')};
  // The flags follow 62 skipped columns; the U values are then re-read from the start of the same
  // record.
  decode(bvalue, "(62X,4A)", {b[0], b[1], b[2], b[3]});
  for (std::size_t i = 0; i < bflags.size(); ++i) bflags[i] = b[i][0];
  if (bflags[0] == 'I') {
    decode(bvalue, "(F10.0)", {u[0]});
    for (std::size_t i = 1; i < u.size(); ++i) u[i] = 0.0f;
  } else {
    decode(bvalue, "(6F10.0)", {u[0], u[1], u[2], u[3], u[4], u[5]});
  }
  return 0;
}

}  // namespace cryst
