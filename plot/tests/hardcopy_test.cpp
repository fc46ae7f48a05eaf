// Hardcopy recording and files, the primitives' records, and the start-up questions, run in process
// with a scripted terminal and no screen ("Z") or the null device.
#include "plot/hardcopy.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "plot/device.h"
#include "plot/primitives.h"
#include "plot_fixture.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/files/units.h"
#include "terminal_fixture.h"
#include "testsupport/renderers.h"

namespace {

using plottest::after_prolog;
using plottest::diagonal_plot;
using plottest::file_lines;
using Strings = std::vector<std::string>;

class Hardcopy : public plottest::PlotSession {};

// The page of a PostScript printer file from its "%%Page:" line up to "showpage".
Strings page(const Strings& lines, int n) {
  Strings out;
  int seen = 0;
  for (const auto& l : lines) {
    if (l.rfind("%%Page:", 0) == 0) ++seen;
    if (seen == n) out.push_back(l);
    if (seen == n && l == "showpage") break;
  }
  return out;
}

TEST_F(Hardcopy, PostScriptPrinterFileWithTwoPages) {
  testsupport::Terminal term("Z\nB\n");
  plot::strtgr("TEST");
  diagonal_plot();
  EXPECT_FALSE(std::filesystem::exists("PLOTFL.TMP"));
  plot::bgnplot();
  plot::gplstup(0, 10, 0, 10);
  plot::glstyle(2, 0, 3);
  plot::gmova2(0, 0);
  plot::glina2(10, 10);
  plot::endplot();
  plot::endgrf();

  const Strings lines = file_lines("TEST.PS");
  ASSERT_GE(lines.size(), 30u);
  EXPECT_EQ(Strings(lines.begin(), lines.begin() + 5),
            (Strings{"%!PS-Adobe-3.0", "%%Creator: ZELM", "%%Pages: (atend)", "%%Orientation: Landscape",
                     "%%DocumentSuppliedResources: procset ZELM_plots"}));
  EXPECT_EQ(lines[5], "%%EndComments");
  EXPECT_EQ(lines[6], "%%BeginProlog");
  EXPECT_EQ(lines[16], "/gct {gsave currentpoint transform} bind def");
  EXPECT_EQ(lines[17], "/gr {pop pop grestore} bind def");
  EXPECT_EQ(lines[29], "%%EndProlog");
  EXPECT_EQ(page(lines, 1), (Strings{"%%Page:   1  1", "%%PageOrientation: Landscape", "0.224 0.224 scale",
                                     "2550 0 t 90 r 75 -75 t", "6 slw", "[] 0 sd", "n   629  254 m",
                                     " 2669 2294 l", "st", "showpage"}));
  // The second page records its own settings again, with no second header.
  EXPECT_EQ(page(lines, 2), (Strings{"%%Page:   2  2", "%%PageOrientation: Landscape", "0.224 0.224 scale",
                                     "2550 0 t 90 r 75 -75 t", "6 slw", "[] 0 sd", "3 slw", "[8 8] 0 sd",
                                     "n   375    0 m", " 2923 2549 l", "showpage"}));
  EXPECT_EQ(Strings(lines.end() - 2, lines.end()), (Strings{"%%Trailer", "%%Pages: 2"}));
  int headers = 0;
  for (const auto& l : lines) headers += l == "%!PS-Adobe-3.0";
  EXPECT_EQ(headers, 1);
}

// The page window keeps equal scales on paper, whatever its shape: the diagonal of a square in page units
// spans as many device units across as up, and the window fills the paper along one axis and is centred
// along the other.
TEST_F(Hardcopy, PageWindowHasEqualScalesOnPaper) {
  struct Case {
    const char* answers;
    const char* file;
    float x1, x2, y1, y2;
  };
  const Case cases[] = {
      {"Z\nA\n", "TEST.HGL", 0, 10, 0, 10}, {"Z\nA\n", "TEST.HGL", 0, 30, 0, 10},
      {"Z\nA\n", "TEST.HGL", 0, 10, 0, 30}, {"Z\nB\n", "TEST.PS", 0, 10, 0, 10},
      {"Z\nB\n", "TEST.PS", -5, 25, 2, 12}, {"Z\nB\n", "TEST.PS", 0, 10, 0, 30},
      {"Z\nB\n", "TEST.PS", 10, 0, 0, 10},  {"Z\nB\n", "TEST.PS", 0, 14, -1.7f, 8.3f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.x1) + " " + std::to_string(c.x2) + " " +
                 std::to_string(c.y1) + " " + std::to_string(c.y2));
    plot::reset_graphics();
    testsupport::ScratchDir scratch;
    testsupport::Terminal term(c.answers);
    plot::strtgr("TEST");
    plot::bgnplot();
    plot::gplstup(c.x1, c.x2, c.y1, c.y2);
    const float mx = (c.x1 + c.x2) / 2, my = (c.y1 + c.y2) / 2;
    plot::gmova2(c.x1, c.y1);  // the window's corners
    plot::glina2(c.x2, c.y2);
    plot::gmova2(mx - 1, my - 1);  // the diagonal of a square of side 2 in its middle
    plot::glina2(mx + 1, my + 1);
    plot::psflush();
    const int xsize = plot::paper.x_size, ysize = plot::paper.y_size;
    plot::endplot();
    plot::endgrf();
    if (plot::paper.output_unit != 0) runtime::units().flush(plot::paper.output_unit);
    const std::string text = testsupport::read_file(c.file);
    const auto pages = std::string(c.file) == "TEST.HGL" ? testsupport::hpgl_page_texts(text)
                                                         : testsupport::postscript_page_texts(text);
    ASSERT_EQ(pages.size(), 1u);
    std::vector<testsupport::Polyline> lines;
    for (const auto& p : testsupport::drawn_polylines(pages[0]))
      if (p.size() == 2) lines.push_back(p);
    ASSERT_EQ(lines.size(), 2u);
    const auto& window = lines[0];
    const auto& square = lines[1];
    EXPECT_NEAR(std::fabs(square[1][0] - square[0][0]), std::fabs(square[1][1] - square[0][1]), 1.0);
    const double lo_x = std::min(window[0][0], window[1][0]), hi_x = std::max(window[0][0], window[1][0]);
    const double lo_y = std::min(window[0][1], window[1][1]), hi_y = std::max(window[0][1], window[1][1]);
    const bool fills_x = lo_x == 0 && hi_x == xsize;
    const bool fills_y = lo_y == 0 && hi_y == ysize;
    EXPECT_TRUE(fills_x || fills_y) << lo_x << ".." << hi_x << " by " << lo_y << ".." << hi_y;
    EXPECT_NEAR(lo_x, xsize - hi_x, 2.0);  // device units are truncated
    EXPECT_NEAR(lo_y, ysize - hi_y, 2.0);
    // x1 lies at the left of the paper, also in a window from 10 to 0.
    EXPECT_LT(window[0][0], window[1][0]);
  }
}

TEST_F(Hardcopy, HpglPagesAndLabels) {
  testsupport::Terminal term("Z\nA\n");
  plot::strtgr("TEST");
  for (int plotno = 0; plotno < 2; ++plotno) {
    plot::bgnplot();
    plot::gplstup(0, 10, 0, 10);
    plot::gltext(1, 1, 0.5f, 90,
                 std::string("A\x03"
                             "B"));
    plot::setmrk(0, 0.1f);
    plot::gmrker(5, 5);
    plot::endplot();
  }
  plot::endgrf();
  // The end of graphics closes the HP-GL/2 file too, and only then it takes its name.
  EXPECT_EQ(plot::paper.output_unit, 0);
  const Strings want_page = {" IN;PS10364,7961",
                             " IP;SP1;VS;PA;WU0",
                             "WU0;PW0.50,1",
                             "LT",
                             " PU 1997,  796;",
                             "DI-0.00000, 1.00000",
                             "SI 0.65292, 0.96632",
                             "LBA B\x03",
                             " PU 5182, 3980;",
                             " PD 5182, 3980;",
                             "PD;PU;",
                             " PU 5182, 3980;",
                             " PU 1000,1000;SP0;PG;",
                             "\x1b%0A\x1b"
                             "E"};
  Strings want = want_page;
  want.insert(want.end(), want_page.begin(), want_page.end());
  EXPECT_EQ(file_lines("TEST.HGL"), want);
}

// Points far off the page are clamped to what the PostScript fields hold with a blank before each
// number (a glued "99999-9999" is one unreadable token), and ghostscript reads the page without error.
TEST_F(Hardcopy, PostScriptPointsFarOffThePageStaySeparated) {
  if (testsupport::tool_path("gs").empty()) GTEST_SKIP() << "ghostscript is not installed";
  testsupport::Terminal term("Z\nB\n");
  plot::strtgr("TEST");
  plot::bgnplot();
  plot::gplstup(0, 10, 0, 10);
  plot::gmova2(1e6f, -1e6f);
  plot::glina2(-1e6f, 1e6f);
  plot::glina2(5, 5);
  plot::gmova2(std::nanf(""), 31);
  plot::glina2(1, 1);
  plot::psflush();
  plot::endplot();
  plot::endgrf();
  Strings drawn;
  for (const auto& l : page(file_lines("TEST.PS"), 1)) {
    if (l.size() > 2 && (l.substr(l.size() - 2) == " m" || l.substr(l.size() - 2) == " l")) drawn.push_back(l);
  }
  EXPECT_EQ(drawn,
            (Strings{"n  9999 -999 m", " -999 9999 l", " 1649 1274 l", "n  -999 7901 m", "  629  254 l"}));
  const testsupport::Rendered r = testsupport::render("TEST.PS");
  EXPECT_EQ(r.status, 0) << r.log;
  EXPECT_EQ(r.log.find("Error"), std::string::npos) << r.log;
  EXPECT_EQ(r.pages, 1) << r.log;
  EXPECT_EQ(r.stack_left, 0) << r.log;
}

// Text at angles whose cosine and sine are negative: HP-GL/2 parameters are separated by commas even
// when a number fills its field, and hp2xx reads every command.
TEST_F(Hardcopy, HpglDirectionParametersAreSeparated) {
  if (testsupport::tool_path("hp2xx").empty()) GTEST_SKIP() << "hp2xx is not installed";
  testsupport::Terminal term("Z\nA\n");
  plot::strtgr("TEST");
  plot::bgnplot();
  plot::gplstup(0, 10, 0, 10);
  plot::gltext(5, 5, 0.5f, 225, "SW");
  plot::gltext(5, 5, 0.5f, 180, "W");
  plot::gmova2(1e6f, -1e6f);
  plot::glina2(5, 5);
  plot::endplot();
  plot::endgrf();
  Strings records;
  for (const auto& l : file_lines("TEST.HGL")) {
    if (l.rfind("DI", 0) == 0 || l.rfind(" PU", 0) == 0 || l.rfind(" PD", 0) == 0) records.push_back(l);
  }
  EXPECT_EQ(records, (Strings{" PU 5182, 3980;", "DI-0.70711,-0.70711", " PU 5182, 3980;", "DI-1.00000,-0.00000",
                              " PU99999,-9999;", " PD 5182, 3980;", " PU 1000,1000;SP0;PG;"}));
  const auto pages = testsupport::hpgl_page_texts(testsupport::read_file("TEST.HGL"));
  ASSERT_EQ(pages.size(), 1u);
  testsupport::write_file("page.hgl", pages[0]);
  const auto r = testsupport::run(testsupport::tool_path("hp2xx"), {"-m", "eps", "-f", "out.eps", "page.hgl"}, "",
                                  std::filesystem::current_path());
  const std::string log = r.out + r.err;
  EXPECT_EQ(r.status, 0) << log;
  EXPECT_EQ(testsupport::number_after(log, "HPGL command(s) ignored:"), 0) << log;
  EXPECT_EQ(testsupport::number_after(log, "Unexpected event(s):"), 0) << log;
}

// The printer page lies across a portrait sheet; a viewer (here ghostscript converting the file to PDF,
// as the PostScript viewers do) shows it upright: a landscape page with an "L" drawn at the lower left
// of the plot, its foot along the bottom and its stem on the left.
TEST_F(Hardcopy, LandscapePrinterPageIsShownUpright) {
  if (testsupport::tool_path("gs").empty()) GTEST_SKIP() << "ghostscript is not installed";
  testsupport::Terminal term("Z\nB\n");
  plot::strtgr("TEST");
  plot::bgnplot();
  plot::gplstup(0, 10, 0, 10);
  plot::gmova2(1, 3);
  plot::glina2(1, 1);
  plot::glina2(9, 1);
  plot::psflush();
  plot::endplot();
  plot::endgrf();
  const auto pages = testsupport::viewer_pages("TEST.PS", 72);
  ASSERT_EQ(pages.size(), 1u);
  const testsupport::Raster& p = pages[0];
  ASSERT_TRUE(p.read);
  EXPECT_GT(p.width, p.height);
  const auto box = p.ink_box();
  ASSERT_GE(box[0], 0) << "nothing drawn";
  EXPECT_GT(box[0], 0);  // inside the page, not cut at its edges
  EXPECT_LT(box[2], p.width - 1);
  EXPECT_LT(box[3], p.height - 1);
  EXPECT_GT(box[1], p.height / 2);               // in the lower half
  EXPECT_GT(box[2] - box[0], p.width / 2);       // the foot runs across
  EXPECT_LT(box[3] - box[1], p.height / 4);      // the stem is short
  auto inked_near = [&](int x, int y) {
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -2; dx <= 2; ++dx) {
        const int xx = x + dx, yy = y + dy;
        if (xx >= 0 && yy >= 0 && xx < p.width && yy < p.height && p.at(xx, yy)) return true;
      }
    return false;
  };
  EXPECT_TRUE(inked_near(box[0], box[1]));   // the top of the stem, on the left
  EXPECT_FALSE(inked_near(box[2], box[1]));  // nothing above the right end of the foot
  EXPECT_TRUE(inked_near(box[2], box[3]));
}

TEST_F(Hardcopy, PostScriptTextIsEscapedRotatedAndCut) {
  testsupport::Terminal term("Z\nB\n");
  plot::strtgr("TEST");
  plot::bgnplot();
  plot::gplstup(0, 10, 0, 10);
  plot::gltext(1, 1, 0.5f, 90, "a(b)\\c");
  plot::gltext(1, 1, 0.5f, 0.3f, "flat");
  plot::gltext(1, 1, 0.5f, 0, std::string(200, 'x'));
  plot::endplot();
  plot::endgrf();
  const Strings p = page(file_lines("TEST.PS"), 1);
  const Strings want = {"%%Page:   1  1",
                        "%%PageOrientation: Landscape",
                        "0.224 0.224 scale",
                        "2550 0 t 90 r 75 -75 t",
                        "6 slw",
                        "[] 0 sd",
                        "n   629  254 m",
                        "Cf 213 sf",
                        "gct",
                        "  90 r",
                        "(a\\(b\\)\\\\c) s",
                        "gr",
                        "n   629  254 m",
                        "Cf 213 sf",
                        "(flat) s",
                        "n   629  254 m",
                        "Cf 213 sf",
                        "(" + std::string(128, 'x') + ") s",
                        "showpage"};
  EXPECT_EQ(p, want);
}

TEST_F(Hardcopy, ColoursStylesAndPausedRecording) {
  testsupport::Terminal term("Z\nD\n");
  plot::strtgr("TEST");
  plot::bgnplot();
  plot::gplstup(0, 10, 0, 10);
  plot::glstyle(8, 0, 9);  // style 3, colour 2
  plot::grhcoff();
  plot::glstyle(2, 1, 4);
  plot::gmova2(5, 5);
  plot::grhcon();
  plot::glstyle(2, 1, 4);
  plot::gmova2(1000, -1000);  // far outside the page window: clamped to four columns and a blank
  plot::endplot();
  plot::endgrf();
  const Strings want = {"%%Page:   1  1",
                        "%%PageOrientation: Landscape",
                        "0.224 0.224 scale",
                        "2550 0 t 90 r 75 -75 t",
                        " 0.0 0.0 0.0 srgb",
                        "6 slw",
                        "[] 0 sd",
                        " 1.0 0.0 0.0 srgb",
                        "3 slw",
                        "[32 8] 16 sd",
                        " 0.0 1.0 0.0 srgb",
                        "6 slw",
                        "[8 8] 0 sd",
                        "n  9999 -999 m",
                        "showpage"};
  EXPECT_EQ(page(file_lines("TEST.PS"), 1), want);
}

TEST_F(Hardcopy, NothingIsRecordedAfterThePlotEnds) {
  testsupport::Terminal term("Z\nB\n");
  plot::strtgr("TEST");
  plot::bgnplot();
  plot::gplstup(0, 10, 0, 10);
  plot::endplot();
  // The file is written beside TEST.PS until the end of graphics.
  const std::string written = runtime::units().name(plot::paper.output_unit);
  runtime::units().flush(plot::paper.output_unit);
  const std::string before = testsupport::read_file(written);
  plot::grhcon();
  EXPECT_FALSE(plot::recording());
  plot::gmova2(1, 1);
  plot::glina2(2, 2);
  plot::psflush();
  plot::glstyle(2, 0, 2);
  EXPECT_FALSE(std::filesystem::exists("PLOTFL.TMP"));
  runtime::units().flush(plot::paper.output_unit);
  EXPECT_EQ(testsupport::read_file(written), before);
}

TEST_F(Hardcopy, CurvesAndMarkers) {
  testsupport::Terminal term("Z\nB\n");
  plot::strtgr("TEST");
  plot::bgnplot();
  plot::gplstup(0, 10, 0, 10);
  plot::pltarea(0, 10, 0, 10);
  std::vector<float> x, y;
  for (int i = 1; i <= 10; ++i) {
    x.push_back(static_cast<float>(i));
    y.push_back(5.0f);
  }
  plot::setmrk(1, 0.0f);
  plot::glstyle(1, 1, 1);
  plot::gcurve(x, y, 10, -3);  // markers at points 1, 2, 5 and 8
  const float below[1] = {-5.0f};
  const float mid[1] = {5.0f};
  plot::gcurve(below, mid, 1, 0);  // a single point below xmin: moved to on the left edge
  plot::endplot();
  plot::endgrf();
  Strings moves;
  for (const auto& l : page(file_lines("TEST.PS"), 1)) {
    if (l.rfind("n ", 0) == 0) moves.push_back(l);
  }
  EXPECT_EQ(moves,
            (Strings{"n   629 1274 m", "n   629 1274 m", "n   884 1274 m", "n   884 1274 m", "n  1649 1274 m",
                     "n  1649 1274 m", "n  2414 1274 m", "n  2414 1274 m", "n   375 1274 m"}));
  plot::setmrk(7, -1.0f);
  EXPECT_EQ(plot::marker.type, 0);
  EXPECT_FLOAT_EQ(plot::marker.size, 0.01f);
}

TEST_F(Hardcopy, EpsFileDialogue) {
  testsupport::write_file("OLD.EPS", "old\n");
  testsupport::Terminal term("Z\nC\nFirst title\nAB C\nSecond\nOLD\nN\nA.B\nOLD\nY\nThird\nABCDEFGH\n");
  plot::strtgr("TEST");
  for (int plotno = 0; plotno < 3; ++plotno) {
    plot::bgnplot();
    plot::gplstup(0, 10, 0, 10);
    plot::gmova2(1, 1);
    plot::endplot();
  }
  plot::endgrf();
  EXPECT_FALSE(std::filesystem::exists("TEST.PS"));
  const Strings first = file_lines("AB.EPS");
  ASSERT_GE(first.size(), 8u);
  EXPECT_EQ(first[0], "%!PS-Adobe-3.0 EPSF-3.0");
  EXPECT_EQ(first[1], "%%Creator: ZELM");
  EXPECT_EQ(first[2], "%%Title: First title" + std::string(69, ' '));
  EXPECT_EQ(first[3], "%%BoundingBox: -1 -1 330 255");
  EXPECT_EQ(first[4], "%%Pages: 1 1");
  EXPECT_EQ(after_prolog(first), (Strings{"%%Page: 1 1", "0.1 0.1 scale", "6 slw", "[] 0 sd",
                                          "n   629  254 m", "showpage", "%%Trailer"}));
  EXPECT_EQ(file_lines("OLD.EPS")[2], "%%Title: Second" + std::string(74, ' '));
  EXPECT_TRUE(std::filesystem::exists("ABCDEFGH.EPS"));
  const std::string said = term.output();
  EXPECT_EQ(testsupport::read_file("OLD.EPS").find("old\n"), std::string::npos);
  std::size_t asked = 0;
  for (std::size_t at = said.find("File exists, overwrite?"); at != std::string::npos;
       at = said.find("File exists, overwrite?", at + 1)) {
    ++asked;
  }
  EXPECT_EQ(asked, 2u);
}

TEST_F(Hardcopy, ScreenZCopiesEveryPlotWithoutAsking) {
  testsupport::Terminal term("Z\nB\n");
  plot::strtgr("TEST");
  plot::bgnplot();
  plot::gplstup(0, 10, 0, 10);
  plot::endplot();
  plot::endgrf();
  const std::string said = term.output();
  EXPECT_EQ(said.find("Graphics screen option:"), std::string::npos);
  EXPECT_EQ(said.find("save graphics output"), std::string::npos);
  EXPECT_EQ(said.find("hardcopy of this plot"), std::string::npos);
  EXPECT_NE(said.find("Enter hardcopy option"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists("TEST.PS"));
}

// Every copied plot tells the terminal, once, the name of the file it went into, and that file exists
// (the blank of ".PS " is not part of the name; a base name may hold blanks); a plot not copied says
// nothing.
TEST_F(Hardcopy, CopyNamesTheFileWritten) {
  struct Case {
    const char* input;
    const char* base;
    int plots;
    Strings files;  // the file named once it has its name (a printer file once at the end), in order
  };
  const Case cases[] = {
      {"Z\nB\n", "Form Factor", 2, {"Form Factor.PS"}},
      {"Z\nD\n", "TEST", 1, {"TEST.PS"}},
      {"Z\nA\n", "TEST", 2, {"TEST.HGL"}},
      {"Z\nC\nFirst\nONE\nSecond\nTWO\n", "TEST", 2, {"ONE.EPS", "TWO.EPS"}},
      {"B/NULL Y E\nY\nTitle\nCOL\nN\n", "TEST", 2, {"COL.EPS"}},
      {"B/NULL Y B\nN\nY\nN\n", "TEST", 3, {"TEST.PS"}},
      {"B/NULL Y B\nN\n", "TEST", 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    plot::reset_graphics();
    std::string said;
    {
      testsupport::Terminal term(c.input);
      plot::strtgr(c.base);
      for (int plotno = 0; plotno < c.plots; ++plotno) {
        diagonal_plot();
      }
      plot::endgrf();
      said = term.output();
    }
    Strings named;
    const std::string lead = " Plot written to ";
    for (const std::string& l : plottest::lines_of(said)) {
      const std::size_t at = l.find(lead);
      if (at != std::string::npos) {
        // A line of its own (after a prompt, the answer typed ended the prompt's line).
        EXPECT_TRUE(at == 0 || l.substr(0, at).ends_with(" >")) << l;
        named.push_back(l.substr(at + lead.size()));
      }
    }
    EXPECT_EQ(named, c.files) << said;
    for (const std::string& f : c.files) EXPECT_TRUE(std::filesystem::exists(f)) << f;
  }
}

// The recording file is held under its lock while the plot is recorded, so that a second program in
// the same folder cannot take the same file for its own recording.
TEST_F(Hardcopy, RecordingFileStaysLockedWhileInUse) {
  testsupport::Terminal term("Z\nB\n");
  plot::strtgr("TEST");
  plot::bgnplot();
  ASSERT_TRUE(std::filesystem::exists("PLOTFL.TMP"));
  const int other = ::open("PLOTFL.TMP", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(errno, EWOULDBLOCK);
  plot::gplstup(0, 10, 0, 10);
  plot::gmova2(0, 0);
  plot::glina2(10, 10);
  plot::endplot();
  plot::endgrf();
  ::close(other);
  EXPECT_TRUE(std::filesystem::exists("TEST.PS"));
}

TEST_F(Hardcopy, NullDeviceWithoutCopies) {
  // "B/NULL" lies between A and C, so it is taken as typed and handed to the library: its null device,
  // which has no cursor. The plot is recorded, not copied, and the recording removed.
  testsupport::Terminal term("B/NULL Y B\nN\n");
  plot::strtgr("TEST");
  EXPECT_EQ(plot::screen.device, "B/NULL  ");
  plot::bgnplot();
  EXPECT_GT(plot::devices.device_id, 0);
  EXPECT_TRUE(std::filesystem::exists("PLOTFL.TMP"));
  plot::gplstup(0, 10, 0, 10);
  plot::gmova2(1, 1);
  plot::endplot();
  plot::endgrf();
  EXPECT_FALSE(std::filesystem::exists("PLOTFL.TMP"));
  EXPECT_FALSE(std::filesystem::exists("TEST.PS"));
  EXPECT_NE(term.output().find("Do you want hardcopy of this plot (Y,<N>) >"), std::string::npos);
}

TEST_F(Hardcopy, NoHardcopyTypeWritesNoFile) {
  testsupport::Terminal term("B/NULL\nN\n");
  plot::strtgr("TEST");
  plot::bgnplot();
  plot::gplstup(0, 10, 0, 10);
  plot::glina2(1, 1);
  plot::endplot();
  plot::endgrf();
  EXPECT_TRUE(std::filesystem::is_empty("."));
}

TEST_F(Hardcopy, DeviceThatCannotBeOpenedStopsTheRun) {
  testsupport::Terminal term("BADDEVICE/NOWHERE\nN\n");
  plot::strtgr("TEST");
  try {
    plot::bgnplot();
    FAIL() << "no stop";
  } catch (const runtime::Stop& s) {
    EXPECT_EQ(s.text(), "Error: cannot set graphics mode");
    EXPECT_EQ(s.status(), 1);
  }
}

TEST(StartUp, ScreenAndHardcopyQuestions) {
  struct Case {
    std::string input;
    std::string screen;
    char type;
    std::string file;  // hardcopy file name, trailing blanks cut
    int screen_help;   // times the screen help block is printed
    int hardcopy_help;
    bool tektronix_refused;
  };
  const Case cases[] = {
      {"A Y B\n", "/XWIN   ", 'B', "RUN.PS", 0, 0, false},
      {"b\nn\n", "/XSER   ", ' ', "", 0, 0, false},
      {"\n?\nZ\n?\nX\nd\n", "Z       ", 'D', "RUN.PS", 2, 2, false},
      {"C\nA\nY\nA\n", "/XWIN   ", 'A', "RUN.HGL", 0, 0, true},
      {"Q\nz e\n", "Z       ", 'E', "", 1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    plot::reset_graphics();
    testsupport::Terminal term(c.input);
    plot::strtgr("RUN");
    EXPECT_EQ(plot::screen.device, c.screen);
    EXPECT_EQ(plot::hrdfile.type, c.type);
    if (!c.file.empty()) {
      EXPECT_EQ(std::string(runtime::rtrim(plot::hrdfile.name)), c.file);
    }
    const std::string said = term.output();
    auto count = [&](const std::string& what) {
      int k = 0;
      for (std::size_t at = said.find(what); at != std::string::npos; at = said.find(what, at + 1)) ++k;
      return k;
    };
    EXPECT_EQ(count(" Graphics screen option:\n  A    X-window display\n  B    Persistent X-window display\n"
                    "  C    Tektronix 4100 terminal\n  Z    No screen graphics; only hardcopy\n"),
              c.screen_help);
    EXPECT_EQ(
        count(" High resolution hardcopy device:\n  A    HP Laserjet printer\n  B    PostScript printer\n"
              "  C    EPS PostScript file\n  D    Color PostScript printer\n"
              "  E    Color EPS PostScript file\n"),
        c.hardcopy_help);
    EXPECT_EQ(count("Tektronix 4100 terminal graphics are not available here") == 1, c.tektronix_refused);
    // A second call asks nothing and changes nothing.
    const std::string before = term.output();
    plot::strtgr("OTHER");
    EXPECT_EQ(term.output(), before);
    EXPECT_EQ(plot::screen.device, c.screen);
  }
  plot::reset_graphics();
}

}  // namespace
