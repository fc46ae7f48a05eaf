// Inside the door (file_door.cpp, walk.cpp, identity.cpp, run_folder.cpp, move_aside.cpp, own_folder.cpp,
// dead_runs.cpp, folder_listing.cpp): the helpers its rooms share, the walk of a name above all. Nothing
// outside the door includes this; the rest of the runtime goes through file_door.h, run_folder.h,
// identity.h and move_aside.h.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>

#include "runtime/files/file_door.h"
#include "runtime/files/owner.h"
#include "runtime/files/retry.h"

namespace runtime::door_internal {

inline int error_now() {
  return errno ? errno : EIO;
}

// The process's own table in /proc: its links lead to what the process has open, which may be no path
// at all (a pipe, a socket); only the kernel follows them.
inline bool in_proc(const std::string& path) {
  return path.starts_with("/proc/");
}

// Moves a descriptor opened at 0, 1 or 2 above them (as close-on-exec), so that no file of the run is
// ever taken for the standard input, output or error. Returns the descriptor or -errno (fd closed).
inline int off_standard(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  const int e = error_now();
  ::close(fd);  // a duplicate of it stays open (or nothing was done with it)
  return moved >= 0 ? moved : -e;
}

// An open relative to a held folder, made again when a signal interrupts it, kept off 0-2.
inline int open_at(int dir, const std::string& leaf, int how, mode_t mode) {
  const int fd = again([&] { return ::openat(dir, leaf.c_str(), how, mode); });
  return fd < 0 ? -error_now() : off_standard(fd);
}

// Whether a folder, examined as folder, is shared: writable by every user (mode o+w), with the sticky bit
// (1777, as /tmp) or without it (0777). Without it any user may even rename what others put there, but a
// link planted there still turns the runner's write into one where its planter could never write: the
// rule is the same for both. A folder writable by its group only (g+w, o-w) is not shared: its users are
// trusted as its owner trusts them.
inline bool shared_folder(const struct stat& folder) {
  return (folder.st_mode & S_IWOTH) != 0;
}

// Whether the entry examined as entry of the folder examined as folder is another user's in a shared
// folder: one that belongs neither to the runner (owner.h: this user's) nor to the folder's owner (see
// others_name_at).
inline bool others_in(const struct stat& folder, const struct stat& entry) {
  return shared_folder(folder) && !mine(entry) && entry.st_uid != folder.st_uid;
}

// The door's walk hands on a place (file_door.h).
using Walked = Place;

// (walk.cpp) Walks name a component at a time from a held folder (the current one, or "/" for an absolute name;
// again "/" where an absolute link leads), each component held with O_PATH|O_NOFOLLOW: every symbolic
// link met, a folder of the path as well as the last name (when follow_last), is judged by the
// shared-folder rule before it is followed (EACCES, at.planted: at.path is then the name with that link
// not followed), and its text spliced into the rest of the name; 40 links are as many as the kernel
// follows (ELOOP). The last component is not looked at unless follow_last: it need not exist. Returns 0,
// or the error of the walk (at.path := the name walked so far and the rest unwalked). Where no link is
// met the folders are opened with one call (open_folders_at_once; at_once false: never), from the start
// and again after each link followed; where one is met, those above it are so opened all the same, and
// the link itself is walked as a component, judged.
int walk(std::string_view name, bool follow_last, Walked& at, bool at_once = true);

// What is at the name walked itself (no link followed), as fstatat says.
int look_at(const Walked& at, struct stat& st);

// The same, from the look the walk made at the last name where it made one (no second call); for a
// caller that looks right after its walk, with nothing done in between.
int look_at_walked(const Walked& at, struct stat& st);

// (identity.cpp) The path the process's own table gives for the descriptor fd ("" where /proc is not mounted): where
// the file really is, whatever name reached it.
std::string path_of(int fd);

// Holds the folder of at.path where the run holds that folder already (its text, made plain, is one the
// run's folder was held under): at := that folder, pos := the last name. Where the name followed to its
// end (follow_last) is the run's folder itself ("a/b" with "a/b/" held), that folder is the place (pos
// := the end: the folder itself). (run_folder.cpp)
bool held_run_folder(Walked& at, std::size_t& pos, bool follow_last);

}  // namespace runtime::door_internal
