// Watches what happens inside a folder (inotify on the folder itself, which follows it under any name): any
// entry opened, changed, moved, made or removed there, and a change of the folder's own (its mode, its
// removal; its move too unless the watcher is told the test moves it itself).
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace testsupport {

class FolderWatch {
 public:
  explicit FolderWatch(const std::string& folder, bool moves_count = true) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0)
      (void)::inotify_add_watch(fd_, folder.c_str(),
                                IN_OPEN | IN_ACCESS | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE |
                                    IN_CREATE | IN_DELETE_SELF | (moves_count ? IN_MOVE_SELF : 0));
  }
  ~FolderWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;
  // The entries inside that something happened to, and "(the folder itself)" for a change of its own; an
  // open or a listing of the folder itself (a look at what it is, or a lock) is no change.
  std::vector<std::string> touched() const {
    std::vector<std::string> names;
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        if (e->len > 0 && e->name[0] != '\0') names.emplace_back(e->name);
        else if ((e->mask & (IN_OPEN | IN_ACCESS | IN_CLOSE)) == 0) names.emplace_back("(the folder itself)");
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    return names;
  }

 private:
  int fd_ = -1;
};

}  // namespace testsupport
