// Symmetry-equivalent reflections against python3-gemmi (absences and multiplicities of h, k, l = -3..3
// in all 230 space-group types, scripts/gen_reflections_fixture.py) and against the expanded operator
// sets of spacegroups.tsv (the equivalents and their phase shifts); magnetic absences against a
// brute-force magnetic structure factor, here and in numpy (scripts/gen_magnetic_absences_fixture.py).
#include "cryst/equivrefl.h"

#include <gtest/gtest.h>

#include <limits>

#include <cmath>
#include <complex>
#include <fstream>
#include <iostream>
#include <map>
#include <algorithm>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cryst/cell.h"
#include "cryst/tests/symmetry_fixtures.h"

namespace {

using cryst::Vec3;
using Hkl = std::array<int, 3>;

struct RefReflections {
  int row = 0;
  std::string symbol;
  std::vector<int> absent;
  std::vector<int> mult;
};

std::vector<RefReflections> load_reflections() {
  std::ifstream in(std::string(FIXTURE_DIR) + "/reflections.tsv");
  std::map<int, std::vector<int>> mult_lists;
  std::vector<RefReflections> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::stringstream ss(line);
    if (line[0] == 'M') {
      std::string tag, digits;
      int id = 0;
      ss >> tag >> id >> digits;
      for (char c : digits)
        mult_lists[id].push_back(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : c - 'a' + 10);
      continue;
    }
    RefReflections r;
    std::string f[4];
    for (auto& x : f) std::getline(ss, x, '\t');
    r.row = std::stoi(f[0]);
    r.symbol = f[1];
    for (char c : f[2]) {
      const int v = std::stoi(std::string(1, c), nullptr, 16);
      for (int b = 3; b >= 0; --b) r.absent.push_back((v >> b) & 1);
    }
    r.mult = mult_lists.at(std::stoi(f[3]));
    out.push_back(std::move(r));
  }
  return out;
}

Hkl image(const Hkl& h, const symfix::RefOp& op) {
  Hkl r{};
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) r[j] += h[i] * op.r[3 * i + j];
  return r;
}

Hkl neg(const Hkl& h) {
  return {-h[0], -h[1], -h[2]};
}

double frac(double v) {
  return v - std::floor(v + 1e-6);
}

struct Result {
  int neq = 0, iabs = 0, mult = 0;
  cryst::ReflectionList heq{};
};

Result run_genhkl(const symfix::Group& g, const Vec3& h) {
  Result r;
  cryst::genhkl(h, g.nsym, g.jrt, g.ncent, g.ncv, g.cen, r.neq, r.heq, r.iabs, r.mult);
  return r;
}

// Checks one reflection against the reference group: absence and multiplicity from the fixture, the
// equivalents and their shifts from the reference operators.
void check_reflection(const symfix::Group& g, const symfix::RefGroup& ref, const Hkl& h, int absent,
                      int mult) {
  const Result r =
      run_genhkl(g, {static_cast<float>(h[0]), static_cast<float>(h[1]), static_cast<float>(h[2])});
  EXPECT_EQ(r.iabs, absent);
  EXPECT_EQ(r.mult, mult);
  std::set<Hkl> orbit;  // images under the group (its inversion half included when centric)
  for (const auto& op : ref.ops) orbit.insert(image(h, op));
  std::set<Hkl> ours;
  for (int k = 0; k < r.neq; ++k)
    ours.insert(
        {static_cast<int>(r.heq[k][0]), static_cast<int>(r.heq[k][1]), static_cast<int>(r.heq[k][2])});
  EXPECT_EQ(static_cast<int>(ours.size()), r.neq) << "repeated equivalents";
  if (g.ncent == 0) {
    EXPECT_EQ(ours, orbit);
  } else {
    // One of each pair h', -h', covering the whole orbit.
    EXPECT_EQ(r.neq, r.mult);
    std::set<Hkl> both = ours;
    for (const Hkl& e : ours) both.insert(neg(e));
    EXPECT_EQ(both, orbit);
  }
  if (absent) return;
  // The phase shift of an equivalent is h . t of any operator giving it (the same for all of them when
  // the reflection is present).
  for (int k = 0; k < r.neq; ++k) {
    const Hkl e = {static_cast<int>(r.heq[k][0]), static_cast<int>(r.heq[k][1]),
                   static_cast<int>(r.heq[k][2])};
    EXPECT_GT(r.heq[k][3], -1.0f);
    EXPECT_LT(r.heq[k][3], 1.0f);
    for (const auto& op : ref.ops) {
      if (image(h, op) != e) continue;
      const double shift = h[0] * op.t[0] + h[1] * op.t[1] + h[2] * op.t[2];
      EXPECT_NEAR(frac(r.heq[k][3] - shift + 8.0), 0.0, 1e-5)
          << "equivalent " << e[0] << " " << e[1] << " " << e[2];
      break;
    }
  }
}

TEST(GenhklReference, AbsencesMultiplicitiesAndEquivalentsAgreeWithGemmi) {
  const auto groups = symfix::load_groups();
  const auto refs = load_reflections();
  ASSERT_EQ(refs.size(), groups.size());
  std::set<int> numbers;
  for (const RefReflections& ref : refs) {
    const symfix::RefGroup& rg = groups.at(ref.row - 1);
    SCOPED_TRACE(ref.symbol);
    ASSERT_EQ(rg.symbol, ref.symbol);
    numbers.insert(rg.number);
    const symfix::Group g = symfix::interpret(ref.symbol);
    int index = 0;
    for (int h = -3; h <= 3; ++h)
      for (int k = -3; k <= 3; ++k)
        for (int l = -3; l <= 3; ++l, ++index) {
          SCOPED_TRACE(std::to_string(h) + " " + std::to_string(k) + " " + std::to_string(l));
          check_reflection(g, rg, {h, k, l}, ref.absent[index], ref.mult[index]);
          if (HasFailure()) return;
        }
  }
  EXPECT_EQ(numbers.size(), 230u);
}

// The fast rule against the scan of the stored equivalents: every output alike, in every space-group
// type, over a box of indices with non-integral and very large ones (the last fall back on the scan).
TEST(Genhkl, SameAsTheLiteralScanInEveryGroup) {
  std::vector<Vec3> hkls;
  for (int h = -4; h <= 4; ++h)
    for (int k = -4; k <= 4; ++k)
      for (int l = -4; l <= 4; ++l) hkls.push_back({static_cast<float>(h), static_cast<float>(k), static_cast<float>(l)});
  for (const Vec3 h : {Vec3{1.5f, 0, 0}, Vec3{1.02f, -0.01f, 2.01f}, Vec3{0.98f, 2.0f, -3.0f}, Vec3{-13, 7, 29},
                       Vec3{262143, 5, -262143}, Vec3{262144, 1, 2}, Vec3{3, -400000, 1}, Vec3{1e6f, 1e6f, 1e6f}})
    hkls.push_back(h);
  for (const symfix::RefGroup& rg : symfix::load_groups()) {
    SCOPED_TRACE(rg.symbol);
    const symfix::Group g = symfix::interpret(rg.symbol);
    for (const Vec3& h : hkls) {
      Result fast, literal;
      cryst::genhkl(h, g.nsym, g.jrt, g.ncent, g.ncv, g.cen, fast.neq, fast.heq, fast.iabs, fast.mult);
      cryst::genhkl_literal(h, g.nsym, g.jrt, g.ncent, g.ncv, g.cen, literal.neq, literal.heq, literal.iabs,
                            literal.mult);
      ASSERT_EQ(fast.iabs, literal.iabs) << h[0] << " " << h[1] << " " << h[2];
      ASSERT_EQ(fast.mult, literal.mult) << h[0] << " " << h[1] << " " << h[2];
      ASSERT_EQ(fast.neq, literal.neq) << h[0] << " " << h[1] << " " << h[2];
      for (int k = 0; k < fast.neq; ++k) ASSERT_EQ(fast.heq[k], literal.heq[k]) << h[0] << " " << h[1] << " " << h[2];
    }
  }
}

TEST(Genhkl, EdgeCases) {
  struct Case {
    const char* symbol;
    Vec3 h;
    int neq, iabs, mult;
  };
  const Case cases[] = {
      {"P 21", {0, 0, 0}, 1, 0, 1},    {"F d -3 m", {0, 0, 0}, 1, 0, 1}, {"I 2 2 2", {1, 0, 0}, 2, 1, 1},
      {"I 2 2 2", {1, 1, 0}, 4, 0, 2}, {"P 21", {0, 1, 0}, 1, 1, 1},     {"P 21", {0, 2, 0}, 1, 0, 1},
      {"P -1", {1, 2, 3}, 1, 0, 1},    {"P 1", {1, 2, 3}, 1, 0, 1},      {"P m -3 m", {1, 2, 3}, 24, 0, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.symbol) + " " + std::to_string(c.h[0]) + " " + std::to_string(c.h[1]) + " " +
                 std::to_string(c.h[2]));
    const Result r = run_genhkl(symfix::interpret(c.symbol), c.h);
    EXPECT_EQ(r.neq, c.neq);
    EXPECT_EQ(r.iabs, c.iabs);
    EXPECT_EQ(r.mult, c.mult);
  }
}

TEST(Genhkl, NonIntegralIndicesAreAbsentWithTheEquivalentsOfTheirTruncation) {
  const symfix::Group g = symfix::interpret("P 4/m m m");
  const Result half = run_genhkl(g, {1.5f, 0, 0});
  const Result whole = run_genhkl(g, {1, 0, 0});
  EXPECT_EQ(half.iabs, 1);
  EXPECT_EQ(whole.iabs, 0);
  EXPECT_EQ(half.neq, whole.neq);
  EXPECT_EQ(half.mult, whole.mult);
  for (int k = 0; k < whole.neq; ++k) EXPECT_EQ(half.heq[k], whole.heq[k]);
  // Within 0.05 of integers in all is integral.
  EXPECT_EQ(run_genhkl(g, {1.02f, -0.01f, 2.01f}).iabs, 0);
  EXPECT_EQ(run_genhkl(g, {1.02f, -0.02f, 2.02f}).iabs, 1);
}

// Indices beyond what the integer images hold, or not numbers: absent, no equivalents, multiplicity 0
// (a c axis of 1E9 A once gave indices whose images overflowed).
TEST(Genhkl, IndicesBeyondTheIntegerRangeAreAbsent) {
  const symfix::Group g = symfix::interpret("P 63/m m c");
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (const Vec3& h : {Vec3{0, 0, 1.0E9f}, Vec3{2.0E6f, 1, 0}, Vec3{1, -3.0E9f, 2}, Vec3{nan, 0, 0},
                        Vec3{0, inf, 0}, Vec3{0, 0, -inf}}) {
    const Result r = run_genhkl(g, h);
    EXPECT_EQ(r.iabs, 1) << h[0] << " " << h[1] << " " << h[2];
    EXPECT_EQ(r.neq, 0);
    EXPECT_EQ(r.mult, 0);
  }
  // The largest index taken is still handled.
  EXPECT_EQ(run_genhkl(g, {0, 0, cryst::kMaxGenhklIndex}).iabs, 0);
}

TEST(Genhkl, PhaseShiftKeepsTheSignOfTheShift) {
  // P 61: the sixfold screw gives 0 0 l the shifts l/6, 2l/6 ... of a cycle.
  const Result r = run_genhkl(symfix::interpret("P 61"), {1, 0, 1});
  ASSERT_EQ(r.neq, 6);
  std::set<float> shifts;
  for (int k = 0; k < r.neq; ++k) shifts.insert(r.heq[k][3]);
  for (float s : shifts) {
    EXPECT_GE(s, 0.0f);
    EXPECT_LT(s, 1.0f);
  }
  EXPECT_EQ(shifts.size(), 6u);
}

// ---- magnetic absences ----

// An equivalent position of the full list (genatm order: centring, inversion, operator) as its
// augmented operation.
struct FullOp {
  double r[3][3];
  double t[3];
};
std::vector<FullOp> full_ops(const symfix::Group& g) {
  std::vector<FullOp> out;
  for (int c = 1; c <= g.ncv; ++c)
    for (int s = 0; s <= (g.ncent == 1 ? 1 : 0); ++s)
      for (int n = 1; n <= g.nsym; ++n) {
        const double sign = s == 1 ? -1.0 : 1.0;
        FullOp op{};
        for (int i = 0; i < 3; ++i) {
          for (int j = 0; j < 3; ++j) op.r[i][j] = sign * g.jrt(i + 1, j + 1, n);
          op.t[i] = sign * g.jrt(i + 1, 4, n) / 12.0 + g.cen(i + 1, c);
        }
        out.push_back(op);
      }
  return out;
}

struct MagneticPhase {
  symfix::Group g;
  std::array<float, cryst::kMaxEquivalents> spneq{};
  std::array<float, cryst::kMaxEquivalents> mommul{};
  int neq = 0;
  int nunq = 0;
};

MagneticPhase magnetic_phase(const std::string& symbol, const cryst::SpinFlips& flips) {
  MagneticPhase p;
  p.g = symfix::interpret(symbol);
  std::array<int, cryst::kMaxOperators> irot{};
  cryst::CodeList jeqv{}, iopeq{};
  std::array<float, cryst::kMaxEquivalents> deteq{};
  cryst::getspninv(p.g.ncent, p.g.nsym, p.g.jrt, p.g.ncv, p.g.cen, irot, p.neq, jeqv, deteq, iopeq);
  cryst::OperationFlags oprbits{};
  cryst::SpinFlips spnflp = flips;
  char mode = 'L';
  cryst::magmori(0, mode, p.g.laue, p.g.ncent, p.g.nsym, p.g.jrt, p.g.ncv, p.g.cen, p.neq, jeqv, irot,
                 oprbits, spnflp, deteq, iopeq, p.spneq, p.mommul, p.nunq);
  return p;
}

// |F_M perpendicular to h|^2 summed over a few random atoms: each equivalent copy of an atom at x with
// moment m sits at R x + t with moment mommul R m (spin flip x det R x R m, the law of an axial vector),
// the rotation taken in Cartesian axes, A^T R A^-T.
double brute_force(const MagneticPhase& p, const cryst::Mat3& amat, const cryst::Mat3& bmat,
                   const std::array<int, 3>& h) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const auto ops = full_ops(p.g);
  const Vec3 hf = {static_cast<float>(h[0]), static_cast<float>(h[1]), static_cast<float>(h[2])};
  Vec3 d;
  cryst::prodmv(bmat, hf, d);
  const double dl = std::sqrt(double(d[0]) * d[0] + double(d[1]) * d[1] + double(d[2]) * d[2]);
  std::array<double, 3> dh{};
  for (int i = 0; i < 3; ++i) dh[i] = dl > 0 ? d[i] / dl : 0.0;
  double total = 0;
  for (int trial = 0; trial < 3; ++trial) {
    const std::array<double, 3> x = {u(rng), u(rng), u(rng)};
    const std::array<double, 3> m = {u(rng), u(rng), u(rng)};
    std::array<std::complex<double>, 3> f{};
    for (std::size_t q = 0; q < ops.size(); ++q) {
      double phase = 0;
      for (int i = 0; i < 3; ++i) {
        double xi = ops[q].t[i];
        for (int j = 0; j < 3; ++j) xi += ops[q].r[i][j] * x[j];
        phase += 2 * M_PI * h[i] * xi;
      }
      // Cartesian rotation: rc = A^T R B^T (B = A^-1).
      double rb[3][3] = {}, rc[3][3] = {};
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
          for (int k = 0; k < 3; ++k) rb[i][j] += ops[q].r[i][k] * bmat(j + 1, k + 1);
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
          for (int k = 0; k < 3; ++k) rc[i][j] += amat(k + 1, i + 1) * rb[k][j];
      std::array<double, 3> mq{};
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) mq[i] += p.mommul[q] * rc[i][j] * m[j];
      const double dm = dh[0] * mq[0] + dh[1] * mq[1] + dh[2] * mq[2];
      for (int i = 0; i < 3; ++i) f[i] += (mq[i] - dm * dh[i]) * std::polar(1.0, phase);
    }
    for (const auto& c : f) total += std::norm(c);
  }
  return total;
}

// Flip choices to try: all Black, then each unique spin flip made Red alone (two at once for the three
// axes of 222, as the editor demands).
std::vector<cryst::SpinFlips> flip_choices(const std::string& symbol) {
  cryst::SpinFlips all;
  all.fill(1.0f);
  const MagneticPhase p = magnetic_phase(symbol, all);
  std::vector<cryst::SpinFlips> out = {all};
  const bool is222 = symbol == "P 21 21 21" || symbol == "P 2 2 2" || symbol == "C 2 2 21";
  for (int j = 0; j < p.nunq; ++j) {
    cryst::SpinFlips f = all;
    f[j] = -1.0f;
    if (is222 && j < 3) f[(j + 1) % 3] = -1.0f;
    out.push_back(f);
  }
  return out;
}

const char* const kMagneticGroups[] = {"P -1",      "P 21/c",   "P 21 21 21", "C 2/m",      "P n m a",
                                       "P 4/m m m", "I 41/a",   "P -4 21 m",  "P 63/m m c", "R -3 m",
                                       "P 6/m",     "P m -3 m", "F m -3 m",   "I a -3",     "P 4 3 2"};

std::string flip_text(const cryst::SpinFlips& flips, int n) {
  std::string t;
  for (int j = 0; j < n; ++j) t += flips[j] < 0 ? 'R' : 'B';
  return t;
}

// Choices whose flips break the group law. A centring flipped alone cannot be a magnetic lattice here:
// the F centrings compose to each other, the R centring has order 3, and the screw of I 41/a squares to
// an operator with the centring translation. For P 6/m the flags of the sixfold and of the inversion
// share bits, so either flip changes both the sixfold and the mirror.
const std::set<std::string> kBrokenFlipChoices = {
    "F m -3 m BBRBB", "F m -3 m BBBRB", "F m -3 m BBBBR", "I 41/a BBR",
    "P 6/m RB",       "P 6/m BR",       "R -3 m BBRB",    "R -3 m BBBR",
};

// The spin flips of the equivalent positions must respect the group: the flip of a product is the
// product of the flips.
TEST(Magmori, SpinFlipsFollowTheGroupLaw) {
  std::set<std::string> broken;
  for (const char* symbol : kMagneticGroups) {
    for (const auto& flips : flip_choices(symbol)) {
      const MagneticPhase p = magnetic_phase(symbol, flips);
      SCOPED_TRACE(std::string(symbol) + " nunq " + std::to_string(p.nunq));
      const auto ops = full_ops(p.g);
      ASSERT_EQ(static_cast<int>(ops.size()), p.neq);
      for (std::size_t a = 0; a < ops.size(); ++a)
        for (std::size_t b = 0; b < ops.size(); ++b) {
          FullOp c{};
          for (int i = 0; i < 3; ++i) {
            c.t[i] = ops[a].t[i];
            for (int j = 0; j < 3; ++j) {
              c.t[i] += ops[a].r[i][j] * ops[b].t[j];
              for (int k = 0; k < 3; ++k) c.r[i][j] += ops[a].r[i][k] * ops[b].r[k][j];
            }
          }
          int found = -1;
          for (std::size_t q = 0; q < ops.size() && found < 0; ++q) {
            bool same = true;
            for (int i = 0; i < 3 && same; ++i) {
              same = std::fabs(symfix::cellmod(ops[q].t[i] - c.t[i] + 1e-7, 1e-6)) < 1e-5;
              for (int j = 0; j < 3 && same; ++j) same = ops[q].r[i][j] == c.r[i][j];
            }
            if (same) found = static_cast<int>(q);
          }
          ASSERT_GE(found, 0);
          if (p.spneq[found] != p.spneq[a] * p.spneq[b]) {
            broken.insert(std::string(symbol) + " " + flip_text(flips, p.nunq));
            goto next;
          }
        }
    next:;
    }
  }
  for (const auto& b : broken) std::cout << "spin flips against the group law: " << b << "\n";
  EXPECT_EQ(broken, kBrokenFlipChoices);
}

// The hashed check of the library finds the same choices as the search over all products above.
TEST(Spnlaw, AgreesWithTheSearchOverAllProducts) {
  std::set<std::string> broken;
  for (const char* symbol : kMagneticGroups) {
    for (const auto& flips : flip_choices(symbol)) {
      const MagneticPhase p = magnetic_phase(symbol, flips);
      std::array<int, cryst::kMaxOperators> irot{};
      cryst::CodeList jeqv{}, iopeq{};
      std::array<float, cryst::kMaxEquivalents> deteq{};
      int neq = 0;
      cryst::getspninv(p.g.ncent, p.g.nsym, p.g.jrt, p.g.ncv, p.g.cen, irot, neq, jeqv, deteq, iopeq);
      const int pairs = cryst::spnlaw(p.g.nsym, p.g.jrt, p.g.cen, neq, jeqv, p.spneq);
      if (pairs > 0) broken.insert(std::string(symbol) + " " + flip_text(flips, p.nunq));
      if (flips == flip_choices(symbol).front()) {
        EXPECT_EQ(pairs, 0) << symbol << ": all black is a group";
      }
    }
  }
  EXPECT_EQ(broken, kBrokenFlipChoices);
}

TEST(GenmaghklReference, MagneticAbsencesAgreeWithABruteForceStructureFactor) {
  std::set<std::string> differ;
  int total_present = 0, total_absent = 0;
  cryst::Mat3 amat, bmat;
  for (const char* symbol : kMagneticGroups) {
    const symfix::Group g = symfix::interpret(symbol);
    Vec3 lengths = {5.1f, 6.3f, 7.2f}, angles = {90.0f, 90.0f, 90.0f};
    if (g.laue == 2) angles[1] = 103.0f;
    if (g.laue == 1) angles = {82.0f, 95.0f, 101.0f};
    if (g.laue >= 4) lengths[1] = lengths[0];
    if (g.laue >= 8 && g.laue <= 12) angles[2] = 120.0f;
    if (g.laue >= 13) lengths = {6.0f, 6.0f, 6.0f};
    cryst::amatrx(lengths, angles, amat, bmat);
    for (const auto& flips : flip_choices(symbol)) {
      const MagneticPhase p = magnetic_phase(symbol, flips);
      SCOPED_TRACE(std::string(symbol));
      cryst::MagneticTestSet test;
      cryst::magtstpos(g.nsym, g.jrt, g.ncent, g.ncv, g.cen, p.mommul, bmat, test);
      ASSERT_EQ(test.neq, p.neq);
      int absent = 0, present = 0;
      for (int h = -2; h <= 2; ++h)
        for (int k = -2; k <= 2; ++k)
          for (int l = -2; l <= 2; ++l) {
            SCOPED_TRACE(std::to_string(h) + " " + std::to_string(k) + " " + std::to_string(l));
            const Vec3 hf = {static_cast<float>(h), static_cast<float>(k), static_cast<float>(l)};
            Result r, nuclear;
            int imabs = -1;
            cryst::genmaghkl(hf, g.nsym, g.jrt, g.ncent, g.ncv, g.cen, test, bmat, r.neq, r.heq, r.iabs,
                             r.mult, imabs);
            nuclear = run_genhkl(g, hf);
            EXPECT_EQ(r.iabs, nuclear.iabs);
            EXPECT_EQ(r.mult, nuclear.mult);
            const double f2 = brute_force(p, amat, bmat, {h, k, l});
            if (imabs != (f2 < 1e-6 ? 1 : 0))
              differ.insert(std::string(symbol) + " " + flip_text(flips, p.nunq) + " " + std::to_string(h) +
                            " " + std::to_string(k) + " " + std::to_string(l));
            (imabs ? absent : present) += 1;
            // The one-reflection form gives the same.
            int imabs1 = -1;
            Result r1;
            cryst::genmaghkl(hf, g.nsym, g.jrt, g.ncent, g.ncv, g.cen, p.mommul, bmat, amat, r1.neq, r1.heq,
                             r1.iabs, r1.mult, imabs1);
            EXPECT_EQ(imabs1, imabs);
          }
      total_present += present;
      total_absent += absent;
    }
  }
  EXPECT_GT(total_present, 1000);
  EXPECT_GT(total_absent, 1000);
  for (const auto& a : differ) std::cout << "magnetic absence differs: " << a << "\n";
  EXPECT_TRUE(differ.empty());
}

// ---- magnetic absences against scripts/gen_magnetic_absences_fixture.py ----

struct MagneticCase {
  std::string name, symbol;
  Vec3 lengths{}, angles{};
  std::vector<std::pair<symfix::RefOp, int>> ops;  // operation and its spin flip
  std::vector<int> absent;                         // h, k, l = -6..6, l fastest
};

std::vector<MagneticCase> load_magnetic_cases() {
  std::ifstream in(std::string(FIXTURE_DIR) + "/magnetic_absences.tsv");
  std::vector<MagneticCase> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::stringstream ss(line);
    std::string tag;
    std::getline(ss, tag, '\t');
    if (tag == "CASE") {
      MagneticCase c;
      std::string gemmi_symbol, cell;
      std::getline(ss, c.name, '\t');
      std::getline(ss, c.symbol, '\t');
      std::getline(ss, gemmi_symbol, '\t');
      std::getline(ss, cell, '\t');
      std::stringstream cs(cell);
      cs >> c.lengths[0] >> c.lengths[1] >> c.lengths[2] >> c.angles[0] >> c.angles[1] >> c.angles[2];
      out.push_back(std::move(c));
    } else if (tag == "OP") {
      std::string triplet;
      int flip = 0;
      std::getline(ss, triplet, '\t');
      ss >> flip;
      out.back().ops.emplace_back(symfix::parse_triplet(triplet), flip);
    } else if (tag == "ABS") {
      std::string digits;
      ss >> digits;
      for (char ch : digits) {
        const int v = std::stoi(std::string(1, ch), nullptr, 16);
        for (int b = 3; b >= 0; --b) out.back().absent.push_back((v >> b) & 1);
      }
    }
  }
  return out;
}

// The spin flip the fixture gives to each of our equivalent positions (matched by rotation and
// translation modulo the lattice); 0 where none matches.
std::vector<int> fixture_flips(const MagneticCase& c, const symfix::Group& g) {
  std::vector<int> flips;
  for (const FullOp& op : full_ops(g)) {
    int flip = 0;
    for (const auto& [ref, f] : c.ops) {
      bool same = true;
      for (int i = 0; i < 3 && same; ++i) {
        same = std::fabs(symfix::cellmod(op.t[i] - ref.t[i] + 1e-7, 1e-6)) < 1e-5;
        for (int j = 0; j < 3 && same; ++j) same = op.r[i][j] == ref.r[3 * i + j];
      }
      if (same) flip = f;
    }
    flips.push_back(flip);
  }
  return flips;
}

TEST(GenmaghklReference, MagneticAbsencesAgreeWithTheNumpyFixture) {
  const auto cases = load_magnetic_cases();
  ASSERT_EQ(cases.size(), 19u);
  for (const MagneticCase& c : cases) {
    SCOPED_TRACE(c.name);
    const symfix::Group g = symfix::interpret(c.symbol);
    const std::vector<int> want = fixture_flips(c, g);
    ASSERT_EQ(want.size(), c.ops.size());
    ASSERT_EQ(std::count(want.begin(), want.end(), 0), 0) << "operations differ from gemmi's";
    // Moment multipliers: the fixture's spin flip times our determinant (the spin-flip editor is not
    // asked: on rhombohedral axes it offers no unique operations).
    cryst::SpinFlips all;
    all.fill(1.0f);
    MagneticPhase p = magnetic_phase(c.symbol, all);
    ASSERT_EQ(p.neq, static_cast<int>(want.size()));
    std::array<float, cryst::kMaxEquivalents> mommul{};
    for (std::size_t q = 0; q < want.size(); ++q) mommul[q] = static_cast<float>(want[q]) * p.mommul[q];
    cryst::Mat3 amat, bmat;
    cryst::amatrx(c.lengths, c.angles, amat, bmat);
    cryst::MagneticTestSet test;
    cryst::magtstpos(g.nsym, g.jrt, g.ncent, g.ncv, g.cen, mommul, bmat, test);
    int index = 0, differ = 0;
    for (int h = -6; h <= 6; ++h)
      for (int k = -6; k <= 6; ++k)
        for (int l = -6; l <= 6; ++l, ++index) {
          const Vec3 hf = {static_cast<float>(h), static_cast<float>(k), static_cast<float>(l)};
          Result r;
          int imabs = -1;
          cryst::genmaghkl(hf, g.nsym, g.jrt, g.ncent, g.ncv, g.cen, test, bmat, r.neq, r.heq, r.iabs, r.mult,
                           imabs);
          const Result nuclear = run_genhkl(g, hf);
          EXPECT_EQ(r.iabs, nuclear.iabs);
          EXPECT_EQ(r.mult, nuclear.mult);
          EXPECT_EQ(r.neq, nuclear.neq);
          if (imabs != c.absent.at(index) && ++differ <= 5)
            ADD_FAILURE() << h << " " << k << " " << l << " genmaghkl " << imabs << " fixture "
                          << c.absent.at(index);
        }
    EXPECT_EQ(differ, 0);
  }
}

TEST(Genmaghkl, AllMultipliersZeroMakesEveryReflectionMagneticallyAbsent) {
  const symfix::Group g = symfix::interpret("P 21/c");
  std::array<float, cryst::kMaxEquivalents> zero{};
  cryst::Mat3 amat, bmat;
  cryst::amatrx({5, 6, 7}, {90, 100, 90}, amat, bmat);
  for (const Vec3& h : {Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{1, 2, 3}, Vec3{0, 0, 0}}) {
    Result r;
    int imabs = -1;
    cryst::genmaghkl(h, g.nsym, g.jrt, g.ncent, g.ncv, g.cen, zero, bmat, amat, r.neq, r.heq, r.iabs, r.mult,
                     imabs);
    EXPECT_EQ(imabs, 1);
    const Result n = run_genhkl(g, h);
    EXPECT_EQ(r.neq, n.neq);
    EXPECT_EQ(r.iabs, n.iabs);
    EXPECT_EQ(r.mult, n.mult);
  }
}

}  // namespace
