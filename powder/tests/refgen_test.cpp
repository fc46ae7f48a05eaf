// The reflection list against gemmi's (scripts/gen_refgen_fixture.py): which reflections are present,
// their d-spacings and multiplicities; the packed word, index conversions and the estimate coefficients.
#include "powder/refgen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "cryst/cell.h"
#include "cryst/spacegroup_record.h"
#include "powder/profile_coefficients.h"
#include "powder/reflimits.h"
#include "powder_test_support.h"
#include "runtime/records/format.h"
#include "runtime/memory.h"
#include "runtime/tests/experiment_fixture.h"

namespace {

using testsupport::record;
using Hkl = std::array<int, 3>;

struct RefCase {
  std::string symbol;
  std::array<float, 6> cell{};
  float dmin = 0;
  std::vector<std::array<int, 9>> rotations;
  std::map<Hkl, std::pair<double, int>> reflections;  // orbit's greatest member -> d, multiplicity
};

// Reads the tab-separated reference file, skipping empty lines and lines starting with '#'. A
// "case" line opens a new case, and the "rot" and "ref" lines after it attach to the latest case,
// so the file must open with a case line. A repeated ref for the same indices overwrites the
// earlier one.
std::vector<RefCase> load_cases() {
  std::vector<RefCase> cases;
  std::ifstream in(std::string(FIXTURE_DIR) + "/refgen_reference.tsv");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    std::string tag;
    std::getline(s, tag, '\t');
    if (tag == "case") {
      RefCase c;
      std::getline(s, c.symbol, '\t');
      for (float& v : c.cell) s >> v;
      s >> c.dmin;
      cases.push_back(c);
    } else if (tag == "rot") {
      std::array<int, 9> r{};
      for (int& v : r) s >> v;
      cases.back().rotations.push_back(r);
    } else if (tag == "ref") {
      Hkl h{};
      double d = 0;
      int m = 0;
      s >> h[0] >> h[1] >> h[2] >> d >> m;
      cases.back().reflections[h] = {d, m};
    }
  }
  return cases;
}

// Folds h onto its orbit's key by applying each rotation as a row vector times the matrix, g[j] =
// sum over i of h[i] r[3i+j], and keeping the lexicographic maximum. Starting from h itself means
// the identity need not be listed; with -1 as the only rotation, (1,0,-1) and (-1,0,1) both give
// (1,0,-1).
Hkl greatest_member(const RefCase& c, const Hkl& h) {
  Hkl best = h;
  for (const auto& r : c.rotations) {
    Hkl g{};
    for (int j = 0; j < 3; ++j) g[j] = h[0] * r[j] + h[1] * r[3 + j] + h[2] * r[6 + j];
    best = std::max(best, g);
  }
  return best;
}

// An experiment with one phase and one neutron constant-wavelength histogram with a narrow Gaussian.
std::vector<std::string> experiment(const RefCase& c, const std::string& type = "PNC ",
                                    const std::vector<std::string>& extra = {}) {
  // The ICONS record gives two wavelengths only for "PXC ", and one wavelength of 1.0 for every
  // other type. NREF is written with a count of 0, so a list that never finishes leaves 0 on disk.
  std::vector<std::string> lines = {
      record(" EXPR NPHAS ", "    1"),
      record("CRS1  SG SYM", "  " + c.symbol),
      record("CRS1  ABC   ", runtime::fmt("(3F10.5)", {c.cell[0], c.cell[1], c.cell[2]})),
      record("CRS1  ANGLES", runtime::fmt("(3F10.4)", {c.cell[3], c.cell[4], c.cell[5]})),
      record("HST  1 ICONS",
             type == "PXC " ? "  1.540560  1.544390     0.000" : "  1.000000  0.000000     0.000"),
      record("HST  1 NREF ", runtime::fmt("(I5,F10.4)", {0, c.dmin})),
      record("HST  1I ITYP", "    0       5.0     160.0"),
      record("HAP1 1PRCF  ", "    1    3   0.01000"),
      record("HAP1 1PRCF 1", "   0.000000E+00   0.000000E+00   2.500000E+01")};
  // Extra records go before the end record, which must stay last.
  lines.insert(lines.end(), extra.begin(), extra.end());
  lines.push_back(record("ZZZZZZZZZZZZ", "  Last EXP file record"));
  return lines;
}

// Parallel per-entry arrays, all of the requested capacity. count is the number of entries that
// refgen wrote back to the NREF record, not the size of the arrays.
struct Generated {
  std::vector<int> word;
  std::vector<float> dsp, low, high;
  std::vector<int> order, code;
  int count = 0;
};

// Loads the phase and the profile block and generates the list with the d-spacing limit dlim.
Generated generate(int unit, const std::string& type, float dlim, int capacity,
                   std::string* listing = nullptr, std::optional<runtime::Stop>* stopped = nullptr) {
  Generated g;
  g.word.assign(static_cast<std::size_t>(capacity), 0);
  g.dsp.assign(g.word.size(), 0);
  g.low = g.high = g.dsp;
  g.order = g.code = g.word;
  // Every array has capacity entries, and refgen fills them through this set of arrays.
  powder::ReflectionArrays r{g.word, g.dsp, g.low, g.high, g.order, g.code};
  const std::string out = powdertest::capture(
      [&] {
        runtime::PhaseFlags flags{1, 0, 0, 0, 0, 0, 0, 0, 0};
        // The space group of phase 1 is read first, because the cell and the profile block below
        // are read for it.
        cryst::symminp(unit, 1, cryst::spgcom(), cryst::spgchr());
        float a = 0, b = 0, c = 0, al = 0, be = 0, ga = 0;
        std::string v(68, ' ');
        runtime::readexp(unit, "CRS1  ABC   ", v);
        runtime::read_format("(3F10.0)", v, {a, b, c});
        runtime::readexp(unit, "CRS1  ANGLES", v);
        runtime::read_format("(3F10.0)", v, {al, be, ga});
        // The cell goes into the first phase slot before inpprcf and refgen, which work from it.
        cryst::cell().lengths[0] = {a, b, c};
        cryst::cell().angles[0] = {al, be, ga};
        // The profile and generator state is global and would otherwise carry over from an earlier
        // generate call in the same test.
        powder::inpprcf_reset();
        powder::refgen_reset();
        powder::inpprcf(unit, runtime::kUnitOut, flags, flags, 1, type);
        // All nine limit slots get dlim, and the same array is passed as both limit arguments.
        std::array<float, 9> d{};
        d.fill(dlim);
        powder::refgen(unit, runtime::kUnitOut, flags, 1, type, d, r, d);
        // The count is read back from the record that refgen rewrote. If refgen stops, these lines
        // never run and count stays 0.
        int n = 0;
        float dm = 0;
        runtime::readexp(unit, "HST  1 NREF ", v);
        runtime::read_format("(I5,F10.0)", v, {n, dm});
        g.count = n;
      },
      stopped);
  if (listing) *listing = out;
  return g;
}

TEST(Refgen, ReflectionsPresentMatchGemmiForEveryLaueClassCentringAndSetting) {
  const auto cases = load_cases();
  ASSERT_GE(cases.size(), 30u);
  std::set<int> laue_seen;
  for (const RefCase& c : cases) {
    testsupport::ExperimentFile exp(experiment(c));
    const Generated g = generate(exp.unit(), "PNC ", c.dmin, 20000);
    // The Laue class is read after generate, which has loaded this case's space group.
    laue_seen.insert(cryst::spgcom().laue[0]);
    ASSERT_LE(cryst::spgcom().naxis[0], 3) << c.symbol;
    // Reflections within a hair of the limit may fall either side of it in single precision.
    auto near_limit = [&](double d) { return std::fabs(d - c.dmin) < 1e-4 * c.dmin; };
    std::map<Hkl, int> found;
    for (int e = 0; e < g.count; ++e) {
      int jlam = 0, phase = 0, mult = 0;
      cryst::Vec3 x{};
      // The packed word carries the wavelength index, the phase, the multiplicity and the indices,
      // so each is checked here.
      powder::hklupak(g.word[static_cast<std::size_t>(e)], jlam, phase, mult, x);
      EXPECT_EQ(phase, 1);
      EXPECT_EQ(jlam, 0);
      EXPECT_EQ(g.code[static_cast<std::size_t>(e)], powder::kNuclearEntry);
      const Hkl h{static_cast<int>(x[0]), static_cast<int>(x[1]), static_cast<int>(x[2])};
      // A reflection may be listed under any member of its orbit, so both sides are compared by
      // the orbit key.
      const Hkl key = greatest_member(c, h);
      ++found[key];
      const auto it = c.reflections.find(key);
      if (it == c.reflections.end()) {
        if (!near_limit(g.dsp[static_cast<std::size_t>(e)]))
          ADD_FAILURE() << c.symbol << ": " << h[0] << " " << h[1] << " " << h[2]
                        << " is not in gemmi's list";
        continue;
      }
      EXPECT_NEAR(g.dsp[static_cast<std::size_t>(e)], it->second.first, 2e-5 * it->second.first)
          << c.symbol << " " << h[0] << h[1] << h[2];
      // The stored multiplicity is half of gemmi's; for example, gemmi's 48 for a general cubic
      // reflection is stored as 24.
      EXPECT_EQ(2 * mult, it->second.second) << c.symbol << " " << h[0] << " " << h[1] << " " << h[2];
    }
    // Each reference orbit must appear exactly once, so a duplicate member of an orbit counts as a
    // failure, not a match.
    for (const auto& [h, dm] : c.reflections) {
      const int n = found.count(h) ? found[h] : 0;
      if (n == 0 && near_limit(dm.first)) continue;
      EXPECT_EQ(n, 1) << c.symbol << ": " << h[0] << " " << h[1] << " " << h[2] << " d=" << dm.first;
    }
    // The order runs through the low limits upwards.
    for (int i = 1; i < g.count; ++i)
      EXPECT_LE(g.low[static_cast<std::size_t>(g.order[static_cast<std::size_t>(i - 1)] - 1)],
                g.low[static_cast<std::size_t>(g.order[static_cast<std::size_t>(i)] - 1)]);
  }
  EXPECT_EQ(laue_seen.size(), 14u);
}

// The d-spacing is tested before the equivalence search, and the centring before the operators: the
// list is entry for entry the one that the search of every set of indices of the wedge, then the
// d-spacing, gives.
TEST(Refgen, SameListAsTheSearchBeforeTheDSpacing) {
  for (const RefCase& c : load_cases()) {
    SCOPED_TRACE(c.symbol);
    testsupport::ExperimentFile exp(experiment(c));
    const Generated g = generate(exp.unit(), "PNC ", c.dmin, 20000);
    const cryst::Spgcom& sg = cryst::spgcom();
    std::vector<std::pair<int, float>> searched;
    int hmax = 0, kmax = 0, lmax = 0;
    // The wedge bounds come from the same Laue class, cell and limit that refgen used.
    powder::wedge_bounds(sg.laue[0], cryst::cell().lengths[0], cryst::cell().angles[0], c.dmin, hmax, kmax, lmax);
    powder::walk_wedge(sg.laue[0], sg.naxis[0], hmax, kmax, lmax, [&](int h, int k, int l) {
      const cryst::Vec3 x{static_cast<float>(h), static_cast<float>(k), static_cast<float>(l)};
      int neq = 0, iabs = 0, mult = 0;
      cryst::ReflectionList heq{};
      // A nonzero iabs marks a systematically absent reflection, which is dropped before the
      // d-spacing is computed.
      cryst::genhkl(x, sg.nsym[0], sg.jrt[0], sg.ncent[0], sg.ncv[0], sg.cen[0], neq, heq, iabs, mult);
      if (iabs != 0) return;
      float d = 0;
      powder::dspace(powder::darvcomi().metric[0], x, d);
      if (d < c.dmin) return;
      int word = 0;
      // Packed with wavelength index 0 and phase 1, as the single-wavelength neutron histogram
      // gives.
      powder::hklpak(0, 1, mult, h, k, l, word);
      searched.emplace_back(word, d);
    });
    // Entries are compared in walk order with exact equality of d, so any reordering or change of
    // precision fails.
    ASSERT_EQ(g.count, static_cast<int>(searched.size()));
    for (int e = 0; e < g.count; ++e) {
      const std::size_t i = static_cast<std::size_t>(e);
      ASSERT_EQ(g.word[i], searched[i].first) << "entry " << e + 1;
      ASSERT_EQ(g.dsp[i], searched[i].second) << "entry " << e + 1;
    }
  }
}

TEST(Refgen, TwoWavelengthsGiveTwoEntriesAndAZoneKeepsItsPlane) {
  RefCase c{"F m 3 m", {5.64f, 5.64f, 5.64f, 90, 90, 90}, 1.0f, {}, {}};
  {
    testsupport::ExperimentFile exp(experiment(c, "PXC "));
    const Generated g = generate(exp.unit(), "PXC ", 1.0f, 1000);
    // With two wavelengths, each reflection gives a pair of consecutive entries, index 0 then
    // index 1, sharing the same indices.
    ASSERT_EQ(g.count % 2, 0);
    ASSERT_GT(g.count, 0);
    for (int e = 0; e < g.count; e += 2) {
      int j0 = 0, j1 = 0, p = 0, m = 0;
      cryst::Vec3 x0{}, x1{};
      powder::hklupak(g.word[static_cast<std::size_t>(e)], j0, p, m, x0);
      powder::hklupak(g.word[static_cast<std::size_t>(e + 1)], j1, p, m, x1);
      EXPECT_EQ(j0, 0);
      EXPECT_EQ(j1, 1);
      EXPECT_EQ(x0, x1);
      // The second wavelength's entry must have a higher low limit than the first's.
      EXPECT_LT(g.low[static_cast<std::size_t>(e)], g.low[static_cast<std::size_t>(e + 1)]);
    }
  }
  {
    // vector 0 0 1, level 0, mode N: only l = 0
    testsupport::ExperimentFile exp(
        experiment(c, "PNC ", {record("HAP1 1 ZONE ", "    0    0    1    0    N")}));
    const Generated g = generate(exp.unit(), "PNC ", 1.0f, 1000);
    ASSERT_GT(g.count, 0);
    for (int e = 0; e < g.count; ++e) {
      int j = 0, p = 0, m = 0;
      cryst::Vec3 x{};
      powder::hklupak(g.word[static_cast<std::size_t>(e)], j, p, m, x);
      EXPECT_EQ(x[2], 0.0f);
    }
  }
}

// Pm3m down to 0.5 overflows a capacity of 10. P1 with a = 70 at d = 1.0 reaches h = 70, beyond
// the packed limit of 63.
TEST(Refgen, CapacityAndIndexRangeStopWithStatusOne) {
  struct Case {
    RefCase phase;
    float dlim;
    int capacity;
    const char* message;
  } cases[] = {
      {{"P m 3 m", {4.0f, 4.0f, 4.0f, 90, 90, 90}, 0.5f, {}, {}},
       0.5f,
       10,
       " More than    10 reflections have"},
      {{"P 1", {70.0f, 3.0f, 3.0f, 90, 90, 90}, 1.0f, {}, {}}, 1.0f, 20000, "has an index outside -64 to 63"},
  };
  for (const Case& c : cases) {
    testsupport::ExperimentFile exp(experiment(c.phase));
    std::string out;
    std::optional<runtime::Stop> stopped;
    generate(exp.unit(), "PNC ", c.dlim, c.capacity, &out, &stopped);
    ASSERT_TRUE(stopped.has_value()) << c.message;
    EXPECT_EQ(stopped->status(), 1);
    EXPECT_EQ(stopped->text(), "Program terminated in REFGEN");
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    // nothing is recorded of a list that was not finished
    EXPECT_EQ(exp.value_on_disk("HST  1 NREF "), runtime::fmt("(I5,F10.4)", {0, c.phase.dmin}));
  }
}

// Field layout: bits 26 to 29 hold the phase, bits 21 to 25 the multiplicity, then h, k and l in
// seven bits each, offset by 64. For example, h = -1 gives 63, k = 0 gives 64 and l = 5 gives 69.
TEST(Hklpak, PacksAndUnpacksTheFields) {
  int word = 0;
  powder::hklpak(0, 2, 24, -1, 0, 5, word);
  EXPECT_EQ((word >> 26) & 15, 2);
  EXPECT_EQ((word >> 21) & 31, 24);
  EXPECT_EQ((word >> 14) & 127, 63);
  EXPECT_EQ((word >> 7) & 127, 64);
  EXPECT_EQ(word & 127, 69);
  struct Case {
    int jlam, phase, mult, h, k, l;
  } cases[] = {{0, 2, 24, -1, 0, 5}, {1, 9, 31, -64, 63, -64}, {1, 1, 0, 63, -64, 63}, {0, 5, 3, 0, 0, 1}};
  for (const auto& c : cases) {
    powder::hklpak(c.jlam, c.phase, c.mult, c.h, c.k, c.l, word);
    int jlam = 0, phase = 0, mult = 0;
    cryst::Vec3 x{};
    powder::hklupak(word, jlam, phase, mult, x);
    EXPECT_EQ(jlam, c.jlam);
    EXPECT_EQ(phase, c.phase);
    EXPECT_EQ(mult, c.mult);
    EXPECT_EQ(x, (cryst::Vec3{float(c.h), float(c.k), float(c.l)}));
  }
}

// With rhom 0 the indices pass through unchanged. With rhom 1 only indices with -h+k+l a multiple
// of 3 are converted, while (1,0,0) gives -1, is refused with ierr 1, and has its outputs zeroed.
TEST(Hxtorh, ObverseIndicesOrRefusal) {
  struct Case {
    int rhom, h, k, l, jh, jk, jl, ierr;
  } cases[] = {{0, 1, 2, 3, 1, 2, 3, 0}, {1, 1, 0, 1, 1, 0, 0, 0},   {1, 0, 1, 2, 1, 1, -0, 0},
               {1, 1, 0, 0, 0, 0, 0, 1}, {1, -1, 0, -1, 1, 0, 0, 0}, {1, 0, 0, 3, 1, 1, 1, 0}};
  for (const auto& c : cases) {
    int jh = 9, jk = 9, jl = 9, ierr = 9;
    powder::hxtorh(c.rhom, c.h, c.k, c.l, jh, jk, jl, ierr);
    EXPECT_EQ(ierr, c.ierr) << c.h << c.k << c.l;
    EXPECT_EQ((std::array<int, 3>{jh, jk, jl}), (std::array<int, 3>{c.jh, c.jk, c.jl})) << c.h << c.k << c.l;
  }
}

// Axis 2 rotates (1,2,3) to (2,3,1), and swpindx with -2 undoes it.
TEST(Swpindx, AxisAndItsNegativeUndoEachOther) {
  for (int naxis : {1, 2, 3}) {
    int a = 1, b = 2, c = 3;
    powder::swpindx(naxis, a, b, c);
    powder::swpindx(-naxis, a, b, c);
    EXPECT_EQ((std::array<int, 3>{a, b, c}), (std::array<int, 3>{1, 2, 3})) << naxis;
  }
  int a = 1, b = 2, c = 3;
  powder::swpindx(2, a, b, c);
  EXPECT_EQ((std::array<int, 3>{a, b, c}), (std::array<int, 3>{2, 3, 1}));
}

// NPHAS names phases 1 and 3. Phase 1 is used in both the nuclear and the magnetic coefficients,
// and phase 3 only in the magnetic ones.
TEST(Calsref, CoefficientsOfACubicFacecentredPhaseAndTheCopiedPhaseRecord) {
  testsupport::ExperimentFile exp(
      {record(" EXPR NPHAS ", "    2    0    3"), record("CRS1  SG SYM", "  F m 3 m"),
       record("CRS1  ABC   ", "  10.00000  10.00000  10.00000"),
       record("CRS1  ANGLES", "  90.00000  90.00000  90.00000"), record("CRS3  SG SYM", "  P 1"),
       record("CRS3  ABC   ", "   5.00000   6.00000   7.00000"),
       record("CRS3  ANGLES", "  90.00000  90.00000  90.00000"), record("ZZZZZZZZZZZZ", "  Last")});
  std::array<float, 9> an{}, bn{}, am{}, bm{};
  powder::calsref(exp.unit(), 1, an, bn, am, bm);
  EXPECT_NEAR(an[0], 43.63, 0.01);
  EXPECT_NEAR(bn[0], 29.45, 0.01);
  EXPECT_EQ(am[0], an[0]);
  EXPECT_EQ(bm[0], bn[0]);
  EXPECT_EQ(an[2], 0.0f);  // magnetic only
  // 210 is 5 × 6 × 7, the volume of phase 3's orthogonal cell.
  EXPECT_NEAR(am[2], 4.18879 * 210.0 / 2.0, 0.01);
  // calsref copies the phase record to the histogram record.
  EXPECT_EQ(exp.value_on_disk("HST  1 NPHAS"), "    2    0    3");
}

TEST(Adjdmin, ConstantWavelengthHoldsAtTheHighestAngleAndOtherGeometriesRefuseZero) {
  RefCase c{"F m 3 m", {5.64f, 5.64f, 5.64f, 90, 90, 90}, 0.3f, {}, {}};
  testsupport::ExperimentFile exp(experiment(c));
  // This fills the phase and profile state that adjdmin reads.
  generate(exp.unit(), "PNC ", 1.0f, 1000);  // loads the phase and the block
  runtime::PhaseFlags flags{1, 0, 0, 0, 0, 0, 0, 0, 0};
  // Every requested dmin gives the same limit, about 0.5005 (1 / (2 × 0.99905)), including 0 and a
  // negative value.
  for (float dmin : {0.3f, 0.0f, -1.0f}) {
    std::array<float, 9> dlim{};
    powdertest::capture([&] { powder::adjdmin(runtime::kUnitOut, flags, "PNC ", dmin, dlim); });
    EXPECT_NEAR(dlim[0], 1.0f / (2.0f * std::sin(87.5f * 3.14159265f / 180.0f)), 1e-4) << dmin;
  }
  for (const char* type : {"PNT ", "PXE "}) {
    std::optional<runtime::Stop> stopped;
    std::array<float, 9> dlim{};
    const std::string out =
        powdertest::capture([&] { powder::adjdmin(runtime::kUnitOut, flags, type, 0.0f, dlim); }, &stopped);
    ASSERT_TRUE(stopped.has_value()) << type;
    EXPECT_EQ(stopped->status(), 1);
    EXPECT_NE(out.find("minimum d-spacing of this histogram is 0 or below"), std::string::npos);
  }
}

}  // namespace
