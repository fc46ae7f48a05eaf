// One profile plot on a real X window of a virtual X server (run alone, as the other real-window tests).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "brendix_session.h"
#include "testsupport/xsession.h"

namespace {

using namespace brendixtest;
using namespace std::chrono_literals;

// One profile plot on a real X window of a virtual X server: the window opens, shows the chart (kept as
// a screenshot), waits for a key, and the run goes on to its normal end.
TEST(BrendixXWindow, ProfileOnAnXWindow) {
  const testsupport::XTools tools;
  const std::string identify = testsupport::tool_path("identify");
  if (!tools.complete() || identify.empty()) GTEST_SKIP() << "Xvfb, xdotool or ImageMagick is not installed";
  testsupport::ScratchDir scratch;
  Experiment e(kTof);
  fs::current_path(e.dir());  // the program finds its experiment in the working directory
  testsupport::VirtualDisplay display;
  ASSERT_TRUE(display.start(tools.xvfb)) << "Xvfb did not start";
  std::vector<std::string> env = display.env();
  env.push_back("LSAN_OPTIONS=print_suppressions=0");  // a sanitized build keeps quiet about the caches
  testsupport::write_file("answers", "A\nN\nN M P\n\nX\n");
  const std::string out = (e.dir() / "out.txt").string();
  testsupport::Child run;
  run.start({BRENDIX_PROGRAM, "MNF2"}, "answers", out, env);
  const testsupport::WindowBox w = testsupport::find_window(tools.xdotool, "giza", e.dir(), env);
  ASSERT_FALSE(w.id.empty()) << "no plot window";
  std::this_thread::sleep_for(1500ms);  // the chart is drawn and waits for a key
  const fs::path shot = e.dir() / "shot.png";
  const RunResult taken = testsupport::run(tools.import, {"-window", "root", shot.string()}, "", e.dir(), env, 20);
  EXPECT_EQ(taken.status, 0) << taken.err;
  EXPECT_FALSE(testsupport::wait_for(out, kNextPlot, 1, 300ms)) << "the plot did not wait for a key";
  testsupport::run(tools.xdotool, {"mousemove", std::to_string(w.x + w.width / 2), std::to_string(w.y + w.height / 2)},
                   "", e.dir(), env, 10);
  int status = -1;
  for (int tries = 0; tries < 20 && status == -1; ++tries) {
    testsupport::run(tools.xdotool, {"key", "space"}, "", e.dir(), env, 10);
    status = run.wait_exit(500ms);
  }
  EXPECT_EQ(status, 0) << testsupport::read_file(out);
  EXPECT_EQ(testsupport::read_file(out + ".err"), kDone);
  expect_in_order(testsupport::read_file(out), {" Reading histogram - please wait\n", kNextPlot + kPrompt});
  ASSERT_TRUE(fs::exists(shot));
  fs::create_directories(ARTEFACT_DIR);
  fs::copy_file(shot, fs::path(ARTEFACT_DIR) / "brendix_profile.png", fs::copy_options::overwrite_existing);
  const RunResult colours = testsupport::run(identify, {"-format", "%k", shot.string()}, "", e.dir());
  EXPECT_GT(std::atoi(colours.out.c_str()), 2) << colours.out << colours.err;  // a drawing, not an empty screen
}

}  // namespace
