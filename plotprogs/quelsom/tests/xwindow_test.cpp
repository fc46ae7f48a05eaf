// QUELSOM on a real X window (a virtual X server): the observed map of a 10 x 10 distribution, cursor
// keys on it (W the reduced coordinates, H the value there, X the end), a screenshot kept as a test
// artefact. The read-out is recorded into the PostScript copy of the map, so the value read at the
// cursor can be checked against the bilinear interpolation of the observed values in QUEL.TXT.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "testsupport/testsupport.h"
#include "testsupport/xsession.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::tool_path;

// The strings drawn by "(text) s" on the first page of a PostScript file, in order.
std::vector<std::string> first_page_texts(const std::string& file) {
  std::string ps = file.substr(0, file.find("%%Page:   2"));
  std::vector<std::string> texts;
  std::istringstream lines(ps);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() >= 4 && line[0] == '(' && line.compare(line.size() - 3, 3, ") s") == 0) {
      texts.push_back(line.substr(1, line.size() - 4));
    }
  }
  return texts;
}

TEST(QuelsomXWindow, CursorReadOutOnTheContourMap) {
  const testsupport::XTools tools;
  if (!tools.complete()) GTEST_SKIP() << "Xvfb, xdotool or ImageMagick's import is not installed";
  const std::string &xvfb = tools.xvfb, &xdotool = tools.xdotool, &import = tools.import;
  testsupport::ScratchDir dir;
  testsupport::VirtualDisplay display;
  ASSERT_TRUE(display.start(xvfb)) << "Xvfb did not start";
  const std::vector<std::string> env = display.env();
  auto x = [&](const std::vector<std::string>& args) { return testsupport::run(xdotool, args, "", dir.path(), env, 10); };

  // A 10 x 10 statistical distribution, written out (O), then plotted on the screen with PostScript
  // copies: each map waits for cursor keys, then for a key, then asks for its copy.
  std::string counts;
  for (int i = 0; i < 10; ++i)
    for (int j = 0; j < 10; ++j) counts += std::to_string(1 + (i * 7 + j * j * 3) % 40) + (j == 9 ? "\n" : " ");
  testsupport::write_file("answers", "PRO 1 1 100 0 T\n-180 -180\n" + counts + "\nO\nP\nA\nY\nB\nY\nY\nX\n");
  testsupport::Child program;
  const std::string out = (dir.path() / "out.txt").string();
  program.start({QUELSOM_PROGRAM}, "answers", out, env);

  const testsupport::WindowBox w = testsupport::find_window(xdotool, "giza", dir.path(), env);
  ASSERT_FALSE(w.id.empty()) << "no plot window: " << testsupport::read_file(out);
  std::this_thread::sleep_for(1500ms);  // the map is drawn and waits in its cursor mode

  // W and H at one place on the map, left of and below its centre.
  x({"mousemove", std::to_string(w.x + w.width * 3 / 10), std::to_string(w.y + w.height * 6 / 10)});
  x({"key", "w"});
  x({"key", "h"});
  std::this_thread::sleep_for(500ms);
  const fs::path artefacts = fs::path(ARTEFACT_DIR);
  fs::create_directories(artefacts);
  const fs::path shot = artefacts / "quelsom_map.png";
  const auto taken = testsupport::run(import, {"-window", "root", shot.string()}, "", dir.path(), env, 20);
  EXPECT_EQ(taken.status, 0) << taken.err;
  x({"key", "x"});
  std::this_thread::sleep_for(500ms);
  x({"key", "space"});
  // The calculated map: no cursor keys, then the end of its plot.
  std::this_thread::sleep_for(1500ms);
  x({"key", "x"});
  std::this_thread::sleep_for(500ms);
  x({"key", "space"});
  ASSERT_EQ(program.wait_exit(20000ms), 0) << testsupport::read_file(out) << testsupport::read_file(out + ".err");

  // The read-out, as recorded in the copy of the observed map: the last two texts of its page.
  const std::vector<std::string> texts = first_page_texts(testsupport::read_file(dir.path() / "QUEL.PS"));
  ASSERT_GE(texts.size(), 2u);
  const std::string& at = texts[texts.size() - 2];  // W: the reduced coordinates
  const std::string& read = texts.back();            // H: the value
  std::istringstream where(at);
  float cx = 0, cy = 0;
  where >> cx >> cy;
  const float value = std::stof(read);
  EXPECT_TRUE(cx > -1.0f && cx < 0.0f && cy > -1.0f && cy < 0.0f) << at;
  // Bilinear between the four nodes around (cx, cy) of the observed values; node i (from 0) of the
  // 10 x 10 grid lies at the reduced coordinate i / 4.5 - 1.
  std::vector<double> y;
  std::istringstream lines(testsupport::read_file(dir.path() / "QUEL.TXT"));
  for (std::string line; std::getline(lines, line);) y.push_back(std::stod(line.substr(20, 10)));
  ASSERT_EQ(y.size(), 100u);
  const double u = (cx + 1.0) * 4.5, v = (cy + 1.0) * 4.5;
  const int i0 = static_cast<int>(std::floor(u)), j0 = static_cast<int>(std::floor(v));
  const double fx = u - i0, fy = v - j0;
  auto z = [&](int i, int j) { return y[static_cast<std::size_t>(j * 10 + i)]; };
  const double expected = (1 - fx) * (1 - fy) * z(i0, j0) + fx * (1 - fy) * z(i0 + 1, j0) +
                          (1 - fx) * fy * z(i0, j0 + 1) + fx * fy * z(i0 + 1, j0 + 1);
  // cx and cy are shown to two decimals: the value is checked to what that allows.
  const double slope = std::abs(z(i0 + 1, j0) - z(i0, j0)) + std::abs(z(i0, j0 + 1) - z(i0, j0)) +
                       std::abs(z(i0 + 1, j0 + 1) - z(i0, j0 + 1)) + std::abs(z(i0 + 1, j0 + 1) - z(i0 + 1, j0));
  EXPECT_NEAR(value, expected, 0.0005 + 0.005 * 4.5 * slope) << at << " " << read;

  ASSERT_TRUE(fs::exists(shot));
  const auto colours = testsupport::run(tool_path("identify"), {"-format", "%k", shot.string()}, "", dir.path(), {}, 20);
  EXPECT_GT(std::atoi(colours.out.c_str()), 2) << colours.out << colours.err;
}

}  // namespace
