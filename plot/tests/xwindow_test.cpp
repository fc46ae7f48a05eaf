// The screen: a real X window on a virtual X server (Xvfb). The drawing script opens it, reads the
// cursor while xdotool presses a key and mouse buttons, and waits at the end of each plot until a key
// is sent. A screenshot of the finished chart is kept as a test artefact.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/testsupport.h"
#include "testsupport/xsession.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::Child;
using testsupport::tool_path;
using testsupport::wait_for;

struct Cursor {
  char key;
  float px, py, dx, dy;
};

// The lines " Cursor key K page px py data dx dy" of the driver's output.
std::vector<Cursor> cursor_lines(const std::string& out) {
  std::vector<Cursor> found;
  std::istringstream lines(out);
  std::string line;
  const std::string head = " Cursor key ";
  while (std::getline(lines, line)) {
    if (line.rfind(head, 0) != 0 || line.size() <= head.size()) continue;
    Cursor c{line[head.size()], 0, 0, 0, 0};
    std::istringstream rest(line.substr(head.size() + 1));
    std::string word;
    rest >> word >> c.px >> c.py >> word >> c.dx >> c.dy;
    found.push_back(c);
  }
  return found;
}

TEST(XWindow, CursorKeysAndButtonsAndTheWaitingScreen) {
  const testsupport::XTools tools;
  if (!tools.complete()) GTEST_SKIP() << "Xvfb, xdotool or ImageMagick's import is not installed";
  const std::string &xvfb = tools.xvfb, &xdotool = tools.xdotool, &import = tools.import;
  testsupport::ScratchDir dir;

  testsupport::VirtualDisplay display;
  ASSERT_TRUE(display.start(xvfb)) << "Xvfb did not start";
  const std::vector<std::string> env = display.env();
  auto x = [&](const std::vector<std::string>& args) {
    return testsupport::run(xdotool, args, "", dir.path(), env, 10);
  };

  testsupport::write_file("answers", "A\nN\n");
  Child driver;
  const std::string out = (dir.path() / "out.txt").string();
  driver.start({PLOT_DRIVER}, "answers", out, env);
  ASSERT_TRUE(wait_for(out, " Cursor ready")) << testsupport::read_file(out);

  // The window and its centre.
  const testsupport::WindowBox w = testsupport::find_window(xdotool, "giza", dir.path(), env);
  ASSERT_FALSE(w.id.empty()) << "no plot window";
  const int wx = w.x, wy = w.y, ww = w.width, wh = w.height;
  ASSERT_TRUE(wx >= 0 && wy >= 0 && ww > 0 && wh > 0);
  std::this_thread::sleep_for(1000ms);  // the driver now waits in the cursor routine

  // Key "w" at the centre of the window; the middle button to the right of it; the right button ends.
  x({"mousemove", std::to_string(wx + ww / 2), std::to_string(wy + wh / 2)});
  x({"key", "w"});
  ASSERT_TRUE(wait_for(out, " Cursor key ", 1)) << testsupport::read_file(out);
  x({"mousemove", std::to_string(wx + ww * 3 / 4), std::to_string(wy + wh / 2)});
  x({"click", "2"});
  ASSERT_TRUE(wait_for(out, " Cursor key ", 2)) << testsupport::read_file(out);
  x({"click", "3"});
  ASSERT_TRUE(wait_for(out, " Cursor key ", 3)) << testsupport::read_file(out);

  const auto cursor = cursor_lines(testsupport::read_file(out));
  ASSERT_EQ(cursor.size(), 3u);
  EXPECT_EQ(cursor[0].key, 'W');
  EXPECT_EQ(cursor[1].key, 'H');
  EXPECT_EQ(cursor[2].key, 'X');
  // The centre of the window is the centre of the page window (-1..13 by -1.7..8.3, equal scales).
  EXPECT_NEAR(cursor[0].px, 6.0f, 0.3f);
  EXPECT_NEAR(cursor[0].py, 3.3f, 0.3f);
  // A quarter of the window further right: the same height, further along x, in data units of the
  // chart (x 0 to 100 widened to -4 to 104 over the 12.5-unit frame).
  EXPECT_NEAR(cursor[1].py, cursor[0].py, 0.05f);
  EXPECT_GT(cursor[1].px, cursor[0].px + 2.0f);
  EXPECT_NEAR(cursor[0].dx, -4.0f + cursor[0].px * 108.0f / 12.5f, 0.01f);

  // The chart now waits for a key: keep a screenshot of it, then end the plot with a key.
  std::this_thread::sleep_for(300ms);
  const fs::path artefacts = fs::path(ARTEFACT_DIR);
  fs::create_directories(artefacts);
  const fs::path shot = artefacts / "xwindow_chart.png";
  const auto taken = testsupport::run(import, {"-window", "root", shot.string()}, "", dir.path(), env, 20);
  EXPECT_EQ(taken.status, 0) << taken.err;
  EXPECT_FALSE(wait_for(out, " Map ready", 1, 300ms)) << "the plot did not wait for a key";
  x({"key", "space"});
  ASSERT_TRUE(wait_for(out, " Map ready")) << testsupport::read_file(out);

  // The contour map: its cursor mode ends with "x", its waiting screen with another key.
  std::this_thread::sleep_for(500ms);
  x({"mousemove", std::to_string(wx + ww / 3), std::to_string(wy + wh / 2)});
  x({"key", "h"});
  x({"key", "x"});
  std::this_thread::sleep_for(500ms);
  x({"key", "space"});
  EXPECT_EQ(driver.wait_exit(20000ms), 0) << testsupport::read_file(out);
  EXPECT_NE(testsupport::read_file(out + ".err").find("STOP PLOT_DRIVER terminated successfully"),
            std::string::npos);

  // The screenshot shows a drawing, not an empty screen.
  ASSERT_TRUE(fs::exists(shot));
  const auto colours =
      testsupport::run(tool_path("identify"), {"-format", "%k", shot.string()}, "", dir.path(), {}, 20);
  EXPECT_GT(std::atoi(colours.out.c_str()), 2) << colours.out << colours.err;
}

}  // namespace
