// The formatted-record engine against gfortran's golden tables (fixtures/format_out.txt and
// fixtures/format_in.txt, written by scripts/format_golden/gen.sh), and its error behaviour.
#include "runtime/records/format.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <span>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/files/units.h"

namespace runtime {
namespace {

// Splits on every tab and keeps empty fields, so "a\t\tb" gives "a", "", "b", a trailing tab gives
// an empty last field, and a line with no tab gives one field.
std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> f;
  std::size_t start = 0;
  for (;;) {
    std::size_t t = line.find('\t', start);
    f.push_back(line.substr(start, t == std::string::npos ? std::string::npos : t - start));
    if (t == std::string::npos) return f;
    start = t + 1;
  }
}

// EXPECT rather than ASSERT, so a missing file records a failure and returns an empty list; the
// callers' size checks then stop the test.
std::vector<std::string> fixture_lines(const std::string& name) {
  std::ifstream in(std::string(FIXTURE_DIR) + "/" + name);
  EXPECT_TRUE(in.good()) << name;
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  return lines;
}

// Fixture reals are stored as hexadecimal bit patterns so that they are exact; std::stoull throws
// on text that is not hexadecimal.
std::uint64_t hex_bits(const std::string& h) {
  return std::stoull(h, nullptr, 16);
}

// Fixture records are written in brackets so that leading and trailing blanks stay visible. A
// malformed field records a failure and is returned unchanged.
std::string bracketed(const std::string& s) {
  EXPECT_TRUE(s.size() >= 2 && s.front() == '[' && s.back() == ']') << s;
  return s.size() >= 2 ? s.substr(1, s.size() - 2) : s;
}

// Joins records in brackets for failure messages, so an empty record shows as "[]".
std::string show(const std::vector<std::string>& recs) {
  std::string s;
  for (const auto& r : recs) s += "[" + r + "]";
  return s;
}

// Each fixture line holds the format text, then items as "K:value" up to the first field starting
// with '[', then one bracketed field per expected record.
TEST(FormatGolden, OutputMatchesGfortran) {
  auto lines = fixture_lines("format_out.txt");
  ASSERT_GT(lines.size(), 1000u);
  int failures = 0;
  for (const auto& line : lines) {
    auto f = split_tabs(line);
    // emplace_back on a deque never moves existing elements, so the string_views stored in items
    // stay valid; a vector could reallocate and leave them dangling.
    std::deque<std::string> texts;  // keeps the text items alive
    std::vector<OutItem> items;
    std::size_t i = 1;
    for (; i < f.size() && (f[i].empty() || f[i][0] != '['); ++i) {
      const std::string& it = f[i];
      std::string v = it.substr(2);
      switch (it[0]) {
        case 'I':
          items.emplace_back(std::stoi(v));
          break;
        case 'R':
          // An R item carries the 32 bits of a float, so "R:3F800000" becomes exactly 1.0f.
          items.emplace_back(std::bit_cast<float>(static_cast<std::uint32_t>(hex_bits(v))));
          break;
        case 'D':
          items.emplace_back(std::bit_cast<double>(hex_bits(v)));
          break;
        case 'L':
          // A logical is true only for the exact text "T"; any other value reads as false.
          items.emplace_back(v == "T");
          break;
        case 'A':
          items.emplace_back(std::string_view(texts.emplace_back(v)));
          break;
        default:
          FAIL() << "bad item " << it;
      }
    }
    std::vector<std::string> expected;
    for (; i < f.size(); ++i) expected.push_back(bracketed(f[i]));
    std::vector<std::string> got;
    try {
      got = write_format(Format(f[0]), items).records;
    } catch (const FormatError& e) {
      got = {std::string("FormatError: ") + e.what()};
    }
    // Every mismatch is counted, but only the first 60 are reported to keep the log bounded.
    if (got != expected && ++failures <= 60)
      ADD_FAILURE() << line << "\n   got " << show(got) << "\nwanted " << show(expected);
  }
  EXPECT_EQ(failures, 0);
}

// The fast path for Fw.d of a real against the golden lines it covers: one float item, (Fw.d), w >= 1.
TEST(FormatGolden, FastFixedMatchesGfortran) {
  int checked = 0;
  for (const auto& line : fixture_lines("format_out.txt")) {
    auto f = split_tabs(line);
    int w = 0, d = 0;
    char close = 0;
    // Only lines with exactly a format, one real item and one expected record qualify.
    if (f.size() != 3 || f[1].rfind("R:", 0) != 0) continue;
    // The %c must match, and must be ')', so formats with anything after Fw.d are skipped.
    if (std::sscanf(f[0].c_str(), "(F%d.%d%c", &w, &d, &close) != 3 || close != ')' || w < 1) continue;
    // Rebuilding the text rejects spellings that sscanf accepts, such as "(F 8.3)" or "(F08.3)",
    // which could parse differently from the general engine.
    if (f[0] != "(F" + std::to_string(w) + "." + std::to_string(d) + ")") continue;
    const float v = std::bit_cast<float>(static_cast<std::uint32_t>(hex_bits(f[1].substr(2))));
    std::string got;
    // append_f appends to its string, so got starts empty here.
    append_f(got, v, w, d);
    EXPECT_EQ(got, bracketed(f[2])) << line;
    ++checked;
  }
  // Guards against the filter silently skipping every line.
  EXPECT_GT(checked, 20);
}

// Each line holds four fields: the format, the bracketed record, the item kind and the wanted
// result.
TEST(FormatGolden, InputMatchesGfortran) {
  auto lines = fixture_lines("format_in.txt");
  ASSERT_GT(lines.size(), 100u);
  int failures = 0;
  for (const auto& line : lines) {
    auto f = split_tabs(line);
    ASSERT_EQ(f.size(), 4u) << line;
    const std::string& format = f[0];
    std::string record = bracketed(f[1]);
    const std::string& kind = f[2];
    const std::string& want = f[3];
    std::string got;
    int st = 0;
    switch (kind[0]) {
      case 'I': {
        // The -999 seed shows up in the result if a read reports success but never stores a value.
        int v = -999;
        st = read_format(format, record, {v});
        got = std::to_string(v);
        break;
      }
      case 'R': {
        float v = -999;
        st = read_format(format, record, {v});
        char buf[16];
        // Reals are compared as their bit pattern in eight hex digits, so 1.0f must come back as
        // "3F800000" exactly.
        std::snprintf(buf, sizeof buf, "%08X", std::bit_cast<std::uint32_t>(v));
        got = buf;
        break;
      }
      case 'D': {
        double v = -999;
        st = read_format(format, record, {v});
        char buf[24];
        std::snprintf(buf, sizeof buf, "%016llX",
                      static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(v)));
        got = buf;
        break;
      }
      case 'L': {
        bool v = false;
        st = read_format(format, record, {v});
        got = v ? "T" : "F";
        break;
      }
      case 'A': {
        // The kind carries the text length, e.g. "A5" gives a five-character text of '#', so the
        // result shows what the read wrote into it.
        std::string v(std::stoul(kind.substr(1)), '#');
        st = read_format(format, record, {v});
        got = "[" + v + "]";
        break;
      }
      default:
        FAIL() << "bad kind " << line;
    }
    // Statuses replace the value text: kIoBadValue gives "ERR", and any other positive status
    // gives "status N".
    if (st == kIoEnd) got = "END";
    if (st > 0) got = st == kIoBadValue ? "ERR" : "status " + std::to_string(st);
    if (got != want && ++failures <= 60) ADD_FAILURE() << line << "\n   got " << got;
  }
  EXPECT_EQ(failures, 0);
}

// The fast path for Fw.d equals the general engine over a table of values and widths: negatives,
// negative zero, ties in decimal that are not ties in binary, carries into a new digit, values that
// round to zero (keeping their sign), values too wide for the field (stars), huge and tiny values,
// infinities and NaN.
TEST(Format, FastFixedEqualsGeneralPath) {
  // Each value is tried with every width and decimal count below.
  const float values[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, -0.5f, 0.125f, 0.375f, 2.5f, 3.5f, -2.5f, 0.05f,
                          0.15f, 0.25f, 0.35f, 0.45f, 1.005f, 1.015f, 9.95f, 9.995f, 99.5f, 999.95f, -9.9999f,
                          0.0004999f, 0.0005f, -0.0004f, 123.456f, -123.456f, 12345.678f, 1.0e-6f, -1.0e-7f,
                          1.0e9f, -1.0e9f, 16777217.0f, 3.4028235e38f, -3.4028235e38f, 1.17549435e-38f,
                          1.4e-45f, 0.999999f, 0.0999999f, 4.4999999f, 1234567.0f, -0.0999f,
                          std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::quiet_NaN()};
  for (float v : values) {
    for (int w : {1, 2, 3, 4, 5, 6, 8, 10, 12, 15, 20, 30, 60}) {
      for (int d : {0, 1, 2, 3, 4, 5, 6, 9, 12}) {
        const std::string text = "(F" + std::to_string(w) + "." + std::to_string(d) + ")";
        const OutItem item(v);
        // The general engine returns the whole output as one string, which is compared with the
        // fast path.
        const std::string general = fmt(Format(text), std::span<const OutItem>(&item, 1));
        // Starting from "<" checks that append_f appends after existing content and leaves the
        // prefix intact.
        std::string fast = "<";
        append_f(fast, v, w, d);
        EXPECT_EQ(fast, "<" + general) << text << " " << v;
      }
    }
  }
}

TEST(Format, BadFormatTextsThrow) {
  const char* bad[] = {"",     "I5",   "(I5",    "(I5))", "(I5)x",  "(Q5)",      "(F5)",    "(E10)",
                       "(I)",  "(P)",  "('abc)", "(3)",   "(0I5)",  "(T)",       "(2X,(A)", "(5Hab)",
                       "(A0)", "(L0)", "(BQ)",   "(-2X)", "(I5.6)", "(E10.3E0)", "(3'ab')", "(F10.3.2)"};
  // Each text must throw already when the Format is constructed, before any item is seen.
  for (const char* t : bad) EXPECT_THROW(Format{t}, FormatError) << t;
  // Blanks and lower case are accepted, commas may be left out after a scale factor.
  EXPECT_NO_THROW(Format{" ( 1 p e 1 1 . 4 , 2 x , a ) "});
  EXPECT_NO_THROW(Format{"(1P5G10.3)"});
  // An empty format is accepted.
  EXPECT_NO_THROW(Format{"()"});
}

// An item whose type does not fit its descriptor throws instead of being converted, e.g. an int
// under F5.2.
TEST(Format, TypeMismatchThrows) {
  EXPECT_THROW(fmt("(I5)", {"text"}), FormatError);
  EXPECT_THROW(fmt("(F5.2)", {3}), FormatError);
  EXPECT_THROW(fmt("(E10.3)", {true}), FormatError);
  EXPECT_THROW(fmt("(A)", {1.5}), FormatError);
  EXPECT_THROW(fmt("(L2)", {2}), FormatError);
  EXPECT_THROW(fmt("('x')", {1}), FormatError);          // items but no data edit descriptor
  EXPECT_THROW(fmt("(I3,('x'))", {1, 2}), FormatError);  // reversion to a group without one
  EXPECT_THROW(fmt("(3PE10.1)", {1.0}), FormatError);    // scale factor out of range for E
  float f = 0;
  EXPECT_THROW(read_format("(I5)", "12", {f}), FormatError);
  std::string s(3, ' ');
  EXPECT_THROW(read_format("(F5.1)", "12", {s}), FormatError);
}

TEST(Format, CachedFormatsAreParsedOnce) {
  // Equal texts give the same stored Format, whether they are passed as a literal or as a
  // std::string.
  const Format& a = Format::cached("(I5,A)");
  const Format& b = Format::cached(std::string("(I5,A)"));
  EXPECT_EQ(&a, &b);
  EXPECT_EQ(a.text(), "(I5,A)");
  EXPECT_THROW(Format::cached("(I5,"), FormatError);
  EXPECT_THROW(Format::cached("(I5,"), FormatError);  // a bad text is not stored
}

TEST(Format, DollarLeavesTheLineOpen) {
  // The '$' ends output without closing the line, which out.advance reports as false.
  Output out = write_format("(' Enter the experiment name >',$)", {});
  EXPECT_EQ(out.records, std::vector<std::string>{" Enter the experiment name >"});
  EXPECT_FALSE(out.advance);
  // Pending blanks are kept, as gfortran does for a non-advancing write.
  out = write_format("(A,3X,$)", {"ab"});
  EXPECT_EQ(out.records, std::vector<std::string>{"ab   "});
  EXPECT_FALSE(out.advance);
  // Without '$', the trailing blanks from 3X are dropped and the record advances.
  out = write_format("(A,3X)", {"ab"});
  EXPECT_EQ(out.records, std::vector<std::string>{"ab"});
  EXPECT_TRUE(out.advance);
}

TEST(Format, SlashMakesRecords) {
  // Each '/' ends a record, so "//" leaves an empty record between "two" and "three.".
  Output out = write_format("(A/A//A,'.')", {"one", "two", "three"});
  EXPECT_EQ(out.records, (std::vector<std::string>{"one", "two", "", "three."}));
  // fmt joins the records with '\n'.
  EXPECT_EQ(fmt("(A,/,2X,A)", {"a", "b"}), "a\n  b");
}

TEST(Format, ReversionWithArrays) {
  std::vector<OutItem> items;
  // Eight items under 3I4 fill records of 3, 3 and 2; output stops at the first data descriptor
  // that has no item left.
  for (int i = 1; i <= 8; ++i) items.emplace_back(i * 11);
  const Format& f = Format::cached("(' hkl',3I4)");
  EXPECT_EQ(write_format(f, items).records,
            (std::vector<std::string>{" hkl  11  22  33", " hkl  44  55  66", " hkl  77  88"}));
  // Reversion restarts at the last group with its repeat count, not at the beginning.
  const Format& g = Format::cached("(' x',2(I3,','))");
  // Only the first record has " x"; the later ones restart at the 2(...) group, giving four
  // records of two items each.
  EXPECT_EQ(write_format(g, items).records,
            (std::vector<std::string>{" x 11, 22,", " 33, 44,", " 55, 66,", " 77, 88,"}));

  // Input: each reversion takes the next record.
  std::vector<std::string> recs = {"  1  2  3", "  4  5  6", "  7"};
  // Seven ints from records of three values each: the third record supplies only 7, and used
  // counts the three records consumed.
  std::vector<int> v(7, -1);
  // The test expects reads to land in v, so each InItem refers to its element.
  std::vector<InItem> in(v.begin(), v.end());
  int used = 0;
  EXPECT_EQ(read_format(Format::cached("(3I3)"), recs, in, &used), 0);
  EXPECT_EQ(v, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(used, 3);
}

TEST(Format, ReadEndsAndBadValues) {
  struct Case {
    const char* format;
    std::vector<std::string> records;
    int status;
    int used;
    // A status, the number of records consumed, and the two values after the read.
    int a, b;  // values after the read (-1: untouched)
  };
  // For "(I3,/)" with four records: 7 comes from the first record, '/' moves to the second,
  // reversion moves to the third for 9, and the trailing '/' then uses the fourth.
  const Case cases[] = {
      {"(I3)", {}, kIoEnd, 0, -1, -1},
      {"(I3/I3)", {"  1"}, kIoEnd, 1, 1, -1},
      {"(I3/I3)", {"  1", "  2", "  3"}, 0, 2, 1, 2},
      {"(2I3)", {"  1  2", "  3"}, 0, 1, 1, 2},
      {"(I3)", {"  1", "  2"}, 0, 2, 1, 2},  // reversion to the next record
      {"(I3)", {"  1"}, kIoEnd, 1, 1, -1},   // ... which is missing
      {"(I3,I3)", {"  1 x2"}, kIoBadValue, 1, 1, -1},
      {"(I3,I3)", {"1.0  2"}, kIoBadValue, 1, -1, -1},
      {"(I3,I3)", {"  7"}, 0, 1, 7, 0},  // a short record reads as blanks
      {"(I3,:,I3)", {"  7"}, 0, 1, 7, 0},
      {"(I3,/)", {"  7"}, kIoEnd, 1, 7, -1},         // '/' after an item wants the next record
      {"(I3,/)", {"  7", "  8"}, kIoEnd, 2, 7, -1},  // ... and reversion one more
      {"(I3,/)", {"  7", "  8", "  9", " 10"}, 0, 4, 7, 9},
      {"(I3,/,I3)", {"  7", "  8"}, 0, 2, 7, 8},
      {"(/,I3,I3)", {"xxx", " 12 34"}, 0, 2, 12, 34},
  };
  for (const auto& c : cases) {
    int a = -1, b = -1;
    std::vector<InItem> items{InItem(a), InItem(b)};
    // The -5 seed checks that used is always set, even at end of input with no records.
    int used = -5;
    int st = read_format(Format(c.format), c.records, items, &used);
    EXPECT_EQ(st, c.status) << c.format;
    EXPECT_EQ(used, c.used) << c.format;
    EXPECT_EQ(a, c.a) << c.format;
    EXPECT_EQ(b, c.b) << c.format;
  }
}

TEST(Format, ReadsTextKeysAndValues) {
  // A12 takes the first 12 characters, and A68 takes the remaining "some value", padded with
  // blanks to 68.
  std::string key(12, ' '), value(68, ' ');
  ASSERT_EQ(read_format("(A12,A68)", "CRS1  ABC   some value", {key, value}), 0);
  EXPECT_EQ(key, "CRS1  ABC   ");
  EXPECT_EQ(value, "some value" + std::string(58, ' '));
  std::string empty;
  int i = 0;
  ASSERT_EQ(read_format("(A,I3)", " 42", {empty, i}), 0);  // A on a zero-length text reads nothing
  EXPECT_EQ(i, 42);
  bool l = false;
  double x = 0;
  // L2 reads " T" as true, and E9.2 accepts an exponent written as a sign without a letter, so
  // "1.5-3" reads as 1.5e-3.
  ASSERT_EQ(read_format("(L2,1X,E9.2)", " T  1.5-3", {l, x}), 0);
  EXPECT_TRUE(l);
  EXPECT_DOUBLE_EQ(x, 1.5e-3);
}

TEST(Format, WritesRecordValues) {
  // I4 writes 2 as "   2", and I3 writes 21 as " 21".
  EXPECT_EQ(fmt("(A,I4,A,I3)", {" Input/output error", 2, " on unit", 21}),
            " Input/output error   2 on unit 21");
  // F6.2 writes 1.5 right-aligned as "  1.50".
  EXPECT_EQ(fmt("(' CPU time = ',F6.2,1X,A)", {1.5f, "reading"}), " CPU time =   1.50 reading");
  // 2A takes two text items, one a std::string and one a std::string_view; I3 writes -5 as " -5".
  EXPECT_EQ(fmt("(2A,I3)", {std::string("ab"), std::string_view("cd"), -5}), "abcd -5");
  // A doubled apostrophe inside a quoted string writes a single apostrophe.
  EXPECT_EQ(fmt("(1X,'''',A,'''')", {"q"}), " 'q'");
}

}  // namespace
}  // namespace runtime
