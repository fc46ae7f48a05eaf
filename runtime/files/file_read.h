// A file the run reads under a name, held so that what a line says of it at the end is what the run
// checked. The lock keeps other runs of this machine's mounts away from an experiment, but a run on
// another mount of a share, or a user's command, may remove or replace the file meanwhile: a line that
// says the file "is unchanged" or "is kept" is said only after the name, looked at again through the
// folder its walk held (never walked again), is found to lead to the very file the run opened (fstat of
// the descriptor held), of the same size and time of last write as when it was opened (a share may keep an
// inode number for another file at the path); otherwise the line says that the name no longer leads there.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "runtime/files/file_door.h"

namespace runtime {

class FileRead {
 public:
  FileRead() = default;
  ~FileRead();
  FileRead(const FileRead&) = delete;
  FileRead& operator=(const FileRead&) = delete;

  // Opens name (trailing blanks cut) for role with flags as open_by_role does (the walk, its links
  // followed, and the open through the folder it holds), and holds that place and a descriptor of its
  // own of what was opened. Returns the descriptor, the caller's to read and close, or -errno (nothing
  // is held then).
  int open_to_read(std::string_view name, FileRole role, int flags);
  // Holds what name leads to now (O_PATH, nothing opened for reading), for a file the run reads through
  // a unit or by its name: 0 or the error (nothing is held then).
  int hold(std::string_view name);

  // "" where the name still leads to the file held, or where nothing is held; else the words of what is
  // true instead, for the caller to finish with what of the run is kept: "SICOR.EXP is no longer the
  // file this run read (nothing has that name now)", "... (another file has that name now)", or where
  // the look itself fails, "SICOR.EXP cannot be looked at again (Input/output error); it may not be the
  // file this run read".
  std::string no_longer() const;
  // The run itself has written the file held (put its content back in place): what it holds now is
  // what later looks compare with, while it is still the file held.
  void written_by_run();

 private:
  void let_go();
  std::string name_;
  Place place_;
  int fd_ = -1;
  struct stat read_ {};  // the file as it was opened or held (its size and time of last write)
};

}  // namespace runtime
