// QUELSOM run as a user runs it: scripted answers on standard input in a scratch directory, the
// terminal text, QUEL.TXT and the hardcopy files checked, the numbers against numpy and scipy.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "plotprogs/quelsom/quelsom.h"
#include "quelsom_fixture.h"
#include "runtime/records/format.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using quelsom_test::reference;
using testsupport::read_file;

const std::string kCommand = " Enter QUELSOM command (<?>,D,E,F,I,L,O,P,R,X) >";
const std::string kHelp =
    " QUELSOM commands:\n  <?> - Type this help listing\n  D   - Set damping factor\n"
    "  E   - Erase phi/psi term\n  F   - Fit phi/psi distribution\n  I   - Insert new phi/psi term\n"
    "  L   - List current parameters\n  O   - Output obsd & calcd distribution\n  P   - Plot distribution\n"
    "  R   - Read new phi/psi distribution\n  X   - Exit DRELMOK\n";

testsupport::RunResult quelsom(const std::string& input, const fs::path& dir) {
  return testsupport::run(QUELSOM_PROGRAM, {}, input, dir, {}, 60);
}

// The text of the terminal after the banner.
std::string after_banner(const std::string& out) {
  const std::size_t at = out.find(" Enter 3 letter peptide code >");
  return at == std::string::npos ? out : out.substr(at);
}

std::string numbers(const std::vector<double>& v, int per_line = 12) {
  std::string s;
  for (std::size_t i = 0; i < v.size(); ++i) s += std::to_string(static_cast<long>(v[i])) + ((i + 1) % per_line ? " " : "\n");
  return s + "\n";
}

std::string terms_input(const std::vector<double>& start, int np) {
  std::string s;
  for (std::size_t i = 0; i < start.size(); i += static_cast<std::size_t>(np)) {
    s += "I";
    for (int p = 0; p < np; ++p) s += " " + runtime::fmt("(F12.4)", {static_cast<float>(start[i + p])});
    s += "\n";
  }
  return s;
}

// The numbers of the lines that follow a heading in the listing: pairs of value and uncertainty lines.
void listing(const std::string& out, const std::string& heading, int np, std::vector<float>& par, std::vector<float>& sig) {
  const std::size_t at = out.rfind(heading);
  ASSERT_NE(at, std::string::npos);
  std::istringstream lines(out.substr(at + heading.size() + 1));
  std::string a, b;
  while (std::getline(lines, a) && std::getline(lines, b)) {
    if (a.rfind(" Enter", 0) == 0) break;
    std::istringstream sa(a), sb(b);
    int number = 0;
    sa >> number;
    for (int p = 0; p < np; ++p) {
      float x = 0, e = 0;
      sa >> x;
      sb >> e;
      par.push_back(x);
      sig.push_back(e);
    }
  }
}

double after(const std::string& line, const std::string& label) {
  return std::atof(line.c_str() + line.find(label) + label.size());
}

// The cycle line of the first cycle against numpy's agreement values (G10.3: three digits).
void expect_cycle1(const std::string& out, const std::vector<double>& ref) {
  const std::size_t at = out.find(" Cycle   1 RP=");
  ASSERT_NE(at, std::string::npos) << out;
  const std::string line = out.substr(at, out.find('\n', at) - at);
  EXPECT_EQ(line.size(), 14u + 10 + 5 + 10 + 7 + 10 + 6 + 6) << line;
  EXPECT_NEAR(after(line, "RP="), ref[0], 0.006 * ref[0]) << line;
  EXPECT_NEAR(after(line, "RPW="), ref[1], 0.006 * ref[1]) << line;
  EXPECT_NEAR(after(line, "CHISQ="), ref[2], 0.006 * ref[2]) << line;
  EXPECT_NE(line.find(" DAMP=1.0000"), std::string::npos) << line;
}

// 1-D: 36 counts from two Gaussians, first chi -180; two terms, 30 undamped cycles.
TEST(Quelsom, OneDimensionalFitAgreesWithScipy) {
  testsupport::ScratchDir dir;
  auto ref = reference("quelsom_1d.txt");
  const std::string input = "ALA 7 1 36 999 F\n-180\n" + numbers(ref["counts"]) + terms_input(ref["start"], 3) +
                            "D 1\nF 30\nL\nX\n";
  const auto r = quelsom(input, dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  const std::string out = after_banner(r.out);
  const std::string head =
      " Enter 3 letter peptide code >    36 chi distribution points found\n for a   36 point array\n"
      " Enter chi for first point > Enter first ROBS value >";
  EXPECT_EQ(out.substr(0, head.size()), head);
  // The transformed values, five to a line, after the last count's prompt.
  const std::size_t first_command = out.find(kCommand);
  const std::size_t at = out.rfind("ROBS value >", first_command) + 12;
  std::istringstream got(out.substr(at, first_command - at));
  for (std::size_t k = 0; k < 36; ++k) {
    double v = -1;
    got >> v;
    EXPECT_NEAR(v, ref["y"][k], 0.0051) << k;
  }
  EXPECT_EQ(first_command - at, 8u * 51u - 4u * 10u);
  expect_cycle1(out, ref["cycle1"]);
  EXPECT_EQ(out.find(" Cycle  31"), std::string::npos);
  EXPECT_NE(out.find(" Cycle  30"), std::string::npos);
  std::vector<float> par, sig;
  listing(out, "   No.       A      chi-0        sx", 3, par, sig);
  ASSERT_EQ(par.size(), 6u);
  EXPECT_NE(out.find(" Peptide ALA Distribution no.    1\n"), std::string::npos);
  std::array<plotprogs::Term, plotprogs::kMaxTerms2> terms{};
  for (std::size_t v = 0; v < 6; ++v) {
    terms[v / 3][v % 3] = par[v];
    EXPECT_NEAR(sig[v], ref["sigma"][v], std::max(0.01 * ref["sigma"][v], 1e-4)) << v;
  }
  std::vector<float> dv(6);
  for (int k = 0; k < 36; ++k) {
    const float yc = plotprogs::model1(-180.0f + 10.0f * static_cast<float>(k), 2, terms, dv);
    EXPECT_NEAR(yc, ref["curve"][static_cast<std::size_t>(k)], 3e-3) << k;
  }
}

std::size_t names_in_dir(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

struct TextLine {
  double phi, psi, y, yc, diff;
};

std::vector<TextLine> quel_txt(const fs::path& file) {
  std::vector<TextLine> lines;
  std::istringstream in(read_file(file));
  std::string line;
  while (std::getline(in, line)) {
    EXPECT_EQ(line.size(), 50u) << line;
    TextLine t{};
    std::istringstream s(line);
    s >> t.phi >> t.psi >> t.y >> t.yc >> t.diff;
    lines.push_back(t);
  }
  return lines;
}

// 2-D: 36 x 36 counts from three Gaussians, phi from 175 downwards and psi from -175 upwards; three
// terms, 30 undamped cycles; QUEL.TXT line by line.
TEST(Quelsom, TwoDimensionalFitAndOutputFile) {
  testsupport::ScratchDir dir;
  auto ref = reference("quelsom_2d.txt");
  const std::string input = "GLY 3 1 1296 0 T\n175 -175\n" + numbers(ref["counts"]) + "\n" +
                            terms_input(ref["start"], 6) + "D 1\nF 30\nL\nO\nX\n";
  const auto r = quelsom(input, dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string out = after_banner(r.out);
  EXPECT_NE(out.find("  1296 phi/psi distribution points found\n for a   36 X   36 array\n"), std::string::npos);
  EXPECT_NE(out.find(" Was this a statistical distribution (<Y>/N)? >"), std::string::npos);
  // The first row of the transformed values is printed.
  const std::size_t first_command = out.find(kCommand);
  const std::size_t at = out.find("(<Y>/N)? >") + 10;
  EXPECT_EQ(first_command - at, 8u * 51u - 4u * 10u);
  std::istringstream printed(out.substr(at, first_command - at));
  for (std::size_t k = 0; k < 36; ++k) {
    double v = -1;
    printed >> v;
    EXPECT_NEAR(v, ref["y"][k], 0.0051) << k;
  }
  expect_cycle1(out, ref["cycle1"]);
  const auto lines = quel_txt(dir.path() / "QUEL.TXT");
  ASSERT_EQ(lines.size(), 1296u);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_DOUBLE_EQ(lines[k].phi, ref["phi"][k]);
    EXPECT_DOUBLE_EQ(lines[k].psi, ref["psi"][k]);
    EXPECT_NEAR(lines[k].y, ref["y"][k], 2e-4);
    EXPECT_NEAR(lines[k].yc, ref["curve"][k], 3e-3);
    EXPECT_NEAR(lines[k].diff, lines[k].y - lines[k].yc, 2e-4);
  }
  std::vector<float> par, sig;
  listing(out, "   No.       A      phi-0     psi-0        sx        sy       sxy", 6, par, sig);
  ASSERT_EQ(sig.size(), 18u);
  for (std::size_t v = 0; v < 18; ++v) EXPECT_NEAR(sig[v], ref["sigma"][v], std::max(0.01 * ref["sigma"][v], 1.0e-4)) << v;
}

// npts = 100 in 2-D: a 10 x 10 grid of step 36; not statistical: counts + 100000, no rescaling (too
// wide for the observed and difference columns of QUEL.TXT, which show asterisks).
TEST(Quelsom, TenByTenGridNotStatistical) {
  testsupport::ScratchDir dir;
  std::string counts;
  for (int k = 0; k < 100; ++k) counts += std::to_string(k * 3 % 17) + (k % 10 == 9 ? "\n" : " ");
  const auto r = quelsom("PRO 1 2 100 0 T\n-180 -180\n" + counts + "N\nO\nX\n", dir.path());
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string out = after_banner(r.out);
  EXPECT_NE(out.find("   100 phi/psi distribution points found\n for a   10 X   10 array\n"), std::string::npos);
  EXPECT_NE(out.find("(<Y>/N)? > 100000.00 100003.00 100006.00 100009.00 100012.00\n 100015.00 100001.00 100004.00"
                     " 100007.00 100010.00\n" + kCommand),
            std::string::npos)
      << out;
  std::string expected;
  for (int i = 0; i < 10; ++i) {
    for (int j = 0; j < 10; ++j) {
      expected += runtime::fmt("(2F10.3)", {-180.0f + 36.0f * static_cast<float>(j), -180.0f + 36.0f * static_cast<float>(i)}) +
                  "**********    0.0000**********\n";
    }
  }
  EXPECT_EQ(read_file(dir.path() / "QUEL.TXT"), expected);
}

// Six counts in 1-D for the command tests: chi 10, 0, -10, ...
const std::string kSmall = "ALA 1 1 6 0 F\n10\n1 5 30 60 20 2\n";

struct Step {
  const char* name;
  std::string input;     // after the first distribution
  std::string expected;  // a piece of the terminal text that must appear
};

TEST(Quelsom, CommandsAndTheirRefusals) {
  const Step steps[] = {
      {"help", "?\n", kCommand + kHelp + kCommand},
      {"blank is help", "\n", kCommand + kHelp + kCommand},
      {"unknown letter", "Z\n", kCommand + " *** Unknown command - try again ***\n" + kHelp + kCommand},
      {"O in 1-D", "O\n", kCommand + " *** Unknown command - try again ***\n" + kHelp},
      {"erase without terms", "E\n", kCommand + " No terms present, none deleted\n"},
      {"list without terms", "L\n", kCommand + " No terms to print\n"},
      {"fit without terms", "F\n", kCommand + " No terms present, no fitting done\n"},
      {"erase 0 and above nt", "I 1 0 1\nE 0\nE 2\n",
       kCommand + " Invalid term number, none deleted\n" + kCommand + " Invalid term number, none deleted\n"},
      {"erase moves the later terms down", "I 1 0 1\nI 2 20 2\nI 3 30 3\nE 1\nL\n",
       "    1    2.0000   20.0000    2.0000\n         0.0000    0.0000    0.0000\n"
       "    2    3.0000   30.0000    3.0000\n         0.0000    0.0000    0.0000\n" + kCommand},
      {"four terms in 1-D", "I 1 0 1\nI 1 90 1\nI 1 -90 1\nI\n",
       kCommand + " There are 3 terms already, no more can be added\n"},
      {"too few points", "I 1 0 1\nI 1 90 1\nF 3\n",
       kCommand + " ***     6 points are too few to fit    6 variables - no fitting done ***\n"},
      {"damping above 1", "D 1.5\nI 2 0 1\nF 1\n", "DAMP=1.0000\n"},
      {"damping below 0 only reports", "D -1\nI 2 0 1\nF 2\nL\n",
       "DAMP=0.0000\n Cycle   2 RP=" },
      {"damping 0 leaves the terms", "D 0\nI 2 0 1\nF 2\nL\n",
       "    1    2.0000    0.0000    1.0000\n         0.0000    0.0000    0.0000\n"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    testsupport::ScratchDir dir;
    const auto r = quelsom(kSmall + s.input + "X\n", dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(s.expected), std::string::npos) << after_banner(r.out);
  }
}

// A cycle that meets singular columns or numbers that are not finite moves nothing.
TEST(Quelsom, FailedCyclesApplyNoShifts) {
  const Step steps[] = {
      {"two equal terms", "I 1 0 1\nI 1 0 1\nF 5\nL\n",
       "\n    3 Columns of the     6 Column matrix are 0.0\n"
       "         Variable A( 4) was deleted from the L.S.   4\n"
       "         Variable A( 5) was deleted from the L.S.   5\n"
       "         Variable A( 6) was deleted from the L.S.   6\n"
       " Refinement terminated because of problems\n" + kCommand +
           " Peptide ALA Distribution no.    1\n   No.       A      chi-0        sx\n"
           "    1    1.0000    0.0000    1.0000\n         0.0000    0.0000    0.0000\n"
           "    2    1.0000    0.0000    1.0000\n         0.0000    0.0000    0.0000\n"},
      {"exp overflows", "I 1 0 -500\nF 5\nL\n",
       " *** The sums of this cycle are not finite numbers - no shifts applied; fitting ended ***\n" + kCommand +
           " Peptide ALA Distribution no.    1\n   No.       A      chi-0        sx\n"
           "    1    1.0000    0.0000 -500.0000\n"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    testsupport::ScratchDir dir;
    const auto r = quelsom("ALA 1 1 12 0 F\n-180\n1 5 30 60 20 2 1 3 9 12 4 1\n" + s.input + "X\n", dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(s.expected), std::string::npos) << after_banner(r.out);
    EXPECT_EQ(r.out.find(" Cycle   2"), std::string::npos);
  }
}

// A distribution that cannot be used is refused; the previous one stays (its code is listed).
TEST(Quelsom, ReadRefusalsKeepThePreviousDistribution) {
  const Step steps[] = {
      {"no points", "R\nTRP 1 1 0 0 F\n", " *** A 1-D distribution has 1 to 100 points - none read ***\n"},
      {"101 points in 1-D", "R\nTRP 1 1 101 0 F\n", " *** A 1-D distribution has 1 to 100 points - none read ***\n"},
      {"5041 points in 2-D", "R\nTRP 1 1 5041 0 T\n",
       " *** A 2-D distribution has a square number of points, 4 to 4900 - none read ***\n"},
      {"not a square", "R\nTRP 1 1 50 0 T\n",
       " *** A 2-D distribution has a square number of points, 4 to 4900 - none read ***\n"},
      // Counts whose square root or square would leave the integers are refused before either is taken.
      {"negative count in 2-D", "R\nTRP 1 1 -1 0 T\n",
       " *** A 2-D distribution has a square number of points, 4 to 4900 - none read ***\n"},
      {"most negative count in 2-D", "R\nTRP 1 1 -2147483648 0 T\n",
       " *** A 2-D distribution has a square number of points, 4 to 4900 - none read ***\n"},
      {"46341 squared in 2-D", "R\nTRP 1 1 2147395601 0 T\n",
       " *** A 2-D distribution has a square number of points, 4 to 4900 - none read ***\n"},
      {"largest count in 2-D", "R\nTRP 1 1 2147483647 0 T\n",
       " *** A 2-D distribution has a square number of points, 4 to 4900 - none read ***\n"},
      {"all counts 0", "R\nTRP 1 1 3 0 F\n-180\n0 0 0\n",
       " *** Counts must not be negative and must not all be 0 - distribution not used ***\n"},
      {"a negative count", "R\nTRP 1 1 3 0 F\n-180\n5 -1 5\n",
       " *** Counts must not be negative and must not all be 0 - distribution not used ***\n"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    testsupport::ScratchDir dir;
    const auto r = quelsom(kSmall + "I 1 0 1\n" + s.input + "L\nX\n", dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(s.expected + kCommand + " Peptide ALA Distribution no.    1\n"), std::string::npos)
        << after_banner(r.out);
  }
  // Equal counts: no rescaling; the distribution is used.
  testsupport::ScratchDir dir;
  const auto r = quelsom("GLU 1 4 3 0 F\n-180\n7 7 7\nL\nI 1 0 1\nL\nX\n", dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(" *** All values are equal - they are not rescaled ***\n     -0.34     -0.34     -0.34\n"),
            std::string::npos)
      << after_banner(r.out);
  EXPECT_NE(r.out.find(" Peptide GLU Distribution no.    4\n"), std::string::npos);
}

// Nine terms in 2-D, each asked parameter by parameter when given one per line; a tenth is refused.
TEST(Quelsom, NineTermsInTwoDimensions) {
  testsupport::ScratchDir dir;
  std::string terms = "I\n1\n-100\n100\n0.5\n0.5\n0\n";
  for (int t = 2; t <= 10; ++t) terms += "I 1 " + std::to_string(20 * t) + " 0 1 1 0\n";
  const auto r = quelsom("GLY 1 1 16 0 T\n-180 -180\n1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\nY\n" + terms + "L\nX\n",
                         dir.path());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(kCommand + " Enter A, phi0, psi0, sx, sy & sxy > Enter phi0, psi0, sx, sy & sxy >"
                                  " Enter psi0, sx, sy & sxy > Enter sx, sy & sxy > Enter sy &  > Enter sxy >"),
            std::string::npos)
      << after_banner(r.out);
  EXPECT_NE(r.out.find(kCommand + " There are 9 terms already, no more can be added\n"), std::string::npos);
  EXPECT_NE(r.out.find("    1    1.0000 -100.0000  100.0000    0.5000    0.5000    0.0000\n"), std::string::npos);
  EXPECT_NE(r.out.find("    9    1.0000  180.0000    0.0000    1.0000    1.0000    0.0000\n"), std::string::npos);
  EXPECT_EQ(r.out.find("   10    1.0000"), std::string::npos);
}

// When the first distribution is refused there is nothing to plot, fit or write.
TEST(Quelsom, NothingReadYet) {
  testsupport::ScratchDir dir;
  const auto r = quelsom("ALA 1 1 0 0 F\nP\nO\nI 1 0 1\nF 2\nX\n", dir.path());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(after_banner(r.out),
            " Enter 3 letter peptide code > *** A 1-D distribution has 1 to 100 points - none read ***\n" + kCommand +
                " *** No distribution has been read - nothing to plot ***\n" + kCommand +
                " *** Unknown command - try again ***\n" + kHelp + kCommand + kCommand +
                " ***     0 points are too few to fit    3 variables - no fitting done ***\n" + kCommand);
  EXPECT_EQ(names_in_dir(dir.path()), 0u);
}

// A cycle count beyond the cap is cut to it, and the terminal says so.
TEST(Quelsom, CycleCountIsCapped) {
  for (const char* count : {"2147483647", "101"}) {
    SCOPED_TRACE(count);
    testsupport::ScratchDir dir;
    const auto r = quelsom(kSmall + "I 2 0 1\nF " + count + "\nX\n", dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(kCommand + " *** At most 100 cycles are run at a time ***\n Cycle   1 RP="), std::string::npos)
        << after_banner(r.out);
    EXPECT_NE(r.out.find(" Cycle 100 RP="), std::string::npos);
    EXPECT_EQ(r.out.find(" Cycle 101 RP="), std::string::npos);
  }
  testsupport::ScratchDir dir;
  const auto r = quelsom(kSmall + "I 2 0 1\nF 100\nX\n", dir.path());
  EXPECT_EQ(r.out.find("At most"), std::string::npos);
  EXPECT_NE(r.out.find(" Cycle 100 RP="), std::string::npos);
}

// QUEL.TXT that cannot be written ends the run at once with status 1 (the commands after O are not
// run), the cause in words after the message (and what stands at the name, when it is no file), and
// what stands under the name stays as it was, with nothing left beside it.
TEST(Quelsom, OutputThatCannotBeWrittenEndsTheRun) {
  struct Case {
    const char* name;
    std::vector<std::string> wrapper;  // a shell run before the program (empty: none)
    bool directory;                    // QUEL.TXT is a folder holding a file, else a file "old"
    int error;
    std::string words;  // the lines after the message
  } cases[] = {
      {"name taken by a folder", {}, true, 21,
       " Cannot write QUEL.TXT: Is a directory\n QUEL.TXT is a folder, not a file; it stays as it is\n"},
      // Files may not grow at all: the first write fails (EFBIG) instead of ending the process; the new
      // file is not put in place.
      {"no room to write", {"-c", "trap '' XFSZ; ulimit -f 0; exec \"$0\"", QUELSOM_PROGRAM}, false, 27,
       " Cannot write QUEL.TXT: File too large\n The new QUEL.TXT is not put in place\n"},
  };
  const std::string input = "GLY 1 1 16 0 T\n-180 -180\n1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\nY\nO\nL\nX\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScratchDir dir;
    const fs::path quel = dir.path() / "QUEL.TXT";
    if (c.directory) {
      fs::create_directory(quel);
      testsupport::write_file(quel / "inside", "old");
    } else {
      testsupport::write_file(quel, "old");
    }
    const auto r = c.wrapper.empty() ? quelsom(input, dir.path())
                                     : testsupport::run("/bin/sh", c.wrapper, input, dir.path(), {}, 60);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const std::string said =
        " **** ERROR - Cannot write QUEL.TXT (" + std::string(std::strerror(c.error)) + ") ****";
    EXPECT_TRUE(r.out.ends_with(kCommand + said + "\n" + c.words)) << after_banner(r.out);
    EXPECT_EQ(read_file(c.directory ? quel / "inside" : quel), "old");
    EXPECT_EQ(names_in_dir(dir.path()), 1u);
  }
}

TEST(Quelsom, EndOfInputStopsWithStatusOne) {
  testsupport::ScratchDir dir;
  for (const std::string& input : {std::string(""), kSmall + "I 1\n", kSmall + "F\n"}) {
    const auto r = quelsom(input, dir.path());
    EXPECT_EQ(r.status, 1) << input;
  }
}

}  // namespace
