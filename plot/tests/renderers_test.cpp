// Every hardcopy type written by the fixed drawing script of plot_driver, then read by real renderers:
// ghostscript renders each PostScript page and EPS file, hp2xx reads each HP-GL/2 page.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/renderers.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;

// Runs the drawing script with the given answers; every plot goes to hardcopy (no screen).
void draw(const std::string& answers) {
  const auto r = testsupport::run(PLOT_DRIVER, {}, answers, fs::current_path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_NE(r.err.find("STOP PLOT_DRIVER terminated successfully statement executed"), std::string::npos);
}

using testsupport::number_after;
using testsupport::render;
using testsupport::Rendered;
using testsupport::tool_path;

void expect_inside(const std::array<double, 4>& b, double x0, double y0, double x1, double y1) {
  EXPECT_GE(b[0], x0);
  EXPECT_GE(b[1], y0);
  EXPECT_LE(b[2], x1);
  EXPECT_LE(b[3], y1);
  EXPECT_GT(b[2] - b[0], 100.0);  // something was drawn
}

TEST(Renderers, PostScriptPrinterFilesRenderPageByPage) {
  if (tool_path("gs").empty()) GTEST_SKIP() << "ghostscript is not installed";
  for (const std::string type : {"B", "D"}) {
    SCOPED_TRACE(type);
    testsupport::ScratchDir dir;
    draw("Z\n" + type + "\n");
    const Rendered r = render("DRIVER.PS");
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_EQ(r.log.find("Error"), std::string::npos) << r.log;
    EXPECT_EQ(r.pages, 2) << r.log;
    EXPECT_EQ(r.stack_left, 0) << r.log;
    ASSERT_EQ(r.boxes.size(), 2u) << r.log;
    for (const auto& b : r.boxes) expect_inside(b, 0, 0, 612, 792);  // a letter sheet
    // Shown by a viewer, each page is a landscape page with the whole drawing on it.
    const auto shown = testsupport::viewer_pages("DRIVER.PS");
    ASSERT_EQ(shown.size(), 2u);
    for (const testsupport::Raster& page : shown) {
      ASSERT_TRUE(page.read);
      EXPECT_GT(page.width, page.height);
      const auto box = page.ink_box();
      EXPECT_GT(box[0], 0);
      EXPECT_GT(box[1], 0);
      EXPECT_LT(box[2], page.width - 1);
      EXPECT_LT(box[3], page.height - 1);
    }
  }
}

TEST(Renderers, EpsFilesRenderInsideTheirBoundingBox) {
  if (tool_path("gs").empty()) GTEST_SKIP() << "ghostscript is not installed";
  for (const std::string type : {"C", "E"}) {
    SCOPED_TRACE(type);
    testsupport::ScratchDir dir;
    draw("Z\n" + type + "\nThe chart\nCHART\nThe map\nMAP\n");
    for (const std::string file : {"CHART.EPS", "MAP.EPS"}) {
      SCOPED_TRACE(file);
      const std::string text = testsupport::read_file(file);
      ASSERT_NE(text.find("\n%%BoundingBox: -1 -1 330 255\n"), std::string::npos);
      const Rendered r = render(file);
      EXPECT_EQ(r.status, 0) << r.log;
      EXPECT_EQ(r.log.find("Error"), std::string::npos) << r.log;
      EXPECT_EQ(r.pages, 1) << r.log;
      EXPECT_EQ(r.stack_left, 0) << r.log;
      ASSERT_EQ(r.boxes.size(), 1u) << r.log;
      expect_inside(r.boxes[0], -1, -1, 330, 255);
    }
  }
}

TEST(Renderers, HpglPagesAreReadWithoutIgnoredCommands) {
  if (tool_path("hp2xx").empty()) GTEST_SKIP() << "hp2xx is not installed";
  testsupport::ScratchDir dir;
  draw("Z\nA\n");
  // Each page ends by returning the printer to its command language (ESC %0A) and resetting it
  // (ESC E); hp2xx stops reading there, so every page is handed to it on its own.
  const std::string all = testsupport::read_file("DRIVER.HGL");
  const std::vector<std::string> pages = testsupport::hpgl_page_texts(all);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].size() + pages[1].size(), all.size());
  // hp2xx implements every command we write (IN, PS, IP, SP, VS, PA, WU, PW, LT, LA, PU, PD, DI, SI,
  // LB, PG): none is tolerated as ignored.
  const int tolerated = 0;
  for (std::size_t k = 0; k < pages.size(); ++k) {
    SCOPED_TRACE(k + 1);
    const std::string name = "page" + std::to_string(k + 1) + ".hgl";
    EXPECT_EQ(pages[k].rfind(" IN;PS10364,7961\n IP;SP1;VS;PA;WU0\n", 0), 0u);
    testsupport::write_file(name, pages[k]);
    const auto r =
        testsupport::run(tool_path("hp2xx"), {"-m", "eps", "-f", "out.eps", name}, "", fs::current_path());
    const std::string log = r.out + r.err;
    EXPECT_EQ(r.status, 0) << log;
    EXPECT_GT(number_after(log, "HPGL commands read:"), 300) << log;
    EXPECT_EQ(number_after(log, "HPGL command(s) ignored:"), tolerated) << log;
    EXPECT_EQ(number_after(log, "Unexpected event(s):"), 0) << log;
    EXPECT_GT(fs::file_size("out.eps"), 1000u);
    // Pen widths of a fraction of a millimetre: thin lines on white paper, not a black blob.
    const testsupport::Raster drawn = testsupport::hpgl_raster(name);
    ASSERT_TRUE(drawn.read);
    EXPECT_GT(drawn.ink_fraction(), 0.0);
    EXPECT_LT(drawn.ink_fraction(), 0.1);
  }
}

TEST(Renderers, NullDeviceEndsTheCursorLoops) {
  // The null device has no cursor: each cursor loop ends at once as if X had been typed.
  testsupport::ScratchDir dir;
  const auto r = testsupport::run(PLOT_DRIVER, {}, "B/NULL\nY\nB\nY\nN\n", fs::current_path(), {}, 30);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(" Cursor key X page    0.000    0.000"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" Map ready"), std::string::npos);
  const std::string ps = testsupport::read_file("DRIVER.PS");
  EXPECT_NE(ps.find("%%Page:   1  1"), std::string::npos);
  EXPECT_EQ(ps.find("%%Page:   2  2"), std::string::npos);
  EXPECT_FALSE(fs::exists("PLOTFL.TMP"));
}

}  // namespace
