#include "reports/farnovek/cif_format.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <span>
#include <stdexcept>

#include "runtime/fio.h"
#include "runtime/format.h"
#include "runtime/keyed_store.h"
#include "runtime/system.h"
#include "runtime/units.h"

namespace reports {

namespace {

bool starts_with_word(std::string_view v, std::string_view word) {
  if (v.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = v[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

bool needs_quotes(std::string_view v) {
  if (v.empty()) return true;
  if (v.find_first_of(" \t") != std::string_view::npos) return true;
  if (std::string_view("_#$'\";[]").find(v[0]) != std::string_view::npos) return true;
  if (starts_with_word(v, "data_") || starts_with_word(v, "save_")) return true;
  for (std::string_view word : {"loop_", "global_", "stop_"}) {
    if (v.size() == word.size() && starts_with_word(v, word)) return true;
  }
  return false;
}

// Whether the quote character stands before a blank inside the value (it would end the string there).
bool closes_inside(std::string_view v, char quote) {
  for (std::size_t i = 0; i + 1 < v.size(); ++i) {
    if (v[i] == quote && (v[i + 1] == ' ' || v[i + 1] == '\t')) return true;
  }
  return false;
}

constexpr int kWideField = 60;
// nint: half away from zero.
float nint_real(float x) {
  return std::round(x);
}


// fesd's rule works on float logarithms; the fast path below finds the same integers by comparing with
// powers of ten, and hands a value to the literal expressions when it lies so close to a boundary
// (within kGuard relative) that float rounding of the logarithm could decide.
constexpr int kMaxDecimals = 9;  // beyond this an su has no meaning for a 32-bit value
constexpr float kRule = 1.545f;
constexpr double kGuard = 1.0e-4;
constexpr int kFesdBuffer = 128;  // sign, 39 digits, point, 9 decimals, "(", 11 digits, ")" at most

struct FesdTables {
  std::array<float, 21> pow10f{};               // 10^k as the rule computes it (std::pow in float)
  std::array<std::uint64_t, kMaxDecimals + 1> pow10u{};
  std::array<std::uint64_t, kMaxDecimals + 1> pow5u{};
  std::array<double, 41> decade_lo{}, decade_hi{};            // 10^k (1 -+ kGuard)
  std::array<double, kMaxDecimals + 1> rule_lo{}, rule_hi{};  // 10^(1.545 - k) (1 -+ kGuard)
  FesdTables() {
    for (std::size_t k = 0; k < pow10f.size(); ++k) pow10f[k] = std::pow(10.0f, static_cast<float>(k));
    std::uint64_t p10 = 1, p5 = 1;
    for (std::size_t k = 0; k <= kMaxDecimals; ++k, p10 *= 10, p5 *= 5) {
      pow10u[k] = p10;
      pow5u[k] = p5;
    }
    for (std::size_t k = 0; k < decade_lo.size(); ++k) {
      const double p = std::pow(10.0, static_cast<double>(k));
      decade_lo[k] = p * (1.0 - kGuard);
      decade_hi[k] = p * (1.0 + kGuard);
    }
    for (std::size_t k = 0; k <= kMaxDecimals; ++k) {
      const double b = std::pow(10.0, static_cast<double>(kRule) - static_cast<double>(k));
      rule_lo[k] = b * (1.0 - kGuard);
      rule_hi[k] = b * (1.0 + kGuard);
    }
  }
};

const FesdTables& tables() {
  static const FesdTables t;
  return t;
}

// The decimals of the rule for t = max(|s|, 1e-6 |x|) > 0: trunc(max(1.545 - log10 t, 0)), at most 9.
int rule_decimals(const FesdTables& tb, float t) {
  int idec = 0;
  for (int k = 1; k <= kMaxDecimals; ++k) {
    const auto i = static_cast<std::size_t>(k);
    if (t > tb.rule_hi[i]) break;
    if (t >= tb.rule_lo[i]) return std::min(static_cast<int>(std::max(kRule - std::log10(t), 0.0f)), kMaxDecimals);
    idec = k;
  }
  return idec;
}

// trunc(max(log10 v, 1) + a + b) for v > 0 (the sums in this order), the width of the rule; a and b
// are whole numbers.
int rule_width(const FesdTables& tb, float v, float a, float b) {
  const int whole = static_cast<int>(a) + static_cast<int>(b);
  // Below 100 the logarithm's integer part is 0 or 1, and max(., 1) makes both 1 (so no guard at 10).
  if (v < tb.decade_lo[2]) return 1 + whole;
  for (std::size_t k = 2;; ++k) {
    if (v < tb.decade_hi[k]) return static_cast<int>(std::max(std::log10(v), 1.0f) + a + b);
    if (v < tb.decade_lo[k + 1]) return static_cast<int>(k) + whole;
  }
}

// |v| 10^d rounded to an integer as the format engine rounds (the exact binary value, to nearest, ties
// to even); false when it does not fit in 63 bits.
bool scaled_integer(const FesdTables& tb, float v, int d, std::uint64_t& n) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  const int biased = static_cast<int>((bits >> 23) & 0xffu);
  std::uint64_t m = bits & 0x7fffffu;
  int e2 = -149;
  if (biased != 0) {
    m |= 0x800000u;
    e2 = biased - 150;
  }
  m *= tb.pow5u[static_cast<std::size_t>(d)];  // below 2^24 5^9 < 2^45
  const int shift = e2 + d;
  if (shift >= 0) {
    if (shift > 18) return false;
    n = m << shift;
    return true;
  }
  const int r = -shift;
  if (r >= 63) {  // m < 2^45: less than a half
    n = 0;
    return true;
  }
  std::uint64_t q = m >> r;
  const std::uint64_t rest = m & ((std::uint64_t{1} << r) - 1);
  const std::uint64_t half = std::uint64_t{1} << (r - 1);
  if (rest > half || (rest == half && (q & 1u) != 0)) ++q;
  n = q;
  return true;
}

// v in fixed point with d decimals and no leading blanks, as the field (F(w+2).d, or F60.d when that
// overflows) shows it trimmed; with d = 0 the value is rounded half away from zero first and written
// without its point ("-0" is "0"). Returns the length written to buf.
int fixed_text(const FesdTables& tb, char* buf, float v, int d, int w) {
  if (d == 0) v = nint_real(v);
  std::uint64_t n = 0;
  if (scaled_integer(tb, v, d, n)) {
    // The fields are at least d + 6 wide: the zero before the point always has room.
    char* p = buf;
    if (std::signbit(v) && !(d == 0 && n == 0)) *p++ = '-';
    const std::uint64_t unit = tb.pow10u[static_cast<std::size_t>(d)];
    p = std::to_chars(p, buf + kFesdBuffer, n / unit).ptr;
    if (d > 0) {
      *p++ = '.';
      std::uint64_t f = n % unit;
      for (int i = d - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + f % 10);
        f /= 10;
      }
      p += d;
    }
    return static_cast<int>(p - buf);
  }
  // Too large for the integer path: the format engine's own fast path.
  std::string field;
  runtime::append_f(field, v, std::clamp(w + 2, d + 2, kWideField), d);
  if (field[0] == '*') {
    field.clear();
    runtime::append_f(field, v, kWideField, d);
  }
  std::string_view t = std::string_view(field).substr(field.find_first_not_of(' '));
  if (d == 0) {
    if (!t.empty() && t.back() == '.') t.remove_suffix(1);
    if (t == "-0") t = "0";
  }
  std::memcpy(buf, t.data(), t.size());
  return static_cast<int>(t.size());
}

// fesd's text without its leading blanks into buf; pad := the blanks fesd puts before it.
int fesd_text(char* buf, float x, float s, bool keep_zeros, int& pad) {
  pad = 0;
  if (!std::isfinite(x) || !std::isfinite(s)) {
    buf[0] = '?';
    return 1;
  }
  const FesdTables& tb = tables();
  const float ax = std::fabs(x);
  const float as = std::fabs(s);
  int idec = 0;
  int w = 0;
  if (x == 0.0f && s == 0.0f) {
    idec = 1;
    w = 5;
  } else if (s != 0.0f) {
    idec = rule_decimals(tb, x == 0.0f ? as : std::max(as, 1.0e-6f * ax));
    w = x == 0.0f ? idec + 4 : rule_width(tb, std::max(ax, as), 3.0f, static_cast<float>(idec));
  } else {
    idec = 5;
    w = rule_width(tb, ax, 8.0f, 0.0f);
  }
  long long isig = 0;
  if (s > 0.0f) isig = std::llround(static_cast<double>(s * tb.pow10f[static_cast<std::size_t>(idec)]));
  if (s > 0.0f && isig > 0) {
    float xs = x;
    if (isig >= 100) {  // below 100 the su has at most two digits
      const int d = static_cast<int>(std::log10(static_cast<double>(isig)) + 1.0);
      if (d > 2) {
        const float m = tb.pow10f[static_cast<std::size_t>(d - 2)];
        xs = m * nint_real(x / m);
        isig = static_cast<long long>(m) * std::llround(static_cast<double>(isig) / static_cast<double>(m));
      }
    }
    int n = fixed_text(tb, buf, xs, idec, w);
    pad = std::max(w - n, 0);
    buf[n++] = '(';
    n = static_cast<int>(std::to_chars(buf + n, buf + kFesdBuffer, static_cast<int>(isig)).ptr - buf);  // I20, trimmed
    buf[n++] = ')';
    return n;
  }
  int n = fixed_text(tb, buf, x, idec, w);
  if (!keep_zeros) {
    while (n >= 2 && buf[n - 1] == '0' && buf[n - 2] != '.') --n;
  }
  pad = std::max(w - n, 0);
  return n;
}
}  // namespace

void put(int unit, std::string_view line) {
  static const runtime::Format& a = runtime::Format::cached("(A)");
  const runtime::OutItem item(line);
  runtime::write_unit(unit, a, std::span<const runtime::OutItem>(&item, 1));
}

bool value_of(int unit, const std::string& key, std::string& value) {
  value.assign(68, ' ');
  return runtime::readexp(unit, key, value) == 0;
}

void decode(const std::string& value, std::string_view format, std::initializer_list<runtime::InItem> items) {
  if (runtime::read_format(format, value, items) != runtime::kIoOk) runtime::badfield(value, format);
}

void put_lines(int unit, std::string_view lines) {
  if (lines.empty()) return;
  // The last line end is the one the record adds.
  if (lines.back() == '\n') lines.remove_suffix(1);
  runtime::units().write_line(unit, lines);
}

namespace {

// Table lines gathered in one buffer and handed to the unit in blocks of about this size.
constexpr std::size_t kBlock = std::size_t{1} << 20;

// One row's cell in its column: two blanks, the blanks that right-justify it, the text.
void put_cell(std::string& out, std::size_t width, std::string_view cell) {
  out.append(width - cell.size() + 2, ' ');
  out += cell;
}

}  // namespace

void Columns::add(std::vector<std::string> row) {
  if (widths.size() < row.size()) widths.resize(row.size(), 0);
  for (std::size_t c = 0; c < row.size(); ++c) {
    std::string& t = row[c];  // trimmed in place: no new string per value
    t.resize(static_cast<std::size_t>(lench(t)));
    t.erase(0, std::min(t.find_first_not_of(' '), t.size()));
    widths[c] = std::max(widths[c], row[c].size());
  }
  rows.push_back(std::move(row));
}

void Columns::write(int unit) const {
  std::string block;
  block.reserve(kBlock + 4096);
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < row.size(); ++c) put_cell(block, widths[c], row[c]);
    block += '\n';
    if (block.size() >= kBlock) {
      put_lines(unit, block);
      block.clear();
    }
  }
  put_lines(unit, block);
}

PackedColumns::PackedColumns(int columns) : widths_(static_cast<std::size_t>(std::max(columns, 1)), 0) {}

void PackedColumns::reserve(std::size_t rows) {
  ends_.reserve(rows * widths_.size());
  cells_.reserve(rows * widths_.size() * 12);
}

void PackedColumns::close_cell(std::size_t start) {
  // Trimmed as Columns::add trims: trailing blanks and NULs (all of it when it begins with NUL), then
  // leading blanks.
  std::string_view t(cells_.data() + start, cells_.size() - start);
  const std::size_t keep = static_cast<std::size_t>(lench(t));
  const std::size_t lead = std::min(t.substr(0, keep).find_first_not_of(' '), keep);
  if (lead > 0) cells_.erase(start, lead);
  cells_.resize(start + keep - lead);
  if (cells_.size() > UINT32_MAX) throw std::length_error("table too large");
  std::size_t& width = widths_[ends_.size() % widths_.size()];
  width = std::max(width, keep - lead);
  ends_.push_back(static_cast<std::uint32_t>(cells_.size()));
}

void PackedColumns::fesd(float x, float s, bool keep_zeros) {
  // fesd's text is already trimmed but for its leading blanks, which are not kept.
  std::array<char, kFesdBuffer> buf;
  int pad = 0;
  const int n = fesd_text(buf.data(), x, s, keep_zeros, pad);
  cells_.append(buf.data(), static_cast<std::size_t>(n));
  if (cells_.size() > UINT32_MAX) throw std::length_error("table too large");
  std::size_t& width = widths_[ends_.size() % widths_.size()];
  width = std::max(width, static_cast<std::size_t>(n));
  ends_.push_back(static_cast<std::uint32_t>(cells_.size()));
}

void PackedColumns::text(std::string_view t) {
  const std::size_t start = cells_.size();
  cells_ += t;
  close_cell(start);
}

void PackedColumns::write(int unit) const {
  std::string block;
  block.reserve(kBlock + 4096);
  const std::size_t columns = widths_.size();
  std::size_t begin = 0;
  for (std::size_t row = 0; row < ends_.size(); row += columns) {
    const std::size_t cells = std::min(columns, ends_.size() - row);  // the last row may be short
    for (std::size_t c = 0; c < cells; ++c) {
      const std::size_t end = ends_[row + c];
      put_cell(block, widths_[c], std::string_view(cells_.data() + begin, end - begin));
      begin = end;
    }
    block += '\n';
    if (block.size() >= kBlock) {
      put_lines(unit, block);
      block.clear();
    }
  }
  put_lines(unit, block);
}

int lench(std::string_view text) {
  if (text.empty() || text[0] == '\0') return 0;
  std::size_t n = text.size();
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\0')) --n;
  return static_cast<int>(n);
}

std::string trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, static_cast<std::size_t>(lench(text)) - first));
}

bool addquote(std::string_view value, std::string& out, int& len) {
  const std::string v = trim(value.substr(0, static_cast<std::size_t>(lench(value))));
  bool text_field = false;
  if (!needs_quotes(v)) {
    out = v;
  } else if (!closes_inside(v, '"')) {
    out = "\"" + v + "\"";
  } else if (!closes_inside(v, '\'')) {
    out = "'" + v + "'";
  } else {
    out = v;
    text_field = true;
  }
  len = static_cast<int>(out.size());
  return text_field;
}

void wrval(int unit, std::string_view name, std::string_view value) {
  std::string n(name.substr(0, static_cast<std::size_t>(std::max(lench(name), 1))));
  std::string v;
  int len = 0;
  if (addquote(value, v, len)) {
    runtime::write_unit(unit, "(A)", {n});
    runtime::write_unit(unit, "(2A)", {";", v});
    runtime::write_unit(unit, "(A)", {";"});
    return;
  }
  if (len <= 40) {
    n.resize(std::max<std::size_t>(39, n.size() + 1), ' ');
    runtime::write_unit(unit, "(2A)", {n, v});
    return;
  }
  runtime::write_unit(unit, "(A)", {n});
  const int column = len <= 60 ? 20 : len <= 75 ? 5 : 2;
  runtime::write_unit(unit, "(2A)", {std::string(static_cast<std::size_t>(column - 1), ' '), v});
}

std::string fesd(float x, float s, bool keep_zeros) {
  std::string text;
  append_fesd(text, x, s, keep_zeros);
  return text;
}

void append_fesd(std::string& out, float x, float s, bool keep_zeros) {
  std::array<char, kFesdBuffer> buf;
  int pad = 0;
  const int n = fesd_text(buf.data(), x, s, keep_zeros, pad);
  out.append(static_cast<std::size_t>(pad), ' ');
  out.append(buf.data(), static_cast<std::size_t>(n));
}

}  // namespace reports
