// The walk of a name: a name is walked a component at a time from a folder held open (the current one,
// or "/"), and the place it ends at (a held folder and the last name) is what every open, look and
// rename of the door acts through, never the path again.
// The rule it keeps: every symbolic link met, a folder of the path as well as the last name, is judged
// by the shared-folder rule before it is followed (another user's link in a folder every user may write
// is never followed: EACCES); 40 links are as many as the kernel follows (ELOOP); where no link stands
// on the way, the folders are opened with one openat2 that follows none, which reaches the same folder.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "runtime/files/door_internal.h"
#include "runtime/files/file_door.h"
#include "runtime/files/retry.h"
#include "runtime/text.h"

namespace runtime {

using namespace door_internal;

namespace {

// As many links in a chain as the kernel follows before it says ELOOP.
constexpr int kMaxHops = 40;

// Whether a link examined as link, in the folder held as dir, lies in a folder writable by every user
// (sticky or not) and belongs neither to the runner nor to that folder's owner: such a link is not
// followed.
bool planted(int dir, const struct stat& link) {
  struct stat folder {};
  return ::fstatat(dir, "", &folder, AT_EMPTY_PATH) == 0 && others_in(folder, link);
}

// The text of the link held as link (an O_PATH descriptor of the link itself), looked at as st; or an
// error. Read through the descriptor, never by its name again: in a folder where any user may rename
// names (no sticky bit), the link judged is the link whose text is followed.
int link_text(int link, const struct stat& st, std::string& text) {
  std::vector<char> buffer(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
  const ssize_t n = ::readlinkat(link, "", buffer.data(), buffer.size() - 1);
  // (No link there any more: EINVAL. It was swapped since it was looked at: the walk says it is gone.)
  if (n < 0 && errno == EINVAL) return ENOENT;
  if (n < 0) return error_now();
  if (n == 0) return ENOENT;
  text.assign(buffer.data(), static_cast<std::size_t>(n));
  return 0;
}

// Whether openat2 can be asked: a kernel without it (ENOSYS), a filter of system calls that refuses it
// (EPERM) or a kernel without RESOLVE_NO_SYMLINKS (EINVAL) answers so every time.
bool openat2_usable = true;

// Opens the folders of text, a part of a name relative to the folder from (AT_FDCWD: the current folder,
// or the process's root for an absolute part), with one openat2 that follows no link at all (the
// process's own links in /proc included). Returns the descriptor or -errno.
int open_without_links(int from, const std::string& text) {
  struct open_how how {};
  how.flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  const long fd = again([&] { return ::syscall(SYS_openat2, from, text.c_str(), &how, sizeof how); });
  if (fd >= 0) return off_standard(static_cast<int>(fd));
  if (errno == ENOSYS || errno == EPERM || errno == EINVAL) openat2_usable = false;
  return -error_now();
}

// After the folders of at.path from pos to the slash at last met a link (ELOOP): the longest run of
// them from pos on that holds no link, opened with one openat2 all the same, found by halving (each try
// follows no link; one that fails holds a link, or a folder missing, from there on). Returns its
// descriptor (reached := just after its last slash), or -1 where even the first folder is a link.
int open_above_link(const Walked& at, int from, std::size_t pos, std::size_t last, std::size_t& reached) {
  // The slash that ends each folder (the last of a run of slashes, so that what follows is relative), the
  // last one excluded: it failed.
  std::vector<std::size_t> ends;
  for (std::size_t i = at.path.find_first_not_of('/', pos); i < last; ++i)
    if (at.path[i] == '/' && at.path[i + 1] != '/') ends.push_back(i);
  int best = -1;  // the folder of ends[below], opened; ends[above] and beyond hold a link
  std::ptrdiff_t below = -1;
  std::ptrdiff_t above = static_cast<std::ptrdiff_t>(ends.size());
  while (above - below > 1) {
    const std::ptrdiff_t mid = below + (above - below) / 2;
    // Tried from the longest part opened so far: only the folders below it are walked again.
    const std::size_t start = below < 0 ? pos : ends[static_cast<std::size_t>(below)] + 1;
    const int fd = open_without_links(best >= 0 ? best : from,
                                      at.path.substr(start, ends[static_cast<std::size_t>(mid)] + 1 - start));
    if (fd < 0) {
      above = mid;
      continue;
    }
    if (best >= 0) ::close(best);
    best = fd;
    below = mid;
  }
  if (best >= 0) reached = ends[static_cast<std::size_t>(below)] + 1;
  return best;
}

// Opens the folders of at.path from pos on, all but its last component, with one openat2 from the folder
// from (AT_FDCWD for an absolute path: the process's root) that follows no link at all: a path without
// links has nothing to judge, and the folder reached is the one a walk a component at a time holds. On
// success the folder is held and pos is at the last component (at the end where the name ends in "/").
// Where a link stands on the way, the folders above it are so opened (open_above_link), and pos is at
// the link, which the walk judges as every link. Else nothing changes, and the walk goes a component
// at a time (a link first, a missing folder, a name too long for one call).
bool open_folders_at_once(Walked& at, int from, std::size_t& pos) {
  const std::size_t slash = at.path.rfind('/');
  if (!openat2_usable || slash == std::string::npos || slash < pos) return false;
  std::size_t reached = slash + 1;
  int fd = open_without_links(from, at.path.substr(pos, reached - pos));
  if (fd == -ELOOP) fd = open_above_link(at, from, pos, slash, reached);
  if (fd < 0 || at.hold(fd) != 0) return false;
  ++at.at_once;
  pos = reached;
  return true;
}

// A step's answer that the walk goes on (any other ends it: 0, at.leaf set, or the error).
constexpr int kWalkOn = -1;

// The walk's start: the current folder is held by the process itself (AT_FDCWD: a rename of it changes
// nothing); the root folder is opened.
int hold_start(Walked& at, bool absolute) {
  if (!absolute) return at.hold(AT_FDCWD);
  return at.hold(off_standard(again([&] { return ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC); })));
}

// The last name is only looked at (its open follows, relative to the folder held, with O_NOFOLLOW). The
// look is kept with the place: a caller that looks at the name next (look_at_walked) makes no second
// call for it. Whether the walk ends there: anything but a link (a file, or what is made there, or said
// missing by its open).
bool ends_at_last_name(Walked& at, const std::string& part) {
  struct stat st {};
  at.look_error = ::fstatat(at.dir, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : error_now();
  at.look = st;
  if (at.look_error != 0 || !S_ISLNK(st.st_mode)) {
    at.leaf = part;
    return true;
  }
  at.look_error = -1;
  return false;
}

// The component held as fd is no link: a folder is held, and the walk goes on from it (kWalkOn).
int past_component(Walked& at, int fd, const std::string& part, bool last) {
  if (last) {  // the link looked at was swapped for what is no link: the name itself, as it is now
    ::close(fd);
    at.leaf = part;
    return 0;
  }
  if (const int e = at.hold(fd); e != 0) return e;  // a file that is no folder: the open says ENOTDIR
  return kWalkOn;
}

// The link held as fd (looked at: st), the component of at.path that ends at end: followed, where its
// folder lets it be, its text put in its place (pos := where the walk goes on). Returns kWalkOn, or
// what ends the walk.
int follow_link(Walked& at, int fd, const struct stat& st, const std::string& part, bool last, std::size_t end,
                std::size_t& pos, int& hops) {
  // The link's own folder decides whether it is followed: in a shared folder (every user may write
  // it), a link of another user's is never followed; the text read next is that of the very link
  // judged (held by fd), whoever renames names there meanwhile.
  if (planted(at.dir, st)) {
    ::close(fd);
    at.planted = true;
    return EACCES;
  }
  if (++hops > kMaxHops) {
    ::close(fd);
    return ELOOP;
  }
  std::string text;
  const int read = link_text(fd, st, text);
  ::close(fd);
  if (read != 0) return read;
  // A link of the process's own table that leads to no path (pipe:[123]) is the file itself: only the
  // kernel follows it.
  if (last && in_proc(at.path) && text.front() != '/') {
    at.leaf = part;
    at.kernel_follows = true;
    return 0;
  }
  if (text.front() == '/') {
    at.path = text + at.path.substr(end);
    pos = 0;
    if (const int e = hold_start(at, true); e != 0) return e;
  } else {
    at.path = at.path.substr(0, pos) + text + at.path.substr(end);
  }
  return kWalkOn;
}

}  // namespace

namespace door_internal {

int walk(std::string_view name, bool follow_last, Walked& at, bool at_once) {
  // Nothing of an earlier walk with the same place stays (a link it followed in /proc, a link it refused).
  at.path = std::string(rtrim(name));
  at.leaf.clear();
  at.look_error = -1;
  at.kernel_follows = false;
  at.planted = false;
  if (at.path.empty()) return ENOENT;
  std::size_t pos = 0;
  // A folder the run holds for the whole run is not walked again. (An absolute path is opened from the
  // process's root as the kernel reaches it: "/" is not held first.)
  if (!at_once || (!held_run_folder(at, pos, follow_last) && !open_folders_at_once(at, AT_FDCWD, pos))) {
    if (const int e = hold_start(at, at.path.front() == '/'); e != 0) return e;
  }
  int hops = 0;
  bool after_link = false;
  for (;;) {
    while (pos < at.path.size() && at.path[pos] == '/') ++pos;
    if (after_link && at_once) {
      after_link = false;
      if (held_run_folder(at, pos, false) || open_folders_at_once(at, at.dir, pos)) continue;
    }
    if (pos == at.path.size()) {
      // Nothing after the last folder (the name is "/", or ends in "/"): the folder itself.
      at.leaf = ".";
      return 0;
    }
    const std::size_t end = std::min(at.path.find('/', pos), at.path.size());
    const std::string part = at.path.substr(pos, end - pos);
    const bool last = end == at.path.size();
    if (last && (!follow_last || part == "." || part == "..")) {
      at.leaf = part;
      return 0;
    }
    if (last && ends_at_last_name(at, part)) return 0;
    // The component is held as itself (a link not followed), so that what is judged next is what is
    // followed; a folder is held with O_PATH, and the walk goes on from it.
    const int fd = open_at(at.dir, part, O_PATH | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) return -fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      const int e = error_now();
      ::close(fd);
      return e;
    }
    if (!S_ISLNK(st.st_mode)) {
      if (const int e = past_component(at, fd, part, last); e != kWalkOn) return e;
      pos = end;
      continue;
    }
    if (const int e = follow_link(at, fd, st, part, last, end, pos, hops); e != kWalkOn) return e;
    after_link = true;
  }
}

int look_at_walked(const Walked& at, struct stat& st) {
  if (at.look_error < 0 || at.kernel_follows) return look_at(at, st);
  st = at.look;
  return at.look_error;
}

int look_at(const Walked& at, struct stat& st) {
  return ::fstatat(at.dir, at.leaf.c_str(), &st, at.kernel_follows ? 0 : AT_SYMLINK_NOFOLLOW) == 0 ? 0
                                                                                                 : error_now();
}

}  // namespace door_internal

Place::~Place() {
  if (dir >= 0) ::close(dir);
}

int Place::hold(int folder) {
  if (folder < 0 && folder != AT_FDCWD) return -folder;
  if (dir >= 0) ::close(dir);
  dir = folder;
  return 0;
}

int Place::folder_descriptor() const {
  const int fd = dir == AT_FDCWD ? again([&] { return ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC); })
                                 : ::fcntl(dir, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  return fd < 0 ? -error_now() : off_standard(fd);
}

int walk_to(std::string_view name, bool follow_last, Place& place) {
  return walk(name, follow_last, place);
}

int look_in(const Place& place, struct stat& st) {
  return look_at(place, st);
}

int look_walked(const Place& place, struct stat& st) {
  return look_at_walked(place, st);
}

WalkSeen walk_seen(std::string_view name, bool follow_last, bool at_once) {
  Walked at;
  WalkSeen seen;
  seen.error = walk(name, follow_last, at, at_once);
  seen.at_cwd = at.dir == AT_FDCWD;
  struct stat st {};
  if (at.dir >= 0 && ::fstat(at.dir, &st) == 0) {
    seen.dev = st.st_dev;
    seen.ino = st.st_ino;
  }
  seen.leaf = at.leaf;
  seen.path = at.path;
  seen.kernel_follows = at.kernel_follows;
  seen.planted = at.planted;
  seen.at_once = at.at_once;
  return seen;
}

}  // namespace runtime
