// Helpers of the tests that drive a real X window: child processes, a virtual X server (Xvfb) on a
// free display, waiting for a program's output, and xdotool's window geometry.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/testsupport.h"

namespace testsupport {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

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
inline bool wait_for(const std::string& file, const std::string& text, int count = 1,
              std::chrono::milliseconds timeout = 20000ms) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::exists(file)) {
      const std::string s = read_file(file);
      int k = 0;
      for (std::size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + 1)) ++k;
      if (k >= count) return true;
    }
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// The value of NAME=value in the shell-style output of xdotool, -1 when missing.
inline int shell_value(const std::string& text, const std::string& name) {
  const std::size_t at = ("\n" + text).find("\n" + name + "=");
  if (at == std::string::npos) return -1;
  return std::atoi(text.c_str() + at + name.size() + 1);
}

// The tools a real-window test needs; complete() is false when one is not installed.
struct XTools {
  std::string xvfb = tool_path("Xvfb"), xdotool = tool_path("xdotool"), import = tool_path("import");
  bool complete() const { return !xvfb.empty() && !xdotool.empty() && !import.empty(); }
};

// A virtual X server on a display it picks itself, for the life of the object.
class VirtualDisplay {
 public:
  // Starts Xvfb; false when it did not come up.
  bool start(const std::string& xvfb) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    server_.start({xvfb, "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
                  "", "", {}, fds[1]);
    close(fds[1]);
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 10000) > 0) {
      char c = 0;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      number_ += c;
    }
    close(fds[0]);
    return !number_.empty();
  }
  // The environment setting that sends a program to this display.
  std::vector<std::string> env() const { return {"DISPLAY=:" + number_}; }

 private:
  Child server_;
  std::string number_;
};

// A window's position and size on the screen.
struct WindowBox {
  std::string id;
  int x = -1, y = -1, width = 0, height = 0;
};

// The first visible window whose name holds name (waiting up to 10 s for it), found with xdotool.
inline WindowBox find_window(const std::string& xdotool, const std::string& name, const fs::path& dir,
                             const std::vector<std::string>& env) {
  WindowBox w;
  for (int tries = 0; tries < 100 && w.id.empty(); ++tries) {
    const auto r = run(xdotool, {"search", "--onlyvisible", "--name", name}, "", dir, env, 10);
    if (r.status == 0) w.id = r.out.substr(0, r.out.find('\n'));
    if (w.id.empty()) std::this_thread::sleep_for(100ms);
  }
  if (w.id.empty()) return w;
  const auto geometry = run(xdotool, {"getwindowgeometry", "--shell", w.id}, "", dir, env, 10);
  w.x = shell_value(geometry.out, "X");
  w.y = shell_value(geometry.out, "Y");
  w.width = shell_value(geometry.out, "WIDTH");
  w.height = shell_value(geometry.out, "HEIGHT");
  return w;
}

}  // namespace testsupport
