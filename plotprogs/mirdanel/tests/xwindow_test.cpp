// MIRDANEL on a real X window (a virtual X server): the pole figure of the end-to-end experiment drawn
// on the screen, its cursor mode left with the key X, a screenshot of the waiting map kept as a test
// artefact, a key to end the plot, then no error map and Q.
#include <gtest/gtest.h>

#include "e2e_experiment.h"
#include "testsupport/renderers.h"
#include "testsupport/testsupport.h"
#include "testsupport/xsession.h"

namespace {

using namespace std::chrono_literals;
using namespace mirdanel_test;

TEST(MirdanelXWindow, PoleFigureOnTheScreen) {
  const testsupport::XTools tools;
  if (!tools.complete()) GTEST_SKIP() << "Xvfb, xdotool or ImageMagick's import is not installed";
  testsupport::ScratchDir dir;
  testsupport::VirtualDisplay display;
  ASSERT_TRUE(display.start(tools.xvfb)) << "Xvfb did not start";
  std::vector<std::string> env = display.env();
  // The font and window-system libraries keep their caches for the life of the process; in the
  // sanitized build those are not leaks of the program.
  testsupport::write_file("lsan.supp",
                          "leak:libfontconfig\nleak:libcairo\nleak:libpango\nleak:libgiza\nleak:libX11\nleak:libxcb\n");
  env.push_back("LSAN_OPTIONS=print_suppressions=0:suppressions=" + (dir.path() / "lsan.supp").string());
  auto x = [&](const std::vector<std::string>& args) {
    return testsupport::run(tools.xdotool, args, "", dir.path(), env, 10);
  };

  const std::string exp = write_experiment();
  // Screen A without saved graphics; the two <CR> of the listing; C and P; after the plot no error map.
  testsupport::write_file("answers", "A\nN\n\n\nC\nP\nN\nQ\n");
  testsupport::Child program;
  const std::string out = (dir.path() / "out.txt").string();
  program.start({MIRDANEL_PROGRAM, "MNF2"}, "answers", out, env);

  const testsupport::WindowBox w = testsupport::find_window(tools.xdotool, "giza", dir.path(), env);
  ASSERT_FALSE(w.id.empty()) << "no plot window: " << testsupport::read_file(out);
  std::this_thread::sleep_for(1500ms);  // the map is drawn and waits in its cursor mode
  x({"mousemove", std::to_string(w.x + w.width / 3), std::to_string(w.y + w.height / 2)});
  x({"key", "x"});
  std::this_thread::sleep_for(500ms);  // the plot now waits for a key
  const fs::path artefacts = fs::path(ARTEFACT_DIR);
  fs::create_directories(artefacts);
  const fs::path shot = artefacts / "mirdanel_pole_figure.png";
  const auto taken = testsupport::run(tools.import, {"-window", "root", shot.string()}, "", dir.path(), env, 20);
  EXPECT_EQ(taken.status, 0) << taken.err;
  x({"key", "space"});
  ASSERT_EQ(program.wait_exit(20000ms), 0) << testsupport::read_file(out) << testsupport::read_file(out + ".err");

  EXPECT_EQ(testsupport::read_file(out + ".err"), "");
  const std::string text = testsupport::read_file(out);
  EXPECT_NE(text.find(" Do you want to see error analysis (Y/<N>)? > Enter MIRDANEL command"), std::string::npos)
      << text;
  EXPECT_EQ(testsupport::read_file("MNF2.EXP"), exp);
  ASSERT_TRUE(fs::exists(shot));
  const auto colours =
      testsupport::run(testsupport::tool_path("identify"), {"-format", "%k", shot.string()}, "", dir.path(), {}, 20);
  EXPECT_GT(std::atoi(colours.out.c_str()), 5) << colours.out << colours.err;  // the coloured contours

  // Equal scales on the screen too: the map's frame, a square of the page, is as wide as it is high.
  // Its sides are the only rows and columns of the window that are mostly ink.
  const auto cut = testsupport::run(testsupport::tool_path("convert"),
                                    {shot.string(), "-crop",
                                     std::to_string(w.width) + "x" + std::to_string(w.height) + "+" +
                                         std::to_string(w.x) + "+" + std::to_string(w.y),
                                     "+repage", "-threshold", "50%", "window.pbm"},
                                    "", dir.path(), {}, 20);
  ASSERT_EQ(cut.status, 0) << cut.err;
  const testsupport::Raster window = testsupport::read_pbm(dir.path() / "window.pbm");
  ASSERT_TRUE(window.read);
  std::vector<int> column_ink(static_cast<std::size_t>(window.width)),
      row_ink(static_cast<std::size_t>(window.height));
  for (int y = 0; y < window.height; ++y)
    for (int x = 0; x < window.width; ++x) {
      if (!window.at(x, y)) continue;
      ++column_ink[static_cast<std::size_t>(x)];
      ++row_ink[static_cast<std::size_t>(y)];
    }
  // The first and the last index whose count is more than half of the other side.
  auto sides = [](const std::vector<int>& ink, int other) {
    int first = -1, last = -1;
    for (std::size_t k = 0; k < ink.size(); ++k) {
      if (ink[k] <= other / 2) continue;
      if (first < 0) first = static_cast<int>(k);
      last = static_cast<int>(k);
    }
    return std::pair{first, last};
  };
  const auto [left, right] = sides(column_ink, window.height);
  const auto [top, bottom] = sides(row_ink, window.width);
  ASSERT_TRUE(left >= 0 && top >= 0 && right - left > 100)
      << left << " " << right << " " << top << " " << bottom;
  EXPECT_NEAR(static_cast<double>(right - left) / (bottom - top), 1.0, 0.01)
      << "frame " << right - left << " x " << bottom - top;
}

}  // namespace
