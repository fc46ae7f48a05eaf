#include "runtime/files/experiment_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "runtime/files/file_door.h"
#include "runtime/fio.h"
#include "runtime/files/move_aside.h"
#include "runtime/files/owner.h"
#include "runtime/files/replace.h"
#include "runtime/files/retry.h"
#include "runtime/files/run_folder.h"
#include "runtime/stop.h"
#include "runtime/files/system.h"
#include "runtime/text.h"
#include "runtime/files/units.h"

namespace runtime {

namespace {

// Each retry follows a holder that removed the lock file between this taker's open and its lock; more
// than a few in a row means the name keeps changing under the taker, which counts as in use.
constexpr int kAttempts = 64;

// How long a taker waits for a holder that excludes it. A holder that ends takes the lock alone for the
// moment it needs to remove the lock file; a run at work keeps it far longer than this.
constexpr std::chrono::milliseconds kEndingHolder{500};
constexpr std::chrono::milliseconds kPoll{2};

// The permission bits of a new lock file of the experiment file experiment: the experiment's own, with
// read for everyone when anyone but its owner may open it (or when this run is not its owner), since the
// lock file belongs to whoever made it; a new experiment's, 0666 less the umask.
mode_t lock_mode(const Place* experiment) {
  struct stat st {};
  // (Looked at in the folder the walk of its name holds; a walk that was refused has no experiment.)
  if (experiment) door_step("look");
  if (!experiment || look_in(*experiment, st) != 0 || kind_verdict(st.st_mode, FileRole::record) != 0) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
  }
  const mode_t bits = st.st_mode & 0666;
  const bool shared = (bits & 0066) != 0 || !mine(st);
  return bits | 0400 | (shared ? 0444 : 0);
}

// Makes a new lock file name in the directory with mode, never visible with fewer bits (the umask cuts
// the bits of a create, and another user's run finding the file in that moment could not open it): the
// file is made nameless in the folder, given its mode and then linked to its name. Where no nameless
// file is made (a file system without them, a folder without room) or it cannot be linked to its name
// (no /proc to link it from; a file system without links, FAT or an SMB share), the file is created at
// its name with the umask set aside for that one call (these programs run one thread). A file system
// without Unix modes keeps none (fchmod_where_kept): every file there has the bits of its mount.
// Returns the descriptor, or -1 with errno set (EEXIST: a file is at the name already).
int make_lock_file(int dir_fd, const std::string& name, mode_t mode) {
  const auto given_up = [](int fd) {
    const int e = errno ? errno : EIO;
    ::close(fd);  // nothing was written into it: nothing to lose
    errno = e;
    return -1;
  };
  int fd = again([&] { return ::openat(dir_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode); });
  if (fd >= 0) {
    if (fchmod_where_kept(fd, mode) != 0) return given_up(fd);
    lock_step(ExperimentLock::Step::created);
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (again([&] { return ::linkat(AT_FDCWD, self.c_str(), dir_fd, name.c_str(), AT_SYMLINK_FOLLOW); }) == 0)
      return fd;
    // ENOENT: no /proc (the folder itself is there: the nameless file was made in it); EPERM, ENOSYS,
    // EOPNOTSUPP, EXDEV: a file system that gives no file a second name.
    if (errno != ENOENT && errno != EPERM && errno != ENOSYS && errno != EOPNOTSUPP && errno != EXDEV)
      return given_up(fd);
    ::close(fd);
  }
  // No nameless file: the create at the name tells why (a lock file already there, a folder that
  // refuses new files), or makes the file.
  const mode_t mask = ::umask(0);
  fd = again([&] {
    return ::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_CREAT | O_EXCL,
                    mode);
  });
  const int e = errno;
  ::umask(mask);
  if (fd < 0) {
    errno = e;
    return -1;
  }
  lock_step(ExperimentLock::Step::created);
  // Made by this run's exclusive create: its owner is what the file system gives to what the run makes.
  if (struct stat made {}; ::fstat(fd, &made) == 0) learn_own_owner(made);
  // A default access list of the folder may still have taken bits away.
  if (fchmod_where_kept(fd, mode) != 0) {
    const int failed = errno ? errno : EIO;
    // The file this create made, while its name leads to it; one that stays is an empty lock file,
    // which the next run takes as it is.
    (void)remove_made_at(dir_fd, name.c_str(), fd);
    errno = failed;
    return given_up(fd);
  }
  return fd;
}

// Opens (creating when missing, with mode) the lock file name in the directory, never through a link.
// Returns the descriptor, or -1 with errno set; refused tells whether the folder refused to create the
// file where none was (no room for a lock file at all).
int open_lock_file(int dir_fd, const std::string& name, mode_t mode, bool& refused) {
  refused = false;
  // Read-only is enough for flock, and lets runs of other users lock a file this one created. Opening
  // never waits (a FIFO planted at the name).
  constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    int fd = make_lock_file(dir_fd, name, mode);
    if (fd >= 0) return fd;
    if (errno != EEXIST) {
      refused = errno == EACCES || errno == EPERM || errno == EROFS;
      return -1;
    }
    fd = again([&] { return ::openat(dir_fd, name.c_str(), kFlags); });
    if (fd >= 0) {
      struct stat st {};
      const int e = ::fstat(fd, &st) != 0 ? errno : kind_verdict(st.st_mode, FileRole::lock);
      if (e != 0) {
        ::close(fd);
        errno = e;
        return -1;
      }
      return fd;
    }
    if (errno == ENOENT) continue;  // removed by its last holder meanwhile
    // A lock file that is there but cannot be opened (another user's, without read for this one) is
    // never passed over: the caller stops with its error.
    if (errno != ELOOP) return -1;
    // A link at the name is never a lock file of a run: it goes as a name, while the name still leads
    // to the link looked at, and the file is made afresh. Another user's link in a shared folder
    // is not this run's to remove: it stays, and the run stops naming it (EPERM).
    struct stat st {};
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return -1;
    }
    if (!S_ISLNK(st.st_mode)) continue;  // changed meanwhile: looked at again
    const int e = remove_as_looked_at(dir_fd, name.c_str(), st.st_dev, st.st_ino);
    if (e != 0 && e != ESTALE) {
      errno = e;
      return -1;
    }
  }
  errno = ELOOP;
  return -1;
}

// Tries the lock operation on fd until it is taken or give_up_at has passed. Returns 0, EWOULDBLOCK, or
// the error of flock.
int lock_waiting(int fd, int operation, std::chrono::steady_clock::time_point give_up_at) {
  for (;;) {
    if (flock_retrying(fd, operation) == 0) return 0;
    const int e = errno == EAGAIN ? EWOULDBLOCK : errno;
    if (e != EWOULDBLOCK || std::chrono::steady_clock::now() >= give_up_at) return e;
    std::this_thread::sleep_for(kPoll);
  }
}

// The lock file of the experiment file whose links are resolved as final.
std::string lock_file_beside(std::string final) {
  if (final.ends_with(".EXP")) final.resize(final.size() - 4);
  return final + ".LCK";
}

}  // namespace

std::string lock_file_of(std::string_view file) {
  return lock_file_beside(final_target(rtrim(file)));
}

namespace {

// Takes the lock file name in the folder held as dir_fd (made with mode where missing) for operation,
// waiting until give_up_at for a holder that is ending. Returns 0 with fd := the locked lock file (the
// folder is listed once for what dead runs left there: remove_dead_asides_once), EWOULDBLOCK, or the
// error that kept it from being opened or locked (refused: the folder refused to create it where none
// was).
int hold_lock_file(int dir_fd, const std::string& name, mode_t mode, int operation,
                   std::chrono::steady_clock::time_point give_up_at, bool& refused, int& fd) {
  fd = -1;
  for (int renamed = 0;;) {
    door_step("create");
    const int opened = open_lock_file(dir_fd, name, mode, refused);
    if (opened < 0) return errno ? errno : EIO;
    lock_step(ExperimentLock::Step::opened);
    if (flock_retrying(opened, operation) == 0) {
      door_step("look");
      if (still_named(dir_fd, name.c_str(), opened)) {
        // What a run killed while it moved a name aside left in this folder goes now, before this run
        // makes any name of its own there (move_aside.h).
        remove_dead_asides_once(dir_fd);
        fd = opened;
        return 0;
      }
      // The holder before removed the file between the open and the lock: the name is another file now.
      ::close(opened);
      if (++renamed < kAttempts) continue;
      return EWOULDBLOCK;
    }
    const int e = errno == EAGAIN ? EWOULDBLOCK : errno;
    ::close(opened);
    if (e != EWOULDBLOCK || std::chrono::steady_clock::now() >= give_up_at) return e;
    // A holder that is ending has the lock alone only while it removes the name: then the name is free.
    std::this_thread::sleep_for(kPoll);
  }
}

// Gives up a lock file held as fd in the folder dir_fd under name: removed first where this holder can
// have it alone (see ExperimentLock::release), then closed.
void let_go_lock_file(int& dir_fd, int& fd, std::string& name, bool owner) {
  if (fd < 0) return;
  if (owner && flock_retrying(fd, LOCK_EX | LOCK_NB) == 0) {
    lock_step(ExperimentLock::Step::removing);
    // The lock file serves every user: the one this run holds alone goes whoever made it, as far as the
    // folder lets this user remove it, and only while its name still leads to the file held (the
    // removal looks at the name itself). What stays (another user's file in a sticky folder that only
    // root may remove, a name swapped meanwhile) is an empty lock file or none of this run's: nothing
    // to say.
    door_step("unlink");
    (void)remove_made_at(dir_fd, name.c_str(), fd);
  }
  // Nothing was ever written into it: closing it loses nothing.
  ::close(fd);
  ::close(dir_fd);
  fd = -1;
  dir_fd = -1;
  name.clear();
}

}  // namespace

int ExperimentLock::take(std::string_view file, ExperimentUse use, bool* no_room, bool for_run) {
  release();
  if (no_room) *no_room = false;
  failed_.clear();
  // A link planted in a shared folder, or a loop of links, is not followed: the lock is then the one
  // beside the name itself, and the run's own open of the experiment refuses it, naming it.
  // The run's own hold first holds the folder as the user spells it (run_folder.h: the run's folder), so
  // that the experiment's walk, its lock file's place and every later file of the run start there. The
  // experiment's name is then walked once: the folder it reaches holds the lock file.
  Place spelled;
  const bool side = for_run && walk_to(rtrim(file), false, spelled) == 0 && spelled.leaf != "." &&
                    spelled.leaf != "..";
  if (side) {
    hold_run_folder(rtrim(file), spelled);
    for_run_ = true;
  }
  Place at;
  const bool walked = walk_to(rtrim(file), true, at) == 0 && at.leaf != "." && at.leaf != "..";
  const std::string experiment = walked ? at.path : final_target(rtrim(file));
  const std::string lock_file = lock_file_beside(experiment);
  const std::size_t slash = lock_file.rfind('/');
  const std::string directory = slash == std::string::npos ? "."
                                : slash == 0               ? "/"
                                                           : lock_file.substr(0, slash);
  const std::string name = slash == std::string::npos ? lock_file : lock_file.substr(slash + 1);
  const int operation = (use == ExperimentUse::read ? LOCK_SH : LOCK_EX) | LOCK_NB;
  const auto give_up_at = std::chrono::steady_clock::now() + kEndingHolder;
  bool refused = false;
  int error = 0;
  // The folder serves only as the place of the lock file's name: a folder its user may write and search
  // but not list (mode 0333) holds a lock as any other.
  // The folder is reached through the door: a link of its path planted in a shared folder is not followed.
  const int dir_fd = walked ? at.folder_descriptor() : open_folder(directory);
  if (dir_fd < 0) error = -dir_fd;
  const mode_t mode = lock_mode(walked ? &at : nullptr);
  if (dir_fd >= 0) {
    int fd = -1;
    error = hold_lock_file(dir_fd, name, mode, operation, give_up_at, refused, fd);
    if (error == 0) {
      dir_fd_ = dir_fd;
      fd_ = fd;
      name_ = name;
      owner_ = ::getpid();
    } else {
      ::close(dir_fd);
      if (error == EWOULDBLOCK) return error;
    }
  }
  if (error != 0) {
    failed_ = lock_file;
    if (no_room) *no_room = refused;
    // Only a reader in a folder without room for a lock file goes on, and it still shares the lock of
    // the experiment file itself with the runs that reach it through other names.
    if (!refused || use != ExperimentUse::read) return error;
  }
  if (const int e = lock_experiment_file(experiment, walked ? &at : nullptr, operation, give_up_at); e != 0) {
    release();
    if (no_room) *no_room = false;
    if (e != EWOULDBLOCK) failed_ = experiment;
    return e;
  }
  // (A name that is no link is its own lock's name: nothing more to hold.)
  if (side && error == 0 && walked && at.path != spelled.path) {
    if (const int e = take_side_lock(spelled, mode, operation, give_up_at); e != 0) {
      release();
      return e;
    }
  }
  return error;
}

int ExperimentLock::take_side_lock(const Place& spelled, mode_t mode, int operation,
                                   std::chrono::steady_clock::time_point give_up_at) {
  // The side files (listing, profile and reflection files, scratch names) are in the run's folder,
  // beside the experiment's name as spelled; where that name is a link, its lock is where the link
  // leads, and a second run on the same name whose link leads elsewhere by then would take another lock
  // and write the same side files. So the run also holds NAME.LCK beside the name as spelled, unless it
  // is the very lock file taken already (no link).
  const std::string name = lock_file_beside(spelled.leaf);
  struct stat here {}, there {};
  const int folder = spelled.folder_descriptor();
  if (folder < 0) return -folder;
  if (dir_fd_ >= 0 && ::fstat(folder, &here) == 0 && ::fstat(dir_fd_, &there) == 0 && here.st_dev == there.st_dev &&
      here.st_ino == there.st_ino && name == name_) {
    ::close(folder);
    return 0;
  }
  bool refused = false;
  int fd = -1;
  const int e = hold_lock_file(folder, name, mode, operation, give_up_at, refused, fd);
  if (e != 0) {
    ::close(folder);
    // No lock file can be made beside the name (a folder that takes no new file): no run can take it,
    // and none can make a side file there either.
    if (refused) return 0;
    const std::string given(rtrim(spelled.path));
    const std::size_t slash = given.rfind('/');
    failed_ = (slash == std::string::npos ? std::string() : given.substr(0, slash + 1)) + name;
    return e;
  }
  side_dir_fd_ = folder;
  side_fd_ = fd;
  side_name_ = name;
  return 0;
}

int ExperimentLock::lock_experiment_file(const std::string& experiment, const Place* at, int operation,
                                         std::chrono::steady_clock::time_point give_up_at) {
  // Nothing to lock: no experiment yet (a new one has no other name), or no regular file that this run
  // may read (its own open says why). The door's open of a record file never waits (a FIFO) and keeps
  // nothing but a regular file.
  const int fd = at ? open_place(*at, FileRole::record, O_RDONLY | O_NOCTTY)
                    : open_by_role(experiment, FileRole::record, O_RDONLY | O_NOCTTY);
  if (fd < 0) {
    const int e = -fd;
    return e == ENOENT || e == EACCES || e == EPERM || e == ELOOP || e == ENOTDIR || e == EISDIR ||
                   e == EOPNOTSUPP || e == ENXIO
               ? 0
               : e;
  }
  owner_ = ::getpid();
  const int e = lock_waiting(fd, operation, give_up_at);
  if (e != 0) {
    ::close(fd);
    return e;
  }
  file_fd_ = fd;
  return 0;
}

void ExperimentLock::release() {
  if (for_run_) let_go_run_folders();
  for_run_ = false;
  // The experiment file's lock goes with its descriptor (an inherited one stays with the parent).
  if (file_fd_ >= 0) ::close(file_fd_);
  file_fd_ = -1;
  // Alone with the lock (a reader's shared hold becomes exclusive only when no one else holds it), the
  // name can go: whoever opens it afterwards makes a new file, and whoever opened it before finds it gone.
  // Whoever tries the lock in that moment waits for it (see take). A failed removal (another user's
  // file in a sticky folder) leaves an empty lock file, which the next run takes as it is. The lock
  // beside the name as spelled goes last, as it was taken last.
  const bool owner = (fd_ >= 0 || side_fd_ >= 0) && ::getpid() == owner_;
  let_go_lock_file(dir_fd_, fd_, name_, owner);
  let_go_lock_file(side_dir_fd_, side_fd_, side_name_, owner);
  owner_ = 0;
}

namespace {
// The run's own hold, never destroyed: the end of the run gives it up (release_run_lock), in the order
// run_program states, before the private folders of moves aside have their last removal.
ExperimentLock& run_hold() {
  static auto* hold = new ExperimentLock;
  return *hold;
}
void release_run_lock() {
  run_hold().release();
}
}  // namespace

void lock_experiment(std::string_view name, std::string_view file, ExperimentUse use) {
  // Held until the run ends: its last step, after every unit is closed and every other end step made,
  // gives it up.
  ExperimentLock& run_lock = run_hold();
  at_run_end(release_run_lock);
  bool no_room = false;
  const int error = run_lock.take(file, use, &no_room, true);
  if (error == 0) return;
  // No run can lock an experiment in a folder that holds no lock file; a run that only reads goes on.
  if (no_room && use == ExperimentUse::read) return;
  say_lock_refused(name, run_lock, error);
  stop("", kStopFailed);
}

void say_lock_refused(std::string_view name, const ExperimentLock& lock, int error) {
  if (error == EWOULDBLOCK) {
    write_unit(kUnitOut, "(3A)", {" The experiment ", rtrim(name), " is in use by another program"});
  } else {
    write_unit(kUnitOut, "(5A)",
               {" *** ERROR - Cannot lock the experiment with ", lock.failed_file(), ": ", std::strerror(error),
                " ***"});
    // A link of the path not followed, or what is no file at the lock's name, said in words.
    if (const std::string why = refused_name_in_words(lock.failed_file(), error); !why.empty())
      write_unit(kUnitOut, "(A)", {why});
  }
}

}  // namespace runtime
