// LUNDRIVE on the refined experiment of scripts/gen_report_fixtures.py: the value(su) rule, the lattice
// pieces of each Laue class, V and sigma(V) against numpy's determinant and gradient, Ueq against the
// trace of the Cartesian tensor, and the file handling (NAME.TBL only grows, NAME.EXP is untouched).
#include "reports/lundrive/lundrive.h"

#include <gtest/gtest.h>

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
#include "reports/lsresults/tests/stopped_part.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;

TEST(LundriveValues, DecimalsDigitsAndText) {
  struct Case {
    float value, su, floor;
    int nd, digits;
    std::string text;  // in the narrowest field
  } cases[] = {
      {5.43f, 0.0023f, 1e-6f, 4, 23, "5.4300(23)"}, {5.43f, 0.0004f, 1e-6f, 4, 4, "5.4300(4)"},
      {101.5f, 0.02f, 1e-6f, 3, 20, "101.500(20)"}, {0.9f, 0.0f, 0.01f, 3, 0, "0.900(0)"},
      {12.0f, 3.4f, 1e-6f, 1, 34, "12.0(34)"},      {7.0f, 123.4f, 1e-6f, 1, 1234, "7.0(1234)"},
  };
  for (const auto& c : cases) {
    const int nd = reports::esd_decimals(c.su, c.floor);
    EXPECT_EQ(nd, c.nd) << c.su;
    const int digits = reports::esd_digits(c.su, nd);
    EXPECT_EQ(digits, c.digits) << c.su;
    EXPECT_EQ(reports::value_with_su(c.value, 1, nd, digits), c.text);
  }
  // A displacement term with one decimal of uncertainty has none left after the factor 100: whole
  // units and the digits in those units, never asterisks.
  EXPECT_EQ(reports::value_with_su(1234.7f, 6, -1, 47), " 1235.(5)");
}

// Values of the files that are no numbers, infinite or huge: the decimals fall back to the floor's,
// the digits are 0 or bounded, and the text says what the value is; no conversion overflows.
TEST(LundriveValues, ValuesThatAreNoNumbersOrHuge) {
  const float nan = std::nanf(""), inf = HUGE_VALF;
  struct Case {
    float value, su;
    int nd, digits;
    std::string text;
  } cases[] = {
      {5.43f, nan, 7, 0, "5.4299998(0)"},
      {5.43f, inf, 1, 1000000000, "5.4(******)"},
      {5.43f, 1e30f, 1, 1000000000, "5.4(******)"},
      {5.43f, -1e30f, 7, -1000000000, "5.4299998(*)"},
      {inf, 0.01f, 3, 10, "  Inf(10)"},
      {nan, 0.01f, 3, 10, "  NaN(10)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.su);
    const int nd = reports::esd_decimals(c.su, 1e-6f);
    EXPECT_EQ(nd, c.nd);
    const int digits = reports::esd_digits(c.su, nd);
    EXPECT_EQ(digits, c.digits);
    EXPECT_EQ(reports::value_with_su(c.value, 1, nd, digits), c.text);
  }
}

std::map<int, std::vector<double>> table(const std::string& file) {
  std::ifstream in(std::string(FIXTURE_DIR) + "/" + file);
  std::map<int, std::vector<double>> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    int key = 0;
    s >> key;
    int atom = 0;
    if (file == "atoms.tsv") {
      s >> atom;
      key = key * 100 + atom;
    }
    double x;
    while (s >> x) out[key].push_back(x);
  }
  return out;
}

class Lundrive : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* f : {"R.EXP", "R.CMT"}) fs::copy_file(fs::path(FIXTURE_DIR) / f, dir_.path() / f);
  }
  testsupport::RunResult run() {
    auto r = testsupport::run(LUNDRIVE_PROGRAM, {"R"}, "", dir_.path());
    EXPECT_EQ(testsupport::read_file(dir_.path() / "R.EXP"),
              testsupport::read_file(fs::path(FIXTURE_DIR) / "R.EXP"));
    return r;
  }
  std::string tbl() { return testsupport::read_file(dir_.path() / "R.TBL"); }
  testsupport::ScratchDir dir_;
};

// The blocks of the table file, one a phase, from " Lattice constants are".
std::vector<std::string> phase_blocks(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = text.find(" Lattice constants are");
  while (at != std::string::npos) {
    const std::size_t next = text.find(" Lattice constants are", at + 1);
    out.push_back(text.substr(at, next == std::string::npos ? std::string::npos : next - at));
    at = next;
  }
  return out;
}

TEST_F(Lundrive, LatticeVolumeAndAtoms) {
  const auto r = run();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "STOP LUNDRIVEC successful completion statement executed\n");
  EXPECT_NE(r.out.find(" The tables will be written to R.TBL\n"), std::string::npos);
  const std::string t = tbl();
  const auto blocks = phase_blocks(t);
  ASSERT_EQ(blocks.size(), 4u);
  // Pieces by class: monoclinic b (beta refined), triclinic (all), cubic (b, c tied; angles 90),
  // hexagonal (b tied, gamma 120).
  EXPECT_NE(blocks[0].find("\n  a =  5.4300(10)  b =  6.2100(20)  c =  7.1000(30) \n  Alpha =  90     Beta = "
                           " 101.500(20)  Gamma =  90  \n"),
            std::string::npos);
  EXPECT_NE(blocks[1].find("  Alpha =  80.000(10)   Beta =  95.000(20)  Gamma =  105.000(15)\n"),
            std::string::npos);
  EXPECT_NE(
      blocks[2].find("\n  a =  4.0500(7)  b = A  c = A \n  Alpha =  90     Beta =  90    Gamma =  90  \n"),
      std::string::npos);
  EXPECT_NE(blocks[3].find("  b = A  c =  5.2100(9) \n  Alpha =  90     Beta =  90    Gamma =  120 \n"),
            std::string::npos);
  // V and sigma(V): numpy's determinant and its gradient over the independent quantities (the
  // triclinic cell is left out: there the propagation is the usual first-order one of each angle).
  const auto cells = table("cells.tsv");
  static const std::regex volume(R"( Cell volume = *(\d+\.\d+)\((\d+)\))");
  for (int p : {1, 3, 4}) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(blocks[static_cast<std::size_t>(p - 1)], m, volume)) << p;
    const std::string v = m[1];
    const int decimals = static_cast<int>(v.size() - v.find('.') - 1);
    const double unit = std::pow(10.0, -decimals);
    EXPECT_NEAR(std::stod(v), cells.at(p)[0], 0.51 * unit) << p;
    EXPECT_NEAR(std::stoi(m[2]) * unit, cells.at(p)[1], 0.51 * unit + 0.01 * cells.at(p)[1]) << p;
  }
  // Ueq of the anisotropic atoms, with its star; the isotropic atom with its su and no star.
  const auto ueq = table("atoms.tsv");
  static const std::regex row(R"(\n  (\S+) +\S+ +\S+ +\S+ +(\d+\.\d\d)\* )");
  std::map<std::string, double> got;
  for (std::sregex_iterator i(t.begin(), t.end(), row), e; i != e; ++i)
    got[(*i)[1]] = std::stod((*i)[2]) / 100;
  const std::map<int, std::string> labels = {
      {101, "FE1"}, {103, "O3"}, {201, "N1"}, {301, "AL1"}, {401, "MG1"}};
  for (const auto& [key, values] : ueq) EXPECT_NEAR(got.at(labels.at(key)), values[0], 5.1e-5) << key;
  EXPECT_NE(t.find("  O2        0.40000(15)   0.500000      0.600000       2.100(13)       1      4   O     2 "
                   "1.0000\n"),
            std::string::npos);
  EXPECT_NE(t.find("  O2         2.100(13)    2.10         2.10         0.00         0.00         0.00"),
            std::string::npos);
  EXPECT_NE(t.find(" MORDAX was run Refinement of the test structures, final      9\n"), std::string::npos);
  EXPECT_NE(t.find(" Maximum number of cycles is    5\n"), std::string::npos);
}

// A label of all eight characters before a negative x and a negative U11: both keep a blank before
// them, and the headers stand over their columns.
TEST_F(Lundrive, FullLabelsKeepABlankBeforeNegativeNumbers) {
  std::string exp = testsupport::read_file(dir_.path() / "R.EXP");
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"CRS1  AT  2A  O          0.40000   0.50000   0.60000   1.00000O2        ",
            "CRS1  AT  2A  O         -0.40000   0.50000   0.60000   1.00000ABCDEFGH  "},
           {"CRS1  AT  3A  O          0.25000   0.12500   0.40000   1.00000O3        ",
            "CRS1  AT  3A  O          0.25000   0.12500   0.40000   1.00000OXYGEN03  "},
           {"CRS1  AT  3B   0.00400", "CRS1  AT  3B  -0.20400"}}) {
    const std::size_t at = exp.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    exp.replace(at, from.size(), to);
  }
  testsupport::write_file(dir_.path() / "R.EXP", exp);
  const auto r = testsupport::run(LUNDRIVE_PROGRAM, {"R"}, "", dir_.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string t = tbl();
  EXPECT_NE(t.find("\n  ABCDEFGH -0.40000(15)   0.500000      0.600000 "), std::string::npos) << t;
  EXPECT_NE(t.find("\n  OXYGEN03 -20.40"), std::string::npos) << t;
  EXPECT_NE(t.find("\n  Name          X             Y             Z         Ui/Ue*100    Site sym"), std::string::npos)
      << t;
  EXPECT_NE(t.find("\n  Name         U11          U22          U33"), std::string::npos) << t;
}

TEST_F(Lundrive, WithoutCovarianceOrRunRecordAndTheTableOnlyGrows) {
  fs::remove(dir_.path() / "R.CMT");
  std::string exp = testsupport::read_file(dir_.path() / "R.EXP");
  const auto at = exp.find("  MRDX  RUN ");
  exp.replace(at, 12, "  MRDX  XXX ");
  testsupport::write_file(dir_.path() / "R.EXP", exp);
  auto r = testsupport::run(LUNDRIVE_PROGRAM, {"R"}, "", dir_.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string first = tbl();
  EXPECT_EQ(first.find("MORDAX was run"), std::string::npos);
  EXPECT_EQ(first.find("Least-Squares controls"), std::string::npos);
  std::size_t count = 0;
  for (std::size_t p = first.find(" The CMT file for this cycle was not found."); p != std::string::npos;
       p = first.find(" The CMT file for this cycle was not found.", p + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 4u);
  r = testsupport::run(LUNDRIVE_PROGRAM, {"R"}, "", dir_.path());
  ASSERT_EQ(r.status, 0);
  const std::string second = tbl();
  ASSERT_GT(second.size(), first.size());
  EXPECT_EQ(second.substr(0, first.size()), first);
}

// A covariance file that is there but damaged is named in the table with its fault, never called missing;
// the run ends normally with the values the loader gives without it.
TEST_F(Lundrive, DamagedCovarianceFileIsNamed) {
  const std::string good = testsupport::read_file(dir_.path() / "R.CMT");
  for (const lsresults_test::DamagedCmt& c : lsresults_test::damaged_cmts(good)) {
    SCOPED_TRACE(c.what);
    fs::remove(dir_.path() / "R.TBL");
    testsupport::write_file(dir_.path() / "R.CMT", c.bytes);
    const auto r = run();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(testsupport::read_file(dir_.path() / "R.CMT"), c.bytes);
    const std::string t = tbl();
    const std::string line = "\n The CMT file R.CMT is damaged" + c.fault + "\n\n";
    std::size_t count = 0;
    for (std::size_t p = t.find(line); p != std::string::npos; p = t.find(line, p + 1)) ++count;
    EXPECT_EQ(count, 4u) << t;
    EXPECT_EQ(t.find("not found"), std::string::npos);
  }
}

// A covariance file that is there but cannot be opened stops the run: a TBL without su must not pass
// for one of a refinement without the file.
TEST_F(Lundrive, CovarianceFileThatCannotBeOpenedStopsTheRun) {
  lsresults_test::expect_unopenable_cmt_stops(LUNDRIVE_PROGRAM, dir_.path());
}

TEST_F(Lundrive, FailedSeekOfTheCovarianceFileStopsTheRun) {
  lsresults_test::expect_failed_cmt_seek_stops(LUNDRIVE_PROGRAM, dir_.path());
}

// A run that stops on bad input once its table part has begun keeps the part, after what the table file
// held, and the part ends with the message that stopped the run, as the terminal does.
TEST_F(Lundrive, StopOnBadInputEndsTheTablePartWithItsMessage) {
  struct Case {
    const char* what;
    void (*spoil)(const fs::path& dir);
    const char* message;  // the first line of the message
    const char* names;    // what the message names
  };
  const Case cases[] = {
      {"a covariance file that cannot be opened",
       [](const fs::path& dir) {
         fs::remove(dir / "R.CMT");
         fs::create_directory(dir / "R.CMT");
       },
       " The CMT file R.CMT cannot be opened.\n", " Cannot read R.CMT: Is a directory\n"},
      {"a run record that cannot be read",
       [](const fs::path& dir) {
         std::string exp = testsupport::read_file(dir / "R.EXP");
         const std::size_t at = exp.find("  MRDX  RUN ");
         ASSERT_NE(at, std::string::npos);
         exp[at + 12 + 46] = 'X';  // the last digit of the cycle count
         testsupport::write_file(dir / "R.EXP", exp);
       },
       " *** ERROR - Cannot read \"", "with the format (A43,I4) ***\n"},
  };
  const std::string earlier = "An older table\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::ScratchDir dir;
    for (const char* f : {"R.EXP", "R.CMT"}) fs::copy_file(fs::path(FIXTURE_DIR) / f, dir.path() / f);
    testsupport::write_file(dir.path() / "R.TBL", earlier);
    c.spoil(dir.path());
    const auto r = testsupport::run(LUNDRIVE_PROGRAM, {"R"}, "", dir.path());
    lsresults_test::expect_part_ends_with_stop(r, c.message, c.names, dir.path() / "R.TBL", earlier, "LUNDRIVE");
  }
}

// A phase the loader refuses stops the run with status 1 and says why on the terminal as well as in the
// table file.
TEST_F(Lundrive, RefusedPhaseIsNamedOnTheTerminal) {
  for (const lsresults_test::RefusedPhase& c : lsresults_test::kRefusedPhases) {
    SCOPED_TRACE(c.key);
    testsupport::ScratchDir dir;
    lsresults_test::place_refused(FIXTURE_DIR, dir.path(), c);
    const auto r = testsupport::run(LUNDRIVE_PROGRAM, {"R"}, "", dir.path());
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(r.out.ends_with(std::string(" The tables will be written to R.TBL\n") + c.message + "\n")) << r.out;
    EXPECT_NE(testsupport::read_file(dir.path() / "R.TBL").find(c.message), std::string::npos);
  }
}

}  // namespace
