// The colour table: the names by number and the fixed shades.
#include <gtest/gtest.h>

#include "structure/nembralt/vrmlcom.h"

namespace {

// Checks sixteen table entries by number, name and shade, then the range of every shade; any entry
// not in the cases is only checked for its range.
TEST(Colours, NamesAndTellingShades) {
  struct Case {
    int n;
    const char* name;
    float r, g, b;
  };
  const Case cases[] = {{1, "Aquamarine", 0.439216f, 0.858824f, 0.576471f},
                        {3, "Black", 0, 0, 0},
                        {4, "Blue", 0, 0, 1},
                        {12, "Clear", 1, 1, 1},
                        {17, "Cyan", 0, 1, 1},
                        {38, "Gray05", 0.05f, 0.05f, 0.05f},
                        {47, "Gray50", 0.5f, 0.5f, 0.5f},
                        {54, "Gray85", 0.85f, 0.85f, 0.85f},
                        {56, "Gray95", 0.95f, 0.95f, 0.95f},
                        {57, "Green", 0, 1, 0},
                        {66, "LightWood", 0.91f, 0.76f, 0.65f},
                        {68, "Magenta", 1, 0, 1},
                        {96, "Red", 1, 0, 0},
                        {118, "White", 1, 1, 1},
                        {119, "Yellow", 1, 1, 0},
                        {120, "YellowGreen", 0.6f, 0.8f, 0.196078f}};
  // Colour numbers start at 1 but the shade array starts at 0, so number n is read from rgb[n -
  // 1]; for example, Red, number 96, is rgb[95].
  const auto& rgb = structure::vrmlcom().colrgb;
  for (const Case& c : cases) {
    std::string name = c.name;
    // colnam returns names padded with blanks to 18 characters, so "Red" is compared as "Red"
    // followed by 15 blanks.
    name.resize(18, ' ');
    EXPECT_EQ(structure::colnam(c.n), name);
    // The colour number is streamed into each failure message so a wrong shade names its entry.
    EXPECT_NEAR(rgb[c.n - 1][0], c.r, 1e-6f) << c.n;
    EXPECT_NEAR(rgb[c.n - 1][1], c.g, 1e-6f) << c.n;
    EXPECT_NEAR(rgb[c.n - 1][2], c.b, 1e-6f) << c.n;
  }
  // Every one of the kColours entries, not only those in the cases, must have each component
  // between 0 and 1.
  for (int n = 1; n <= structure::kColours; ++n)
    for (float v : rgb[n - 1]) {
      EXPECT_GE(v, 0.0f);
      EXPECT_LE(v, 1.0f);
    }
}

}  // namespace
