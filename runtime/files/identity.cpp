// Identity: is this the file held, and where is it now (identity.h says the rule).
#include "runtime/files/identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "runtime/files/door_internal.h"
#include "runtime/files/file_door.h"
#include "runtime/files/owner.h"
#include "runtime/text.h"

namespace runtime {

namespace door_internal {

std::string path_of(int fd) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  std::vector<char> buffer(PATH_MAX + 1);
  const ssize_t n = ::readlink(self.c_str(), buffer.data(), buffer.size() - 1);
  return n > 0 ? std::string(buffer.data(), static_cast<std::size_t>(n)) : std::string();
}

}  // namespace door_internal

using namespace door_internal;

bool same_file(const struct stat& st, dev_t dev, ino_t ino) {
  return st.st_dev == dev && st.st_ino == ino;
}

bool same_identity(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// On success planted is left false; it is set only when the walk fails and marks what it reached
// as planted, so a caller can tell a refused link from a missing file.
int look_by_walk(std::string_view name, struct stat& st, bool* planted) {
  Place at;
  const int e = walk_to(std::string(rtrim(name)), true, at);
  if (planted) *planted = e != 0 && at.planted;
  return e != 0 ? e : look_walked(at, st);
}

bool same_file(std::string_view a, std::string_view b) {
  struct stat sa {}, sb {};
  // Either name that cannot be looked at makes the answer false, not an error: only two existing
  // files can be one.
  if (look_by_walk(a, sa) != 0 || look_by_walk(b, sb) != 0) return false;
  return same_identity(sa, sb);
}

bool file_is(std::string_view name, dev_t dev, ino_t ino) {
  struct stat st {};
  return look_by_walk(name, st) == 0 && st.st_dev == dev && st.st_ino == ino;
}

bool still_named(int dir_fd, const char* name, int fd) {
  struct stat by_name {
  }, by_fd{};
  // AT_SYMLINK_NOFOLLOW compares the entry itself, so a link under name that leads to the file
  // held does not count as that file.
  return ::fstatat(dir_fd, name, &by_name, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &by_fd) == 0 &&
         by_name.st_dev == by_fd.st_dev && by_name.st_ino == by_fd.st_ino;
}

bool still_named(const std::string& name, int fd) {
  struct stat held {}, named {};
  Place at;
  return ::fstat(fd, &held) == 0 && walk_to(name, true, at) == 0 && look_in(at, named) == 0 &&
         same_identity(held, named);
}

std::string from_here(const std::string& path) {
  std::vector<char> here(PATH_MAX + 1);
  // Where getcwd fails, cwd is empty and the path is returned whole.
  const std::string cwd = ::getcwd(here.data(), here.size()) ? here.data() : "";
  if (cwd.empty()) return path;
  // The "/" in the prefix test keeps a sibling out: with cwd "/home/u/run", "/home/u/run/SIREF.PS"
  // gives "SIREF.PS", but "/home/u/running/x" stays whole.
  if (path == cwd) return "";
  return path.starts_with(cwd + "/") ? path.substr(cwd.size() + 1) : path;
}

std::string path_in_words(int dir_fd, const std::string& entry) {
  const std::string folder = path_of(dir_fd);
  if (folder.empty()) return entry;
  const std::string here = from_here(folder);
  // An empty here means the folder is the current one, where the entry alone names it.
  return here.empty() ? entry : here + "/" + entry;
}

std::string replaced_in_words(int to_dir, const char* to) {
  const std::string target = path_in_words(to_dir, to);
  return "The file " + target + " held before this run";
}

std::string held_in_words(int fd, const std::string& fallback) {
  // A file whose last name is gone has no place to name (its link count says so, not its path's text).
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_nlink == 0) return fallback;
  const std::string path = path_of(fd);
  if (path.empty()) return fallback;
  const std::string here = from_here(path);
  // The held file being the current folder itself gives the whole path rather than "".
  return here.empty() ? path : here;
}

std::string what_in_words(const struct stat& file) {
  // Only a folder's owner is looked at: any other kind of file gets the same words.
  if (!S_ISDIR(file.st_mode)) return ", another user's file";
  return mine(file) ? ", a folder" : ", another user's folder";
}

}  // namespace runtime
