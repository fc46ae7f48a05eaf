// fesd's fast path against the rule written out with every field through the general format engine, over
// the values where a fast path can go wrong: the boundaries of the decimals and of the width, su digits
// that round up to a third digit, ties of the decimal rounding, zeros, huge and tiny values, and values
// that are not numbers. PackedColumns against Columns on the same cells.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "reports/farnovek/cif_format.h"
#include "runtime/records/format.h"
#include "testsupport/terminal.h"

namespace {

// The rule as it reads: float logarithms, powers and sums, each field written by (Fw.d) through the
// general engine.
std::string fesd_reference(float x, float s, bool keep_zeros) {
  if (!std::isfinite(x) || !std::isfinite(s)) return "?";
  const float ax = std::fabs(x);
  const float as = std::fabs(s);
  int idec = 0;
  int w = 0;
  if (x == 0.0f && s == 0.0f) {
    idec = 1;
    w = 5;
  } else if (s != 0.0f) {
    const float t = x == 0.0f ? as : std::max(as, 1.0e-6f * ax);
    idec = std::min(static_cast<int>(std::max(1.545f - std::log10(t), 0.0f)), 9);
    w = x == 0.0f ? idec + 4
                  : static_cast<int>(std::max(std::log10(std::max(ax, as)), 1.0f) + 3.0f + static_cast<float>(idec));
  } else {
    idec = 5;
    w = static_cast<int>(std::max(std::log10(ax), 1.0f) + 8.0f);
  }
  auto field = [](float v, int width, int decimals) {
    return runtime::fmt("(F" + std::to_string(width) + "." + std::to_string(decimals) + ")", {v});
  };
  auto fixed = [&](float v, int decimals) {
    if (decimals == 0) v = std::round(v);
    std::string f = field(v, std::clamp(w + 2, decimals + 2, 60), decimals);
    if (f[0] == '*') f = field(v, 60, decimals);
    std::string t = f.substr(f.find_first_not_of(' '));
    if (decimals == 0) {
      if (!t.empty() && t.back() == '.') t.pop_back();
      if (t == "-0") t = "0";
    }
    return t;
  };
  std::string text;
  long long isig = 0;
  if (s > 0.0f) isig = std::llround(static_cast<double>(s * std::pow(10.0f, static_cast<float>(idec))));
  if (s > 0.0f && isig > 0) {
    float xs = x;
    const int d = static_cast<int>(std::log10(static_cast<double>(isig)) + 1.0);
    if (d > 2) {
      const float m = std::pow(10.0f, static_cast<float>(d - 2));
      xs = m * std::round(x / m);
      isig = static_cast<long long>(m) * std::llround(static_cast<double>(isig) / static_cast<double>(m));
    }
    text = fixed(xs, idec);
    if (static_cast<int>(text.size()) < w) text.insert(0, static_cast<std::size_t>(w) - text.size(), ' ');
    text += "(" + std::to_string(static_cast<int>(isig)) + ")";
  } else {
    text = fixed(x, idec);
    if (!keep_zeros && idec > 0) {
      while (text.size() >= 2 && text.back() == '0' && text[text.size() - 2] != '.') text.pop_back();
    }
  }
  if (static_cast<int>(text.size()) < w) text.insert(0, static_cast<std::size_t>(w) - text.size(), ' ');
  return text;
}

struct Pair {
  float x, s;
};

// Counts the mismatches (reporting the first few) of fesd and append_fesd against the reference.
int mismatches(const std::vector<Pair>& pairs) {
  int bad = 0;
  for (const Pair& p : pairs) {
    for (bool keep : {false, true}) {
      const std::string want = fesd_reference(p.x, p.s, keep);
      const std::string got = reports::fesd(p.x, p.s, keep);
      std::string appended = "<";
      reports::append_fesd(appended, p.x, p.s, keep);
      if (got != want || appended != "<" + want) {
        if (++bad <= 10) {
          ADD_FAILURE() << "x=" << p.x << " s=" << p.s << " keep=" << keep << ": [" << got << "] want [" << want
                        << "]";
        }
      }
    }
  }
  return bad;
}

// v and the n floats on either side of it.
std::vector<float> around(float v, int n) {
  std::vector<float> out{v};
  float up = v, down = v;
  for (int i = 0; i < n; ++i) {
    up = std::nextafter(up, std::numeric_limits<float>::infinity());
    down = std::nextafter(down, -std::numeric_limits<float>::infinity());
    out.push_back(up);
    out.push_back(down);
  }
  return out;
}

TEST(FesdFast, DecimalsBoundariesOfTheRule) {
  // t = 10^(1.545 - k) decides between k - 1 and k decimals; t comes from s, or from 1e-6 |x|.
  std::vector<Pair> pairs;
  for (int k = 0; k <= 11; ++k) {
    const float b = std::pow(10.0f, 1.545f - static_cast<float>(k));
    for (float t : around(b, 400)) {
      for (float x : {0.0f, 1.234567f, -56.78912f, 98765.43f}) {
        pairs.push_back({x, t});
        pairs.push_back({x, -t});
      }
      pairs.push_back({t * 1.0e6f, 1.0e-30f});
      pairs.push_back({-t * 1.0e6f, -1.0e-30f});
    }
  }
  EXPECT_EQ(mismatches(pairs), 0);
}

TEST(FesdFast, WidthBoundariesAtPowersOfTen) {
  std::vector<Pair> pairs;
  for (int k = -3; k <= 38; ++k) {
    const float p = std::pow(10.0f, static_cast<float>(k));
    for (float v : around(p, 300)) {
      if (!std::isfinite(v)) continue;
      for (float s : {0.0f, -0.01f, 0.5f, -40.0f, 3.0e-9f}) {
        pairs.push_back({v, s});
        pairs.push_back({-v, s});
      }
      pairs.push_back({1.5f, v});   // the su the larger of the two
      pairs.push_back({-1.5f, -v});
    }
  }
  EXPECT_EQ(mismatches(pairs), 0);
}

TEST(FesdFast, SuDigitsRoundingToAThirdDigit) {
  // isig at 99.5, 100, 999.5 ... in units of the last decimal, where the two-digit rounding begins.
  std::vector<Pair> pairs;
  for (float base : {99.5f, 100.0f, 999.5f, 1000.0f, 9999.5f, 35.0752f, 35.5f, 3.5f}) {
    for (int idec = 0; idec <= 9; ++idec) {
      const float s = base / std::pow(10.0f, static_cast<float>(idec));
      for (float sv : around(s, 40)) {
        for (float x : {0.0f, 123.456f, -0.049999f, 1.0e7f, 3.3e9f, 12345678.0f}) pairs.push_back({x, sv});
      }
    }
  }
  EXPECT_EQ(mismatches(pairs), 0);
}

TEST(FesdFast, TiesOfTheDecimalRounding) {
  // Binary fractions with few bits lie exactly half way between two decimal texts.
  std::vector<Pair> pairs;
  for (int j = 1; j <= 12; ++j) {
    for (int m = -300; m <= 300; ++m) {
      const float x = std::ldexp(static_cast<float>(m), -j);
      for (float s : {-0.001f, -0.01f, -0.1f, -1.0f, -40.0f, 0.0f, 0.0351f, 0.036f, 0.35f}) pairs.push_back({x, s});
    }
  }
  EXPECT_EQ(mismatches(pairs), 0);
}

TEST(FesdFast, SpecialValues) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float big = std::numeric_limits<float>::max();
  const float tiny = std::numeric_limits<float>::denorm_min();
  const float least = std::numeric_limits<float>::min();
  const std::vector<float> values = {0.0f, -0.0f, nan, -nan, inf, -inf, big, -big, tiny, -tiny, least, -least,
                                     1.0e20f, -3.3e12f, 4.4e-12f, 0.5f, -0.5f, 1.5f, 2.5f, -2.5f, 1.0e-6f};
  std::vector<Pair> pairs;
  for (float x : values) {
    for (float s : values) pairs.push_back({x, s});
  }
  EXPECT_EQ(mismatches(pairs), 0);
}

TEST(FesdFast, RandomValuesOfEveryMagnitude) {
  std::mt19937 gen(31);
  std::uniform_real_distribution<float> mant(1.0f, 10.0f);
  std::uniform_int_distribution<int> exp10(-12, 14), sign(0, 1), kind(0, 5);
  auto number = [&] {
    const float v = mant(gen) * std::pow(10.0f, static_cast<float>(exp10(gen)));
    return sign(gen) ? -v : v;
  };
  std::vector<Pair> pairs;
  for (int i = 0; i < 60000; ++i) {
    const float x = number();
    float s = 0.0f;
    switch (kind(gen)) {
      case 0: s = 0.0f; break;
      case 1: s = number(); break;
      case 2: s = std::fabs(x) * mant(gen) * 1.0e-4f; break;  // a typical su
      case 3: s = -std::fabs(x) * 1.0e-4f; break;               // a precision
      case 4: s = -0.01f; break;
      default: s = 1.0f / std::sqrt(std::fabs(x)); break;       // a counting su
    }
    pairs.push_back({x, s});
  }
  // Values as the profile tables hold them.
  std::uniform_real_distribution<float> counts(0.0f, 5.0e5f);
  for (int i = 0; i < 20000; ++i) {
    const float y = counts(gen);
    const float su = 1.0f / std::sqrt(1.0f / y);
    pairs.push_back({y, su});
    pairs.push_back({y, -su / 10.0f});
    pairs.push_back({1.0f / y, -1.0f / y / 100.0f});
  }
  EXPECT_EQ(mismatches(pairs), 0);
}

TEST(PackedColumns, WritesTheLinesColumnsWrites) {
  std::mt19937 gen(7);
  std::uniform_real_distribution<float> v(-2.0e4f, 2.0e4f);
  std::uniform_int_distribution<int> pick(0, 10);
  // Enough rows that the lines go out in several blocks.
  const int rows = 60000;
  reports::Columns columns;
  reports::PackedColumns packed(4);
  const std::vector<std::string> texts = {"?", "  0.0", "abc  ", "", std::string("x\0y", 3), std::string("\0z", 2),
                                          "   ", "  lead and trail  ", std::string(300, 'w') + "  "};
  for (int r = 0; r < rows; ++r) {
    std::vector<std::string> row;
    for (int c = 0; c < 4; ++c) {
      const int k = pick(gen);
      if (k < static_cast<int>(texts.size()) && r % 97 == 0) {
        row.push_back(texts[static_cast<std::size_t>(k)]);
        packed.text(texts[static_cast<std::size_t>(k)]);
      } else {
        const float x = v(gen), s = k < 5 ? std::fabs(x) * 1.0e-3f : -0.01f;  // a value with its su, or not
        row.push_back(reports::fesd(x, s, k % 2 == 0));
        packed.fesd(x, s, k % 2 == 0);
      }
    }
    columns.add(std::move(row));
  }
  EXPECT_EQ(packed.rows(), static_cast<std::size_t>(rows));
  const std::string want = testsupport::capture([&] {
    for (const auto& row : columns.rows) {
      std::string line;
      for (std::size_t c = 0; c < row.size(); ++c) {
        line += "  " + std::string(columns.widths[c] - row[c].size(), ' ') + row[c];
      }
      reports::put(6, line);
    }
  });
  EXPECT_GT(want.size(), std::size_t{2} << 20);
  EXPECT_EQ(testsupport::capture([&] { columns.write(6); }), want);
  EXPECT_EQ(testsupport::capture([&] { packed.write(6); }), want);
}

TEST(PackedColumns, ALastRowThatIsShortEndsAfterItsLastCell) {
  reports::Columns columns;
  reports::PackedColumns packed(3);
  const std::vector<std::vector<std::string>> rows = {{"1", "22", "333"}, {"4444", "5", "66"}, {"777"}};
  for (const auto& row : rows) {
    for (const std::string& cell : row) packed.text(cell);
    columns.add(row);
  }
  const std::string want = "     1  22  333\n  4444   5   66\n   777\n";
  EXPECT_EQ(testsupport::capture([&] { columns.write(6); }), want);
  EXPECT_EQ(testsupport::capture([&] { packed.write(6); }), want);
}

TEST(PackedColumns, TablesAliveTogetherKeepTheirOwnCells) {
  // The second table finds the buffer taken by the first; both then hand it on.
  for (int round = 0; round < 2; ++round) {
    reports::PackedColumns a(2);
    reports::PackedColumns b(2);
    for (int i = 0; i < 1000; ++i) {
      a.fesd(static_cast<float>(i), 0.0f);
      b.text(std::to_string(i * 7));
      a.text("A");
      b.fesd(-1.5f, -0.01f, true);
    }
    const std::string wa = testsupport::capture([&] { a.write(6); });
    const std::string wb = testsupport::capture([&] { b.write(6); });
    EXPECT_EQ(wa.substr(0, 22), "    0.0  A\n    1.0  A\n");
    EXPECT_EQ(wb.substr(0, 30), "     0  -1.500\n     7  -1.500\n");
    EXPECT_EQ(wa.size(), std::size_t{1000 * 11});
    EXPECT_EQ(wb.size(), std::size_t{1000 * 15});
  }
}

TEST(PackedColumns, EmptyTableWritesNothing) {
  reports::PackedColumns packed(3);
  EXPECT_EQ(packed.rows(), std::size_t{0});
  EXPECT_EQ(testsupport::capture([&] { packed.write(6); }), "");
}

}  // namespace
