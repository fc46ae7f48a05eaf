// The door: kinds and roles of names. What a name may be is decided once, by the role of the file and by
// the kind of what was really opened (fstat of the descriptor), never by a look at the name before the
// open: a regular file serves every role; a device or FIFO is a stream only where the role allows one; a
// folder, a socket and what else no file can be are refused with the error file_door.h gives for each.
// Every open goes through the place the walk held (walk.cpp), with O_NOFOLLOW, and off descriptors 0-2.
#include "runtime/files/file_door.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/files/door_internal.h"
#include "runtime/files/retry.h"
#include "runtime/files/scratch_name.h"
#include "runtime/text.h"

namespace runtime {

using namespace door_internal;

namespace {

// Opens the name walked (at) with how (O_NOFOLLOW added unless only the kernel may follow it) and looks
// at what it opened (st). Returns the descriptor, or -errno (nothing stays open then).
int open_and_look(const Walked& at, int how, mode_t mode, struct stat& st) {
  door_open_step(at.path);
  const int fd = open_at(at.dir, at.leaf, how | O_CLOEXEC | (at.kernel_follows ? 0 : O_NOFOLLOW), mode);
  if (fd < 0) return fd;
  if (::fstat(fd, &st) != 0) {
    const int e = error_now();
    ::close(fd);
    return -e;
  }
  // A file made by an exclusive create is this run's own beyond doubt: its owner is what the file system
  // gives to what the run makes there (owner.h).
  if ((how & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) learn_own_owner(st);
  return fd;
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
  return look_at_walked(at, st);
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
  // process's own links in /proc are judged by what they lead to. A walk refused (a link not followed,
  // a loop) is never taken for nothing there.
  if (const int e = look_at_final(final, at, st); e != 0) return at.planted || e == ELOOP ? e : 0;
  return place_kind(at, st, stream_allowed);
}

int write_refusal(std::string_view name) {
  Walked at;
  if (walk(name, true, at) != 0) return 0;
  struct stat st {};
  return look_at_walked(at, st) == 0 ? refused_write(at, st) : 0;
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

namespace {
int reopen_held(int held, std::string_view name, FileRole role, int how);
}  // namespace

int open_stream_at(const Place& at) {
  struct stat st {};
  // Held first without being opened (O_PATH: the open of a FIFO would wait for its reader), judged on
  // what is held, and only then opened for writing as that very file.
  const int held = at.kernel_follows ? -1 : open_and_look(at, O_PATH, 0, st);
  if (!at.kernel_follows) {
    if (held < 0) return held;
    // What was looked at before was a device or FIFO: anything else now is not what was checked; and
    // another user's, whatever was looked at, is never written (nor waited for).
    // (A link put at the name is held as itself: refused as an open without following it refuses it.)
    const int refused = S_ISLNK(st.st_mode)                                            ? ELOOP
                        : kind_verdict(st.st_mode, FileRole::output) != kTargetStream ? ESTALE
                                                                                      : others_opened(at.dir, st);
    if (refused != 0) {
      ::close(held);
      return -refused;
    }
  }
  const int fd = at.kernel_follows ? open_and_look(at, O_WRONLY | O_NOCTTY, 0, st)
                                   : reopen_held(held, at.path, FileRole::output, O_WRONLY | O_NOCTTY);
  if (held >= 0) ::close(held);
  if (fd < 0) return fd;
  if (at.kernel_follows && kind_verdict(st.st_mode, FileRole::output) != kTargetStream) {
    ::close(fd);  // opened without truncation, nothing written: it stays as it was
    return -ESTALE;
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
  int opened = again([&] { return ::open(self.c_str(), how | O_NOCTTY | O_CLOEXEC); });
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

int reopen_own_held(int held, int& kept_mode) {
  kept_mode = -1;
  const std::string self = "/proc/self/fd/" + std::to_string(held);
  const auto open_as = [&](int how) {
    const int fd = again([&] { return ::open(self.c_str(), how | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); });
    return fd >= 0 ? off_standard(fd) : -error_now();
  };
  // Whichever permission the owner has is enough for the test of a lock: no bit is lent for it.
  int opened = open_as(O_RDONLY);
  if (opened == -EACCES) opened = open_as(O_WRONLY);
  if (opened != -EACCES) return opened;
  struct stat st {};
  if (::fstat(held, &st) != 0) return -error_now();
  // A bit is lent only to a file of one name, the user's own: a run killed before it gives the bit back
  // leaves it on that name alone, a leftover the next run's clean-up removes whatever its mode. Another
  // name of the file (a file of the user's) never shows a mode the user did not give it.
  if (!mine(st) || !S_ISREG(st.st_mode) || st.st_nlink != 1) return -EACCES;
  // The owner may always change the bits of its own file: its read bit is lent for the open.
  const mode_t was = st.st_mode & 07777;
  if (again([&] { return ::chmod(self.c_str(), was | S_IRUSR); }) != 0) return -error_now();
  opened = open_as(O_RDONLY);
  const int back = opened >= 0 ? again([&] { return ::fchmod(opened, was); })
                               : again([&] { return ::chmod(self.c_str(), was); });
  // A bit that could not be given back is the caller's to say where the file stays.
  if (back != 0) kept_mode = static_cast<int>(was | S_IRUSR);
  return opened;
}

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
    struct stat st {};
    Walked at;
    const int walked = walk(name, true, at);
    const int held = walked != 0 ? -walked : open_place(at, FileRole::listing, O_PATH, 0, &stream, &st);
    if (held == -ENOENT && (flags & O_CREAT) != 0) {
      // Nothing there: made as a file where the name's links lead. What another run made there meanwhile
      // (EEXIST) is held and opened as what it is, below.
      const int made = make(true);
      if (made != -EEXIST) return made;
      continue;
    }
    if (held < 0) return held;
    // Another user's FIFO or device in a shared folder is no listing of this run's: refused at once (an
    // open of a FIFO would wait for its reader, for as long as that user likes), never written.
    if (stream && !at.kernel_follows && others_opened(at.dir, st) != 0) {
      ::close(held);
      return -EPERM;
    }
    const bool fifo = S_ISFIFO(st.st_mode);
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
  if (again([&] { return ::linkat(AT_FDCWD, self.c_str(), dir, leaf, AT_SYMLINK_FOLLOW); }) == 0)
    return links_apart(dir, leaf);
  if (errno != ENOENT) return error_now();
  // Without /proc, the name resolved again, taken only while it is still the file held.
  struct stat was {}, now {};
  Walked source;
  int e = walk(from, true, source);
  if (e == 0 && ::fstat(held, &was) == 0 && look_at_walked(source, now) == 0 && now.st_dev == was.st_dev &&
      now.st_ino == was.st_ino) {
    e = again([&] { return ::linkat(source.dir, source.leaf.c_str(), dir, leaf, 0); }) == 0
            ? links_apart(dir, leaf)
            : error_now();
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
  if (const int e = look_at_walked(at, st); e != 0) return e;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  return ::faccessat(at.dir, at.leaf.c_str(), W_OK | X_OK, 0) == 0 ? 0 : error_now();
}

int open_folder(std::string_view folder, int how) {
  Walked at;
  if (const int e = walk(folder, true, at); e != 0) return -e;
  return open_at(at.dir, at.leaf, how | O_DIRECTORY | O_CLOEXEC | (at.kernel_follows ? 0 : O_NOFOLLOW), 0);
}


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
    const int held = again([&] { return ::open("/", O_PATH); });
    if (held >= 0 && held != fd) {
      (void)::dup2(held, fd);  // a failure leaves the descriptor closed, as it was given
      ::close(held);
    }
  }
}


int others_opened(int dir_fd, const struct stat& opened) {
  struct stat folder {};
  return ::fstatat(dir_fd, "", &folder, AT_EMPTY_PATH) == 0 && others_in(folder, opened) ? EPERM : 0;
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
          ::fstatat(here.dir, "", &folder, AT_EMPTY_PATH) == 0 && others_in(folder, st))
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
  if (walk(given, false, at) != 0 || look_at(at, st) != 0 || ::fstatat(at.dir, "", &folder, AT_EMPTY_PATH) != 0)
    return "";
  // In a shared folder every name of another user's is refused; elsewhere another user's file, which a
  // run never removes (at a fixed scratch name, say), is.
  const bool shared = others_in(folder, st);
  if (!shared && (!S_ISREG(st.st_mode) || mine(st))) return "";
  const std::string whose = " " + given + " is another user's ";
  const std::string user = " (" + user_in_words(st.st_uid) + ")" + (shared ? " in a shared folder; " : "; ");
  if (S_ISLNK(st.st_mode)) return whose + "link" + user + "it is not followed";
  const std::string kind = kind_in_words(st.st_mode);
  return whose + (kind.empty() ? "file" : kind.substr(2)) + user + "it stays as it is";
}

}  // namespace

std::string refused_name_in_words(std::string_view name, int error) {
  const std::string given(rtrim(name));
  if (given.empty()) return "";
  if (error == EACCES) return planted_link_in_words(given);
  if (error == EPERM) return others_name_in_words(given);
  if (error != EEXIST && error != ENXIO && error != EISDIR && error != EOPNOTSUPP && error != EINVAL) return "";
  // What the name leads to, its links followed as the door follows them.
  Walked at;
  struct stat st {};
  if (walk(given, true, at) != 0 || look_at(at, st) != 0) return "";
  // A folder is said so whatever the role: "Is a directory" alone leaves a reader of "Cannot read X"
  // wondering whether X was touched.
  const std::string kind = kind_in_words(st.st_mode);
  if (kind.empty()) return "";
  return " " + given + (at.path != given ? " leads to " : " is ") + kind + ", not a file; it stays as it is";
}

}  // namespace runtime
