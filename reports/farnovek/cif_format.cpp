#include "reports/farnovek/cif_format.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <span>
#include <stdexcept>
#include <utility>

#include "runtime/fio.h"
#include "runtime/records/format.h"
#include "runtime/records/keyed_store.h"
#include "runtime/files/system.h"
#include "runtime/files/units.h"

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
constexpr int kFesdBuffer = 128;  // a field of at most 60, "(", 11 digits, ")", and room to spare

struct FesdTables {
  std::array<float, kMaxDecimals + 1> pow10f{};  // 10^k as the rule computes it (std::pow in float)
  std::array<std::uint64_t, kMaxDecimals + 1> pow5u{};
  std::array<std::uint64_t, 20> pow10u{};
  // 10^(1.545 - k) (1 -+ kGuard), k = 1..9 at 0..8: t below lo[k - 1] has at least k decimals.
  std::array<float, kMaxDecimals> rule_lo{}, rule_hi{};
  std::array<double, 41> decade_lo{}, decade_hi{};  // 10^k (1 -+ kGuard)
  std::array<std::uint8_t, 256> binade_decade{};    // floor(log10 2^(b - 127)) for a biased exponent b
  // For a biased exponent b: how many of the boundaries k = 1..9 have their band wholly above the
  // binade [2^(b-127), 2^(b-126)).
  std::array<std::uint8_t, 256> binade_decimals{};
  FesdTables() {
    std::uint64_t p5 = 1;
    for (std::size_t k = 0; k <= kMaxDecimals; ++k, p5 *= 5) {
      pow10f[k] = std::pow(10.0f, static_cast<float>(k));
      pow5u[k] = p5;
    }
    std::uint64_t p10 = 1;
    for (std::size_t k = 0; k < pow10u.size(); ++k, p10 *= 10) pow10u[k] = p10;
    for (std::size_t k = 1; k <= kMaxDecimals; ++k) {
      const double b = std::pow(10.0, static_cast<double>(kRule) - static_cast<double>(k));
      rule_lo[k - 1] = static_cast<float>(b * (1.0 - kGuard));
      rule_hi[k - 1] = static_cast<float>(b * (1.0 + kGuard));
    }
    for (std::size_t k = 0; k < decade_lo.size(); ++k) {
      const double p = std::pow(10.0, static_cast<double>(k));
      decade_lo[k] = p * (1.0 - kGuard);
      decade_hi[k] = p * (1.0 + kGuard);
    }
    for (int b = 0; b < 256; ++b) {
      const double top = std::ldexp(1.0, b - 126);
      int k = 0;
      while (k < kMaxDecimals && rule_lo[static_cast<std::size_t>(k)] > top) ++k;
      binade_decimals[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(k);
    }
    // Only binades at 100 and above are looked up.
    for (int b = 127 + 6; b < 255; ++b) {
      binade_decade[static_cast<std::size_t>(b)] =
          static_cast<std::uint8_t>(std::floor(static_cast<double>(b - 127) * std::log10(2.0)));
    }
  }
};

const FesdTables kTables;

// The decimals of the rule for t = max(|s|, 1e-6 |x|) > 0: trunc(max(1.545 - log10 t, 0)), at most 9.
[[gnu::always_inline]] inline int rule_decimals(float t) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &t, sizeof bits);
  // The boundaries are ten times apart: at most the next one after those above the binade reaches it.
  const int k = kTables.binade_decimals[bits >> 23];
  if (k == kMaxDecimals) return k;
  const auto i = static_cast<std::size_t>(k);
  if (t < kTables.rule_lo[i]) return k + 1;
  if (t > kTables.rule_hi[i]) return k;
  return std::min(static_cast<int>(std::max(kRule - std::log10(t), 0.0f)), kMaxDecimals);
}

// trunc(max(log10 v, 1) + a + b) for finite v > 0 (the sums in this order), the width of the rule; a
// and b are whole numbers.
int rule_width(float v, float a, float b) {
  const int whole = static_cast<int>(a) + static_cast<int>(b);
  // Below 100 the logarithm's integer part is 0 or 1, and max(., 1) makes both 1 (so no guard at 10).
  if (v < kTables.decade_lo[2]) return 1 + whole;
  std::uint32_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  // A binade [2^e, 2^(e+1)) holds at most one power of ten: the decade of its start, or the next one.
  std::size_t k = kTables.binade_decade[bits >> 23];
  if (v >= kTables.decade_lo[k + 1]) ++k;
  if (v <= kTables.decade_hi[k]) return static_cast<int>(std::max(std::log10(v), 1.0f) + a + b);
  return static_cast<int>(k) + whole;
}

// |v| 10^d rounded to an integer as the format engine rounds (the exact binary value, to nearest, ties
// to even); false when it does not fit in 63 bits.
[[gnu::always_inline]] inline bool scaled_integer(float v, int d, std::uint64_t& n) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  const int biased = static_cast<int>((bits >> 23) & 0xffu);
  std::uint64_t m = bits & 0x7fffffu;
  int e2 = -149;
  if (biased != 0) {
    m |= 0x800000u;
    e2 = biased - 150;
  }
  m *= kTables.pow5u[static_cast<std::size_t>(d)];  // below 2^24 5^9 < 2^45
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
  const std::uint64_t q = m >> r;
  const std::uint64_t rest = m & ((std::uint64_t{1} << r) - 1);
  const std::uint64_t half = std::uint64_t{1} << (r - 1);
  // Up when above the half, or at it with an odd quotient: without a branch, which the data would
  // decide at random.
  n = q + ((static_cast<std::uint64_t>(rest > half) | (static_cast<std::uint64_t>(rest == half) & q)) & 1u);
  return true;
}

// The number of decimal digits of n (none for 0).
[[gnu::always_inline]] inline int digit_count(std::uint64_t n) {
  // From the bit length: log10(2) is about 1233 / 4096; the guess is exact or one short.
  const int bits = 64 - std::countl_zero(n | 1u);
  const int guess = (bits * 1233) >> 12;
  return guess + (n >= kTables.pow10u[static_cast<std::size_t>(guess)] ? 1 : 0);
}

constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The last count digits of n, written backwards ending before end; n loses them. Returns where they
// begin.
template <typename U>
[[gnu::always_inline]] inline char* digits_back(char* end, U& n, int count) {
  for (; count >= 2; count -= 2) {
    const auto r = static_cast<std::size_t>(n % 100);
    n /= 100;
    end -= 2;
    end[0] = kPairs[2 * r];
    end[1] = kPairs[2 * r + 1];
  }
  if (count == 1) {
    *--end = static_cast<char>('0' + n % 10);
    n /= 10;
  }
  return end;
}

// n as all digits (leading zeros as needed) with a point before the last d, written backwards ending
// before end.
template <typename U>
[[gnu::always_inline]] inline void fixed_digits(char* end, U n, int all, int d) {
  if (d > 0) {
    end = digits_back(end, n, d);
    *--end = '.';
  }
  digits_back(end, n, all - d);
}

// v in fixed point with d decimals and no leading blanks, as the field (F(w+2).d, or F60.d when that
// overflows) shows it trimmed; with d = 0 the value is rounded half away from zero first and written
// without its point ("-0" is "0"). Returns the length written to buf, or -1 when v is too large for
// this path (fixed_wide then writes it).
[[gnu::always_inline]] inline int fixed_fast(char* buf, float v, int d) {
  if (d == 0) v = nint_real(v);
  std::uint64_t n = 0;
  if (!scaled_integer(v, d, n)) return -1;
  // The fields are at least d + 6 wide: the zero before the point always has room. The digits are
  // written from the right, straight to their places.
  const bool minus = std::signbit(v) && !(d == 0 && n == 0);
  const int all = std::max(digit_count(n), d + 1);  // at least one digit before the point
  const int len = (minus ? 1 : 0) + all + (d > 0 ? 1 : 0);
  if (n <= UINT32_MAX) {
    fixed_digits(buf + len, static_cast<std::uint32_t>(n), all, d);
  } else {
    fixed_digits(buf + len, n, all, d);
  }
  if (minus) buf[0] = '-';
  return len;
}

// The same through the format engine's own fast path, for any finite v, in the field of width w + 2.
[[gnu::noinline]] int fixed_wide(char* buf, float v, int d, int w) {
  if (d == 0) v = nint_real(v);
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

// std::llround of v > 0, without the library call where the sum is exact.
long long round_half_away(double v) {
  if (!(v < 0x1p62)) return std::llround(v);
  const auto t = static_cast<long long>(v);
  return t + (v - static_cast<double>(t) >= 0.5 ? 1 : 0);  // v - t is exact
}

// fesd's text without its leading blanks into buf (kFesdBuffer bytes). Returns the length; with
// kPad, pad := the blanks fesd puts before it (the rule's width is found only when it is needed).
template <bool kPad>
int fesd_text(char* buf, float x, float s, bool keep_zeros, int& pad) {
  pad = 0;
  if (!std::isfinite(x) || !std::isfinite(s)) {
    buf[0] = '?';
    return 1;
  }
  const float ax = std::fabs(x);
  const float as = std::fabs(s);
  int idec = 0;
  if (x == 0.0f && s == 0.0f) {
    idec = 1;
  } else if (s != 0.0f) {
    idec = rule_decimals(x == 0.0f ? as : std::max(as, 1.0e-6f * ax));
  } else {
    idec = 5;
  }
  // The rule's width: for the pad, or for the field of a value too large for the fast path.
  auto width = [&] {
    if (x == 0.0f && s == 0.0f) return 5;
    if (s == 0.0f) return rule_width(ax, 8.0f, 0.0f);
    return x == 0.0f ? idec + 4 : rule_width(std::max(ax, as), 3.0f, static_cast<float>(idec));
  };
  long long isig = 0;
  if (s > 0.0f) isig = round_half_away(static_cast<double>(s * kTables.pow10f[static_cast<std::size_t>(idec)]));
  if (s > 0.0f && isig > 0) {
    float xs = x;
    if (isig >= 100) {  // below 100 the su has at most two digits
      const int d = static_cast<int>(std::log10(static_cast<double>(isig)) + 1.0);
      if (d > 2) {
        const float m = std::pow(10.0f, static_cast<float>(d - 2));
        xs = m * nint_real(x / m);
        isig = static_cast<long long>(m) * std::llround(static_cast<double>(isig) / static_cast<double>(m));
      }
    }
    int n = fixed_fast(buf, xs, idec);
    if (n < 0) n = fixed_wide(buf, xs, idec, width());
    if constexpr (kPad) pad = std::max(width() - n, 0);
    buf[n++] = '(';
    n = static_cast<int>(std::to_chars(buf + n, buf + kFesdBuffer, static_cast<int>(isig)).ptr - buf);  // I20, trimmed
    buf[n++] = ')';
    return n;
  }
  int n = fixed_fast(buf, x, idec);
  if (n < 0) n = fixed_wide(buf, x, idec, width());
  // Only decimals lose their trailing zeros: without decimals the zeros are the value's own digits.
  if (!keep_zeros && idec > 0) {
    while (n >= 2 && buf[n - 1] == '0' && buf[n - 2] != '.') --n;
  }
  if constexpr (kPad) pad = std::max(width() - n, 0);
  return n;
}

// Copies n bytes, sizeof(W) <= n <= 2 sizeof(W), as two words that may overlap.
template <typename W>
void copy_two_words(char* dst, const char* src, std::size_t n) {
  W first{}, last{};
  std::memcpy(&first, src, sizeof(W));
  std::memcpy(&last, src + n - sizeof(W), sizeof(W));
  std::memcpy(dst, &first, sizeof(W));
  std::memcpy(dst + n - sizeof(W), &last, sizeof(W));
}

// Copies n bytes (n small, as a cell is) without a library call for the common lengths.
void copy_short(char* dst, const char* src, std::size_t n) {
  if (n > 16) {
    std::memcpy(dst, src, n);
  } else if (n >= 8) {
    copy_two_words<std::uint64_t>(dst, src, n);
  } else if (n >= 4) {
    copy_two_words<std::uint32_t>(dst, src, n);
  } else {
    for (std::size_t i = 0; i < n; ++i) dst[i] = src[i];
  }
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
constexpr std::size_t kBlock = std::size_t{1} << 18;

// The buffers a finished PackedColumns leaves to the next one of the thread, and the block of lines.
struct PackedScratch {
  std::unique_ptr<char[]> buffer;
  std::size_t capacity = 0;
  std::string block;
};

PackedScratch& packed_scratch() {
  thread_local PackedScratch scratch;
  return scratch;
}

constexpr std::size_t kLongCell = 255;  // a length byte of 255: the length follows in four bytes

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
  std::string& block = packed_scratch().block;
  block.clear();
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

PackedColumns::PackedColumns(int columns) : widths_(static_cast<std::size_t>(std::max(columns, 1)), 0) {
  PackedScratch& scratch = packed_scratch();
  buffer_ = std::move(scratch.buffer);
  capacity_ = std::exchange(scratch.capacity, 0);
}

PackedColumns::~PackedColumns() {
  PackedScratch& scratch = packed_scratch();
  if (capacity_ > scratch.capacity) {
    scratch.buffer = std::move(buffer_);
    scratch.capacity = capacity_;
  }
}

void PackedColumns::reserve(std::size_t rows) {
  room(rows * widths_.size() * 10);
}

[[gnu::always_inline]] inline char* PackedColumns::room(std::size_t n) {
  if (used_ + n > capacity_) {
    const std::size_t capacity = std::max(2 * capacity_, used_ + n);
    auto buffer = std::make_unique_for_overwrite<char[]>(capacity);
    if (used_ > 0) std::memcpy(buffer.get(), buffer_.get(), used_);
    buffer_ = std::move(buffer);
    capacity_ = capacity;
  }
  return buffer_.get() + used_;
}

[[gnu::always_inline]] inline void PackedColumns::close_cell(std::size_t n) {
  char* at = buffer_.get() + used_;
  if (n < kLongCell) {
    at[0] = static_cast<char>(n);
    used_ += 1 + n;
  } else {
    std::memmove(at + 5, at + 1, n);
    at[0] = static_cast<char>(kLongCell);
    const auto length = static_cast<std::uint32_t>(n);
    std::memcpy(at + 1, &length, 4);
    used_ += 5 + n;
  }
  widths_[column_] = std::max(widths_[column_], n);
  if (++column_ == widths_.size()) column_ = 0;
  ++cells_;
}

void PackedColumns::fesd(float x, float s, bool keep_zeros) {
  int pad = 0;  // fesd's leading blanks are not kept
  close_cell(static_cast<std::size_t>(fesd_text<false>(room(1 + kFesdBuffer) + 1, x, s, keep_zeros, pad)));
}

void PackedColumns::text(std::string_view t) {
  // Trimmed as Columns::add trims: trailing blanks and NULs (all of it when it begins with NUL), then
  // leading blanks.
  t = t.substr(0, static_cast<std::size_t>(lench(t)));
  t.remove_prefix(std::min(t.find_first_not_of(' '), t.size()));
  if (t.size() > UINT32_MAX) throw std::length_error("cell too long");
  char* at = room(5 + t.size());
  if (!t.empty()) std::memcpy(at + 1, t.data(), t.size());
  close_cell(t.size());
}

void PackedColumns::write(int unit) const {
  // Every line has the same length: the cells right-justified in their columns on blanks.
  const std::size_t columns = widths_.size();
  std::vector<std::size_t> right(columns);  // where each column's cells end in the line
  std::size_t line = 0;
  for (std::size_t c = 0; c < columns; ++c) right[c] = line += widths_[c] + 2;
  ++line;
  const std::size_t per_block = std::max<std::size_t>(kBlock / line, 1);
  std::string& block = packed_scratch().block;
  const char* in = buffer_.get();
  for (std::size_t first = 0; first < cells_; first += columns * per_block) {
    const std::size_t cells = std::min(columns * per_block, cells_ - first);
    const std::size_t lines = (cells + columns - 1) / columns;
    block.assign(lines * line, ' ');
    char* out = block.data();
    std::size_t c = 0;
    for (std::size_t i = 0; i < cells; ++i) {
      std::size_t n = static_cast<unsigned char>(*in++);
      if (n == kLongCell) {
        std::uint32_t length = 0;
        std::memcpy(&length, in, 4);
        in += 4;
        n = length;
      }
      copy_short(out + right[c] - n, in, n);
      in += n;
      if (++c == columns || i + 1 == cells) {
        out[right[columns - 1]] = '\n';
        out += line;
        c = 0;
      }
    }
    // A last row that is short ends after its last cell.
    if (cells % columns != 0) {
      block.resize(block.size() - line + right[cells % columns - 1] + 1);
      block.back() = '\n';
    }
    put_lines(unit, block);
  }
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
  const int n = fesd_text<true>(buf.data(), x, s, keep_zeros, pad);
  out.append(static_cast<std::size_t>(pad), ' ');
  out.append(buf.data(), static_cast<std::size_t>(n));
}

}  // namespace reports
