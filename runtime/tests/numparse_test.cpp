// The number parser: every form a field may take, with the error cases and the column it ends at.
#include "runtime/numparse.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// One field and what parsing it from column 1 must give: implied is the count of implied decimals,
// and error is 0 or 1.
struct Case {
  std::string field;
  int implied;
  float want;
  int error;
  int end;  // start column after the call (the field starts in column 1)
};

// An empty number (blanks, a lone sign or a lone point) gives the default; an error gives 0, never
// the default, and leaves start one past the failing character or past the field ("1x" fails at x
// in column 2 and ends at 3). Implied decimals act only on plain digits: "7" with 2 gives 0.07,
// but "123.45", "1/4" and "15E1" keep their values. A sign after a mantissa starts an exponent
// without E, so "1.5-3" is 0.0015.
TEST(Sgflot, FieldsAndResults) {
  const float dflt = 7.5f;
  const std::vector<Case> cases = {
      {"1.5", 0, 1.5f, 0, 4},       {"-2E3", 0, -2000.0f, 0, 5}, {"1.5-3", 0, 0.0015f, 0, 6},
      {"1.5E-3", 0, 0.0015f, 0, 7}, {"1.5e+2", 0, 150.0f, 0, 7}, {"1.-2", 0, 0.01f, 0, 5},
      {"1/4", 0, 0.25f, 0, 4},      {"-3/8", 0, -0.375f, 0, 5},  {"S30", 0, 0.5f, 0, 4},
      {"s30", 0, 0.5f, 0, 4},       {"T45", 0, 1.0f, 0, 4},      {"-C60", 0, -0.5f, 0, 5},
      {"C-60", 0, -0.5f, 0, 5},     {"+5", 0, 5.0f, 0, 3},       {"  42  ", 0, 42.0f, 0, 6},
      {"3,4", 0, 3.0f, 0, 3},       {"1 2", 0, 1.0f, 0, 3},      {"12345", 2, 123.45f, 0, 6},
      {"123.45", 2, 123.45f, 0, 7}, {"7", 2, 0.07f, 0, 2},       {"1/4", 2, 0.25f, 0, 4},
      {"15E1", 2, 150.0f, 0, 5},    {"     ", 0, dflt, 0, 6},    {"-", 0, dflt, 0, 2},
      {".", 0, dflt, 0, 2},         {"1.5/2", 0, 0.0f, 1, 5},    {"1/0", 0, 0.0f, 1, 4},
      {"1/", 0, 0.0f, 1, 3},        {"S", 0, 0.0f, 1, 2},        {"1*2", 0, 0.0f, 1, 3},
      {"E5", 0, 0.0f, 1, 2},        {"1E5E2", 0, 0.0f, 1, 5},    {"1..2", 0, 0.0f, 1, 4},
      {"--1", 0, 0.0f, 1, 3},       {"1-2-3", 0, 0.0f, 1, 5},    {"1/4/2", 0, 0.0f, 1, 5},
      {"SS30", 0, 0.0f, 1, 3},      {"12S", 0, 0.0f, 1, 4},      {"1x", 0, 0.0f, 1, 3},
  };
  for (const Case& c : cases) {
    int start = 1;
    // Preset to -1 so a call that never sets error fails every case.
    int error = -1;
    const float got =
        runtime::sgflot(c.field, start, static_cast<int>(c.field.size()), c.implied, dflt, error);
    EXPECT_EQ(error, c.error) << c.field;
    EXPECT_FLOAT_EQ(got, c.want) << c.field;
    EXPECT_EQ(start, c.end) << c.field;
  }
}

TEST(Sgflot, FieldInsideALongerText) {
  const std::string text = "xx 12.5 yy";
  int start = 3;
  int error = -1;
  // Width 6 from column 3 covers " 12.5 "; the blank in column 8 ends the number.
  EXPECT_FLOAT_EQ(runtime::sgflot(text, start, 6, 0, 0.0f, error), 12.5f);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(start, 9);  // past the blank that ended the number
  start = 9;
  // Width 20 runs past the text's 10 characters; "yy" gives error 1 and 0, not the default -1.
  EXPECT_FLOAT_EQ(runtime::sgflot(text, start, 20, 0, -1.0f, error), 0.0f);  // "yy" is not a number
  EXPECT_EQ(error, 1);
}

TEST(Sgflotx, FromColumnOneOfAnEightyCharacterField) {
  int error = -1;
  EXPECT_FLOAT_EQ(runtime::sgflotx("  2.5", 80, error), 2.5f);
  EXPECT_EQ(error, 0);
  // An empty text gives 0 with no error.
  EXPECT_FLOAT_EQ(runtime::sgflotx("", 80, error), 0.0f);
  EXPECT_EQ(error, 0);
  // Only the first three characters are read, so "12345" gives 123.
  EXPECT_FLOAT_EQ(runtime::sgflotx("12345", 3, error), 123.0f);
  EXPECT_EQ(error, 0);
}

}  // namespace
