// The one listing of a folder. The rule: its entries are read (getdents64) through a descriptor and every
// read's answer is looked at: only a read that gives nothing ends the listing, and one that fails makes
// it no listing at all (false), so that nothing is decided on a part of a listing.
#include <dirent.h>  // (struct dirent64: what getdents64 gives)
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "runtime/files/aside_internal.h"
#include "runtime/files/door_internal.h"
#include "runtime/files/retry.h"

namespace runtime {

using namespace door_internal;
using namespace aside_internal;

namespace {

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

}  // namespace

namespace aside_internal {

bool names_in(int dir_fd, bool (*keep)(std::string_view), std::vector<std::string>& names) {
  const int list_fd = again([&] { return ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (list_fd < 0) return false;
  const bool whole = list_held(list_fd, keep, names);
  ::close(list_fd);  // (only read: nothing is lost with its close)
  return whole;
}

bool held_names(int fd, bool (*keep)(std::string_view), std::vector<std::string>& names) {
  if (again([&] { return ::lseek(fd, 0, SEEK_SET); }) != 0) return false;
  return list_held(fd, keep, names);
}

}  // namespace aside_internal

}  // namespace runtime
