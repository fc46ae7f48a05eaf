#include "plot/contour_map.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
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

// A map like a pole figure: a tilted plane inside the rim, zeros outside it (no values there). Every
// contour segment in the printer file lies inside the rim; before the contours were cut at the rim they
// ran out between the last node inside and the first outside, in steps of the grid.
TEST_F(ContourMap, ContoursOfAProjectedMapStayInsideTheRim) {
  for (const char proj : {'E', 'S'}) {
    SCOPED_TRACE(std::string(1, proj));
    plot::reset_graphics();
    testsupport::ScratchDir scratch;
    testsupport::Terminal term("Z\nB\n");
    plot::strtgr("TEST");
    const int n = 51;
    const float ng = 25.0f;
    std::vector<float> z(n * n, 0.0f);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        const float u = (static_cast<float>(i) - ng) / ng, v = (static_cast<float>(j) - ng) / ng;
        if (u * u + v * v <= 1.0f) z[static_cast<std::size_t>(j * n + i)] = 1.0f + 0.5f * u + 0.2f * v;
      }
    std::vector<float> cv;
    for (int k = 0; k < 8; ++k) cv.push_back(0.6f + 0.1f * static_cast<float>(k));
    plot::odfplt({"Rim", ""}, proj, n, 8, cv, 0.0f, 1.7f, z, 0, 0, {}, {}, {}, {});
    const plot::Hlimits window = plot::hlimits;
    plot::endgrf();
    // Device units of the page back to grid units.
    const float per_x = window.width / 3299.0f, per_y = window.height / 2549.0f;
    auto grid = [&](int ix, int iy) {
      return std::array<float, 2>{window.x0 + static_cast<float>(ix) * per_x,
                                  window.y0 + static_cast<float>(iy) * per_y};
    };
    const float slack = 2.0f * std::max(per_x, per_y);  // rounding to device units
    auto corner = [&](const std::array<float, 2>& p) {
      for (const float cx : {0.0f, 2.0f * ng})
        for (const float cy : {0.0f, 2.0f * ng})
          if (std::fabs(p[0] - cx) <= slack && std::fabs(p[1] - cy) <= slack) return true;
      return false;
    };
    const std::vector<std::string> lines = plottest::file_lines("TEST.PS");
    int segments = 0, outside = 0;
    std::array<float, 2> start{};
    bool start_checked = true;
    for (const std::string& l : lines) {
      int ix = 0, iy = 0;
      char op = 0;
      if (std::sscanf(l.c_str(), "n %d %d %c", &ix, &iy, &op) == 3 && op == 'm') {
        start = grid(ix, iy);
        start_checked = false;
        continue;
      }
      if (!(std::sscanf(l.c_str(), " %d %d %c", &ix, &iy, &op) == 3 && op == 'l')) continue;
      // The frame's corners are the only points drawn beyond the rim.
      std::vector<std::array<float, 2>> points{grid(ix, iy)};
      if (!start_checked) points.push_back(start);
      start_checked = true;
      ++segments;
      for (const auto& p : points) {
        if (corner(p)) continue;
        const float r = std::hypot(p[0] - ng, p[1] - ng);
        if (r > ng + slack) {
          ++outside;
          ADD_FAILURE() << "drawn at " << p[0] << " " << p[1] << ", radius " << r << " > " << ng;
          if (outside > 5) return;
        }
      }
    }
    EXPECT_GT(segments, 500);  // the contours are drawn
  }
}

}  // namespace
