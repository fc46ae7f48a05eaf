// Identity: is this the file held, and where is it now. A file is the same file only by its identity
// (device and inode), never by the text of a path: a name may lead elsewhere a moment after a look, and
// a folder may be named "x (deleted)". Where a file is now is told by the process's own table
// (/proc/self/fd), relative to the current folder where it is inside it; where that table cannot say,
// the caller's fallback is said instead. These are looks only: nothing here removes, renames or writes.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

namespace runtime {

// Whether the file examined as st is the file dev, ino.
bool same_file(const struct stat& st, dev_t dev, ino_t ino);

// Whether two files examined are one file (one file under two names or links counts).
bool same_identity(const struct stat& a, const struct stat& b);

// What the name leads to, its links followed, looked at through the door's walk (which starts in the run's
// folder where the name is spelled through it; trailing blanks ignored), as stat says: 0 with st, or the
// error. A link of its path that the door does not follow is no missing file (planted := true): its open
// says why it is refused.
int look_by_walk(std::string_view name, struct stat& st, bool* planted = nullptr);

// Whether both names exist and are the same file on disk (one file under two names or links counts).
// Each looks at what the name leads to through the door's walk (trailing blanks ignored), never by a path.
bool same_file(std::string_view a, std::string_view b);
// Whether name leads to the file dev, ino (its links followed; trailing blanks ignored).
bool file_is(std::string_view name, dev_t dev, ino_t ino);

// Whether name, in the folder dir_fd (AT_FDCWD: the current one), still refers to the file open on fd
// (not followed if it is a link).
bool still_named(int dir_fd, const char* name, int fd);
// Whether name refers now to the file that fd holds (the name walked by the door, its links followed).
bool still_named(const std::string& name, int fd);

// A path as the process's table gives it, relative to the current folder where it is inside it ("" for
// the current folder itself), else as it is.
std::string from_here(const std::string& path);

// The path of entry in the folder held as dir_fd for a message: relative to the current folder where it
// is inside it; the entry alone where the process's table cannot say (no /proc).
std::string path_in_words(int dir_fd, const std::string& entry);

// What a file that an exchange took out of to (in the folder to_dir) and that could go nowhere is:
// "The file <to> held before this run".
std::string replaced_in_words(int to_dir, const char* to);

// Where the file or folder held as fd is now, for a line: its path relative to the current folder where
// it is inside it, else its whole path; fallback where the process's table cannot say (no /proc) or the
// file is gone (its last name removed).
std::string held_in_words(int fd, const std::string& fallback);

// What a name that a stopped run moved aside is, for the line that says where it went: ", another
// user's file", ", a folder" (this user's) or ", another user's folder".
std::string what_in_words(const struct stat& file);

}  // namespace runtime
