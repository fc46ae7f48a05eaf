// A reader of a named pipe (FIFO) in a process of its own, for tests of files written into one: it holds
// the read end open before any writer comes (so that a writer's open does not wait for ever), reads until
// the last writer has gone, and gives what it read.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace testsupport {

class FifoReader {
 public:
  explicit FifoReader(const std::string& fifo) : fifo_(fifo) {
    int to_parent[2];
    if (::pipe(to_parent) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(to_parent[0]);
      // Opened without waiting for a writer; the poll then waits for one to come and go.
      const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      const char ready = fd >= 0 ? 'y' : 'n';
      if (::write(to_parent[1], &ready, 1) != 1 || fd < 0) ::_exit(1);
      char buffer[1 << 14];
      for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, -1) < 0) continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;  // nothing yet
        if (n < 0) ::_exit(1);
        for (ssize_t put = 0; put < n;) {
          const ssize_t w = ::write(to_parent[1], buffer + put, static_cast<std::size_t>(n - put));
          if (w <= 0) ::_exit(1);
          put += w;
        }
      }
      ::_exit(0);
    }
    ::close(to_parent[1]);
    from_ = to_parent[0];
    char ready = 0;
    ready_ = pid_ > 0 && ::read(from_, &ready, 1) == 1 && ready == 'y';
  }
  ~FifoReader() { got(); }
  FifoReader(const FifoReader&) = delete;
  FifoReader& operator=(const FifoReader&) = delete;

  // Whether the reader holds the FIFO open.
  bool ready() const { return ready_; }

  // What the reader got, once every writer is gone. A reader that no writer reached is let go by a
  // writer of the test's own; one whose FIFO no longer has its name (replaced by a file) is ended.
  std::string got() {
    if (pid_ <= 0) return text_;
    struct stat st {};
    if (::lstat(fifo_.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
      const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    } else {
      ::kill(pid_, SIGKILL);
    }
    char buffer[1 << 14];
    ssize_t n;
    while ((n = ::read(from_, buffer, sizeof buffer)) != 0) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      text_.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(from_);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return text_;
  }

 private:
  std::string fifo_;
  pid_t pid_ = -1;
  int from_ = -1;
  bool ready_ = false;
  std::string text_;
};

}  // namespace testsupport
