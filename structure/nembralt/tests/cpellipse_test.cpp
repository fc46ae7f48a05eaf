// The ellipsoid scale against the chi-square quantile with three degrees of freedom (fixture written by
// scripts/gen_nembralt_fixtures.py with scipy).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "structure/nembralt/scene.h"

namespace {

TEST(Cpellipse, FollowsTheChiSquareQuantile) {
  std::ifstream in(std::string(FIXTURE_DIR) + "/cpellipse.txt");
  ASSERT_TRUE(in.good());
  float p = 0, scale = 0;
  int n = 0;
  while (in >> p >> scale) {
    float q = p;
    EXPECT_NEAR(structure::cpellipse(q), scale, 0.003f) << p;
    EXPECT_EQ(q, p);
    ++n;
  }
  EXPECT_GT(n, 90);
}

TEST(Cpellipse, OutOfRangeIsResetToHalf) {
  for (float bad : {1.0f, 0.005f, -1.0f}) {
    float p = bad;
    EXPECT_FLOAT_EQ(structure::cpellipse(p), 1.54f);
    EXPECT_FLOAT_EQ(p, 0.5f);
  }
}

}  // namespace
