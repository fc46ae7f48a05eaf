/*
 * Traces one level through a slice of grid values and writes each contour as VRML nodes. vrcontr
 * builds a Tracer over the caller's values and bitmap. Tracer::run clears the bitmap, scans every
 * segment between neighbouring grid points, and hands each crossed, unmarked segment to follow.
 * follow walks from cell to cell writing interpolated points until it reaches the grid's edge or a
 * segment already marked. Each written point sets its segment's bit, so no segment starts a second
 * contour.
 */
#include "structure/maps/contour.h"

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/fio.h"

namespace structure {

// Position k of the result is the crystal axis of grid x, grid y and the slice normal; idir 2
// gives y, z in plane and x as normal.
std::array<int, 3> slice_axes(int idir) {
  switch (idir) {
    case 2:
      return {1, 2, 0};
    case 3:
      return {2, 0, 1};
    default:
      return {0, 1, 2};
  }
}

namespace {

class Tracer {
 public:
  Tracer(int iunit, int idir, int nx, int ny, float dx, float dy, float zpos,
         const std::array<float, 3>& rmin, float level, std::span<const float> z,
         std::span<std::uint32_t> bits)
      : unit_(iunit),
        axes_(slice_axes(idir)),
        nx_(nx),
        ny_(ny),
        dx_(dx),
        dy_(dy),
        zpos_(zpos),
        rmin_(rmin),
        level_(level),
        z_(z),
        bits_(bits) {}

  int run() {
    std::fill(bits_.begin(), bits_.end(), 0u);
    // Every grid point is visited in each pass (rows, x fastest); the first pass takes only the
    // segments on the grid's edge, so every open contour is written whole before the closed ones.
    for (int pass = 1; pass <= 2; ++pass)
      for (int j = 1; j <= ny_; ++j)
        for (int i = 1; i <= nx_; ++i)
          for (int l = 1; l <= 2; ++l) {
            // Segments from the last column or row would reach past the grid, so they are skipped.
            if (l == 1 && i >= nx_) continue;
            if (l == 2 && j >= ny_) continue;
            if (pass == 1 && !boundary(i, j, l)) continue;
            if (bit(i, j, l)) continue;
            if (!crossed(i, j, l)) {
              // Marks a segment with both ends at or above the level, so later scans skip it;
              // segments below the level stay unmarked.
              if (level_ <= std::min(z1(i, j, l), z2(i, j, l))) set(i, j, l);
              continue;
            }
            follow(i, j, l);
          }
    return ncont_;
  }

 private:
  float at(int i, int j) const { return z_[static_cast<std::size_t>((i - 1) + (j - 1) * nx_)]; }
  float z1(int i, int j, int) const { return at(i, j); }
  float z2(int i, int j, int l) const { return l == 1 ? at(i + 1, j) : at(i, j + 1); }
  // The half-open test counts a value equal to the level as above it, so a segment with one end
  // exactly on the level still counts as crossed.
  bool crossed(int i, int j, int l) const {
    const float a = z1(i, j, l), b = z2(i, j, l);
    return std::min(a, b) < level_ && level_ <= std::max(a, b);
  }
  // Two bits per grid point, l - 1 choosing the segment; with nx = 4, (i, j, l) = (2, 1, 2) is bit
  // 3 of word 0.
  std::size_t bitno(int i, int j, int l) const {
    return 2 * (static_cast<std::size_t>(nx_) * (j - 1) + (i - 1)) + (l - 1);
  }
  bool bit(int i, int j, int l) const {
    const std::size_t b = bitno(i, j, l);
    return (bits_[b / 32] >> (b % 32)) & 1u;
  }
  void set(int i, int j, int l) {
    const std::size_t b = bitno(i, j, l);
    bits_[b / 32] |= 1u << (b % 32);
  }
  bool boundary(int i, int j, int l) const { return l == 1 ? (j == 1 || j == ny_) : (i == 1 || i == nx_); }

  void point(int i, int j, int l) {
    set(i, j, l);
    const float a = z1(i, j, l), b = z2(i, j, l);
    // Linear interpolation along the segment: ends 0 and 2 at level 0.5 give f = 0.25, so the
    // point lies a quarter of the way from (i, j).
    const float f = (level_ - a) / (b - a);
    const float gx = static_cast<float>(i) + (l == 1 ? f : 0.0f);
    const float gy = static_cast<float>(j) + (l == 2 ? f : 0.0f);
    std::array<float, 3> p{};
    p[axes_[0]] = rmin_[axes_[0]] + (gx - 1.0f) * dx_;
    p[axes_[1]] = rmin_[axes_[1]] + (gy - 1.0f) * dy_;
    p[axes_[2]] = zpos_;
    runtime::write_unit(unit_, "(5X,3F8.4,A)", {p[0], p[1], p[2], ","});
    ++count_;
  }

  // The segment of edge e (1 bottom, 2 left, 3 top, 4 right) of the cell with lower-left corner (ci, cj).
  static void edge(int ci, int cj, int e, int& i, int& j, int& l) {
    switch (e) {
      case 1:
        i = ci;
        j = cj;
        l = 1;
        break;
      case 2:
        i = ci;
        j = cj;
        l = 2;
        break;
      case 3:
        i = ci;
        j = cj + 1;
        l = 1;
        break;
      default:
        i = ci + 1;
        j = cj;
        l = 2;
        break;
    }
  }
  float fraction(int i, int j, int l) const {
    const float a = z1(i, j, l), b = z2(i, j, l);
    return (level_ - a) / (b - a);
  }

  void follow(int si, int sj, int sl) {
    ++ncont_;
    runtime::write_unit(unit_, "(3X,A)", {"Coordinate3{point["});
    count_ = 0;
    point(si, sj, sl);
    // The cell entered first: above or right of a segment on the low edge, else below or left.
    int ci = si, cj = sj, entry = 0;
    // A boundary segment on the first row or column opens into the grid above or right of it; any
    // other start enters the cell below or left.
    const bool low = sl == 1 ? sj == 1 : si == 1;
    if (sl == 1) {
      if (low) {
        entry = 1;
      } else {
        cj = sj - 1;
        entry = 3;
      }
    } else {
      if (low) {
        entry = 2;
      } else {
        ci = si - 1;
        entry = 4;
      }
    }
    for (;;) {
      int crossed_edges[3];
      int n = 0;
      for (int e = 1; e <= 4; ++e) {
        if (e == entry) continue;
        int i, j, l;
        edge(ci, cj, e, i, j, l);
        if (crossed(i, j, l)) crossed_edges[n++] = e;
      }
      if (n == 0) break;  // cannot happen with a consistent crossing rule; ends the contour safely
      int exit = crossed_edges[0];
      // Three crossed edges mean a saddle cell; the crossings on its top and bottom edges choose
      // the exit. Entering at the bottom with the top fraction smaller leaves by the right edge (5
      // - 1 = 4).
      if (n == 3) {
        int i, j, l;
        edge(ci, cj, 3, i, j, l);
        const float top = fraction(i, j, l);
        edge(ci, cj, 1, i, j, l);
        const float bottom = fraction(i, j, l);
        if (top < bottom) {
          exit = 5 - entry;
        } else {
          exit = 3 - entry;
          if (exit <= 0) exit += 4;
        }
      }
      int i, j, l;
      edge(ci, cj, exit, i, j, l);
      // An exit segment already marked is where this contour began, so its point is written again
      // to close the loop.
      if (bit(i, j, l)) {
        point(i, j, l);
        break;
      }
      point(i, j, l);
      if (boundary(i, j, l)) break;
      // Steps into the neighbouring cell across the exit edge, which enters it through the
      // opposite side.
      switch (exit) {
        case 1:
          cj -= 1;
          entry = 3;
          break;
        case 2:
          ci -= 1;
          entry = 4;
          break;
        case 3:
          cj += 1;
          entry = 1;
          break;
        default:
          ci += 1;
          entry = 2;
          break;
      }
    }
    runtime::write_unit(unit_, "(5X,A)", {"]}"});
    runtime::write_unit(unit_, "(5X,A)", {"IndexedLineSet{coordIndex["});
    int width = 3;
    // Widens the index field to fit the largest index: 1500 points (largest 1499) give I4.
    for (int m = count_ - 1; m >= 1000; m /= 10) ++width;
    const std::string fmt = "(20(I" + std::to_string(width) + ",','))";
    std::vector<runtime::OutItem> items;
    items.reserve(static_cast<std::size_t>(count_));
    for (int k = 0; k < count_; ++k) items.emplace_back(k);
    runtime::write_unit(unit_, runtime::Format::cached(fmt), items);
    runtime::write_unit(unit_, "(5X,A)", {"-1]}"});
  }

  int unit_;
  std::array<int, 3> axes_;
  int nx_, ny_;
  float dx_, dy_, zpos_;
  std::array<float, 3> rmin_;
  float level_;
  std::span<const float> z_;
  std::span<std::uint32_t> bits_;
  int ncont_ = 0;
  int count_ = 0;
};

}  // namespace

void vrcontr(int iunit, int idir, int nx, int ny, float dx, float dy, float zpos,
             const std::array<float, 3>& rmin, float level, std::span<const float> z,
             std::span<std::uint32_t> bitmap, int& ncont) {
  ncont = 0;
  // The bitmap and the values are not touched when the grid has fewer than two points along either
  // axis.
  if (nx < 2 || ny < 2) return;  // no grid cell, no contour
  Tracer t(iunit, idir, nx, ny, dx, dy, zpos, rmin, level, z, bitmap);
  ncont = t.run();
}

}  // namespace structure
