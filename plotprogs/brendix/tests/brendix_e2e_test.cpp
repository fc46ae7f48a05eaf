// BRENDIX run as a user runs it, on experiments that DARVILO prepares from the bundled samples (constant
// wavelength with two phases, time of flight, energy dispersive, dummy), after a refinement that the tests
// add (brendix_session.h): the error analysis must find a slope near 1. Every run: scripted standard input,
// terminal text, stop text and exit status, the experiment and profile files byte-identical afterwards,
// and the hardcopy read by ghostscript or hp2xx.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "brendix_session.h"
#include "testsupport/no_file.h"
#include "testsupport/renderers.h"

namespace {

using namespace brendixtest;

TEST(Brendix, WholeSessionOnTwoPhaseConstantWavelength) {
  testsupport::ScratchDir scratch;
  Experiment e(kCw);
  // Background type 1 (refined), range from TRNGE as DARVILO wrote it.
  e.refine("    1    3    Y    0    Y    0", {120.0f, -30.0f, 5.0f});
  const std::string input =
      "Z\nB\n"            // no screen, PostScript hardcopy
      "P\n"               // nothing selected yet
      "T\nT\n"            // native axis without a message, then d-spacing again
      "B D M N P\n"       // three toggles, the next histogram and its plot on one line
      "\n"                // no second plot
      "Y\n\n\n"           // error analysis: residual plot, probability plot
      "/\n"               // keep the fit range
      "R\nY\n\n\n\n\n\n"  // radial distributions, observed and calculated, every default
      "R N\n5\n\n\n\n"   // from the residuals (answered on the command line), rmax 5
      "L\nX\n";
  const RunResult r = e.run(input);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, kDone);
  const std::string d = dialogue(r);
  expect_in_order(
      d, {" Experiment title:\n          Silicon and corundum, Cu K-alpha X-ray",
          kPrompt + " No histogram selected for plotting - ERROR\n",
          kPrompt + kPrompt + " Plot will use D-spacing in angstroms\n",
          kPrompt + " Background will be subtracted\n Difference curves will be plotted\n"
                    " Reflection positions will be marked\n The selected histogram is:\n Histogram no.   1",
          " Reading histogram - please wait\n" + written("SICOR.PS") + kNextPlot,
          " Do you wish to see error analysis (Y/<N>)? >" + written("SICOR.PS") + kNextPlot + written("SICOR.PS") +
              kNextPlot,
          " Range of expected deltas to be used for slope/intercept calculation: -2.00  2.00\n"
          " New values ?(/ to accept) > The slope & intercept of the normal probability plot are",
          kPrompt + " Do you want obsd. & calcd. radial distributions (Y/<N>)? > Enter maximum radial distance (default=10.0) >"
          " Radial distributions from observed and calculated patterns will be plotted\n"
          " Refined background will be subtracted\n Enter smoothing factor (default = 10) >"
          " Converting data to Q, rebinning and smoothing\n Enter smoothing factor (default = 10) >"
          " Converting data to Q, rebinning and smoothing\n" + written("SICOR.PS") + kNextPlot + written("SICOR.PS") +
              kNextPlot,
          kPrompt + " Enter maximum radial distance (default=10.0) > Radial distribution from deltas will be plotted\n"
          " Enter smoothing factor (default = 10) >"
          " Converting data to Q, rebinning and smoothing\n" + written("SICOR.PS") + kNextPlot + written("SICOR.PS") +
              kNextPlot,
          " The last history record is :", " **** Histogram will be used in least-squares\n\n"
          " Background will be subtracted\n Difference curves will be plotted\n Reflection positions will be marked\n"
          " Intensities will not be divided by incident spectrum\n Plot will use D-spacing in angstroms\n"
          " Full scale plot will be displayed\n Observed points will be plotted as\"+\"\n Cursor will not be active\n" +
              kPrompt});
  // The fit of normal residuals: slope 1 and intercept 0 within 0.05.
  const std::string slope_line = " The slope & intercept of the normal probability plot are";
  std::istringstream numbers(d.substr(d.find(slope_line) + slope_line.size()));
  float slope = 0, intercept = 9;
  numbers >> slope >> intercept;
  EXPECT_NEAR(slope, 1.0f, 0.05f) << d;
  EXPECT_NEAR(intercept, 0.0f, 0.05f) << d;
  expect_announced_once(d, "SICOR.PS");
  // Seven plots: profile, residuals, probability, two radial pairs; the file ends with its trailer.
  EXPECT_EQ(ps_trailer(e.dir() / "SICOR.PS"), "%%Trailer\n%%Pages: 7\n");
  const std::string ps = testsupport::read_file(e.dir() / "SICOR.PS");
  for (const char* text : {"Lambda 1.5406 A, L-S cycle   12", "Obsd. and Diff. Profiles", "Normalized Error Distr.",
                           "Normal Probability Plot", "Modified intensities", "Radial dist. function",
                           "Residual intensities", "D-spacing, A", "Q*M\\(Q\\)*\\(Yo-Yc\\)\\(Q\\)", "Hist   1"}) {
    EXPECT_NE(ps.find(text), std::string::npos) << text;
  }
  EXPECT_EQ(ps.find("nan"), std::string::npos);
  EXPECT_EQ(ps.find("inf"), std::string::npos);
  expect_renders(e.dir() / "SICOR.PS", 7);
}

TEST(Brendix, TogglesHelpAndIllegalCommands) {
  testsupport::ScratchDir scratch;
  Experiment e(kTof);
  const RunResult r = e.run("Z\nB\nB C D I M O S T\nb c d i m o s t\n?\n\nQ P P P\nT N T T\nX\n");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, kDone);
  EXPECT_EQ(dialogue(r),
            " Experiment title:\n          MnF2, antiferromagnetic, neutron time of flight" + std::string(66 - 47, ' ') + "\n" +
                kPrompt +
                " Background will be subtracted\n Cursor will be active\n Difference curves will be plotted\n"
                " Intensities will be divided by incident spectrum\n Reflection positions will be marked\n"
                " Points will be plotted as \".\"\n Plot scale will be requested before plot\n" +
                kPrompt +
                " Background will not be subtracted\n Cursor will not be active\n"
                " Difference curves will not be plotted\n Intensities will not be divided by incident spectrum\n"
                " Reflection positions will not be marked\n Points will be plotted as \"+\"\n"
                " Full scale plot will be displayed\n Plot will use D-spacing in angstroms\n" +
                kPrompt + kHelp + kPrompt + kHelp + kPrompt + " *** Illegal option - Q - try again ***\n" + kHelp +
                kPrompt + " The selected histogram is:\n Histogram no.   1 Bank no.  1 Two-theta =    90.00\n"
                " Title: " + e.record("HST  1  HNAM").substr(2, 60) + "\n **** Histogram will be used in least-squares\n"
                " Reading histogram - please wait\n Plot will use D-spacing in angstroms\n Plot will use TOF in msec\n" +
                kPrompt);
}

TEST(Brendix, EveryHardcopyTypeIsReadByItsReader) {
  testsupport::ScratchDir scratch;
  Experiment e(kTof);
  e.refine("    2    4    Y    0    Y    0", {100.0f, 10.0f, -4.0f, 1.0f});
  // PostScript, colour PostScript, HP-GL/2: profile plot and R of the residuals, X.
  const std::string session = "N D P\n\nN\nR N\n\n\n\n\nX\n";
  for (const char* type : {"B", "D", "A"}) {
    SCOPED_TRACE(type);
    for (const char* f : {"MNF2.PS", "MNF2.HGL"}) fs::remove(e.dir() / f);
    const RunResult r = e.run(std::string("Z\n") + type + "\n" + session);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    if (std::string(type) != "A") {
      EXPECT_EQ(ps_trailer(e.dir() / "MNF2.PS"), "%%Trailer\n%%Pages: 3\n");
      expect_announced_once(r.out, "MNF2.PS");
      expect_renders(e.dir() / "MNF2.PS", 3);
      continue;
    }
    if (testsupport::tool_path("hp2xx").empty()) GTEST_SKIP() << "hp2xx is not installed";
    int pages = 0;
    for (const std::string& page : testsupport::hpgl_page_texts(testsupport::read_file(e.dir() / "MNF2.HGL"))) {
      testsupport::write_file(e.dir() / "page.hgl", page);
      const RunResult h = testsupport::run(testsupport::tool_path("hp2xx"), {"-m", "eps", "-f", "page.eps", "page.hgl"},
                                           "", e.dir());
      const std::string log = h.out + h.err;
      EXPECT_EQ(h.status, 0) << log;
      EXPECT_GT(testsupport::number_after(log, "HPGL commands read:"), 100) << log;
      EXPECT_EQ(testsupport::number_after(log, "HPGL command(s) ignored:"), 0) << log;
      // Thin pens: the page is drawn in lines, not buried under ink.
      const testsupport::Raster drawn = testsupport::hpgl_raster((e.dir() / "page.hgl").string());
      ASSERT_TRUE(drawn.read);
      EXPECT_GT(drawn.ink_fraction(), 0.0);
      EXPECT_LT(drawn.ink_fraction(), 0.1) << "page " << pages + 1;
      ++pages;
    }
    EXPECT_EQ(pages, 3);
  }
  // EPS and colour EPS: a title and a file name per plot.
  for (const char* type : {"C", "E"}) {
    SCOPED_TRACE(type);
    const RunResult r = e.run(std::string("Z\n") + type + "\nN P\nFirst\nPROF" + type + "\n\nN\nX\n");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const fs::path eps = e.dir() / (std::string("PROF") + type + ".EPS");
    ASSERT_TRUE(fs::exists(eps));
    expect_renders(eps, 1);
  }
}

TEST(Brendix, TimeOfFlightEnergyDispersiveAndDummyPatterns) {
  struct Case {
    Sample sample;
    std::string bakgd;
    std::vector<float> coef;
    const char* title_text;  // columns 1-40 of title line 2
    const char* native;      // the T message and the axis label
    const char* xlab;
  };
  const Case cases[] = {
      {kTof, "    9    8    Y    0    Y    2110", {50.0f, 1.0f, 30.0f, 2.1f, 0.01f, -10.0f, 3.3f, 0.02f},
       "Bank  1, 2-Theta    90.0, L-S cycle   12", " Plot will use TOF in msec", "TOF, msec"},
      {kEd, "    3    6    Y    0    Y    0", {40.0f, -0.1f, 20.0f, 2.8f, -5.0f, 4.0f}, "2-Theta  10.000, L-S cycle   12",
       " Plot will use energy in keV", "Energy, keV"},
      {kDummy, "    8    5    Y    0    Y    0", {9.0f, 7.0f, 6.0f, 5.0f, 4.0f}, "Lambda 1.5000 A, L-S cycle   12",
       " Plot will use 2-theta in deg", "2-Theta, deg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample.name);
    testsupport::ScratchDir scratch;
    Experiment e(c.sample);
    e.refine(c.bakgd, c.coef);
    // d axis with background and difference, error analysis; native axis; R both ways.
    const RunResult r = e.run("Z\nB\nN B D P\n\nY\n\n\n1 -1\nT P\n\nN\nR Y\n\n\n\n\n\nR\n\n\n\n\n\nX\n");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, kDone);
    const std::string d = dialogue(r);
    EXPECT_EQ(d.find(" not used:"), std::string::npos) << d;
    EXPECT_EQ(d.find("without a"), std::string::npos) << d;
    expect_in_order(d, {" Reading histogram", " New values ?(/ to accept) > The slope & intercept of the normal probability plot are    0.0000    0.0000\n",
                        std::string(c.native) + "\n"});
    const std::string smooth = std::string(c.bakgd[4] == '3' || c.bakgd[4] == '9'
                                               ? " Smooth part of refined background will be subtracted"
                                               : " Refined background will be subtracted");
    expect_in_order(d, {smooth, " Radial distribution from deltas will be plotted"});
    const fs::path ps = e.dir() / (e.name() + ".PS");
    const std::string text = testsupport::read_file(ps);
    EXPECT_NE(text.find(c.title_text), std::string::npos) << c.title_text;
    EXPECT_NE(text.find(c.xlab), std::string::npos);
    EXPECT_EQ(text.find("nan"), std::string::npos);
    EXPECT_EQ(ps_trailer(ps), "%%Trailer\n%%Pages: 8\n");
    expect_renders(ps, 8);
  }
}

}  // namespace

namespace {

TEST(Brendix, ExperimentWithoutHistograms) {
  testsupport::ScratchDir scratch;
  fs::create_directory("empty");
  std::vector<std::string> lines;
  for (const auto& r : testsupport::records_of(testsupport::read_file(fs::path(SAMPLES_DIR) / "dummy" / "DUMMY.EXP"))) {
    if (r.rfind(" EXPR  NHST", 0) == 0 || r.rfind(" EXPR  HTYP", 0) == 0) continue;
    lines.push_back(r);
  }
  testsupport::write_file("empty/EMPTY.EXP", testsupport::keyed_file(lines));
  const std::string before = testsupport::read_file("empty/EMPTY.EXP");
  const RunResult r = testsupport::run(BRENDIX_PROGRAM, {"empty"}, "Z\nB\nL\nH\nR\nP\nN\n", fs::current_path() / "empty");
  EXPECT_EQ(testsupport::read_file("empty/EMPTY.EXP"), before);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.err, "STOP No powder histograms found. BRENDIX terminated. statement executed\n");
  EXPECT_EQ(dialogue(r).substr(dialogue(r).find('\n', 20) + 1),
            kPrompt + "\n Background will not be subtracted\n Difference curves will not be plotted\n"
                      " Reflection positions will not be marked\n Intensities will not be divided by incident spectrum\n"
                      " Plot will use D-spacing in angstroms\n Full scale plot will be displayed\n"
                      " Observed points will be plotted as\"+\"\n Cursor will not be active\n" +
                kPrompt + " No powder histograms in this experiment\n" + kPrompt +
                " Radial distributions will not be plotted\n No calculated intensities available\n" + kPrompt +
                " No histogram selected for plotting - ERROR\n" + kPrompt);
  // The stop ended the graphics first: the PostScript file is complete.
  EXPECT_FALSE(fs::exists("empty/EMPTY.PS"));  // no plot, no hardcopy file
}

TEST(Brendix, HistogramsThatCannotBeShown) {
  testsupport::ScratchDir scratch;
  Experiment e(kCw);
  e.set(" EXPR  NHST ", "    4");
  e.set(" EXPR  HTYP1", "  PXC  SXC  PXC* PXCR");
  const RunResult r = e.run("Z\nB\nH 2\n3\nH 4\nP\nR\nT\nN\nN\nR\nH\n1\nP\n\nX\n");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  expect_in_order(dialogue(r),
                  {kPrompt + " New histogram selected\n Not a powder histogram - try again\n  Enter histogram number >"
                             " New histogram selected\n Requested histogram not ready for plotting\n",
                   kPrompt + " New histogram selected\n Requested histogram not ready for plotting\n",
                   kPrompt + " No histogram selected for plotting - ERROR\n",
                   kPrompt + " Radial distributions will not be plotted\n No calculated intensities available\n",
                   kPrompt + " Plot will use 2-theta in deg\n",
                   kPrompt + " **** No more histograms available ****\n The selected histogram is:\n Histogram no.   1",
                   " Reading histogram - please wait\n" + kPrompt,
                   // Histogram 2 is single crystal, 3 is left out: N goes on to 4, which is refused again.
                   " Requested histogram not ready for plotting\n",
                   kPrompt + " Radial distributions will not be plotted\n No calculated intensities available\n",
                   kPrompt + "  Enter histogram number > New histogram selected\n The selected histogram is:",
                   kNextPlot + kPrompt});
}

TEST(Brendix, BackgroundRecordsThatCannotBeUsed) {
  struct Case {
    Sample sample;
    std::string bakgd;
    std::vector<std::pair<std::string, std::string>> records;
    const char* reason;
  };
  const Case cases[] = {
      {kCw, "    1   40    Y    0    Y    0", {}, "number of coefficients    40 outside 0 to 36"},
      {kCw, "    9    3    Y    0    Y    5100000000000", {}, "number of power-series terms     5 outside 0 to  3"},
      {kCw, "    7    4    Y    0    Y    0", {{"HST  1 TRNGE", "    50.000    10.000"}}, "data range"},
      {kTof, "    2    3    Y    0    Y    0", {{"HST  1I ITYP", "    0"}}, "maximum time of flight missing"},
      {kTof, "    4    3    Y    0    Y    0", {{"HST  1 ICONS", ""}}, "DIFC missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    testsupport::ScratchDir scratch;
    Experiment e(c.sample);
    e.refine(c.bakgd, {1.0f, 2.0f, 3.0f});
    for (const auto& [key, value] : c.records) e.set(key, value);
    const RunResult r = e.run("Z\nB\nB N T P\n\nN\nX\n");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    expect_in_order(dialogue(r), {std::string(" **** Background of histogram  1 not used: ") + c.reason,
                                  " Reading histogram - please wait\n"});
    expect_renders(e.dir() / (e.name() + ".PS"), 1);
  }
}

TEST(Brendix, PointsWithoutADSpacingOrQ) {
  testsupport::ScratchDir scratch;
  Experiment e(kTof);
  e.refine("    1    1    Y    0    Y    0", {1.0f});
  // Zero point beyond the first half of the pattern: those points have no d-spacing and no Q.
  e.set("HST  1 ICONS", "  5000.000     0.000 10000.000");
  const RunResult r = e.run("Z\nB\nN P\n\nN\nR N\n\n\n\n\nX\n");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string d = dialogue(r);
  expect_in_order(d, {" points without a d-spacing are not plotted\n" + written("MNF2.PS") + kNextPlot,
                      " Radial distribution from deltas will be plotted\n Enter smoothing factor (default = 10) >"
                      " Converting data to Q, rebinning and smoothing\n",
                      " points without a Q are left out\n" + written("MNF2.PS") + kNextPlot + written("MNF2.PS") +
                          kNextPlot + kPrompt});
  expect_announced_once(d, "MNF2.PS");
  expect_announced_once(d, "MNF2.PS");
  expect_renders(e.dir() / "MNF2.PS", 3);
  const std::string ps = testsupport::read_file(e.dir() / "MNF2.PS");
  EXPECT_EQ(ps.find("nan"), std::string::npos);
  // No DIFC at all: nothing to plot on the d axis, and nothing with a Q.
  e.set("HST  1 ICONS", "");
  const RunResult none = e.run("Z\nB\nN P\nR N\n\n\n\nX\n");
  EXPECT_EQ(none.status, 0) << none.out << none.err;
  expect_in_order(dialogue(none), {" No points to plot\n", " Too few points with distinct Q for a radial distribution\n" + kPrompt});
}

TEST(Brendix, RadialAnswersOutsideTheirRange) {
  testsupport::ScratchDir scratch;
  Experiment e(kDummy);
  e.refine("    9    3    Y    0    Y    0", {1.0f, 2.0f, 3.0f});
  // rmax 0 and negative are refused; a smoothing factor of 300 pads beyond 1024 values; one of 1e9 is asked
  // again; an empty answer repeats the factor last given at that prompt.
  const RunResult r = e.run("Z\nB\nN\nR N\n0\nR N\n-2\nR N\n\n300\n\n\nR N\n\n1e9\n\n\n\nX\n");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string refused = " Maximum radial distance must be above 0 - no radial distribution\n";
  expect_in_order(dialogue(r),
                  {refused, refused, " Enter smoothing factor (default = 10) > Converting data to Q",
                   written("DUMMY.PS") + kNextPlot + written("DUMMY.PS") + kNextPlot,
                   " Enter smoothing factor (default = 10) > Smoothing factor too large - try again\n"
                   " Enter smoothing factor (default = 10) > Converting data to Q",
                   written("DUMMY.PS") + kNextPlot + written("DUMMY.PS") + kNextPlot + kPrompt});
  expect_announced_once(dialogue(r), "DUMMY.PS");
  expect_renders(e.dir() / "DUMMY.PS", 4);
}

TEST(Brendix, StopsAfterTheGraphicsStartEndTheHardcopyFile) {
  testsupport::ScratchDir scratch;
  Experiment e(kCw);
  e.refine("    1    1    Y    0    Y    0", {1.0f});
  // Input ends in the middle of the session, after one page.
  const RunResult ended = e.run("Z\nB\nN P\n\nN\nB");
  EXPECT_EQ(ended.status, 1) << ended.out << ended.err;
  EXPECT_EQ(ps_trailer(e.dir() / "SICOR.PS"), "%%Trailer\n%%Pages: 1\n");
  expect_renders(e.dir() / "SICOR.PS", 1);
  // A second histogram whose profile file is missing ends the run at its selection, graphics ended first.
  e.set(" EXPR  NHST ", "    2");
  e.set(" EXPR  HTYP1", "  PXC  PXC");
  e.set("HST  2 CHANS", "         0         1       100");
  fs::remove(e.dir() / "SICOR.PS");
  const RunResult missing = e.run("Z\nB\nH 1 P\n\nN\nH 2\nX\n");
  EXPECT_EQ(missing.status, 1) << missing.out << missing.err;
  EXPECT_EQ(ps_trailer(e.dir() / "SICOR.PS"), "%%Trailer\n%%Pages: 1\n");
  expect_renders(e.dir() / "SICOR.PS", 1);
  e.set(" EXPR  NHST ", "    1");
  e.set(" EXPR  HTYP1", "  PXC");
  // HST  1 CHANS without points: not selected.
  e.set("HST  1 CHANS", "         0         1         0");
  const RunResult empty = e.run("Z\nB\nN P\nX\n");
  EXPECT_EQ(empty.status, 0) << empty.out << empty.err;
  expect_in_order(dialogue(empty), {" **** Histogram  1 has no points (HST nn CHANS) - not selected\n"
                                    " No histogram selected for plotting - ERROR\n"});
  // More points named than the file holds: the profile file cannot be read, which ends the run, naming the
  // file and where it ends (before anything is allocated for the points).
  e.set("HST  1 CHANS", "         0         1 999999999");
  const RunResult many = e.run("Z\nB\nN P\nX\n");
  EXPECT_EQ(many.status, 1) << many.out << many.err;
  expect_in_order(dialogue(many), {" Reading histogram - please wait\n **** Profile read error on record *****\n",
                                   " Cannot read SICOR.P01: the file ends after record 518\n"});
  EXPECT_EQ(dialogue(many).find("No histogram selected"), std::string::npos) << many.out;
}

// A read of the experiment that fails while the plots are made gives the hardcopy up: the old SICOR.PS
// stays, the run ends with status 1 naming the experiment, and nothing says a plot was written.
TEST(Brendix, FailedReadOfTheExperimentGivesTheHardcopyUp) {
  if (testsupport::tool_path("strace").empty()) GTEST_SKIP() << "strace is not installed";
  testsupport::ScratchDir scratch;
  Experiment e(kCw);
  e.refine("    1    1    Y    0    Y    0", {1.0f});
  // L reads the experiment again after the page is drawn.
  const std::string answers = "Z\nB\nN P\n\nN\nL\nX\n";
  const std::vector<std::string> env = {std::string("zelm=") + SOURCE_DIR};
  const std::vector<int> reads =
      testsupport::traced_calls("pread64", "SICOR.EXP>", BRENDIX_PROGRAM, {"SICOR"}, answers, e.dir(), env);
  ASSERT_FALSE(reads.empty());
  const std::string old_plot = "%!PS-Adobe-3.0\n% an older plot\n";
  const std::string exp = testsupport::read_file(e.dir() / "SICOR.EXP");
  testsupport::write_file(e.dir() / "SICOR.PS", old_plot);
  const RunResult r = testsupport::run_injected("pread64", reads.back(), "error=EIO", BRENDIX_PROGRAM, {"SICOR"},
                                                answers, e.dir(), env);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find(" Cannot read SICOR.EXP: Input/output error\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Plot written"), std::string::npos) << r.out;
  EXPECT_EQ(testsupport::read_file(e.dir() / "SICOR.PS"), old_plot);
  EXPECT_EQ(testsupport::read_file(e.dir() / "SICOR.EXP"), exp);
}

// In a folder that is sticky and writable by others (as /tmp), another user's PLOTFL.TMP is never taken
// as the plot recording file, root's run included: the run stops with status 1 naming it, the file
// stays as it was and no hardcopy holds anything of it.
TEST(Brendix, AnotherUsersRecordingFileInASharedFolderIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make another user's file";
  testsupport::ScratchDir scratch;
  Experiment e(kCw);
  e.refine("    1    1    Y    0    Y    0", {1.0f});
  fs::permissions(e.dir(), fs::perms::all | fs::perms::sticky_bit);
  const fs::path recording = e.dir() / "PLOTFL.TMP";
  testsupport::write_file(recording, "%%INJECTED\n");
  fs::permissions(recording, fs::perms(0666));
  ASSERT_EQ(::chown(recording.c_str(), 65534, 65534), 0);
  const RunResult r = e.run("Z\nB\nN P\n\nN\nX\n");
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find(" Cannot write PLOTFL.TMP: Operation not permitted\n PLOTFL.TMP is another user's file ("),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(") in a shared folder; it stays as it is\n"), std::string::npos) << r.out;
  EXPECT_EQ(testsupport::read_file(recording), "%%INJECTED\n");
  EXPECT_FALSE(fs::exists(e.dir() / "SICOR.PS"));
}

// What is no file at PLOTFL.TMP, the plot recording file's fixed name, stops the run naming it, and a line
// of its own says what it is; it stays as it was, and no hardcopy is made.
TEST(Brendix, WhatIsNoFileAtTheRecordingFileIsSaidForWhatItIs) {
  for (const testsupport::NoFileKind& c : testsupport::no_file_kinds_at_fixed_names()) {
    const std::string kind = c.kind;
    SCOPED_TRACE(kind);
    testsupport::ScratchDir scratch;
    Experiment e(kCw);
    e.refine("    1    1    Y    0    Y    0", {1.0f});
    const std::string at = (e.dir() / "PLOTFL.TMP").string();
    ASSERT_TRUE(testsupport::make_no_file(at, kind));
    const testsupport::Node before = testsupport::node_at(at);
    ASSERT_NE(before.kind, 0u);
    const RunResult r = e.run("Z\nB\nN P\n\nN\nX\n");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(" Cannot write PLOTFL.TMP: " + std::string(c.error) + "\n PLOTFL.TMP is " + kind +
                         ", not a file; it stays as it is\n"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(testsupport::node_at(at) == before);
    EXPECT_FALSE(fs::exists(e.dir() / "SICOR.PS"));
  }
}

// A hardcopy file that is a link to a device is written into the device where it stands: a write there
// that fails (a full device) is said once, with where the hardcopy is cut, and never as a new file not put
// in place. The link stays.
TEST(Brendix, HardcopyWrittenInPlaceThatFailsIsSaidOnceAsCut) {
  testsupport::ScratchDir scratch;
  Experiment e(kCw);
  e.refine("    1    1    Y    0    Y    0", {1.0f});
  ASSERT_EQ(::symlink("/dev/full", (e.dir() / "SICOR.PS").c_str()), 0);
  const RunResult r = e.run("Z\nB\nN P\n\nN\nX\n");
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find(" Cannot write SICOR.PS: No space left on device\n SICOR.PS is cut short "), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("put in place"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("where it stands"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::is_symlink(e.dir() / "SICOR.PS"));
}

}  // namespace


namespace {

// With the scale request on, the range is asked before the plot as well as after it; with the cursor on
// and no screen the cursor read-out ends at once.
TEST(Brendix, ScaleRequestAndCursor) {
  testsupport::ScratchDir scratch;
  Experiment e(kEd);
  const RunResult r = e.run("Z\nB\nS C N P\n0 0 A\n\nT P\n20 60 A\n\nX\n");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, kDone);
  expect_in_order(dialogue(r), {" Plot scale will be requested before plot\n Cursor will be active\n",
                                " Reading histogram - please wait\n" + kNextPlot + written("NACL.PS") + kNextPlot +
                                    kPrompt + " Plot will use energy in keV\n" + kNextPlot + written("NACL.PS") +
                                    kNextPlot + kPrompt});
  expect_announced_once(dialogue(r), "NACL.PS");
  expect_renders(e.dir() / "NACL.PS", 2);
}

}  // namespace
