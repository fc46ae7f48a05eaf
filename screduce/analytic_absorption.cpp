/*
 * Computes the analytic absorption correction for a crystal bounded by plane faces. tompa in mode
 * 1 builds the vertex, edge and volume data once; it must run before mode 2, which handles each
 * reflection. Mode 2 runs the lit-region stages (light, spo, sop, soo), then hpg. hpg finds the
 * path of both rays through every vertex and groups the vertices into regions lit through one
 * incident-ray face and one diffracted-ray face. It splits each region into tetrahedra by an
 * incremental hull and integrates exp(-mu x path) over each one, at mu and at mu + dmu. The state
 * is shared through holmacom, the file-static HpgState, rayscom, planescom and abscofcom.
 */
#include "screduce/analytic_absorption.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "runtime/fio.h"
#include "runtime/dialogue/listing.h"
#include "runtime/stop.h"
#include "runtime/timing.h"
#include "runtime/files/units.h"
#include "screduce/abscofcom.h"
#include "screduce/holmacom.h"
#include "screduce/lit_regions.h"
#include "screduce/planescom.h"
#include "screduce/polyhedron.h"
#include "screduce/rayscom.h"

namespace screduce {

namespace {

// This is the limit on hull faces for one region; passing it stops the run.
constexpr int kMaxHullFaces = 500;
// When the scaled difference between two neighbouring sorted corner paths falls below this, the
// cancelling exact forms are replaced by series.
constexpr double kSmall = 0.01;  // differences below this take the series
// The corner paths are sorted ascending, so g[0] is the shortest. Once mu x g[0] reaches 15, every
// corner has a weight below exp(-15), about 3E-7, and the integral is left at zero.
constexpr float kCutoff = 15.0f;  // mu x path: a tetrahedron entirely beyond adds nothing

// Converts a 1-based index to a 0-based one.
std::size_t ix(int i) {
  return static_cast<std::size_t>(i - 1);
}

// ijmax is the largest next-free face slot seen over the run. lvert is the vertex count that vert
// returns in mode 1.
struct HpgState {
  int ijmax = 0;
  int lvert = 0;
  int volume_warnings = 0;
  std::array<float, kMaxVertices> path{};
  std::array<float, kMaxRegionVertices> gr{};  // path of each region vertex
  // The run's sums at mu and mu + dmu over the volume, kept in double: the mean path is their
  // difference divided by dmu, which single precision would lose at small mu.
  double trans1 = 0, trans2 = 0;
};

HpgState& hs() {
  static HpgState s;
  return s;
}

// h(t) = (1 - exp(-t)) / t. expm1 keeps accuracy for small t.
double h_exact(double t) {
  return -std::expm1(-t) / t;
}

// This is the Taylor series of h up to t^4, used where t is too small for the exact form.
double h_series(double t) {
  return 1.0 - t / 2.0 + t * t / 6.0 - t * t * t / 24.0 + t * t * t * t / 120.0;
}

// h and its first four derivatives at t (t not small).
struct HDerivs {
  double h, h1, h2, h3, h4;
};

// Each derivative follows from the one before by a recurrence that divides by t, for example h' =
// (1 - h)/t - h. Precision is lost at small t, which is why divided switches to series there.
HDerivs derivs(double t) {
  HDerivs d{};
  d.h = h_exact(t);
  d.h1 = (1.0 - d.h) / t - d.h;
  d.h2 = d.h - (1.0 + 2.0 * d.h1) / t;
  d.h3 = (1.0 - 3.0 * d.h2) / t - d.h;
  d.h4 = d.h - (1.0 + 4.0 * d.h3) / t;
  return d;
}

// The divided difference F of exp over the four corner values (times u).
double divided(double u, const std::array<float, 4>& g) {
  const double g1 = g[0], g2 = g[1], g3 = g[2], g4 = g[3];
  const double t1 = u * (g2 - g1), t2 = u * (g3 - g1), t3 = u * (g4 - g1);
  const double d1 = t1, d2 = u * (g3 - g2), d3 = u * (g4 - g3), d42 = u * (g4 - g2);
  const bool s1 = d1 < kSmall, s2 = d2 < kSmall, s3 = d3 < kSmall;
  const auto b_term = [&](double t) {
    const HDerivs h = derivs(t);
    return -(h.h1 + h.h2 * d3 / 2.0 + h.h3 * d3 * d3 / 6.0);
  };
  if (s1 && s2 && s3)
    return 1.0 / 6.0 - (3.0 * d1 + 2.0 * d2 + d3) / 24.0 +
           (6.0 * d1 * d1 + 8.0 * d1 * d2 + 3.0 * d2 * d2 + 4.0 * d1 * d3 + 3.0 * d2 * d3 + d3 * d3) / 120.0;
  if (s1 && s2) {
    const double a = 0.5 - d1 / 3.0 - d2 / 6.0 + d1 * d1 / 8.0 + d1 * d2 / 8.0 + d2 * d2 / 24.0;
    return (a - (h_series(t2) - h_exact(t3)) / d3) / d42;
  }
  if (s1 && s3) return ((h_series(t1) - h_exact(t2)) / d2 - b_term(t2)) / d42;
  if (s1) return ((h_series(t1) - h_exact(t2)) / d2 - (h_exact(t2) - h_exact(t3)) / d3) / d42;
  if (s2 && s3) {
    const HDerivs h = derivs(t1);
    return h.h2 / 2.0 + h.h3 * (2.0 * d2 + d3) / 6.0 + h.h4 * (3.0 * d2 * d2 + 3.0 * d2 * d3 + d3 * d3) / 24.0;
  }
  if (s2) {
    const HDerivs h = derivs(t1);
    const double a = -(h.h1 + h.h2 * d2 / 2.0 + h.h3 * d2 * d2 / 6.0);
    return (a - (h_exact(t2) - h_exact(t3)) / d3) / d42;
  }
  if (s3) return ((h_exact(t1) - h_exact(t2)) / d2 - b_term(t2)) / d42;
  return ((h_exact(t1) - h_exact(t2)) / d2 - (h_exact(t2) - h_exact(t3)) / d3) / d42;
}

// The two integrals of tettrhi, in double.
void tet_integral(float vt, std::array<double, 2>& at) {
  const Holmacom& hc = holmacom();
  const double u[2] = {hc.amu1, hc.amu2};
  for (int n = 0; n < 2; ++n)
    at[static_cast<std::size_t>(n)] = vt * std::exp(-u[n] * hc.tetg[0]) * divided(u[n], hc.tetg);
}

[[noreturn]] void wrong_sign(int unit) {
  // volint holds six times the volume integrated so far, hence the division by 6.
  float value = holmacom().volint / 6.0f;
  int np = 0;
  runtime::lncount(unit, 2, np);
  runtime::write_unit(unit, "(/A,E15.6)",
                      {"  A tetrahedron gave a contribution of the wrong sign to the transmission factor."
                       "  Volume so far = ",
                       value});
  runtime::stop("HOLMA terminated with ERRORS", runtime::kStopFailed);
}

struct HullFace {
  int i, j, k;
  bool open;
};

// Swaps the vertex and its path together so that rgvert and gr stay in step.
void swap_vertices(int a, int b) {
  Holmacom& hc = holmacom();
  std::swap(hc.rgvert[ix(a)], hc.rgvert[ix(b)]);
  std::swap(hs().gr[ix(a)], hs().gr[ix(b)]);
}

// Integrates the tetrahedron whose corner paths are in TETG: adds to the sums with the sign rule.
void integrate(int unit, float vt, bool first, double& s1, double& s2, double& s6) {
  Holmacom& hc = holmacom();
  auto& g = hc.tetg;
  // Sorting is needed both by the cutoff test on g[0] and by divided.
  std::sort(g.begin(), g.end());
  std::array<double, 2> at{0.0, 0.0};
  if (hc.amu1 * g[0] < kCutoff) tet_integral(vt, at);
  if (first) {
    if (at[0] > 0.0f) wrong_sign(unit);
    s1 += std::fabs(at[0]);
    s2 += std::fabs(at[1]);
    s6 += std::fabs(vt);
  } else {
    if (at[0] < 0.0f) wrong_sign(unit);
    s1 += at[0];
    s2 += at[1];
    s6 += vt;
  }
}

// The region's tetrahedra by an incremental hull; returns the next free face slot.
int integrate_region(int unit, int kreg, int lreg, double& s1, double& s2, double& s6) {
  Holmacom& hc = holmacom();
  HpgState& st = hs();
  // vt values are six times a volume, so this threshold is 6E-7 of the crystal volume in volume
  // terms. For example, vol 0.01 mm^3 gives tiny = 1E-9.
  const float tiny = 1.0e-7f * abscofcom().vol;
  const int n = hc.nrgv;
  auto& tg = hc.tetg;
  // The first tetrahedron spans the region as widely as its vertices allow: vertex 2 the farthest from
  // vertex 1, vertex 3 the farthest from their line, vertex m the farthest from their plane. Taken in
  // vertex order, three vertices on one edge (a polyhedron vertex, a crossing on its edge, the next
  // vertex) give no tetrahedron, and nearly so a hull that rounding can fold.
  const auto& p = hc.rgvert;
  const auto diff = [&](int a, int b) {
    return std::array<double, 3>{static_cast<double>(p[ix(a)][0]) - p[ix(b)][0],
                                 static_cast<double>(p[ix(a)][1]) - p[ix(b)][1],
                                 static_cast<double>(p[ix(a)][2]) - p[ix(b)][2]};
  };
  // Moves the vertex with the largest measure among slot to n into slot. With a tie, the earliest
  // vertex is kept, because the test is a strict comparison.
  const auto pick = [&](int slot, auto measure) {
    int best = slot;
    double bestv = -1.0;
    for (int v = slot; v <= n; ++v) {
      const double x = measure(v);
      if (x > bestv) {
        bestv = x;
        best = v;
      }
    }
    if (best != slot) swap_vertices(slot, best);
  };
  pick(2, [&](int v) {
    const auto d = diff(v, 1);
    return d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  });
  pick(3, [&](int v) {
    const auto a = diff(2, 1), b = diff(v, 1);
    const double c0 = a[1] * b[2] - a[2] * b[1], c1 = a[2] * b[0] - a[0] * b[2], c2 = a[0] * b[1] - a[1] * b[0];
    return c0 * c0 + c1 * c1 + c2 * c2;
  });
  tg[0] = st.gr[0];
  tg[1] = st.gr[1];
  tg[2] = st.gr[2];
  int m = 0;
  float vt = 0;
  // m stays 0 if no vertex from 4 onward lies off the plane; the test that follows then returns.
  for (int v = 4; v <= n; ++v) {
    const float x = vlttrhd(1, 2, 3, v);
    if (std::fabs(x) > std::fabs(vt)) {
      vt = x;
      m = v;
    }
  }
  // A flat region (or a volume that is not a number) integrates nothing and reports slot 1.
  if (!(std::fabs(vt) > tiny)) return 1;
  tg[3] = st.gr[ix(m)];
  // Swapping vertices 2 and 3 flips the sign, so the first tetrahedron always has negative vt,
  // which the face orientations below and the sign rule in integrate expect.
  if (vt > 0.0f) {
    swap_vertices(2, 3);
    tg[1] = st.gr[1];
    tg[2] = st.gr[2];
    vt = vlttrhd(1, 2, 3, m);
  }
  // These are the four faces of the first tetrahedron. Vertex m is moved into slot 4 just after,
  // to match them.
  std::vector<HullFace> faces{{1, 2, 3, true}, {2, 1, 4, true}, {1, 3, 4, true}, {3, 2, 4, true}};
  integrate(unit, vt, true, s1, s2, s6);
  swap_vertices(4, m);
  // Faces made for the same vertex mm sit together at the end of the list, so the scan stops at
  // the first face made for another vertex. Finding the same edge in reverse order means the face
  // is shared between two new tetrahedra, and it is closed instead of added.
  const auto add = [&](int i, int j, int mm) {
    for (std::size_t f = faces.size(); f-- > 0;) {
      if (faces[f].k != mm) break;
      if (faces[f].i == j && faces[f].j == i) {
        faces[f].open = false;
        return;
      }
    }
    if (faces.size() >= static_cast<std::size_t>(kMaxHullFaces)) {
      runtime::write_unit(runtime::kUnitOut, "(2A,I3,A,I3,A)",
                          {" The number of", " faces needed for faces", kreg, " and", lreg, " is > 500"});
      runtime::write_unit(unit, "(2A,I3,A,I3,A)",
                          {" The number of faces needed for faces", "", kreg, " and", lreg, " is > 500"});
      runtime::stop("", runtime::kStopFailed);
    }
    faces.push_back({i, j, mm, true});
  };
  for (int mm = 5; mm <= n; ++mm) {
    // Faces added while handling mm are not tested against mm itself.
    const std::size_t existing = faces.size();
    for (std::size_t f = 0; f < existing; ++f) {
      if (!faces[f].open) continue;
      const int i = faces[f].i, j = faces[f].j, k = faces[f].k;
      tg = {st.gr[ix(i)], st.gr[ix(j)], st.gr[ix(k)], st.gr[ix(mm)]};
      const float v = vlttrhd(i, j, k, mm);
      if (!(v > tiny)) continue;
      faces[f].open = false;
      // The last vertex adds no faces, because no later vertex would test them.
      if (mm != n) {
        add(i, j, mm);
        add(k, i, mm);
        add(j, k, mm);
      }
      integrate(unit, v, false, s1, s2, s6);
    }
  }
  // This free slot is what hpg keeps as ijmax.
  return static_cast<int>(faces.size()) + 1;
}

}  // namespace

int hpg_ijmax() {
  return hs().ijmax;
}

int hpg_volume_warnings() {
  return hs().volume_warnings;
}

// Returns the determinant of (i - l, j - i, k - i), which is six times the signed volume; its sign
// depends on the vertex order. It works in long double to limit cancellation.
float vlttrhd(int i, int j, int k, int l) {
  const auto& p = holmacom().rgvert;
  using LD = long double;
  const auto c = [&](int v, int a) { return static_cast<LD>(p[ix(v)][static_cast<std::size_t>(a)]); };
  const LD a0 = c(i, 0) - c(l, 0), a1 = c(i, 1) - c(l, 1), a2 = c(i, 2) - c(l, 2);
  const LD b0 = c(j, 0) - c(i, 0), b1 = c(j, 1) - c(i, 1), b2 = c(j, 2) - c(i, 2);
  const LD d0 = c(k, 0) - c(i, 0), d1 = c(k, 1) - c(i, 1), d2 = c(k, 2) - c(i, 2);
  return static_cast<float>(a0 * (b1 * d2 - b2 * d1) + a1 * (b2 * d0 - b0 * d2) + a2 * (b0 * d1 - b1 * d0));
}

void tettrhi(float vt, std::array<float, 2>& at) {
  std::array<double, 2> a{};
  tet_integral(vt, a);
  at = {static_cast<float>(a[0]), static_cast<float>(a[1])};
}

void hpg(int unit, int lvert) {
  Holmacom& hc = holmacom();
  HpgState& st = hs();
  const Rayscom& rays = rayscom();
  const auto& pl = planescom().plane;
  hc.volint = 0;
  double trans1 = 0, trans2 = 0, vol6 = 0;
  // Path of both rays through every vertex.
  for (int v = 1; v <= lvert; ++v) {
    // Slot 0 of litvf holds the first face through which each ray reaches the vertex. Zero means
    // no face, and the run stops.
    const int a = hc.litvf[0][0][ix(v)], b = hc.litvf[1][0][ix(v)];
    if (a == 0 || b == 0) {
      runtime::write_unit(unit, "(/A,I4,A,I2)", {" No crystal face found through which a ray reaches vertex", v,
                                                 ", ray", a == 0 ? 1 : 2});
      runtime::stop("HOLMA terminated with ERRORS", runtime::kStopFailed);
    }
    const auto& x = hc.vertex[ix(v)];
    const auto& fa = pl[ix(a)];
    const auto& fb = pl[ix(b)];
    // The distance along the incident ray from the vertex to face a is (d - n.x) / (n.ray). The
    // diffracted-ray distance to face b is found the same way, and the total path is their sum.
    const float p = std::fabs((fa[3] - (fa[0] * x[0] + fa[1] * x[1] + fa[2] * x[2])) /
                              (fa[0] * rays.incid[0] + fa[1] * rays.incid[1] + fa[2] * rays.incid[2]));
    const float r = std::fabs((fb[3] - (fb[0] * x[0] + fb[1] * x[1] + fb[2] * x[2])) /
                              (fb[0] * rays.diffr[0] + fb[1] * rays.diffr[1] + fb[2] * rays.diffr[2]));
    st.path[ix(v)] = p + r;
  }
  // Every region gathered in one pass over the vertices, each in vertex order.
  const int n1 = hc.nlit[0], n2 = hc.nlit[1];
  // These map a face number to its position among the lit faces of each ray, with 0 for an unlit
  // face. They are sized for 1-based face numbers.
  std::array<int, kMaxFaces + 1> pos1{}, pos2{};
  for (int k = 1; k <= n1; ++k) pos1[static_cast<std::size_t>(hc.litfac[0][ix(k)])] = k;
  for (int l = 1; l <= n2; ++l) pos2[static_cast<std::size_t>(hc.litfac[1][ix(l)])] = l;
  // Region (k, l) is at index (k - 1) * n2 + l - 1. For example, with n2 = 4 the region (2, 3) is
  // at index 6.
  std::vector<std::vector<int>> regions(static_cast<std::size_t>(n1 * n2));
  for (int v = 1; v <= lvert; ++v) {
    std::array<int, 4> ks{}, ls{};
    int nk = 0, nl = 0;
    for (int s = 0; s < 4; ++s) {
      const int a = hc.litvf[0][static_cast<std::size_t>(s)][ix(v)];
      const int b = hc.litvf[1][static_cast<std::size_t>(s)][ix(v)];
      const int pa = a > 0 ? pos1[static_cast<std::size_t>(a)] : 0;
      const int pb = b > 0 ? pos2[static_cast<std::size_t>(b)] : 0;
      // Each face is kept once, even if it appears in several of the vertex's four slots.
      if (pa > 0 && std::find(ks.begin(), ks.begin() + nk, pa) == ks.begin() + nk) ks[static_cast<std::size_t>(nk++)] = pa;
      if (pb > 0 && std::find(ls.begin(), ls.begin() + nl, pb) == ls.begin() + nl) ls[static_cast<std::size_t>(nl++)] = pb;
    }
    // A vertex joins every region that pairs one of its incident-ray faces with one of its
    // diffracted-ray faces.
    for (int a = 0; a < nk; ++a)
      for (int b = 0; b < nl; ++b)
        regions[static_cast<std::size_t>((ks[static_cast<std::size_t>(a)] - 1) * n2 + ls[static_cast<std::size_t>(b)] - 1)]
            .push_back(v);
  }
  for (int k = 1; k <= n1; ++k)
    for (int l = 1; l <= n2; ++l) {
      const auto& reg = regions[static_cast<std::size_t>((k - 1) * n2 + l - 1)];
      if (reg.size() > static_cast<std::size_t>(kMaxRegionVertices)) {
        for (int u : {runtime::kUnitOut, unit})
          runtime::write_unit(u, "(2(A,I3),A,I3)",
                              {" The number of vertices lit thru faces", k, " and", l, " is >", kMaxRegionVertices});
        runtime::stop("", runtime::kStopFailed);
      }
      hc.nrgv = static_cast<int>(reg.size());
      for (int n = 1; n <= hc.nrgv; ++n) {
        const int v = reg[ix(n)];
        hc.rgvert[ix(n)] = hc.vertex[ix(v)];
        st.gr[ix(n)] = st.path[ix(v)];
      }
      // Three vertices or fewer cannot span a tetrahedron.
      if (hc.nrgv <= 3) continue;
      double s1 = 0, s2 = 0, s6 = 0;
      const int next = integrate_region(unit, k, l, s1, s2, s6);
      trans1 += s1;
      trans2 += s2;
      vol6 += s6;
      // The running six-times volume is kept for the wrong-sign message.
      hc.volint = static_cast<float>(vol6);
      st.ijmax = std::max(st.ijmax, next);
      hc.maxrgv = std::max(hc.maxrgv, hc.nrgv);
    }
  const double volint = vol6 / 6.0;
  hc.volint = static_cast<float>(volint);
  // Dividing by the volume turns the integrals into mean transmissions; a region set with no
  // volume gives 0.
  st.trans1 = volint > 0.0 ? trans1 / volint : 0.0;
  st.trans2 = volint > 0.0 ? trans2 / volint : 0.0;
  hc.trans1 = static_cast<float>(st.trans1);
  hc.trans2 = static_cast<float>(st.trans2);
  const float v = abscofcom().vol;
  // Example: volint 0.0102 against vol 0.0100 gives verr = 0.02, provided voltol is below 0.0002.
  hc.verr = std::fabs(hc.volint - v) > hc.voltol ? hc.volint / v - 1.0f : 0.0f;
}

void tompa(int unit, int mode, float& t, float& tbar) {
  Holmacom& hc = holmacom();
  HpgState& st = hs();
  hc.verr = 0;
  // Any mode other than 2 clears the geometry, builds it again and zeroes the timers.
  if (mode != 2) {
    hc.ivtype.fill(0);
    for (auto& v : hc.vertex) v.fill(0.0f);
    hc.ivsrc.fill(0);
    hc.ivedge.fill(0);
    hc.ivray.fill(0);
    for (auto& v : hc.pvert) v.fill(0.0f);
    for (auto& s : hc.ivplan) s.fill(0);
    for (auto& s : hc.ieface) s.fill(0);
    for (auto& s : hc.ievert) s.fill(0);
    hc.nrgv = 0;
    hc.nvert = 0;
    hc.nedge = 1;
    st.lvert = 0;
    // vert sets lvert, which every later mode 2 call uses.
    vert(unit, st.lvert);
    edge(unit);
    volume(unit);
    hc.tlight = hc.tspo = hc.tsop = hc.tsoo = hc.thpg = 0.0f;
    return;
  }
  const Abscofcom& ab = abscofcom();
  float elapsed = 0;
  // repeat starts at -1. A volume error above 1 % makes it 0, so the stages run a second time with
  // soo given 0; otherwise it becomes 1 and the loop ends. There are at most two passes.
  for (int repeat = -1; repeat <= 0;) {
    hc.amu1 = ab.mu;
    hc.amu2 = ab.mu + ab.dmu;
    // amurat is 0 when mu is 0, which avoids a division.
    hc.amurat = hc.amu1 > 0.0f ? hc.amu2 / hc.amu1 : 0.0f;
    hc.trans1 = hc.trans2 = 0.0f;
    float clock = 0;
    // The elapsed value after each stage is added to that stage's timer.
    runtime::cputim(clock, elapsed);
    light();
    runtime::cputim(clock, elapsed);
    hc.tlight += elapsed;
    spo(st.lvert);
    runtime::cputim(clock, elapsed);
    hc.tspo += elapsed;
    sop(st.lvert);
    runtime::cputim(clock, elapsed);
    hc.tsop += elapsed;
    soo(unit, st.lvert, repeat);
    runtime::cputim(clock, elapsed);
    hc.tsoo += elapsed;
    hpg(unit, st.lvert);
    runtime::cputim(clock, elapsed);
    repeat = hc.verr > 0.01f ? repeat + 1 : 1;
  }
  hc.thpg += elapsed;
  t = hc.trans1;
  // tbar = (-dT/dmu) / T, the mean path. Example: T = 0.5 at mu and 0.49995 at mu + 0.001 gives
  // 0.05 / 0.5 = 0.1 mm.
  tbar = t > 0.0f ? static_cast<float>(((st.trans1 - st.trans2) / ab.dmu) / st.trans1) : 0.0f;
  // A volume error still present after the last pass is counted for absorption_summary and
  // reported on the listing.
  if (hc.verr != 0.0f) {
    ++st.volume_warnings;
    int np = 0;
    runtime::lncount(unit, 1, np);
    runtime::write_unit(unit, "(A,F8.4,A,F8.4)",
                        {" *** Crystal volume error on reflection below. *** Volume =", hc.volint,
                         " mm^3   Relative error is", hc.verr});
  }
}

}  // namespace screduce
