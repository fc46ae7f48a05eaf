#include "runtime/files/move_aside.h"

#include <dirent.h>  // (struct dirent64: what getdents64 gives)
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/files/door_internal.h"
#include "runtime/files/file_door.h"
#include "runtime/files/owner.h"
#include "runtime/files/retry.h"
#include "runtime/files/stop_lines.h"
#include "runtime/text.h"

namespace runtime {

using namespace door_internal;

namespace {

// Whether another user may swap names at the entry examined as entry of the folder examined as folder:
// one who may write the folder (its owner, its group, everyone), where the sticky bit does not keep the
// entry from everyone but its owner and the folder's. (Root, who may change any name anyway, is no one
// to guard against: owner.h.)
bool swappable(const struct stat& folder, const struct stat& entry) {
  if (!another_users(folder) && (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0) return false;
  if ((folder.st_mode & S_ISVTX) != 0) return another_users(entry) || another_users(folder);
  return true;
}

// What a look recorded (its owner and device), as whose() examines it.
struct stat owner_of(const Looked& looked) {
  struct stat st {};
  st.st_uid = looked.uid;
  st.st_dev = looked.dev;
  return st;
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

// The last component of a name given relative to a folder (the name itself where it has no folder).
const char* leaf_of(const char* name) {
  const char* slash = std::strrchr(name, '/');
  return slash != nullptr && slash[1] != '\0' ? slash + 1 : name;
}

// A file that a step of this run could neither remove nor put back, where it is now: in the private
// folder of a move aside, or (the exchange back of a rename failing) under the run's scratch name. Its
// line is in the stop's record (stop_lines.h), said once, by its caller (kept_aside) or at the end of the
// run, and makes the run end unfinished. The list is never destroyed: a step of the run's very end may
// still add to it.
struct Kept {
  std::string name;    // the name it had, in its folder
  std::string folder;  // the private folder it is in now, beside that name ("" for none)
  std::string where;   // where it is now, for its line
  int folder_fd = -1;  // the private folder, held while the file may still go back from there
  int parent_fd = -1;  // the folder that holds the private folder (its own descriptor)
  int line = 0;        // its line in the stop's record
};

// The line of a kept file: what it is ("SIREF.PS", "The file SISC.S01 held before this run") and where.
std::string kept_line(const std::string& what, const std::string& where) {
  return what + " could be neither removed nor put back; it is now " + where;
}

std::vector<Kept>& kept_files() {
  static auto* kept = new std::vector<Kept>;
  return *kept;
}

// The entry of kept_files that the latest move aside made (-1: it kept nothing).
int& latest_kept() {
  static int latest = -1;
  return latest;
}

// The one listing of a folder: the entries of the folder open for reading as fd that keep takes, read
// through that very descriptor from where it stands. Every read's answer is looked at: only a read that
// gives nothing ends the listing, and one that fails makes it no listing at all (false: nothing is
// decided on a part of a listing).
bool list_held(int fd, bool (*keep)(std::string_view), std::vector<std::string>& names) {
  alignas(8) char buffer[8192];
  for (;;) {
    const long got = again([&] { return ::syscall(SYS_getdents64, fd, buffer, sizeof buffer); });
    if (got < 0) return false;
    if (got == 0) return true;
    for (long at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
      if (keep(entry->d_name)) names.emplace_back(entry->d_name);
      at += entry->d_reclen;
    }
  }
}

// The entries of the folder held as dir_fd (O_PATH will do) that keep takes, listed (list_held) through
// a descriptor of the listing's own: false when it cannot be listed.
bool names_in(int dir_fd, bool (*keep)(std::string_view), std::vector<std::string>& names) {
  const int list_fd = again([&] { return ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (list_fd < 0) return false;
  const bool whole = list_held(list_fd, keep, names);
  ::close(list_fd);  // (only read: nothing is lost with its close)
  return whole;
}

// The entries of the folder held as fd (open for reading, as the run holds its own folders) that keep
// takes, listed (list_held) through that very descriptor from its start, without a descriptor of the
// listing's own: false when it cannot be read.
bool held_names(int fd, bool (*keep)(std::string_view), std::vector<std::string>& names) {
  if (again([&] { return ::lseek(fd, 0, SEEK_SET); }) != 0) return false;
  return list_held(fd, keep, names);
}

// A flock made again when a signal interrupts it.
int flock_again(int fd, int operation) {
  return again([&] { return ::flock(fd, operation); });
}

// A descriptor of its own (O_PATH) of the folder held as dir_fd, AT_FDCWD included (the current folder,
// as it is now: a later change of the current folder changes nothing). Returns it or -errno.
int own_folder(int dir_fd) {
  const int fd = dir_fd == AT_FDCWD ? again([&] { return ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC); })
                                    : ::fcntl(dir_fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  return fd < 0 ? -error_now() : off_standard(fd);
}

// A private folder of a move aside, from its make to its removal: this is its one owner. Made by the run
// in the folder of the name moved (parent: a descriptor of the list's own, whatever folder the caller
// named it from, the current one included), held open and locked (fd) while it lives, and removed only
// while its name still leads to the folder held (remove_held_folder). A removal that fails is tried again
// at the next move aside and at the end of the run; one that still fails then is said, and so is a
// folder that another user renamed away meanwhile (where it is now), and the run ends unfinished.
struct AsideFolder {
  int parent = -1;
  std::string name;
  int fd = -1;
  void close_all() {
    if (fd >= 0) ::close(fd);
    if (parent >= 0) ::close(parent);
    fd = parent = -1;
  }
};

// The private folders of this run waiting for their removal (one that failed), and those that were made
// but could not be opened (nothing holds them: a sweep as of a dead run's takes them, fd -1). Never
// destroyed: the run's last steps (the lock's release among them) may still add to it after anything
// static is gone; end_run_asides makes the last removal.
std::vector<AsideFolder>& pending_asides() {
  static auto* pending = new std::vector<AsideFolder>;
  return *pending;
}

// A line the end of the run says that is no failure of the run (what it met and left as it is).
void note_at_end(std::string line) {
  keep_stop_line_once(StopLine::note, std::move(line));
}

// A line that the end of the run says about a private folder (of this run's, or of a dead run's), which
// makes the run end unfinished; said once, however many sweeps meet it.
void say_at_end(std::string line) {
  keep_stop_line_once(StopLine::kept, std::move(line));
}

// The names that the dead-run sweep of a listing put back into the folder listed (another user's file
// back under its name, a folder moved out): the listing takes them, so that what decides on the names
// of the folder sees them. nullptr while no listing is made.
std::vector<std::string>* put_back_names = nullptr;

void put_back_as(const std::string& name) {
  if (put_back_names != nullptr) put_back_names->push_back(name);
}

}  // namespace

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

void say_at_run_end(std::string line) {
  say_at_end(std::move(line));
}

namespace {

// Removes the emptied private folder f (remove_held_folder). Returns true when it is gone or no longer
// this run's to remove (renamed away by another user: said at the end of the run with where it is now);
// false when the removal failed (the caller keeps it for another try).
bool try_removal(AsideFolder& f, int& error) {
  // The mark goes last but one: a folder left without it is empty, which any later clean-up removes.
  error = remove_run_mark(f.fd);
  if (error == 0) error = remove_held_folder(f.parent, f.name.c_str(), f.fd);
  if (error == 0) return true;
  if (error == EXDEV) {
    say_at_end("The private folder " + f.name + " of this run was renamed by another user; it is now " +
               held_in_words(f.fd, f.name) + ", and the folder removed under its name was not this run's");
    return true;
  }
  if (error != ESTALE) return false;
  struct stat held {};
  if (::fstat(f.fd, &held) == 0 && held.st_nlink > 0)
    say_at_end("The private folder " + f.name + " of this run was renamed by another user; it is now " +
               held_in_words(f.fd, f.name));
  return true;
}

// Where a file found in a folder of a run's own came from, and so goes back to: its own name (its_name:
// its name in the folder, or the target its scratch name stands for), one name for every entry
// (one_target: a scratch folder's target), or nowhere known (unknown: a scratch folder of a cut stem,
// which more than one target shares): then beside, under a name of its own.
struct CameFrom {
  enum Kind { its_name, one_target, unknown } kind = its_name;
  std::string target;  // (kind one_target)
  bool this_runs = false;  // the folder is this run's own (its own folder, a scratch folder), not a stopped run's
  int home = -1;           // the folder the targets are in (-1: the one that holds the folder)
};

void sweep_dead_folder(int parent, const std::string& entry, const CameFrom& came_from);
void clear_held_folder(int parent, const std::string& entry, int fd, const CameFrom& came_from);
bool remove_dead_folder(int parent, const std::string& name, int fd, bool last, bool this_runs);
void drop_aside_folder(AsideFolder& f);

// Each pending private folder's removal made again; what fails once more stays in the list (last: the
// end of the run says it).
void retry_pending(bool last) {
  std::vector<AsideFolder> left;
  std::vector<AsideFolder> now;
  now.swap(pending_asides());
  for (AsideFolder& f : now) {
    if (f.fd < 0) {  // made but never opened: taken as a dead run's would be, its lock free
      sweep_dead_folder(f.parent, f.name, CameFrom{});
      f.close_all();
      continue;
    }
    int error = 0;
    if (try_removal(f, error)) {
      f.close_all();
      continue;
    }
    if (last) {
      say_at_end("The private folder " + path_in_words(f.parent, f.name) + " of this run could not be removed (" +
                 std::strerror(error) + ")");
      f.close_all();
      continue;
    }
    left.push_back(f);
  }
  for (AsideFolder& f : pending_asides()) left.push_back(f);  // (added by a sweep made meanwhile)
  pending_asides().swap(left);
}

// Makes a private folder in the folder dir_fd (make_own_folder): made := it. Returns 0 or the error.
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

void drop_aside_folder(AsideFolder& f) {
  int error = 0;
  if (try_removal(f, error)) {
    f.close_all();
    return;
  }
  pending_asides().push_back(f);  // tried again at the next move aside and at the end of the run
  f = AsideFolder{};
}

// The run's own folder of each folder it works in (run_own_folder, move_aside.h), known by the identity of
// that folder. Never destroyed: the run's last steps still use them.
struct OwnOf {
  dev_t dev;
  ino_t ino;
  AsideFolder f;
};
std::vector<OwnOf>& own_folders() {
  static auto* folders = new std::vector<OwnOf>;
  return *folders;
}

// The run's own folder of the folder dir_fd, made at the first need: made := it (its descriptors stay
// the registry's). Returns 0 or the error.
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

// Takes the run's own folder held as fd out of the registry: it is no longer the one the run uses there
// (it keeps a file for the user now); the caller holds its descriptors.
void detach_own_folder(int fd) {
  auto& folders = own_folders();
  for (auto it = folders.begin(); it != folders.end(); ++it)
    if (it->f.fd == fd) {
      folders.erase(it);
      return;
    }
}

// Removes the entry name of the folder dir_fd when it is the file dev, ino as it is looked at now: 0 (also
// when it is gone), ESTALE (another file there, which stays) or the error of the removal.
int unlink_if_same(int dir_fd, const char* name, dev_t dev, ino_t ino) {
  struct stat st {};
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : error_now();
  if (!same_file(st, dev, ino)) return ESTALE;
  const int removed = again([&] { return ::unlinkat(dir_fd, name, 0); });
  return removed == 0 || errno == ENOENT ? 0 : error_now();
}

}  // namespace

int others_name_at(int dir_fd, const char* name) {
  struct stat folder {}, st{};
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  const bool examined = ::fstatat(dir_fd, "", &folder, AT_EMPTY_PATH) == 0;
  return examined && others_in(folder, st) ? EPERM : 0;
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

namespace {

// The answer of removed_without_aside where the name must go through a private folder.
constexpr int kGoesAside = -1;

// Looks at the name and its folder before its removal: where that settles it (gone, not the file looked
// at, another user's, or a name that only this user changes, removed at once) returns 0 or the error,
// else kGoesAside.
int removed_without_aside(int dir_fd, const char* name, dev_t dev, ino_t ino, bool own) {
  struct stat folder {}, st{};
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : error_now();
  if (!same_file(st, dev, ino)) return ESTALE;
  const bool examined = ::fstatat(dir_fd, "", &folder, AT_EMPTY_PATH) == 0;
  if (!examined) return error_now();
  if (!own && others_in(folder, st)) return EPERM;
  // Only this user (and root) changes names here: the name is what was just looked at.
  if (!swappable(folder, st))
    return again([&] { return ::unlinkat(dir_fd, name, 0); }) == 0 || errno == ENOENT ? 0 : error_now();
  return kGoesAside;
}

// One removal of a name through a private folder (remove_as_looked_at): moved into it, removed there
// while it is what was looked at, else put back under its name.
struct AsideRemoval {
  AsideRemoval(int dir_fd, const char* name, dev_t dev, ino_t ino)
      : dir_fd(dir_fd), name(name), dev(dev), ino(ino), inside(leaf_of(name)) {}
  int dir_fd;
  const char* name;
  dev_t dev;
  ino_t ino;
  const char* inside;  // its name in the private folder
  AsideFolder aside;
  bool this_moves = false;  // a private folder of this move's own (removed after it), not the run's own

  // The run's own folder of the name's folder serves every name moved aside there; where it holds that
  // name already (a file kept there, or the run's own scratch file of that name), a private folder of
  // this move's own does, removed after it. Whether one is held.
  bool hold_folder() {
    if (own_folder_in(dir_fd, aside) != 0) return false;
    struct stat taken {};
    if (::fstatat(aside.fd, inside, &taken, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) {
      if (make_aside_folder(dir_fd, aside) != 0) return false;
      this_moves = true;
    }
    return true;
  }

  // What is done with the folder after the move: the run's own folder stays for the next one.
  void done() {
    if (this_moves) drop_aside_folder(aside);
  }

  int move_and_remove(bool& settled);
  bool put_back();
};

// The name moved into the private folder and, where what arrived there is what was looked at, removed
// there. Returns 0 or the error where that settles the removal (settled), else the cause for which what
// arrived stays there (it goes back: put_back).
int AsideRemoval::move_and_remove(bool& settled) {
  settled = true;
  const int folder_fd = aside.fd;
  aside_step(1, dir_fd, name);
  if (again([&] { return ::renameat2(dir_fd, name, folder_fd, inside, RENAME_NOREPLACE); }) != 0) {
    const int e = error_now();
    done();
    if (e == ENOENT) return 0;
    if (e != EINVAL && e != ENOSYS && e != EOPNOTSUPP && e != EXDEV) return e;
    return unlink_if_same(dir_fd, name, dev, ino);
  }
  aside_step(2, dir_fd, name);
  // A look that fails (a failing disk) is that failure, with its cause: nothing is known of what was
  // moved, which is put back as anything else is.
  struct stat moved {};
  const int look = ::fstatat(folder_fd, inside, &moved, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : error_now();
  if (look == ENOENT) {  // nobody else changes the private folder: nothing arrived there
    done();
    return 0;
  }
  const bool same = look == 0 && same_file(moved, dev, ino);
  aside_step(3, dir_fd, name);
  if (same && again([&] { return ::unlinkat(folder_fd, inside, 0); }) == 0) {
    done();
    return 0;
  }
  settled = false;
  return look != 0 ? look : same ? error_now() : ESTALE;
}

// Put back under its name, never over what is there now: moved back, else (a move that failed) given its
// name again as a second name and then taken out of the private folder. Whether it is under its name.
bool AsideRemoval::put_back() {
  const int folder_fd = aside.fd;
  aside_step(4, dir_fd, name);
  if (again([&] { return ::renameat2(folder_fd, inside, dir_fd, name, RENAME_NOREPLACE); }) == 0) {
    done();
    return true;
  }
  if (again([&] { return ::linkat(folder_fd, inside, dir_fd, name, 0); }) != 0) return false;
  // Under its name again. Should its second name in the private folder not go, the run's own folder is
  // emptied at the end of the run, and a folder of this move's own is let go unlocked and swept at the
  // end of the run as a dead run's (sweep_dead_aside): that name goes there, never the file under its
  // own.
  if (again([&] { return ::unlinkat(folder_fd, inside, 0); }) == 0) {
    done();
  } else if (this_moves) {
    ::close(aside.fd);
    aside.fd = -1;
    pending_asides().push_back(aside);
  }
  return true;
}

}  // namespace

int remove_as_looked_at(int dir_fd, const char* name, dev_t dev, ino_t ino, bool own) {
  if (!pending_asides().empty()) retry_pending(false);
  if (const int e = removed_without_aside(dir_fd, name, dev, ino, own); e != kGoesAside) return e;
  // Moved aside first, into a private folder of this run's own that no one else may change: what
  // arrives there is what the name held at that instant, and only that is judged. A folder that cannot
  // be made (no room for one, say), or a file system that cannot move a name without replacing what may
  // be at the other (FAT, an SMB share, some FUSE file systems, which give every file the one owner of
  // their mount): the name goes as looked at a moment ago, as the kernel's own removal would take it.
  latest_kept() = -1;
  AsideRemoval removal(dir_fd, name, dev, ino);
  if (!removal.hold_folder()) return unlink_if_same(dir_fd, name, dev, ino);
  bool settled = false;
  const int e = removal.move_and_remove(settled);
  if (settled || removal.put_back()) return e;
  AsideFolder& aside = removal.aside;
  const int folder_fd = aside.fd;
  const char* inside = removal.inside;
  const bool this_moves = removal.this_moves;
  // Neither: the file stays in the private folder, which becomes the user's (no later run removes it);
  // it is said with where it is, by the caller (kept_aside) or at the end of the run, which then ends
  // unfinished. Where even the change of mode fails, a later run's clean-up finds a folder of a run that
  // is gone and removes it: the name was on its way out. The folder stays held: a rename that exchanged
  // the file out of its target still puts it back from there (rename_over_looked_at).
  // (No longer the run's own folder there: a later need makes another.)
  if (!this_moves) detach_own_folder(folder_fd);
  if (again([&] { return ::fchmod(folder_fd, kKeptMode); }) == 0)
    (void)remove_run_mark(folder_fd);  // (the user's now: no run's to clean up)
  const std::string where = path_in_words(folder_fd, inside);
  kept_files().push_back(Kept{inside, aside.name, where, folder_fd, aside.parent,
                              keep_stop_line(StopLine::kept, kept_line(path_in_words(dir_fd, name), where))});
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
  return bar != std::string_view::npos && run_name_digits(tail.substr(0, bar)) && run_name_digits(tail.substr(bar + 1));
}

namespace {

// A folder of a run's own whose names could not all go yet (a name free only at the end of this run, a
// failing disk): held, locked, and emptied again at the end of the run (end_run_asides).
struct DeadAside {
  int parent = -1;  // the folder that holds it (a descriptor of the list's own)
  std::string name;
  int fd = -1;  // the folder itself, locked by this run
  CameFrom came_from;
};

std::vector<DeadAside>& dead_asides() {
  static auto* dead = new std::vector<DeadAside>;
  return *dead;
}

// Whether the end of the run says the failed removal of file already (a line of the stop's record is
// about it): an emptying of the folder it is in leaves it as it is, unsaid again.
bool said_already(const struct stat& file) {
  return stop_line_about(file.st_dev, file.st_ino);
}

// Moves the entry n of the dead private folder fd into parent under a free name beside the name it came
// from (as), "AS.uid<owner>" (then "AS.uid<owner>_2", ...), never over anything. Returns the name taken,
// or "".
std::string moved_out_beside(int fd, const std::string& n, const std::string& as, int parent, uid_t owner) {
  const std::string stem = as + ".uid" + std::to_string(owner);
  for (int k = 1; k <= 100; ++k) {
    const std::string name = k == 1 ? stem : stem + "_" + std::to_string(k);
    if (again([&] { return ::renameat2(fd, n.c_str(), parent, name.c_str(), RENAME_NOREPLACE); }) == 0) return name;
    if (errno != EEXIST) return {};
  }
  return {};
}

std::vector<std::string> empty_dead_aside(int parent, const std::string& folder, int fd, bool last,
                                          const CameFrom& came_from);

// What became of a scratch folder inside a run's own folder, as empty_dead_aside met it.
enum class Inner { none, emptied, left };

// Where the entry n of the run's own folder fd (looked at: file) is a scratch folder the run made inside
// it (this user's, mode 0700, its mark in it): what it holds came from the target it stands for (its
// scratch name's, or a long target's own name), in the folder the targets are in (home), and it is
// emptied into there and removed. Inner::none where n is no such folder.
Inner empty_inner_scratch_folder(int fd, const std::string& n, const struct stat& file, bool last,
                                 const CameFrom& came_from, int home) {
  if (!S_ISDIR(file.st_mode) || !mine(file) || (file.st_mode & 07777) != kAsideMode || came_from.home >= 0)
    return Inner::none;
  const int sub = open_at(fd, n, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  struct stat opened {};
  if (sub >= 0 && ::fstat(sub, &opened) == 0 && same_file(opened, file.st_dev, file.st_ino) &&
      holds_run_mark(sub)) {
    const std::string_view stands_for = scratch_target_of(n);
    const bool cut = cut_scratch_stem(stands_for);
    CameFrom to_target{cut ? CameFrom::unknown : CameFrom::one_target,
                       cut ? std::string() : stands_for.empty() ? n : std::string(stands_for), came_from.this_runs,
                       home};
    const bool emptied = empty_dead_aside(fd, n, sub, last, to_target).empty() &&
                         remove_dead_folder(fd, n, sub, last, came_from.this_runs);
    ::close(sub);
    return emptied ? Inner::emptied : Inner::left;
  }
  if (sub >= 0) ::close(sub);
  return Inner::none;
}

// A folder, or a file that is not this user's, in the run's own folder fd (the entry n, looked at: file)
// goes back where it came from while that is free; a second name of what is back under its own goes; the
// last time (or at once where where it came from is not known) what its name still keeps out goes beside
// it, said. Whether n is gone from the folder (others_left := true where another user's file stays).
bool sent_back(int fd, const std::string& n, const struct stat& file, bool last, const CameFrom& came_from,
               int home, bool& others_left) {
  const char* by = came_from.this_runs ? "this run" : "a stopped run";
  // Where it came from: another user's file under a scratch name was at the target when a rename
  // exchanged it out (put there after the run's look); in a scratch folder, whatever is there came
  // from the folder's target; anything else, from its own name.
  const std::string scratch_target(scratch_target_of(n));
  // (A scratch name cut short stands for no one target: several long names share its stem.)
  const std::string had = came_from.kind == CameFrom::one_target ? came_from.target
                          : came_from.kind == CameFrom::unknown  ? std::string()
                          : !S_ISDIR(file.st_mode) && !scratch_target.empty()
                              ? (cut_scratch_stem(scratch_target) ? std::string() : scratch_target)
                              : n;
  if (!had.empty() &&
      again([&] { return ::renameat2(fd, n.c_str(), home, had.c_str(), RENAME_NOREPLACE); }) == 0) {
    put_back_as(had);
    return true;
  }
  int e = had.empty() ? EEXIST : error_now();
  // Back under its name already as a second name (a put-back that linked it): this one goes.
  struct stat there {};
  if (e == EEXIST && !had.empty() && ::fstatat(home, had.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
      same_file(there, file.st_dev, file.st_ino)) {
    if (again([&] { return ::unlinkat(fd, n.c_str(), 0); }) == 0) return true;
    e = error_now();
  }
  // The last time, where its name is held by another file: beside it under a name of its own, in
  // plain view where its owner reaches it, rather than locked in a private folder. (It is said as
  // the name it had, where that is known, else as where it is.)
  const std::string said_as = (had.empty() ? path_in_words(fd, n) : path_in_words(home, had)) +
                              what_in_words(file) + " that " + by + " moved aside, ";
  const std::string why = had.empty() ? std::string("whose name is not known")
                                      : "could not go back under its name (" + std::string(std::strerror(e)) + ")";
  if ((last || had.empty()) && e == EEXIST) {
    const std::string beside = moved_out_beside(fd, n, had.empty() ? n : had, home, file.st_uid);
    if (!beside.empty()) {
      say_at_end(said_as + why + "; it is now " + path_in_words(home, beside));
      return true;
    }
  }
  if (!mine(file)) others_left = true;
  if (last) say_at_end(said_as + why + "; it is now " + path_in_words(fd, n));
  return false;
}

// This user's file n in the run's own folder fd goes. Whether it is gone.
bool removed_from_dead(int fd, const std::string& n, bool last, const CameFrom& came_from) {
  const char* by = came_from.this_runs ? "this run" : "a stopped run";
  if (again([&] { return ::unlinkat(fd, n.c_str(), 0); }) == 0 || errno == ENOENT) return true;
  const int e = error_now();
  if (last)
    say_at_end(path_in_words(fd, n) + ", which " + by + " was removing, could not be removed (" +
               std::strerror(e) + ")");
  return false;
}

// Empties the folder of a run's own fd (the entry folder of parent): the names in it were on their way
// out when its run died (or this run ends): this user's go; another user's (swapped in at the name in the
// moment before the move, or exchanged out of a target), and a folder, go back where they came from while
// that is free (a name under a scratch name, to the target it stands for; everything in a scratch
// folder, to its target: came_from), and a second name of what is back under its own goes; a scratch
// folder of the run's inside (marked) is emptied the same way, into the folder its target is in. The last
// time (the end of this run), or at once where where it came from is not known, what its name still keeps
// out goes beside it (moved_out_beside), said. Returns the names that are still there; the last time
// each is said, and another user's file stays where its owner can reach it (the folder given mode 0755).
std::vector<std::string> empty_dead_aside(int parent, const std::string& folder, int fd, bool last,
                                          const CameFrom& came_from) {
  // Where what goes back goes: the folder the targets are in.
  const int home = came_from.home >= 0 ? came_from.home : parent;
  std::vector<std::string> inside;
  if (!held_names(fd, [](std::string_view n) { return n != "." && n != ".." && n != kRunMark; }, inside)) {
    const int e = error_now();  // (before the words, whose look may set errno)
    if (last) say_at_end("The private folder " + path_in_words(parent, folder) + " of a stopped run could not be listed (" +
                         std::strerror(e) + ")");
    return {"."};
  }
  std::vector<std::string> left;
  bool others_left = false;
  bool kept_for_user = false;  // a file of the user's said to be there (no later run takes it)
  for (const std::string& n : inside) {
    struct stat file {};
    if (::fstatat(fd, n.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      const int e = error_now();  // (before the words, whose look may set errno)
      if (last) say_at_end(path_in_words(fd, n) + ", left by a stopped run, could not be looked at (" +
                           std::strerror(e) + ")");
      left.push_back(n);
      continue;
    }
    if (const Inner inner = empty_inner_scratch_folder(fd, n, file, last, came_from, home); inner != Inner::none) {
      if (inner == Inner::left) left.push_back(n);
      continue;
    }
    // Only this user's file goes: root's is no user's to take, and another user's never.
    if (S_ISDIR(file.st_mode) || !mine(file)) {
      if (sent_back(fd, n, file, last, came_from, home, others_left)) continue;
    } else if (said_already(file)) {
      kept_for_user = true;
    } else if (removed_from_dead(fd, n, last, came_from)) {
      continue;
    }
    left.push_back(n);
  }
  // Another user's file that stays is left where its owner can reach it: the folder is opened to all
  // (no later run takes a folder of that mode for a dead run's).
  others_left = others_left || kept_for_user;
  const int opened_up = last && others_left ? again([&] { return ::fchmod(fd, kKeptMode); }) : 0;
  const int why = opened_up != 0 ? error_now() : 0;  // (before the words, whose look may set errno)
  if (opened_up != 0)
    say_at_end(std::string(aside_folder_name(folder) ? "The private folder " : "The scratch folder ") +
               path_in_words(parent, folder) + " could not be opened to its other users (" + std::strerror(why) +
               ")");
  else if (last && others_left)
    (void)remove_run_mark(fd);  // (the user's now, as said: no run's to clean up)
  return left;
}

// Removes the emptied dead private folder (held as fd, in parent) only while its name leads to it; a
// failure is said the last time, else it is tried again at the end of the run. Returns true when done.
bool remove_dead_folder(int parent, const std::string& name, int fd, bool last, bool this_runs) {
  // (In words only where a line says it.)
  const auto what = [&] {
    return std::string(aside_folder_name(name) ? "The private folder " : "The scratch folder ") +
           path_in_words(parent, name) + (this_runs ? " of this run" : " of a stopped run");
  };
  folder_step();
  int e = remove_run_mark(fd);
  if (e == 0) e = remove_held_folder(parent, name.c_str(), fd);
  if (e == 0) return true;
  // Renamed away by another user meanwhile: the folder (emptied, unmarked) is where that user put it,
  // which is said; the folder removed at its name (EXDEV) was an empty one of someone else's.
  struct stat held {};
  if (e == EXDEV || (e == ESTALE && ::fstat(fd, &held) == 0 && held.st_nlink > 0)) {
    say_at_end(what() + " was renamed by another user; it is now " + held_in_words(fd, name) +
               (e == EXDEV ? ", and the folder removed under its name was not this run's" : ""));
    return true;
  }
  if (e == ESTALE) return true;  // gone (its link count says so)
  if (last) say_at_end(what() + " could not be removed (" + std::strerror(e) + ")");
  return last;
}

// A folder at a private folder's name without the mark of a run: removed when empty, else left exactly
// as it is. Where it keeps another user's file from its owner (mode 0700), a line says so once, with
// where it is, and what is to be done is the user's.
void leave_unproven(int parent, const std::string& entry, int fd) {
  const int e = remove_held_folder(parent, entry.c_str(), fd);
  if (e != ENOTEMPTY && e != EEXIST) return;
  std::vector<std::string> inside;
  if (!names_in(fd, [](std::string_view n) { return n != "." && n != ".."; }, inside)) return;
  for (const std::string& n : inside) {
    struct stat file {};
    if (::fstatat(fd, n.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0 || !another_users(file)) continue;
    note_at_end(path_in_words(fd, n) +
                ", another user's file, is in a folder of yours that no run of this suite made; it is left as it is");
  }
}

void sweep_dead_aside(int parent, const std::string& entry) {
  if (aside_folder_name(entry)) sweep_dead_folder(parent, entry, CameFrom{});
}

// The clean-up of a folder of a run's own that its run left (a private folder, a scratch folder, a
// folder this run made but could not hold): see remove_dead_aside.
void sweep_dead_folder(int parent, const std::string& entry, const CameFrom& came_from) {
  struct stat st {};
  if (::fstatat(parent, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  // Only a folder of this user's runs, as a run makes it (a kept one, mode 0755, is the user's).
  if (!S_ISDIR(st.st_mode) || !mine(st) || (st.st_mode & 07777) != kAsideMode) return;
  const int fd = open_at(parent, entry, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) return;
  struct stat opened {}, named {};
  // Its lock taken: the run that held it is gone (a live one holds it, this one's own included). Still
  // the folder looked at, under its name.
  const bool dead = ::fstat(fd, &opened) == 0 && same_file(opened, st.st_dev, st.st_ino) &&
                    flock_again(fd, LOCK_EX | LOCK_NB) == 0 &&
                    ::fstatat(parent, entry.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                    same_file(named, st.st_dev, st.st_ino);
  if (!dead) {
    ::close(fd);
    return;
  }
  // A name, an owner, a mode and a free lock are all that a folder of the user's own renamed to this name
  // by another user shows too: only the mark proves a run made it. Without it, nothing in it is touched;
  // an empty one goes (a run killed before its mark, or after its last name went).
  if (!holds_run_mark(fd)) {
    leave_unproven(parent, entry, fd);
    ::close(fd);
    return;
  }
  clear_held_folder(parent, entry, fd, came_from);
}

// Empties the folder of a run's own entry of parent, held as fd (this run's lock on it), and removes it;
// what cannot go yet is tried again at the end of the run, when the run's own names there are free
// again. Takes fd.
void clear_held_folder(int parent, const std::string& entry, int fd, const CameFrom& came_from) {
  folder_step();
  const bool this_runs = came_from.this_runs;
  if (empty_dead_aside(parent, entry, fd, false, came_from).empty() &&
      remove_dead_folder(parent, entry, fd, false, this_runs)) {
    ::close(fd);
    return;
  }
  // Held for the end of the run (the folder that holds it, and the folder its targets are in); where
  // they cannot be held, what is left is said now.
  const int own = own_folder(parent);
  CameFrom later = came_from;
  if (came_from.home >= 0) later.home = ::fcntl(came_from.home, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (own < 0 || (came_from.home >= 0 && later.home < 0)) {
    if (empty_dead_aside(parent, entry, fd, true, came_from).empty())
      (void)remove_dead_folder(parent, entry, fd, true, this_runs);
    if (own >= 0) ::close(own);
    if (later.home >= 0) ::close(later.home);
    ::close(fd);
    return;
  }
  dead_asides().push_back({own, entry, fd, later});
}

// Each dead private folder that could not be emptied, emptied again (the end of the run: last).
void retry_dead_asides(bool last) {
  std::vector<DeadAside> now;
  now.swap(dead_asides());
  for (DeadAside& d : now) {
    if (empty_dead_aside(d.parent, d.name, d.fd, last, d.came_from).empty())
      (void)remove_dead_folder(d.parent, d.name, d.fd, last, d.came_from.this_runs);
    ::close(d.fd);
    ::close(d.parent);
    if (d.came_from.home >= 0) ::close(d.came_from.home);
  }
}

// The folders this run has listed (listed_once): each held (so that no other folder takes its identity
// while the run lasts) and known by its identity, with the names of it that the sweeps take (swept_name).
struct Listed {
  int fd;
  dev_t dev;
  ino_t ino;
  bool whole;
  std::vector<std::string> names;
};

// Whether entry is a name that a sweep of its folder may take: a private folder of a move aside, or a
// scratch name of any file ("<name>.new<digits>_<digits>", the pattern of scratch_name.h,
// a cut stem's included), which only the stale-scratch sweep then matches to the file it replaces. Only
// these are kept of a listing: a folder of many other files costs the run no memory for them.
bool swept_name(std::string_view entry) {
  return aside_folder_name(entry) || !scratch_target_of(entry).empty();
}

std::vector<Listed>& listed_folders() {
  static auto* listed = new std::vector<Listed>;
  return *listed;
}

}  // namespace

void remove_dead_aside(int dir_fd, const char* entry) {
  sweep_dead_aside(dir_fd, entry);
}

void remove_dead_scratch_folder(int parent, const std::string& entry, const std::string& target) {
  sweep_dead_folder(parent, entry, target.empty() ? CameFrom{CameFrom::unknown, ""} : CameFrom{CameFrom::one_target, target});
}

void clear_own_scratch_folder(int parent, const std::string& entry, int fd, int home, const std::string& target) {
  const int held = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (held < 0) {
    const int e = error_now();  // (before the words, whose look may set errno)
    say_at_end("The scratch folder " + path_in_words(parent, entry) + " of this run could not be removed (" +
               std::strerror(e) + ")");
    return;
  }
  clear_held_folder(parent, entry, held, CameFrom{CameFrom::one_target, target, true, home});
}

void remove_dead_asides(int dir_fd) {
  // A folder that may not be listed (mode 0333): nothing to find there.
  std::vector<std::string> found;
  if (!names_in(dir_fd, aside_folder_name, found)) return;
  for (const std::string& n : found) sweep_dead_aside(dir_fd, n);
}

const std::vector<std::string>* listed_once(int dir_fd) {
  struct stat st {};
  // (The current folder, AT_FDCWD, is examined as any held folder.)
  if (::fstatat(dir_fd, "", &st, AT_EMPTY_PATH) != 0) return nullptr;
  for (const Listed& l : listed_folders())
    if (l.dev == st.st_dev && l.ino == st.st_ino) return l.whole ? &l.names : nullptr;
  const int held = own_folder(dir_fd);
  if (held < 0) return nullptr;
  Listed l{held, st.st_dev, st.st_ino, false, {}};
  l.whole = names_in(dir_fd, swept_name, l.names);
  if (l.whole) {
    std::vector<std::string> back;
    put_back_names = &back;
    for (const std::string& n : std::vector<std::string>(l.names))
      if (aside_folder_name(n)) sweep_dead_aside(dir_fd, n);
    put_back_names = nullptr;
    for (std::string& n : back)
      if (std::find(l.names.begin(), l.names.end(), n) == l.names.end()) l.names.push_back(std::move(n));
  }
  listed_folders().push_back(std::move(l));
  return listed_folders().back().whole ? &listed_folders().back().names : nullptr;
}

void remove_dead_asides_once(int dir_fd) {
  (void)listed_once(dir_fd);
}

void forget_listings() {
  for (Listed& l : listed_folders()) ::close(l.fd);
  listed_folders().clear();
}

namespace {
// A scratch name of this run's whose removal failed: the folder that holds it and the file it named
// (dev, ino), held, with the file itself where the run holds it (its lock), until the end of the run.
struct PendingName {
  int dir = -1;
  std::string leaf;
  dev_t dev = 0;
  ino_t ino = 0;
  int held = -1;
};
// (Never destroyed, as the private folders pending: the run's last steps may still add to it.)
std::vector<PendingName>& pending_names() {
  static auto* pending = new std::vector<PendingName>;
  return *pending;
}
}  // namespace

void remove_at_end(int dir_fd, const std::string& name, dev_t dev, ino_t ino, int held_fd) {
  PendingName p;
  p.dir = own_folder(dir_fd);
  if (p.dir < 0) {
    // Its folder cannot be held: said at the end as it is.
    say_at_end("The scratch file " + name + " of this run could not be removed (" + std::strerror(-p.dir) + ")");
    return;
  }
  p.leaf = name;
  p.dev = dev;
  p.ino = ino;
  p.held = held_fd >= 0 ? ::fcntl(held_fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1) : -1;
  pending_names().push_back(std::move(p));
}

int remove_made_or_at_end(int dir_fd, const char* name, int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return error_now();
  const int e = remove_as_looked_at(dir_fd, name, st.st_dev, st.st_ino, true);
  if (e != 0 && e != ESTALE && e != EPERM) remove_at_end(dir_fd, name, st.st_dev, st.st_ino, fd);
  return e;
}

int run_own_folder(int dir_fd, std::string& name) {
  AsideFolder f;
  if (const int e = own_folder_in(dir_fd, f); e != 0) return -e;
  const int fd = ::fcntl(f.fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (fd < 0) return -error_now();
  name = f.name;
  return fd;
}

void end_run_asides() {
  // A scratch name whose removal failed on the way is removed now, while it still leads to the run's
  // file (another file there by now stays: the run's is gone from the name); one that still fails is
  // said, and the run ends unfinished.
  std::vector<PendingName> names;
  names.swap(pending_names());
  for (PendingName& p : names) {
    const int e = remove_as_looked_at(p.dir, p.leaf.c_str(), p.dev, p.ino, true);
    if (e != 0 && e != ESTALE) {
      keep_stop_line_once(StopLine::kept,
                          "The scratch file " + path_in_words(p.dir, p.leaf) + " of this run could not be removed (" +
                              std::strerror(e) + ")",
                          p.dev, p.ino);
    }
    ::close(p.dir);
    if (p.held >= 0) ::close(p.held);
  }
  // Then the run's own folders: emptied (what a failed step left there, this user's, goes; another
  // user's goes back where it came from, or beside it, said) and removed, by the clean-up of a stopped
  // run's; what cannot go yet is tried again below, the last time.
  std::vector<OwnOf> own;
  own.swap(own_folders());
  for (OwnOf& o : own) {
    clear_held_folder(o.f.parent, o.f.name, o.f.fd, CameFrom{CameFrom::its_name, "", true});
    ::close(o.f.parent);
  }
  // The run's own names are given up by now: what dead runs left can go back under them.
  if (!dead_asides().empty()) retry_dead_asides(true);
  if (!pending_asides().empty()) retry_pending(true);
}

std::string kept_aside(std::string_view name) {
  if (latest_kept() < 0) return {};
  Kept& kept = kept_files()[static_cast<std::size_t>(latest_kept())];
  const std::string given(rtrim(name));
  const std::size_t slash = given.rfind('/');
  const std::string leaf = slash == std::string::npos ? given : given.substr(slash + 1);
  if (kept.folder.empty() || leaf != kept.name) return {};
  withdraw_stop_line(kept.line);  // the caller says it
  return given.substr(0, slash == std::string::npos ? 0 : slash + 1) + kept.folder + "/" + kept.name;
}

std::vector<std::string> unsaid_notes() {
  return unsaid_stop_lines(StopLine::note);
}

std::vector<std::string> unsaid_kept_files() {
  return unsaid_stop_lines(StopLine::kept);
}

int remove_made_at(int dir_fd, const char* name, int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return error_now();
  return remove_as_looked_at(dir_fd, name, st.st_dev, st.st_ino, true);
}

// What follows acts through held places: a rename that replaces only what was looked at.

namespace {
// A rename that only the file systems with these flags make (ext4, tmpfs, btrfs, xfs ...): EINVAL,
// ENOSYS or EOPNOTSUPP says the file system has none.
bool no_such_rename(int e) {
  return e == EINVAL || e == ENOSYS || e == EOPNOTSUPP;
}
}  // namespace

Looked looked_from(const struct stat& st) {
  return Looked{true, st.st_dev, st.st_ino, st.st_uid, st.st_mode};
}

namespace {

// Notes, to be said at the end of the run, that what an exchange took out of its name stays under the
// scratch name entry of the folder dir_fd, the exchange back having failed.
void left_under(int dir_fd, const char* entry, int to_dir, const char* to) {
  // (Said where it is: the clearing of the run's own folder leaves it there.)
  struct stat st {};
  const bool looked = ::fstatat(dir_fd, entry, &st, AT_SYMLINK_NOFOLLOW) == 0;
  const std::string where = path_in_words(dir_fd, entry);
  kept_files().push_back(Kept{entry, "", where, -1, -1,
                              keep_stop_line(StopLine::kept, kept_line(replaced_in_words(to_dir, to), where),
                                             looked ? st.st_dev : 0, looked ? st.st_ino : 0)});
}

// After an exchange put the new file (ours, as the rename began) at to and the old one at from, the old
// one could not be removed (removed: why): put back at to, the new file going back to from, so that the
// target is as it was and removed is returned. The old file is under from (the removal put it back), or
// kept in the private folder of the removal (neither removed nor put back): then it is exchanged from
// there, and the new file that comes into the private folder in its place goes with the folder. Where
// no way back is left, the target is the new file (0) and the old one stays where it is now, which the
// end of the run says (the run then ends unfinished).
int put_back_over(int from_dir, const char* from, int to_dir, const char* to, const struct stat& ours, int removed) {
  const int k = latest_kept();
  if (k < 0) {
    if (again([&] { return ::renameat2(from_dir, from, to_dir, to, RENAME_EXCHANGE); }) == 0) return removed;
    left_under(from_dir, from, to_dir, to);
    return 0;
  }
  Kept& kept = kept_files()[static_cast<std::size_t>(k)];
  struct stat came {};
  if (kept.folder_fd >= 0 &&
      again([&] { return ::renameat2(kept.folder_fd, kept.name.c_str(), to_dir, to, RENAME_EXCHANGE); }) ==
          0) {
    // Only the file this run wrote is removed there; anything else that was at the target meanwhile is
    // exchanged back out, and the old file stays kept.
    if (::fstatat(kept.folder_fd, kept.name.c_str(), &came, AT_SYMLINK_NOFOLLOW) == 0 &&
        same_file(came, ours.st_dev, ours.st_ino) &&
        again([&] { return ::unlinkat(kept.folder_fd, kept.name.c_str(), 0); }) == 0) {
      AsideFolder emptied{kept.parent_fd, kept.folder, kept.folder_fd};
      drop_aside_folder(emptied);
      withdraw_stop_line(kept.line);
      kept_files().erase(kept_files().begin() + k);
      latest_kept() = -1;
      return removed;
    }
    (void)again([&] { return ::renameat2(kept.folder_fd, kept.name.c_str(), to_dir, to, RENAME_EXCHANGE); });
  }
  reword_stop_line(kept.line, kept_line(replaced_in_words(to_dir, to), kept.where));
  return 0;
}

// A plain rename of from over to: 0 or the error.
int plain_rename(int from_dir, const char* from, int to_dir, const char* to) {
  return again([&] { return ::renameat(from_dir, from, to_dir, to); }) == 0 ? 0 : error_now();
}

// After the exchange, what was at the name is under the scratch name: the file looked at (expected) goes,
// anything else is exchanged back to its name, never removed nor written. ours is the new file as it was
// under its scratch name. Returns 0, or why the target is not replaced.
int judge_exchanged(int from_dir, const char* from, int to_dir, const char* to, const struct stat& folder,
                    const struct stat& ours, const Looked& expected) {
  struct stat out {};
  door_step("look");
  exchange_step(2, to_dir, to);
  const int look = ::fstatat(from_dir, from, &out, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : error_now();
  if (look == ENOENT) return 0;  // taken away from the scratch name by another: the new file is in place
  // (Another run of this user's that put its own file there meanwhile: a file this run may replace.)
  const bool same = look == 0 && (same_file(out, expected.dev, expected.ino) ||
                                  (S_ISREG(out.st_mode) && mine(out)));
  if (same) {
    door_step("unlink");
    exchange_step(3, to_dir, to);
    const int removed = remove_as_looked_at(from_dir, from, out.st_dev, out.st_ino, true);
    // (ESTALE: the scratch name leads elsewhere now; the old file is gone from it.)
    if (removed == 0 || removed == ESTALE) return 0;
    // The old file cannot go: put back, so that the target is as it was and the run says why.
    door_step("rename");
    exchange_step(4, to_dir, to);
    return put_back_over(from_dir, from, to_dir, to, ours, removed);
  }
  // What came out is not the file looked at (or the look failed: nothing is known of it): it goes back
  // to its name, and the run says why (the look's own error where it failed).
  door_step("rename");
  exchange_step(4, to_dir, to);
  if (again([&] { return ::renameat2(from_dir, from, to_dir, to, RENAME_EXCHANGE); }) != 0) {
    // No way back: the target is the new file, and what came out stays under the scratch name, which
    // the end of the run says.
    left_under(from_dir, from, to_dir, to);
    return 0;
  }
  if (look != 0) return look;
  return others_in(folder, out) ? EPERM : ESTALE;
}

// A file system that cannot exchange: the check and the rename are two steps there; such a file system
// has one owner for all. Returns 0 or the error.
int rename_after_look(int from_dir, const char* from, int to_dir, const char* to, const struct stat& folder,
                      const Looked& expected) {
  struct stat now {};
  door_step("look");
  if (::fstatat(to_dir, to, &now, AT_SYMLINK_NOFOLLOW) == 0 && !same_file(now, expected.dev, expected.ino))
    return others_in(folder, now) ? EPERM : ESTALE;
  door_step("rename");
  return plain_rename(from_dir, from, to_dir, to);
}

// The answer of look_again where the rename is tried again.
constexpr int kTryAgain = -1;

// Looked at again: what is at the name now (nothing, or a file) is what the next try replaces
// (expected := it), unless it is another user's in a shared folder. Returns kTryAgain, or what ends the
// rename.
int look_again(int to_dir, const char* to, const struct stat& folder, Looked& expected) {
  struct stat now {};
  door_step("look");
  if (::fstatat(to_dir, to, &now, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return error_now();
    expected = Looked{};
    return kTryAgain;
  }
  if (others_in(folder, now)) return EPERM;
  // Only a file of this user's (another run's, put in place meanwhile) is replaced in its turn.
  if (!S_ISREG(now.st_mode) || !mine(now)) return ESTALE;
  expected = looked_from(now);
  return kTryAgain;
}

}  // namespace

int rename_over_looked_at(int from_dir, const char* from, int to_dir, const char* to, const Looked& was) {
  struct stat folder {};
  if (::fstatat(to_dir, "", &folder, AT_EMPTY_PATH) != 0) return error_now();
  // The new file, as it is under its scratch name before an exchange (the caller checked it is this
  // run's): the only file a put-back may remove from a private folder.
  struct stat ours {};
  // Only this user (and root) makes and changes names here, or the entry looked at is one the sticky bit
  // keeps from everyone else: the name is what was looked at.
  const bool others_make_names = another_users(folder) || (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  Looked expected = was;
  // A name that comes and goes under the rename (another run's file put in place meanwhile) is looked at
  // again a few times; one that keeps changing is not what was looked at.
  for (int attempt = 0; attempt < 8; ++attempt) {
    door_step("rename");
    if (!others_make_names || (expected.there && !swappable(folder, owner_of(expected))))
      return plain_rename(from_dir, from, to_dir, to);
    if (!expected.there) {
      if (again([&] { return ::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE); }) == 0) return 0;
      if (no_such_rename(errno)) return plain_rename(from_dir, from, to_dir, to);
      if (errno != EEXIST) return error_now();
    } else if (::fstatat(from_dir, from, &ours, AT_SYMLINK_NOFOLLOW) != 0) {
      return error_now();
    } else if (exchange_step(1, to_dir, to),
               again([&] { return ::renameat2(from_dir, from, to_dir, to, RENAME_EXCHANGE); }) == 0) {
      return judge_exchanged(from_dir, from, to_dir, to, folder, ours, expected);
    } else if (no_such_rename(errno)) {
      return rename_after_look(from_dir, from, to_dir, to, folder, expected);
    } else if (errno != ENOENT) {
      return error_now();
    }
    if (const int e = look_again(to_dir, to, folder, expected); e != kTryAgain) return e;
  }
  return ESTALE;
}

}  // namespace runtime
