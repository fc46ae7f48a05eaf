// Operator generation, step by step: the operator-flag table, the product of two slots and the translation
// check with its report.
#include "cryst/sgops.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "runtime/files/units.h"
#include "testsupport/terminal.h"

namespace {

using cryst::WorkMatrices;

using testsupport::capture;

// Rotation code 81 (2 R11 + 3 R12 + 4 R13) + 9 (2 R21 + ...) + (2 R31 + ...).
float code(int r11, int r12, int r13, int r21, int r22, int r23, int r31, int r32, int r33) {
  // With every entry 0 or ±1, each bracketed sum lies in -9..9, so the weights 81, 9 and 1 keep
  // the three rows apart. The identity gives 81*2 + 9*3 + 4 = 193.
  return static_cast<float>(81 * (2 * r11 + 3 * r12 + 4 * r13) + 9 * (2 * r21 + 3 * r22 + 4 * r23) +
                            (2 * r31 + 3 * r32 + 4 * r33));
}

// Each entry pairs a rotation code with the flag sgoprn must return. Codes outside its table, such
// as the sheared matrix or 0 in the last two entries, yield -1.
TEST(Sgoprn, Flags) {
  struct Case {
    float code;
    float flag;
  };
  const Case cases[] = {
      {code(1, 0, 0, 0, 1, 0, 0, 0, 1), 0},     {code(-1, 0, 0, 0, -1, 0, 0, 0, -1), 7},
      {code(0, 0, 1, 1, 0, 0, 0, 1, 0), 0},     {code(1, 0, 0, 0, 1, 0, 0, 0, -1), 1},
      {code(-1, 0, 0, 0, -1, 0, 0, 0, 1), 6},   {code(1, 0, 0, 0, -1, 0, 0, 0, 1), 2},
      {code(-1, 0, 0, 0, 1, 0, 0, 0, -1), 5},   {code(-1, 0, 0, 0, 1, 0, 0, 0, 1), 4},
      {code(1, 0, 0, 0, -1, 0, 0, 0, -1), 3},   {code(0, -1, 0, -1, 0, 0, 0, 0, 1), 98},
      {code(0, 1, 0, 1, 0, 0, 0, 0, -1), 99},   {code(0, 1, 0, 1, 0, 0, 0, 0, 1), 8},
      {code(0, -1, 0, -1, 0, 0, 0, 0, -1), 12}, {code(0, -1, 0, 1, 0, 0, 0, 0, 1), 16},
      {code(0, 1, 0, -1, 0, 0, 0, 0, -1), 23},  {code(1, -1, 0, 1, 0, 0, 0, 0, 1), 16},
      {code(0, -1, 0, 1, -1, 0, 0, 0, 1), 0},   {code(0, 1, 0, -1, 1, 0, 0, 0, -1), 7},
      {code(1, 1, 0, 0, 1, 0, 0, 0, 1), -1},    {0.0f, -1},
  };
  // Streaming c.code into the failure message names the case that failed.
  for (const auto& c : cases) EXPECT_EQ(cryst::sgoprn(c.code), c.flag) << c.code;
}

TEST(Sgmtml, ProductReducedToTwelfths) {
  WorkMatrices w;
  // (-y+1/4, x+3/4, z+1/4) twice gives (-x+1/2, -y, z+1/2).
  cryst::sgrmat(w, 1, 0, -1, 0, 1, 0, 0, 0, 0, 1);
  // Column 4 of slot 1 holds the translation, so slot 1 is the operator (-y+1/4, x+3/4, z+1/4).
  w(1, 4, 1) = 0.25f;
  w(2, 4, 1) = 0.75f;
  w(3, 4, 1) = 0.25f;
  // sgmtml multiplies slot 1 by slot 1 into slot 2. Trace: x' = -y+1/4 and y' = x+3/4. Then x'' =
  // -y'+1/4 = -x-1/2 and y'' = x'+3/4 = -y+1, which reduce modulo 1 to 1/2 and 0.
  cryst::sgmtml(w, 1, 1, 2);
  const float r[3][3] = {{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}};
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_EQ(w(i, j, 2), r[i - 1][j - 1]);
  EXPECT_FLOAT_EQ(w(1, 4, 2), 0.5f);
  EXPECT_FLOAT_EQ(w(2, 4, 2), 0.0f);
  EXPECT_FLOAT_EQ(w(3, 4, 2), 0.5f);
  // Row 4 column 4 keeps the homogeneous 1 of the product.
  EXPECT_EQ(w(4, 4, 2), 1.0f);
  // Row 5 carries codes: column 1 holds the rotation code built by code(). Column 2 holds a
  // translation code weighting the first component by 1728 and the third by 12, here 864 + 6.
  EXPECT_EQ(w(5, 1, 2), code(-1, 0, 0, 0, -1, 0, 0, 0, 1));
  EXPECT_EQ(w(5, 2, 2), 1728.0f * 0.5f + 12.0f * 0.5f);
}

TEST(Sgtrcf, ConflictAndCentring) {
  WorkMatrices w;
  // Two two-folds along z whose translations differ by (1/2, 0, 1/2).
  cryst::sgrmat(w, 2, -1, 0, 0, 0, -1, 0, 0, 0, 1);
  w(3, 4, 2) = 0.5f;
  // Translation code set by hand to match (0, 0, 1/2): 12 * 0.5 = 6. The report prints it.
  w(5, 2, 2) = 6;
  cryst::sgrmat(w, 3, -1, 0, 0, 0, -1, 0, 0, 0, 1);
  w(1, 4, 3) = 0.5f;
  // Translation code for (1/2, 0, 0): 1728 * 0.5 = 864.
  w(5, 2, 3) = 864;
  int error = 0;
  // sgtrcf checks slot 3 against slot 2. It sets error to 18 and writes the three-line report to
  // kUnitOut. The fifth argument is the lattice centring code, 1 here and 5 below.
  std::string out = capture([&] { cryst::sgtrcf(2, w, 3, 2, 1, 3, error, runtime::kUnitOut); });
  EXPECT_EQ(error, 18);
  EXPECT_EQ(out,
            " Operator  2 generates Matrix  3 which has a translation conflict with matrix  2\n"
            "  Matrix  3 is  -1  0  0   0 -1  0   0  0  1 0.50 0.00 0.00   864.0\n"
            "  Matrix  2 is  -1  0  0   0 -1  0   0  0  1 0.00 0.00 0.50     6.0\n");
  // Silent with error unit 0; consistent with I centring, which carries (1/2, 1/2, 1/2).
  error = 0;
  EXPECT_EQ(capture([&] { cryst::sgtrcf(2, w, 3, 2, 1, 3, error, 0); }), "");
  // The error code is set even when the report is suppressed.
  EXPECT_EQ(error, 18);
  error = 0;
  // With centring code 5 the pair is accepted: nothing prints and error stays 0.
  EXPECT_EQ(capture([&] { cryst::sgtrcf(2, w, 3, 2, 5, 3, error, runtime::kUnitOut); }), "");
  EXPECT_EQ(error, 0);
}

TEST(Sgconv, MissingFlagIsReported) {
  WorkMatrices w;
  cryst::sgrmat(w, 1, 1, 0, 0, 0, 1, 0, 0, 0, 1);
  cryst::sgrmat(w, 2, 1, 1, 0, 0, 1, 0, 0, 0, 1);  // not a rotation of the table
  w(3, 4, 2) = 1.0f / 3.0f;
  cryst::OperatorTable jrt;
  // Slot 2's rotation is absent from the flag table, so sgconv reports operator 2 and still fills
  // jrt.
  EXPECT_EQ(capture([&] { cryst::sgconv(w, 2, jrt); }), " ***** ERROR in defining operation flags  2\n");
  // Row 3 column 5 holds the flag: -1 for the unknown rotation, 0 for the identity in slot 1.
  EXPECT_EQ(jrt(3, 5, 2), -1);
  EXPECT_EQ(jrt(3, 5, 1), 0);
  // The translation 1/3 is stored in twelfths as 4.
  EXPECT_EQ(jrt(3, 4, 2), 4);
  // Matrix entries are copied as integers: slot 2, row 1, column 2 is 1.
  EXPECT_EQ(jrt(1, 2, 2), 1);
}

}  // namespace
