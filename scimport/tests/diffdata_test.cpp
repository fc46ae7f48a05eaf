// The data-file dialogue and the orientation matrix: lattice constants and setting angles against
// numpy (fixtures/orientation.txt, scripts/gen_orientation_fixture.py).
#include "scimport/diffdata.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/fio.h"
#include "runtime/stop.h"
#include "runtime/files/units.h"
#include "cryst/goniometer.h"
#include "terminal_fixture.h"
#include "testsupport/testsupport.h"

namespace {

using scimport::abcpco;
using cryst::set_angs;

// Writes the chi, phi and omega axis senses into the state that set_angs() returns, which abcpco
// consults. The state outlives each test, so a test that changes it sets it back to 1, 1, 1.
void senses(float chir, float phir, float omgr) {
  set_angs().chir = chir;
  set_angs().phir = phir;
  set_angs().omgr = omgr;
}

// Fills row by row with 1-based indices: element (i, j) takes e[3(i - 1) + j - 1], so (2, 3) takes
// e[5]. Only the first nine values are used, which lets a whole 21-value fixture line be passed
// in.
cryst::Mat3 rows(const std::vector<double>& e) {
  cryst::Mat3 m;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j)
      m(i, j) = static_cast<float>(e[static_cast<std::size_t>(3 * (i - 1) + j - 1)]);
  return m;
}

// Angles compared on the circle (359.999 and 0.001 are close).
double angle_gap(double a, double b) {
  // fmod folds the difference into [0, 360), and the shorter way round is kept: 359.999 against
  // 0.001 gives d = 359.998, then 360 - d = 0.002.
  double d = std::fmod(std::fabs(a - b), 360.0);
  return std::min(d, 360.0 - d);
}

// Each fixture line holds 21 numbers: the UB matrix by rows in 0 to 8, the chi, phi and omega
// senses in 9 to 11, the cell lengths in 12 to 14, the cell angles in 15 to 17, and the phi, chi
// and omega setting angles in 18 to 20.
TEST(Abcpco, CellAndSettingAnglesMatchNumpy) {
  std::ifstream in(std::string(FIXTURE_DIR) + "/orientation.txt");
  ASSERT_TRUE(in) << "fixture missing";
  std::string line;
  int cases = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    std::vector<double> v;
    double x;
    while (s >> x) v.push_back(x);
    ASSERT_EQ(v.size(), 21u) << line;
    senses(static_cast<float>(v[9]), static_cast<float>(v[10]), static_cast<float>(v[11]));
    cryst::Vec3 cell, angles, orient;
    const cryst::Mat3 ub = rows(v);
    EXPECT_FALSE(scimport::ub_singular(ub)) << line;
    abcpco(ub, cell, angles, orient);
    for (int i = 0; i < 3; ++i) {
      // Lengths are checked to a relative 2e-5 of the expected value, and cell angles to 0.01
      // degree.
      EXPECT_NEAR(cell[static_cast<std::size_t>(i)], v[12 + static_cast<std::size_t>(i)],
                  2e-5 * v[12 + static_cast<std::size_t>(i)])
          << line;
      EXPECT_NEAR(angles[static_cast<std::size_t>(i)], v[15 + static_cast<std::size_t>(i)], 0.01) << line;
    }
    // Phi and omega are compared on the circle, since 0 and 360 are the same setting, and must
    // also lie in [0, 360]. Chi is signed and is compared directly.
    EXPECT_LT(angle_gap(orient[0], v[18]), 0.01) << "phi " << line;
    EXPECT_NEAR(orient[1], v[19], 0.01) << "chi " << line;
    EXPECT_LT(angle_gap(orient[2], v[20]), 0.01) << "omega " << line;
    EXPECT_GE(orient[0], 0.0f);
    EXPECT_LE(orient[0], 360.0f);
    EXPECT_GE(orient[2], 0.0f);
    EXPECT_LE(orient[2], 360.0f);
    ++cases;
  }
  // At least eight data lines must have been checked, so a truncated or emptied fixture cannot
  // pass with few or no cases.
  EXPECT_GE(cases, 8);
}

// With every sense 1, the identity UB gives a unit cube with right angles and all three setting
// angles zero.
TEST(Abcpco, IdentityGivesUnitCubeAndZeroAngles) {
  senses(1, 1, 1);
  cryst::Vec3 cell, angles, orient;
  abcpco(cryst::Mat3::identity(), cell, angles, orient);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(cell[static_cast<std::size_t>(i)], 1.0f);
    EXPECT_NEAR(angles[static_cast<std::size_t>(i)], 90.0f, 1e-4);
    EXPECT_NEAR(orient[static_cast<std::size_t>(i)], 0.0f, 1e-4);
  }
}

// Takes the fixture line whose chi is -75 and runs it with an omega sense of 0. Omega comes out
// exactly 0, and chi comes out as +75 rather than the fixture's -75.
TEST(Abcpco, ZeroOmegaSenseNeverFolds) {
  // A setting whose omega would be 150 with a sense of 1.
  senses(1, 1, 0);
  std::ifstream in(std::string(FIXTURE_DIR) + "/orientation.txt");
  std::string line;
  std::vector<double> v;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    v.clear();
    double x;
    while (s >> x) v.push_back(x);
    if (std::fabs(v[19] + 75.0) < 1e-6) break;  // the folded case with chi 75
  }
  ASSERT_EQ(v.size(), 21u);
  cryst::Vec3 cell, angles, orient;
  abcpco(rows(v), cell, angles, orient);
  EXPECT_EQ(orient[2], 0.0f);
  EXPECT_NEAR(orient[1], 75.0f, 0.01);  // not negated: no fold
  senses(1, 1, 1);
}

// Singularity is judged relative to the size of the entries, not by the determinant alone. A
// diagonal of 1e-3 (det 1e-9) passes, while two rows parallel to within 1e-7 are refused.
TEST(UbSingular, JudgedRelativeToSize) {
  struct Case {
    std::vector<double> ub;
    bool singular;
  };
  const Case cases[] = {
      {{1, 0, 0, 0, 1, 0, 0, 0, 1}, false},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
      {{1, 2, 3, 2, 4, 6, 0, 0, 1}, true},               // two rows parallel
      {{1, 2, 3, 2, 4, 6.0000001, 0, 0, 1}, true},       // nearly so
      {{0.004, 0, 0, 0, 0.005, 0, 0, 0, 0.003}, false},  // a large cell: det 6e-8
      {{1e-3, 0, 0, 0, 1e-3, 0, 0, 0, 1e-3}, false},     // det 1e-9, well conditioned
  };
  for (const Case& c : cases) EXPECT_EQ(scimport::ub_singular(rows(c.ub)), c.singular);
}

// opncad4 in a scratch directory with a scripted terminal.
struct Opened {
  std::string out;
  std::string name;
  int asked = -1;
  std::string first_line;
  std::string stop_text;
  // status stays -1 unless open_with catches a Stop.
  int status = -1;
};

// Pads the default name to the 66 characters passed to opncad4, runs the dialogue against the
// scripted terminal, then reads the first record of the opened unit and closes it. A Stop from the
// dialogue is kept as its text and status instead. The terminal text is kept either way.
Opened open_with(const std::string& input, const std::string& default_name) {
  Opened r;
  testsupport::Terminal term(input);
  int unit = 0;
  r.name = default_name;
  r.name.resize(66, ' ');
  try {
    scimport::opncad4(unit, r.name, r.asked);
    std::string first(80, ' ');
    runtime::read_unit(unit, "(A)", {first});
    // Trailing blanks are cut; an all-blank record gives npos, and npos + 1 wraps to 0, so the
    // line is empty.
    r.first_line = first.substr(0, first.find_last_not_of(' ') + 1);
    runtime::units().close(unit);
  } catch (const runtime::Stop& s) {
    r.stop_text = s.text();
    r.status = s.status();
  }
  r.out = term.output();
  return r;
}

TEST(Opncad4, Dialogue) {
  testsupport::ScratchDir dir;
  // refl.dat and other.dat differ in their first record, so the echo shows which file was
  // confirmed; empty.dat has no record at all.
  testsupport::write_file(dir.path() / "refl.dat", "   1   0   0 1234.50   12.30\n   0   0   0\n");
  testsupport::write_file(dir.path() / "other.dat", "   2   0   0   10.00    1.00\n");
  testsupport::write_file(dir.path() / "empty.dat", "");
  struct Case {
    const char* what;
    std::string input;
    std::string default_name;
    int asked;
    std::string name;       // first word of the name returned
    std::string stop_text;  // when the run stops
    std::vector<std::string> shown;
    std::vector<std::string> not_shown;
  };
  const std::string first = " First record:    1   0   0 1234.50   12.30";
  const Case cases[] = {
      {"default of an existing file: no prompt, no question",
       "",
       "refl.dat",
       0,
       "refl.dat",
       "",
       {first},
       {"Enter single crystal", "correct file"}},
      {"default of a missing file, then a typed name",
       "refl.dat\n\n",
       "gone.dat",
       1,
       "refl.dat",
       "",
       {" ***** File gone.dat does not exist *****", " Enter single crystal data file name (<?>,$,QUIT)",
        first, "Is this the correct file (<Y>/N/Q)?"},
       {}},
      {"help, then a name with a blank inside",
       "?\nrefl.dat more\ny\n",
       "",
       1,
       "refl.dat",
       "",
       {" This file must be in the proper data format", "  QUIT - to quit program",
        " *** No file name given ***"},
       {}},
      {"N, then another name",
       "other.dat\nN\nrefl.dat\n\n",
       "",
       1,
       "refl.dat",
       "",
       {" First record:    2   0   0   10.00    1.00", first},
       {" Default filename:"}},
      {"QUIT", "QUIT\n", "", 1, "", "Program stopped in OPNCAD4", {}, {}},
      {"Q at the confirmation", "refl.dat\nq\n", "", 1, "", "PIVRAM aborted", {first}, {}},
      {"an empty file is refused",
       "empty.dat\nrefl.dat\n\n",
       "",
       1,
       "refl.dat",
       "",
       {" ***** File empty.dat is empty *****", first},
       {}},
  };
  for (const Case& c : cases) {
    // opncad4 keeps the last confirmed name as the next default (see the test below), so each case
    // starts from the reset state.
    scimport::reset_opncad4_state();
    const Opened r = open_with(c.input, c.default_name);
    SCOPED_TRACE(c.what);
    EXPECT_EQ(r.stop_text, c.stop_text) << r.out;
    if (c.stop_text.empty()) {
      EXPECT_EQ(r.asked, c.asked);
      if (!c.name.empty()) {
        // The returned name is padded with blanks to 66 characters, so only its first word is
        // compared.
        EXPECT_EQ(r.name.substr(0, r.name.find(' ')), c.name);
        EXPECT_EQ(r.name.size(), 66u);
        EXPECT_EQ(r.first_line, "   1   0   0 1234.50   12.30");  // rewound: the first record again
      }
    } else {
      EXPECT_EQ(r.status, 1);
    }
    for (const std::string& s : c.shown) EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
    for (const std::string& s : c.not_shown)
      EXPECT_EQ(r.out.find(s), std::string::npos) << s << "\n" << r.out;
  }
}

TEST(Opncad4, RemembersTheConfirmedNameAsDefault) {
  testsupport::ScratchDir dir;
  testsupport::write_file(dir.path() / "refl.dat", "   1   0   0 1234.50   12.30\n");
  scimport::reset_opncad4_state();
  Opened first_run = open_with("refl.dat\ny\n", "");
  EXPECT_EQ(first_run.name.substr(0, 8), "refl.dat");
  // "/" takes the remembered default; the prompt then lists "/" among its choices and shows the
  // default name.
  Opened second = open_with("/\n\n", "");
  EXPECT_EQ(second.name.substr(0, 8), "refl.dat");
  EXPECT_NE(second.out.find(" Default filename:\n refl.dat"), std::string::npos) << second.out;
  EXPECT_NE(second.out.find(" Enter single crystal data file name (<?>,$,/,QUIT)"), std::string::npos);
  // Resets again so that the remembered name does not leak into later tests.
  scimport::reset_opncad4_state();
}

}  // namespace
