// The contour tracer: the exact drawing of a tiny grid, open contours that meet the edge, a saddle,
// contours of more than 999 points keeping their index numbers, and every point on its slice at the
// level.
#include "structure/maps/contour.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <vector>

#include "runtime/files/units.h"
#include "testsupport/testsupport.h"

namespace {

// Runs the tracer into a file and returns what it wrote.
std::string trace(int idir, int nx, int ny, const std::vector<float>& z, float level, int& ncont,
                  std::array<float, 3> rmin = {0, 0, 0}, float dx = 0.1f, float dy = 0.1f,
                  float zpos = 0.5f) {
  testsupport::ScratchDir dir;
  runtime::OpenOptions o;
  o.file = "slice.txt";
  o.status = "REPLACE";
  EXPECT_EQ(runtime::units().open(40, o), 0);
  std::vector<std::uint32_t> bits((2 * z.size() + 31) / 32, 0xffffffffu);
  structure::vrcontr(40, idir, nx, ny, dx, dy, zpos, rmin, level, z, bits, ncont);
  runtime::units().close(40);
  return testsupport::read_file(dir.path() / "slice.txt");
}

// The points of each contour, in order.
std::vector<std::vector<std::array<double, 3>>> contours(const std::string& text) {
  std::vector<std::vector<std::array<double, 3>>> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line == "   Coordinate3{point[") {
      out.emplace_back();
      continue;
    }
    std::array<double, 3> p{};
    if (!out.empty() && line.size() == 30 && line.back() == ',' &&
        std::sscanf(line.c_str(), "%lf %lf %lf", &p[0], &p[1], &p[2]) == 3)
      out.back().push_back(p);
  }
  return out;
}

TEST(Vrcontr, TinyGridExactDrawing) {
  int ncont = -1;
  const std::string text = trace(1, 3, 3, {0, 0, 0, 0, 2, 0, 0, 0, 0}, 1.0f, ncont);
  EXPECT_EQ(ncont, 1);
  EXPECT_EQ(text,
            "   Coordinate3{point[\n"
            "       0.1000  0.0500  0.5000,\n"
            "       0.0500  0.1000  0.5000,\n"
            "       0.1000  0.1500  0.5000,\n"
            "       0.1500  0.1000  0.5000,\n"
            "       0.1000  0.0500  0.5000,\n"
            "     ]}\n"
            "     IndexedLineSet{coordIndex[\n"
            "  0,  1,  2,  3,  4,\n"
            "     -1]}\n");
}

TEST(Vrcontr, SlicesBelowTheLevelOrTooSmallWriteNothing) {
  int ncont = -1;
  EXPECT_EQ(trace(1, 3, 3, std::vector<float>(9, 0.5f), 1.0f, ncont), "");
  EXPECT_EQ(ncont, 0);
  EXPECT_EQ(trace(1, 1, 4, {0, 2, 0, 2}, 1.0f, ncont), "");
  EXPECT_EQ(ncont, 0);
}

TEST(Vrcontr, OpenContoursRunFromEdgeToEdgeInTheSliceAxes) {
  // A ramp along the slice's first axis: one straight contour from the low edge to the high edge. In
  // direction 2 the slice axes are y and z, the normal x.
  const int nx = 5, ny = 4;
  std::vector<float> z;
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) z.push_back(static_cast<float>(i));
  int ncont = 0;
  const auto c = contours(trace(2, nx, ny, z, 2.5f, ncont, {0.1f, 0.2f, 0.3f}, 0.05f, 0.1f, 0.25f));
  ASSERT_EQ(ncont, 1);
  ASSERT_EQ(c.size(), 1u);
  ASSERT_EQ(c[0].size(), 4u);
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_NEAR(c[0][k][0], 0.25, 1e-6);                                // x: the slice position
    EXPECT_NEAR(c[0][k][1], 0.2 + 2.5 * 0.05, 1e-4);                    // y: 2.5 steps along the ramp
    EXPECT_NEAR(c[0][k][2], 0.3 + 0.1 * static_cast<double>(k), 1e-4);  // z: one row after another
  }
}

TEST(Vrcontr, SaddleCellsSplitIntoTwoContours) {
  // Two opposite corners high: the saddle rule keeps the two contours apart.
  int ncont = 0;
  const auto c = contours(trace(1, 2, 2, {2, 0, 0, 2}, 1.0f, ncont));
  EXPECT_EQ(ncont, 2);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].size(), 2u);
  EXPECT_EQ(c[1].size(), 2u);
}

TEST(Vrcontr, LongContoursKeepTheirIndexNumbers) {
  // A cone whose level circle crosses some 1400 grid segments.
  const int n = 400;
  std::vector<float> z;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i)
      z.push_back(-std::hypot(static_cast<float>(i) - 200.3f, static_cast<float>(j) - 199.7f));
  int ncont = 0;
  const std::string text = trace(1, n, n, z, -150.0f, ncont, {0, 0, 0}, 0.0025f, 0.0025f);
  ASSERT_EQ(ncont, 1);
  EXPECT_EQ(text.find('*'), std::string::npos);
  const auto c = contours(text);
  ASSERT_GT(c[0].size(), 1000u);
  EXPECT_EQ(c[0].front(), c[0].back());
  EXPECT_NE(text.find("\n   0,   1,   2,"), std::string::npos);
  EXPECT_NE(text.find(" 998, 999,\n1000,1001,"), std::string::npos);
  // Every point at distance 150 grid steps from the apex.
  for (const auto& p : c[0])
    EXPECT_NEAR(std::hypot(p[0] / 0.0025 - 200.3, p[1] / 0.0025 - 199.7), 150.0, 0.05);
}

}  // namespace
