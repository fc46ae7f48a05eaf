// QUELSOM's plots as hardcopy (no screen): the chart of a 1-D distribution and the observed and
// calculated maps of a 2-D one, read back by ghostscript (PostScript) and hp2xx (HP-GL/2); a run that
// stops after its first plot still leaves a complete PostScript file.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "testsupport/renderers.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::render;
using testsupport::tool_path;

// A 1-D plot, then a 2-D distribution of 4 x 4 points plotted as two maps.
const std::string kSession =
    "ALA 1 1 6 0 F\n10\n1 5 30 60 20 2\nI 2 0 1\nF 3\nP\nZ\n%s\n\n"
    "R\nGLY 1 2 16 0 T\n175 -175\n1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n\nI 2 100 -100 1 1 0\nF 2\nP\nX\n";

std::string session(const std::string& hardcopy) {
  std::string s = kSession;
  s.replace(s.find("%s"), 2, hardcopy);
  return s;
}

TEST(QuelsomHardcopy, PostScriptPagesRender) {
  if (tool_path("gs").empty()) GTEST_SKIP() << "ghostscript is not installed";
  testsupport::ScratchDir dir;
  const auto r = testsupport::run(QUELSOM_PROGRAM, {}, session("B"), dir.path(), {}, 60);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string ps = testsupport::read_file("QUEL.PS");
  EXPECT_NE(ps.find("CHI Distribution for ALA"), std::string::npos);
  EXPECT_NE(ps.find("CHI-1/CHI-2 Distribution for GLY"), std::string::npos);
  EXPECT_NE(ps.find("Observed"), std::string::npos);
  EXPECT_NE(ps.find("Calculated"), std::string::npos);
  const testsupport::Rendered p = render("QUEL.PS");
  EXPECT_EQ(p.status, 0) << p.log;
  EXPECT_EQ(p.log.find("Error"), std::string::npos) << p.log;
  EXPECT_EQ(p.pages, 3) << p.log;
  EXPECT_EQ(p.stack_left, 0) << p.log;
}

TEST(QuelsomHardcopy, HpglPagesAreRead) {
  if (tool_path("hp2xx").empty()) GTEST_SKIP() << "hp2xx is not installed";
  testsupport::ScratchDir dir;
  const auto r = testsupport::run(QUELSOM_PROGRAM, {}, session("A"), dir.path(), {}, 60);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string all = testsupport::read_file("QUEL.HGL");
  const std::string end = "\x1b%0A\x1b" "E\n";
  std::vector<std::string> pages;
  for (std::size_t from = 0, at; (at = all.find(end, from)) != std::string::npos; from = at + end.size()) {
    pages.push_back(all.substr(from, at + end.size() - from));
  }
  ASSERT_EQ(pages.size(), 3u);
  for (std::size_t k = 0; k < pages.size(); ++k) {
    SCOPED_TRACE(k + 1);
    testsupport::write_file("page.hgl", pages[k]);
    const auto h = testsupport::run(tool_path("hp2xx"), {"-m", "eps", "-f", "out.eps", "page.hgl"}, "", fs::current_path());
    const std::string log = h.out + h.err;
    EXPECT_EQ(h.status, 0) << log;
    EXPECT_NE(log.find("HPGL command(s) ignored: 0"), std::string::npos) << log;
    EXPECT_GT(fs::file_size("out.eps"), 1000u);
  }
}

// Input ends after the first plot: the run stops with status 1 and the PostScript file is complete.
TEST(QuelsomHardcopy, StopAfterThePlotEndsTheFile) {
  if (tool_path("gs").empty()) GTEST_SKIP() << "ghostscript is not installed";
  testsupport::ScratchDir dir;
  const auto r = testsupport::run(QUELSOM_PROGRAM, {}, "ALA 1 1 6 0 F\n10\n1 5 30 60 20 2\nP\nZ\nB\n\n", dir.path(), {}, 60);
  EXPECT_EQ(r.status, 1) << r.out;
  const std::string ps = testsupport::read_file("QUEL.PS");
  EXPECT_NE(ps.find("%%Trailer"), std::string::npos) << ps.substr(ps.size() > 300 ? ps.size() - 300 : 0);
  const testsupport::Rendered p = render("QUEL.PS");
  EXPECT_EQ(p.status, 0) << p.log;
  EXPECT_EQ(p.log.find("Error"), std::string::npos) << p.log;
  EXPECT_EQ(p.pages, 1) << p.log;
  EXPECT_EQ(p.stack_left, 0) << p.log;
}

// Input that ends in the EPS dialogue of the first plot (at the title, at the file name): status 1, no
// plot recording and no EPS file left.
TEST(QuelsomHardcopy, EndOfInputInTheEpsDialogueLeavesNoScratchFile) {
  for (const char* tail : {"P\nZ\nC\n", "P\nZ\nE\nA TITLE\n"}) {
    SCOPED_TRACE(tail);
    testsupport::ScratchDir dir;
    const auto r = testsupport::run(QUELSOM_PROGRAM, {}, std::string("ALA 1 1 6 0 F\n10\n1 5 30 60 20 2\n") + tail,
                                    dir.path(), {}, 60);
    EXPECT_EQ(r.status, 1) << r.out;
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
    EXPECT_TRUE(left.empty()) << left.front();
  }
}

}  // namespace
