// MIRDANEL on a real X window (a virtual X server): the pole figure of the end-to-end experiment drawn
// on the screen, its cursor mode left with the key X, a screenshot of the waiting map kept as a test
// artefact, a key to end the plot, then no error map and Q.
#include <gtest/gtest.h>

#include "e2e_experiment.h"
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
}

}  // namespace
