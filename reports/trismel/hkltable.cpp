/*
 * Sorts 64-bit reflection keys, packs three indices into one code, and lays out and prints pages
 * of reflection cells. sort1 orders an index array by in_order with a shrinking-gap insertion
 * sort, then rearranges the keys and up to three float arrays through it. pack_indices and unpack
 * treat the indices as signed base-512 digits, and make_key and split_key add a histogram and
 * crystal part under kKeyScale. pagprt prints a PageBuffer that clrpge has blanked, column by
 * column.
 */
#include "reports/trismel/hkltable.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>

#include "runtime/fio.h"
#include "runtime/dialogue/listing.h"

namespace reports {

namespace {

// Whether key a may stay before key b: as the sort has always compared, which orders signed keys
// ascending and exchanges equal non-negative ones.
bool in_order(std::int64_t a, std::int64_t b) {
  const std::int64_t ma = a < 0 ? -a : a;
  const std::int64_t mb = b < 0 ? -b : b;
  // a = -3, b = 2 passes the second test and stays; a = b = 2 fails both and is exchanged; a = -2,
  // b = -3 fails both, so -3 moves first.
  return (ma < mb && b >= 0) || (ma >= mb && a < 0);
}

template <typename T>
void rearrange(std::span<T> values, std::span<const int> index, int n) {
  // Copies out in index order before writing back, since writing in place would overwrite entries
  // that later positions still read; afterwards values[i] holds the old values[index[i]].
  std::vector<T> sorted(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    sorted[static_cast<std::size_t>(i)] = values[static_cast<std::size_t>(index[i])];
  for (int i = 0; i < n; ++i) values[static_cast<std::size_t>(i)] = sorted[static_cast<std::size_t>(i)];
}

}  // namespace

void sort1(int n, int ncomp, std::span<std::int64_t> key, std::span<int> index, std::span<float> a1,
           std::span<float> a2, std::span<float> a3) {
  for (int i = 0; i < n; ++i) index[static_cast<std::size_t>(i)] = i;
  int m = n;
  int divisor = 8;
  while (n > 1) {
    if (m <= 15) divisor = 4;
    // Gaps shrink as m / 8 * 2 + 1, then as m / 4 * 2 + 1 once m is 15 or less, always odd and
    // ending at 1: n = 100 gives 25, 7, 3, 1.
    m = (m / divisor) * 2 + 1;
    for (int i = 0; i + m < n; ++i) {
      // Gapped insertion: the entry at j + m walks back by m while the pair is out of order; only
      // index moves.
      for (int j = i; j >= 0; j -= m) {
        int& lo = index[static_cast<std::size_t>(j)];
        int& hi = index[static_cast<std::size_t>(j + m)];
        if (in_order(key[static_cast<std::size_t>(lo)], key[static_cast<std::size_t>(hi)])) break;
        std::swap(lo, hi);
      }
    }
    if (m == 1) break;
  }
  // A negative ncomp returns only the sorted index; otherwise the keys are rearranged and ncomp
  // says how many of a1, a2 and a3 follow.
  if (ncomp < 0) return;
  const std::span<const int> idx(index.data(), index.size());
  rearrange(key, idx, n);
  if (ncomp >= 1) rearrange(a1, idx, n);
  if (ncomp >= 2) rearrange(a2, idx, n);
  if (ncomp >= 3) rearrange(a3, idx, n);
}

std::int64_t pack_indices(int slow, int medium, int fast) {
  // 262144 is 512 squared, so (1, -2, 3) gives 262144 - 1024 + 3 = 261123.
  return static_cast<std::int64_t>(slow) * 262144 + static_cast<std::int64_t>(medium) * 512 + fast;
}

void unpack(std::int64_t code, std::array<int, 3>& ind) {
  const std::int64_t a = code < 0 ? -code : code;
  std::int64_t s = a / 262144;
  std::int64_t m = a / 512 - 512 * s;
  std::int64_t f = a % 512;
  // Digits of 256 or more stand for negative ones borrowed from the next digit: 261123 splits as
  // 0, 510, 3, and 510 becomes -2 with slow raised to 1, giving back (1, -2, 3).
  if (m >= 256) {
    m -= 512;
    s += 1;
  }
  if (f >= 256) {
    f -= 512;
    m += 1;
  }
  // The magnitude was split, so for a negative code each recovered index is negated.
  if (code < 0) {
    s = -s;
    m = -m;
    f = -f;
  }
  ind = {static_cast<int>(s), static_cast<int>(m), static_cast<int>(f)};
}

std::int64_t make_key(std::int64_t packed, int histogram, int crystal) {
  // The low part is histogram + 50 * (crystal - 1): histogram 3 of crystal 2 gives 53.
  return packed * kKeyScale + histogram + 50 * (crystal - 1);
}

void split_key(std::int64_t key, std::int64_t& packed, int& rest) {
  // Floor division, so that negative codes split back to the code and a positive rest.
  packed = key / kKeyScale;
  // Division truncates toward zero: with kKeyScale above 53, the key -kKeyScale + 53 gives
  // quotient 0 and a negative remainder, so packed becomes -1 and rest 53.
  if (key % kKeyScale < 0) --packed;
  rest = static_cast<int>(key - packed * kKeyScale);
}

void clrpge(PageBuffer& page, int ncols, int ncells, int nlines) {
  // The buffer only grows, and cells past ncols * ncells or kCellsPerLine keep what they held.
  if (static_cast<int>(page.size()) < nlines) page.resize(static_cast<std::size_t>(nlines));
  for (int l = 0; l < nlines; ++l) {
    for (int c = 0; c < ncols * ncells && c < kCellsPerLine; ++c)
      page[static_cast<std::size_t>(l)][static_cast<std::size_t>(c)] = kEmptyCell;
  }
}

int encode_sigma(float value) {
  const float v = std::fabs(value);
  // Zero, and values below the smallest exponent the code holds (-4), print as 0.
  if (!(v > 0.0f) || !std::isfinite(value)) return 0;
  // The int cast truncates toward zero: 0.0456 gives log10 -1.341, so e = -3 and the mantissa is
  // 45.6, rounded to 46.
  int e = static_cast<int>(std::log10(v) + 0.003f) - 2;
  if (e < -4) return 0;
  // The code holds exponents up to 5; larger values keep that exponent and a longer mantissa.
  if (e > 5) e = 5;
  // Past about 2e13 that mantissa is longer than a code can hold: it is held where ten times it, plus
  // the exponent digit, still fits an int.
  constexpr double kLongestMantissa = (std::numeric_limits<int>::max() - 9) / 10;
  const double mantissa = std::clamp(static_cast<double>(value / std::pow(10.0f, static_cast<float>(e))),
                                     -kLongestMantissa, kLongestMantissa);
  const int m = static_cast<int>(std::lround(mantissa));
  // Negative exponents are stored as e + 10 (6 to 9): the example stores 7 and returns 467, which
  // pagprt prints as 46, -, 3.
  int stored = e < 0 ? e + 10 : e;
  // For a negative value the digit is subtracted, so code % 10 is negative and pagprt takes its
  // absolute value.
  return m < 0 ? 10 * m - stored : 10 * m + stored;
}

int cell_number(double value) {
  if (std::isnan(value)) return 0;
  constexpr double kLargest = std::numeric_limits<int>::max();
  return static_cast<int>(std::lround(std::clamp(value, -kLargest, kLargest)));
}

void pagprt(int unit, const TableLayout& t, int nlines, const PageBuffer& page) {
  static const char kHk[] = "KHHKHH";
  static const char kKl[] = "LLKLLK";
  runtime::prthed(unit);
  // A column holds 4 + 2w characters of indices and ws of sigma, plus 3 for the histogram number,
  // and is never under 14.
  const int irec = std::max(t.hist_column ? t.ws + 2 * t.w + 7 : t.ws + 2 * t.w + 4, 14);
  // A heading such as H=nnn  K=nnn is 12 characters, so irec 20 gives a skip of 5.
  const int iskp = (irec - 12) / 2 + 1;
  const std::string heading_format = "(" + std::to_string(iskp) + "X,2(A,'=',I3,:,2X))";
  const std::string data_format = "(I4,2I" + std::to_string(t.w) + ")";
  const std::string sigma_format = "(I" + std::to_string(std::max(t.ws - 2, 1)) + ",A,I1)";
  const std::string line_format = "(" + std::to_string(t.margin) + "X,A)";
  for (int l = 1; l < nlines && l < static_cast<int>(page.size()); ++l) {
    const auto& cells = page[static_cast<std::size_t>(l)];
    std::string text;
    for (int c = 0; c < t.ncols; ++c) {
      const std::size_t x = static_cast<std::size_t>(c * t.cells);
      std::string column;
      // A heading cell keeps its two index values in the next cells; t.order 1..6 picks the
      // letters from kHk and kKl.
      if (cells[x] == kHeadingCell) {
        column = runtime::fmt(heading_format, {std::string(1, kHk[t.order - 1]), cells[x + 1],
                                               std::string(1, kKl[t.order - 1]), cells[x + 2]});
      } else if (cells[x] != kEmptyCell) {
        column = runtime::fmt(data_format, {cells[x], cells[x + 1], cells[x + 2]});
        if (t.ws > 0) {
          const int code = cells[x + 3];
          const int mantissa = code / 10;
          const int e = std::abs(code % 10);
          column += e > 5 ? runtime::fmt(sigma_format, {mantissa, "-", 10 - e})
                          : runtime::fmt(sigma_format, {mantissa, "+", e});
        }
        if (t.hist_column) {
          // Padded to irec - 3 so that the histogram number from the group's last cell ends the
          // column.
          column.resize(static_cast<std::size_t>(irec - 3), ' ');
          column += runtime::fmt("(I3)", {cells[x + static_cast<std::size_t>(t.cells) - 1]});
        }
      }
      // Every column, an empty one as blanks, is padded or cut to irec so that the columns line
      // up.
      column.resize(static_cast<std::size_t>(irec), ' ');
      text += column;
    }
    if (text.size() > 132) text.resize(132);
    runtime::write_unit(unit, line_format, {text});
  }
}

}  // namespace reports
