#include "plot/contour.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

struct Vertex {
  float x, y;
  int iflag, icv;
};

std::vector<Vertex> trace(const std::vector<float>& z, int nx, int ny, const std::vector<float>& cv,
                          float zmax = 1e30f) {
  std::vector<std::uint32_t> bitmap(
      static_cast<std::size_t>(plot::bitmap_words(nx, ny, static_cast<int>(cv.size()))),
      0xFFFFFFFFu);  // stale bits must be cleared by the tracer
  std::vector<Vertex> out;
  plot::trace_contours(z, nx, nx, ny, cv, static_cast<int>(cv.size()), zmax, bitmap,
                       [&](float x, float y, int iflag, int icv) {
                         out.push_back({x, y, iflag, icv});
                       });
  return out;
}

void expect_sequence(const std::vector<Vertex>& got, const std::vector<Vertex>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t k = 0; k < want.size(); ++k) {
    EXPECT_FLOAT_EQ(got[k].x, want[k].x) << "vertex " << k;
    EXPECT_FLOAT_EQ(got[k].y, want[k].y) << "vertex " << k;
    EXPECT_EQ(got[k].iflag, want[k].iflag) << "vertex " << k;
    EXPECT_EQ(got[k].icv, want[k].icv) << "vertex " << k;
  }
}

TEST(BitMap, WordsAndBits) {
  std::vector<std::uint32_t> map(3, 0xFFFFFFFFu);
  plot::gcntrfill0(map, 64);
  EXPECT_EQ(map[0], 0u);
  EXPECT_EQ(map[1], 0u);
  EXPECT_EQ(map[2], 0xFFFFFFFFu);
  plot::gcntrmark1(map, 32);
  EXPECT_EQ(map[1], 1u);
  EXPECT_EQ(plot::gcntriget(map, 32), 1.0f);
  EXPECT_EQ(plot::gcntriget(map, 33), 0.0f);
  plot::gcntrmark1(map, 31);
  EXPECT_EQ(map[0], 0x80000000u);
  // 141 x 141 points and 16 levels fit in 20000 words; 17 levels do not.
  EXPECT_EQ(plot::bitmap_words(141, 141, 16), 19881);
  EXPECT_GT(plot::bitmap_words(141, 141, 17), 20000);
}

TEST(Contour, NoCrossingDrawsOnlyTheInitialMove) {
  const std::vector<float> z(9, 1.0f);
  expect_sequence(trace(z, 3, 3, {2.0f, 0.5f}), {{0, 0, 6, 0}});
}

TEST(Contour, ClosedContourAroundAPeak) {
  // 3 x 3 grid, 1 at the centre: the level 0.5 closes round the centre, starting inside (code 3) on the
  // first interior edge the spiral meets and ending where it started (code 5).
  const std::vector<float> z = {0, 0, 0, 0, 1, 0, 0, 0, 0};
  expect_sequence(
      trace(z, 3, 3, {0.5f}),
      {{0, 0, 6, 0}, {1, 0.5f, 3, 1}, {0.5f, 1, 1, 1}, {1, 1.5f, 1, 1}, {1.5f, 1, 1, 1}, {1, 0.5f, 5, 1}});
}

TEST(Contour, BoundaryContourAcrossACell) {
  // 2 x 2 grid rising along x: the level 0.25 runs from the bottom edge (code 2) to the top (code 4).
  const std::vector<float> z = {0, 1, 0, 1};
  expect_sequence(trace(z, 2, 2, {0.25f}), {{0, 0, 6, 0}, {0.25f, 0, 2, 1}, {0.25f, 1, 4, 1}});
}

TEST(Contour, LevelsAtOrBelowZeroAreFlagged) {
  const std::vector<float> z = {-2, 2, -2, 2};
  const auto got = trace(z, 2, 2, {0.0f, -1.0f, 0.5f});
  ASSERT_EQ(got.size(), 7u);
  for (std::size_t k = 1; k < got.size(); ++k) {
    const float level = got[k].icv == 1 ? 0.0f : got[k].icv == 2 ? -1.0f : 0.5f;
    EXPECT_EQ(got[k].iflag > 9, level <= 0.0f) << k;
    EXPECT_FLOAT_EQ(got[k].x, (level + 2.0f) / 4.0f);
  }
}

TEST(Contour, MissingCellIsNotCrossed) {
  // 3 x 2 grid rising along x; the right cell has a node above the ceiling, so the level 1.5, which
  // crosses only that cell, is not drawn, while 0.5 in the left cell is.
  const std::vector<float> z = {0, 1, 9, 0, 1, 2};
  const auto got = trace(z, 3, 2, {0.5f, 1.5f}, 5.0f);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].icv, 1);
  EXPECT_EQ(got[2].icv, 1);
  EXPECT_EQ(got[2].iflag, 4);
}

TEST(Contour, ParaboloidGivesCirclesOfKnownRadius) {
  const int n = 41;  // x, y from -1 to 1 in steps of 0.05
  std::vector<float> z(n * n);
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      const float x = -1.0f + 0.05f * static_cast<float>(i), y = -1.0f + 0.05f * static_cast<float>(j);
      z[static_cast<std::size_t>(j * n + i)] = x * x + y * y;
    }
  }
  const std::vector<float> radii = {0.3f, 0.55f, 0.8f};
  std::vector<float> cv;
  for (float r : radii) cv.push_back(r * r);
  const auto got = trace(z, n, n, cv);
  std::vector<int> starts(cv.size(), 0), closes(cv.size(), 0);
  for (std::size_t k = 1; k < got.size(); ++k) {
    const auto& v = got[k];
    const float x = -1.0f + 0.05f * v.x, y = -1.0f + 0.05f * v.y;
    // Linear interpolation along a grid edge of a quadratic: error below h^2 / (8 r).
    EXPECT_NEAR(std::sqrt(x * x + y * y), radii[static_cast<std::size_t>(v.icv - 1)], 0.0025f);
    if (v.iflag == 3) ++starts[static_cast<std::size_t>(v.icv - 1)];
    if (v.iflag == 5) ++closes[static_cast<std::size_t>(v.icv - 1)];
    EXPECT_NE(v.iflag, 2);
    EXPECT_NE(v.iflag, 4);
  }
  for (std::size_t c = 0; c < cv.size(); ++c) {
    EXPECT_EQ(starts[c], 1) << c;  // each circle once, closed
    EXPECT_EQ(closes[c], 1) << c;
  }
}

TEST(Contour, PlaneGivesStraightLines) {
  const int nx = 7, ny = 5;
  std::vector<float> z(nx * ny);
  auto plane = [](float x, float y) { return 0.5f * x - 0.25f * y + 1.0f; };
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) z[static_cast<std::size_t>(j * nx + i)] = plane(float(i), float(j));
  const std::vector<float> cv = {0.8f, 1.6f, 2.9f};
  const auto got = trace(z, nx, ny, cv);
  int starts = 0, ends = 0;
  for (std::size_t k = 1; k < got.size(); ++k) {
    EXPECT_NEAR(plane(got[k].x, got[k].y), cv[static_cast<std::size_t>(got[k].icv - 1)], 2e-6f);
    starts += got[k].iflag == 2;
    ends += got[k].iflag == 4;
    EXPECT_NE(got[k].iflag, 3);
    EXPECT_NE(got[k].iflag, 5);
  }
  EXPECT_EQ(starts, 3);
  EXPECT_EQ(ends, 3);
}

}  // namespace
