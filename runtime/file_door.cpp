#include "file_door.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
// folder: one that belongs neither to the runner nor to the folder's owner (see others_name_at).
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

// The door's walk hands on a place (file_door.h).
using Walked = Place;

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

// The folders the run holds for the whole run (hold_run_folder, file_door.h says which names they
// serve): the folder's text as the user spells it, made plain (plain_folder), and the folder, held.
struct RunFolder {
  std::string text;
  int fd = -1;
};
std::vector<RunFolder>& run_folders() {
  static auto* held = new std::vector<RunFolder>;
  return *held;
}

// The folder part of name (up to and with its last "/"), made plain: each run of "/" taken as one, and
// every "." component left out ("./a//b/x" and "a/b/x" name one folder, "a/b/"); ".." stays, since what
// it leads to depends on the links before it. "" for a name in the current folder.
std::string plain_folder(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string_view::npos) return {};
  std::string plain = name.front() == '/' ? "/" : "";
  std::size_t pos = 0;
  while (pos <= slash) {
    const std::size_t end = name.find('/', pos);
    const std::string_view part = name.substr(pos, end - pos);
    if (!part.empty() && part != ".") {
      plain.append(part);
      plain += '/';
    }
    pos = end + 1;
  }
  return plain;
}

// Holds the folder of at.path where the run holds that folder already (its text, made plain, is one the
// run's folder was held under): at := that folder, pos := the last name. Where the name followed to its
// end (follow_last) is the run's folder itself ("a/b" with "a/b/" held), that folder is the place (pos
// := the end: the folder itself).
bool held_run_folder(Walked& at, std::size_t& pos, bool follow_last) {
  std::vector<RunFolder>& held = run_folders();
  if (held.empty()) return false;
  const std::size_t slash = at.path.rfind('/');
  const bool whole = follow_last && pos == 0 && !at.path.empty() && at.path.back() != '/';
  if (!whole && (slash == std::string::npos || slash + 1 < pos)) return false;
  const std::string folder = plain_folder(at.path);
  const std::string itself = whole ? plain_folder(at.path + "/") : std::string();
  for (const RunFolder& f : held) {
    const bool is_folder = slash != std::string::npos && slash + 1 >= pos && f.text == folder;
    if (!is_folder && (itself.empty() || f.text != itself)) continue;
    if (at.hold(off_standard(::fcntl(f.fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1))) != 0) return false;
    pos = is_folder ? slash + 1 : at.path.size();
    return true;
  }
  return false;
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
  // A folder the run holds for the whole run is not walked again. (An absolute path is opened from the
  // process's root as the kernel reaches it: "/" is not held first.)
  if (!at_once || (!held_run_folder(at, pos, follow_last) && !open_folders_at_once(at, AT_FDCWD, pos))) {
    if (const int e = start(at.path.front() == '/'); e != 0) return e;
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
  const int fd = dir == AT_FDCWD ? ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)
                                 : ::fcntl(dir, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  return fd < 0 ? -error_now() : off_standard(fd);
}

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
  // process's own links in /proc are judged by what they lead to. A walk refused (a link not followed,
  // a loop) is never taken for nothing there.
  if (const int e = look_at_final(final, at, st); e != 0) return at.planted || e == ELOOP ? e : 0;
  return place_kind(at, st, stream_allowed);
}

int write_refusal(std::string_view name) {
  Walked at;
  if (walk(name, true, at) != 0) return 0;
  struct stat st {};
  return look_at(at, st) == 0 ? refused_write(at, st) : 0;
}

int walk_to(std::string_view name, bool follow_last, Place& place) {
  return walk(name, follow_last, place);
}

int look_in(const Place& place, struct stat& st) {
  return look_at(place, st);
}

int open_place(const Place& at, FileRole role, int flags, mode_t mode, bool* stream, struct stat* opened) {
  if (stream) *stream = false;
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

int open_in(int dir, const std::string& leaf, FileRole role, int flags, mode_t mode, bool* stream) {
  Place at;
  if (dir != AT_FDCWD && at.hold(::fcntl(dir, F_DUPFD_CLOEXEC, STDERR_FILENO + 1)) != 0) return -error_now();
  at.leaf = leaf;
  at.path = leaf;
  return open_place(at, role, flags, mode, stream);
}

int place_kind(const Place& at, const struct stat& st, bool stream_allowed) {
  // The process's own links in /proc are judged by what they lead to (the look followed them); any
  // other link there now is renamed over, as a name.
  if (S_ISLNK(st.st_mode)) return 0;
  if (const int refused = refused_write(at, st); refused != 0) return refused;
  return kind_verdict(st.st_mode, stream_allowed ? FileRole::output : FileRole::record);
}

int open_stream_at(const Place& at) {
  struct stat st {};
  const int fd = open_and_look(at, O_WRONLY | O_NOCTTY, 0, st);
  if (fd < 0) return fd;
  // What was looked at before was a device or FIFO: anything else now is not what was checked; and
  // another user's, whatever was looked at, is never written.
  const int refused = kind_verdict(st.st_mode, FileRole::output) != kTargetStream ? ESTALE
                      : at.kernel_follows                                    ? 0
                                                                             : others_opened(at.dir, st);
  if (refused != 0) {
    ::close(fd);  // opened without truncation, nothing written: it stays as it was
    return -refused;
  }
  return fd;
}

int open_by_role(std::string_view name, FileRole role, int flags, mode_t mode, bool* stream, struct stat* opened) {
  if (stream) *stream = false;
  // A new file is made at the name itself: no name there, not even a link, is followed (the folders of
  // its path are walked as every name's are).
  Walked at;
  if (const int e = walk(name, (flags & O_EXCL) == 0, at); e != 0) return -e;
  return open_place(at, role, flags, mode, stream, opened);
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

int open_to_append(std::string_view name, int flags, mode_t mode, bool* created, Place* made_in) {
  if (created) *created = false;
  // Made at the place walked to, with O_EXCL: the open itself says that this run made the file, and
  // made_in := where (a run that fails gives up only what it made, there, never by a look at the name).
  const auto make = [&](bool follow_last) {
    Walked at;
    if (const int e = walk(name, follow_last, at); e != 0) return -e;
    const int fd = open_place(at, FileRole::listing, flags | O_CREAT | O_EXCL | O_RDWR, mode);
    if (fd < 0) return fd;
    if (created) *created = true;
    if (made_in) {
      // The folder the walk held goes to made_in as it is (the current folder stays AT_FDCWD).
      (void)made_in->hold(at.dir);
      at.dir = AT_FDCWD;
      made_in->leaf = at.leaf;
      made_in->path = at.path;
    }
    return fd;
  };
  // A new file is made at the name itself, whatever is there.
  if ((flags & O_EXCL) != 0) return make(false);
  for (int tries = 0; tries < 4; ++tries) {
    bool stream = false;
    const int held = open_by_role(name, FileRole::listing, O_PATH, 0, &stream);
    if (held == -ENOENT && (flags & O_CREAT) != 0) {
      // Nothing there: made as a file where the name's links lead. What another run made there meanwhile
      // (EEXIST) is held and opened as what it is, below.
      const int made = make(true);
      if (made != -EEXIST) return made;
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

int link_held(int held, std::string_view from, int dir, const char* leaf) {
  const std::string self = "/proc/self/fd/" + std::to_string(held);
  if (::linkat(AT_FDCWD, self.c_str(), dir, leaf, AT_SYMLINK_FOLLOW) == 0) return 0;
  if (errno != ENOENT) return error_now();
  // Without /proc, the name resolved again, taken only while it is still the file held.
  struct stat was {}, now {};
  Walked source;
  int e = walk(from, true, source);
  if (e == 0 && ::fstat(held, &was) == 0 && look_at(source, now) == 0 && now.st_dev == was.st_dev &&
      now.st_ino == was.st_ino) {
    e = ::linkat(source.dir, source.leaf.c_str(), dir, leaf, 0) == 0 ? 0 : error_now();
  } else if (e == 0) {
    e = ESTALE;
  }
  return e;
}

int second_link(std::string_view from, std::string_view to) {
  // The file that from leads to is held first (its links judged), and the new name made for that very
  // file, in the folder the walk of to holds; a new name never follows anything at to.
  const int held = open_by_role(from, FileRole::record, O_PATH);
  if (held < 0) return -held;
  Walked at;
  int e = walk(to, false, at);
  if (e == 0) e = link_held(held, from, at.dir, at.leaf.c_str());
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

void hold_run_folder(std::string_view name, const Place& folder) {
  // Only a folder the walk reached by names (no link of the process's own table, none refused), and only
  // one named by a path with a folder in it: the current folder is the process's own already.
  const std::string text = plain_folder(rtrim(name));
  if (folder.planted || folder.kernel_follows || in_proc(std::string(rtrim(name))) || text.empty()) return;
  const int fd = folder.folder_descriptor();
  if (fd < 0) return;
  std::vector<RunFolder>& held = run_folders();
  for (RunFolder& f : held) {
    if (f.text != text) continue;
    ::close(f.fd);
    f.fd = fd;
    return;
  }
  held.push_back({text, fd});
}

void let_go_run_folders() {
  for (RunFolder& f : run_folders()) ::close(f.fd);
  run_folders().clear();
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

bool same_file(const struct stat& st, dev_t dev, ino_t ino) {
  return st.st_dev == dev && st.st_ino == ino;
}

// A name moved aside goes into a private folder of the run's own in the name's folder: ".aside<pid>_<n>",
// mode 0700, made by the run and held under its lock (flock) for as long as the move lasts. Nobody else
// may change what is in it, and a later run recognises the folder of a run that died meanwhile by its
// lock, which it can then take (remove_dead_aside). A folder whose file could neither be removed nor put
// back is the user's: it is given mode 0755 (kKeptMode) and said, and no later run touches it.
constexpr std::string_view kAsideMark = ".aside";
constexpr mode_t kAsideMode = 0700;
constexpr mode_t kKeptMode = 0755;

// The next private folder name of this run, short whatever the name's length. The process id only makes
// a clash unlikely: one taken (by a dead run of the same process id, in a container) is passed over.
std::string aside_name() {
  // Counted per process: a child of a fork has a process id of its own, and starts at 1.
  static pid_t counted_for = 0;
  static int serial = 0;
  if (::getpid() != counted_for) {
    counted_for = ::getpid();
    serial = 0;
  }
  return std::string(kAsideMark) + std::to_string(counted_for) + "_" + std::to_string(++serial);
}

// A run of decimal digits as aside_name writes it: not empty, no leading zero, at most 9 digits.
bool aside_digits(std::string_view text) {
  if (text.empty() || text.size() > 9 || text[0] == '0') return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// Test hooks, at each step of a move aside (1 the move, 2 the look, 3 the removal, 4 the put-back): the
// hook set by set_aside_test_hook is called; then, when the environment variable ZELM_TEST_ASIDE_KILL_AT
// holds a number k > 0, the k-th step of the process kills it at once
// (SIGKILL), as a crash or a kill -9 would. Read at each step: a test's child process sets it; unset, it
// costs a look at the environment.
void (*aside_hook)(int step) = nullptr;

void aside_step(int step) {
  if (aside_hook) aside_hook(step);
  const char* text = std::getenv("ZELM_TEST_ASIDE_KILL_AT");
  if (text == nullptr) return;
  static pid_t counted_for = 0;  // the steps of this process (a test's child counts its own)
  static long steps = 0;
  if (::getpid() != counted_for) {
    counted_for = ::getpid();
    steps = 0;
  }
  if (std::strtol(text, nullptr, 10) == ++steps) std::raise(SIGKILL);
}

// The last component of a name given relative to a folder (the name itself where it has no folder).
const char* leaf_of(const char* name) {
  const char* slash = std::strrchr(name, '/');
  return slash != nullptr && slash[1] != '\0' ? slash + 1 : name;
}

// A file that a step of this run could neither remove nor put back, where it is now: in the private
// folder of a move aside, or (the exchange back of a rename failing) under the run's scratch name. Each is
// said once, by its caller (kept_aside) or at the end of the run (unsaid_kept_files), and makes the run
// end unfinished. The list is never destroyed: a step of the run's very end may still add to it.
struct Kept {
  std::string name;    // the name it had, in its folder
  std::string folder;  // the private folder it is in now, beside that name ("" for none)
  std::string what;    // what it is, for the line that says so ("SIREF.PS", "The file SISC.S01 held ...")
  std::string where;   // where it is now, for that line
  int folder_fd = -1;  // the private folder, held while the file may still go back from there
  bool said = false;
};

std::vector<Kept>& kept_files() {
  static auto* kept = new std::vector<Kept>;
  return *kept;
}

// The entry of kept_files that the latest move aside made (-1: it kept nothing).
int& latest_kept() {
  static int latest = -1;
  return latest;
}

// The path of entry in the folder held as dir_fd for a message: relative to the current folder where it
// is inside it; the entry alone where the process's table cannot say (no /proc).
std::string path_in_words(int dir_fd, const std::string& entry) {
  const std::string folder = path_of(dir_fd);
  if (folder.empty()) return entry;
  std::vector<char> here(PATH_MAX + 1);
  const std::string cwd = ::getcwd(here.data(), here.size()) ? here.data() : "";
  if (folder == cwd) return entry;
  if (!cwd.empty() && folder.starts_with(cwd + "/")) return folder.substr(cwd.size() + 1) + "/" + entry;
  return folder + "/" + entry;
}

// What a file that an exchange took out of to (in the folder to_dir) and that could go nowhere is.
std::string replaced_in_words(int to_dir, const char* to) {
  const std::string target = path_in_words(to_dir, to);
  return "The file " + target + " held before this run";
}

// Makes a private folder in the folder dir_fd and takes its lock. Returns its descriptor (name := its
// name) or -errno.
int make_aside_folder(int dir_fd, std::string& name) {
  for (int tries = 0; tries < 64; ++tries) {
    name = aside_name();
    if (::mkdirat(dir_fd, name.c_str(), kAsideMode) != 0) {
      if (errno == EEXIST) continue;  // another's, or a dead run's of the same process id: the next
      return -error_now();
    }
    if (aside_hook) aside_hook(0);  // (made, not yet opened: a test swaps the folder here)
    const int fd = open_at(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) return fd;  // left empty, unlocked: the next clean-up takes it
    // What was opened is the run's own only when it is this user's: a folder another user put at the
    // name between the make and the open (in a folder others may write) is passed over, never locked,
    // written or removed, as a walk that meets a change of owner refuses to go on.
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || opened.st_uid != ::geteuid()) {
      ::close(fd);
      continue;
    }
    // A file system without locks keeps the folder all the same (no clean-up takes a folder it cannot
    // lock); one that another run's clean-up locked first, as a dead run's, is that run's to remove.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && (errno == EWOULDBLOCK || errno == EINTR)) {
      ::close(fd);
      continue;
    }
    // Still the folder of that name once locked (the clean-up that took it away before the lock leaves
    // the name free for anyone): from here on it is this run's alone.
    struct stat named {};
    const bool ours = ::fstatat(dir_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                      same_file(named, opened.st_dev, opened.st_ino);
    if (!ours) {
      ::close(fd);
      continue;
    }
    // A umask that took the owner's bits away would keep the run out of its own folder.
    if ((opened.st_mode & 07777) == kAsideMode || ::fchmod(fd, kAsideMode) == 0) return fd;
    const int e = error_now();
    (void)::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR);  // empty: nothing is lost
    ::close(fd);
    return -e;
  }
  return -EEXIST;
}

// The entries of the folder held as dir_fd (O_PATH will do) that keep takes: false when it cannot be
// listed.
bool names_in(int dir_fd, bool (*keep)(std::string_view), std::vector<std::string>& names) {
  const int list_fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = list_fd < 0 ? nullptr : ::fdopendir(list_fd);
  if (listing == nullptr) {
    if (list_fd >= 0) ::close(list_fd);
    return false;
  }
  while (const dirent* e = ::readdir(listing))
    if (keep(e->d_name)) names.emplace_back(e->d_name);
  ::closedir(listing);
  return true;
}

// Removes the empty private folder name of dir_fd held on fd (a failure leaves it, unlocked once fd is
// closed, for the next run's clean-up) and lets it go.
// The private folders of this run whose removal failed (a failing disk): each is tried again at the next
// move aside and at the end of the run, so that no name moved aside outlives the run where the disk lets
// it go; what still stays is an empty folder of a dead run, the next run's clean-up's.
struct PendingAsides {
  struct Folder {
    int dir;  // the folder that holds it (a descriptor of this list's own)
    std::string name;
    int fd;  // the folder itself, still locked by this run
  };
  std::vector<Folder> folders;
  // Each removal made again; what fails once more stays in the list.
  void retry() {
    std::vector<Folder> left;
    for (Folder& f : folders) {
      if (::unlinkat(f.dir, f.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        left.push_back(f);
        continue;
      }
      ::close(f.fd);
      ::close(f.dir);
    }
    folders.swap(left);
  }
};

// Never destroyed: the run's last steps (the lock's release among them) may still add to it after
// anything static is gone; end_run_asides makes the last removal.
PendingAsides& pending_asides() {
  static auto* pending = new PendingAsides;
  return *pending;
}

void drop_aside_folder(int dir_fd, const std::string& name, int fd) {
  if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) {
    ::close(fd);
    return;
  }
  const int dir = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (dir < 0) {
    ::close(fd);
    return;
  }
  pending_asides().folders.push_back({dir, name, fd});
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

int open_unnamed(std::string_view folder, mode_t mode, int* removal) {
  if (removal) *removal = 0;
  const int fd = open_nameless(folder, mode);
  // (A file system without nameless files says so with one of these.)
  if (fd >= 0 || (fd != -EOPNOTSUPP && fd != -EISDIR && fd != -EINVAL)) return fd;
  // A file of a name of its own, made in the folder held and removed again there at once, while the
  // name still leads to it (another user's swapped in at it stays).
  const int dir = open_folder(folder, O_PATH);
  if (dir < 0) return dir;
  static unsigned serial = 0;
  int made = -EEXIST;
  std::string leaf;
  // A name taken already (by another run, or put there to stand in the way) is passed over.
  for (int tries = 0; tries < 100 && made == -EEXIST; ++tries) {
    leaf = ".zelm" + std::to_string(::getpid()) + "_" + std::to_string(++serial);
    made = open_at(dir, leaf, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  }
  if (made >= 0) {
    door_step("unlink");
    const int e = remove_made_at(dir, leaf.c_str(), made);
    if (removal) {
      *removal = e;
    } else if (e != 0) {
      ::close(made);
      made = -e;
    }
  }
  ::close(dir);
  return made;
}

int no_new_file(const std::string& folder) {
  const auto says_no_room = [](int e) {
    return e == EACCES || e == EPERM || e == EROFS || e == ENOSPC || e == EDQUOT ? e : 0;
  };
  // Where the name of a file made for the attempt cannot be removed again, an empty file of no run's
  // stays, which harms nothing: the answer is the attempt's.
  int removal = 0;
  const int fd = open_unnamed(folder, 0600, &removal);
  if (fd < 0) return says_no_room(-fd);
  ::close(fd);  // nameless (or no longer named) and empty: it goes with its descriptor
  return 0;
}

int remove_as_looked_at(int dir_fd, const char* name, dev_t dev, ino_t ino, bool own) {
  if (!pending_asides().folders.empty()) pending_asides().retry();
  struct stat folder {}, st{};
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : error_now();
  if (!same_file(st, dev, ino)) return ESTALE;
  const bool examined = ::fstatat(dir_fd, "", &folder, AT_EMPTY_PATH) == 0;
  if (!examined) return error_now();
  if (!own && others_in(folder, st.st_uid)) return EPERM;
  // Only this user (and root) changes names here: the name is what was just looked at.
  if (!swappable(folder, st.st_uid)) return ::unlinkat(dir_fd, name, 0) == 0 || errno == ENOENT ? 0 : error_now();
  // Moved aside first, into a private folder of this run's own that no one else may change: what
  // arrives there is what the name held at that instant, and only that is judged. A folder that cannot
  // be made (no room for one, say), or a file system that cannot move a name without replacing what may
  // be at the other (FAT, an SMB share, some FUSE file systems, which give every file the one owner of
  // their mount): the name goes as looked at a moment ago, as the kernel's own removal would take it.
  latest_kept() = -1;
  std::string aside;
  const int folder_fd = make_aside_folder(dir_fd, aside);
  if (folder_fd < 0) return unlink_if_same(dir_fd, name, dev, ino);
  const char* inside = leaf_of(name);
  aside_step(1);
  if (::renameat2(dir_fd, name, folder_fd, inside, RENAME_NOREPLACE) != 0) {
    const int e = error_now();
    drop_aside_folder(dir_fd, aside, folder_fd);
    if (e == ENOENT) return 0;
    if (e != EINVAL && e != ENOSYS && e != EOPNOTSUPP && e != EXDEV) return e;
    return unlink_if_same(dir_fd, name, dev, ino);
  }
  aside_step(2);
  // A look that fails (a failing disk) is that failure, with its cause: nothing is known of what was
  // moved, which is put back as anything else is.
  struct stat moved {};
  const int look = ::fstatat(folder_fd, inside, &moved, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : error_now();
  if (look == ENOENT) {  // nobody else changes the private folder: nothing arrived there
    drop_aside_folder(dir_fd, aside, folder_fd);
    return 0;
  }
  const bool same = look == 0 && same_file(moved, dev, ino);
  aside_step(3);
  if (same && ::unlinkat(folder_fd, inside, 0) == 0) {
    drop_aside_folder(dir_fd, aside, folder_fd);
    return 0;
  }
  const int e = look != 0 ? look : same ? error_now() : ESTALE;
  aside_step(4);
  // Put back under its name, never over what is there now: moved back, else (a move that failed)
  // given its name again as a second name and then taken out of the private folder.
  if (::renameat2(folder_fd, inside, dir_fd, name, RENAME_NOREPLACE) == 0) {
    drop_aside_folder(dir_fd, aside, folder_fd);
    return e;
  }
  if (::linkat(folder_fd, inside, dir_fd, name, 0) == 0) {
    // Under its name again. Should its second name in the private folder not go, the folder is left
    // unlocked, as a dead run's: the next clean-up removes that name, never the file under its own.
    if (::unlinkat(folder_fd, inside, 0) == 0) {
      drop_aside_folder(dir_fd, aside, folder_fd);
    } else {
      ::close(folder_fd);
    }
    return e;
  }
  // Neither: the file stays in the private folder, which becomes the user's (no later run removes it);
  // it is said with where it is, by the caller (kept_aside) or at the end of the run, which then ends
  // unfinished. Where even the change of mode fails, a later run's clean-up finds a folder of a run that
  // is gone and removes it: the name was on its way out. The folder stays held: a rename that exchanged
  // the file out of its target still puts it back from there (rename_over_looked_at).
  (void)::fchmod(folder_fd, kKeptMode);
  kept_files().push_back(Kept{inside, aside, path_in_words(dir_fd, name), path_in_words(folder_fd, inside), folder_fd,
                              false});
  latest_kept() = static_cast<int>(kept_files().size()) - 1;
  return e;
}

int remove_as_looked_at(const std::string& path, dev_t dev, ino_t ino, bool own) {
  // The folder held as the door's walk holds it (its links judged); the name itself is never followed.
  Walked at;
  if (const int e = walk(path, false, at); e != 0) return e;
  return remove_as_looked_at(at.dir, at.leaf.c_str(), dev, ino, own);
}

bool aside_folder_name(std::string_view entry) {
  if (!entry.starts_with(kAsideMark)) return false;
  const std::string_view tail = entry.substr(kAsideMark.size());
  const std::size_t bar = tail.find('_');
  return bar != std::string_view::npos && aside_digits(tail.substr(0, bar)) && aside_digits(tail.substr(bar + 1));
}

void remove_dead_aside(int dir_fd, const char* entry) {
  struct stat st {};
  if (!aside_folder_name(entry) || ::fstatat(dir_fd, entry, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  // Only a folder of this user's runs, as a run makes it (a kept one, mode 0755, is the user's).
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 07777) != kAsideMode) return;
  const int fd = open_at(dir_fd, entry, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) return;
  struct stat opened {}, named {};
  // Its lock taken: the run that held it is gone (a live one holds it, this one's own included). Still
  // the folder looked at, under its name.
  const bool dead = ::fstat(fd, &opened) == 0 && same_file(opened, st.st_dev, st.st_ino) &&
                    ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                    ::fstatat(dir_fd, entry, &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(named, st.st_dev, st.st_ino);
  std::vector<std::string> inside;
  if (!dead || !names_in(fd, [](std::string_view n) { return n != "." && n != ".."; }, inside)) {
    ::close(fd);
    return;
  }
  // The names in it were on their way out when the run died: this user's go. Another user's file was
  // swapped in at the name in the moment before the move: it goes back under its name where that is
  // free, and stays otherwise (and so does the folder). Nobody else changes the folder's entries.
  for (const std::string& n : inside) {
    struct stat file {};
    if (::fstatat(fd, n.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(file.st_mode) || other_user(file.st_uid)) {
      (void)::renameat2(fd, n.c_str(), dir_fd, n.c_str(), RENAME_NOREPLACE);
    } else {
      (void)::unlinkat(fd, n.c_str(), 0);
    }
  }
  (void)::unlinkat(dir_fd, entry, AT_REMOVEDIR);
  ::close(fd);
}

void remove_dead_asides(int dir_fd) {
  // A folder that may not be listed (mode 0333): nothing to find there.
  std::vector<std::string> found;
  if (!names_in(dir_fd, aside_folder_name, found)) return;
  for (const std::string& n : found) remove_dead_aside(dir_fd, n.c_str());
}

namespace {

// The folders whose dead private folders this run still has to remove (remove_dead_asides_once): each
// held by a descriptor of this list's own, known by its identity. Never destroyed (the run's end uses it).
struct ToSweep {
  int dir;
  dev_t dev;
  ino_t ino;
};

std::vector<ToSweep>& to_sweep() {
  static auto* folders = new std::vector<ToSweep>;
  return *folders;
}

}  // namespace

void remove_dead_asides_once(int dir_fd) {
  struct stat st {};
  if (::fstat(dir_fd, &st) != 0) return;
  for (const ToSweep& t : to_sweep())
    if (t.dev == st.st_dev && t.ino == st.st_ino) return;
  const int dir = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (dir < 0) {
    remove_dead_asides(dir_fd);  // nothing to hold it by: now, with a listing of its own
    return;
  }
  to_sweep().push_back({dir, st.st_dev, st.st_ino});
}

void dead_asides_removed(int dir_fd) {
  if (to_sweep().empty()) return;
  struct stat st {};
  if (::fstat(dir_fd, &st) != 0) return;
  std::erase_if(to_sweep(), [&](const ToSweep& t) {
    if (t.dev != st.st_dev || t.ino != st.st_ino) return false;
    ::close(t.dir);
    return true;
  });
}

void end_run_asides() {
  std::vector<ToSweep> left;
  left.swap(to_sweep());
  for (const ToSweep& t : left) {
    remove_dead_asides(t.dir);
    ::close(t.dir);
  }
  if (!pending_asides().folders.empty()) pending_asides().retry();
}

std::string kept_aside(std::string_view name) {
  if (latest_kept() < 0) return {};
  Kept& kept = kept_files()[static_cast<std::size_t>(latest_kept())];
  const std::string given(rtrim(name));
  const std::size_t slash = given.rfind('/');
  const std::string leaf = slash == std::string::npos ? given : given.substr(slash + 1);
  if (kept.folder.empty() || leaf != kept.name) return {};
  kept.said = true;  // the caller says it
  return given.substr(0, slash == std::string::npos ? 0 : slash + 1) + kept.folder + "/" + kept.name;
}

std::vector<std::string> unsaid_kept_files() {
  std::vector<std::string> where;
  for (Kept& k : kept_files()) {
    if (k.said) continue;
    k.said = true;
    where.push_back(k.what + " could be neither removed nor put back; it is now " + k.where);
  }
  return where;
}

void set_aside_test_hook(void (*hook)(int step)) {
  aside_hook = hook;
}

int remove_made_at(int dir_fd, const char* name, int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return error_now();
  return remove_as_looked_at(dir_fd, name, st.st_dev, st.st_ino, true);
}

// What follows acts through held places: a rename that replaces only what was looked at, and the hook
// of the steps after a walk.

namespace {
void (*step_hook)(const char*) = nullptr;

// A rename that only the file systems with these flags make (ext4, tmpfs, btrfs, xfs ...): EINVAL,
// ENOSYS or EOPNOTSUPP says the file system has none.
bool no_such_rename(int e) {
  return e == EINVAL || e == ENOSYS || e == EOPNOTSUPP;
}
}  // namespace

void set_step_hook(void (*hook)(const char* step)) {
  step_hook = hook;
}

void door_step(const char* step) {
  if (step_hook) step_hook(step);
}

int others_opened(int dir_fd, const struct stat& opened) {
  struct stat folder {};
  return ::fstatat(dir_fd, "", &folder, AT_EMPTY_PATH) == 0 && others_in(folder, opened.st_uid) ? EPERM : 0;
}

Looked looked_from(const struct stat& st) {
  return Looked{true, st.st_dev, st.st_ino, st.st_uid, st.st_mode};
}

namespace {

// Test hooks of the kill pass, at each step of an exchange (1 the exchange, 2 the look at what came out,
// 3 its removal, 4 the exchange back): when the environment variable ZELM_TEST_EXCHANGE_KILL_AT holds a
// number k > 0, the k-th such step of the process kills it (SIGKILL); else, before the first exchange,
// when ZELM_TEST_EXCHANGE_SWAP names an entry of the target's folder, that entry is renamed over the
// target, as another user who puts a file of its own there after the look. Unset, they cost a look at
// the environment.
void exchange_step(int step, int to_dir, const char* to) {
  static pid_t counted_for = 0;  // the steps of this process
  static long steps = 0;
  if (::getpid() != counted_for) {
    counted_for = ::getpid();
    steps = 0;
  }
  const char* kill_at = std::getenv("ZELM_TEST_EXCHANGE_KILL_AT");
  if (kill_at != nullptr && std::strtol(kill_at, nullptr, 10) == ++steps) std::raise(SIGKILL);
  const char* swap = std::getenv("ZELM_TEST_EXCHANGE_SWAP");
  if (step == 1 && swap != nullptr && *swap != '\0') (void)::renameat(to_dir, swap, to_dir, to);
}

// Notes, to be said at the end of the run, that what an exchange took out of its name stays under the
// scratch name entry of the folder dir_fd, the exchange back having failed.
void left_under(int dir_fd, const char* entry, int to_dir, const char* to) {
  kept_files().push_back(Kept{entry, "", replaced_in_words(to_dir, to), path_in_words(dir_fd, entry), -1, false});
}

// After an exchange put the new file (mine, as the rename began) at to and the old one at from, the old
// one could not be removed (removed: why): put back at to, the new file going back to from, so that the
// target is as it was and removed is returned. The old file is under from (the removal put it back), or
// kept in the private folder of the removal (neither removed nor put back): then it is exchanged from
// there, and the new file that comes into the private folder in its place goes with the folder. Where
// no way back is left, the target is the new file (0) and the old one stays where it is now, which the
// end of the run says (the run then ends unfinished).
int put_back_over(int from_dir, const char* from, int to_dir, const char* to, const struct stat& mine, int removed) {
  const int k = latest_kept();
  if (k < 0) {
    if (::renameat2(from_dir, from, to_dir, to, RENAME_EXCHANGE) == 0) return removed;
    left_under(from_dir, from, to_dir, to);
    return 0;
  }
  Kept& kept = kept_files()[static_cast<std::size_t>(k)];
  struct stat came {};
  if (kept.folder_fd >= 0 && ::renameat2(kept.folder_fd, kept.name.c_str(), to_dir, to, RENAME_EXCHANGE) == 0) {
    // Only the file this run wrote is removed there; anything else that was at the target meanwhile is
    // exchanged back out, and the old file stays kept.
    if (::fstatat(kept.folder_fd, kept.name.c_str(), &came, AT_SYMLINK_NOFOLLOW) == 0 &&
        same_file(came, mine.st_dev, mine.st_ino) && ::unlinkat(kept.folder_fd, kept.name.c_str(), 0) == 0) {
      drop_aside_folder(from_dir, kept.folder, kept.folder_fd);
      kept_files().erase(kept_files().begin() + k);
      latest_kept() = -1;
      return removed;
    }
    (void)::renameat2(kept.folder_fd, kept.name.c_str(), to_dir, to, RENAME_EXCHANGE);
  }
  kept.what = replaced_in_words(to_dir, to);
  return 0;
}

}  // namespace

int rename_over_looked_at(int from_dir, const char* from, int to_dir, const char* to, const Looked& was) {
  struct stat folder {};
  if (::fstatat(to_dir, "", &folder, AT_EMPTY_PATH) != 0) return error_now();
  // The new file, as it is under its scratch name before an exchange (the caller checked it is this
  // run's): the only file a put-back may remove from a private folder.
  struct stat mine {};
  const auto plain_rename = [&] { return ::renameat(from_dir, from, to_dir, to) == 0 ? 0 : error_now(); };
  // Only this user (and root) makes and changes names here, or the entry looked at is one the sticky bit
  // keeps from everyone else: the name is what was looked at.
  const bool others_make_names = other_user(folder.st_uid) || (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  Looked expected = was;
  // A name that comes and goes under the rename (another run's file put in place meanwhile) is looked at
  // again a few times; one that keeps changing is not what was looked at.
  for (int attempt = 0; attempt < 8; ++attempt) {
    door_step("rename");
    if (!others_make_names || (expected.there && !swappable(folder, expected.uid))) return plain_rename();
    if (!expected.there) {
      if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return 0;
      if (no_such_rename(errno)) return plain_rename();
      if (errno != EEXIST) return error_now();
    } else if (::fstatat(from_dir, from, &mine, AT_SYMLINK_NOFOLLOW) != 0) {
      return error_now();
    } else if (exchange_step(1, to_dir, to), ::renameat2(from_dir, from, to_dir, to, RENAME_EXCHANGE) == 0) {
      // What was at the name is now under the scratch name: the file looked at goes, anything else is
      // exchanged back to its name, never removed nor written.
      struct stat out {};
      door_step("look");
      exchange_step(2, to_dir, to);
      const int look = ::fstatat(from_dir, from, &out, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : error_now();
      if (look == ENOENT) return 0;  // taken away from the scratch name by another: the new file is in place
      // (Another run of this user's that put its own file there meanwhile: a file this run may replace.)
      const bool same = look == 0 && (same_file(out, expected.dev, expected.ino) ||
                                      (S_ISREG(out.st_mode) && out.st_uid == ::geteuid()));
      if (same) {
        door_step("unlink");
        exchange_step(3, to_dir, to);
        const int removed = remove_as_looked_at(from_dir, from, out.st_dev, out.st_ino, true);
        // (ESTALE: the scratch name leads elsewhere now; the old file is gone from it.)
        if (removed == 0 || removed == ESTALE) return 0;
        // The old file cannot go: put back, so that the target is as it was and the run says why.
        door_step("rename");
        exchange_step(4, to_dir, to);
        return put_back_over(from_dir, from, to_dir, to, mine, removed);
      }
      // What came out is not the file looked at (or the look failed: nothing is known of it): it goes
      // back to its name, and the run says why (the look's own error where it failed).
      door_step("rename");
      exchange_step(4, to_dir, to);
      if (::renameat2(from_dir, from, to_dir, to, RENAME_EXCHANGE) != 0) {
        // No way back: the target is the new file, and what came out stays under the scratch name,
        // which the end of the run says.
        left_under(from_dir, from, to_dir, to);
        return 0;
      }
      if (look != 0) return look;
      return others_in(folder, out.st_uid) ? EPERM : ESTALE;
    } else if (no_such_rename(errno)) {
      // The check and the rename are two steps there; such a file system has one owner for all.
      struct stat now {};
      door_step("look");
      if (::fstatat(to_dir, to, &now, AT_SYMLINK_NOFOLLOW) == 0 && !same_file(now, expected.dev, expected.ino))
        return others_in(folder, now.st_uid) ? EPERM : ESTALE;
      door_step("rename");
      return plain_rename();
    } else if (errno != ENOENT) {
      return error_now();
    }
    // Looked at again: what is at the name now (nothing, or a file) is what the next try replaces,
    // unless it is another user's in a sticky shared folder.
    struct stat now {};
    door_step("look");
    if (::fstatat(to_dir, to, &now, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return error_now();
      expected = Looked{};
      continue;
    }
    if (others_in(folder, now.st_uid)) return EPERM;
    // Only a file of this user's (another run's, put in place meanwhile) is replaced in its turn.
    if (!S_ISREG(now.st_mode) || now.st_uid != ::geteuid()) return ESTALE;
    expected = looked_from(now);
  }
  return ESTALE;
}

}  // namespace runtime

// What a refused name is, in words, for the message of its failure.

namespace runtime {

namespace {

// The kind of a file that is no regular file, in words ("" for a regular file or a link).
std::string kind_in_words(mode_t mode) {
  if (S_ISFIFO(mode)) return "a named pipe (FIFO)";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISDIR(mode)) return "a folder";
  return "";
}

// The user uid by name where the system knows one, else by number.
std::string user_in_words(uid_t uid) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(4096);
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name &&
      found->pw_name[0] != '\0')
    return found->pw_name;
  return "uid " + std::to_string(uid);
}

// The line for a name whose walk the shared-folder rule refused: the first part of the name, as the user
// gave it, that leads to a link not followed; "" when no such link is on the way (the refusal is the
// system's own).
std::string planted_link_in_words(const std::string& given) {
  for (std::size_t end = given.find('/', 1);; end = given.find('/', end + 1)) {
    const std::string part = given.substr(0, end);
    Walked at;
    if (walk(part, true, at) == EACCES && at.planted) {
      // The part itself is the link (its own folder judged), or it leads to one further on.
      Walked here;
      struct stat st {}, folder{};
      if (walk(part, false, here) == 0 && look_at(here, st) == 0 && S_ISLNK(st.st_mode) &&
          ::fstatat(here.dir, "", &folder, AT_EMPTY_PATH) == 0 && others_in(folder, st.st_uid))
        return " " + part + " is another user's link (" + user_in_words(st.st_uid) +
               ") in a shared folder; it is not followed";
      return " " + part + " leads to another user's link in a shared folder; it is not followed";
    }
    if (end == std::string::npos) return "";
  }
}

// The line for a name refused because what stands there is another user's in a shared folder: whose it
// is and that it stays (only that user or the folder's owner may take it away); "" when it is not.
std::string others_name_in_words(const std::string& given) {
  Walked at;
  struct stat st {}, folder{};
  if (walk(given, false, at) != 0 || look_at(at, st) != 0 ||
      ::fstatat(at.dir, "", &folder, AT_EMPTY_PATH) != 0 || !others_in(folder, st.st_uid))
    return "";
  const std::string whose = " " + given + " is another user's ";
  const std::string user = " (" + user_in_words(st.st_uid) + ") in a shared folder; ";
  if (S_ISLNK(st.st_mode)) return whose + "link" + user + "it is not followed";
  const std::string kind = kind_in_words(st.st_mode);
  return whose + (kind.empty() ? "file" : kind.substr(2)) + user + "it stays as it is";
}

}  // namespace

std::string refused_name_in_words(std::string_view name, int error, bool read) {
  const std::string given(rtrim(name));
  if (given.empty()) return "";
  if (error == EACCES) return planted_link_in_words(given);
  if (error == EPERM) return others_name_in_words(given);
  if (error != EEXIST && error != ENXIO && error != EISDIR && error != EOPNOTSUPP && error != EINVAL) return "";
  // What the name leads to, its links followed as the door follows them.
  Walked at;
  struct stat st {};
  if (walk(given, true, at) != 0 || look_at(at, st) != 0) return "";
  const std::string kind = kind_in_words(st.st_mode);
  // (A folder that a read was refused is said so by the error's own text.)
  if (kind.empty() || (read && error == EISDIR && S_ISDIR(st.st_mode))) return "";
  return " " + given + (at.path != given ? " leads to " : " is ") + kind + ", not a file; it stays as it is";
}

}  // namespace runtime
