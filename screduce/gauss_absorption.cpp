/*
 * Integrates absorption over a product Gauss grid laid inside the face table. absrp1 runs once per
 * crystal. It takes the x extent from the vertices where three faces meet, the y extent at each x
 * node from pairs of faces, and the z extent at each (x, y) node from single faces. It then stores
 * each point's weight and its signed distance to every face, along with ngauss and the volume.
 * absrp2 reuses those tables for each reflection, so absrp1 must have run first.
 */
#include "screduce/gauss_absorption.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "cryst/quadrature.h"
#include "runtime/fio.h"
#include "runtime/dialogue/listing.h"
#include "runtime/stop.h"
#include "screduce/abscofcom.h"
#include "screduce/planescom.h"
#include "screduce/polyhedron.h"
#include "screduce/rayscom.h"

namespace screduce {

namespace {

constexpr float kEpsilon = 0.01f;  // relative tolerance of the inside test, per face distance
constexpr float kBig = 1.0e30f;
constexpr float kCutoff = 15.0f;   // exp(-15): points beyond add nothing

const std::array<float, 4>& face(int m) {
  return planescom().plane[static_cast<std::size_t>(m - 1)];
}

// The tolerance of the inside test for a face: 1 % of its distance from the origin, taken positive so
// that a face on the far side of an origin outside the crystal is widened too, not narrowed.
float tolerance(const std::array<float, 4>& f) {
  return kEpsilon * std::fabs(f[3]);
}

// A point is outside once any face has A.x + A4 below minus its tolerance. Points on a face or
// just past it count as inside, so vertices found by solving plane equations are not lost to
// rounding.
bool inside(float x, float y, float z) {
  const Planescom& pl = planescom();
  for (int m = 1; m <= pl.nface; ++m) {
    const auto& f = face(m);
    if (f[0] * x + f[1] * y + f[2] * z + f[3] + tolerance(f) < 0.0f) return false;
  }
  return true;
}

void count(int unit, int n) {
  int np = 0;
  runtime::lncount(unit, n, np);
}

// Writes a table of values with one or two indices (Fortran repeat of a group of four per line).
void index_table(int unit, const char* head, const std::vector<runtime::OutItem>& items, bool two) {
  const std::string group = two ? "(4(5X,'(',I1,',',I1,')=',F8.4))" : "(4(5X,'(',I1,')=',F8.4))";
  runtime::write_unit(unit, runtime::Format("(5X,'" + std::string(head) + "',/," + group + ")"), items);
}

}  // namespace

// u and w must each hold at least n entries; the nodes lie on 0..1, and callers scale them into
// each extent.
int table(int code, std::span<float> u, std::span<float> w) {
  const int n = code <= 0 ? 4 : code == 1 ? 6 : 8;
  cryst::gauleg(0.0f, 1.0f, u.first(static_cast<std::size_t>(n)), w.first(static_cast<std::size_t>(n)), n);
  return n;
}

void absrp1(int unit) {
  Planescom& pl = planescom();
  Abscofcom& ab = abscofcom();
  const int nf = pl.nface;

  // x extent from the vertices.
  float xmax = -kBig, xmin = kBig;
  // Each triple of faces is solved for its common point; only points passing the inside test count
  // as vertices, and only their x is kept.
  for (int j = 1; j <= nf - 2; ++j)
    for (int j1 = j + 1; j1 <= nf - 1; ++j1)
      for (int j2 = j1 + 1; j2 <= nf; ++j2) {
        const auto &a = face(j), &b = face(j1), &c = face(j2);
        float x = 0, y = 0, z = 0;
        slvdet(a[0], b[0], c[0], a[1], b[1], c[1], a[2], b[2], c[2], -a[3], -b[3], -c[3], x, y, z);
        if (x < kBig && inside(x, y, z)) {
          xmax = std::max(xmax, x);
          xmin = std::min(xmin, x);
        }
      }

  // Grid order by the absorption across the crystal.
  const float s = ab.mu * (xmax - xmin);
  // Example: mu = 2 over an x extent of 0.8 gives s = 1.6, so code 1, six nodes per axis and 216
  // points.
  const int code = s <= 1.0f ? 0 : s <= 5.0f ? 1 : 2;
  std::array<float, kMaxGauss> u{}, w{};
  const int n = table(code, u, w);
  pl.ngauss = n;
  count(unit, 2);
  runtime::write_unit(unit, "(/A,I3)", {" Number of integration points = ", n * n * n});

  std::array<float, kMaxGauss> xs{}, ymax{}, ymin{};
  std::array<std::array<float, kMaxGauss>, kMaxGauss> ys{}, zmax{}, zmin{};
  for (int i = 0; i < n; ++i) {
    const auto ui = static_cast<std::size_t>(i);
    xs[ui] = u[ui] * (xmax - xmin) + xmin;
    ymax[ui] = -kBig;
    ymin[ui] = kBig;
    // Each pair of faces meets the plane x = xs in one point, found by Cramer's rule on the y, z
    // system; pairs whose determinant is near zero are skipped. The y range at this x spans the
    // points that pass the inside test.
    for (int j = 1; j <= nf - 1; ++j)
      for (int j1 = j + 1; j1 <= nf; ++j1) {
        const auto &a = face(j), &b = face(j1);
        const float det = a[1] * b[2] - a[2] * b[1];
        if (std::fabs(det) < 1.0e-8f) continue;
        const float ra = -(a[0] * xs[ui] + a[3]), rb = -(b[0] * xs[ui] + b[3]);
        const float y = (ra * b[2] - a[2] * rb) / det;
        const float z = (a[1] * rb - ra * b[1]) / det;
        if (inside(xs[ui], y, z)) {
          ymax[ui] = std::max(ymax[ui], y);
          ymin[ui] = std::min(ymin[ui], y);
        }
      }
    for (int j = 0; j < n; ++j) {
      const auto uj = static_cast<std::size_t>(j);
      ys[ui][uj] = u[uj] * (ymax[ui] - ymin[ui]) + ymin[ui];
      zmax[ui][uj] = -kBig;
      zmin[ui][uj] = kBig;
      for (int m = 1; m <= nf; ++m) {
        const auto& f = face(m);
        // A face parallel to z cannot bound z at fixed x and y, and it would divide by zero.
        if (f[2] == 0.0f) continue;
        const float z = -(f[0] * xs[ui] + f[1] * ys[ui][uj] + f[3]) / f[2];
        if (inside(xs[ui], ys[ui][uj], z)) {
          zmax[ui][uj] = std::max(zmax[ui][uj], z);
          zmin[ui][uj] = std::min(zmin[ui][uj], z);
        }
      }
    }
  }

  // Limits.
  count(unit, n / 2 + 3);
  runtime::write_unit(unit, "(/,'  Limits of integration',/,6X,'X(max) = ',F8.4,6X,'X(min) = ',F8.4)",
                      {xmax, xmin});
  std::vector<runtime::OutItem> hi, lo;
  for (int i = 0; i < n; ++i) {
    hi.insert(hi.end(), {i + 1, ymax[static_cast<std::size_t>(i)]});
    lo.insert(lo.end(), {i + 1, ymin[static_cast<std::size_t>(i)]});
  }
  index_table(unit, "Y(X)(max) -", hi, false);
  index_table(unit, "Y(X)(min) -", lo, false);
  hi.clear();
  lo.clear();
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      hi.insert(hi.end(), {i + 1, j + 1, zmax[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)]});
      lo.insert(lo.end(), {i + 1, j + 1, zmin[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)]});
    }
  count(unit, n * n / 4 + 1);
  index_table(unit, "Z(X,Y)(max) -", hi, true);
  count(unit, n * n / 4 + 1);
  index_table(unit, "Z(X,Y)(min) -", lo, true);

  // Weights and the exact distances of every point to every face.
  double vol = 0;
  // Each weight maps the unit-cube rule onto the variable limits: the three extents times the
  // three node weights. Because the weights on 0..1 sum to 1, all the weights together approximate
  // the crystal volume, e.g. 1 for a 1 mm cube.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) {
        const auto ui = static_cast<std::size_t>(i), uj = static_cast<std::size_t>(j),
                   uk = static_cast<std::size_t>(k);
        const float zk = u[uk] * (zmax[ui][uj] - zmin[ui][uj]) + zmin[ui][uj];
        const float g = (zmax[ui][uj] - zmin[ui][uj]) * (xmax - xmin) * (ymax[ui] - ymin[ui]) * w[ui] * w[uj] * w[uk];
        pl.gweight[uk][uj][ui] = g;
        vol += g;
        for (int m = 1; m <= nf; ++m) {
          const auto& f = face(m);
          // dist is minus (A.x + A4): at most zero for a point inside, and small and positive for
          // a point within tolerance past a face.
          const float dist = -f[3] - (f[0] * xs[ui] + f[1] * ys[ui][uj] + f[2] * zk);
          // The negated test also stops on NaN. Example: A4 = 2 gives a tolerance of 0.02, so a
          // dist reaching 0.02 ends the run.
          if (!(dist - tolerance(f) < 0.0f)) {
            runtime::write_unit(unit, "(/A)", {"  ERROR in general absorption correction.  Limits of integration are incorrect."});
            runtime::write_unit(unit, "(/A)", {"  Suggested procedure - change value of epsilon and rerun."});
            runtime::write_unit(unit, "(/A)", {" Run terminated"});
            runtime::stop("MOSKERIN terminated with ERRORS", runtime::kStopFailed);
          }
          pl.gdist[uk][uj][ui][static_cast<std::size_t>(m - 1)] = dist;
        }
      }
  ab.vol = static_cast<float>(vol);
  if (!(ab.vol > 0.0f)) {
    runtime::write_unit(unit,
                        "(/,' ERROR in general absorption correction.  Crystal',' volume is zero or negative.',/,/,"
                        "' run terminated')",
                        {});
    runtime::stop("MOSKERIN terminated. Crystal volume error.", runtime::kStopFailed);
  }
  count(unit, 2);
  runtime::write_unit(unit, "(/,' Crystal volume = ',F8.4,' cubic mm.')", {ab.vol});
}

void absrp2(int unit, float& t, float& tbar) {
  const Planescom& pl = planescom();
  const Rayscom& rays = rayscom();
  const float mu = abscofcom().mu;
  const int nf = pl.nface, n = pl.ngauss;
  std::array<float, kMaxFaces> p{}, q{};
  // p and q are the components of the incident and diffracted directions along each face normal.
  for (int m = 0; m < nf; ++m) {
    const auto& f = pl.plane[static_cast<std::size_t>(m)];
    p[static_cast<std::size_t>(m)] = f[0] * rays.incid[0] + f[1] * rays.incid[1] + f[2] * rays.incid[2];
    q[static_cast<std::size_t>(m)] = f[0] * rays.diffr[0] + f[1] * rays.diffr[1] + f[2] * rays.diffr[2];
  }
  double s0 = 0, s1 = 0;
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        const auto& d = pl.gdist[static_cast<std::size_t>(k)][static_cast<std::size_t>(j)][static_cast<std::size_t>(i)];
        float a = kBig, b = kBig;
        // Moving t along a ray changes A.x + A4 by t times p, so the face is met at t = d/p, which
        // is non-negative when p is below zero; the smallest such t is where the ray leaves. A ray
        // with no face of negative component keeps kBig.
        for (int m = 0; m < nf; ++m) {
          const auto um = static_cast<std::size_t>(m);
          if (p[um] < 0.0f) a = std::min(a, d[um] / p[um]);
          if (q[um] < 0.0f) b = std::min(b, d[um] / q[um]);
        }
        // A point within the inside test's tolerance beyond a face lies on it: no path, not a negative one.
        const float len = std::max(a, 0.0f) + std::max(b, 0.0f);
        const float x = mu * len;
        // len is never negative, so this branch is taken only for a negative mu.
        if (x < 0.0f) {
          int np = 0;
          runtime::lncount(unit, 1, np);
          runtime::write_unit(unit, "(6X,A)", {"The next transmission factor is incorrect due to an error in computation."});
          t = 1.0f;
          tbar = 0.0f;
          return;
        }
        if (x <= kCutoff) {
          const double e = std::exp(-static_cast<double>(x)) *
                           pl.gweight[static_cast<std::size_t>(k)][static_cast<std::size_t>(j)][static_cast<std::size_t>(i)];
          s0 += e;
          s1 += e * len;
        }
      }
  // With mu = 0 every point counts at its full weight, so s0 equals the summed weights and T is 1.
  // TBAR is the weighted mean path, or 0 when no point survives the cutoff.
  t = static_cast<float>(s0 / abscofcom().vol);
  tbar = s0 > 0.0 ? static_cast<float>(s1 / s0) : 0.0f;
}

}  // namespace screduce
