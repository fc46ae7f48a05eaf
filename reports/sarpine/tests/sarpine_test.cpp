// SARPINE on the refined experiment of scripts/gen_report_fixtures.py: principal values, their
// standard deviations, the axis angles and Ueqv read back from the listing against numpy.
#include "reports/sarpine/sarpine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "reports/lsresults/tests/damaged_cmt.h"
#include "reports/lsresults/tests/refused_phases.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;

struct Axis {
  double root, sd;
  std::array<double, 3> angles;
};
using AtomKey = std::string;  // label

std::vector<std::vector<std::string>> rows(const std::string& file) {
  std::ifstream in(std::string(FIXTURE_DIR) + "/" + file);
  std::vector<std::vector<std::string>> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    std::vector<std::string> f;
    std::string x;
    while (s >> x) f.push_back(x);
    out.push_back(f);
  }
  return out;
}

// The ellipsoid blocks of a listing by atom label, axes in printed order (values back from *100).
std::map<AtomKey, std::vector<Axis>> blocks(const std::string& text,
                                            std::map<AtomKey, double>* ueqv = nullptr) {
  std::map<AtomKey, std::vector<Axis>> out;
  static const std::regex atom(R"( Atom name : (\S+) +Sequence no\.)");
  static const std::regex axis(
      R"(^ ([123]) *(-?\d+\.\d{3}) *(\d+\.\d{3}) +(\d+\.\d) +0\.0 +(\d+\.\d) +0\.0 +(\d+\.\d) +0\.0$)");
  static const std::regex ueq(R"( 100\*Ueqv = *(-?\d+\.\d\d) +defined)");
  std::istringstream in(text);
  std::string line, current;
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, atom)) current = m[1];
    if (std::regex_match(line, m, axis)) {
      out[current].push_back({std::stod(m[2]) / 100,
                              std::stod(m[3]) / 100,
                              {std::stod(m[4]), std::stod(m[5]), std::stod(m[6])}});
    }
    if (ueqv && std::regex_search(line, m, ueq)) (*ueqv)[current] = std::stod(m[1]) / 100;
  }
  return out;
}

const std::map<std::string, std::string> kLabels = {
    {"1 1", "FE1"}, {"1 3", "O3"}, {"2 1", "N1"}, {"3 1", "AL1"}, {"4 1", "MG1"}};

class Sarpine : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* f : {"R.EXP", "R.CMT"}) fs::copy_file(fs::path(FIXTURE_DIR) / f, dir_.path() / f);
  }
  testsupport::RunResult run(const std::vector<std::string>& args, const std::string& input) {
    auto r = testsupport::run(SARPINE_PROGRAM, args, input, dir_.path());
    for (const char* f : {"R.EXP", "R.CMT"}) {
      EXPECT_EQ(testsupport::read_file(dir_.path() / f), testsupport::read_file(fs::path(FIXTURE_DIR) / f))
          << f;
    }
    return r;
  }
  testsupport::ScratchDir dir_;
};

TEST_F(Sarpine, PrincipalAxesAgainstNumpy) {
  const auto r = run({"R"}, "");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  const std::string lst = testsupport::read_file(dir_.path() / "R.LST");
  std::map<AtomKey, double> ueqv;
  const auto got = blocks(lst, &ueqv);
  std::map<AtomKey, std::vector<Axis>> want;
  for (const auto& f : rows("ellipsoids.tsv")) {
    want[kLabels.at(f[0] + " " + f[1])].push_back(
        {std::stod(f[3]), std::stod(f[4]), {std::stod(f[5]), std::stod(f[6]), std::stod(f[7])}});
  }
  ASSERT_EQ(got.size(), want.size());  // the isotropic atom O2 gives nothing
  for (const auto& [label, axes] : want) {
    SCOPED_TRACE(label);
    ASSERT_EQ(got.at(label).size(), 3u);
    std::vector<Axis> g = got.at(label);
    std::sort(g.begin(), g.end(), [](const Axis& a, const Axis& b) { return a.root < b.root; });
    // Axes are defined only where the principal values differ: the cubic and hexagonal atoms have
    // equal values, whose axes and their deviations any basis of the plane serves.
    const bool distinct = axes[1].root - axes[0].root > 1e-4 && axes[2].root - axes[1].root > 1e-4;
    for (std::size_t j = 0; j < 3; ++j) {
      EXPECT_NEAR(g[j].root, axes[j].root, 6e-6);
      if (!distinct) continue;
      EXPECT_NEAR(g[j].sd, axes[j].sd, 6e-6);
      // An axis and its opposite are one axis: the angles or their supplements.
      double same = 0, opposite = 0;
      for (std::size_t i = 0; i < 3; ++i) {
        same = std::max(same, std::fabs(g[j].angles[i] - axes[j].angles[i]));
        opposite = std::max(opposite, std::fabs(g[j].angles[i] - (180.0 - axes[j].angles[i])));
      }
      EXPECT_LT(std::min(same, opposite), 0.1) << j;
    }
  }
  for (const auto& f : rows("atoms.tsv")) {
    EXPECT_NEAR(ueqv.at(kLabels.at(f[0] + " " + f[1])), std::stod(f[2]), 6e-5);
  }
  // The terminal has one line an atom; the non-positive one gives its roots.
  EXPECT_NE(r.out.find(" Atom FE1      100*Ueqv =   1.21\n"), std::string::npos);
  EXPECT_NE(r.out.find("\n Atom O3       Ellipsoid is non-positive definite.  Roots*100 are  -0.25"),
            std::string::npos);
  EXPECT_EQ(r.out.find("Atom O2 "), std::string::npos);
  EXPECT_NE(lst.find(" MORDAX was run on Refinement of the test structures, final      9"),
            std::string::npos);
}

// The cell line of every phase: three lengths and three angle cosines, each with a blank before it,
// also the negative cosines of the monoclinic and triclinic phases; and the first page header names
// the program.
TEST_F(Sarpine, CellConstantsAreSeparatedAndThePageHeaderNamesTheProgram) {
  const auto r = run({"R"}, "");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string lst = testsupport::read_file(dir_.path() / "R.LST");
  EXPECT_NE(lst.find(" SARPINE  Version Linux6 "), std::string::npos) << lst.substr(0, 300);
  EXPECT_EQ(lst.find("         Version "), std::string::npos);
  const std::string label = " The cell constants are";
  const struct {
    double a, b, c, alpha, beta, gamma;
  } cells[] = {{5.43, 6.21, 7.10, 90.0, 101.5, 90.0}, {4.10, 5.20, 6.30, 80.0, 95.0, 105.0}};
  std::size_t at = 0;
  for (const auto& cell : cells) {
    at = lst.find(label, at);
    ASSERT_NE(at, std::string::npos);
    const std::string line = lst.substr(at + label.size(), lst.find('\n', at) - at - label.size());
    at += label.size();
    ASSERT_EQ(line.size(), 3u * 10 + 3 * 11) << line;
    const double want[6] = {cell.a, cell.b, cell.c, std::cos(cell.alpha * M_PI / 180), std::cos(cell.beta * M_PI / 180),
                            std::cos(cell.gamma * M_PI / 180)};
    for (int k = 0; k < 6; ++k) {
      const std::size_t from = k < 3 ? 10u * k : 30u + 11u * (k - 3);
      const std::string field = line.substr(from, k < 3 ? 10 : 11);
      EXPECT_EQ(field[0], ' ') << line;
      EXPECT_NEAR(std::stod(field), want[k], 1e-6) << field;
    }
  }
}

// A strongly non-positive ellipsoid (a large U12 against small U11 and U22) has a root of about -29
// (times 100): the listed axis line and the terminal's roots keep a blank before every number.
TEST_F(Sarpine, LargeNegativeRootsAreSeparated) {
  std::string exp = testsupport::read_file(dir_.path() / "R.EXP");
  const std::string record = "CRS1  AT  3B   0.00400   0.02000   0.01500   0.01200";
  const std::size_t at = exp.find(record);
  ASSERT_NE(at, std::string::npos);
  exp.replace(at, record.size(), "CRS1  AT  3B   0.00400   0.02000   0.01500   0.30000");
  testsupport::write_file(dir_.path() / "R.EXP", exp);
  const auto r = testsupport::run(SARPINE_PROGRAM, {"R"}, "", dir_.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string lst = testsupport::read_file(dir_.path() / "R.LST");
  EXPECT_NE(lst.find("\n I   <u(i)>   SD      make with the real lattice axes\n"
                     "        *100         A      SD     B      SD     C      SD"),
            std::string::npos)
      << lst;
  const auto o3 = blocks(lst).at("O3");
  ASSERT_EQ(o3.size(), 3u);
  double lowest = 0;
  for (const Axis& a : o3) lowest = std::min(lowest, a.root);
  EXPECT_LT(lowest, -0.1);
  // Every axis line of the listing: the number, the root, its SD and six angle columns, each apart.
  static const std::regex apart(R"(^ [123] +-?\d+\.\d{3} +\d+\.\d{3}( +\d+\.\d){6}$)");
  std::istringstream in(lst);
  int lines = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.size() < 3 || line[0] != ' ' || line[1] < '1' || line[1] > '3' || line[2] != ' ') continue;
    if (line.find('.') == std::string::npos) continue;
    EXPECT_TRUE(std::regex_match(line, apart)) << line;
    ++lines;
  }
  EXPECT_EQ(lines, 15);
  static const std::regex roots(R"(Roots\*100 are +(-?\d+\.\d\d) +(-?\d+\.\d\d) +(-?\d+\.\d\d)\n)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, roots)) << r.out;
  EXPECT_LT(std::min({std::stod(m[1]), std::stod(m[2]), std::stod(m[3])}), -10.0) << r.out;
}

TEST_F(Sarpine, TerminalListingShowsTheInputAndCovariances) {
  const auto r = run({}, "R\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto lines = rows("cov_1_1.tsv");
  const auto at = r.out.find(" The covariance terms are\n");
  ASSERT_NE(at, std::string::npos);
  std::istringstream in(r.out.substr(at + 26));
  for (std::size_t k = 0; k < 6; ++k) {
    int iup = 0;
    in >> iup;
    EXPECT_EQ(iup, std::stoi(lines[0][k]));
    for (std::size_t i = 0; i < 6; ++i) {
      double c = 0;
      in >> c;
      const double want = std::stod(lines[1 + k][i]);
      EXPECT_NEAR(c, want, 0.006 * std::fabs(want) + 1e-13) << k << " " << i;
    }
  }
  EXPECT_NE(r.out.find(" The input u(i,j) matrix\n    0.01100000    0.00100000    0.00200000\n"),
            std::string::npos);
  // With the listing on the terminal the non-positive atom gets the Ueqv line only.
  EXPECT_EQ(r.out.find("non-positive"), std::string::npos);
  EXPECT_NE(r.out.find(" Atom O3       100*Ueqv ="), std::string::npos);
}

TEST_F(Sarpine, WithoutCovarianceEverySdIsZero) {
  fs::remove(dir_.path() / "R.CMT");
  const auto r = testsupport::run(SARPINE_PROGRAM, {"R"}, "", dir_.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto got = blocks(testsupport::read_file(dir_.path() / "R.LST"));
  ASSERT_EQ(got.size(), 5u);
  for (const auto& [label, axes] : got) {
    for (const Axis& a : axes) EXPECT_EQ(a.sd, 0.0) << label;
  }
}

// A covariance file that is there but damaged is named in the listing with its fault, once, before the
// phases; every sd is then 0, as without the file.
TEST_F(Sarpine, DamagedCovarianceFileIsNamed) {
  const std::string good = testsupport::read_file(dir_.path() / "R.CMT");
  for (const lsresults_test::DamagedCmt& c : lsresults_test::damaged_cmts(good)) {
    SCOPED_TRACE(c.what);
    fs::remove(dir_.path() / "R.LST");
    testsupport::write_file(dir_.path() / "R.CMT", c.bytes);
    const auto r = testsupport::run(SARPINE_PROGRAM, {"R"}, "", dir_.path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(testsupport::read_file(dir_.path() / "R.CMT"), c.bytes);
    const std::string listing = testsupport::read_file(dir_.path() / "R.LST");
    const std::string line = "\n The CMT file R.CMT is damaged" + c.fault + "\n\n";
    const std::size_t at = listing.find(line);
    EXPECT_NE(at, std::string::npos) << listing;
    EXPECT_EQ(listing.find(line, at + 1), std::string::npos);
    EXPECT_LT(at, listing.find(" The cell constants are"));
    const auto got = blocks(listing);
    ASSERT_EQ(got.size(), 5u);
    for (const auto& [label, axes] : got) {
      for (const Axis& a : axes) EXPECT_EQ(a.sd, 0.0) << label;
    }
  }
}

// A covariance file that is there but cannot be opened stops the run: a LST without su must not pass
// for one of a refinement without the file.
TEST_F(Sarpine, CovarianceFileThatCannotBeOpenedStopsTheRun) {
  lsresults_test::expect_unopenable_cmt_stops(SARPINE_PROGRAM, dir_.path());
}

TEST_F(Sarpine, FailedSeekOfTheCovarianceFileStopsTheRun) {
  lsresults_test::expect_failed_cmt_seek_stops(SARPINE_PROGRAM, dir_.path());
}

// A phase the loader refuses stops the run with status 1 and says why on the terminal as well as in the
// listing file; with the listing on the terminal it is said once.
TEST_F(Sarpine, RefusedPhaseIsNamedOnTheTerminal) {
  for (const lsresults_test::RefusedPhase& c : lsresults_test::kRefusedPhases) {
    SCOPED_TRACE(c.key);
    testsupport::ScratchDir dir;
    lsresults_test::place_refused(FIXTURE_DIR, dir.path(), c);
    const std::string line = std::string(c.message) + "\n";
    auto r = testsupport::run(SARPINE_PROGRAM, {"R"}, "", dir.path());
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(r.out.ends_with(line)) << r.out;
    EXPECT_NE(testsupport::read_file(dir.path() / "R.LST").find(line), std::string::npos);
    r = testsupport::run(SARPINE_PROGRAM, {}, "R\n", dir.path());
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(r.out.ends_with(line)) << r.out;
    EXPECT_EQ(r.out.find(line), r.out.size() - line.size()) << r.out;
  }
}

// An experiment without its end record stops every program at the start-up, which names the file and
// where it ends, and leaves it as it is: a program that only reads it, and one that changes it.
TEST(IncompleteExperiment, IsNamedWithWhereItEnds) {
  const std::string whole = testsupport::read_file(fs::path(FIXTURE_DIR) / "R.EXP");
  struct Case {
    const char* name;
    std::string bytes;
    const char* cause;
  } cases[] = {{"empty", "", "the file is empty"},
               {"cut after record 12", whole.substr(0, 82 * 12), "the file ends after record 12"},
               {"cut inside record 13", whole.substr(0, 82 * 12 + 40), "the file ends inside record 13"}};
  for (const char* program : {SARPINE_PROGRAM, DARVILO_PROGRAM}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(program) + ", " + c.name);
      testsupport::ScratchDir dir;
      testsupport::write_file(dir.path() / "R.EXP", c.bytes);
      const auto r = testsupport::run(program, {"R"}, "", dir.path());
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_NE(r.out.find(" *** ERROR - Experiment file is incomplete ***\n Cannot read R.EXP: " +
                           std::string(c.cause) + "\n"),
                std::string::npos)
          << r.out;
      EXPECT_EQ(testsupport::read_file(dir.path() / "R.EXP"), c.bytes);
    }
  }
}

TEST(SarpineProduct, GeneralProductByColumns) {
  // a 2 x 3, b 2 x 2: c = b a.
  const std::array<float, 6> a = {1, 2, 3, 4, 5, 6};  // columns (1,2) (3,4) (5,6)
  const std::array<float, 4> b = {1, 0, 1, 1};        // [[1,1],[0,1]]
  std::array<float, 6> c{};
  reports::prodgmm(a, b, c, 2, 3, 2);
  EXPECT_EQ(c, (std::array<float, 6>{3, 2, 7, 4, 11, 6}));
  std::array<float, 6> z{9, 9, 9, 9, 9, 9};
  reports::prodgmm(a, b, z, 0, 3, 2);
  EXPECT_EQ(z, (std::array<float, 6>{}));
}

}  // namespace
