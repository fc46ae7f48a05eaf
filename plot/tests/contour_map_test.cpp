#include "plot/contour_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "plot/device.h"
#include "plot/hardcopy.h"
#include "plot_fixture.h"
#include "runtime/files/units.h"
#include "terminal_fixture.h"
#include "testsupport/renderers.h"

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

// A plane inside the rim continues as the same plane on the nodes on and just beyond it (up to a cell
// diagonal, the corners of every cell the rim passes through); nodes inside and farther out stay as they
// were, and a missing value inside (above the ceiling) is not continued.
TEST(ContinuedBeyondRim, APlaneContinuesAsItself) {
  const int n = 21;
  const float c = 10.0f, radius = 10.0f;
  auto plane = [&](int i, int j) { return 2.0f + 0.3f * (i - c) - 0.1f * (j - c); };
  std::vector<float> z(n * n, 0.0f);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i)
      if (std::hypot(i - c, j - c) < radius) z[static_cast<std::size_t>(j * n + i)] = plane(i, j);
  const std::size_t missing = 2 * n + 10;  // (10, 2): inside, two steps from the rim node (10, 0)
  z[missing] = 100.0f;
  const std::vector<float> out = plot::continued_beyond_rim(z, n, c, radius, 50.0f);
  ASSERT_EQ(out.size(), z.size());
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      SCOPED_TRACE(std::to_string(i) + " " + std::to_string(j));
      const std::size_t k = static_cast<std::size_t>(j * n + i);
      const double d = std::hypot(i - c, j - c);
      if (d < radius || d > radius + std::sqrt(2.0) + 1e-3) {
        EXPECT_EQ(out[k], z[k]);
      } else {
        EXPECT_NEAR(out[k], plane(i, j), 1e-4f);
      }
    }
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

// A map like a pole figure, on every kind of paper: a tilted plane z = 1 + 0.5 u + 0.2 v inside the rim,
// zeros beyond it (no values there). The rim is as wide as it is high, and each level that crosses the
// map is drawn as one chord of the rim: both its ends lie on the rim, every point of it on its level,
// and no piece of it runs along the rim. Before, the paper stretched the rim 5 % higher than wide, and
// the contours turned along the rim in little steps of the grid.
TEST_F(ContourMap, RimIsRoundAndContoursEndOnItOnEveryPaper) {
  struct Paper {
    const char* answers;
    const char* file;
  };
  const Paper papers[] = {{"Z\nA\n", "TEST.HGL"}, {"Z\nB\n", "TEST.PS"}, {"Z\nC\nRim\nRIM\n", "RIM.EPS"}};
  for (const Paper& paper : papers) {
    SCOPED_TRACE(paper.file);
    plot::reset_graphics();
    testsupport::ScratchDir scratch;
    testsupport::Terminal term(paper.answers);
    plot::strtgr("TEST");
    const int n = 51;
    const float ng = 25.0f;
    auto plane = [](double u, double v) { return 1.0 + 0.5 * u + 0.2 * v; };
    std::vector<float> z(n * n, 0.0f);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        const float u = (static_cast<float>(i) - ng) / ng, v = (static_cast<float>(j) - ng) / ng;
        if (u * u + v * v <= 1.0f) z[static_cast<std::size_t>(j * n + i)] = static_cast<float>(plane(u, v));
      }
    std::vector<float> cv;
    for (int k = 0; k < 8; ++k) cv.push_back(0.6f + 0.1f * static_cast<float>(k));
    plot::odfplt({"Rim", ""}, 'E', n, 8, cv, 0.0f, 1.7f, z, 0, 0, {}, {}, {}, {});
    plot::endgrf();
    if (plot::paper.output_unit != 0) runtime::units().flush(plot::paper.output_unit);

    const std::string text = testsupport::read_file(paper.file);
    const bool hpgl = std::string(paper.file).ends_with(".HGL");
    const std::vector<std::string> pages =
        hpgl ? testsupport::hpgl_page_texts(text) : testsupport::postscript_page_texts(text);
    ASSERT_EQ(pages.size(), 1u);
    const auto drawn = testsupport::drawn_polylines(pages[0]);
    const testsupport::DrawnRim rim = testsupport::drawn_rim(drawn);
    ASSERT_TRUE(rim.found);
    EXPECT_NEAR(rim.width() / rim.height(), 1.0, 0.005) << rim.width() << " x " << rim.height();

    const double step = rim.radius() / ng;  // one grid step in device units
    const auto along = testsupport::pieces_along_rim(drawn, rim, step);
    EXPECT_TRUE(along.empty()) << along.size() << " pieces along the rim, the first from " << along[0][0][0]
                               << " " << along[0][0][1];

    // The contours: every polyline of two points or more other than the rim and the frame (whose
    // corners lie beyond the rim).
    const double slack = 3.0;  // device units: rounding, and the rim drawn as a polygon
    int chords = 0;
    for (std::size_t k = 0; k < drawn.size(); ++k) {
      const testsupport::Polyline& p = drawn[k];
      if (k == rim.index || p.size() < 2) continue;
      if (std::any_of(p.begin(), p.end(),
                      [&](const auto& q) { return rim.distance(q) > rim.radius() + slack; }))
        continue;
      ++chords;
      EXPECT_NEAR(rim.distance(p.front()), rim.radius(), slack) << "a contour starts inside the rim";
      EXPECT_NEAR(rim.distance(p.back()), rim.radius(), slack) << "a contour ends inside the rim";
      const auto& q0 = p.front();
      const double u0 = (q0[0] - rim.cx()) / rim.radius(), v0 = (q0[1] - rim.cy()) / rim.radius();
      const double level = std::round(plane(u0, v0) * 10.0) / 10.0;
      const auto off_level = std::count_if(p.begin(), p.end(), [&](const auto& q) {
        const double u = (q[0] - rim.cx()) / rim.radius(), v = (q[1] - rim.cy()) / rim.radius();
        return std::fabs(plane(u, v) - level) > 0.01;
      });
      EXPECT_EQ(off_level, 0) << "points of the contour at " << level << " off its level";
    }
    EXPECT_EQ(chords, 8);

    if (hpgl && !testsupport::tool_path("hp2xx").empty()) {
      const auto r =
          testsupport::run(testsupport::tool_path("hp2xx"), {"-m", "eps", "-f", "out.eps", paper.file}, "",
                           std::filesystem::current_path(), {}, 60);
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_EQ(testsupport::number_after(r.out + r.err, "HPGL command(s) ignored:"), 0) << r.out << r.err;
    }
    if (!hpgl && !testsupport::tool_path("gs").empty()) {
      const testsupport::Rendered r = testsupport::render(paper.file);
      EXPECT_EQ(r.status, 0) << r.log;
      EXPECT_EQ(r.pages, 1) << r.log;
      EXPECT_EQ(r.stack_left, 0) << r.log;
    }
  }
}

}  // namespace
