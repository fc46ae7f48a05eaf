#include "runtime/files/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/text.h"

namespace runtime {

FileRead::~FileRead() {
  let_go();
}

void FileRead::let_go() {
  if (fd_ >= 0) ::close(fd_);  // only held: a failed close loses nothing
  fd_ = -1;
  name_.clear();
}

int FileRead::open_to_read(std::string_view name, FileRole role, int flags) {
  let_go();
  if (const int e = walk_to(name, true, place_); e != 0) return -e;
  const int fd = open_place(place_, role, flags);
  if (fd < 0) return fd;
  // A descriptor of its own, above the standard ones: the caller closes the one it reads.
  fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (fd_ < 0) {
    const int e = errno ? errno : EIO;
    ::close(fd);
    return -e;
  }
  name_ = std::string(rtrim(name));
  if (::fstat(fd_, &read_) != 0) read_ = {};
  return fd;
}

int FileRead::hold(std::string_view name) {
  let_go();
  if (const int e = walk_to(name, true, place_); e != 0) return e;
  const int fd = open_place(place_, FileRole::record, O_PATH);
  if (fd < 0) return -fd;
  fd_ = fd;
  name_ = std::string(rtrim(name));
  if (::fstat(fd_, &read_) != 0) read_ = {};
  return 0;
}

void FileRead::written_by_run() {
  struct stat now {};
  if (fd_ >= 0 && ::fstat(fd_, &now) == 0 && now.st_dev == read_.st_dev && now.st_ino == read_.st_ino) read_ = now;
}

namespace {
// What a share shows of a file besides its inode: sshfs keeps the inode number of a path when another
// mount replaces the file there, so a file replaced so differs from the one read in its size or its
// time of last write only (to the nanosecond).
bool same_content_time(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}
}  // namespace

std::string FileRead::no_longer() const {
  if (fd_ < 0) return "";
  struct stat held {}, now {};
  int e = ::fstat(fd_, &held) == 0 ? 0 : (errno ? errno : EIO);
  if (e == 0) e = look_in(place_, now);
  // A name that is a link was followed to the place held; the link itself may lead elsewhere by now,
  // which only a look along it tells (a look: it decides nothing the run does).
  if (e == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino && place_.path != name_) {
    Place again;
    e = walk_to(name_, true, again);
    if (e == 0) e = look_in(again, now);
  }
  if (e == 0 && (now.st_dev != held.st_dev || now.st_ino != held.st_ino))
    return name_ + " is no longer the file this run read (another file has that name now)";
  // The same inode, but not as it was read: written since (by what the lock does not keep out), or
  // another file under a share's kept inode number. (A hold that could not look records nothing.)
  if (e == 0 && read_.st_ino != 0 && !same_content_time(now, read_))
    return name_ + " is no longer the file this run read (it was written since, or another file has that name now)";
  if (e == 0) return "";
  if (e == ENOENT) return name_ + " is no longer the file this run read (nothing has that name now)";
  return name_ + " cannot be looked at again (" + std::strerror(e) + "); it may not be the file this run read";
}

}  // namespace runtime
