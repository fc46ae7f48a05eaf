// Site symmetry against python3-cctbx: the multiplicity, point group and free coordinate and
// displacement parameters of every Wyckoff position of the 230 space-group types
// (scripts/gen_sitesym_fixture.py), and the edge cases of the site-symmetry routine.
#include "cryst/sitesym.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cryst/tests/symmetry_fixtures.h"
#include "runtime/files/units.h"
#include "testsupport/terminal.h"

namespace {

using cryst::Vec3;

using symfix::Projection;
using symfix::Site;

// The point-group type of a site symbol, written as the reference writes it ("4/MMM001" -> "4/mmm",
// " MM2d100" -> "mm2", "-4M2 001" -> "-42m", "   M3   " -> "m-3").
std::string point_group_of(const std::string& symbol) {
  std::string s = symbol.substr(0, symbol.find('('));
  const auto b = s.find_first_not_of(' ');
  s = b == std::string::npos ? "" : s.substr(b);
  s = s.substr(0, s.find(' '));
  if (auto k = s.find_first_of("dz"); k != std::string::npos) s = s.substr(0, k);
  while (!s.empty() && std::isdigit(static_cast<unsigned char>(s.back())) && s.size() > 3 &&
         s.substr(s.size() - 4, 3) != "-42" && s.find("MMM") != std::string::npos)
    s.pop_back();
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const std::map<std::string, std::string> kSame = {
      {"m3", "m-3"}, {"m3m", "m-3m"}, {"-4m2", "-42m"}, {"-6m2", "-62m"}};
  if (auto it = kSame.find(s); it != kSame.end()) return it->second;
  return s;
}

// Columns of a constraint class as a dense matrix (rows: the terms; columns: free parameters 1..n).
template <std::size_t N>
std::vector<std::array<double, N>> class_columns(const std::array<cryst::ClassTerm, N>& terms) {
  int params = 0;
  for (const auto& t : terms) params = std::max(params, t.param);
  std::vector<std::array<double, N>> cols(params);
  for (std::size_t i = 0; i < N; ++i)
    if (terms[i].param > 0) cols[terms[i].param - 1][i] = terms[i].factor;
  return cols;
}

// Whether the projection (row by row) leaves the vector unchanged.
template <std::size_t N>
bool invariant(const double* projection, const std::array<double, N>& v) {
  for (std::size_t i = 0; i < N; ++i) {
    double y = 0;
    for (std::size_t j = 0; j < N; ++j) y += projection[N * i + j] * v[j];
    if (std::fabs(y - v[i]) > 1e-5) return false;
  }
  return true;
}

struct Outcome {
  int mult = 0, isym = 0;
  std::string symbol;
  cryst::SiteOperations idup{};
};

Outcome site_of(const symfix::Group& g, const Vec3& x) {
  Outcome o;
  cryst::sytsym(x, g.ncent, g.nsym, g.jrt, g.ncv, g.cen, g.laue, o.mult, o.isym, o.idup, o.symbol);
  return o;
}

TEST(SytsymReference, WyckoffPositionsOfAll230TypesAgreeWithCctbx) {
  const auto groups = symfix::load_groups();
  std::map<int, Projection> projections;
  std::vector<Site> sites;
  symfix::load_sites(projections, sites);
  ASSERT_GT(sites.size(), 2000u);
  std::set<int> numbers;
  // Positions where the site-symmetry table has no row for the code found: (group, letter).
  std::set<std::string> not_in_table;
  symfix::Group g;
  int last_row = 0;
  for (const Site& s : sites) {
    const symfix::RefGroup& ref = groups.at(s.row - 1);
    SCOPED_TRACE(ref.symbol + " " + s.letter);
    if (s.row != last_row) {
      g = symfix::interpret(ref.symbol);
      last_row = s.row;
    }
    numbers.insert(ref.number);
    const Outcome o = site_of(g, s.x);
    EXPECT_EQ(o.mult, s.mult);
    if (o.isym == cryst::kSiteNotInTable) {
      not_in_table.insert(ref.symbol + " " + s.letter);
      continue;
    }
    const cryst::SiteSymmetry& row = cryst::site_symmetry(o.isym);
    EXPECT_EQ(o.symbol, std::string(row.symbol));
    EXPECT_EQ(point_group_of(o.symbol), s.point_group) << o.symbol;
    const Projection& p = projections.at(s.projection);
    const auto coords = class_columns(cryst::coordinate_class(row.coordinate_class));
    EXPECT_EQ(static_cast<int>(coords.size()), s.free_coordinates)
        << "coordinate class " << row.coordinate_class;
    for (const auto& c : coords)
      EXPECT_TRUE(invariant(p.p3.data(), c)) << "coordinate class " << row.coordinate_class;
    const auto us = class_columns(cryst::u_class(row.u_class));
    EXPECT_EQ(static_cast<int>(us.size()), s.free_u) << "U class " << row.u_class;
    for (const auto& u : us) EXPECT_TRUE(invariant(p.p6.data(), u)) << "U class " << row.u_class;
  }
  EXPECT_EQ(numbers.size(), 230u);
  for (const auto& s : not_in_table) std::cout << "site code not in the table: " << s << "\n";
  EXPECT_TRUE(not_in_table.empty());
}

// Runs body with unit 6 going to a scratch stream; returns what was written.
using testsupport::capture;

TEST(Sytsym, EdgeCases) {
  struct Case {
    const char* symbol;
    Vec3 x;
    int code_row;
    const char* site;
    int mult;
  };
  const Case cases[] = {
      {"P -1", {0.2f, 0.3f, 0.4f}, 1, "    1   ", 2},
      {"P -1", {0, 0, 0}, 2, "   -1   ", 1},
      {"P -3", {0, 0, 0}, 113, "   -3   ", 1},
      {"P m -3 m", {0, 0, 0}, 92, "   M3M  ", 1},
      {"P 4 m m", {0, 0, 0.3f}, 66, "4MM(001)", 1},
      {"F m -3 m", {0.11f, 0.23f, 0.37f}, 1, "    1   ", 192},
      // Images within 0.0002 of each other coincide; 0.99995 counts as 0.
      {"P m -3 m", {0.00009f, 0.00005f, 0.99995f}, 92, "   M3M  ", 1},
      // Near it only across the cell edge: 0.9998 and its image 0.0002 are compared as they are.
      {"P m -3 m", {0.0f, 0.0f, 0.9998f}, 66, "4MM(001)", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.symbol);
    const auto g = symfix::interpret(c.symbol);
    const Outcome o = site_of(g, c.x);
    EXPECT_EQ(o.isym, c.code_row);
    EXPECT_EQ(o.symbol, c.site);
    EXPECT_EQ(o.mult, c.mult);
  }
  EXPECT_EQ(cryst::site_symmetry(113).code, 0x40004001);
  EXPECT_EQ(cryst::site_symmetry(92).code, 0x3FFFBFFF);
  // 0 0 z in P4mm: coordinates (0, 0, z), U11 = U22 with U33 free.
  EXPECT_EQ(cryst::site_symmetry(66).coordinate_class, 14);
  EXPECT_EQ(cryst::site_symmetry(66).u_class, 2);
}

TEST(Sytsym, SiteOperationsAreListedByTheirPlaceInTheFullList) {
  // 0 0 z in P4mm: all eight operations fix the site; the identity and the fourfold y,-x,z set no bit
  // (they lie beyond entry 38 of the point-operator table), so idup holds 1 and six places.
  const auto g = symfix::interpret("P 4 m m");
  const Outcome o = site_of(g, {0, 0, 0.3f});
  EXPECT_EQ(o.idup[0], 1);
  ASSERT_EQ(o.idup[49], 7);
  std::set<int> places(o.idup.begin() + 1, o.idup.begin() + 7);
  EXPECT_EQ(places.size(), 6u);
  EXPECT_GE(*places.begin(), 2);
  EXPECT_LE(*places.rbegin(), 8);
}

TEST(Sytsym, TablesAreConsistent) {
  std::set<int> codes;
  for (int row = 1; row <= cryst::kSiteSymmetries; ++row) {
    const auto& s = cryst::site_symmetry(row);
    EXPECT_TRUE(codes.insert(s.code).second) << "row " << row;
    EXPECT_EQ((s.code & cryst::kHexagonalSiteBit) != 0, row >= 99) << "row " << row;
    EXPECT_EQ(s.symbol.size(), 8u);
  }
  // Each point operation's own site group contains its bit.
  for (int op = 1; op <= 38; ++op) {
    const int row = cryst::site_pointer(op);
    EXPECT_NE(cryst::site_symmetry(row).code & cryst::site_bit(op), 0) << "operation " << op;
  }
}

TEST(Sytsym, CodeNotInTableIsReported) {
  // 0 0 z in P3: the threefold sets the bit of entry 15 and, on hexagonal axes, row 114 "    3   ".
  symfix::Group g = symfix::interpret("P 3");
  Outcome o;
  const std::string out = capture([&] { o = site_of(g, {0.0f, 0.0f, 0.1f}); });
  EXPECT_EQ(o.isym, 114);
  EXPECT_EQ(o.symbol, "    3   ");
  EXPECT_EQ(o.mult, 1);
  EXPECT_EQ(out, "");
  // The same operators taken as a group on other axes have no row: the code lacks the hexagonal bit.
  g.laue = 3;
  const std::string out2 = capture([&] { o = site_of(g, {0.0f, 0.0f, 0.1f}); });
  EXPECT_EQ(o.isym, cryst::kSiteNotInTable);
  EXPECT_EQ(o.symbol, "ERROR   ");
  EXPECT_EQ(out2, " *** ISYM =      16384 is not in the table.  ***\n");
}

}  // namespace
