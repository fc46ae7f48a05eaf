/*
 * Builds the crystal polyhedron from the face planes of planescom, each face bounding the
 * half-space a1 x + a2 y + a3 z at most a4. vert intersects face triples into vertices with up to
 * four faces and sets vtol from the crystal's x extent. edge pairs vertices that share two faces
 * into edges, and volume walks each face's edge cycle, summing tetrahedra into the volume and
 * voltol. They need that order, since edge reads vert's ivplan and volume reads both tables.
 * slvdet solves the 3x3 systems used here and in lit_regions, and nogood reports errors and stops
 * the run.
 */
#include "screduce/polyhedron.h"

#include <algorithm>
#include <cmath>

#include "runtime/fio.h"
#include "runtime/dialogue/listing.h"
#include "runtime/stop.h"
#include "screduce/abscofcom.h"
#include "screduce/holmacom.h"
#include "screduce/planescom.h"

namespace screduce {

namespace {

constexpr float kOnFace = 1.0e-5f;  // mm: a candidate vertex this close to a further face lies on it
// Bound on the triangles summed in volume; passing it stops the run with nogood code 7.
constexpr int kMaxTriangles = 500;

const std::array<float, 4>& face(int k) {
  return planescom().plane[static_cast<std::size_t>(k - 1)];
}

float dot3(const std::array<float, 4>& f, const std::array<float, 3>& x) {
  return f[0] * x[0] + f[1] * x[1] + f[2] * x[2];
}

int& ivplan(int v, int slot) {
  return holmacom().ivplan[static_cast<std::size_t>(slot - 1)][static_cast<std::size_t>(v - 1)];
}

// True when f is any of v's four face slots; slot 4 may be 0.
bool on_face(int v, int f) {
  for (int s = 1; s <= 4; ++s)
    if (ivplan(v, s) == f) return true;
  return false;
}

void vertex_header(int unit, const char* cont) {
  runtime::write_unit(unit,
                      "(/,10X,'Coordinates of vertices of polyhedron',5X,A,/,5X,'Intersecting planes',8X,"
                      "'Coordinates',/,2(' VERTEX   I   J   K   L    ','X mm     Y mm     Z mm '))",
                      {cont});
}

}  // namespace

// Cramer's rule for x1 c1 + x2 c2 + x3 c3 = b, where c1, c2, c3 are the argument triples
// (a11,a21,a31), (a12,a22,a32), (a13,a23,a33).
void slvdet(float a11, float a21, float a31, float a12, float a22, float a32, float a13, float a23, float a33,
            float b1, float b2, float b3, float& x1, float& x2, float& x3) {
  const auto det = [](float c11, float c21, float c31, float c12, float c22, float c32, float c13, float c23,
                      float c33) {
    return c11 * (c22 * c33 - c23 * c32) - c12 * (c21 * c33 - c23 * c31) + c13 * (c21 * c32 - c22 * c31);
  };
  const float d = det(a11, a21, a31, a12, a22, a32, a13, a23, a33);
  // A determinant of magnitude 1e-12 or less, or NaN, marks the system singular: all three
  // unknowns become 1e30, which callers test.
  if (!(std::fabs(d) > 1.0e-12f)) {
    x1 = x2 = x3 = 1.0e30f;
    return;
  }
  x1 = det(b1, b2, b3, a12, a22, a32, a13, a23, a33) / d;
  x2 = det(a11, a21, a31, b1, b2, b3, a13, a23, a33) / d;
  x3 = det(a11, a21, a31, a12, a22, a32, b1, b2, b3) / d;
}

// Starting at a[0] and stepping by 3 through the first n values, it scans every third entry: for
// packed xyz data the x coordinates, so n = 3 * NVERT covers the x of each vertex.
void minmax(const float* a, int n, float& amin, float& amax) {
  amin = a[0];
  amax = a[0];
  for (int i = 4; i <= n; i += 3) {
    amin = std::min(amin, a[i - 1]);
    amax = std::max(amax, a[i - 1]);
  }
}

// Writes the message for code 2 (value shown as a count), 3, 7 or 10, while any other code shows
// value as the volume; every code except 10 then stops the run, and 10 adds 1 to value and
// returns.
void nogood(int unit, int code, float& value) {
  int np = 0;
  runtime::lncount(unit, 2, np);
  switch (code) {
    case 2:
      runtime::write_unit(unit, "(/I4,A)", {static_cast<int>(value), " No more than 4 are allowed."});
      break;
    case 3:
      runtime::write_unit(unit, "(/A,I3,A)", {" More than ", kMaxPolyVertices, " vertices were found."});
      break;
    case 7:
      runtime::write_unit(unit, "(/A)",
                          {"  Program unable to calculate volume.  Check to make sure faces are correct."});
      break;
    case 10:
      runtime::write_unit(unit, "(/A)", {"  Negative contribution to transmission factor."});
      value += 1.0f;
      return;
    default:
      runtime::write_unit(unit, "(/A,E15.6)", {"  Volume is not within acceptable limits.  Volume = ", value});
      break;
  }
  runtime::stop("HOLMA terminated with ERRORS", runtime::kStopFailed);
}

void vert(int unit, int& lvert) {
  Holmacom& hc = holmacom();
  const int n = hc.nface;
  // lvert starts at 1 and grows by one per vertex found, ending at 1 plus the vertices this call
  // found.
  lvert = 1;
  for (int i = 1; i <= n - 2; ++i) {
    for (int j = i + 1; j <= n - 1; ++j) {
      const auto& fi = face(i);
      const auto& fj = face(j);
      // a = n_i x n_j, the direction of the line where faces i and j meet; parallel faces give 0
      // and are skipped.
      const std::array<float, 3> a{fi[1] * fj[2] - fi[2] * fj[1], fi[2] * fj[0] - fi[0] * fj[2],
                                   fi[0] * fj[1] - fi[1] * fj[0]};
      if (a[0] == 0.0f && a[1] == 0.0f && a[2] == 0.0f) continue;
      std::array<float, 3> x0{};
      // x0 solves n_i.x = a4_i, n_j.x = a4_j, a.x = 0: the line's point closest to the origin.
      slvdet(fi[0], fj[0], a[0], fi[1], fj[1], a[1], fi[2], fj[2], a[2], fi[3], fj[3], 0.0f, x0[0], x0[1], x0[2]);
      for (int k = j + 1; k <= n; ++k) {
        // A vertex of four faces is found from its first triple only.
        bool known = false;
        for (int v = 1; v <= hc.nvert && !known; ++v)
          known = ivplan(v, 4) > 0 && on_face(v, i) && on_face(v, j) && on_face(v, k);
        if (known) continue;
        const auto& fk = face(k);
        const float den = dot3(fk, a);
        // Face k parallel to the line never meets it.
        if (den == 0.0f) continue;
        // t moves x0 along a until n_k.x = a4_k.
        const float t = (fk[3] - dot3(fk, x0)) / den;
        const std::array<float, 3> v{x0[0] + t * a[0], x0[1] + t * a[1], x0[2] + t * a[2]};
        if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) continue;
        int further = 0, last = 0;
        bool outside = false;
        for (int m = 1; m <= n && !outside; ++m) {
          if (m == i || m == j || m == k) continue;
          const float d = face(m)[3] - dot3(face(m), v);
          // a4 - n.x below -kOnFace puts v outside face m's half-space, so v is no vertex; within
          // ±kOnFace, face m passes through v.
          if (d < -kOnFace) outside = true;
          else if (d <= kOnFace) {
            ++further;
            last = m;
          }
        }
        if (outside) continue;
        // A fifth face through one vertex stops the run (nogood code 2, showing j).
        if (further >= 2) {
          float value = static_cast<float>(j);
          nogood(unit, 2, value);
        }
        ++hc.nvert;
        if (hc.nvert > kMaxPolyVertices) {
          float value = 0;
          nogood(unit, 3, value);
        }
        const int nv = hc.nvert;
        ivplan(nv, 1) = i;
        ivplan(nv, 2) = j;
        ivplan(nv, 3) = k;
        // The fourth face is 0 when only i, j and k meet at v.
        ivplan(nv, 4) = last;
        const auto u = static_cast<std::size_t>(nv - 1);
        hc.pvert[u] = v;
        // vertex starts as a copy of pvert; generated vertices are appended after these, with type
        // 1 marking polyhedron vertices.
        hc.vertex[u] = v;
        hc.ivtype[u] = 1;
        hc.ivsrc[u] = 0;
        hc.ivedge[u] = 0;
        hc.ivray[u] = 0;
        ++lvert;
      }
    }
  }

  // Vertex table, two vertices a line.
  int np = 0;
  runtime::lncount(unit, 10, np);
  runtime::lncount(unit, -6, np);
  vertex_header(unit, " ");
  // Two columns: row r lists vertex r and vertex r + rows; e.g. 5 vertices give rows 1|4, 2|5 and
  // 3.
  const int rows = (hc.nvert + 1) / 2;
  for (int r = 1; r <= rows; ++r) {
    runtime::lncount(unit, 1, np);
    // A nonzero np from lncount brings a repeated header marked (Cont.).
    if (np != 0) {
      runtime::lncount(unit, 4, np);
      vertex_header(unit, "(Cont.)");
    }
    std::vector<runtime::OutItem> items;
    for (int v : {r, r + rows}) {
      if (v > hc.nvert) break;
      const auto u = static_cast<std::size_t>(v - 1);
      items.insert(items.end(), {v, ivplan(v, 1), ivplan(v, 2), ivplan(v, 3), ivplan(v, 4), hc.pvert[u][0],
                                 hc.pvert[u][1], hc.pvert[u][2]});
    }
    runtime::write_unit(unit, runtime::Format("(2(3X,5I4,3F9.4))"), items);
  }
  if (hc.nvert == 0) return;
  float xmin = 0, xmax = 0;
  minmax(&hc.vertex[0][0], 3 * hc.nvert, xmin, xmax);
  // Scaled by the crystal's extent from its origin; an origin beyond the crystal's x range would make
  // it grow with the distance, so then the half-width is taken.
  const float reach = xmin <= 0.0f && xmax >= 0.0f ? std::max(std::fabs(xmin), xmax) : 0.5f * (xmax - xmin);
  // Example: x from -0.2 to 0.3 gives reach 0.3 and vtol 3e-5; x from 1.0 to 1.4 gives reach 0.2
  // and vtol 2e-5.
  hc.vtol = 1.0e-4f * reach;
}

// Two vertices sharing two faces are joined by an edge whose faces are those two. The first common
// face and vertex i go to slot 0 of edge e; only a second common face completes the edge and
// advances e, so a pair with one common face leaves slot 0 to be overwritten.
void edge(int unit) {
  Holmacom& hc = holmacom();
  int e = 0;
  for (int i = 1; i < hc.nvert; ++i) {
    // Slot 4 of ivplan is compared only when it holds a face.
    const int ni = ivplan(i, 4) > 0 ? 4 : 3;
    for (int j = i + 1; j <= hc.nvert; ++j) {
      const int nj = ivplan(j, 4) > 0 ? 4 : 3;
      int common = 0;
      for (int a = 1; a <= ni && common < 2; ++a)
        for (int b = 1; b <= nj && common < 2; ++b) {
          if (ivplan(i, a) != ivplan(j, b)) continue;
          if (common == 0) {
            // The check runs before writing, so the table never exceeds kMaxEdges.
            if (e >= kMaxEdges) {
              runtime::write_unit(unit, "(/A,I4,A)", {" More than", kMaxEdges, " edges were found."});
              runtime::stop("HOLMA terminated with ERRORS", runtime::kStopFailed);
            }
            hc.ieface[0][static_cast<std::size_t>(e)] = ivplan(i, a);
            hc.ievert[0][static_cast<std::size_t>(e)] = i;
          } else {
            hc.ieface[1][static_cast<std::size_t>(e)] = ivplan(i, a);
            hc.ievert[1][static_cast<std::size_t>(e)] = j;
            ++e;
          }
          ++common;
        }
    }
  }
  hc.nedge = e;

  int np = 0;
  runtime::lncount(unit, 10, np);
  runtime::lncount(unit, -8, np);
  runtime::write_unit(unit, "(/,1X,4('    Edge    Faces  Vertices'))", {});
  // Four columns, column-major: row r shows edges r, r + rows, r + 2 rows and r + 3 rows.
  const int rows = (hc.nedge + 3) / 4;
  for (int r = 1; r <= rows; ++r) {
    runtime::lncount(unit, 1, np);
    std::vector<runtime::OutItem> items;
    for (int c = 0; c < 4; ++c) {
      const int k = r + c * rows;
      if (k > hc.nedge) break;
      const auto u = static_cast<std::size_t>(k - 1);
      items.insert(items.end(), {k, hc.ieface[0][u], hc.ievert[0][u], hc.ieface[1][u], hc.ievert[1][u]});
    }
    runtime::write_unit(unit, runtime::Format("(4(I9,2(I5,I4)))"), items);
  }
}

void volume(int unit) {
  Holmacom& hc = holmacom();
  // Common apex of all tetrahedra: the mean of the vertices, inside the convex crystal wherever its
  // origin lies.
  std::array<double, 3> apex{};
  for (int v = 1; v <= hc.nvert; ++v)
    for (int c = 0; c < 3; ++c) apex[static_cast<std::size_t>(c)] += hc.pvert[static_cast<std::size_t>(v - 1)][static_cast<std::size_t>(c)];
  for (double& c : apex) c /= std::max(hc.nvert, 1);
  const auto rel = [&](int v) {
    const auto& p = hc.pvert[static_cast<std::size_t>(v - 1)];
    return std::array<double, 3>{p[0] - apex[0], p[1] - apex[1], p[2] - apex[2]};
  };
  // |pa . (pb x pc)| is six times the volume of the tetrahedron apex, a, b, c.
  const auto triple = [&](int a, int b, int c) {
    const auto pa = rel(a), pb = rel(b), pc = rel(c);
    return std::fabs(pa[0] * (pb[1] * pc[2] - pb[2] * pc[1]) - pa[1] * (pb[0] * pc[2] - pb[2] * pc[0]) +
                     pa[2] * (pb[0] * pc[1] - pb[1] * pc[0]));
  };
  // The vertex joined to cur by an edge, lying on face f, other than prev.
  const auto next = [&](int cur, int prev, int f) {
    for (int e = 0; e < hc.nedge; ++e) {
      const int a = hc.ievert[0][static_cast<std::size_t>(e)], b = hc.ievert[1][static_cast<std::size_t>(e)];
      // other is the edge's far end when cur is one of its ends, 0 otherwise.
      const int other = a == cur ? b : b == cur ? a : 0;
      if (other != 0 && other != prev && on_face(other, f)) return other;
    }
    return 0;
  };
  double v6 = 0;
  int triangles = 0;
  for (int f = 1; f <= hc.nface; ++f) {
    int a = 0, touching = 0;
    for (int v = 1; v <= hc.nvert; ++v)
      if (on_face(v, f)) {
        if (a == 0) a = v;
        ++touching;
      }
    // a is the lowest-numbered vertex on f; b and c are the next two along f's edge cycle.
    int b = a != 0 ? next(a, 0, f) : 0;
    int c = b != 0 ? next(b, a, f) : 0;
    if (touching < 3 || b == 0 || c == 0) {
      // A face that only touches the crystal (at a vertex or along an edge) bounds nothing.
      int np = 0;
      runtime::lncount(unit, 1, np);
      runtime::write_unit(unit, "(A,I3,A,I2,A)",
                          {" *** WARNING - Face", f, " touches", touching,
                           " vertices of the crystal and adds nothing to its volume ***"});
      continue;
    }
    // Fans the face from a: triangles (a,b,c), (a,c,w), and so on until the walk returns to a;
    // summed over faces, the tetrahedra from the apex fill the crystal, so v6 is six times its
    // volume.
    for (;;) {
      v6 += triple(a, b, c);
      if (++triangles > kMaxTriangles) {
        float value = 0;
        nogood(unit, 7, value);
      }
      const int w = next(c, b, f);
      if (w == a) break;
      // When the walk cannot move on (w is 0 or b), the same triangle is added again until the
      // count passes kMaxTriangles and nogood code 7 stops the run.
      if (w != 0 && w != b) {
        b = c;
        c = w;
      }
    }
  }
  float vol = static_cast<float>(v6 / 6.0);
  abscofcom().vol = vol;
  int np = 0;
  runtime::lncount(unit, 3, np);
  runtime::write_unit(unit, "(//10X,A,E15.6,A)", {"Volume of crystal is ", vol, "mm^3"});
  // Below 1e-6 or above 22000 mm^3 the run stops, reporting the volume.
  if (vol < 1.0e-6f || vol > 22000.0f) nogood(unit, 5, vol);
  // voltol is 1 % of the volume.
  hc.voltol = 0.01f * vol;
}

}  // namespace screduce
