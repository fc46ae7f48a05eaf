// Value formatting of the CIF file: fesd's 1.545 rule, addquote's quoting, wrval's columns.
#include "reports/farnovek/cif_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "reports/farnovek/cif_dates.h"
#include "reports/farnovek/cif_powder.h"
#include "testsupport/terminal.h"

namespace {

using reports::fesd;
using reports::trim;

// Each case is checked with its leading blanks trimmed. In the 1.545 rule, an su of 0.035 gives
// int(1.545 + 1.456) = 3 decimals and su digits 35, while 0.036 gives int(2.989) = 2 decimals and
// 0.036 × 100 rounded to 4, so one thousandth decides between "1.500(35)" and "1.50(4)".
TEST(Fesd, Table) {
  struct Case {
    float x, s;
    bool keep;
    const char* text;  // without leading blanks
  };
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<Case> cases = {
      {12.345f, 0.012f, false, "12.345(12)"},
      {1.5f, 0.035f, false, "1.500(35)"},
      {1.5f, 0.036f, false, "1.50(4)"},
      {1234.5f, 50.0f, false, "1235(50)"},
      {123456.0f, 1234.0f, false, "123500(1200)"},
      {2.0f, 0.0f, false, "2.0"},
      {0.0f, 0.0f, false, "0.0"},
      {0.0f, 0.02f, false, "0.000(20)"},
      {1.5f, -0.001f, false, "1.5"},
      {1.5f, -0.001f, true, "1.5000"},
      {-12.345f, 0.012f, false, "-12.345(12)"},
      {0.12345f, 0.000034f, false, "0.123450(34)"},  // keeps its parenthesis
      {-999.999999f, 0.0f, false, "-1000.0"},       // wider than the rule's field
      {12345.0f, 1.0e-5f, false, "12345.0"},        // the su rounds to 0: value alone
      {0.0f, 1.0e-30f, false, "0.0"},               // more than nine decimals
      {std::nanf(""), 0.1f, false, "?"},
      {1.0f, inf, false, "?"},
      {0.5f, 0.5f, false, "0.5(5)"},
      {87.65f, 3.5f, false, "87.7(35)"},
      {87.65f, 3.6f, false, "88(4)"},
      // A precision of whole units (an su of 35 or more) keeps the value's own zeros.
      {1200.0f, -100.0f, false, "1200"},
      {-1234500.0f, -50.0f, false, "-1234500"},
      {1200.4f, -40.0f, false, "1200"},
  };
  // The streamed x and s name the failing case, because the table itself has no labels.
  for (const Case& c : cases) {
    EXPECT_EQ(trim(fesd(c.x, c.s, c.keep)), c.text) << c.x << " " << c.s;
  }
  // Right-justified in the rule's width.
  EXPECT_EQ(fesd(1.5f, 0.036f), "  1.50(4)");
  // A zero value with a zero su takes one decimal and a width of 5.
  EXPECT_EQ(fesd(0.0f, 0.0f), "  0.0");
}

// addquote returns true only when the value must go out as a semicolon text field, which here is a
// value holding both quote kinds; it then comes back unquoted. Surrounding blanks are trimmed. A
// value that is empty, all blanks, or starts with one of the reserved characters or words gets
// double quotes, or single ones if it holds a double quote.
TEST(Addquote, Table) {
  struct Case {
    const char* value;
    const char* out;
    bool text_field;
  };
  const std::vector<Case> cases = {
      {"P 21/c", "\"P 21/c\"", false},
      {"  abc  ", "abc", false},
      {"", "\"\"", false},
      {"    ", "\"\"", false},
      {"_x", "\"_x\"", false},
      {"#1", "\"#1\"", false},
      {"$a", "\"$a\"", false},
      {"'q", "\"'q\"", false},
      {";", "\";\"", false},
      {"[1]", "\"[1]\"", false},
      {"data_x", "\"data_x\"", false},
      {"LOOP_", "\"LOOP_\"", false},
      {"loop_x", "loop_x", false},
      {"Save_frame", "\"Save_frame\"", false},
      {"stop_", "\"stop_\"", false},
      {"a\" b", "'a\" b'", false},
      {"it's \"x\" y", "'it's \"x\" y'", false},
      {"a\" b' c", "a\" b' c", true},
  };
  for (const Case& c : cases) {
    std::string out;
    int len = 0;
    EXPECT_EQ(reports::addquote(c.value, out, len), c.text_field) << c.value;
    EXPECT_EQ(out, c.out) << c.value;
    // The length written back must always match the text written.
    EXPECT_EQ(len, static_cast<int>(out.size()));
  }
}

// The two NUL cases show that the count ends at the first NUL ("\0abc" gives 0), not only at
// trailing blanks.
TEST(Lench, Table) {
  EXPECT_EQ(reports::lench("abc  "), 3);
  EXPECT_EQ(reports::lench("     "), 0);
  EXPECT_EQ(reports::lench(std::string("\0abc", 4)), 0);
  EXPECT_EQ(reports::lench(std::string("ab\0\0", 4)), 2);
}

// A short value shares its name's line and starts at column 40, after "_a" and 37 blanks. Longer
// values move to their own line, indented 19, 4 or 1 places for 41, 61 or 76 characters. A value
// with both quote kinds is written between lines that begin with ";".
TEST(Wrval, ColumnsByLength) {
  const std::string v41(41, 'x'), v61(61, 'y'), v76(76, 'z');
  const std::string out = testsupport::capture([&] {
    reports::wrval(6, "_a", "P 21/c");
    reports::wrval(6, "_b", v41);
    reports::wrval(6, "_c", v61);
    reports::wrval(6, "_d", v76);
    reports::wrval(6, "_e", "a\" b' c");
  });
  const std::string expected = std::string("_a") + std::string(37, ' ') + "\"P 21/c\"\n" + "_b\n" +
                               std::string(19, ' ') + v41 + "\n_c\n    " + v61 + "\n_d\n " + v76 + "\n" +
                               "_e\n;a\" b' c\n;\n";
  EXPECT_EQ(out, expected);
}

// The block name keeps the first 16 characters, and the day is zero-padded in the ISO forms.
TEST(CifDates, Forms) {
  const reports::CifDates d = reports::cif_dates("Dec  5 01:02:03 2026");
  EXPECT_EQ(d.block, "Dec  5 01:02:03 ");
  EXPECT_EQ(d.date, "2026-12-05");
  EXPECT_EQ(d.datetime, "2026-12-05T01:02:03");
}

}  // namespace

namespace {

// With zero 3, tau = 10003 − 3 = 10000. The expected d is the stable root 2τ / (difc + √(difc² +
// 4·difa·τ)), and its derivative is 1 / √(…).
TEST(Toftod, QuadraticAndUndefined) {
  float deriv = 0;
  const float d = reports::toftod("PNT ", 5000.0f, 1.5f, 3.0f, 90.0f, 10003.0f, deriv);
  const double tau = 10000.0, root = std::sqrt(5000.0 * 5000.0 + 4 * 1.5 * tau);
  EXPECT_NEAR(d, 2 * tau / (5000.0 + root), 1e-6);
  EXPECT_NEAR(deriv, 1 / root, 1e-10);
  // difc = difa = 0 (no ICONR record), and a negative discriminant: no d, its text is "?".
  EXPECT_TRUE(std::isnan(reports::toftod("PNT ", 0.0f, 0.0f, 0.0f, 90.0f, 1000.0f, deriv)));
  EXPECT_TRUE(std::isnan(reports::toftod("PNT ", 10.0f, -1.0f, 0.0f, 90.0f, 1000.0f, deriv)));
  EXPECT_EQ(reports::fesd(reports::toftod("PNT ", 0.0f, 0.0f, 0.0f, 90.0f, 1.0f, deriv), 0.0f), "?");
}

// A held name sets its index to 0 and lowers each later nonzero index by one, and a name not in
// the list does nothing. The second call runs on the already renumbered indices, so the held "1BK
// 2" stays at 0.
TEST(Holdchk, HeldNamesDropAndLaterNumbersMoveDown) {
  const std::vector<std::string> names = {"   1BK 1", "   2BK 1", "   1BK 2", "   2BK 2", "   1BK 3"};
  std::vector<int> indx = {1, 2, 3, 4, 5};
  reports::holdchk(std::vector<std::string>{"   1BK 2", "   9BK 9"}, names, indx);
  EXPECT_EQ(indx, (std::vector<int>{1, 2, 0, 3, 4}));
  reports::holdchk(std::vector<std::string>{"   1BK 2", "   2BK 1"}, names, indx);
  EXPECT_EQ(indx, (std::vector<int>{1, 0, 0, 2, 3}));
}

}  // namespace
