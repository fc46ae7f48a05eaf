#include "runtime/files/run_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

#include "runtime/files/door_internal.h"
#include "runtime/files/file_door.h"
#include "runtime/text.h"

namespace runtime {

using namespace door_internal;

namespace {

// The folders the run holds for the whole run (hold_run_folder, run_folder.h says which names they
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

}  // namespace

namespace door_internal {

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

}  // namespace door_internal

void hold_run_folder(std::string_view name, const Place& folder) {
  // Only a folder the walk reached by names (no link of the process's own table, none refused), and only
  // one named by a path with a folder in it: the current folder is the process's own already.
  const std::string text = plain_folder(rtrim(name));
  if (folder.planted || folder.kernel_follows || in_proc(std::string(rtrim(name))) || text.empty()) return;
  // Held already under that text (the start-up holds it before the lock's walk): every walk of a name
  // spelled through it starts there, folder's too, so it is that very folder.
  for (const RunFolder& f : run_folders())
    if (f.text == text) return;
  const int fd = folder.folder_descriptor();
  if (fd < 0) return;
  run_folders().push_back({text, fd});
}

int hold_run_folder_of(std::string_view name) {
  Place folder;
  int error = walk_to(rtrim(name), false, folder);
  // The walk holds the last folder of the path without asking what it is: a file there is no folder.
  struct stat st {};
  if (error == 0 && folder.dir != AT_FDCWD && ::fstat(folder.dir, &st) == 0 && !S_ISDIR(st.st_mode)) error = ENOTDIR;
  if (error == 0 && folder.leaf != "." && folder.leaf != "..") hold_run_folder(name, folder);
  return error;
}

void let_go_run_folders() {
  for (RunFolder& f : run_folders()) ::close(f.fd);
  run_folders().clear();
}

}  // namespace runtime
