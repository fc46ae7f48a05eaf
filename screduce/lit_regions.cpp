/*
 * Builds, for the two rays of rayscom, the vertices that split the crystal polyhedron into
 * regions, each reached by a ray through fixed faces; all data lives in the shared holmacom
 * arrays. light classifies faces, edges and polyhedron vertices per ray (1 lit, -1 shadowed, 0
 * edge-on) and records the faces through which each ray reaches each vertex, reading the
 * polyhedron left by vert and edge. spo then restarts the vertex count at NVERT and appends
 * projections (types 2 and 3). sop appends lit-edge crossings (type 4), and soo appends crossings
 * of shadow boundaries (type 5) before coince merges repeats. Every generated vertex carries, per
 * ray, four face slots, where zero means empty.
 */
#include "screduce/lit_regions.h"

#include <array>
#include <cmath>
#include <vector>

#include "runtime/fio.h"
#include "runtime/dialogue/listing.h"
#include "runtime/stop.h"
#include "runtime/files/units.h"
#include "screduce/holmacom.h"
#include "screduce/planescom.h"
#include "screduce/polyhedron.h"
#include "screduce/rayscom.h"

namespace screduce {

namespace {

using V3 = std::array<float, 3>;

// Tolerance on n.R: a face with |n.R| at most 1e-6 is edge-on (status 0) for that ray; light also
// uses it to decide ties between entry distances.
constexpr float kEdgeOn = 1.0e-6f;
// Stands for "no distance found"; slvdet reports a singular system with the same 1e30, which soo
// tests for.
constexpr float kBig = 1.0e30f;

Holmacom& H() {
  return holmacom();
}

// Holmacom arrays are 0-based while faces, vertices, edges, rays and slots are numbered from 1:
// ix(1) = 0.
std::size_t ix(int i) {
  return static_cast<std::size_t>(i - 1);
}

const std::array<float, 4>& face(int k) {
  return planescom().plane[ix(k)];
}

// Ray 1 is the incident direction; any other number gives the diffracted direction.
V3 ray(int r) {
  const Rayscom& rs = rayscom();
  return r == 1 ? V3{rs.incid[0], rs.incid[1], rs.incid[2]} : V3{rs.diffr[0], rs.diffr[1], rs.diffr[2]};
}

float dot(const std::array<float, 4>& f, const V3& x) {
  return f[0] * x[0] + f[1] * x[1] + f[2] * x[2];
}

// Face in slot 1..4 of vertex v's list for ray r; storage runs [ray][slot][vertex].
int& litvf(int v, int slot, int r) {
  return H().litvf[ix(r)][ix(slot)][ix(v)];
}

float& fstat(int k, int r) {
  return H().fstat[ix(r)][ix(k)];
}

float& estat(int e, int r) {
  return H().estat[ix(r)][ix(e)];
}

// Face s (1 or 2) of edge e; ievert gives its end vertex s in the same way.
int ieface(int e, int s) {
  return H().ieface[ix(s)][ix(e)];
}

int ievert(int e, int s) {
  return H().ievert[ix(s)][ix(e)];
}

const V3& pvert(int v) {
  return H().pvert[ix(v)];
}

// Distance along ray r from x back to face k: (D - n.x)/(n.R).
float entry(int k, int r, const V3& x) {
  // Solves n.(x + d R) = D for d; entry is only called with lit faces, whose n.R is below
  // -kEdgeOn, so the divisor is never zero.
  const auto& f = face(k);
  return (f[3] - dot(f, x)) / dot(f, ray(r));
}

// Adds face f to the list of vertex v for ray r in the first empty slot unless it is there.
void add_face(int v, int r, int f) {
  // Face 0 marks an empty slot, so it is never stored; a face already in a slot is skipped, and
  // with all four slots taken a new face is dropped.
  if (f == 0) return;
  for (int s = 1; s <= 4; ++s)
    if (litvf(v, s, r) == f) return;
  for (int s = 1; s <= 4; ++s)
    if (litvf(v, s, r) == 0) {
      litvf(v, s, r) = f;
      return;
    }
}

void clear_faces(int v) {
  for (int r = 1; r <= 2; ++r)
    for (int s = 1; s <= 4; ++s) litvf(v, s, r) = 0;
}

// The lit face of ray r through which the ray reaches x: the largest entry distance wins, a second face
// within tol of it goes to slot 2. strict: a new best needs d >= best + tol (else d > best + tol).
void reaching_face(int v, int r, const V3& x, float tol, bool strict) {
  Holmacom& hc = H();
  // best starts at -kBig, so the first lit face always takes slot 1; unlike light's search, no
  // sign filter is applied to d.
  float best = -kBig;
  for (int n = 1; n <= hc.nlit[ix(r)]; ++n) {
    const int f = hc.litfac[ix(r)][ix(n)];
    const float d = entry(f, r, x);
    // Example with tol = 0.001 and entries -0.5, -0.2, -0.2005 in turn: -0.2 replaces -0.5 in slot
    // 1 and clears slot 2, then -0.2005 lies within tol below it and goes to slot 2; slots 3 and 4
    // are left as they are.
    const bool better = strict ? d >= best + tol : d > best + tol;
    if (better) {
      best = d;
      litvf(v, 1, r) = f;
      litvf(v, 2, r) = 0;
    } else if (d > best - tol && (strict ? d < best + tol : d <= best + tol)) {
      litvf(v, 2, r) = f;
    }
  }
}

// A new generated vertex: lvert + 1, its coordinates and tags, its face lists cleared.
int append(int& lvert, const V3& x, int type, int src, int edge, int r, const char* overflow) {
  // Stops the run with the caller's overflow text once kMaxVertices are held; the new vertex gets
  // number lvert + 1.
  if (lvert + 1 > kMaxVertices) runtime::stop(overflow, runtime::kStopFailed);
  ++lvert;
  Holmacom& hc = H();
  hc.vertex[ix(lvert)] = x;
  // Types set by the callers: 2 far-surface projection and 3 shadow-surface point (spo), 4
  // lit-edge crossing (sop), 5 shadow-boundary crossing (soo); vert gives polyhedron vertices type
  // 1.
  hc.ivtype[ix(lvert)] = type;
  hc.ivsrc[ix(lvert)] = src;
  hc.ivedge[ix(lvert)] = edge;
  hc.ivray[ix(lvert)] = r;
  // An index freed by coince still holds the faces of the vertex moved out of it, so the lists are
  // emptied here.
  clear_faces(lvert);
  return lvert;
}

V3 sub(const V3& a, const V3& b) {
  return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

V3 along(const V3& a, float t, const V3& d) {
  return {a[0] + t * d[0], a[1] + t * d[1], a[2] + t * d[2]};
}

float dist(const V3& a, const V3& b) {
  const V3 d = sub(a, b);
  return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// Lists each ray's lit faces, then one row per vertex: number, coordinates, source, edge, ray, the
// four face slots of ray 1 then of ray 2, and type; the column header is written before vertex 1
// and again whenever lncount returns a nonzero np.
void vertex_tables(int unit, int lvert) {
  Holmacom& hc = H();
  int np = 0;
  runtime::lncount(unit, 8, np);
  runtime::lncount(unit, -4, np);
  runtime::write_unit(unit, "(/A)", {" Lighted faces"});
  for (int r = 1; r <= 2; ++r) {
    std::vector<runtime::OutItem> items{r == 1 ? "   RAY 1" : "   RAY 2"};
    for (int n = 1; n <= hc.nlit[ix(r)]; ++n) items.emplace_back(hc.litfac[ix(r)][ix(n)]);
    runtime::write_unit(unit, runtime::Format("(A,20I4)"), items);
  }
  const char* head = " Vertex   X       Y       Z     VRG  EDG  RAY     Lighted face 1     Lighted face 2    Type";
  for (int v = 1; v <= lvert; ++v) {
    runtime::lncount(unit, 1, np);
    if (v == 1 || np != 0) {
      runtime::lncount(unit, 1, np);
      runtime::write_unit(unit, "(A)", {head});
    }
    const V3& x = hc.vertex[ix(v)];
    std::vector<runtime::OutItem> items{v, x[0], x[1], x[2], hc.ivsrc[ix(v)], hc.ivedge[ix(v)], hc.ivray[ix(v)]};
    for (int r = 1; r <= 2; ++r)
      for (int s = 1; s <= 4; ++s) items.emplace_back(litvf(v, s, r));
    items.emplace_back(hc.ivtype[ix(v)]);
    runtime::write_unit(unit, runtime::Format("(I6,3F8.4,12I5)"), items);
  }
}

// One boundary segment of a ray's shadow on a face: the plane through the lit edge and the projected
// point, a.x = d, and the segment's ends.
struct Segment {
  int edge = 0;
  V3 normal{};
  // Points x of the plane satisfy normal.x = d, with d never negative after segments flips the
  // sign.
  float d = 0;
  V3 p{}, q{};
  // |p - q|; soo accepts a crossing only within this distance of both ends.
  float length = 0;
};

// The points gathered on one face, with the tags of each.
struct Gathered {
  int vertex;
  V3 x;
  // Copies of the vertex tags ivedge, ivsrc, ivtype and ivray.
  int edge, src, type, ray;
};

// For each edge m lit for ray r, makes segments from gathered points tied to m (by edge tag, or as
// a source at one of m's ends) and not tagged with the other ray. Pass 1 uses generated points
// only; polyhedron vertices (type 1) are tried in pass 2 only when pass 1 made no segment for m.
// When some point finds no other end, m yields no further segments, but those already made for it
// stay.
std::vector<Segment> segments(int k, int r, const std::vector<Gathered>& pts) {
  Holmacom& hc = H();
  const int other = 3 - r;
  std::vector<Segment> out;
  for (int m = 1; m <= hc.nedge; ++m) {
    if (estat(m, r) != 1.0f) continue;
    const int e1 = ievert(m, 1), e2 = ievert(m, 2);
    const auto belongs = [&](const Gathered& g) {
      return g.ray != other && (g.edge == m || g.src == e1 || g.src == e2);
    };
    // The other end: an end vertex of m on face k, else a point whose faces for ray r hold both faces of m.
    const auto other_end = [&](const Gathered& p, V3& q) {
      // The end-vertex test comes first, so whenever an end of m lies on face k every point of m
      // pairs with that end.
      for (int s = 1; s <= 4; ++s)
        for (int e : {e1, e2}) {
          const int f = hc.ivplan[ix(s)][ix(e)];
          if (f != 0 && f == k) {
            q = pvert(e);
            return true;
          }
        }
      for (const Gathered& g : pts) {
        // Excludes p itself and points of the other ray.
        if (g.vertex == p.vertex || g.ray == other) continue;
        bool f1 = false, f2 = false;
        for (int s = 1; s <= 4; ++s) {
          f1 = f1 || litvf(g.vertex, s, r) == ieface(m, 1);
          f2 = f2 || litvf(g.vertex, s, r) == ieface(m, 2);
        }
        if (f1 && f2) {
          q = g.x;
          return true;
        }
      }
      return false;
    };
    const std::size_t before = out.size();
    bool given_up = false;
    for (int pass = 1; pass <= 2 && !given_up; ++pass) {
      for (const Gathered& p : pts) {
        if (pass == 1 && p.type == 1) continue;
        // m's own end vertices are never starting points; they serve only as the other end.
        if (!belongs(p) || p.vertex == e1 || p.vertex == e2) continue;
        V3 q{};
        if (!other_end(p, q)) {  // edge m is given up for this face
          given_up = true;
          break;
        }
        Segment s;
        s.edge = m;
        const V3 a = sub(pvert(e1), p.x), b = sub(pvert(e2), p.x);
        // (e1 - p) x (e2 - p): the normal of the plane through edge m and p.
        s.normal = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
        s.d = s.normal[0] * p.x[0] + s.normal[1] * p.x[1] + s.normal[2] * p.x[2];
        // Flipped so d is never negative; the plane itself is unchanged.
        if (s.d < 0.0f) {
          for (float& c : s.normal) c = -c;
          s.d = -s.d;
        }
        s.p = p.x;
        s.q = q;
        s.length = dist(p.x, q);
        out.push_back(s);
      }
      // Stops after pass 1 when that pass produced segments for m.
      if (out.size() > before) break;
    }
  }
  return out;
}

}  // namespace

void light() {
  Holmacom& hc = H();
  // Clears every face slot and lit-face list, so nothing from an earlier call remains.
  for (auto& r : hc.litvf)
    for (auto& s : r) s.fill(0);
  for (auto& r : hc.litfac) r.fill(0);
  hc.nlit = {0, 0};
  for (int r = 1; r <= 2; ++r) {
    const V3 R = ray(r);
    for (int k = 1; k <= hc.nface; ++k) {
      const float s = dot(face(k), R);
      // n.R below -kEdgeOn marks a lit face, e.g. n.R = -0.3; n.R = 5e-7 is edge-on and 0.3 is
      // shadowed.
      if (s < -kEdgeOn) {
        fstat(k, r) = 1.0f;
        // The list holds kMaxLitFaces; one more lit face stops the run.
        if (hc.nlit[ix(r)] == kMaxLitFaces) {
          runtime::write_unit(runtime::kUnitOut, "(A,I3,A,I2)",
                              {" More than", kMaxLitFaces, " crystal faces are lit for ray", r});
          runtime::stop("HOLMA terminated with ERRORS", runtime::kStopFailed);
        }
        hc.litfac[ix(r)][static_cast<std::size_t>(hc.nlit[ix(r)]++)] = k;
      } else {
        fstat(k, r) = s > kEdgeOn ? -1.0f : 0.0f;
      }
    }
    for (int e = 1; e <= hc.nedge; ++e) {
      const float a = fstat(ieface(e, 1), r), b = fstat(ieface(e, 2), r);
      // An edge is lit (1) or shadowed (-1) only when both its faces are; a mixed or edge-on pair
      // gives 0.
      estat(e, r) = a == -1.0f && b == -1.0f ? -1.0f : a == 1.0f && b == 1.0f ? 1.0f : 0.0f;
    }
    for (int v = 1; v <= hc.nvert; ++v) {
      int nf = 0, shadowed = 0, edge_on = 0, n = 0;
      for (int s = 1; s <= 4; ++s) {
        const int f = hc.ivplan[ix(s)][ix(v)];
        if (f == 0) continue;
        ++nf;
        // Lit faces fill slots from 1 in ivplan order.
        if (fstat(f, r) == 1.0f) litvf(v, ++n, r) = f;
        else if (fstat(f, r) == -1.0f) ++shadowed;
        else ++edge_on;
      }
      // Example: faces lit, lit, edge-on give 1; lit, shadowed, shadowed give 0; all shadowed give
      // -1; two edge-on faces also give 0.
      hc.vstat[ix(r)][ix(v)] = shadowed == nf ? -1.0f : shadowed == 0 && edge_on <= 1 ? 1.0f : 0.0f;
      // Vertices with a lit face of their own keep those slots.
      if (n > 0) continue;
      // No lit face of its own: the face through which the ray reaches the vertex.
      bool first = true;
      float best = 0;
      for (int l = 1; l <= hc.nlit[ix(r)]; ++l) {
        const int f = hc.litfac[ix(r)][ix(l)];
        const float d = entry(f, r, pvert(v));
        // Only faces with d at most 0 count, where pvert + d R lies on the face's plane; if none
        // qualifies, the slots stay empty.
        if (d > 0.0f) continue;
        // The first qualifying face takes slot 1; a later one replaces it when at least kEdgeOn
        // larger, and one within kEdgeOn of the best goes to slot 2.
        if (first || d >= best + kEdgeOn) {
          first = false;
          best = d;
          litvf(v, 1, r) = f;
          litvf(v, 2, r) = 0;
        } else if (d > best - kEdgeOn && d < best + kEdgeOn) {
          litvf(v, 2, r) = f;
        }
      }
    }
  }
}

void spo(int& lvert) {
  Holmacom& hc = H();
  // Generated vertices are numbered after the polyhedron's, discarding any appended before.
  lvert = hc.nvert;
  for (int r = 1; r <= 2; ++r) {
    const int o = 3 - r;
    const V3 R = ray(r), Ro = ray(o);
    for (int j = 1; j <= hc.nvert; ++j) {
      // Only vertices whose status for ray r is 1.
      if (hc.vstat[ix(r)][ix(j)] != 1.0f) continue;
      const V3& P = pvert(j);
      // Far surface: the nearest shadowed face ahead along the ray.
      float dfar = kBig;
      int kfar = 0;
      for (int k = 1; k <= hc.nface; ++k) {
        if (fstat(k, r) != -1.0f) continue;
        // d > 0 where P + d R meets face k; shadowed faces have n.R above kEdgeOn, so the divisor
        // is nonzero.
        const float d = (face(k)[3] - dot(face(k), P)) / dot(face(k), R);
        if (d > 0.0f && d < dfar) {
          dfar = d;
          kfar = k;
        }
      }
      // With no such face dfar stays kBig and no type-2 vertex is made; the edge test below is
      // then unbounded along the ray.
      if (kfar != 0) {
        const int v = append(lvert, along(P, dfar, R), 2, j, 0, r, "TOO many vertices SPO a");
        // The projection inherits j's faces for ray r; for the other ray it takes kfar when kfar
        // is lit for it, else the face reaching it.
        for (int s = 1; s <= 4; ++s) litvf(v, s, r) = litvf(j, s, r);
        if (fstat(kfar, o) == 1.0f) litvf(v, 1, o) = kfar;
        else reaching_face(v, o, hc.vertex[ix(v)], hc.vtol, false);
      }
      // Shadow surfaces of edges lit for the other ray.
      for (int e = 1; e <= hc.nedge; ++e) {
        if (estat(e, o) != 1.0f) continue;
        const V3 &a = pvert(ievert(e, 1)), &b = pvert(ievert(e, 2));
        const V3 ba = sub(b, a), rhs = sub(a, P);
        float ri = 0, ro = 0, f = 0;
        // Solves ri R + ro Ro + f (b - a) = a - P: P + ri R then lies on the surface swept by edge
        // e along Ro, at edge parameter -f from a.
        slvdet(R[0], R[1], R[2], Ro[0], Ro[1], Ro[2], ba[0], ba[1], ba[2], rhs[0], rhs[1], rhs[2], ri, ro, f);
        // Kept when the point is ahead (ri > 0), no farther than the far surface plus vtol, and -f
        // lies in [-vtol, 1], i.e. on the edge up to vtol beyond a; a singular solve gives 1e30
        // values and fails here.
        if (!(ri > 0.0f && std::fabs(f) <= 1.0f && f <= hc.vtol && ri < dfar + hc.vtol)) continue;
        const int v = append(lvert, along(P, ri, R), 3, j, e, r, "TOO many vertices SPO b");
        for (int s = 1; s <= 4; ++s) litvf(v, s, r) = litvf(j, s, r);
        // For the other ray the point lies on edge e's shadow surface, so it takes e's two faces.
        litvf(v, 1, o) = ieface(e, 1);
        litvf(v, 2, o) = ieface(e, 2);
      }
    }
  }
}

void sop(int& lvert) {
  Holmacom& hc = H();
  for (int r = 1; r <= 2; ++r) {
    const int o = 3 - r;
    const V3 R = ray(r);
    for (int k = 1; k <= hc.nedge; ++k) {
      // Each lit edge k of ray r is projected along R onto every shadowed edge l.
      if (!(estat(k, r) > 0.0f)) continue;
      const V3 &w = pvert(ievert(k, 1)), &p = pvert(ievert(k, 2));
      for (int l = 1; l <= hc.nedge; ++l) {
        if (l == k || !(estat(l, r) < 0.0f)) continue;
        const int iv = ievert(l, 1), iq = ievert(l, 2);
        const V3 &v = pvert(iv), &q = pvert(iq);
        const V3 wp = sub(w, p), vq = sub(v, q), rhs = sub(w, q);
        float f = 0, g = 0, s = 0;
        // Solves f (w - p) + g (v - q) + s R = w - q, so the point q + g (v - q) on l equals w + f
        // (p - w) on k plus |s| R when s < 0.
        slvdet(wp[0], wp[1], wp[2], vq[0], vq[1], vq[2], R[0], R[1], R[2], rhs[0], rhs[1], rhs[2], f, g, s);
        // Both parameters must lie on their edges (0..1) and s must be negative; a singular solve
        // returns 1e30 and is rejected.
        if (!(s < 0.0f && f >= 0.0f && f <= 1.0f && g >= 0.0f && g <= 1.0f)) continue;
        if (g > 0.0f && g < 1.0f) {
          // Interior crossing: a type-4 vertex on l, tagged with k and ray r, reached by ray r
          // through k's faces.
          const int nv = append(lvert, along(q, g, vq), 4, 0, k, r, "TOO many vertices SOP");
          litvf(nv, 1, r) = ieface(k, 1);
          litvf(nv, 2, r) = ieface(k, 2);
          // For the other ray: l's faces when l is lit for it; when l is edge-on, the first of l's
          // faces found in the lit list; otherwise the reaching faces with strict ties.
          if (estat(l, o) == 1.0f) {
            litvf(nv, 1, o) = ieface(l, 1);
            litvf(nv, 2, o) = ieface(l, 2);
            continue;
          }
          if (estat(l, o) == 0.0f) {
            for (int n = 1; n <= hc.nlit[ix(o)] && litvf(nv, 1, o) == 0; ++n) {
              const int f1 = hc.litfac[ix(o)][ix(n)];
              if (f1 == ieface(l, 1) || f1 == ieface(l, 2)) litvf(nv, 1, o) = f1;
            }
            if (litvf(nv, 1, o) != 0) continue;
          }
          reaching_face(nv, o, hc.vertex[ix(nv)], hc.vtol, true);
        } else {
          // The projection passes through an end vertex of l exactly.
          const int end = g == 1.0f ? iv : iq;
          hc.ivedge[ix(end)] = k;
          hc.ivray[ix(end)] = r;
          add_face(end, r, ieface(k, 1));
          add_face(end, r, ieface(k, 2));
        }
      }
    }
  }
}

void soo(int unit, int& lvert, int flag) {
  Holmacom& hc = H();
  // Only vertices present on entry are gathered, so type-5 vertices added here are never reused.
  const int n0 = lvert;
  for (int k = 1; k <= hc.nface; ++k) {
    // Only faces shadowed for both rays.
    if (fstat(k, 1) != -1.0f || fstat(k, 2) != -1.0f) continue;
    std::vector<Gathered> pts;
    for (int v = 1; v <= n0; ++v) {
      const V3& x = hc.vertex[ix(v)];
      // A vertex is on face k when |D - n.x| < vtol.
      if (!(std::fabs(face(k)[3] - dot(face(k), x)) < hc.vtol)) continue;
      if (pts.size() == static_cast<std::size_t>(kMaxRegionVertices)) {
        runtime::write_unit(runtime::kUnitOut, "(A,I2)", {" SOO error. Too many vertices on plane", k});
        runtime::stop("", runtime::kStopFailed);
      }
      pts.push_back({v, x, hc.ivedge[ix(v)], hc.ivsrc[ix(v)], hc.ivtype[ix(v)], hc.ivray[ix(v)]});
      const std::size_t n = pts.size() - 1;
      // Each gathered point is also mirrored into crossv and crossi (edge, source, type, ray,
      // vertex number) at its 0-based position.
      hc.crossv[n] = x;
      hc.crossi[0][n] = hc.ivedge[ix(v)];
      hc.crossi[1][n] = hc.ivsrc[ix(v)];
      hc.crossi[2][n] = hc.ivtype[ix(v)];
      hc.crossi[3][n] = hc.ivray[ix(v)];
      hc.crossi[4][n] = v;
    }
    const std::vector<Segment> s1 = segments(k, 1, pts);
    // Without ray-1 segments there is nothing to cross, so ray 2's are not built.
    if (s1.empty()) continue;
    const std::vector<Segment> s2 = segments(k, 2, pts);
    const auto& fk = face(k);
    for (const Segment& a : s1)
      for (const Segment& b : s2) {
        float x = 0, y = 0, z = 0;
        // Solves the plane equations of segment a, segment b and face k for their common point S.
        slvdet(a.normal[0], b.normal[0], fk[0], a.normal[1], b.normal[1], fk[1], a.normal[2], b.normal[2], fk[2],
               a.d, b.d, fk[3], x, y, z);
        if (x == kBig) continue;
        const V3 S{x, y, z};
        // S must lie within each segment's length of both its ends, which near the segment's line
        // keeps S between them.
        if (!(dist(S, a.p) <= a.length && dist(S, a.q) <= a.length && dist(S, b.p) <= b.length &&
              dist(S, b.q) <= b.length))
          continue;
        if (lvert + 1 > kMaxVertices) {
          runtime::write_unit(unit, "(2A)", {" *** Too many vertices", " found in SOO"});
          if (unit != 8) runtime::write_unit(runtime::kUnitOut, "(2A)", {" Too many", " vertices found in SOO"});
          runtime::stop("", runtime::kStopFailed);
        }
        // Source holds ray 2's edge, edge holds ray 1's, ray is 0; each ray gets the faces of its
        // own segment's edge.
        const int v = append(lvert, S, 5, b.edge, a.edge, 0, "");
        litvf(v, 1, 1) = ieface(a.edge, 1);
        litvf(v, 2, 1) = ieface(a.edge, 2);
        litvf(v, 1, 2) = ieface(b.edge, 1);
        litvf(v, 2, 2) = ieface(b.edge, 2);
      }
  }
  // maxvrt keeps the largest vertex count reached.
  hc.maxvrt = std::max(hc.maxvrt, lvert);
  if (flag == 0) vertex_tables(unit, lvert);
  // Merging runs only when vertices were generated; with flag 0 the tables are listed both before
  // and after it.
  if (lvert > hc.nvert) {
    coince(lvert);
    if (flag == 0) vertex_tables(unit, lvert);
  }
}

void coince(int& lvert) {
  Holmacom& hc = H();
  // Vertices found by two routes differ by rounding only, far below VTOL; a wider tolerance merges
  // distinct vertices and costs the regions their shape.
  const float t = hc.vtol;
  // Only generated vertices (from NVERT + 1) are tested, each against every vertex numbered below
  // it, polyhedron vertices included.
  int i = hc.nvert + 1;
  while (i <= lvert) {
    const V3& xi = hc.vertex[ix(i)];
    int j = 0;
    for (int c = 1; c < i && j == 0; ++c) {
      const V3& xc = hc.vertex[ix(c)];
      // Coincidence is per coordinate within vtol (a box, not a sphere); the first match j wins.
      if (std::fabs(xc[0] - xi[0]) <= t && std::fabs(xc[1] - xi[1]) <= t && std::fabs(xc[2] - xi[2]) <= t) j = c;
    }
    if (j == 0) {
      ++i;
      continue;
    }
    for (int r = 1; r <= 2; ++r)
      for (int s = 1; s <= 4; ++s) add_face(j, r, litvf(i, s, r));
    // The last vertex moves into slot i and the count drops, while i is not advanced, so the moved
    // vertex is tested next; e.g. with lvert = 20 and i = 15 a duplicate, vertex 20 becomes 15 and
    // lvert becomes 19. The order of generated vertices is therefore not kept.
    if (i != lvert) {
      hc.vertex[ix(i)] = hc.vertex[ix(lvert)];
      hc.ivtype[ix(i)] = hc.ivtype[ix(lvert)];
      hc.ivsrc[ix(i)] = hc.ivsrc[ix(lvert)];
      hc.ivedge[ix(i)] = hc.ivedge[ix(lvert)];
      hc.ivray[ix(i)] = hc.ivray[ix(lvert)];
      for (int r = 1; r <= 2; ++r)
        for (int s = 1; s <= 4; ++s) litvf(i, s, r) = litvf(lvert, s, r);
    }
    --lvert;
  }
}

}  // namespace screduce
