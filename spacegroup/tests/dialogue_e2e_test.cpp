// TOLVESIN's dialogue as a user meets it: the opening questions, the control flags, rejected symbols,
// the centring block, the operator table rows of each antisymmetry option, positions and their
// constraints, the spin-flip loop with its warnings, the view dialogue with hardcopy read back by
// ghostscript and hp2xx (and the stereo projection against numpy, scripts/gen_stereo_fixture.py), and
// bad input. Every case runs the real program in a scratch directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/renderers.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;

struct Session {
  testsupport::RunResult r;
  std::vector<std::string> lines;
};

Session tolvesin(const std::string& input, const fs::path& dir) {
  Session run{testsupport::run(TOLVESIN_PROGRAM, {}, input, dir), {}};
  std::stringstream ss(run.r.out);
  for (std::string l; std::getline(ss, l);) run.lines.push_back(l);
  return run;
}

bool has_line(const Session& run, const std::string& line) {
  for (const auto& l : run.lines)
    if (l == line) return true;
  return false;
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

const char* const kCompleted = "STOP TOLVESIN run completed statement executed\n";

TEST(TolvesinDialogue, BannerOpeningQuestionsAndQuit) {
  testsupport::ScratchDir dir;
  const Session run = tolvesin("n\n?\nN\nq\n", dir.path());
  EXPECT_EQ(run.r.status, 0);
  EXPECT_EQ(run.r.err, kCompleted);
  EXPECT_NE(run.r.out.find("|      Program TOLVESIN Version Linux6      |"), std::string::npos);
  EXPECT_NE(run.r.out.find("| Routine for analyzing Space Group symbols |"), std::string::npos);
  EXPECT_NE(run.r.out.find(" Will site symmetries be needed? (Y,<N>) > "), std::string::npos);
  for (const char* l : {" The options are", "  ? - Print this list", "  A - List antisymmetry information only",
                        "  F - List antisymmetry information and matrices", "  M - List matrix values",
                        "  Y - List operator names and color only", "  N - Forget about antisymmetry information"})
    EXPECT_NE(run.r.out.find(std::string(l) + "\n"), std::string::npos) << l;
  EXPECT_EQ(count_of(run.r.out, "Enter the antisymmetry information list option (?,A,F,M,Y,<N>) > "), 2u);
  EXPECT_EQ(count_of(run.r.out, " Enter a new space group symbol or a control flag (?,G,H,M,S,Q) >"), 1u);
  // Nothing is written but the terminal.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(TolvesinDialogue, ControlFlagsToggleAndReport) {
  testsupport::ScratchDir dir;
  const Session run = tolvesin("N\nN\n?\nH\nS\n?\nh\ns\nQ\n", dir.path());
  ASSERT_EQ(run.r.status, 0);
  const char* first[] = {"  G - Toggle the graphics flag to T", "  H - Toggle the HKL allowed list flag to T",
                         "  M - Change the antisymmetry flag", "  S - Toggle the site request flag to T",
                         "  Q - Quit and exit from the program"};
  for (const char* l : first) EXPECT_TRUE(has_line(run, l)) << l;
  EXPECT_TRUE(has_line(run, "  H - Toggle the HKL allowed list flag to F"));
  EXPECT_TRUE(has_line(run, "  S - Toggle the site request flag to F"));
  EXPECT_EQ(count_of(run.r.out, " Reflection info flag was set T\n"), 1u);
  EXPECT_EQ(count_of(run.r.out, " Reflection info flag was set F\n"), 1u);
  EXPECT_EQ(count_of(run.r.out, " Site info flag was set T\n"), 1u);
  EXPECT_EQ(count_of(run.r.out, " Site info flag was set F\n"), 1u);
}

TEST(TolvesinDialogue, RejectedSymbolsPrintOnlyTheirErrors) {
  testsupport::ScratchDir dir;
  const Session run = tolvesin("N\nN\nH\n\nxyz\nP 7\nQ\n", dir.path());
  ASSERT_EQ(run.r.status, 0);
  EXPECT_EQ(count_of(run.r.out, "****** Error processing symbol"), 3u);
  EXPECT_NE(run.r.out.find("Less than 2 operator fields were found"), std::string::npos);
  EXPECT_NE(run.r.out.find("Illegal character in the space group symbol"), std::string::npos);
  EXPECT_EQ(count_of(run.r.out, "Allowed reflections"), 0u);
  EXPECT_EQ(count_of(run.r.out, " Space group "), 0u);
}

TEST(TolvesinDialogue, SymbolsAreTidiedAndCentringIsListed) {
  testsupport::ScratchDir dir;
  const Session run = tolvesin("N\nN\n   p 21/C\ni 41/A M D\nr -3 m r\nQ\n", dir.path());
  ASSERT_EQ(run.r.status, 0);
  EXPECT_NE(run.r.out.find(" Space group P 21/c"), std::string::npos);
  EXPECT_NE(run.r.out.find(" Space group I 41/a m d"), std::string::npos);
  EXPECT_NE(run.r.out.find(" Space group R -3 m R"), std::string::npos);
  // The P lattice has no centring block, the I lattice two vectors.
  EXPECT_EQ(count_of(run.r.out, "  Lattice centering vectors\n"), 1u);
  const auto at = run.r.out.find("\n\n  Lattice centering vectors\n       0.00  0.00  0.00\n       0.50  0.50  0.50\n");
  EXPECT_NE(at, std::string::npos);
}

TEST(TolvesinDialogue, AllowedReflectionTableOfP21c) {
  testsupport::ScratchDir dir;
  const Session run = tolvesin("N\nN\nH\nP 21/c\nQ\n", dir.path());
  ASSERT_EQ(run.r.status, 0);
  const std::string table =
      "\n   Allowed reflections for P 21/c              \n"
      "       l=0         l=1         l=2         l=3         l=4         l=5\n"
      "   h=0123456   h=0123456   h=0123456   h=0123456   h=0123456   h=0123456\n"
      "  k=0*******  k=0.......  k=0*******  k=0.......  k=0*******  k=0.......\n"
      "  k=1.******  k=1*******  k=1*******  k=1*******  k=1*******  k=1*******\n";
  EXPECT_NE(run.r.out.find(table), std::string::npos) << run.r.out;
}

// The operator table's rows for each antisymmetry option.
TEST(TolvesinDialogue, OperatorTableRowsFollowTheOption) {
  struct Case {
    const char* option;
    bool seq, mat;
  };
  for (const Case& c : {Case{"Y", false, false}, Case{"A", true, false}, Case{"M", false, true},
                        Case{"F", true, true}}) {
    SCOPED_TRACE(c.option);
    testsupport::ScratchDir dir;
    const Session run = tolvesin(std::string("N\n") + c.option + "\nP 21/c\nN\nQ\n", dir.path());
    ASSERT_EQ(run.r.status, 0);
    EXPECT_TRUE(has_line(run, " Opr   Iden   2y   1bar   My  "));
    EXPECT_TRUE(has_line(run, " Clr  Black Black Black Black"));
    EXPECT_EQ(has_line(run, " Seq     1     2     3     4"), c.seq);
    EXPECT_EQ(has_line(run, " Gtr     0     5     7     2"), c.seq);
    EXPECT_EQ(has_line(run, " SIn     1     1    -1    -1"), c.seq);
    EXPECT_EQ(has_line(run, " Mom     1     1    -1    -1"), c.seq);
    EXPECT_EQ(count_of(run.r.out, " Mat  "), c.mat ? 1u : 0u);
    EXPECT_EQ(count_of(run.r.out, " MatX "), c.mat ? 1u : 0u);
  }
  // The matrix codes: identity 6643, the twofold along b -6481, the inversion -6643, the mirror 6481.
  testsupport::ScratchDir dir;
  const Session run = tolvesin("N\nM\nP 21/c\nN\nQ\n", dir.path());
  EXPECT_TRUE(has_line(run, " Mat   6643 -6481 -6643  6481"));
}

TEST(TolvesinDialogue, PositionsGiveSiteSymmetryAndConstraints) {
  testsupport::ScratchDir dir;
  // 101 positions are refused and asked again; letters are asked again; a comma keeps a value.
  const Session run = tolvesin("Y\nN\nP 3\n101\nabc\n3\n0.1 0.2 0.3\n0 0 0.25\n, , 0.5\nQ\n", dir.path());
  ASSERT_EQ(run.r.status, 0);
  EXPECT_NE(run.r.out.find(" The number of positions must be 0 to 100 - try again"), std::string::npos);
  const std::string general =
      "\n   0.10000  0.20000  0.30000 Multiplicity   3    Site symmetry     1   \n"
      " Constraint indices for XYZ    1    2    3   for Uij    1    2    3    4    5    6\n"
      "             values for XYZ  1.0  1.0  1.0   for Uij  1.0  1.0  1.0  1.0  1.0  1.0\n";
  EXPECT_NE(run.r.out.find(general), std::string::npos) << run.r.out;
  // On the threefold axis: x = y = 0 fixed; U11 = U22, U12 = U11/2, U13 = U23 = 0.
  const std::string axis =
      "\n   0.00000  0.00000  0.25000 Multiplicity   1    Site symmetry     3   \n"
      " Constraint indices for XYZ    0    0    1   for Uij    1    1    2    1    0    0\n"
      "             values for XYZ  0.0  0.0  1.0   for Uij  1.0  1.0  1.0  0.5  0.0  0.0\n";
  EXPECT_NE(run.r.out.find(axis), std::string::npos) << run.r.out;
  EXPECT_NE(run.r.out.find("   0.00000  0.00000  0.50000 Multiplicity   1"), std::string::npos);
}

// Negative coordinates keep a blank before them in the site report.
TEST(TolvesinDialogue, NegativeCoordinatesAreNotGluedTogether) {
  testsupport::ScratchDir dir;
  const Session run = tolvesin("Y\nN\nP 1\n1\n-0.1 -0.2 -0.3\nQ\n", dir.path());
  ASSERT_EQ(run.r.status, 0);
  EXPECT_NE(run.r.out.find("\n  -0.10000 -0.20000 -0.30000 Multiplicity   1"), std::string::npos) << run.r.out;
}

// The moment on a fourfold axis: only its z component with the fourfold black, none with it red; on an
// inversion centre free when black, zero when red. The loop uses the positions entered before.
TEST(TolvesinDialogue, MagneticLoopGivesMomentConstraintsForEachSpinFlip) {
  testsupport::ScratchDir dir;
  const Session run = tolvesin("Y\nY\nP 4\n1\n0 0 0.3\nC 1 X\nN\nS\nP -1\nC 1 X\nN\nQ\n", dir.path());
  ASSERT_EQ(run.r.status, 0);
  EXPECT_TRUE(has_line(run, " Atom   0.00000  0.00000  0.30000   4(001) Moment    0  0.00   0  0.00   1  1.00"));
  EXPECT_TRUE(has_line(run, " Atom   0.00000  0.00000  0.30000   4(001) Moment    0  0.00   0  0.00   0  0.00"));
  EXPECT_TRUE(has_line(run, " Atom   0.00000  0.00000  0.30000     1    Moment    1  1.00   2  1.00   3  1.00"));
  EXPECT_EQ(count_of(run.r.out, "Try another set of spin flips? (C,L,Y,<N>)"), 4u);
  EXPECT_EQ(count_of(run.r.out, "ERROR"), 0u);
}

TEST(TolvesinDialogue, WithoutPositionsTheLoopStillPrintsTablesAndAsks) {
  testsupport::ScratchDir dir;
  const Session run = tolvesin("N\nT\nH\nP 4\nN\nQ\n", dir.path());
  ASSERT_EQ(run.r.status, 0);
  EXPECT_EQ(count_of(run.r.out, " Atom "), 0u);
  // Option T: the nuclear table first, then the magnetic one.
  EXPECT_EQ(count_of(run.r.out, "   Allowed magnetic reflections for P 4"), 2u);
  EXPECT_EQ(count_of(run.r.out, "Try another set of spin flips? (C,L,Y,<N>)"), 1u);
}

// Spin flips that form no magnetic group are reported; the loop goes on. A centring flipped alone in
// F m -3 m also unbalances the signs; flip 3 of I 41/a keeps them balanced, and only the group law
// catches it.
TEST(TolvesinDialogue, UnbalancedAndLawlessSpinFlipsAreReported) {
  testsupport::ScratchDir dir;
  const Session run = tolvesin("N\nY\nF m -3 m\nC 3 X\nN\nI 41/a\nC 3 X\nC 3 X\nN\nQ\n", dir.path());
  ASSERT_EQ(run.r.status, 0);
  EXPECT_TRUE(has_line(run, " ** ERROR ** The balance of antisymmetry is wrong for F m -3 m      1  1 -1  1  1"));
  EXPECT_TRUE(has_line(run, " # of antisymmetry sites = 48 # of sites = 192\a"));
  EXPECT_TRUE(has_line(run, " ** ERROR ** The spin flips break the group law for F m -3 m      1  1 -1  1  1"));
  EXPECT_TRUE(has_line(run, " ** ERROR ** The spin flips break the group law for I 41/a        1  1 -1"));
  EXPECT_EQ(count_of(run.r.out, "balance of antisymmetry"), 1u);
  EXPECT_EQ(count_of(run.r.out, "break the group law"), 2u);  // flipping back is lawful again
}

TEST(TolvesinDialogue, EndOfInputStopsWithStatusOne) {
  for (const char* input : {"", "N\n", "N\nN\n", "Y\nN\nP 1\n", "Y\nN\nP 1\n1\n0.1\n", "N\nY\nP 4\n"}) {
    SCOPED_TRACE(input);
    testsupport::ScratchDir dir;
    const Session run = tolvesin(input, dir.path());
    EXPECT_EQ(run.r.status, 1);
    EXPECT_EQ(run.r.err.find("TOLVESIN run completed"), std::string::npos);
  }
}

// ---- the stereo pair ----

std::string read(const fs::path& p) {
  return testsupport::read_file(p);
}

// The HP-GL/2 polylines of each page: a PU and the PDs that follow it.
using Polyline = std::vector<std::pair<int, int>>;
std::vector<std::vector<Polyline>> hpgl_pages(const std::string& text) {
  std::vector<std::vector<Polyline>> pages(1);
  // Commands end with ';': "PU x, y", "PD x, y" and the page end "PG" matter here.
  std::stringstream ss(text);
  for (std::string cmd; std::getline(ss, cmd, ';');) {
    // A command after a label starts on the label's next line.
    if (const auto nl = cmd.rfind('\n'); nl != std::string::npos) cmd = cmd.substr(nl + 1);
    const auto b = cmd.find_first_not_of(" \r");
    if (b == std::string::npos) continue;
    cmd = cmd.substr(b);
    if (cmd.rfind("PG", 0) == 0) {
      pages.emplace_back();
      continue;
    }
    if (cmd.rfind("PU", 0) != 0 && cmd.rfind("PD", 0) != 0) continue;
    std::stringstream xy(cmd.substr(2));
    int x = 0, y = 0;
    char comma = 0;
    if (!(xy >> x >> comma >> y) || comma != ',') continue;
    if (cmd[1] == 'U' || pages.back().empty())
      pages.back().push_back({{x, y}});
    else
      pages.back().back().push_back({x, y});
  }
  if (pages.back().empty()) pages.pop_back();
  return pages;
}

TEST(TolvesinStereo, OutlineProjectionAgreesWithNumpyAndHp2xxReadsTheFile) {
  testsupport::ScratchDir dir;
  const Session run = tolvesin("N\nN\nG\nZ\nA\nP -1\nR x 30\nN\nQ\n", dir.path());
  ASSERT_EQ(run.r.status, 0) << run.r.err;
  EXPECT_NE(run.r.out.find(" The plot flag was set to T\n"), std::string::npos);
  EXPECT_NE(run.r.out.find(" P -1                \n     1    0    1    1    1\n"), std::string::npos);
  const std::string hgl = read(dir.path() / "TOLVESIN.HGL");
  EXPECT_NE(hgl.find("LBView vector =  0.0000  0.0000 -1.0000"), std::string::npos);
  EXPECT_NE(hgl.find("LBView vector =  0.5000  0.0000 -0.8660"), std::string::npos);
  const auto pages = hpgl_pages(hgl);
  ASSERT_EQ(pages.size(), 2u);
  // numpy's outline corners.
  std::ifstream in(std::string(FIXTURE_DIR) + "/stereo.tsv");
  std::vector<std::array<Polyline, 2>> want;
  for (std::string line; std::getline(in, line);) {
    std::stringstream ss(line);
    std::string tag;
    ss >> tag;
    int x = 0, y = 0;
    if (tag == "VIEW") want.emplace_back();
    if (tag == "L" || tag == "R") {
      ss >> x >> y;
      want.back()[tag == "L" ? 0 : 1].push_back({x, y});
    }
  }
  ASSERT_EQ(want.size(), 2u);
  for (std::size_t v = 0; v < 2; ++v) {
    std::vector<Polyline> outlines;
    for (const Polyline& p : pages[v])
      if (p.size() == 10) outlines.push_back(p);
    ASSERT_EQ(outlines.size(), 2u) << "page " << v;  // the outline of each view
    for (int eye = 0; eye < 2; ++eye)
      for (std::size_t k = 0; k < 10; ++k) {
        EXPECT_NEAR(outlines[eye][k].first, want[v][eye][k].first, 2) << "view " << v << " eye " << eye << " corner " << k;
        EXPECT_NEAR(outlines[eye][k].second, want[v][eye][k].second, 2) << "view " << v << " eye " << eye << " corner " << k;
      }
  }
  const auto h = testsupport::run("/bin/sh", {"-c", "hp2xx -q -m eps -f out.eps TOLVESIN.HGL"}, "", dir.path());
  EXPECT_EQ(h.status, 0) << h.err;
  EXPECT_TRUE(fs::exists(dir.path() / "out.eps"));
  // Each page drawn by hp2xx: thin lines on white, not black blobs of pen-wide strokes.
  int drawn_pages = 0;
  for (const std::string& page : testsupport::hpgl_page_texts(hgl)) {
    testsupport::write_file(dir.path() / "page.hgl", page);
    const testsupport::Raster drawn = testsupport::hpgl_raster((dir.path() / "page.hgl").string());
    ASSERT_TRUE(drawn.read);
    EXPECT_GT(drawn.ink_fraction(), 0.0);
    // About 1 % of the page is inked; pens two millimetres wide ink some 8 %.
    EXPECT_LT(drawn.ink_fraction(), 0.03) << "page " << drawn_pages + 1;
    ++drawn_pages;
  }
  EXPECT_EQ(drawn_pages, 2);
}

TEST(TolvesinStereo, ViewDialogueAndPostScriptHardcopy) {
  testsupport::ScratchDir dir;
  // Help, rotation with help and a wrong axis, large and negative angles, large and small pairs, Y, Z.
  const Session run = tolvesin("N\nN\nG\nZ\nB\nF m -3 m\n?\nR\n?\nw\nx\n-725\nR z 1e3\nV L\nY\nZ\nV\nS\nN\nQ\n",
                           dir.path());
  ASSERT_EQ(run.r.status, 0) << run.r.err;
  for (const char* l : {" The plot options are", "  R a x - Rotate the plot about axis \"A\" x degrees",
                        "      a = \"x\" for rotation about a horizontal axis across the screen",
                        "  Z   - Zero the rotation angles"})
    EXPECT_NE(run.r.out.find(std::string(l) + "\n"), std::string::npos) << l;
  EXPECT_NE(run.r.out.find("  \"x\" for rotation about a horizontal axis across the screen\n"), std::string::npos);
  // Asked anew after "?" and after "w"; "R z 1e3" answers from its own line.
  EXPECT_EQ(count_of(run.r.out, "Rotate about? (?,x,y,z)"), 3u);
  EXPECT_NE(run.r.out.find("Sorry, but this is temporarily not available"), std::string::npos);
  const std::string ps = read(dir.path() / "TOLVESIN.PS");
  EXPECT_NE(ps.find("%%Trailer\n%%Pages: 7\n"), std::string::npos);
  const auto g = testsupport::run("/bin/sh", {"-c", "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=nullpage TOLVESIN.PS"},
                                  "", dir.path());
  EXPECT_EQ(g.status, 0) << g.out << g.err;
  EXPECT_EQ(g.out + g.err, "");
}

// A stop after the graphics started (here the input ends in the view dialogue) still ends the
// PostScript file.
TEST(TolvesinStereo, StopInTheViewDialogueLeavesACompleteHardcopyFile) {
  testsupport::ScratchDir dir;
  const Session run = tolvesin("N\nN\nG\nZ\nB\nP 4/m m m\n", dir.path());
  EXPECT_EQ(run.r.status, 1);
  const std::string ps = read(dir.path() / "TOLVESIN.PS");
  EXPECT_NE(ps.find("%%Trailer\n%%Pages: 1\n"), std::string::npos);
}

// Input that ends inside the hardcopy dialogue of a plot (the EPS title, the EPS file name, or in the
// view dialogue): status 1, and neither the plot recording nor a begun EPS file is left behind.
TEST(TolvesinStereo, EndOfInputInTheHardcopyDialogueLeavesNoScratchFile) {
  for (const char* input : {"N\nN\nG\nZ\nE\nP -1\n", "N\nN\nG\nZ\nC\nP -1\nA TITLE\n",
                            "N\nN\nG\nZ\nB\nP -1\n", "N\nN\nG\nZ\nA\nP -1\n"}) {
    SCOPED_TRACE(input);
    testsupport::ScratchDir dir;
    const Session run = tolvesin(input, dir.path());
    EXPECT_EQ(run.r.status, 1) << run.r.out;
    EXPECT_FALSE(fs::exists(dir.path() / "PLOTFL.TMP"));
    for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_NE(e.path().extension(), ".EPS") << e.path();
  }
}

// In the magnetic loop the title names the colour of each generator, as many as fit in 68 characters.
TEST(TolvesinStereo, MagneticTitleHoldsTheGeneratorColours) {
  testsupport::ScratchDir dir;
  const Session run = tolvesin("N\nY\nG\nZ\nA\nF m -3 m\nN\nN\nQ\n", dir.path());
  ASSERT_EQ(run.r.status, 0) << run.r.err;
  EXPECT_TRUE(has_line(run, "F m -3 m             Black Black Black Black Black"));
  const std::string hgl = read(dir.path() / "TOLVESIN.HGL");
  EXPECT_NE(hgl.find("LBF m -3 m             Black Black Black Black Black"), std::string::npos);
  // The largest scene of all the groups: 192 equivalents, 672 points with their copies near the cell,
  // each a diamond marker (a closed five-point line) in both views.
  const auto pages = hpgl_pages(hgl);
  ASSERT_EQ(pages.size(), 1u);
  int diamonds = 0;
  for (const auto& p : pages[0]) diamonds += p.size() == 5 ? 1 : 0;
  EXPECT_EQ(diamonds, 2 * 672);
}

}  // namespace

namespace {

// The stereo pair on a real screen: a persistent X window on a virtual X server, photographed while the
// program waits at "Another view?". The screenshot is taken in the scratch directory and kept as a test
// artefact in the build tree (never in the directory the test was started from).
TEST(TolvesinScreen, StereoPairOnAnXWindow) {
  const auto which = testsupport::run("/bin/sh", {"-c", "command -v xvfb-run && command -v import"}, "",
                                      fs::current_path());
  if (which.status != 0) GTEST_SKIP() << "xvfb-run or import is missing";
  testsupport::ScratchDir dir;
  const fs::path shot = dir.path() / "tolvesin_screen.png";
  testsupport::write_file(dir.path() / "run.sh",
                          "(printf 'N\\nN\\nG\\nB\\nN\\nP 4/m m m\\n'; sleep 2; import -window root '" +
                              shot.string() + "'; printf 'N\\nQ\\n') | '" + TOLVESIN_PROGRAM + "'\n");
  const auto r = testsupport::run("/bin/sh", {"-c", "xvfb-run -a -s '-screen 0 1024x768x24' sh run.sh"}, "",
                                  dir.path(), {}, 60);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Another view? (?,R,V,Y,<N>)"), std::string::npos);
  EXPECT_NE(r.err.find("STOP TOLVESIN run completed statement executed"), std::string::npos);
  ASSERT_TRUE(fs::exists(shot));
  // A drawing, not an empty window: many colours (lines, text, the green markers).
  const auto id = testsupport::run("/bin/sh", {"-c", "identify -format '%w %h %k' '" + shot.string() + "'"}, "",
                                   dir.path());
  std::stringstream ss(id.out);
  int w = 0, h = 0, colours = 0;
  ss >> w >> h >> colours;
  EXPECT_EQ(w, 1024);
  EXPECT_EQ(h, 768);
  EXPECT_GT(colours, 20);
  fs::create_directories(ARTEFACT_DIR);
  fs::copy_file(shot, fs::path(ARTEFACT_DIR) / "tolvesin_screen.png", fs::copy_options::overwrite_existing);
}

}  // namespace
