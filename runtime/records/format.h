// The formatted-record engine: Fortran edit descriptors for every fixed-width record and line the suite
// reads or writes. Nothing else formats a record.
//
// Descriptors: A, Aw, Iw, Iw.m, Fw.d, Ew.d, Ew.dEe, Gw.d, Lw, Zw, Zw.m, nX, Tn, TLn, TRn, kP (scale
// factor, e.g. 1P), SP/SS/S, BN/BZ, /, $ (no line end after the last record), : (stop when no items
// remain), 'quoted' and "quoted" literals (a doubled quote stands for one), nH Hollerith, repeat counts
// on descriptors and on nested groups such as 3(1X,2A3). Formats are parsed once and cached; formats
// built at run time are ordinary strings.
//
// Output follows gfortran: overflow fills the field with asterisks, reals round to nearest (ties as
// gfortran rounds them, from the exact binary value), a list of items longer than the format reverts
// to the last top-level group (or the whole format) on a new record.
// Input follows the Fortran rules: blanks in a numeric field are ignored (BN), an all-blank field reads
// 0, a real field without a decimal point takes d implied decimals (12345 with F7.4 is 1.2345), the
// exponent letter may be left out (1.5-3), E/D/Q/e/d/q letters and a sign are accepted, a field that
// cannot be read gives kIoBadValue, and reading past the last record gives kIoEnd. A record shorter than
// a field reads as if padded with blanks.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace runtime {

// A format text that cannot be parsed (a programming error, not a data error).
class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One value of an output list. Converts implicitly from the types the suite writes.
class OutItem {
 public:
  enum class Kind { integer, real4, real8, logical, text };
  OutItem(int v) : kind_(Kind::integer), i_(v) {}
  OutItem(float v) : kind_(Kind::real4), f_(v) {}
  OutItem(double v) : kind_(Kind::real8), d_(v) {}
  OutItem(bool v) : kind_(Kind::logical), b_(v) {}
  OutItem(std::string_view v) : kind_(Kind::text), s_(v) {}
  OutItem(const char* v) : kind_(Kind::text), s_(v) {}
  OutItem(const std::string& v) : kind_(Kind::text), s_(v) {}
  Kind kind() const { return kind_; }
  int integer() const { return i_; }
  float real4() const { return f_; }
  double real8() const { return d_; }
  bool logical() const { return b_; }
  std::string_view text() const { return s_; }

 private:
  Kind kind_;
  int i_ = 0;
  float f_ = 0;
  double d_ = 0;
  bool b_ = false;
  std::string_view s_;
};

// One variable of an input list. A text variable's declared length is its size() on entry.
class InItem {
 public:
  enum class Kind { integer, real4, real8, logical, text };
  InItem(int& v) : kind_(Kind::integer), p_(&v) {}
  InItem(float& v) : kind_(Kind::real4), p_(&v) {}
  InItem(double& v) : kind_(Kind::real8), p_(&v) {}
  InItem(bool& v) : kind_(Kind::logical), p_(&v) {}
  InItem(std::string& v) : kind_(Kind::text), p_(&v) {}
  Kind kind() const { return kind_; }
  int& integer() const { return *static_cast<int*>(p_); }
  float& real4() const { return *static_cast<float*>(p_); }
  double& real8() const { return *static_cast<double*>(p_); }
  bool& logical() const { return *static_cast<bool*>(p_); }
  std::string& text() const { return *static_cast<std::string*>(p_); }

 private:
  Kind kind_;
  void* p_;
};

class Format {
 public:
  // Parses "(...)" (the outer parentheses are required); throws FormatError.
  explicit Format(std::string_view text);
  // The same, from a cache of parsed formats keyed by text.
  static const Format& cached(std::string_view text);
  struct Node;

  const std::string& text() const { return text_; }
  const Node& root() const { return *root_; }

 private:
  std::string text_;
  std::shared_ptr<const Node> root_;
};

// What an output statement produced: the records ('/' and format reversion start new ones) and
// whether a '$' asked that no line end follow the last record.
struct Output {
  std::vector<std::string> records;
  bool advance = true;
};

Output write_format(const Format& format, std::span<const OutItem> items);
Output write_format(std::string_view format, std::initializer_list<OutItem> items);

// The records of an output statement joined by "\n" (no trailing line end): convenient for a format
// that writes one record, as most record values do.
std::string fmt(std::string_view format, std::initializer_list<OutItem> items);
std::string fmt(const Format& format, std::span<const OutItem> items);

// What (Fw.d) writes for one real, appended to out, without a parsed format: the fast path for code
// that formats many numbers one at a time. Byte-identical to the general engine (no scale factor, no
// sign for positive values): blanks, sign, digits, stars when the value does not fit in w (w >= 1,
// 0 <= d <= 40).
void append_f(std::string& out, float v, int w, int d);

// Reads the items from records[0], records[1], ...; each '/' and each format reversion moves to the
// next record. Returns 0, kIoEnd (the records ran out) or kIoBadValue (a field that cannot be read;
// items read before it keep their new values). records_used, when given, receives the number of
// records consumed.
int read_format(const Format& format, std::span<const std::string> records, std::span<const InItem> items,
                int* records_used = nullptr);
// The same, taking records one at a time from next_record, which returns 0 with the record, or the
// iostat that ends the read (kIoEnd at end of file). Used for reads from units.
int read_format(const Format& format, const std::function<int(std::string&)>& next_record,
                std::span<const InItem> items);
// One record (an internal read of a text).
int read_format(std::string_view format, std::string_view record, std::initializer_list<InItem> items);

}  // namespace runtime
