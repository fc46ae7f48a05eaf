#include "file_door.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <vector>

#include "text.h"

namespace runtime {

namespace {

// As many links in a chain as the kernel follows before it says ELOOP.
constexpr int kMaxHops = 40;

void (*door_hook)(const std::string&) = nullptr;

int error_now() {
  return errno ? errno : EIO;
}

// The process's own table in /proc: its links lead to what the process has open, which may be no path
// at all (a pipe, a socket); only the kernel follows them.
bool in_proc(const std::string& path) {
  return path.starts_with("/proc/");
}

// Moves a descriptor opened at 0, 1 or 2 above them (as close-on-exec), so that no file of the run is
// ever taken for the standard input, output or error. Returns the descriptor or -errno (fd closed).
int off_standard(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  const int e = error_now();
  ::close(fd);  // a duplicate of it stays open (or nothing was done with it)
  return moved >= 0 ? moved : -e;
}

// An open relative to a held folder, made again when a signal interrupts it, kept off 0-2.
int open_at(int dir, const std::string& leaf, int how, mode_t mode) {
  int fd;
  while ((fd = ::openat(dir, leaf.c_str(), how, mode)) < 0 && errno == EINTR) {
  }
  return fd < 0 ? -error_now() : off_standard(fd);
}

// Whether a folder, examined as folder, is sticky and writable by others (mode 1777, as /tmp).
bool sticky_shared(const struct stat& folder) {
  return (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
}

// Whether the entry owned by owner of the folder examined as folder is another user's in a sticky shared
// folder: one that belongs neither to the runner nor to the folder's owner (see others_name).
bool others_in(const struct stat& folder, uid_t owner) {
  return sticky_shared(folder) && owner != ::geteuid() && owner != folder.st_uid;
}

// Whether a link owned by link_uid, in the folder held as dir, lies in a folder that is sticky and
// writable by others and belongs neither to the runner nor to that folder's owner: such a link is not
// followed.
bool planted(int dir, uid_t link_uid) {
  struct stat folder {};
  return ::fstatat(dir, "", &folder, AT_EMPTY_PATH) == 0 && others_in(folder, link_uid);
}

// A name walked to its last component: the folder that holds it (held open, O_PATH), the component, and
// the name with the text of every link followed on the way spliced in (a path the rest of the runtime
// can use: a rename, a scratch name beside it).
struct Walked {
  int dir = -1;  // an O_PATH descriptor, or AT_FDCWD
  std::string leaf;
  std::string path;
  bool kernel_follows = false;  // a link of the process's own table that leads to no path
  bool planted = false;         // stopped at a link that the shared-folder rule does not follow
  int at_once = 0;              // how many times the folders left were opened with one call
  Walked() = default;
  Walked(const Walked&) = delete;
  Walked& operator=(const Walked&) = delete;
  ~Walked() {
    if (dir >= 0) ::close(dir);
  }
  // Holds folder (an O_PATH descriptor, AT_FDCWD, or -errno) instead of the one held; returns 0 or the
  // error.
  int hold(int folder) {
    if (folder < 0 && folder != AT_FDCWD) return -folder;
    if (dir >= 0) ::close(dir);
    dir = folder;
    return 0;
  }
};

// The text of the link part in the folder held as dir, looked at as st; or an error.
int link_text(int dir, const std::string& part, const struct stat& st, std::string& text) {
  std::vector<char> buffer(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
  const ssize_t n = ::readlinkat(dir, part.c_str(), buffer.data(), buffer.size() - 1);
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

// Opens the folders of at.path from pos on, all but its last component, with one openat2 from the folder
// from (AT_FDCWD for an absolute path: the process's root) that follows no link at all (the process's
// own links in /proc included): a path without links has nothing to judge, and the folder reached is
// the one a walk a component at a time holds. On success the folder is held and pos is at the last
// component (at the end where the name ends in "/"); else nothing changes, and the walk goes a
// component at a time (a link on the way: ELOOP, a missing folder, a name too long for one call).
bool open_folders_at_once(Walked& at, int from, std::size_t& pos) {
  const std::size_t slash = at.path.rfind('/');
  if (!openat2_usable || slash == std::string::npos || slash < pos) return false;
  const std::string folders = at.path.substr(pos, slash + 1 - pos);
  struct open_how how {};
  how.flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  long fd;
  while ((fd = ::syscall(SYS_openat2, from, folders.c_str(), &how, sizeof how)) < 0 && errno == EINTR) {
  }
  if (fd < 0) {
    if (errno == ENOSYS || errno == EPERM || errno == EINVAL) openat2_usable = false;
    return false;
  }
  const int held = off_standard(static_cast<int>(fd));
  if (held < 0 || at.hold(held) != 0) return false;
  ++at.at_once;
  pos = slash + 1;
  return true;
}

// Walks name a component at a time from a held folder (the current one, or "/" for an absolute name;
// again "/" where an absolute link leads), each component held with O_PATH|O_NOFOLLOW: every symbolic
// link met, a folder of the path as well as the last name (when follow_last), is judged by the
// shared-folder rule before it is followed (EACCES, at.planted: at.path is then the name with that link
// not followed), and its text spliced into the rest of the name; 40 links are as many as the kernel
// follows (ELOOP). The last component is not looked at unless follow_last: it need not exist. Returns 0,
// or the error of the walk (at.path := the name walked so far and the rest unwalked). Where no link is
// met the folders are opened with one call (open_folders_at_once; at_once false: never), from the start
// and again after each link followed; the first link met sends the walk a component at a time.
int walk(std::string_view name, bool follow_last, Walked& at, bool at_once = true) {
  at.path = std::string(rtrim(name));
  if (at.path.empty()) return ENOENT;
  // The current folder is held by the process itself (AT_FDCWD: a rename of it changes nothing).
  const auto start = [&](bool absolute) {
    if (!absolute) return at.hold(AT_FDCWD);
    return at.hold(off_standard(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)));
  };
  std::size_t pos = 0;
  // (An absolute path is opened from the process's root as the kernel reaches it: "/" is not held first.)
  if (!at_once || !open_folders_at_once(at, AT_FDCWD, pos)) {
    if (const int e = start(at.path.front() == '/'); e != 0) return e;
  }
  int hops = 0;
  bool after_link = false;
  for (;;) {
    while (pos < at.path.size() && at.path[pos] == '/') ++pos;
    if (after_link && at_once) {
      after_link = false;
      if (open_folders_at_once(at, at.dir, pos)) continue;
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
    // The last name is only looked at (its open follows, relative to the folder held, with O_NOFOLLOW); a
    // folder is held with O_PATH, and the walk goes on from it.
    struct stat st {};
    int fd = -1;
    if (last) {
      if (::fstatat(at.dir, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
        at.leaf = part;  // a file, or what is made there, or said missing by its open
        return 0;
      }
    } else {
      fd = open_at(at.dir, part, O_PATH | O_NOFOLLOW | O_CLOEXEC, 0);
      if (fd < 0) return -fd;
      if (::fstat(fd, &st) != 0) {
        const int e = error_now();
        ::close(fd);
        return e;
      }
      if (!S_ISLNK(st.st_mode)) {
        if (const int e = at.hold(fd); e != 0) return e;  // a file that is no folder: the open says ENOTDIR
        pos = end;
        continue;
      }
    }
    if (fd >= 0) ::close(fd);
    // The link's own folder decides whether it is followed: in a sticky shared folder, a link of another
    // user there can be replaced by nobody but its owner, the folder's owner and root, so the text read
    // next is that of the link judged.
    if (planted(at.dir, st.st_uid)) {
      at.planted = true;
      return EACCES;
    }
    if (++hops > kMaxHops) return ELOOP;
    std::string text;
    if (const int read = link_text(at.dir, part, st, text); read != 0) return read;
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
      if (const int e = start(true); e != 0) return e;
    } else {
      at.path = at.path.substr(0, pos) + text + at.path.substr(end);
    }
    after_link = true;
  }
}

// Opens the name walked (at) with how (O_NOFOLLOW added unless only the kernel may follow it) and looks
// at what it opened (st). Returns the descriptor, or -errno (nothing stays open then).
int open_and_look(const Walked& at, int how, mode_t mode, struct stat& st) {
  if (door_hook) door_hook(at.path);
  const int fd = open_at(at.dir, at.leaf, how | O_CLOEXEC | (at.kernel_follows ? 0 : O_NOFOLLOW), mode);
  if (fd < 0) return fd;
  if (::fstat(fd, &st) != 0) {
    const int e = error_now();
    ::close(fd);
    return -e;
  }
  return fd;
}

// What is at the name walked itself (no link followed), as fstatat says.
int look_at(const Walked& at, struct stat& st) {
  return ::fstatat(at.dir, at.leaf.c_str(), &st, at.kernel_follows ? 0 : AT_SYMLINK_NOFOLLOW) == 0 ? 0
                                                                                                 : error_now();
}

// Why the user may not write the regular file walked to (at), examined as st: see write_refusal.
int refused_write(const Walked& at, const struct stat& st) {
  if (!S_ISREG(st.st_mode) || ::faccessat(at.dir, at.leaf.c_str(), W_OK, AT_EACCESS) == 0) return 0;
  const int error = error_now();
  return error == EACCES || error == EPERM || error == EROFS ? error : 0;
}

// What is at the final name final (a name resolve_links gave: no link is followed there), looked at
// through the door's walk: 0 with st, or the error (nothing there, a folder of the path refused).
int look_at_final(const std::string& final, Walked& at, struct stat& st) {
  if (const int e = walk(final, in_proc(final), at); e != 0) return e;
  return look_at(at, st);
}

}  // namespace

int resolve_links(std::string_view name, std::string& final) {
  Walked at;
  const int e = walk(name, true, at);
  if (e == ELOOP) {
    final = std::string(rtrim(name));
    return ELOOP;
  }
  final = at.path;
  // A folder that is missing, or cannot be searched, is for the open of the name to say.
  return at.planted ? EACCES : 0;
}

std::string final_target(std::string_view name) {
  std::string final;
  (void)resolve_links(name, final);
  return final;
}

int kind_verdict(mode_t mode, FileRole role) {
  if (S_ISREG(mode)) return 0;
  if (S_ISDIR(mode)) return EISDIR;
  if (S_ISCHR(mode) || S_ISBLK(mode) || S_ISFIFO(mode)) {
    switch (role) {
      case FileRole::text_input:
      case FileRole::output:
      case FileRole::listing:
        return kTargetStream;
      case FileRole::record:
        return EOPNOTSUPP;
      case FileRole::fixed_scratch:
        return EEXIST;
      case FileRole::lock:
        return EINVAL;
    }
  }
  return ENXIO;  // a socket, or what else no file can be
}

int target_kind(const std::string& final, bool stream_allowed) {
  Walked at;
  struct stat st {};
  // Nothing there yet, a file, or what cannot be examined (the create then says why): a rename. The
  // process's own links in /proc are judged by what they lead to.
  if (look_at_final(final, at, st) != 0 || S_ISLNK(st.st_mode)) return 0;
  if (const int refused = refused_write(at, st); refused != 0) return refused;
  return kind_verdict(st.st_mode, stream_allowed ? FileRole::output : FileRole::record);
}

int write_refusal(std::string_view name) {
  Walked at;
  if (walk(name, true, at) != 0) return 0;
  struct stat st {};
  return look_at(at, st) == 0 ? refused_write(at, st) : 0;
}

int open_by_role(std::string_view name, FileRole role, int flags, mode_t mode, bool* stream, struct stat* opened) {
  if (stream) *stream = false;
  // A new file is made at the name itself: no name there, not even a link, is followed (the folders of
  // its path are walked as every name's are).
  Walked at;
  if (const int e = walk(name, (flags & O_EXCL) == 0, at); e != 0) return -e;
  // Only the kernel follows the links of the process's own table; every other final name is no link
  // (one put there since is refused), opened in the very folder the walk held.
  int how = flags;
  // (A descriptor that only holds the file, O_PATH, opens nothing that could wait.)
  const bool waits = (flags & O_PATH) == 0;
  if (waits && (role == FileRole::record || role == FileRole::fixed_scratch || role == FileRole::lock))
    how |= O_NONBLOCK;
  struct stat st {};
  const int fd = open_and_look(at, how, mode, st);
  if (fd < 0) return fd;
  const int verdict = kind_verdict(st.st_mode, role);
  if (verdict > 0) {
    ::close(fd);  // nothing was read from it or written into it
    return -verdict;
  }
  if (stream) *stream = verdict == kTargetStream;
  if (opened) *opened = st;
  // A file read by record number is read as any file is: blocking.
  if ((how & O_NONBLOCK) != 0 && (flags & O_NONBLOCK) == 0) {
    const int now = ::fcntl(fd, F_GETFL);
    if (now < 0 || ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK) != 0) {
      const int e = error_now();
      ::close(fd);
      return -e;
    }
  }
  return fd;
}

namespace {

// Opens the file held (an O_PATH descriptor of what name leads to) with how, as that very file: through
// the process's own table (the permission to open it so is checked there), or where /proc is not
// mounted by the name again, taken only when it is still that file (else ESTALE). Returns the descriptor
// or -errno; held stays open.
int reopen_held(int held, std::string_view name, FileRole role, int how) {
  const std::string self = "/proc/self/fd/" + std::to_string(held);
  int opened;
  while ((opened = ::open(self.c_str(), how | O_NOCTTY | O_CLOEXEC)) < 0 && errno == EINTR) {
  }
  if (opened >= 0) return off_standard(opened);
  if (errno != ENOENT) return -error_now();
  struct stat was {}, now {};
  if (::fstat(held, &was) != 0) return -error_now();
  opened = open_by_role(name, role, how | O_NOCTTY);
  if (opened < 0) return opened;
  if (::fstat(opened, &now) != 0 || now.st_dev != was.st_dev || now.st_ino != was.st_ino) {
    ::close(opened);  // nothing was read from it or written into it
    return -ESTALE;
  }
  return opened;
}

}  // namespace

int open_regular(std::string_view name, FileRole role, int how, int& fd) {
  fd = -1;
  bool stream = false;
  const int held = open_by_role(name, role, O_PATH, 0, &stream);
  if (held < 0) return -held;
  // A FIFO swapped in for the reopen without /proc is refused, never waited for.
  const int opened = stream ? 0 : reopen_held(held, name, role, how | O_NONBLOCK);
  ::close(held);
  if (opened < 0) return -opened;
  if (!stream) fd = opened;
  return 0;
}

int open_if_regular(std::string_view name, FileRole role, int& fd) {
  return open_regular(name, role, O_RDONLY, fd);
}

int open_to_append(std::string_view name, int flags, mode_t mode) {
  // A new file is made at the name itself, whatever is there.
  if ((flags & O_EXCL) != 0) return open_by_role(name, FileRole::listing, flags | O_RDWR, mode);
  for (int tries = 0; tries < 4; ++tries) {
    bool stream = false;
    const int held = open_by_role(name, FileRole::listing, O_PATH, 0, &stream);
    if (held == -ENOENT && (flags & O_CREAT) != 0) {
      // Nothing there: made as a file. A FIFO made there meanwhile is held and opened as one, below.
      const int made = open_by_role(name, FileRole::listing, flags | O_RDWR, mode, &stream);
      if (made < 0 || !stream) return made;
      ::close(made);  // nothing was written into it
      continue;
    }
    if (held < 0) return held;
    struct stat st {};
    const bool fifo = ::fstat(held, &st) == 0 && S_ISFIFO(st.st_mode);
    const int fd = reopen_held(held, name, FileRole::listing, (flags & ~O_CREAT) | (fifo ? O_WRONLY : O_RDWR));
    ::close(held);
    return fd;
  }
  return -ESTALE;
}

int open_stream(const std::string& final) {
  Walked at;
  if (const int e = walk(final, in_proc(final), at); e != 0) return -e;
  struct stat st {};
  const int fd = open_and_look(at, O_WRONLY | O_NOCTTY, 0, st);
  if (fd < 0) return fd;
  // What was looked at before was a device or FIFO: anything else now is not what was checked.
  if (kind_verdict(st.st_mode, FileRole::output) != kTargetStream) {
    ::close(fd);  // opened without truncation, nothing written: it stays as it was
    return -ESTALE;
  }
  return fd;
}

int fixed_scratch_kind(const std::string& name) {
  Walked at;
  if (const int e = walk(name, false, at); e != 0) return at.planted ? EACCES : 0;
  struct stat st {};
  if (look_at(at, st) != 0 || S_ISLNK(st.st_mode)) return 0;
  const int verdict = kind_verdict(st.st_mode, FileRole::fixed_scratch);
  return verdict > 0 ? verdict : 0;
}

bool name_exists(std::string_view name) {
  Walked at;
  // A folder of the path that is a link not followed: something is there, which its open refuses.
  if (walk(name, false, at) != 0) return at.planted;
  struct stat st {};
  return look_at(at, st) == 0;
}

int second_link(std::string_view from, std::string_view to) {
  // The file that from leads to is held first (its links judged), and the new name made for that very
  // file, in the folder the walk of to holds; a new name never follows anything at to.
  const int held = open_by_role(from, FileRole::record, O_PATH);
  if (held < 0) return -held;
  Walked at;
  int e = walk(to, false, at);
  if (e == 0) {
    const std::string self = "/proc/self/fd/" + std::to_string(held);
    if (::linkat(AT_FDCWD, self.c_str(), at.dir, at.leaf.c_str(), AT_SYMLINK_FOLLOW) != 0) e = error_now();
    // Without /proc, the name resolved again, taken only while it is still the file held.
    if (e == ENOENT) {
      struct stat was {}, now {};
      Walked source;
      e = walk(from, true, source);
      if (e == 0 && ::fstat(held, &was) == 0 && look_at(source, now) == 0 && now.st_dev == was.st_dev &&
          now.st_ino == was.st_ino) {
        e = ::linkat(source.dir, source.leaf.c_str(), at.dir, at.leaf.c_str(), 0) == 0 ? 0 : error_now();
      } else if (e == 0) {
        e = ESTALE;
      }
    }
  }
  ::close(held);
  return e;
}

int usable_folder(std::string_view folder) {
  Walked at;
  if (const int e = walk(folder, true, at); e != 0) return e;
  struct stat st {};
  if (const int e = look_at(at, st); e != 0) return e;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  return ::faccessat(at.dir, at.leaf.c_str(), W_OK | X_OK, 0) == 0 ? 0 : error_now();
}

int open_folder(std::string_view folder, int how) {
  Walked at;
  if (const int e = walk(folder, true, at); e != 0) return -e;
  return open_at(at.dir, at.leaf, how | O_DIRECTORY | O_CLOEXEC | (at.kernel_follows ? 0 : O_NOFOLLOW), 0);
}

namespace {

// The path the process's own table gives for the descriptor fd ("" where /proc is not mounted): where
// the file really is, whatever name reached it.
std::string path_of(int fd) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  std::vector<char> buffer(PATH_MAX + 1);
  const ssize_t n = ::readlink(self.c_str(), buffer.data(), buffer.size() - 1);
  return n > 0 ? std::string(buffer.data(), static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

int open_nameless(std::string_view folder, mode_t mode) {
  Walked at;
  if (const int e = walk(folder, true, at); e != 0) return -e;
  const int how = O_TMPFILE | O_RDWR | O_CLOEXEC | (at.kernel_follows ? 0 : O_NOFOLLOW);
  // A folder named by its whole path is opened by it, so that what a trace of the run shows names the
  // folder; the file is kept only where it was really made in the folder the walk holds (a folder of the
  // path swapped for a link meanwhile leads elsewhere: that file, nameless and empty, goes with its
  // descriptor, and the open is made relative to the folder held).
  if (at.path.starts_with('/') && !at.kernel_follows) {
    const int held = open_at(at.dir, at.leaf, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    const int fd = held >= 0 ? open_at(AT_FDCWD, at.path, how, mode) : -1;
    // (Where the folder held is now, after the open: one moved away and replaced is not the folder.)
    const std::string where = fd >= 0 ? path_of(held) : std::string();
    if (held >= 0) ::close(held);
    if (!where.empty() && path_of(fd).starts_with(where + (where == "/" ? "#" : "/#"))) return fd;
    if (fd >= 0) ::close(fd);
  }
  return open_at(at.dir, at.leaf, how, mode);
}

int keep_off_standard(int fd) {
  return off_standard(fd);
}

void occupy_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free descriptor is the one closed; "/" held with O_PATH is no file of the run, and a
    // read or write there fails with EBADF, as on a closed descriptor. It stays open across exec: a
    // program started from here finds the descriptor taken too.
    const int held = ::open("/", O_PATH);
    if (held >= 0 && held != fd) {
      (void)::dup2(held, fd);  // a failure leaves the descriptor closed, as it was given
      ::close(held);
    }
  }
}

void set_door_test_hook(void (*hook)(const std::string& final)) {
  door_hook = hook;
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

// What follows judges and removes names in shared folders.

namespace {

// Whether uid is a user other than the one running the program: root, who may change any name anywhere
// anyway, is none.
bool other_user(uid_t uid) {
  return uid != ::geteuid() && uid != 0;
}

// Whether another user may swap names at an entry owned by owner of the folder examined as folder: one
// who may write the folder (its owner, its group, everyone), where the sticky bit does not keep the
// entry from everyone but its owner and the folder's.
bool swappable(const struct stat& folder, uid_t owner) {
  if (!other_user(folder.st_uid) && (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0) return false;
  if ((folder.st_mode & S_ISVTX) != 0) return other_user(owner) || other_user(folder.st_uid);
  return true;
}

// A private name for a name moved aside in its folder, short whatever the name's length.
std::string aside_name() {
  static int serial = 0;
  return ".aside" + std::to_string(::getpid()) + "_" + std::to_string(++serial);
}

bool same_file(const struct stat& st, dev_t dev, ino_t ino) {
  return st.st_dev == dev && st.st_ino == ino;
}

// Removes the entry name of the folder dir_fd when it is the file dev, ino as it is looked at now: 0 (also
// when it is gone), ESTALE (another file there, which stays) or the error of the removal.
int unlink_if_same(int dir_fd, const char* name, dev_t dev, ino_t ino) {
  struct stat st {};
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : error_now();
  if (!same_file(st, dev, ino)) return ESTALE;
  const int removed = ::unlinkat(dir_fd, name, 0);
  return removed == 0 || errno == ENOENT ? 0 : error_now();
}

}  // namespace

int others_name_at(int dir_fd, const char* name) {
  struct stat folder {}, st{};
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  const bool examined = ::fstatat(dir_fd, "", &folder, AT_EMPTY_PATH) == 0;
  return examined && others_in(folder, st.st_uid) ? EPERM : 0;
}

int others_name(std::string_view name) {
  // The folder is reached as every open reaches it (its links judged); the name itself is not followed.
  Walked at;
  if (walk(name, false, at) != 0) return 0;
  return others_name_at(at.dir, at.leaf.c_str());
}

int no_new_file(const std::string& folder) {
  const auto says_no_room = [](int e) {
    return e == EACCES || e == EPERM || e == EROFS || e == ENOSPC || e == EDQUOT ? e : 0;
  };
  int fd = open_nameless(folder, 0600);
  if (fd >= 0) {
    ::close(fd);  // nameless and empty: it goes with its descriptor
    return 0;
  }
  // A file system without nameless files: a file of a name of its own, made and removed again.
  if (fd != -EOPNOTSUPP && fd != -EISDIR && fd != -EINVAL) return says_no_room(-fd);
  static int serial = 0;
  const std::string probe = folder + "/.probe" + std::to_string(::getpid()) + "_" + std::to_string(++serial);
  fd = open_by_role(probe, FileRole::output, O_CREAT | O_EXCL | O_WRONLY, 0600);
  if (fd < 0) return says_no_room(-fd);
  struct stat st {};
  // The name this attempt made, removed while it is still that file; should that fail, an empty file of
  // no run's stays, which harms nothing: the answer is the attempt's.
  if (::fstat(fd, &st) == 0) (void)remove_as_looked_at(probe, st.st_dev, st.st_ino, true);
  ::close(fd);
  return 0;
}

int remove_as_looked_at(int dir_fd, const char* name, dev_t dev, ino_t ino, bool own) {
  struct stat folder {}, st{};
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : error_now();
  if (!same_file(st, dev, ino)) return ESTALE;
  const bool examined = ::fstatat(dir_fd, "", &folder, AT_EMPTY_PATH) == 0;
  if (!examined) return error_now();
  if (!own && others_in(folder, st.st_uid)) return EPERM;
  // Only this user (and root) changes names here: the name is what was just looked at.
  if (!swappable(folder, st.st_uid)) return ::unlinkat(dir_fd, name, 0) == 0 || errno == ENOENT ? 0 : error_now();
  // Moved aside first, to a name of this run's own that no one has looked for: what arrives there is
  // what the name held at that instant, and only that is judged.
  const std::string aside = aside_name();
  if (::renameat2(dir_fd, name, dir_fd, aside.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == ENOENT) return 0;
    // A file system that cannot move a name without replacing what may be at the other (FAT, an SMB
    // share, some FUSE file systems) gives every file the one owner of its mount: the name goes as
    // looked at a moment ago, as the kernel's own removal would take it.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return error_now();
    return unlink_if_same(dir_fd, name, dev, ino);
  }
  struct stat moved {};
  const bool same = ::fstatat(dir_fd, aside.c_str(), &moved, AT_SYMLINK_NOFOLLOW) == 0 && same_file(moved, dev, ino);
  if (same && ::unlinkat(dir_fd, aside.c_str(), 0) == 0) return 0;
  const int e = same ? error_now() : ESTALE;
  // Put back under its name; where that name has been taken meanwhile it stays under the private one
  // (never over what is there now).
  if (::renameat2(dir_fd, aside.c_str(), dir_fd, name, RENAME_NOREPLACE) != 0) {
    // Nothing more to do: the error said is the one that kept the name.
  }
  return e;
}

int remove_as_looked_at(const std::string& path, dev_t dev, ino_t ino, bool own) {
  // The folder held as the door's walk holds it (its links judged); the name itself is never followed.
  Walked at;
  if (const int e = walk(path, false, at); e != 0) return e;
  return remove_as_looked_at(at.dir, at.leaf.c_str(), dev, ino, own);
}

int remove_made_at(int dir_fd, const char* name, int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return error_now();
  return remove_as_looked_at(dir_fd, name, st.st_dev, st.st_ino, true);
}

int remove_made(const std::string& path, int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return error_now();
  return remove_as_looked_at(path, st.st_dev, st.st_ino, true);
}

std::size_t longest_name_in(const std::string& folder) {
  // Asked for the folder of an output by each of its steps (its scratch name, the clean-up of scratch
  // files left beside it), one after the other: the answer for the folder asked last by its whole path
  // is kept (a name relative to the current folder is asked again: the current folder may change).
  static std::string asked;
  static std::size_t answer = 0;
  if (answer != 0 && folder == asked) return answer;
  const long longest = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  const std::size_t found = longest > 0 ? static_cast<std::size_t>(longest) : std::size_t{255};
  if (folder.starts_with('/')) {
    asked = folder;
    answer = found;
  }
  return found;
}

}  // namespace runtime
