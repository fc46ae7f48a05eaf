#include "experiment_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fio.h"
#include "replace.h"
#include "stop.h"
#include "text.h"
#include "units.h"

namespace runtime {

namespace {

// Each retry follows a holder that removed the lock file between this taker's open and its lock; more
// than a few in a row means the name keeps changing under the taker, which counts as in use.
constexpr int kAttempts = 64;

// Opens (creating when missing) the lock file name in the directory, never through a link. Returns the
// descriptor, or -1 with errno set.
int open_lock_file(int dir_fd, const std::string& name) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // Read-only is enough for flock, and lets runs of other users lock a file this one created. Opening
    // never waits (a FIFO planted at the name).
    const int fd =
        ::openat(dir_fd, name.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd >= 0) {
      struct stat st {};
      const int e = ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
      if (e != 0) {
        ::close(fd);  // opened for reading only: nothing to lose
        errno = e;
        return -1;
      }
      return fd;
    }
    if (errno == EINTR) continue;
    if (errno != ELOOP) return -1;
    // A link at the name is never a lock file of a run: it goes as a name, and the file is made afresh.
    if (::unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT) return -1;
  }
  errno = ELOOP;
  return -1;
}

}  // namespace

std::string lock_file_of(std::string_view file) {
  std::string_view base = rtrim(file);
  if (base.ends_with(".EXP")) base.remove_suffix(4);
  return std::string(base) + ".LCK";
}

int ExperimentLock::take(std::string_view file, ExperimentUse use) {
  release();
  const std::string lock_file = lock_file_of(file);
  const std::size_t slash = lock_file.rfind('/');
  const std::string directory = slash == std::string::npos ? "."
                                : slash == 0               ? "/"
                                                           : lock_file.substr(0, slash);
  const std::string name = slash == std::string::npos ? lock_file : lock_file.substr(slash + 1);
  const int dir_fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return errno ? errno : EIO;
  const int operation = (use == ExperimentUse::read ? LOCK_SH : LOCK_EX) | LOCK_NB;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const int fd = open_lock_file(dir_fd, name);
    if (fd < 0) {
      const int e = errno ? errno : EIO;
      ::close(dir_fd);
      return e;
    }
    int locked = -1;
    do {
      locked = ::flock(fd, operation);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      const int e = errno == EAGAIN ? EWOULDBLOCK : errno;
      ::close(fd);
      ::close(dir_fd);
      return e;
    }
    if (still_named(dir_fd, name.c_str(), fd)) {
      dir_fd_ = dir_fd;
      fd_ = fd;
      name_ = name;
      owner_ = ::getpid();
      return 0;
    }
    // The holder before removed the file between the open and the lock: the name is another file now.
    ::close(fd);
  }
  ::close(dir_fd);
  return EWOULDBLOCK;
}

void ExperimentLock::release() {
  if (fd_ < 0) return;
  // Alone with the lock (a reader's shared hold becomes exclusive only when no one else holds it), the
  // name can go: whoever opens it afterwards makes a new file, and whoever opened it before finds it gone.
  // A failed removal leaves an empty lock file, which the next run takes as it is.
  if (::getpid() == owner_ && ::flock(fd_, LOCK_EX | LOCK_NB) == 0 &&
      still_named(dir_fd_, name_.c_str(), fd_))
    ::unlinkat(dir_fd_, name_.c_str(), 0);
  // Both were opened for reading only: closing them loses nothing.
  ::close(fd_);
  ::close(dir_fd_);
  fd_ = -1;
  dir_fd_ = -1;
  name_.clear();
  owner_ = 0;
}

void lock_experiment(std::string_view name, std::string_view file, ExperimentUse use) {
  // Held until the process ends: the run's last step, after every unit is closed, gives it up.
  static ExperimentLock run_lock;
  const int error = run_lock.take(file, use);
  if (error == 0 || error == EACCES || error == EPERM || error == EROFS) return;
  if (error == EWOULDBLOCK) {
    write_unit(kUnitOut, "(3A)", {" The experiment ", rtrim(name), " is in use by another program"});
  } else {
    write_unit(kUnitOut, "(5A)",
               {" *** ERROR - Cannot lock the experiment with ", lock_file_of(file), ": ",
                std::strerror(error), " ***"});
  }
  stop("", kStopFailed);
}

}  // namespace runtime
