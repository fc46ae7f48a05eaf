#include "contour_map.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "contour.h"
#include "cursor.h"
#include "device.h"
#include "hardcopy.h"
#include "primitives.h"
#include "runtime/fio.h"
#include "runtime/records/format.h"
#include "runtime/trig.h"

namespace plot {

namespace {

constexpr int kMaxPoints = 20000;
constexpr int kBitmapWords = 20000;
constexpr float kSin45 = 0.70710677f;

// The bit map of the tracer, kept between maps.
std::vector<std::uint32_t>& bitmap() {
  static std::vector<std::uint32_t> words(kBitmapWords, 0u);
  return words;
}

void say(std::string_view text) {
  runtime::write_unit(runtime::kUnitOut, "(A)", {text});
}

float rim_radius(char proj, float psi) {
  if (proj == 'S') return runtime::tand(psi / 2.0f);
  return runtime::sind(psi / 2.0f) / kSin45;
}

}  // namespace

std::vector<float> continued_beyond_rim(std::span<const float> z, int n, float centre, float radius,
                                        float zmax) {
  std::vector<float> out(z.begin(), z.end());
  if (n < 2 || out.size() < static_cast<std::size_t>(n) * static_cast<std::size_t>(n) || !(radius > 0.0f)) {
    return out;
  }
  const auto at = [n](int i, int j) { return static_cast<std::size_t>(j) * static_cast<std::size_t>(n) + i; };
  const auto distance = [centre](int i, int j) {
    return std::hypot(static_cast<double>(i) - centre, static_cast<double>(j) - centre);
  };
  // Nodes with a value of the map: inside the rim and not missing. A node on the rim may or may not
  // have been given one (rounding decides), so it is continued like those beyond.
  enum : unsigned char { kNone, kKnown, kWanted };
  std::vector<unsigned char> state(out.size(), kNone);
  // Every corner of a cell the rim passes through lies within a cell diagonal of the rim.
  const double reach = static_cast<double>(radius) + std::sqrt(2.0) + 1e-3;
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      const double d = distance(i, j);
      if (d < static_cast<double>(radius) - 1e-3) {
        if (!(out[at(i, j)] > zmax)) state[at(i, j)] = kKnown;
      } else if (d <= reach) {
        state[at(i, j)] = kWanted;
      }
    }
  }
  // Ring by ring outward: each wanted node next to known ones takes the mean of the straight-line
  // continuations through two known nodes in a row toward it (exact for a map that is locally a plane),
  // or, with none, the mean of its known neighbours.
  constexpr int kDirections[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
  const auto known = [&](int i, int j) {
    return i >= 0 && i < n && j >= 0 && j < n && state[at(i, j)] == kKnown;
  };
  for (;;) {
    std::vector<std::pair<std::size_t, float>> ring;
    for (int j = 0; j < n; ++j) {
      for (int i = 0; i < n; ++i) {
        if (state[at(i, j)] != kWanted) continue;
        double lines = 0.0, neighbours = 0.0;
        int nlines = 0, nneighbours = 0;
        for (const auto& dir : kDirections) {
          const int ai = i - dir[0], aj = j - dir[1];
          if (!known(ai, aj)) continue;
          neighbours += out[at(ai, aj)];
          ++nneighbours;
          const int bi = ai - dir[0], bj = aj - dir[1];
          if (known(bi, bj)) {
            lines += 2.0 * out[at(ai, aj)] - out[at(bi, bj)];
            ++nlines;
          }
        }
        if (nlines > 0) {
          ring.emplace_back(at(i, j), static_cast<float>(lines / nlines));
        } else if (nneighbours > 0) {
          ring.emplace_back(at(i, j), static_cast<float>(neighbours / nneighbours));
        }
      }
    }
    if (ring.empty()) break;
    for (const auto& [k, value] : ring) {
      out[k] = value;
      state[k] = kKnown;
    }
  }
  return out;
}

ContourVertex clipped_to_circle(float cx, float cy, float radius) {
  struct Pen {
    float x = 0, y = 0;  // the last vertex of the contour
    bool drawn = false;  // the drawing pen stands at that vertex
  };
  auto pen = std::make_shared<Pen>();
  return [pen, cx, cy, radius](float x, float y, int iflag, int icv) {
    const int c = iflag % 10;
    if (c == 2 || c == 3 || c == 6) {
      *pen = Pen{x, y, false};
      return;
    }
    if (c != 1 && c != 4 && c != 5) return;
    // The part t0..t1 of the segment from the last vertex that lies inside the circle.
    const float dx = x - pen->x, dy = y - pen->y;
    const float fx = pen->x - cx, fy = pen->y - cy;
    const float a = dx * dx + dy * dy;
    const float b = fx * dx + fy * dy;
    const float q = fx * fx + fy * fy - radius * radius;
    float t0 = 0.0f, t1 = 1.0f;
    bool inside = q <= 0.0f;
    if (a > 0.0f) {
      const float disc = b * b - a * q;
      inside = disc >= 0.0f;
      if (inside) {
        const float root = std::sqrt(disc);
        t0 = std::max(0.0f, (-b - root) / a);
        t1 = std::min(1.0f, (-b + root) / a);
        inside = t0 <= t1;
      }
    }
    if (inside) {
      if (!pen->drawn || t0 > 0.0f) gcntrdrcnt(pen->x + t0 * dx, pen->y + t0 * dy, 2, icv);
      gcntrdrcnt(pen->x + t1 * dx, pen->y + t1 * dy, iflag, icv);
    }
    pen->drawn = inside && t1 >= 1.0f;
    if (inside && (c == 4 || c == 5 || t1 < 1.0f)) psflush();
    pen->x = x;
    pen->y = y;
  };
}

bool map_value(char proj, int n, std::span<const float> z, float cx, float cy, float& value) {
  if (n < 2) return false;
  // Reduced coordinates run from -1 to 1 across the grid, whose centre is a node only for odd n.
  const float half = static_cast<float>(n - 1) / 2.0f;
  const float u = cx * half + half;  // node coordinates from 0 to n - 1
  const float v = cy * half + half;
  const float last = static_cast<float>(n - 1);
  if (!(u >= 0.0f && u <= last && v >= 0.0f && v <= last)) return false;
  if (proj != ' ' && std::sqrt(cx * cx + cy * cy) > 1.0f) {
    value = 0.0f;
    return true;
  }
  // The nodes below and above the point in each direction.
  const float fu = std::floor(u);
  const float fv = std::floor(v);
  const int i0 = static_cast<int>(fu) + 1;
  const int j0 = static_cast<int>(fv) + 1;
  const int i1 = std::min(i0 + 1, n);
  const int j1 = std::min(j0 + 1, n);
  const float fx = u - fu;
  const float fy = v - fv;
  auto Z = [&](int i, int j) { return z[static_cast<std::size_t>((j - 1) * n + i - 1)]; };
  value = fx * fy * Z(i1, j1) + (1.0f - fx) * (1.0f - fy) * Z(i0, j0) + fx * (1.0f - fy) * Z(i1, j0) +
          (1.0f - fx) * fy * Z(i0, j1);
  return true;
}

void odfplt(const std::array<std::string, 2>& title, char proj, int n, int ncv, std::span<const float> cv,
            float cmin, float cmax, std::span<const float> z, int mark, int nmark, std::span<const int> label,
            std::span<const float> psi, std::span<const float> gam, std::span<const int> icol) {
  if (n * n > kMaxPoints) {
    say(" **** Too many grid points - increase grid size or reduce map scale ***");
    return;
  }
  // The tracer's bit map holds one bit per grid edge and level.
  if (bitmap_words(n, n, ncv) > kBitmapWords) {
    say(" **** Too many contour levels for this grid - reduce the number of levels ***");
    return;
  }
  const float r = static_cast<float>(n - 1);
  const int ngi = (n - 1) / 2;
  const float ng = static_cast<float>(ngi);
  const float half = r / 2.0f;

  bgnplot();
  gplstup(0.0f, 1.45f * r, -0.05f * r, 1.01f * r);
  glstyle(1, 1, 1);
  gmova2(0.0f, 0.0f);
  glina2(r, 0.0f);
  glina2(r, r);
  glina2(0.0f, r);
  glina2(0.0f, 0.0f);
  psflush();

  auto first55 = [](const std::string& s) {
    std::string t = s.substr(0, std::min<std::size_t>(s.size(), 55));
    t.resize(55, ' ');
    return t;
  };
  gltext(0.0f, -0.024f * r, 0.018f * r, 0.0f, first55(title[0]));
  glstyle(1, 1, 1);
  gltext(0.0f, -0.048f * r, 0.018f * r, 0.0f, first55(title[1]));

  glstyle(1, 0, 1);
  const float lx = 1.02f * r;
  const float ls = 0.012f * r;
  const std::pair<float, const char*> legend[] = {
      {0.95f, "Sample X axis - horizontal to right"},
      {0.92f, "Sample Y axis - vertical"},
      {0.89f, "Pole figure psi 0 at center,"},
      {0.86f, "   90 at rim"},
      {0.83f, "Pole figure gamma 0 at right,"},
      {0.80f, "   90 at top"},
      {0.77f, "Contours are drawn at"},
  };
  for (const auto& [y, text] : legend) gltext(lx, y * r, ls, 0.0f, text);

  float q = 0.77f;
  float c = 0.0f;
  int listed = 0;
  for (int k = 1; k <= ncv; ++k) {
    const float level = cv[static_cast<std::size_t>(k - 1)];
    if (!(cmin <= level && level <= cmax)) continue;
    if (listed % 3 == 0) {
      q = q - 0.03f;
      c = 0.0f;
    }
    ++listed;
    glstyle(1, 0, k);
    gltext(lx + c, q * r, ls, 0.0f, runtime::fmt("(F7.3)", {level}));
    c = c + 0.084f * r;
  }

  glstyle(1, 0, 1);
  if (proj == ' ') {
    gcontr(z, n, n, n, cv, ncv, 2.0f * cmax, bitmap());
  } else {
    // A projected map has no values beyond its rim: the contours are traced on the map continued a
    // little beyond it and cut where they cross it, so that they end on the rim where the map takes
    // them, instead of turning along it in steps of the grid.
    const std::vector<float> traced = continued_beyond_rim(z, n, half, ng, 2.0f * cmax);
    trace_contours(traced, n, n, n, cv, ncv, 2.0f * cmax, bitmap(), clipped_to_circle(half, half, ng));
  }

  glstyle(1, 1, 1);
  gmova2(r, half);
  if (proj != ' ') {
    for (int a = 2; a <= 360; a += 2) {
      const float deg = static_cast<float>(a);
      glina2(half + ng * runtime::cosd(deg), half + ng * runtime::sind(deg));
    }
  }
  psflush();

  glstyle(1, 0, 1);
  if (mark != 0 && nmark > 0) {
    for (int k = 0; k < nmark; ++k) {
      const std::size_t kk = static_cast<std::size_t>(k);
      const float radius = rim_radius(proj, psi[kk]);
      const float px = half + radius * runtime::cosd(gam[kk]) * ng;
      const float py = half + radius * runtime::sind(gam[kk]) * ng;
      glstyle(1, 0, icol[kk]);
      setmrk(2, 0.01f * r);
      gmrker(px, py);
      gltext(px, py, 0.013f * r, 0.0f, runtime::fmt("(I3)", {label[kk]}));
    }
  }

  grhcoff();
  glstyle(1, 0, 1);
  gltext(lx, 0.13f * r, ls, 0.0f, "Mouse (keyboard) commands");
  gltext(lx, 0.11f * r, ls, 0.0f, "Left(H)  - Give density");
  gltext(lx, 0.09f * r, ls, 0.0f, "Right(W) - Give spherical coords.");
  gltext(lx, 0.07f * r, ls, 0.0f, "Both(X)  - Exit cursor mode");
  grhcon();

  for (;;) {
    float x = 0, y = 0;
    char key = ' ';
    gdcursr(x, y, key);
    if (key == 'X') break;
    if (key != 'W' && key != 'H') continue;
    const float cx = (x - half) / half;
    const float cy = (y - half) / half;
    const float d = std::sqrt(cx * cx + cy * cy);
    if (key == 'W') {
      std::string text;
      if (proj == ' ') {
        text = runtime::fmt("(2F8.2)", {cx, cy});
      } else {
        float p = 0.0f, g = 0.0f;
        if (d > 0.0f && d <= 1.0f) {
          g = runtime::atan2d(cy, cx);
          p = proj == 'S' ? 2.0f * runtime::atand(d) : 2.0f * runtime::asind(d * kSin45);
        }
        text = runtime::fmt("(2F8.2)", {p, g});
      }
      text.resize(18, ' ');
      gltext(x, y, 0.013f * r, 0.0f, text);
    } else {
      float value = 0.0f;
      if (map_value(proj, n, z, cx, cy, value)) {
        gltext(x - 0.091f * r, y, 0.013f * r, 0.0f, runtime::fmt("(F7.3)", {value}));
      }
    }
    setmrk(2, 0.01f * r);
    gmrker(x, y);
    setmrk(0, 0.0f);
    gmrker(x, y);
    psflush();
  }
  endplot();
}

}  // namespace plot
