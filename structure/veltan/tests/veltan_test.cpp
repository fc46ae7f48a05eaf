// VELTAN end to end: the real program on the fixture maps in a scratch directory, answers on standard
// input; the peaks listed against numpy's fit of the same grid maxima, the Patterson vector lengths
// against gemmi, the saved records, the files left alone, and the stops.
#ifdef VELTAN_PROGRAM

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>

#include "map_fixture.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using maptest::experiment;
using maptest::fixture_bytes;
using maptest::rec;
using maptest::record_words;
using testsupport::keyed_file;
using testsupport::read_file;
using testsupport::write_file;

// Standard error of a successful run, compared exactly.
const char kOk[] = "STOP VELTAN terminated successfully. statement executed\n";

struct Row {
  int n;
  // length defaults to -1 and is filled only from a fifth column, which the vector listing of a
  // Patterson map has.
  double rho, x, y, z, length = -1;
};

// The rows of the peak listing on the terminal.
std::vector<Row> rows(const std::string& out) {
  std::vector<Row> r;
  // Both headings, for peaks and for vectors, end in " were found", so one search serves both
  // listings.
  const std::size_t at = out.find(" were found\n");
  if (at == std::string::npos) return r;
  std::istringstream in(out.substr(at));
  std::string line;
  // The two reads consume the heading line and the column titles. Rows then run until a line does
  // not start with five numbers.
  std::getline(in, line);
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream s(line);
    Row row{};
    if (!(s >> row.n >> row.rho >> row.x >> row.y >> row.z)) break;
    s >> row.length;
    r.push_back(row);
  }
  return r;
}

std::map<std::string, std::string> records(const fs::path& p) {
  std::map<std::string, std::string> m;
  for (const std::string& r : testsupport::records_of(read_file(p))) {
    // The first 12 characters are the key; the rest, with trailing blanks removed, is the value.
    std::string v = r.substr(12);
    v.erase(v.find_last_not_of(' ') + 1);
    m[r.substr(0, 12)] = v;
  }
  return m;
}

double wrapped(double d) {
  // Distance to the nearest whole number, so 1.02 against 0.02 counts as 0.
  return std::abs(d - std::round(d));
}

// The oracle line (rho, x, y, z [, length]) a peak matches: the same position, modulo whole cells.
const std::vector<double>* match(const std::vector<std::vector<double>>& oracle, const Row& r, double tol) {
  for (const auto& o : oracle)
    if (wrapped(r.x - o[1]) < tol && wrapped(r.y - o[2]) < tol && wrapped(r.z - o[3]) < tol) return &o;
  return nullptr;
}

// A scratch directory with an experiment and its map, and the last run of the program there.
struct Session {
  testsupport::ScratchDir dir;
  testsupport::RunResult result;
  void setup(const std::string& symbol, const std::string& abc, const std::string& angles,
             const std::string& map, const std::string& type, std::vector<std::string> extra = {}) {
    auto recs = experiment(symbol, abc, angles, {{type, record_words(map)}});
    // Extra records go in before the last record and the whole list is then sorted, so the keyed
    // file stays in key order.
    recs.insert(recs.end() - 1, extra.begin(), extra.end());
    std::sort(recs.begin(), recs.end());
    write_file(dir.path() / "TEST.EXP", keyed_file(recs));
    // The map file takes the first three letters of the type: FOBS gives TEST.FOB, PTSN gives
    // TEST.PTS, DELF gives TEST.DEL.
    write_file(dir.path() / ("TEST." + type.substr(0, 3)), fixture_bytes(map + ".map"));
  }
  void run(const std::string& input) {
    result = testsupport::run(VELTAN_PROGRAM, {"TEST"}, input, dir.path(), {}, 30);
  }
};

class Veltan : public ::testing::Test, public Session {};

const char kP1Abc[] = "    7.0000    8.0000    9.0000";
const char kP1Ang[] = "   90.0000   95.0000   90.0000";

TEST_F(Veltan, FindsTheAtomsOfAP1MapAndSavesThem) {
  // A stale peak 7 of phase 1 and a record of phase 2 show what saving removes and what it keeps.
  setup("P 1", kP1Abc, kP1Ang, "p1_full_m1", "FOBS",
        {rec("CRS1  FPK  7", "   0.1   0.2   0.3   9.9"), rec("CRS2  FPK  1", "other phase")});
  const std::string map_before = read_file(dir.path() / "TEST.FOB");
  // Answers: the rho limit 1.0, then 10 peaks and y to save them.
  run("1.0\n10 y\n");
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(result.err, kOk);
  EXPECT_NE(result.out.find(" The range of map values is    0.000 to    9.606\n"), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("\n Min rho =    1.00000  No. of peaks =  10  Peaks saved? Y\n"),
            std::string::npos);
  EXPECT_NE(result.out.find("\n The following peaks were found\n            Rho       X       Y       Z\n"),
            std::string::npos);
  const auto oracle = maptest::table("p1_peaks.txt");
  const std::vector<Row> r = rows(result.out);
  // Though 10 were asked for, the map yields 3 peaks.
  ASSERT_EQ(r.size(), 3u) << result.out;
  for (std::size_t i = 0; i < r.size(); ++i) {
    EXPECT_EQ(r[i].n, static_cast<int>(i) + 1);
    const auto* o = match(oracle, r[i], 2e-4);
    ASSERT_NE(o, nullptr) << r[i].x << " " << r[i].y << " " << r[i].z;
    EXPECT_NEAR(r[i].rho, (*o)[0], 1e-3);
    if (i > 0) {
      // The listing is ordered by descending rho.
      EXPECT_GT(r[i - 1].rho, r[i].rho);
    }
  }
  auto exp = records(dir.path() / "TEST.EXP");
  // Saving drops phase 1's old peak 7 and leaves phase 2's record as it was.
  EXPECT_EQ(exp.count("CRS1  FPK  7"), 0u);
  EXPECT_EQ(exp["CRS2  FPK  1"], "other phase");
  // The header record starts with the map type. Only this prefix and the record's length are
  // checked.
  EXPECT_EQ(exp["CRS1  FPK   "].substr(0, 36), "  Data from a FOBS map processed on ");
  EXPECT_EQ(exp["CRS1  FPK   "].size(), 56u);
  for (int i = 1; i <= 3; ++i) {
    char key[13];
    std::snprintf(key, sizeof key, "CRS1  FPK%3d", i);
    ASSERT_EQ(exp.count(key), 1u) << key;
    const std::string& v = exp[key];
    // Each saved peak is four fields of 10 characters (x, y, z, rho), and these must match the
    // listing.
    EXPECT_NEAR(std::stod(v.substr(0, 10)), r[i - 1].x, 1e-4);
    EXPECT_NEAR(std::stod(v.substr(10, 10)), r[i - 1].y, 1e-4);
    EXPECT_NEAR(std::stod(v.substr(20, 10)), r[i - 1].z, 1e-4);
    EXPECT_NEAR(std::stod(v.substr(30, 10)), r[i - 1].rho, 1e-3);
  }
  EXPECT_EQ(exp.count("CRS1  FPK  4"), 0u);
  // The map file is only read.
  EXPECT_EQ(read_file(dir.path() / "TEST.FOB"), map_before);
  const std::string lst = read_file(dir.path() / "TEST.LST");
  EXPECT_NE(lst.find("\n Phase I.D. Test phase"), std::string::npos);
  EXPECT_NE(lst.find("\n Map type is FOBS\n"), std::string::npos);
  EXPECT_NE(lst.find(" Total CPU time for VELTAN was "), std::string::npos);
}

TEST_F(Veltan, WithoutSavingTheExperimentIsUnchanged) {
  setup("P 1", kP1Abc, kP1Ang, "p1_full_m3", "FOBS");
  const std::string before = read_file(dir.path() / "TEST.EXP");
  // 0 is the rho limit. Then the peak counts 0 and 226 are refused, 225, the largest allowed, is
  // taken, and n declines saving.
  run("0\n0\n226\n225\nn\n");
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(read_file(dir.path() / "TEST.EXP"), before);
  // 0 and 226 are asked again.
  std::size_t n = 0;
  for (std::size_t p = result.out.find("Enter number of peaks"); p != std::string::npos;
       p = result.out.find("Enter number of peaks", p + 1))
    ++n;
  // The prompt appears once for each of 0, 226 and 225.
  EXPECT_EQ(n, 3u);
  EXPECT_NE(result.out.find(" *** ERROR - The number of peaks 226 is not 1 to 225 ***"), std::string::npos);
  EXPECT_NE(result.out.find("No. of peaks = 225  Peaks saved? N"), std::string::npos);
  EXPECT_EQ(rows(result.out).size(), 3u);
}

TEST_F(Veltan, OnePeakPerAtomOfAnAsymmetricUnitMap) {
  setup("C 2/c", "   10.0000    8.0000    9.0000", "   90.0000  105.0000   90.0000", "c2c_asym", "FOBS");
  // All three answers may stand on one line.
  run("1.0 10 N\n");
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  // This map of the asymmetric unit must raise no warning at all.
  EXPECT_EQ(result.out.find("WARNING"), std::string::npos);
  const auto oracle = maptest::table("c2c_peaks.txt");
  const std::vector<Row> r = rows(result.out);
  ASSERT_EQ(r.size(), 2u) << result.out;
  for (const Row& row : r) {
    const auto* o = match(oracle, row, 2e-4);
    ASSERT_NE(o, nullptr) << row.x << " " << row.y << " " << row.z;
    EXPECT_NEAR(row.rho, (*o)[0], 1e-3);
  }
  EXPECT_NEAR(r[0].x, 0.127, 2e-4);
  EXPECT_NEAR(r[1].x, 0.309, 2e-4);
}

TEST_F(Veltan, PattersonVectorsWithTheirLengths) {
  setup("P 21", "    9.0000    7.0000    8.0000", "   90.0000  100.0000   90.0000", "ptsn", "PTSN");
  run("0.5 30 N\n");
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_NE(
      result.out.find(
          "\n The following vectors were found\n            Rho       X       Y       Z         Length\n"),
      std::string::npos);
  const auto oracle = maptest::table("ptsn_peaks.txt");
  const std::vector<Row> r = rows(result.out);
  ASSERT_EQ(r.size(), 10u) << result.out;
  // The origin vector comes first, with length exactly 0 and height 58.
  EXPECT_EQ(r[0].length, 0.0);
  EXPECT_NEAR(r[0].rho, 58.0, 1e-3);
  for (const Row& row : r) {
    const auto* o = match(oracle, row, 1e-3);
    ASSERT_NE(o, nullptr) << row.x << " " << row.y << " " << row.z;
    EXPECT_NEAR(row.rho, (*o)[0], 1e-3);
    // The length of the listed position itself (gemmi), where the oracle has it unwrapped.
    for (const auto& u : oracle)
      if (std::abs(u[1] - row.x) < 1e-3 && std::abs(u[2] - row.y) < 1e-3 && std::abs(u[3] - row.z) < 1e-3) {
        EXPECT_NEAR(row.length, u[4], 0.011) << row.n;
      }
  }
  // The strongest non-origin vector is the 2-fold's 2x, 1/2, 2z.
  EXPECT_NEAR(r[1].x, 0.214, 1e-3);
  EXPECT_NEAR(r[1].y, 0.5, 1e-4);
  EXPECT_NEAR(r[1].length, 5.01, 0.011);
}

TEST_F(Veltan, DifferenceMapPeakAndHole) {
  setup("P 1", kP1Abc, kP1Ang, "delf", "DELF");
  // A negative limit also brings in the hole below -0.5. The peak is listed first and the hole,
  // with negative rho, second.
  run("-0.5 5 Y\n");
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  const std::vector<Row> r = rows(result.out);
  ASSERT_EQ(r.size(), 2u) << result.out;
  const auto oracle = maptest::table("delf_peaks.txt");
  EXPECT_NEAR(r[0].rho, oracle[0][0], 1e-3);
  EXPECT_NEAR(r[0].x, 0.256, 2e-4);
  EXPECT_NEAR(r[1].rho, oracle[1][0], 1e-3);
  EXPECT_LT(r[1].rho, 0);
  EXPECT_NEAR(r[1].x, 0.693, 2e-4);
  EXPECT_NEAR(r[1].y, 0.611, 2e-4);
  EXPECT_NEAR(r[1].z, 0.157, 2e-4);
  auto exp = records(dir.path() / "TEST.EXP");
  EXPECT_EQ(exp["CRS1  FPK   "].substr(0, 36), "  Data from a DELF map processed on ");
  // The hole is saved like a peak, as record 2 with its negative rho.
  EXPECT_NEAR(std::stod(exp["CRS1  FPK  2"].substr(0, 10)), 0.693, 2e-4);
  EXPECT_NEAR(std::stod(exp["CRS1  FPK  2"].substr(30, 10)), oracle[1][0], 1e-3);
  // Without the negative sign the hole is not looked for.
  run("0.5 5 N\n");
  EXPECT_EQ(rows(result.out).size(), 1u);
}

// A P 1 cell of 12 x 12 x 12 divisions (with its closing planes) holding one Gaussian peak of height 2
// centred at grid position c (width 1.2 steps).
void single_peak_map(Session& t, std::array<float, 3> c) {
  const std::string bytes =
      maptest::map_bytes({12, 12, 12}, {0, 0, 0}, {13, 13, 13}, 171, "FOBS", [&](int i, int j, int k) {
        float r2 = 0;
        const std::array<int, 3> g = {i, j, k};
        for (int a = 0; a < 3; ++a) {
          float d = static_cast<float>(g[a]) - c[a];
          // The distance is taken to the nearest periodic image, so the peak continues across the
          // cell edge. With c = 5.5, grid 12 gives d = 6.5, wrapped to -5.5.
          d -= 12.0f * std::round(d / 12.0f);
          r2 += d * d;
        }
        return 2.0f * std::exp(-r2 / (2 * 1.2f * 1.2f));
      });
  // Cell edges of 6 with 12 divisions make one grid step 0.5.
  auto recs =
      experiment("P 1", "    6.0000    6.0000    6.0000", "   90.0000   90.0000   90.0000", {{"FOBS", 171}});
  std::sort(recs.begin(), recs.end());
  write_file(t.dir.path() / "TEST.EXP", keyed_file(recs));
  write_file(t.dir.path() / "TEST.FOB", bytes);
}

// A box from x = -1/2 to 0 whose one peak lies on its lower face at (-1/2, 1/2, 1/2): the fit lacks a
// neighbour and the failure names the position, the negative x with a blank before it.
TEST_F(Veltan, AFailedFitAtANegativePositionIsListedApart) {
  // x runs over 7 planes, -6 to 0, so the peak at i = -6 lies on the lowest plane with no x - 1
  // neighbour.
  const std::string bytes =
      maptest::map_bytes({12, 12, 12}, {-6, 0, 0}, {7, 13, 13}, 93, "FOBS", [](int i, int j, int k) {
        const float r2 = static_cast<float>((i + 6) * (i + 6) + (j - 6) * (j - 6) + (k - 6) * (k - 6));
        return 2.0f * std::exp(-r2 / (2 * 1.2f * 1.2f));
      });
  auto recs = experiment("P 1", "    6.0000    6.0000    6.0000", "   90.0000   90.0000   90.0000", {{"FOBS", 93}});
  std::sort(recs.begin(), recs.end());
  write_file(dir.path() / "TEST.EXP", keyed_file(recs));
  write_file(dir.path() / "TEST.FOB", bytes);
  run("0.5 5 N\n");
  EXPECT_NE(result.out.find(" GAUSSINT failed on peak at -0.50000  0.50000  0.50000  Rho = "), std::string::npos)
      << result.out;
}

TEST_F(Veltan, TwoEqualNeighboursAreBothMaximaAndEachIsFitted) {
  // Centred halfway between x = 5 and x = 6, the two grid points have equal heights. Each counts
  // as a maximum, so the same position is listed twice with the same rho.
  single_peak_map(*this, {5.5f, 4.0f, 7.0f});
  run("0.5 5 N\n");
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  const std::vector<Row> r = rows(result.out);
  ASSERT_EQ(r.size(), 2u) << result.out;
  for (const Row& row : r) {
    EXPECT_NEAR(row.x, 5.5 / 12, 1e-4);
    EXPECT_NEAR(row.y, 4.0 / 12, 1e-4);
    EXPECT_NEAR(row.z, 7.0 / 12, 1e-4);
  }
  EXPECT_EQ(r[0].rho, r[1].rho);
}

TEST_F(Veltan, AValueEqualToTheThresholdIsNotTaken) {
  single_peak_map(*this, {3.0f, 4.0f, 5.0f});
  // The peak at grid (3, 4, 5) has height exactly 2.0. A limit of 2.0 finds nothing, since a value
  // must exceed the limit. A limit of 1.999 finds the peak at x = 3/12 = 0.25.
  run("2.0 5 N\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "STOP VELTR error. No peaks were found statement executed\n");
  run("1.999 5 N\n");
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  const std::vector<Row> r = rows(result.out);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_NEAR(r[0].rho, 2.0, 1e-6);
  EXPECT_NEAR(r[0].x, 0.25, 1e-5);
}

TEST_F(Veltan, AFullTableRaisesTheLimit) {
  setup("P 1", kP1Abc, kP1Ang, "p1_many", "FOBS");
  // More maxima than 5 lie above 0.5 here, so the table fills and the run raises its limit. The 5
  // listed must be the 5 strongest of the oracle.
  run("0.5 5 N\n");
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_NE(result.out.find(" New Rho limit set to"), std::string::npos) << result.out;
  auto oracle = maptest::table("p1_many_peaks.txt");
  // Sorted by descending rho to line up with the listing order.
  std::sort(oracle.begin(), oracle.end(), [](const auto& a, const auto& b) { return a[0] > b[0]; });
  const std::vector<Row> r = rows(result.out);
  ASSERT_EQ(r.size(), 5u) << result.out;
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_NEAR(r[i].rho, oracle[i][0], 1e-3) << i;
    EXPECT_NE(match(oracle, r[i], 2e-4), nullptr) << i;
  }
}

TEST_F(Veltan, APartialMapWarnsAndRefusesAMaximumWithoutItsNeighbours) {
  setup("P 1", kP1Abc, kP1Ang, "p1_part", "FOBS");
  run("1.0 10 N\n");
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("\n WARNING...  Part of the unit cell is not included in the KOLPMAR.\n"),
            std::string::npos)
      << result.out;
  // The maximum at x = 0.5 lacks neighbours in this partial map, so its fit fails and it is
  // reported apart. Every listed peak lies below 0.5.
  EXPECT_NE(result.out.find(" GAUSSINT failed on peak at  0.50000  0.50000  0.50000  Rho = "), std::string::npos)
      << result.out;
  for (const Row& row : rows(result.out)) EXPECT_LT(row.x, 0.5);
}

TEST(VeltanStops, EveryStopLeavesTheExperimentAlone) {
  // prepare builds the scratch directory and input is fed on standard input. out must appear in
  // standard output, and err is compared with standard error.
  struct Case {
    const char* what;
    std::function<void(Session&)> prepare;
    const char* input;
    const char* out;
    const char* err;
  } cases[] = {
      {"quit",
       [](Session& t) {
         t.setup("P 1", kP1Abc, kP1Ang, "p1_full_m3", "FOBS");
         // The difference map file adds DELF to the choice offered.
         write_file(t.dir.path() / "TEST.DEL", fixture_bytes("delf.map"));
       },
       "quit\n", "Enter map type wanted (FOBS,DELF,QUIT)",
       "STOP Run terminated in OPNFMP statement executed\n"},
      {"no map",
       [](Session& t) {
         t.setup("P 1", kP1Abc, kP1Ang, "p1_full_m3", "FOBS");
         fs::remove(t.dir.path() / "TEST.FOB");
       },
       "", "No Fourier map file found", "STOP VELTAN: no Fourier map to search statement executed\n"},
      {"a map that cannot be opened is named with its error before the type is asked",
       [](Session& t) {
         t.setup("P 1", kP1Abc, kP1Ang, "p1_full_m3", "FOBS");
         fs::remove(t.dir.path() / "TEST.FOB");
         // A directory stands where the map file should be.
         fs::create_directory(t.dir.path() / "TEST.FOB");
       },
       "quit\n", " Cannot read TEST.FOB: Is a directory\n TEST.FOB is a folder, not a file; it stays as it is\n Enter map type wanted (FOBS,QUIT)",
       "STOP Run terminated in OPNFMP statement executed\n"},
      {"a map that is a link to itself is no missing map: it is named with its error",
       [](Session& t) {
         t.setup("P 1", kP1Abc, kP1Ang, "p1_full_m3", "FOBS");
         fs::remove(t.dir.path() / "TEST.FOB");
         // The link points at itself.
         fs::create_symlink("TEST.FOB", t.dir.path() / "TEST.FOB");
       },
       "quit\n", " Cannot read TEST.FOB: Too many levels of symbolic links\n Enter map type wanted (FOBS,QUIT)",
       "STOP Run terminated in OPNFMP statement executed\n"},
      {"a map that is a dangling link is named with its error",
       [](Session& t) {
         t.setup("P 1", kP1Abc, kP1Ang, "p1_full_m3", "FOBS");
         fs::remove(t.dir.path() / "TEST.FOB");
         fs::create_symlink("GONE.FOB", t.dir.path() / "TEST.FOB");
       },
       "quit\n", " Cannot read TEST.FOB: No such file or directory\n Enter map type wanted (FOBS,QUIT)",
       "STOP Run terminated in OPNFMP statement executed\n"},
      {"no phase",
       [](Session& t) {
         auto recs = experiment("P 1", kP1Abc, kP1Ang, {{"FOBS", record_words("p1_full_m3")}});
         // Drops the third record before sorting; the run then reports the CRS0  ABC record.
         recs.erase(recs.begin() + 2);
         std::sort(recs.begin(), recs.end());
         write_file(t.dir.path() / "TEST.EXP", keyed_file(recs));
         write_file(t.dir.path() / "TEST.FOB", fixture_bytes("p1_full_m3.map"));
       },
       "1 5 N\n", " ISAM record with KEY = \"CRS0  ABC\" has problems.", ""},
      {"no angles",
       [](Session& t) {
         auto recs = experiment("P 1", kP1Abc, kP1Ang, {{"FOBS", record_words("p1_full_m3")}});
         recs.erase(std::remove_if(recs.begin(), recs.end(),
                                   [](const std::string& r) { return r.rfind("CRS1  ANGLES", 0) == 0; }),
                    recs.end());
         std::sort(recs.begin(), recs.end());
         write_file(t.dir.path() / "TEST.EXP", keyed_file(recs));
         write_file(t.dir.path() / "TEST.FOB", fixture_bytes("p1_full_m3.map"));
       },
       "1 5 Y\n", " ISAM record with KEY = \"CRS1  ANGLES\" has problems.", ""},
      {"truncated map",
       [](Session& t) {
         t.setup("P 1", kP1Abc, kP1Ang, "p1_full_m3", "FOBS");
         std::string b = fixture_bytes("p1_full_m3.map");
         // Half the bytes, less than the header promises.
         write_file(t.dir.path() / "TEST.FOB", b.substr(0, b.size() / 2));
       },
       "1 5 N\n", "TEST.FOB: file shorter than its header promises",
       "STOP Unusable Fourier map file statement executed\n"},
      {"bad symbol", [](Session& t) { t.setup("X 9 9", kP1Abc, kP1Ang, "p1_full_m3", "FOBS"); }, "1 5 N\n",
       "space group symbol of phase 1 cannot be interpreted",
       "STOP VELTR error. Bad space group statement executed\n"},
      {"input ends", [](Session& t) { t.setup("P 1", kP1Abc, kP1Ang, "p1_full_m3", "FOBS"); }, "1\n",
       "Enter number of peaks", nullptr},
      {"a kept answer for the number of peaks is asked again on a new line until the input ends",
       [](Session& t) { t.setup("P 1", kP1Abc, kP1Ang, "p1_full_m3", "FOBS"); }, "1.0 /\n/\n,\n",
       " *** ERROR - The number of peaks 0 is not 1 to 225 ***\n Enter number of peaks", nullptr},
      {"no peaks", [](Session& t) { t.setup("P 1", kP1Abc, kP1Ang, "p1_full_m3", "FOBS"); }, "50 5 Y\n",
       "Peaks saved? Y", "STOP VELTR error. No peaks were found statement executed\n"},
  };
  for (const Case& c : cases) {
    // A fresh Session per case gives each case its own scratch directory.
    Session t;
    c.prepare(t);
    const std::string before = read_file(t.dir.path() / "TEST.EXP");
    t.run(c.input);
    EXPECT_EQ(t.result.status, 1) << c.what << t.result.out << t.result.err;
    EXPECT_NE(t.result.out.find(c.out), std::string::npos) << c.what << t.result.out;
    // nullptr skips the check, while an empty string requires standard error to be empty.
    if (c.err) {
      EXPECT_EQ(t.result.err, c.err) << c.what;
    }
    // Every stop must leave TEST.EXP byte for byte as before, including the no peaks case, which
    // had answered Y to saving.
    EXPECT_EQ(read_file(t.dir.path() / "TEST.EXP"), before) << c.what;
  }
}

}  // namespace

#endif
