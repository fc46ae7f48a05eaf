// The run's own folder: a private folder (".aside<pid>_<n>", mode 0700) that the run makes in a folder
// it works in, for the names it moves aside there. The rule: a folder is the run's only where that is
// proven: made by this run, opened, seen empty, made private, locked (flock) for as long as the run
// lives, and marked (kRunMark) while no one else may make a name in it, each step checked against its
// name; anything else found at the name is passed over exactly as it is. A folder is removed only while
// its name still leads to the very folder held.
#include "runtime/files/move_aside.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "runtime/files/aside_internal.h"
#include "runtime/files/door_internal.h"
#include "runtime/files/file_door.h"
#include "runtime/files/identity.h"
#include "runtime/files/owner.h"
#include "runtime/files/retry.h"

namespace runtime {

using namespace door_internal;
using namespace aside_internal;

namespace {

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

}  // namespace

namespace aside_internal {

int own_folder(int dir_fd) {
  const int fd = dir_fd == AT_FDCWD ? again([&] { return ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC); })
                                    : ::fcntl(dir_fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  return fd < 0 ? -error_now() : off_standard(fd);
}

}  // namespace aside_internal

int remove_held_folder(int parent, const char* name, int folder_fd) {
  door_step("look");  // (a test swaps another folder in at the name here, or after the compare)
  // Only while the name leads to the very folder held: another user's folder put at the name (in a folder
  // others may write) stays, whatever it holds.
  struct stat held {}, named {};
  if (::fstat(folder_fd, &held) != 0) return error_now();
  if (::fstatat(parent, name, &named, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? ESTALE : error_now();
  if (!same_file(named, held.st_dev, held.st_ino)) return ESTALE;
  door_step("rmdir");
  if (again([&] { return ::unlinkat(parent, name, AT_REMOVEDIR); }) != 0)
    return errno == ENOENT ? ESTALE : error_now();
  // The name may have been given to another folder between the compare and the removal: the folder held
  // is gone only where no link to it is left (a file system that cannot say is taken at its word).
  // (Told by the link count of the folder held, never by the text of a path: a folder may be named
  // "x (deleted)".)
  struct stat after {};
  if (::fstat(folder_fd, &after) == 0 && after.st_nlink > 0) return EXDEV;
  return 0;
}

int make_run_mark(int folder_fd) {
  door_step("create");
  const int fd = open_at(folder_fd, kRunMark, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -fd;
  ::close(fd);  // empty, only made: nothing is lost with its close
  return 0;
}

bool holds_run_mark(int folder_fd) {
  struct stat mark {};
  return ::fstatat(folder_fd, kRunMark, &mark, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(mark.st_mode) &&
         mine(mark) && mark.st_nlink == 1;
}

int remove_run_mark(int folder_fd) {
  door_step("unlink");
  return again([&] { return ::unlinkat(folder_fd, kRunMark, 0); }) == 0 || errno == ENOENT ? 0 : error_now();
}

namespace {

// Whether the folder held as fd (open for reading) holds no entry but "." and "..", read through the
// descriptor itself (held_names): kEmpty, kNotEmpty, or kUnread where it cannot be read (nothing is
// decided on a listing that failed).
enum Seen { kEmpty, kNotEmpty, kUnread };

Seen seen(int fd) {
  std::vector<std::string> inside;
  if (!held_names(fd, [](std::string_view n) { return n != "." && n != ".."; }, inside)) return kUnread;
  return inside.empty() ? kEmpty : kNotEmpty;
}

// Gives up the folder name of parent that make_own_folder made and holds as fd (empty), only while the
// name leads to it; one whose removal fails is tried again at the end of the run, never by its name.
void give_up_made_folder(int parent, const std::string& name, int fd) {
  const int e = remove_held_folder(parent, name.c_str(), fd);
  ::close(fd);
  if (e == 0 || e == ESTALE || e == EXDEV) return;
  const int own = own_folder(parent);
  if (own >= 0) pending_asides().push_back({own, name, -1});
}

// A folder made and not proven the run's gives no proof: given up (one that cannot be read: its removal
// takes only an empty folder, while its name leads to it), and another name taken. Returns EEXIST.
int not_proven(int parent, const std::string& name, int held, Seen how) {
  if (how == kUnread) {
    give_up_made_folder(parent, name, held);
  } else {
    ::close(held);
  }
  return EEXIST;
}

// Whether the name still leads to the folder opened (looked at: opened).
bool still_at_name(int parent, const std::string& name, const struct stat& opened) {
  struct stat named {};
  return ::fstatat(parent, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         same_file(named, opened.st_dev, opened.st_ino);
}

// Makes the folder name in parent and opens it (held := its descriptor). Returns 0, EEXIST where what is
// at the name now is not the folder made, or the error.
int hold_made_folder(int parent, const std::string& name, int& held) {
  door_step("mkdir");
  if (again([&] { return ::mkdirat(parent, name.c_str(), 0700); }) != 0) return error_now();
  folder_step();
  aside_folder_made();  // (made, not yet opened: a test swaps another folder in here)
  door_step("open");
  held = open_at(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
  if (held >= 0) return 0;
  // Gone from the name, or no folder there now: what is there is not the folder made. A folder that
  // could not be opened (no descriptor left) is made but not held: the clean-up at the end of the run
  // takes it as a dead run's, by what it finds, never by the name alone.
  if (held == -ENOENT || held == -ENOTDIR || held == -ELOOP) return EEXIST;
  const int own = own_folder(parent);
  if (own >= 0) pending_asides().push_back({own, name, -1});
  return -held;
}

// The folder made and held (looked at: opened), seen empty, given mode 0700 by the run (a umask that took
// the owner's bits away would keep it out), then seen empty again: from here on no one else may make a
// name in it, and none is there. (Made so already, it was seen empty with that mode.) Returns 0, or
// what ends the make (held given up).
int make_private(int parent, const std::string& name, int held, const struct stat& opened) {
  if (const Seen how = seen(held); how != kEmpty) return not_proven(parent, name, held, how);
  if ((opened.st_mode & 07777 & ~S_ISGID) == 0700) return 0;
  // (A file system without Unix modes, FAT through FUSE, refuses the change: it has one owner for all.)
  if (again([&] { return ::fchmod(held, 0700); }) != 0 && errno != EPERM && errno != ENOSYS && errno != EOPNOTSUPP) {
    const int e = error_now();
    give_up_made_folder(parent, name, held);
    return e;
  }
  if (const Seen how = seen(held); how != kEmpty) return not_proven(parent, name, held, how);
  return 0;
}

// Locked while the run lives: a later run's clean-up takes only a folder whose lock is free. One that
// another run's clean-up locked first (as a dead run's) is given up as the run's other failed tries; a
// file system without locks (ENOLCK) keeps the folder all the same (no clean-up takes a folder it cannot
// lock). Still the folder of that name once locked (a clean-up that took it away before the lock leaves
// the name free for anyone). Returns 0, or EEXIST (held given up).
int lock_made_folder(int parent, const std::string& name, int held, const struct stat& opened) {
  if (again([&] { return ::flock(held, LOCK_EX | LOCK_NB); }) != 0 && errno == EWOULDBLOCK) {
    give_up_made_folder(parent, name, held);
    return EEXIST;
  }
  if (!still_at_name(parent, name, opened)) {
    ::close(held);
    return EEXIST;
  }
  return 0;
}

// Proof that the folder is a run's (kRunMark), made while no one else may make a name in it. On a file
// system that maps owners, the mark is also what tells the owner it gives to what this run makes: the
// folder is the run's only where the mark made in it has the folder's owner (known: the owner was known
// already). Returns 0, or EEXIST (held given up).
int mark_made_folder(int parent, const std::string& name, int held, const struct stat& opened, bool known) {
  const int marked = make_run_mark(held);
  // Until the mark is in it, an empty folder can be renamed over it or it renamed away: the folder made
  // is the run's only where, marked (no longer empty), it is still the folder of that name. (A folder
  // removed from under its name takes no mark: ENOENT.) A mark that cannot be made otherwise (a full
  // disk) leaves a folder proven all the same, which the run uses through the descriptor it holds: it
  // only keeps a later run's clean-up from taking the folder should this run die (an empty one goes).
  if (marked == ENOENT) {
    ::close(held);
    return EEXIST;
  }
  if (marked != 0 && !known) return not_proven(parent, name, held, kUnread);  // (no owner learned: not proven)
  if (marked == 0 && !still_at_name(parent, name, opened)) {
    (void)remove_run_mark(held);  // (where it went, it is the run's empty folder again)
    ::close(held);
    return EEXIST;
  }
  if (known) return 0;
  struct stat mark {};
  const bool same_owner = ::fstatat(held, kRunMark, &mark, AT_SYMLINK_NOFOLLOW) == 0 &&
                          mark.st_uid == opened.st_uid && mark.st_dev == opened.st_dev;
  if (!same_owner) {
    (void)remove_run_mark(held);  // the one entry this run made there, gone again
    ::close(held);
    return EEXIST;
  }
  learn_own_owner(mark);
  return 0;
}

}  // namespace

int make_own_folder(int parent, const std::string& name, int& fd) {
  fd = -1;
  int held = -1;
  if (const int e = hold_made_folder(parent, name, held); e != 0) return e;
  // What was opened is the folder made only where nothing says otherwise: of the owner this file system
  // gives to what the run makes (or of an owner not yet known on a file system that maps owners: the
  // mark made below tells), and empty. Anything else (a folder of another user's, or of the user's own,
  // renamed over the name since the make) is passed over exactly as it is: nothing inside is opened,
  // written, moved or removed, and its mode stays.
  struct stat opened {};
  if (::fstat(held, &opened) != 0 || !S_ISDIR(opened.st_mode)) {
    ::close(held);
    return EEXIST;
  }
  const bool known = mine(opened);
  if (!known && !maybe_mapped(opened)) {
    ::close(held);
    return EEXIST;
  }
  if (const int e = make_private(parent, name, held, opened); e != 0) return e;
  if (const int e = lock_made_folder(parent, name, held, opened); e != 0) return e;
  if (const int e = mark_made_folder(parent, name, held, opened, known); e != 0) return e;
  folder_step();
  fd = held;
  return 0;
}

namespace aside_internal {

int make_aside_folder(int dir_fd, AsideFolder& made) {
  const int parent = own_folder(dir_fd);
  if (parent < 0) return -parent;
  for (int tries = 0; tries < 64; ++tries) {
    const std::string name = aside_name();
    int fd = -1;
    const int e = make_own_folder(parent, name, fd);
    if (e == EEXIST) continue;  // taken, or not provably the folder made: passed over as it is
    if (e != 0) {
      ::close(parent);
      return e;
    }
    made = AsideFolder{parent, name, fd};
    return 0;
  }
  ::close(parent);
  return EEXIST;
}

std::vector<OwnOf>& own_folders() {
  static auto* folders = new std::vector<OwnOf>;
  return *folders;
}

int own_folder_in(int dir_fd, AsideFolder& made) {
  struct stat st {};
  if (::fstatat(dir_fd, "", &st, AT_EMPTY_PATH) != 0) return error_now();
  for (const OwnOf& o : own_folders())
    if (o.dev == st.st_dev && o.ino == st.st_ino) {
      made = o.f;
      return 0;
    }
  AsideFolder f;
  if (const int e = make_aside_folder(dir_fd, f); e != 0) return e;
  own_folders().push_back({st.st_dev, st.st_ino, f});
  made = f;
  return 0;
}

void detach_own_folder(int fd) {
  auto& folders = own_folders();
  for (auto it = folders.begin(); it != folders.end(); ++it)
    if (it->f.fd == fd) {
      folders.erase(it);
      return;
    }
}

}  // namespace aside_internal

int run_own_folder(int dir_fd, std::string& name) {
  AsideFolder f;
  if (const int e = own_folder_in(dir_fd, f); e != 0) return -e;
  const int fd = ::fcntl(f.fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (fd < 0) return -error_now();
  name = f.name;
  return fd;
}

}  // namespace runtime
