// NEMBRALT's Fourier-map sub-menu and contours: the dialogue (first entry, settings kept and reset,
// limits, the range asked again, toggles, help and unknown letters, no map at all), every contour point
// on its slice at the level of the analytic density of the map's atoms, and the program's scene with
// contours read by tovrmlx3d.
#include "structure/nembralt/fourier_menu.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "cryst/cell.h"
#include "experiment_fixture.h"
#include "map_fixture.h"
#include "runtime/files/units.h"
#include "structure/maps/fmapstore.h"
#include "structure/nembralt/phase.h"
#include "structure/nembralt/vrmlcom.h"
#include "terminal_fixture.h"

namespace {

namespace fs = std::filesystem;
using maptest::fixture_bytes;
using maptest::rec;
using maptest::record_words;
using testsupport::write_file;

const char kC2cAbc[] = "   10.0000    8.0000    9.0000";
const char kC2cAng[] = "   90.0000  105.0000   90.0000";

std::vector<std::string> two_phases(const std::string& symbol, const std::string& map) {
  auto r = maptest::experiment(symbol, kC2cAbc, kC2cAng, {{"FOBS", record_words(map)}});
  r.insert(r.end() - 1, rec("CRS2  SG SYM", "  P 1"));
  return r;
}

class FourierMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    structure::reset_fourier_menu();
    structure::vrmlcom().iffmap = 0;
    structure::phasdatcom().abc = {10, 8, 9};
  }
  void TearDown() override { structure::reset_fourier_menu(); }
  std::string menu(int exp, int phase, const std::string& input) {
    testsupport::Terminal term(input);
    try {
      structure::vrfmap(exp, phase);
    } catch (const runtime::Stop& s) {
      ADD_FAILURE() << "stopped: " << s.text() << "\n" << term.output();
    }
    return term.output();
  }
};

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

TEST_F(FourierMenu, FirstEntryLoadsTheMapThenSettingsAreKeptOrReset) {
  testsupport::ExperimentFile e(two_phases("C 2/c", "c2c_full"));
  write_file("TEST.FOB", fixture_bytes("c2c_full.map"));
  const std::string out =
      menu(e.unit(), 1, "M\nM\nC 100\n5\nG 0.7\n0.2\nR 0.1 0.9 0 1\n0.5 0.2\n0.1 0.5\nL\nk\n?\nQ\nX\n");
  const structure::Vrmlcom& v = structure::vrmlcom();
  const std::string prompt = " Enter Fourier plot command (<?>,C,F,G,L,M,R,X) >";
  EXPECT_EQ(out.find(" A FOBS file has been opened\n Problem title: Map test experiment"), 0u) << out;
  const std::string first =
      " Selected map type is FOBS\n"
      " The map values range from    0.00 to   6.14 with a scaling factor of  1.E+00\n"
      " Contour will be drawn at:   3.06759\n"
      " The map grid interval is  0.30 A\n"
      " The range in X to be contoured is from  0.00 to  1.00\n"
      " The range in Y to be contoured is from  0.00 to  1.00\n"
      " The range in Z to be contoured is from  0.00 to  1.00\n"
      " Fourier map contour will be plotted\n" +
      prompt;
  EXPECT_NE(out.find(" map elements stored\n" + first), std::string::npos) << out;
  EXPECT_NE(out.find(" Fourier map contour will not be plotted\n" + prompt +
                     " Fourier map contour will be plotted\n"),
            std::string::npos);
  EXPECT_NE(out.find(" too large"), std::string::npos);
  EXPECT_FLOAT_EQ(v.fmlevl, 5.0f);
  EXPECT_FLOAT_EQ(v.fmgrid, 0.2f);
  const cryst::Vec3 lo = {0.1f, 0.0f, 0.1f}, hi = {0.9f, 1.0f, 0.5f};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(v.fmrmin[i], lo[i], 1e-6);
    EXPECT_NEAR(v.fmrmax[i], hi[i], 1e-6);
  }
  // The Z range was asked twice: its maximum came below its minimum.
  EXPECT_EQ(count(out, "Enter Zmin and Zmax for contour map"), 2u);
  EXPECT_NE(out.find(" The range in X to be contoured is from  0.10 to  0.90\n"
                     " The range in Y to be contoured is from  0.00 to  1.00\n"
                     " The range in Z to be contoured is from  0.10 to  0.50\n"),
            std::string::npos);
  EXPECT_NE(out.find(" *** Illegal option - K - try again ***\n Fourier plot commands:\n"),
            std::string::npos);
  EXPECT_EQ(count(out, "  X     - Exit Fourier map controls\n"), 2u);
  EXPECT_EQ(v.iffmap, 1);

  // Again for the same phase: the listing, settings kept.
  const std::string again = menu(e.unit(), 1, "X\n");
  EXPECT_EQ(again.find(" Selected map type is FOBS\n"), 0u) << again;
  EXPECT_NE(again.find(" Contour will be drawn at:   5.00000\n"), std::string::npos);
  EXPECT_NEAR(v.fmrmax[2], 0.5f, 1e-6);

  // Another phase: the map is read again and the box reset.
  const std::string other = menu(e.unit(), 2, "X\n");
  EXPECT_EQ(other.find(" A FOBS file has been opened\n"), 0u) << other;
  EXPECT_EQ(v.fmrmin, (cryst::Vec3{0, 0, 0}));
  EXPECT_EQ(v.fmrmax, (cryst::Vec3{1, 1, 1}));
  EXPECT_EQ(structure::fmapsym().nsym, 1);
}

// A refused range or grid is asked again on a new line: a kept answer ("/") is refused again rather
// than met forever, a box of more grid points than the limit is refused before any contour is drawn,
// and the end of the input ends the run.
TEST_F(FourierMenu, RefusedRangesAndGridsAreAskedAgainOnANewLine) {
  testsupport::ExperimentFile e(two_phases("C 2/c", "c2c_full"));
  write_file("TEST.FOB", fixture_bytes("c2c_full.map"));
  // X: 1..0, then "/" keeps both (still 1..0), then 0..5000 cells, then 0..100. At 0.3 A the steps are
  // 0.03, 0.0375 and 0.0333 of the cell edges (10, 8, 9 A): 0..5000 x 0..1 x 0..1 holds 166667 x 27 x
  // 30 = 1.35E8 points (1/0.0333 is 29.99998 in float); at 0.1 A 0..100 holds 10001 x 81 x 91 = 7.37E7,
  // at 0.25 A 4001 x 33 x 37 = 4.9E6.
  const std::string out = menu(e.unit(), 1, "R 1 0 /\n/\n0 5000\n0 100\n0 1\n0 1\nG 0.1\n0.25\nX\n");
  const structure::Vrmlcom& v = structure::vrmlcom();
  // The first X answers were typed after R on its line: three prompts for the three refusals.
  EXPECT_EQ(count(out, "Enter Xmin and Xmax for contour map"), 3u) << out;
  EXPECT_EQ(count(out, " *** ERROR - Xmax  0.000     is below Xmin  1.000     ***\n"), 2u) << out;
  EXPECT_NE(out.find(" *** ERROR - The contour box holds 1.35E+08 grid points at 0.30 A; at most 10000000 are"
                     " possible ***\n Enter Xmin and Xmax for contour map >"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(" *** ERROR - The contour box holds 7.37E+07 grid points at 0.10 A; at most 10000000 are"
                     " possible ***\n Enter contour grid spacing (0.1-0.5) >"),
            std::string::npos)
      << out;
  EXPECT_FLOAT_EQ(v.fmrmax[0], 100.0f);
  EXPECT_FLOAT_EQ(v.fmgrid, 0.25f);

  for (const char* input : {"R 1 0\n/\n", "R 0 1E9\n", "G 0.1\n"}) {
    SCOPED_TRACE(input);
    testsupport::Terminal term(input);
    try {
      structure::vrfmap(e.unit(), 1);
      ADD_FAILURE() << "no stop";
    } catch (const runtime::Stop& s) {
      EXPECT_EQ(s.status(), 1);
    }
  }
}

TEST(FourierBox, PointsAreCountedWithoutOverflow) {
  structure::phasdatcom().abc = {10, 8, 9};
  struct Case {
    std::array<float, 3> lo, hi;
    float grid;
    double want;
  } cases[] = {
      {{0, 0, 0}, {1, 1, 1}, 0.5f, 21.0 * 17 * 19},
      {{0, 0, 0}, {0, 0, 0}, 0.1f, 1},
      {{0, 0, 0}, {2147483647.0f, 1, 1}, 0.1f, 214748364801.0 * 81 * 91},
      {{-3e38f, 0, 0}, {3e38f, 1, 1}, 0.1f, HUGE_VAL},
      {{0, 0, 0}, {std::nanf(""), 1, 1}, 0.1f, HUGE_VAL},
  };
  for (const Case& c : cases) {
    const double n = structure::contour_box_points(c.lo, c.hi, c.grid);
    if (std::isinf(c.want)) {
      EXPECT_TRUE(std::isinf(n)) << n;
    } else {
      EXPECT_NEAR(n, c.want, c.want * 1e-6) << c.hi[0];
    }
  }
}

TEST_F(FourierMenu, NoMapFileLeavesNoMapLoaded) {
  testsupport::ExperimentFile e(two_phases("C 2/c", "c2c_full"));
  const std::string out = menu(e.unit(), 1, "M\nX\n");
  EXPECT_EQ(out.find("has been opened"), std::string::npos);
  EXPECT_EQ(out.find(" **** No Fourier map file found for this experiment ****\n"), 0u) << out;
  // M still toggles the flag, but there is no map to contour: the scene gets empty groups.
  EXPECT_EQ(structure::vrmlcom().iffmap, 1);
  EXPECT_TRUE(structure::fmapcom().rhomap.empty());
}

// The Gaussian density of the fixture's atoms (sigma 0.8 A, the smooth map) at a fractional point.
float analytic(const std::vector<std::vector<double>>& atoms, const cryst::Mat3& a,
               const std::array<double, 3>& p) {
  double sum = 0;
  for (const auto& at : atoms) {
    for (int sx = -1; sx <= 1; ++sx)
      for (int sy = -1; sy <= 1; ++sy)
        for (int sz = -1; sz <= 1; ++sz) {
          std::array<double, 3> d = {p[0] - at[0], p[1] - at[1], p[2] - at[2]};
          for (double& c : d) c -= std::round(c);
          d[0] += sx;
          d[1] += sy;
          d[2] += sz;
          double r2 = 0;
          for (int j = 1; j <= 3; ++j) {
            const double c = d[0] * a(1, j) + d[1] * a(2, j) + d[2] * a(3, j);
            r2 += c * c;
          }
          sum += at[3] * std::exp(-r2 / (2 * 0.8 * 0.8));
        }
  }
  return static_cast<float>(sum);
}

// The analytic density interpolated trilinearly from the map's grid points (24 x 16 x 20): what the
// contours can follow at best.
float on_map_grid(const std::vector<std::vector<double>>& atoms, const cryst::Mat3& a,
                  const std::array<double, 3>& p) {
  const std::array<int, 3> n = {24, 16, 20};
  std::array<double, 3> g{}, d{};
  for (int i = 0; i < 3; ++i) {
    g[i] = std::floor(p[i] * n[i]);
    d[i] = p[i] * n[i] - g[i];
  }
  double sum = 0;
  for (int c = 0; c < 8; ++c) {
    double w = 1;
    std::array<double, 3> q{};
    for (int i = 0; i < 3; ++i) {
      const int up = (c >> i) & 1;
      w *= up ? d[i] : 1 - d[i];
      q[i] = (g[i] + up) / n[i];
    }
    if (w > 0) sum += w * analytic(atoms, a, q);
  }
  return static_cast<float>(sum);
}

TEST_F(FourierMenu, ContourPointsLieOnTheirSlicesAtTheLevel) {
  testsupport::ExperimentFile e(two_phases("C 2/c", "c2c_smooth"));
  write_file("TEST.FOB", fixture_bytes("c2c_smooth.map"));
  menu(e.unit(), 1, "C 5 X\n");
  structure::Vrmlcom& v = structure::vrmlcom();
  v.fmgrid = 0.2f;
  v.fmrmin = {0.0f, 0.0f, 0.0f};
  v.fmrmax = {0.5f, 0.5f, 0.5f};
  runtime::OpenOptions o;
  o.file = "contours.wrl";
  o.status = "REPLACE";
  ASSERT_EQ(runtime::units().open(41, o), 0);
  {
    testsupport::Terminal term("");
    structure::wrvrfor(41);
    const std::string out = term.output();
    EXPECT_EQ(count(out, " please wait\n"), 3u);
    EXPECT_EQ(count(out, "\n Number of contour lines:"), 3u);
    EXPECT_NE(out.find(" Processing slice  26\r"), std::string::npos);
  }
  runtime::units().close(41);
  const std::string text = testsupport::read_file("contours.wrl");
  cryst::Mat3 a, b;
  cryst::amatrx({10, 8, 9}, {90, 105, 90}, a, b);
  const auto atoms = maptest::table("c2c_atoms.txt");
  std::istringstream in(text);
  std::string line;
  int direction = 0, contours = 0, closed = 0, points = 0;
  double sum_err = 0;
  std::vector<std::array<double, 3>> current;
  auto finish = [&] {
    if (current.empty()) return;
    ++contours;
    if (current.front() == current.back()) ++closed;
    current.clear();
  };
  while (std::getline(in, line)) {
    if (line == "   Separator{") ++direction;
    if (line == "   Coordinate3{point[") finish();
    std::array<double, 3> p{};
    if (line.size() == 30 && std::sscanf(line.c_str(), "%lf %lf %lf", &p[0], &p[1], &p[2]) == 3) {
      current.push_back(p);
      ++points;
      // The normal axis: z, x, y for the three directions; on a slice of the 0.2 A grid.
      const int iz = direction == 1 ? 2 : direction == 2 ? 0 : 1;
      const double step = 0.2 / std::array<double, 3>{10, 8, 9}[iz];
      EXPECT_NEAR(p[iz], std::round(p[iz] / step) * step, 6e-5) << line;
      // The level is met within the map's interpolation error (and the slice's, much smaller).
      const double exact = analytic(atoms, a, p), interpolated = on_map_grid(atoms, a, p);
      EXPECT_LT(std::abs(interpolated - 5.0), 0.2) << line;
      EXPECT_LT(std::abs(exact - 5.0), std::abs(exact - interpolated) + 0.2) << line;
      sum_err += std::abs(interpolated - 5.0);
    }
  }
  finish();
  EXPECT_EQ(direction, 3);
  EXPECT_GT(contours, 20);
  EXPECT_GT(closed, 10);
  EXPECT_GT(points, 500);
  EXPECT_LT(sum_err / points, 0.05);
}

TEST_F(FourierMenu, PointsOutsideThePartialMapAreContouredAsZero) {
  // The C 2/c box read as P 1: beyond x = 14/24 nothing is stored; the level closes there.
  testsupport::ExperimentFile e(two_phases("P 1", "c2c_asym"));
  write_file("TEST.FOB", fixture_bytes("c2c_asym.map"));
  menu(e.unit(), 1, "C 0.2 X\n");
  structure::Vrmlcom& v = structure::vrmlcom();
  v.fmrmin = {0.0f, 0.0f, 0.3f};
  v.fmrmax = {1.0f, 1.0f, 0.4f};
  runtime::OpenOptions o;
  o.file = "partial.wrl";
  o.status = "REPLACE";
  ASSERT_EQ(runtime::units().open(41, o), 0);
  {
    testsupport::Terminal term("");
    structure::wrvrfor(41);
  }
  runtime::units().close(41);
  const std::string text = testsupport::read_file("partial.wrl");
  std::istringstream in(text);
  std::string line;
  int beyond = 0, inside = 0;
  while (std::getline(in, line)) {
    std::array<double, 3> p{};
    if (line.size() != 30 || std::sscanf(line.c_str(), "%lf %lf %lf", &p[0], &p[1], &p[2]) != 3) continue;
    // Between the last stored plane and the next slice point the values fall to 0.
    const bool x_stored = p[0] <= 14.0 / 24 + 1e-4 || p[0] >= 22.0 / 24 - 1e-4;
    const bool y_stored = p[1] <= 0.5 + 1e-4;
    (x_stored && y_stored ? inside : beyond)++;
    // Stored: x from -2/24 (22/24) to 14/24, y from 0 to 1/2; a slice step (0.03, 0.0375) beyond at most.
    EXPECT_FALSE(p[0] > 14.0 / 24 + 0.03 + 1e-4 && p[0] < 22.0 / 24 - 0.03 - 1e-4) << line;
    EXPECT_LT(p[1], 0.5 + 0.0375 + 1e-4) << line;
  }
  EXPECT_GT(beyond, 0);
  EXPECT_GT(inside, 0);
}

TEST_F(FourierMenu, SliceArraysGrowWithTheSlice) {
  // 0.1 A on a 20 A cell: 201 x 201 points a slice, beyond a fixed 20000.
  testsupport::ExperimentFile e(two_phases("P 1", "p1_full_m3"));
  write_file("TEST.FOB", fixture_bytes("p1_full_m3.map"));
  menu(e.unit(), 1, "X\n");
  structure::Vrmlcom& v = structure::vrmlcom();
  structure::phasdatcom().abc = {20, 20, 20};
  v.fmgrid = 0.1f;
  v.fmrmin = {0.0f, 0.0f, 0.31f};
  v.fmrmax = {1.0f, 1.0f, 0.32f};
  runtime::OpenOptions o;
  o.file = "big.wrl";
  o.status = "REPLACE";
  ASSERT_EQ(runtime::units().open(41, o), 0);
  testsupport::Terminal term("");
  structure::wrvrfor(41);
  runtime::units().close(41);
  EXPECT_NE(testsupport::read_file("big.wrl").find("IndexedLineSet"), std::string::npos);
}

#ifdef NEMBRALT_PROGRAM
TEST(NembraltFourier, TheSceneWithContoursReadsInTovrmlx3d) {
  testsupport::ScratchDir dir;
  std::string exp = testsupport::read_file(fs::path(SOURCE_DIR) / "samples/cw_xray/SICOR.EXP");
  std::vector<std::string> recs = testsupport::records_of(exp);
  recs.insert(recs.end() - 1, rec(" EXPR FOBSRL", "       527"));
  write_file(dir.path() / "SICOR.EXP", testsupport::keyed_file(recs));
  write_file(dir.path() / "SICOR.FOB", fixture_bytes("p1_full_m3.map"));
  const auto r =
      testsupport::run(NEMBRALT_PROGRAM, {"SICOR"}, "A\nU\n1\n\n\n\n\n\n\nX\nU\nF\nG 0.2\nC 5\nX\nW\n54\nQ\n",
                       dir.path(), {}, 60);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(" A FOBS file has been opened\n"), std::string::npos);
  const std::string wrl = testsupport::read_file(dir.path() / "SICOR.wrl");
  EXPECT_NE(wrl.find("     IndexedLineSet{coordIndex["), std::string::npos);
  EXPECT_EQ(count(wrl, "   Separator{\n   Coordinate3{point["), 3u);
  const std::string cmd =
      "cd '" + dir.path().string() + "' && tovrmlx3d SICOR.wrl --encoding classic > out.x3dv 2> err.txt";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(testsupport::read_file(dir.path() / "err.txt"), "");
  EXPECT_GT(fs::file_size(dir.path() / "out.x3dv"), 1000u);
}

// A box accepted at a coarse grid grows when the map is read again (the grid goes back to 0.3 A): the
// scene is then refused before anything is asked or written, and the menu goes on.
TEST(NembraltFourier, ASceneWithATooLargeBoxIsRefused) {
  testsupport::ScratchDir dir;
  std::string exp = testsupport::read_file(fs::path(SOURCE_DIR) / "samples/cw_xray/SICOR.EXP");
  std::vector<std::string> recs = testsupport::records_of(exp);
  recs.insert(recs.end() - 1, rec(" EXPR FOBSRL", "       527"));
  write_file(dir.path() / "SICOR.EXP", testsupport::keyed_file(recs));
  write_file(dir.path() / "SICOR.FOB", fixture_bytes("p1_full_m3.map"));
  const auto r = testsupport::run(NEMBRALT_PROGRAM, {"SICOR"}, "A\nU\n1\n\n\n\n\n\n\nX\nF\nG 0.5\nR 0 3000 0 1 0 1\nF\nX\nW\nQ\n",
                                  dir.path(), {}, 60);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(" grid points; at most 10000000 are possible: set a smaller range (F, R) ***\n Enter NEMBRALT"
                       " command"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(fs::exists(dir.path() / "SICOR.wrl"));
}
#endif

}  // namespace
