// A stop that leaves the scope holding a GraphicsGuard ends the graphics first: the PostScript file
// written so far gets its trailer and page count, takes its name and renders in ghostscript; without a
// guard it is never finished, and no file takes its name.
#include "plot/graphics_guard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "plot/primitives.h"
#include "plot_fixture.h"
#include "runtime/stop.h"
#include "testsupport/renderers.h"
#include "testsupport/terminal.h"

namespace {

using Strings = std::vector<std::string>;

class GraphicsGuard : public plottest::PlotSession {};

// A plot of one line, drawn but not ended.
void draw_a_line() {
  plot::bgnplot();
  plot::gplstup(0, 10, 0, 10);
  plot::gmova2(1, 1);
  plot::glina2(9, 9);
}

// One complete page, then a second plot that a stop interrupts half way.
void draw_and_stop(bool guarded) {
  plot::strtgr("GUARD");
  std::optional<plot::GraphicsGuard> guard;
  if (guarded) guard.emplace();
  draw_a_line();
  plot::endplot();
  plot::bgnplot();
  plot::gplstup(0, 10, 0, 10);
  plot::gmova2(0, 9);
  plot::glina2(9, 0);
  runtime::stop("input ended", runtime::kStopFailed);
}

TEST_F(GraphicsGuard, StopInsideAGuardedScopeLeavesACompletePostScriptFile) {
  testsupport::Terminal term("Z\nB\n");
  try {
    draw_and_stop(true);
    FAIL() << "no stop";
  } catch (const runtime::Stop& s) {
    EXPECT_EQ(s.text(), "input ended");
    EXPECT_EQ(s.status(), runtime::kStopFailed);
  }
  const Strings lines = plottest::file_lines("GUARD.PS");
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(Strings(lines.end() - 2, lines.end()), (Strings{"%%Trailer", "%%Pages: 1"}));
  if (testsupport::tool_path("gs").empty()) GTEST_SKIP() << "ghostscript is not installed";
  const testsupport::Rendered r = testsupport::render("GUARD.PS");
  EXPECT_EQ(r.status, 0) << r.log;
  EXPECT_EQ(r.log.find("Error"), std::string::npos) << r.log;
  EXPECT_EQ(r.pages, 1) << r.log;
  EXPECT_EQ(r.stack_left, 0) << r.log;
}

TEST_F(GraphicsGuard, WithoutAGuardNoFileTakesTheName) {
  testsupport::Terminal term("Z\nB\n");
  EXPECT_THROW(draw_and_stop(false), runtime::Stop);
  EXPECT_FALSE(std::filesystem::exists("GUARD.PS"));
}

TEST_F(GraphicsGuard, NormalEndLeavesTheGraphicsToTheProgram) {
  testsupport::Terminal term("Z\nB\n");
  plot::strtgr("GUARD");
  {
    plot::GraphicsGuard guard;
    plot::bgnplot();
    plot::gplstup(0, 10, 0, 10);
    plot::gmova2(1, 1);
    plot::glina2(9, 9);
    plot::endplot();
  }
  EXPECT_FALSE(std::filesystem::exists("GUARD.PS"));
  plot::endgrf();
  plot::endgrf();  // a second call does no harm
  const Strings lines = plottest::file_lines("GUARD.PS");
  EXPECT_EQ(Strings(lines.end() - 2, lines.end()), (Strings{"%%Trailer", "%%Pages: 1"}));
}

// Input that ends at any question of the hardcopy dialogue of endplot stops the run there; the plot
// recording is deleted all the same, guarded or not, and no EPS file is begun.
TEST_F(GraphicsGuard, InputEndingInTheHardcopyDialogueLeavesNoRecording) {
  const char* inputs[] = {
      "Z\nC\n",             // ends at "Enter title: "
      "Z\nC\nA TITLE\n",    // ends at the EPS file name
  };
  for (const char* input : inputs) {
    for (const bool guarded : {false, true}) {
      SCOPED_TRACE(std::string(input) + (guarded ? " guarded" : " unguarded"));
      plot::reset_graphics();
      testsupport::Terminal term(input);
      try {
        plot::strtgr("GUARD");
        std::optional<plot::GraphicsGuard> guard;
        if (guarded) guard.emplace();
        draw_a_line();
        EXPECT_TRUE(std::filesystem::exists("PLOTFL.TMP"));
        plot::endplot();
        FAIL() << "no stop";
      } catch (const runtime::Stop& s) {
        EXPECT_EQ(s.status(), runtime::kStopFailed);
      }
      EXPECT_FALSE(std::filesystem::exists("PLOTFL.TMP"));
      EXPECT_FALSE(std::filesystem::exists("GUARD.EPS"));
    }
  }
}

// A stop between bgnplot and endplot: the guard's endgrf deletes the recording too.
TEST_F(GraphicsGuard, StopInsideAPlotLeavesNoRecording) {
  testsupport::Terminal term("Z\nB\n");
  EXPECT_THROW(draw_and_stop(true), runtime::Stop);
  EXPECT_FALSE(std::filesystem::exists("PLOTFL.TMP"));
}

}  // namespace
