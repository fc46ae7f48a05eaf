// Site and moment constraints against independent references: at every Wyckoff position of
// python3-cctbx's tables (cryst/tests/fixtures/sitesym.tsv, all 230 types) the coordinate and
// displacement constraints of pxucs span the space that cctbx's site projections leave free; and for
// the all-black spin flips and each single flip that forms a group, the moment constraints of magcs
// span the null space of (theta det R R - I) over the operations keeping the site
// (scripts/gen_moment_constraints_fixture.py, numpy).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cryst/magsym.h"
#include "cryst/tests/symmetry_fixtures.h"
#include "spacegroup/site_constraints.h"

namespace {

using cryst::Vec3;
using Vector = std::vector<double>;

// The vectors of free variables 1, 2, ... of a constraint: component i takes the multiplier of
// parameter i when its index is the variable.
std::vector<Vector> free_vectors(const int* ind, const float* val, int n) {
  std::vector<Vector> out;
  // Variables are taken as 1, 2, ... in turn, and the first with no parameter ends the list, so a
  // gap in the numbering hides later variables and index 0 never contributes. Example: Uij indices
  // 1 1 2 1 0 0 with values 1 1 1 0.5 0 0 give (1, 1, 0, 0.5, 0, 0) and (0, 0, 1, 0, 0, 0).
  for (int v = 1;; ++v) {
    Vector vec(static_cast<std::size_t>(n), 0.0);
    bool any = false;
    for (int i = 0; i < n; ++i)
      if (ind[i] == v) {
        vec[static_cast<std::size_t>(i)] = val[i];
        any = true;
      }
    if (!any) break;
    out.push_back(vec);
  }
  return out;
}

// Whether p (n x n, row by row) leaves v unchanged.
bool fixed_by(const double* p, const Vector& v) {
  // p must hold v.size() squared entries, and each component has to come back within 1e-4.
  const std::size_t n = v.size();
  for (std::size_t i = 0; i < n; ++i) {
    double s = 0.0;
    for (std::size_t k = 0; k < n; ++k) s += p[i * n + k] * v[k];
    if (std::fabs(s - v[i]) > 1e-4) return false;
  }
  return true;
}

// The number of linearly independent vectors (Gram-Schmidt).
int rank_of(std::vector<Vector> vs) {
  // Each vector, taken as a copy, loses its parts along the vectors kept so far. What remains
  // counts only when its squared length exceeds 1e-8; it is then normalised and kept. An empty
  // list has rank 0.
  int rank = 0;
  std::vector<Vector> done;
  for (Vector v : vs) {
    for (const Vector& d : done) {
      double dot = 0.0;
      for (std::size_t i = 0; i < v.size(); ++i) dot += v[i] * d[i];
      for (std::size_t i = 0; i < v.size(); ++i) v[i] -= dot * d[i];
    }
    double len = 0.0;
    for (double x : v) len += x * x;
    if (len > 1e-8) {
      for (double& x : v) x /= std::sqrt(len);
      done.push_back(v);
      ++rank;
    }
  }
  return rank;
}

TEST(PxucsReference, EveryWyckoffPositionAgreesWithCctbx) {
  const auto groups = symfix::load_groups();
  std::map<int, symfix::Projection> projections;
  std::vector<symfix::Site> sites;
  symfix::load_sites(projections, sites);
  // Guards against a missing or short fixture before the per-site loop starts.
  ASSERT_GT(sites.size(), 2000u);
  int checked = 0;
  for (const symfix::Site& s : sites) {
    const symfix::RefGroup& rg = groups.at(static_cast<std::size_t>(s.row - 1));
    SCOPED_TRACE(rg.symbol + " " + s.letter);
    const symfix::Group g = symfix::interpret(rg.symbol);
    int mult = 0, isym = 0;
    spacegroup::ParamIndices ind;
    spacegroup::ParamValues val;
    std::string symbol;
    cryst::SiteOperations idup{};
    // The parameter list is read as ind[0] (checked below), ind[1..3] for x, y and z, and
    // ind[4..9] for the six Uij, with val alongside.
    spacegroup::pxucs(s.x, g.ncent, g.nsym, g.jrt, g.ncv, g.cen, g.laue, mult, ind, val, symbol, isym, idup);
    EXPECT_EQ(symbol.size(), 8u);
    EXPECT_EQ(ind[0], 1);
    EXPECT_EQ(val[0], 1.0f);
    EXPECT_EQ(mult, s.mult);
    const symfix::Projection& p = projections.at(s.projection);
    const auto xyz = free_vectors(&ind[1], &val[1], 3);
    const auto u = free_vectors(&ind[4], &val[4], 6);
    // Vectors that are independent, as many as the reference free count, and each fixed by the
    // reference projection, span the same space as the reference.
    EXPECT_EQ(static_cast<int>(xyz.size()), s.free_coordinates);
    EXPECT_EQ(rank_of(xyz), s.free_coordinates);
    for (const Vector& v : xyz) EXPECT_TRUE(fixed_by(p.p3.data(), v)) << "coordinate constraint outside the site";
    EXPECT_EQ(static_cast<int>(u.size()), s.free_u);
    EXPECT_EQ(rank_of(u), s.free_u);
    for (const Vector& v : u) EXPECT_TRUE(fixed_by(p.p6.data(), v)) << "displacement constraint outside the site";
    // Stops at the first site with a failure, so the final count is checked only when every site
    // has passed.
    if (HasFailure()) return;
    ++checked;
  }
  // Every site in the fixture must have been reached.
  EXPECT_EQ(checked, 2088);
}

// Parsed from moments.tsv. characters holds a row's sign strings in file order, and a string's
// position in that list is the character number that indexes the site ids. bases maps an id to its
// basis vectors. sites holds each row's Wyckoff letters in file order, with one basis id per
// character.
struct MomentFixture {
  std::map<int, std::vector<std::string>> characters;  // row -> signs per character
  std::map<int, std::vector<Vector>> bases;           // id -> basis (id 0: none)
  std::map<int, std::vector<std::pair<std::string, std::vector<int>>>> sites;  // row -> (letter, ids)
};

MomentFixture load_moments() {
  MomentFixture f;
  // Id 0 stands for an empty basis, that is, a moment fixed at zero.
  f.bases[0] = {};  // no moment allowed
  std::ifstream in(std::string(FIXTURE_DIR) + "/moments.tsv");
  std::string line;
  // Blank and '#' lines are skipped. "C row id signs" appends a character, and its id is read but
  // dropped. "B id dim" is followed by dim vectors of three numbers. "S row letter id..." lists
  // one id per character. An unreadable file leaves only id 0, so the first at() lookup of a row
  // throws.
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::stringstream ss(line);
    std::string tag;
    ss >> tag;
    if (tag == "C") {
      int row = 0, id = 0;
      std::string signs;
      ss >> row >> id >> signs;
      f.characters[row].push_back(signs);
    } else if (tag == "B") {
      int id = 0, dim = 0;
      ss >> id >> dim;
      std::vector<Vector> basis(static_cast<std::size_t>(dim), Vector(3));
      for (auto& v : basis)
        for (double& x : v) ss >> x;
      f.bases[id] = basis;
    } else if (tag == "S") {
      int row = 0;
      std::string letter;
      ss >> row >> letter;
      std::vector<int> ids;
      for (int id = 0; ss >> id;) ids.push_back(id);
      f.sites[row].emplace_back(letter, ids);
    }
  }
  return f;
}

TEST(MagcsReference, MomentConstraintsSpanTheNullSpaceForEveryMagneticGroup) {
  const auto groups = symfix::load_groups();
  const MomentFixture f = load_moments();
  std::map<int, symfix::Projection> projections;
  std::vector<symfix::Site> sites;
  symfix::load_sites(projections, sites);
  int cases = 0, differ = 0, choices = 0;
  for (std::size_t row = 1; row <= groups.size(); ++row) {
    const symfix::RefGroup& rg = groups[row - 1];
    const symfix::Group g = symfix::interpret(rg.symbol);
    std::array<int, cryst::kMaxOperators> irot{};
    cryst::CodeList jeqv{}, iopeq{};
    std::array<float, cryst::kMaxEquivalents> deteq{};
    int neq = 0;
    // Lists the neq equivalents, with the jeqv, deteq and iopeq that magmori and magcs take below.
    cryst::getspninv(g.ncent, g.nsym, g.jrt, g.ncv, g.cen, irot, neq, jeqv, deteq, iopeq);
    // places maps each equivalent to a position in the reference sign strings; a negative place
    // matches no character.
    const std::vector<int> places = symfix::reference_places(g, rg);
    ASSERT_EQ(static_cast<int>(places.size()), neq) << rg.symbol;
    // All black, then each single flip.
    for (int flip = -1; flip < cryst::kMaxSpinFlips; ++flip) {
      cryst::SpinFlips spnflp;
      spnflp.fill(1.0f);
      if (flip >= 0) spnflp[static_cast<std::size_t>(flip)] = -1.0f;
      cryst::OperationFlags oprbits{};
      std::array<float, cryst::kMaxEquivalents> spneq{}, mommul{};
      int nunq = 0;
      char mode = 'L';
      cryst::magmori(0, mode, g.laue, g.ncent, g.nsym, g.jrt, g.ncv, g.cen, neq, jeqv, irot, oprbits, spnflp, deteq,
                     iopeq, spneq, mommul, nunq);
      // magmori reports nunq through its last argument, and flips from nunq upward are not tried.
      if (flip >= nunq) break;
      // Sign sets that break the group law are skipped and not counted in choices.
      if (cryst::spnlaw(g.nsym, g.jrt, g.cen, neq, jeqv, spneq) != 0) continue;  // no magnetic group
      // The reference character with these signs.
      int character = -1;
      const auto& chars = f.characters.at(static_cast<int>(row));
      // Takes the first character whose sign at each equivalent's place agrees with spneq, where
      // '+' means positive. Every lawful sign set must find one.
      for (std::size_t c = 0; c < chars.size() && character < 0; ++c) {
        bool same = true;
        for (int q = 0; q < neq && same; ++q)
          same = places[q] >= 0 && (chars[c][places[q]] == '+') == (spneq[q] > 0.0f);
        if (same) character = static_cast<int>(c);
      }
      ASSERT_GE(character, 0) << rg.symbol << " flip " << flip << ": signs that form a group, yet no character";
      ++choices;
      const auto& row_sites = f.sites.at(static_cast<int>(row));
      // k walks the fixture's sites for this row in step with load_sites' sites of the same row,
      // so both must list the row's letters in the same order.
      std::size_t k = 0;
      for (const symfix::Site& s : sites) {
        if (s.row != static_cast<int>(row)) continue;
        ASSERT_LT(k, row_sites.size());
        ASSERT_EQ(row_sites[k].first, s.letter);
        const std::vector<Vector>& want = f.bases.at(row_sites[k].second[static_cast<std::size_t>(character)]);
        ++k;
        const spacegroup::SiteConstraints site = spacegroup::pxucs(s.x, g.ncent, g.nsym, g.jrt, g.ncv, g.cen, g.laue);
        std::array<int, 3> mi;
        std::array<float, 3> mm;
        spacegroup::magcs(site.idup, spneq, iopeq, mi, mm);
        const auto ours = free_vectors(mi.data(), mm.data(), 3);
        // Same dimension, and each of our vectors inside the reference span.
        std::vector<Vector> both = want;
        both.insert(both.end(), ours.begin(), ours.end());
        // Equal rank, equal count and no rank gain when the two lists are joined mean our vectors
        // are independent and lie inside a reference span of the same dimension, so the spans are
        // equal. Example: reference (0, 0, 1) and ours (0, 0, 1) give ranks 1, 1 and 1; ours (1,
        // 0, 0) would give a joint rank of 2. Two empty lists match, with every rank 0.
        const bool same = rank_of(ours) == static_cast<int>(want.size()) &&
                          static_cast<int>(ours.size()) == static_cast<int>(want.size()) &&
                          rank_of(both) == static_cast<int>(want.size());
        ++cases;
        // Only the first ten differences are printed, but every one is counted.
        if (!same && ++differ <= 10)
          ADD_FAILURE() << rg.symbol << " " << s.letter << " flip " << flip << ": moment indices " << mi[0] << " "
                        << mi[1] << " " << mi[2] << " multipliers " << mm[0] << " " << mm[1] << " " << mm[2]
                        << ", reference dimension " << want.size();
      }
    }
  }
  std::cout << cases << " sites x spin flips compared over " << choices << " magnetic groups\n";
  // Guards against a run that compared almost nothing, such as one with a short fixture.
  EXPECT_GT(cases, 5000);
  EXPECT_EQ(differ, 0);
}

}  // namespace
