// Loading a map into the 16-bit store (against numpy's quantisation of the same map, in every section
// order, with the decade scale, with sections of 8191 and 8192 values), Patterson symmetry, the loader's
// refusals, and the density at any point through the symmetry (against numpy's trilinear interpolation,
// full-cell and asymmetric-unit maps agreeing).
#include "structure/maps/fmapstore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <set>
#include <tuple>

#include "experiment_fixture.h"
#include "map_fixture.h"
#include "runtime/records/compact.h"
#include "runtime/files/units.h"
#include "structure/maps/fmapfile.h"
#include "terminal_fixture.h"

namespace {

namespace fs = std::filesystem;
using maptest::experiment;
using maptest::fixture_bytes;
using maptest::record_words;
using testsupport::ExperimentFile;
using testsupport::write_file;

struct Loaded {
  std::string output;
  std::optional<runtime::Stop> stop;
  float rhomin = 0, rhomax = 0, scale = 0;
};

// Copies the fixture map to TEST.FOB (or the type's file) and loads it for phase 1.
Loaded load(int exp, const std::string& bytes, int words, const std::string& type = "FOBS") {
  // The map is written to TEST.EXP's side file named by the type's first three letters, so FOBS
  // goes to the FOB file and PTSN to the PTS file.
  write_file(runtime::side_file("TEST.EXP", type.substr(0, 3)), bytes);
  Loaded l;
  // The lambda runs with its output captured, and l.stop is set when the loader stops. A failed
  // ASSERT inside it leaves only the lambda.
  l.output = testsupport::capture(
      [&] {
        // Unit 31 is opened with records of 4 * words bytes, and its header's nrho sizes the
        // one-section work buffer passed to redfmp.
        ASSERT_EQ(maptest::open_map(31, runtime::side_file("TEST.EXP", type.substr(0, 3)), words), 0);
        const structure::MapHeader h = structure::read_map_header(31);
        std::vector<float> work(static_cast<std::size_t>(h.nrho));
        // Phase 1 is loaded, and redfmp writes the extremes and the scale back into l.
        structure::redfmp(exp, 31, work, 1, l.rhomin, l.rhomax, l.scale);
      },
      &l.stop);
  // Unit 31 is closed even after a stop, so the next load can open it again.
  runtime::units().close(31);
  return l;
}

// Fixed-width cell fields as the experiment's ABC and ANGLES records hold them.
const char kP1Abc[] = "    7.0000    8.0000    9.0000";
const char kP1Ang[] = "   90.0000   95.0000   90.0000";

// m names the section order of the fixture file (p1_full_m1 to m3). Each order must give the same
// store, and the 21 x 25 x 29 points come to the 15225 elements reported.
TEST(Redfmp, StoreMatchesNumpyInEverySectionOrder) {
  const std::vector<std::int16_t> expected = maptest::store_of("p1_full.store");
  for (int m = 1; m <= 3; ++m) {
    // A fresh experiment for each order, so no state carries over from the previous load.
    ExperimentFile e(experiment("P 1", kP1Abc, kP1Ang, {}));
    const std::string name = "p1_full_m" + std::to_string(m);
    Loaded l = load(e.unit(), fixture_bytes(name + ".map"), record_words(name));
    ASSERT_FALSE(l.stop) << l.output;
    EXPECT_EQ(structure::fmapcom().rhomap, expected) << name;
    EXPECT_EQ(structure::fmpdatcom().npts, (std::array<int, 3>{21, 25, 29}));
    EXPECT_EQ(l.scale, 1.0f);
    EXPECT_NE(l.output.find(" There were  15225 map elements stored\n"), std::string::npos) << l.output;
    // Each axis is divided into one step fewer than the points it covers (20 steps, 21 points),
    // because both ends of the cell are stored.
    EXPECT_NE(l.output.find(" Map X axis divided into   20 steps, from    0 and covering   21 steps\n"
                            " Map Y axis divided into   24 steps, from    0 and covering   25 steps\n"
                            " Map Z axis divided into   28 steps, from    0 and covering   29 steps\n"
                            " Map scaling factor  1.E+00\n"),
              std::string::npos)
        << l.output;
    EXPECT_NE(l.output.find(" Problem title: Map test experiment"), std::string::npos);
    EXPECT_NE(l.output.find(" Phase name: Test phase"), std::string::npos);
  }
}

// With rho = (q/32767 + 1) * rhorng/2 + rhomin, q = 32767 gives rhomax and q = -32767 gives
// rhomin, so the map's extremes must land on these codes.
TEST(Redfmp, TheExtremesStoreAsTheEndsOfTheRange) {
  ExperimentFile e(experiment("P 1", kP1Abc, kP1Ang, {}));
  Loaded l = load(e.unit(), fixture_bytes("p1_full_m1.map"), record_words("p1_full_m1"));
  ASSERT_FALSE(l.stop);
  const auto& s = structure::fmapcom().rhomap;
  EXPECT_EQ(*std::max_element(s.begin(), s.end()), 32767);
  EXPECT_EQ(*std::min_element(s.begin(), s.end()), -32767);
}

TEST(Redfmp, ALargeMapIsBroughtToItsDecade) {
  ExperimentFile e(experiment("P 1", kP1Abc, kP1Ang, {}));
  Loaded l = load(e.unit(), fixture_bytes("p1_big.map"), record_words("p1_big"));
  ASSERT_FALSE(l.stop);
  // Largest value 9606: the decade 10^4 comes down by 10^-3.
  EXPECT_FLOAT_EQ(l.scale, 0.001f);
  EXPECT_NE(l.output.find(" Map scaling factor  1.E+03\n"), std::string::npos) << l.output;
  // The large map must quantise to within one code of the ordinary map's store, since rounding
  // after the scale may differ by one step.
  const std::vector<std::int16_t> expected = maptest::store_of("p1_full.store");
  const auto& s = structure::fmapcom().rhomap;
  ASSERT_EQ(s.size(), expected.size());
  for (std::size_t i = 0; i < s.size(); ++i) ASSERT_LE(std::abs(s[i] - expected[i]), 1) << i;
}

// Each case gives rhomax, rhomin and the scale map_scale must return. The failure message streams
// rhomax to tell the cases apart.
TEST(Redfmp, DecadeScale) {
  struct Case {
    float rhomax, rhomin, scale;
  } cases[] = {{0.5f, -0.2f, 1}, {1234, 0, 0.01f}, {0.05f, -0.01f, 100}, {20, -3, 1},
               {3, -40, 0.1f},   {0.2f, 0, 100},   {0.35f, 0, 1},
               // Damaged headers: no magnitude, extremes the wrong way round, a vanishing magnitude.
               {0, 0, 1},        {-2, 3, 1},       {1e-40f, 0, 1e38f}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(structure::map_scale(c.rhomax, c.rhomin), c.scale) << c.rhomax;
}

// map_bytes puts at most 8191 values in a record. A section of 8191 values therefore fills one
// record, and a section of 8192 values spills into a second.
TEST(Redfmp, SectionsOf8191And8192Values) {
  for (const char* name : {"sec8191", "sec8192"}) {
    ExperimentFile e(experiment("P 1", kP1Abc, kP1Ang, {}));
    Loaded l = load(e.unit(), fixture_bytes(std::string(name) + ".map"), record_words(name));
    ASSERT_FALSE(l.stop) << l.output;
    EXPECT_EQ(structure::fmapcom().rhomap, maptest::store_of(std::string(name) + ".store")) << name;
  }
  // These checks pin the fixtures' record lengths: 8193 words holds a whole 8191-value section,
  // while 8192 values cannot fit in 8191 words.
  EXPECT_EQ(record_words("sec8191"), 8193);
  EXPECT_EQ(record_words("sec8192"), 8191);
}

TEST(Redfmp, PattersonMapsGetPattersonSymmetry) {
  for (const std::string type : {"PTSN", "DPTS"}) {
    ExperimentFile e(
        experiment("P 21", "    9.0000    7.0000    8.0000", "   90.0000  100.0000   90.0000", {}));
    std::string bytes = fixture_bytes("ptsn.map");
    // Byte 132 is where record 1 holds the type: "Test phase" padded to 66 characters, then "Test
    // data" padded to 66.
    bytes.replace(132, 4, type);
    // The type is passed as well, so the file lands under the extension the loader looks for.
    Loaded l = load(e.unit(), bytes, record_words("ptsn"), type);
    ASSERT_FALSE(l.stop) << l.output;
    const cryst::Spgcomi& sg = structure::fmapsym();
    // Patterson symmetry is centric and drops every operator's translation, while P 21 keeps its
    // two operators.
    EXPECT_EQ(sg.ncent, 1);
    ASSERT_EQ(sg.nsym, 2);
    for (int k = 1; k <= sg.nsym; ++k)
      for (int i = 1; i <= 3; ++i) EXPECT_EQ(sg.jrt(i, 4, k), 0);
    // The phase's own description is left alone.
    EXPECT_NE(cryst::spgcomi().ncent, 1);
  }
  // Other types keep the group as it is.
  ExperimentFile e(
      experiment("P 21", "    9.0000    7.0000    8.0000", "   90.0000  100.0000   90.0000", {}));
  std::string bytes = fixture_bytes("ptsn.map");
  bytes.replace(132, 4, "FOBS");
  Loaded l = load(e.unit(), bytes, record_words("ptsn"));
  ASSERT_FALSE(l.stop);
  EXPECT_EQ(structure::fmapsym().ncent, 0);
  // The screw translation is stored in twelfths (drawn_position divides by 12), so 6 is half a
  // cell along y.
  EXPECT_EQ(structure::fmapsym().jrt(2, 4, 2), 6);
}

TEST(Redfmp, RefusesNullMapsHugeMapsAndBadSymbols) {
  const int words = record_words("p1_full_m3");
  {
    ExperimentFile e(experiment("P 1", kP1Abc, kP1Ang, {}));
    std::string bytes = fixture_bytes("p1_full_m3.map");
    // Word words + 12 is word 12 of record 2, where map_bytes stores the minimum. Writing 1e9
    // there puts it above the maximum.
    maptest::put_float(bytes, static_cast<std::size_t>(words) + 12, 1e9f);  // rhomin above rhomax
    Loaded l = load(e.unit(), bytes, words);
    ASSERT_TRUE(l.stop);
    EXPECT_EQ(l.stop->text(), "REDFMP");
    EXPECT_NE(l.output.find(" **** Null Fourier map - ERROR ****"), std::string::npos);
  }
  {
    // 200 x 200 x 200 points in a sparse file of the promised size.
    ExperimentFile e(experiment("P 1", kP1Abc, kP1Ang, {}));
    std::string bytes = fixture_bytes("p1_full_m3.map").substr(0, 2 * 4 * static_cast<std::size_t>(8193));
    // Records of 8193 words. Record 2 promises 200^3 points in sections of 40000 values, with
    // rhomax 5 and rhomin -1.
    const int w = 8193;
    std::string head = fixture_bytes("p1_full_m3.map").substr(0, 4 * static_cast<std::size_t>(words));
    head.resize(4 * w, '\0');
    std::string r2(4 * w, '\0');
    const int vals[11] = {200, 200, 200, 0, 0, 0, 200, 200, 200, 3, 40000};
    for (int i = 0; i < 11; ++i) maptest::put_int(r2, static_cast<std::size_t>(i), vals[i]);
    maptest::put_float(r2, 11, 5.0f);
    maptest::put_float(r2, 12, -1.0f);
    write_file("TEST.FOB", head + r2);
    // Each 40000-value section needs 5 records (40000 / 8191 is about 4.9). The file is grown to 2
    // + 200 * 5 records, filled with zeros, without writing them.
    fs::resize_file("TEST.FOB", static_cast<std::uintmax_t>(4) * w * (2 + 200 * 5));
    Loaded l = load(e.unit(), testsupport::read_file("TEST.FOB"), w);
    ASSERT_TRUE(l.stop);
    EXPECT_EQ(l.stop->status(), 1);
    // 200^3 = 8000000 points exceeds the 5000000 the store takes, so the loader refuses before
    // reading the sections.
    EXPECT_NE(l.output.find("8000000 points; at most 5000000 can be stored"), std::string::npos) << l.output;
  }
  {
    // A space group symbol the loader cannot use.
    ExperimentFile e(experiment("X 9 9", kP1Abc, kP1Ang, {}));
    Loaded l = load(e.unit(), fixture_bytes("p1_full_m3.map"), words);
    ASSERT_TRUE(l.stop);
    EXPECT_EQ(l.stop->status(), 1);
    EXPECT_NE(l.output.find("space group symbol of phase 1"), std::string::npos) << l.output;
  }
}

// A C 2/c cell with beta 105, used by both the full-cell map and the asymmetric-unit map.
const char kC2cAbc[] = "   10.0000    8.0000    9.0000";
const char kC2cAng[] = "   90.0000  105.0000   90.0000";

// getrho at the oracle points with the map loaded.
std::vector<float> densities(const std::vector<std::vector<double>>& pts,
                             std::set<std::tuple<int, int, bool>>* paths) {
  // For each oracle point, getrho's density is collected and status 0 is required. When paths is
  // given, the operator, centring and inversion getrho used are recorded.
  std::vector<float> out;
  for (const auto& p : pts) {
    // The preset -1 shows up if getrho leaves rho unset.
    float rho = -1;
    const int status = structure::getrho(
        {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])}, rho);
    EXPECT_EQ(status, 0) << p[0] << " " << p[1] << " " << p[2];
    const structure::GetrhoState& st = structure::getrho_state();
    if (paths) paths->insert({st.ksym, st.kcen, st.inverted});
    out.push_back(rho);
  }
  return out;
}

TEST(Getrho, FullCellAndAsymmetricUnitAgreeWithNumpy) {
  const auto pts = maptest::table("c2c_points.txt");
  ASSERT_EQ(pts.size(), 300u);
  ExperimentFile e(experiment("C 2/c", kC2cAbc, kC2cAng, {}));
  Loaded full = load(e.unit(), fixture_bytes("c2c_full.map"), record_words("c2c_full"));
  ASSERT_FALSE(full.stop) << full.output;
  const float full_range = full.rhomax - full.rhomin;
  const std::vector<float> a = densities(pts, nullptr);
  // Column 3 of each row is numpy's trilinear value. The full map must match it to 2e-5 of its own
  // density range.
  for (std::size_t i = 0; i < pts.size(); ++i) EXPECT_NEAR(a[i], pts[i][3], 2e-5 * full_range) << i;

  Loaded asym = load(e.unit(), fixture_bytes("c2c_asym.map"), record_words("c2c_asym"));
  ASSERT_FALSE(asym.stop) << asym.output;
  // The asymmetric box starts at -2/24, 0/16 and -2/20 of the cell.
  EXPECT_EQ(structure::fmpdatcom().istart, (std::array<int, 3>{-2, 0, -2}));
  std::set<std::tuple<int, int, bool>> paths;
  const std::vector<float> b = densities(pts, &paths);
  // Two maps quantised over different extremes: a quantum of each apart at most.
  const float tol = (full_range + (asym.rhomax - asym.rhomin)) / 32767.0f * 1.5f;
  for (std::size_t i = 0; i < pts.size(); ++i) EXPECT_NEAR(b[i], a[i], tol) << i;
  // Every operator, both centring vectors, with and without the inversion.
  for (int k = 1; k <= 2; ++k)
    for (int c = 1; c <= 2; ++c)
      for (bool inv : {false, true}) EXPECT_TRUE(paths.count({k, c, inv})) << k << c << inv;
}

TEST(Getrho, TheLastStoredPlaneIsInsideAndNothingBeyondIsRead) {
  ExperimentFile e(experiment("C 2/c", kC2cAbc, kC2cAng, {}));
  Loaded asym = load(e.unit(), fixture_bytes("c2c_asym.map"), record_words("c2c_asym"));
  ASSERT_FALSE(asym.stop);
  // The state is cleared first, so the ksym checked below comes from this call alone.
  structure::getrho_state() = {};
  // The far corner of the box: x = 14/24, y = 8/16, z = 12/20, the last value of the store.
  float rho = 0;
  ASSERT_EQ(structure::getrho({14.0f / 24, 0.5f, 12.0f / 20}, rho), 0);
  const structure::Fmpdatcom& d = structure::fmpdatcom();
  const float q = structure::fmapcom().rhomap.back();
  // Decoding the last stored code by the loader's rule must give the density exactly, with no
  // interpolation into a plane beyond.
  EXPECT_FLOAT_EQ(rho, (q / 32767.0f + 1.0f) * d.rhorng / 2.0f + d.rhomin);
  // ksym 1 shows the point was found in the box without applying another operator.
  EXPECT_EQ(structure::getrho_state().ksym, 1);
}

TEST(Getrho, PointsWithNoEquivalentInTheBoxGiveZero) {
  // The asymmetric box read as P 1: most of the cell is missing.
  ExperimentFile e(experiment("P 1", kC2cAbc, kC2cAng, {}));
  Loaded asym = load(e.unit(), fixture_bytes("c2c_asym.map"), record_words("c2c_asym"));
  ASSERT_FALSE(asym.stop);
  float rho = 5;
  // Status 1 and a zeroed rho mark a point outside the box. The preset 5 shows that rho is
  // overwritten.
  EXPECT_EQ(structure::getrho({0.8f, 0.8f, 0.8f}, rho), 1);
  EXPECT_EQ(rho, 0.0f);
  EXPECT_EQ(structure::getrho({0.1f, 0.1f, 0.1f}, rho), 0);
}

}  // namespace
