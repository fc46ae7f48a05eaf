// The screen: a real X window on a virtual X server (Xvfb). The drawing script opens it, reads the
// cursor while xdotool presses a key and mouse buttons, and waits at the end of each plot until a key
// is sent. A screenshot of the finished chart is kept as a test artefact.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testsupport::tool_path;

// A child process, ended (SIGTERM, then SIGKILL) and reaped when the object goes.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { stop(); }
  // Starts argv[0] with stdin/stdout/stderr from/to the given files ("" = /dev/null), extra environment
  // settings, and keep_fd left open in the child.
  void start(const std::vector<std::string>& argv, const std::string& in, const std::string& out,
             const std::vector<std::string>& env = {}, int keep_fd = -1) {
    pid_ = fork();
    if (pid_ == 0) {
      auto redirect = [](const std::string& file, int fd, int flags) {
        const int f = open(file.empty() ? "/dev/null" : file.c_str(), flags, 0644);
        if (f >= 0) dup2(f, fd);
      };
      redirect(in, 0, O_RDONLY);
      redirect(out, 1, O_WRONLY | O_CREAT | O_TRUNC);
      redirect(out.empty() ? "" : out + ".err", 2, O_WRONLY | O_CREAT | O_TRUNC);
      for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
      for (int fd = 3; fd < 256; ++fd) {
        if (fd != keep_fd) close(fd);
      }
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
  }
  // Waits for the end of the process; its exit status, or -1 on timeout.
  int wait_exit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    if (wait_exit(2000ms) == -1 && pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
};

// Waits until the file holds the text (count times); false on timeout.
bool wait_for(const std::string& file, const std::string& text, int count = 1,
              std::chrono::milliseconds timeout = 20000ms) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::exists(file)) {
      const std::string s = testsupport::read_file(file);
      int k = 0;
      for (std::size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + 1)) ++k;
      if (k >= count) return true;
    }
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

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

// The value of NAME=value in the shell-style output of xdotool, -1 when missing.
int shell_value(const std::string& text, const std::string& name) {
  const std::size_t at = ("\n" + text).find("\n" + name + "=");
  if (at == std::string::npos) return -1;
  return std::atoi(text.c_str() + at + name.size() + 1);
}

TEST(XWindow, CursorKeysAndButtonsAndTheWaitingScreen) {
  const std::string xvfb = tool_path("Xvfb"), xdotool = tool_path("xdotool"), import = tool_path("import");
  if (xvfb.empty() || xdotool.empty() || import.empty()) {
    GTEST_SKIP() << "Xvfb, xdotool or ImageMagick's import is not installed";
  }
  testsupport::ScratchDir dir;

  // The server picks a free display itself and writes its number to the pipe.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  Child server;
  server.start(
      {xvfb, "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, "", "",
      {}, fds[1]);
  close(fds[1]);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  while (poll(&p, 1, 10000) > 0) {
    char c = 0;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  ASSERT_FALSE(number.empty()) << "Xvfb did not start";
  const std::vector<std::string> env = {"DISPLAY=:" + number};
  auto x = [&](const std::vector<std::string>& args) {
    return testsupport::run(xdotool, args, "", dir.path(), env, 10);
  };

  testsupport::write_file("answers", "A\nN\n");
  Child driver;
  const std::string out = (dir.path() / "out.txt").string();
  driver.start({PLOT_DRIVER}, "answers", out, env);
  ASSERT_TRUE(wait_for(out, " Cursor ready")) << testsupport::read_file(out);

  // The window and its centre.
  std::string window;
  for (int tries = 0; tries < 100 && window.empty(); ++tries) {
    const auto r = x({"search", "--onlyvisible", "--name", "giza"});
    if (r.status == 0) window = r.out.substr(0, r.out.find('\n'));
    if (window.empty()) std::this_thread::sleep_for(100ms);
  }
  ASSERT_FALSE(window.empty()) << "no plot window";
  const auto geometry = x({"getwindowgeometry", "--shell", window});
  const int wx = shell_value(geometry.out, "X"), wy = shell_value(geometry.out, "Y");
  const int ww = shell_value(geometry.out, "WIDTH"), wh = shell_value(geometry.out, "HEIGHT");
  ASSERT_TRUE(wx >= 0 && wy >= 0 && ww > 0 && wh > 0) << geometry.out;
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
