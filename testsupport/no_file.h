// What is no file, made at a name for a test of what a run says of it.
#pragma once

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "testsupport/testsupport.h"

namespace testsupport {

// Makes at name what is no file, said in words as the runs say it: "a named pipe (FIFO)", "a character
// device" (a null device of its own; root only), "a socket" or "a folder". Whether it worked.
inline bool make_no_file(const std::string& name, const std::string& kind) {
  if (kind == "a named pipe (FIFO)") return ::mkfifo(name.c_str(), 0600) == 0;
  if (kind == "a character device") return ::mknod(name.c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0;
  if (kind == "a socket") return make_socket(name);
  return kind == "a folder" && ::mkdir(name.c_str(), 0700) == 0;
}

// What is at a name, never followed: its identity and kind (all zero where nothing is), to see that a
// run left it as it was.
struct Node {
  dev_t dev = 0;
  ino_t ino = 0;
  mode_t kind = 0;
  bool operator==(const Node&) const = default;
};
inline Node node_at(const std::string& name) {
  struct stat st {};
  if (::lstat(name.c_str(), &st) != 0) return {};
  return {st.st_dev, st.st_ino, st.st_mode & S_IFMT};
}

// Each kind make_no_file makes, with the cause a run gives when it finds it at a fixed scratch name
// (PLOTFL.TMP, NAME.NEW); the device only where mknod may be called (root).
struct NoFileKind {
  const char* kind;
  const char* error;
};
inline std::vector<NoFileKind> no_file_kinds_at_fixed_names() {
  std::vector<NoFileKind> kinds = {{"a named pipe (FIFO)", "File exists"}, {"a socket", "No such device or address"},
                                   {"a folder", "Is a directory"}};
  if (::geteuid() == 0) kinds.insert(kinds.begin() + 1, {"a character device", "File exists"});
  return kinds;
}

}  // namespace testsupport
