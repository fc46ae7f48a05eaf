/*
 * Implements the neighbour search: the constructor expands the target atoms into symmetry
 * equivalents and bins their reduced positions in a grid over the unit cell. For each equivalent
 * it records its loop position, integer cell shift and reduced position. around scans only the
 * grid cells the search sphere reaches, rebuilds each lattice translation from the cell shift, and
 * sorts the hits back into loop order. It then measures them exactly as literal does, so the two
 * modes agree.
 */
#include "structure/nembralt/search.h"

#include <algorithm>
#include <cmath>

#include "cryst/magsym.h"
#include "cryst/spacegroup_record.h"
#include "structure/nembralt/phase.h"

namespace structure {

namespace {

// Caps the grid at 24 bins per axis, 13824 in all.
constexpr int kMaxBins = 24;

// Floor division for b > 0: floor_div(-1, 4) is -1 and floor_div(-5, 4) is -2, where plain / gives
// 0 and -1.
int floor_div(int a, int b) {
  return a >= 0 ? a / b : -((-a + b - 1) / b);
}

}  // namespace

SearchMode& search_mode() {
  // Process-wide: one setting for every search until changed.
  static SearchMode mode = SearchMode::indexed;
  return mode;
}

float metric_length(const cryst::Vec3& v) {
  const cryst::Mat3& g = phasdatcom().gmetr;
  float q = 0;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) q += v[i - 1] * g(i, j) * v[j - 1];
  // Rounding can make v G v slightly negative for a tiny v; the clamp keeps the root real.
  return std::sqrt(std::max(q, 0.0f));
}

void equivalents(int s, std::vector<cryst::Vec3>& xeq, std::vector<int>& codes) {
  const cryst::Spgcomi& sg = cryst::spgcomi();
  // Static buffers reused between calls; only the first neq entries are copied out.
  static cryst::PositionList list;
  static cryst::CodeList iop;
  int neq = 0;
  cryst::genatm(phasdatcom().xyz[s - 1], sg.ncent, sg.nsym, sg.jrt, sg.ncv, sg.cen, neq, list, iop);
  xeq.assign(list.begin(), list.begin() + neq);
  codes.assign(iop.begin(), iop.begin() + neq);
}

ContactSearch::ContactSearch(const Designator& target, int window, float dmax) : window_(window), dmax_(dmax) {
  const Phasdatcom& p = phasdatcom();
  std::vector<cryst::Vec3> xeq;
  std::vector<int> codes;
  for (int s = 1; s <= p.natom; ++s) {
    if (!target.matches(s, p.atype[s - 1])) continue;
    equivalents(s, xeq, codes);
    for (std::size_t e = 0; e < xeq.size(); ++e) {
      // order is the position in eqs_, counting equivalents in atom order, then genatm order, as
      // the literal loops visit them.
      Equivalent q{s, codes[e], static_cast<int>(eqs_.size()), xeq[e], {}, {}};
      for (int i = 0; i < 3; ++i) {
        // e.g. x = -0.25 gives shift -1 and red 0.75, while x = 1.3 gives shift 1 and red 0.3.
        const float f = std::floor(xeq[e][i]);
        q.shift[i] = static_cast<int>(f);
        q.red[i] = xeq[e][i] - f;
      }
      eqs_.push_back(q);
    }
  }
  // The sphere of radius dmax spans at most dmax |b_i| along fractional axis i (b_i the i-th column of
  // the inverse of the orthogonalisation matrix); a margin covers the rounding of the metric.
  for (int i = 0; i < 3; ++i) {
    float len = 0;
    for (int j = 1; j <= 3; ++j) len += p.bmat(j, i + 1) * p.bmat(j, i + 1);
    reach_[i] = std::max(dmax, 0.0f) * std::sqrt(len) * 1.001f + 1.0e-3f;
    // Bin width 1/nbin is at least reach, so the sphere spans only a few bins per axis: reach 0.3
    // gives 3 bins, 0.01 would give 100 and is capped at 24, and above 1 gives a single bin.
    nbin_[i] = std::clamp(static_cast<int>(1.0f / std::max(reach_[i], 1.0e-3f)), 1, kMaxBins);
  }
  bins_.assign(static_cast<std::size_t>(nbin_[0] * nbin_[1] * nbin_[2]), {});
  for (const Equivalent& q : eqs_) {
    std::array<int, 3> b{};
    // The clamp keeps a red that rounds to 1.0 in the last bin.
    for (int i = 0; i < 3; ++i) b[i] = std::clamp(static_cast<int>(q.red[i] * nbin_[i]), 0, nbin_[i] - 1);
    bins_[static_cast<std::size_t>((b[0] * nbin_[1] + b[1]) * nbin_[2] + b[2])].push_back(q.order);
  }
}

// The reference loops: every equivalent in order, then tx, ty, tz over -window..window with tz
// innermost.
void ContactSearch::literal(const cryst::Vec3& origin, const std::function<bool(const Contact&)>& visit) const {
  for (const Equivalent& q : eqs_)
    for (int tx = -window_; tx <= window_; ++tx)
      for (int ty = -window_; ty <= window_; ++ty)
        for (int tz = -window_; tz <= window_; ++tz) {
          Contact c;
          c.atom = q.atom;
          c.code = q.code;
          c.t = {tx, ty, tz};
          for (int i = 0; i < 3; ++i) {
            c.pos[i] = q.x[i] + static_cast<float>(c.t[i]);
            c.v[i] = c.pos[i] - origin[i];
          }
          c.d = metric_length(c.v);
          if (c.d <= dmax_ && !visit(c)) return;
        }
}

void ContactSearch::around(const cryst::Vec3& origin, const std::function<bool(const Contact&)>& visit) const {
  if (search_mode() == SearchMode::literal) {
    literal(origin, visit);
    return;
  }
  // Candidates as (loop order of the equivalent, translation), gathered from the bins the sphere
  // reaches, then sorted into the loop order and measured exactly as the plain loops measure them.
  struct Candidate {
    int order;
    std::array<int, 3> t;
  };
  std::vector<Candidate> found;
  std::array<int, 3> lo{}, hi{};
  for (int i = 0; i < 3; ++i) {
    // No candidate lies farther out than the translation window reaches (this also keeps a huge bond
    // length from overflowing the cell numbers).
    const float limit = static_cast<float>((window_ + 2) * nbin_[i]);
    const float n = static_cast<float>(nbin_[i]);
    // lo and hi are global bin numbers running across neighbouring cells; a point within dmax is
    // at most reach away on each fractional axis, so its bin lies in lo..hi.
    lo[i] = static_cast<int>(std::clamp(std::floor((origin[i] - reach_[i]) * n), -limit, limit));
    hi[i] = static_cast<int>(std::clamp(std::floor((origin[i] + reach_[i]) * n), -limit, limit));
  }
  for (int gx = lo[0]; gx <= hi[0]; ++gx)
    for (int gy = lo[1]; gy <= hi[1]; ++gy)
      for (int gz = lo[2]; gz <= hi[2]; ++gz) {
        const std::array<int, 3> g = {gx, gy, gz};
        std::array<int, 3> cellshift{}, b{};
        for (int i = 0; i < 3; ++i) {
          // cellshift is the lattice cell of global bin g and b its bin inside the unit cell; e.g.
          // nbin 4 and g -1 give cellshift -1 and b 3.
          cellshift[i] = floor_div(g[i], nbin_[i]);
          b[i] = g[i] - cellshift[i] * nbin_[i];
        }
        for (int order : bins_[static_cast<std::size_t>((b[0] * nbin_[1] + b[1]) * nbin_[2] + b[2])]) {
          const Equivalent& q = eqs_[static_cast<std::size_t>(order)];
          Candidate c{order, {}};
          bool inside = true;
          for (int i = 0; i < 3; ++i) {
            // t moves this equivalent into cell cellshift; translations outside the window are
            // dropped, since the literal loops never reach them.
            c.t[i] = cellshift[i] - q.shift[i];
            if (c.t[i] < -window_ || c.t[i] > window_) inside = false;
          }
          if (inside) found.push_back(c);
        }
      }
  // Sorts by order, then by t compared lexicographically with tx first, which is the nesting of
  // the literal loops.
  std::sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
    return a.order != b.order ? a.order < b.order : a.t < b.t;
  });
  // Keeps each (order, t) pair once.
  found.erase(std::unique(found.begin(), found.end(),
                          [](const Candidate& a, const Candidate& b) { return a.order == b.order && a.t == b.t; }),
              found.end());
  for (const Candidate& f : found) {
    const Equivalent& q = eqs_[static_cast<std::size_t>(f.order)];
    Contact c;
    c.atom = q.atom;
    c.code = q.code;
    c.t = f.t;
    for (int i = 0; i < 3; ++i) {
      c.pos[i] = q.x[i] + static_cast<float>(c.t[i]);
      c.v[i] = c.pos[i] - origin[i];
    }
    c.d = metric_length(c.v);
    // Same arithmetic as literal, so both modes accept the same contacts and stop at the same one.
    if (c.d <= dmax_ && !visit(c)) return;
  }
}

}  // namespace structure
