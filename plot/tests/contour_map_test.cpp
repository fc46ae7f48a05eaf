#include "plot/contour_map.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "plot/device.h"
#include "plot_fixture.h"
#include "terminal_fixture.h"

namespace {

class ContourMap : public plottest::PlotSession {};

// z(i, j) = 10 i + j, which bilinear interpolation reproduces exactly: the value read at reduced
// coordinates (cx, cy) of a 5 x 5 map (ng = 2) is 10 (2 cx + 3) + (2 cy + 3).
TEST(MapValue, BilinearBetweenTheNodesAround) {
  const int n = 5;
  std::vector<float> z(n * n);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) z[static_cast<std::size_t>((j - 1) * n + i - 1)] = 10.0f * i + j;
  struct Case {
    char proj;
    float cx, cy;
    bool inside;
    float value;
  };
  const Case cases[] = {
      {' ', 0.0f, 0.0f, true, 33.0f},     {' ', 0.5f, -0.5f, true, 42.0f}, {' ', -0.25f, 0.0f, true, 28.0f},
      {' ', -0.25f, -0.75f, true, 26.5f}, {' ', 1.0f, 1.0f, true, 55.0f},  {' ', -1.0f, -1.0f, true, 11.0f},
      {' ', 1.01f, 0.0f, false, 0.0f},    {' ', 0.0f, -1.2f, false, 0.0f}, {'S', -0.25f, 0.0f, true, 28.0f},
      {'S', 0.9f, 0.9f, true, 0.0f},      {'E', 0.8f, -0.6f, true, 47.8f}, {'E', 2.0f, 0.0f, false, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.proj) + " " + std::to_string(c.cx) + " " + std::to_string(c.cy));
    float v = -1.0f;
    EXPECT_EQ(plot::map_value(c.proj, n, z, c.cx, c.cy, v), c.inside);
    if (c.inside) {
      EXPECT_NEAR(v, c.value, 1e-4f);
    }
  }
}

// For any grid size, odd or even, the read-out at a node is the node's value and the outer half cells
// are read too: node i (from 1) lies at the reduced coordinate (i - 1) / ((n - 1) / 2) - 1.
TEST(MapValue, NodesOfEvenAndOddGrids) {
  for (const int n : {2, 10, 51}) {
    SCOPED_TRACE(n);
    std::vector<float> z(static_cast<std::size_t>(n * n));
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) z[static_cast<std::size_t>((j - 1) * n + i - 1)] = 1000.0f * i + j * j;
    const float half = static_cast<float>(n - 1) / 2.0f;
    for (int j = 1; j <= n; ++j) {
      for (int i = 1; i <= n; ++i) {
        const float cx = (static_cast<float>(i - 1) - half) / half;
        const float cy = (static_cast<float>(j - 1) - half) / half;
        float v = -1.0f;
        ASSERT_TRUE(plot::map_value(' ', n, z, cx, cy, v)) << i << " " << j;
        EXPECT_NEAR(v, 1000.0f * i + j * j, 1e-3f * (1000.0f * i + j * j)) << i << " " << j;
      }
    }
    // Half way between the first two nodes of the first row.
    float v = -1.0f;
    ASSERT_TRUE(plot::map_value(' ', n, z, (0.5f - half) / half, -1.0f, v));
    EXPECT_NEAR(v, 1500.0f + 1.0f, 1e-2f);
  }
}

std::vector<float> paraboloid(int n) {
  std::vector<float> z(static_cast<std::size_t>(n * n));
  const int ng = (n - 1) / 2;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const float u = static_cast<float>(i - ng) / ng, v = static_cast<float>(j - ng) / ng;
      z[static_cast<std::size_t>(j * n + i)] = 1.0f - u * u - v * v;
    }
  return z;
}

TEST_F(ContourMap, LargestGridIsDrawnAndLargerOnesRefused) {
  testsupport::Terminal term("Z\nB\n");
  plot::strtgr("TEST");
  std::vector<float> cv;
  for (int k = 0; k < 16; ++k) cv.push_back(-0.5f + 0.1f * static_cast<float>(k));
  const auto z141 = paraboloid(141);
  plot::odfplt({"Largest", ""}, 'E', 141, 16, cv, 0.0f, 1.0f, z141, 0, 0, {}, {}, {}, {});
  const auto z143 = paraboloid(143);
  plot::odfplt({"Too large", ""}, 'E', 143, 16, cv, 0.0f, 1.0f, z143, 0, 0, {}, {}, {}, {});
  std::vector<float> cv17(cv);
  cv17.push_back(1.2f);
  plot::odfplt({"Too many levels", ""}, 'E', 141, 17, cv17, 0.0f, 1.0f, z141, 0, 0, {}, {}, {}, {});
  plot::endgrf();
  const std::string said = term.output();
  EXPECT_NE(said.find(" **** Too many grid points - increase grid size or reduce map scale ***\n"),
            std::string::npos);
  EXPECT_NE(said.find(" **** Too many contour levels for this grid - reduce the number of levels ***\n"),
            std::string::npos);
  const std::string ps = testsupport::read_file("TEST.PS");
  EXPECT_NE(ps.find("%%Page:   1  1"), std::string::npos);
  EXPECT_EQ(ps.find("%%Page:   2  2"), std::string::npos);
  // Only the levels within cmin..cmax are listed: -0.5 to -0.1 are traced but left out of the legend.
  EXPECT_NE(ps.find("(  0.000) s"), std::string::npos);
  EXPECT_NE(ps.find("(  1.000) s"), std::string::npos);
  EXPECT_EQ(ps.find("( -0.100) s"), std::string::npos);
  EXPECT_EQ(ps.find("Mouse (keyboard) commands"), std::string::npos);
}

}  // namespace
