// Moving a name aside: a name of a folder that others may change is removed, or replaced by a rename,
// only while it is still the file that was looked at. The rule: the name is first moved into a private
// folder of the run's own (own_folder.cpp), where no one else may change anything, and only what arrives
// there is judged: the file looked at goes; anything else goes back under its name, never over what is
// there now. A rename over a name exchanges, and judges what came out the same way. What can neither go
// nor go back stays where its owner reaches it, and the stop's record says where (stop_lines.h).
#include "runtime/files/move_aside.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/files/aside_internal.h"
#include "runtime/files/door_internal.h"
#include "runtime/files/file_door.h"
#include "runtime/files/identity.h"
#include "runtime/files/owner.h"
#include "runtime/files/retry.h"
#include "runtime/files/stop_lines.h"
#include "runtime/text.h"

namespace runtime {

using namespace door_internal;
using namespace aside_internal;

namespace {

// Whether another user may swap names at the entry examined as entry of the folder examined as folder:
// one who may write the folder (its owner, its group, everyone), where the sticky bit does not keep the
// entry from everyone but its owner and the folder's. (Root, who may change any name anyway, is no one
// to guard against: owner.h.)
bool swappable(const struct stat& folder, const struct stat& entry) {
  if (!another_users(folder) && (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0) return false;
  if ((folder.st_mode & S_ISVTX) != 0) return another_users(entry) || another_users(folder);
  return true;
}

// What a look recorded (its owner and device), as whose() examines it.
struct stat owner_of(const Looked& looked) {
  struct stat st {};
  st.st_uid = looked.uid;
  st.st_dev = looked.dev;
  return st;
}

// The last component of a name given relative to a folder (the name itself where it has no folder).
const char* leaf_of(const char* name) {
  const char* slash = std::strrchr(name, '/');
  return slash != nullptr && slash[1] != '\0' ? slash + 1 : name;
}

// A file that a step of this run could neither remove nor put back, where it is now: in the private
// folder of a move aside, or (the exchange back of a rename failing) under the run's scratch name. Its
// line is in the stop's record (stop_lines.h), said once, by its caller (kept_aside) or at the end of the
// run, and makes the run end unfinished. The list is never destroyed: a step of the run's very end may
// still add to it.
struct Kept {
  std::string name;    // the name it had, in its folder
  std::string folder;  // the private folder it is in now, beside that name ("" for none)
  std::string where;   // where it is now, for its line
  int folder_fd = -1;  // the private folder, held while the file may still go back from there
  int parent_fd = -1;  // the folder that holds the private folder (its own descriptor)
  int line = 0;        // its line in the stop's record
};

// The line of a kept file: what it is ("SIREF.PS", "The file SISC.S01 held before this run") and where.
std::string kept_line(const std::string& what, const std::string& where) {
  return what + " could be neither removed nor put back; it is now " + where;
}

std::vector<Kept>& kept_files() {
  static auto* kept = new std::vector<Kept>;
  return *kept;
}

// The entry of kept_files that the latest move aside made (-1: it kept nothing).
int& latest_kept() {
  static int latest = -1;
  return latest;
}

}  // namespace

namespace aside_internal {

std::vector<AsideFolder>& pending_asides() {
  static auto* pending = new std::vector<AsideFolder>;
  return *pending;
}

void say_at_end(std::string line) {
  keep_stop_line_once(StopLine::kept, std::move(line));
}

}  // namespace aside_internal

void say_at_run_end(std::string line) {
  say_at_end(std::move(line));
}

namespace {

// Removes the emptied private folder f (remove_held_folder). Returns true when it is gone or no longer
// this run's to remove (renamed away by another user: said at the end of the run with where it is now);
// false when the removal failed (the caller keeps it for another try).
bool try_removal(AsideFolder& f, int& error) {
  // The mark goes last but one: a folder left without it is empty, which any later clean-up removes.
  error = remove_run_mark(f.fd);
  if (error == 0) error = remove_held_folder(f.parent, f.name.c_str(), f.fd);
  if (error == 0) return true;
  if (error == EXDEV) {
    say_at_end("The private folder " + f.name + " of this run was renamed by another user; it is now " +
               held_in_words(f.fd, f.name) + ", and the folder removed under its name was not this run's");
    return true;
  }
  if (error != ESTALE) return false;
  struct stat held {};
  if (::fstat(f.fd, &held) == 0 && held.st_nlink > 0)
    say_at_end("The private folder " + f.name + " of this run was renamed by another user; it is now " +
               held_in_words(f.fd, f.name));
  return true;
}

// Each pending private folder's removal made again; what fails once more stays in the list (last: the
// end of the run says it).
void retry_pending(bool last) {
  std::vector<AsideFolder> left;
  std::vector<AsideFolder> now;
  now.swap(pending_asides());
  for (AsideFolder& f : now) {
    if (f.fd < 0) {  // made but never opened: taken as a dead run's would be, its lock free
      sweep_dead_folder(f.parent, f.name, CameFrom{});
      f.close_all();
      continue;
    }
    int error = 0;
    if (try_removal(f, error)) {
      f.close_all();
      continue;
    }
    if (last) {
      say_at_end("The private folder " + path_in_words(f.parent, f.name) + " of this run could not be removed (" +
                 std::strerror(error) + ")");
      f.close_all();
      continue;
    }
    left.push_back(f);
  }
  for (AsideFolder& f : pending_asides()) left.push_back(f);  // (added by a sweep made meanwhile)
  pending_asides().swap(left);
}

void drop_aside_folder(AsideFolder& f) {
  int error = 0;
  if (try_removal(f, error)) {
    f.close_all();
    return;
  }
  pending_asides().push_back(f);  // tried again at the next move aside and at the end of the run
  f = AsideFolder{};
}

// Removes the entry name of the folder dir_fd when it is the file dev, ino as it is looked at now: 0 (also
// when it is gone), ESTALE (another file there, which stays) or the error of the removal.
int unlink_if_same(int dir_fd, const char* name, dev_t dev, ino_t ino) {
  struct stat st {};
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : error_now();
  if (!same_file(st, dev, ino)) return ESTALE;
  const int removed = again([&] { return ::unlinkat(dir_fd, name, 0); });
  return removed == 0 || errno == ENOENT ? 0 : error_now();
}

}  // namespace

int others_name_at(int dir_fd, const char* name) {
  struct stat folder {}, st{};
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  const bool examined = ::fstatat(dir_fd, "", &folder, AT_EMPTY_PATH) == 0;
  return examined && others_in(folder, st) ? EPERM : 0;
}

int open_unnamed(std::string_view folder, mode_t mode, int* removal) {
  if (removal) *removal = 0;
  const int fd = open_nameless(folder, mode);
  // (A file system without nameless files says so with one of these.)
  if (fd >= 0 || (fd != -EOPNOTSUPP && fd != -EISDIR && fd != -EINVAL)) return fd;
  // A file of a name of its own, made in the folder held and removed again there at once, while the
  // name still leads to it (another user's swapped in at it stays).
  const int dir = open_folder(folder, O_PATH);
  if (dir < 0) return dir;
  static unsigned serial = 0;
  int made = -EEXIST;
  std::string leaf;
  // A name taken already (by another run, or put there to stand in the way) is passed over.
  for (int tries = 0; tries < 100 && made == -EEXIST; ++tries) {
    leaf = ".zelm" + std::to_string(::getpid()) + "_" + std::to_string(++serial);
    made = open_at(dir, leaf, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  }
  if (made >= 0) {
    door_step("unlink");
    const int e = remove_made_at(dir, leaf.c_str(), made);
    if (removal) {
      *removal = e;
    } else if (e != 0) {
      ::close(made);
      made = -e;
    }
  }
  ::close(dir);
  return made;
}

int no_new_file(const std::string& folder) {
  const auto says_no_room = [](int e) {
    return e == EACCES || e == EPERM || e == EROFS || e == ENOSPC || e == EDQUOT ? e : 0;
  };
  // Where the name of a file made for the attempt cannot be removed again, an empty file of no run's
  // stays, which harms nothing: the answer is the attempt's.
  int removal = 0;
  const int fd = open_unnamed(folder, 0600, &removal);
  if (fd < 0) return says_no_room(-fd);
  ::close(fd);  // nameless (or no longer named) and empty: it goes with its descriptor
  return 0;
}

namespace {

// The answer of removed_without_aside where the name must go through a private folder.
constexpr int kGoesAside = -1;

// Looks at the name and its folder before its removal: where that settles it (gone, not the file looked
// at, another user's, or a name that only this user changes, removed at once) returns 0 or the error,
// else kGoesAside.
int removed_without_aside(int dir_fd, const char* name, dev_t dev, ino_t ino, bool own) {
  struct stat folder {}, st{};
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : error_now();
  if (!same_file(st, dev, ino)) return ESTALE;
  const bool examined = ::fstatat(dir_fd, "", &folder, AT_EMPTY_PATH) == 0;
  if (!examined) return error_now();
  if (!own && others_in(folder, st)) return EPERM;
  // Only this user (and root) changes names here: the name is what was just looked at.
  if (!swappable(folder, st))
    return again([&] { return ::unlinkat(dir_fd, name, 0); }) == 0 || errno == ENOENT ? 0 : error_now();
  return kGoesAside;
}

// One removal of a name through a private folder (remove_as_looked_at): moved into it, removed there
// while it is what was looked at, else put back under its name.
struct AsideRemoval {
  AsideRemoval(int dir_fd, const char* name, dev_t dev, ino_t ino)
      : dir_fd(dir_fd), name(name), dev(dev), ino(ino), inside(leaf_of(name)) {}
  int dir_fd;
  const char* name;
  dev_t dev;
  ino_t ino;
  const char* inside;  // its name in the private folder
  AsideFolder aside;
  bool this_moves = false;  // a private folder of this move's own (removed after it), not the run's own

  // The run's own folder of the name's folder serves every name moved aside there; where it holds that
  // name already (a file kept there, or the run's own scratch file of that name), a private folder of
  // this move's own does, removed after it. Whether one is held.
  bool hold_folder() {
    if (own_folder_in(dir_fd, aside) != 0) return false;
    struct stat taken {};
    if (::fstatat(aside.fd, inside, &taken, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) {
      if (make_aside_folder(dir_fd, aside) != 0) return false;
      this_moves = true;
    }
    return true;
  }

  // What is done with the folder after the move: the run's own folder stays for the next one.
  void done() {
    if (this_moves) drop_aside_folder(aside);
  }

  int move_and_remove(bool& settled);
  bool put_back();
};

// The name moved into the private folder and, where what arrived there is what was looked at, removed
// there. Returns 0 or the error where that settles the removal (settled), else the cause for which what
// arrived stays there (it goes back: put_back).
int AsideRemoval::move_and_remove(bool& settled) {
  settled = true;
  const int folder_fd = aside.fd;
  aside_step(1, dir_fd, name);
  if (again([&] { return ::renameat2(dir_fd, name, folder_fd, inside, RENAME_NOREPLACE); }) != 0) {
    const int e = error_now();
    done();
    if (e == ENOENT) return 0;
    if (e != EINVAL && e != ENOSYS && e != EOPNOTSUPP && e != EXDEV) return e;
    return unlink_if_same(dir_fd, name, dev, ino);
  }
  aside_step(2, dir_fd, name);
  // A look that fails (a failing disk) is that failure, with its cause: nothing is known of what was
  // moved, which is put back as anything else is.
  struct stat moved {};
  const int look = ::fstatat(folder_fd, inside, &moved, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : error_now();
  if (look == ENOENT) {  // nobody else changes the private folder: nothing arrived there
    done();
    return 0;
  }
  const bool same = look == 0 && same_file(moved, dev, ino);
  aside_step(3, dir_fd, name);
  if (same && again([&] { return ::unlinkat(folder_fd, inside, 0); }) == 0) {
    done();
    return 0;
  }
  settled = false;
  return look != 0 ? look : same ? error_now() : ESTALE;
}

// Put back under its name, never over what is there now: moved back, else (a move that failed) given its
// name again as a second name and then taken out of the private folder. Whether it is under its name.
bool AsideRemoval::put_back() {
  const int folder_fd = aside.fd;
  aside_step(4, dir_fd, name);
  if (again([&] { return ::renameat2(folder_fd, inside, dir_fd, name, RENAME_NOREPLACE); }) == 0) {
    done();
    return true;
  }
  if (again([&] { return ::linkat(folder_fd, inside, dir_fd, name, 0); }) != 0) return false;
  // Under its name again. Should its second name in the private folder not go, the run's own folder is
  // emptied at the end of the run, and a folder of this move's own is let go unlocked and swept at the
  // end of the run as a dead run's (sweep_dead_aside): that name goes there, never the file under its
  // own.
  if (again([&] { return ::unlinkat(folder_fd, inside, 0); }) == 0) {
    done();
  } else if (this_moves) {
    ::close(aside.fd);
    aside.fd = -1;
    pending_asides().push_back(aside);
  }
  return true;
}

}  // namespace

int remove_as_looked_at(int dir_fd, const char* name, dev_t dev, ino_t ino, bool own) {
  if (!pending_asides().empty()) retry_pending(false);
  if (const int e = removed_without_aside(dir_fd, name, dev, ino, own); e != kGoesAside) return e;
  // Moved aside first, into a private folder of this run's own that no one else may change: what
  // arrives there is what the name held at that instant, and only that is judged. A folder that cannot
  // be made (no room for one, say), or a file system that cannot move a name without replacing what may
  // be at the other (FAT, an SMB share, some FUSE file systems, which give every file the one owner of
  // their mount): the name goes as looked at a moment ago, as the kernel's own removal would take it.
  latest_kept() = -1;
  AsideRemoval removal(dir_fd, name, dev, ino);
  if (!removal.hold_folder()) return unlink_if_same(dir_fd, name, dev, ino);
  bool settled = false;
  const int e = removal.move_and_remove(settled);
  if (settled || removal.put_back()) return e;
  AsideFolder& aside = removal.aside;
  const int folder_fd = aside.fd;
  const char* inside = removal.inside;
  const bool this_moves = removal.this_moves;
  // Neither: the file stays in the private folder, which becomes the user's (no later run removes it);
  // it is said with where it is, by the caller (kept_aside) or at the end of the run, which then ends
  // unfinished. Where even the change of mode fails, a later run's clean-up finds a folder of a run that
  // is gone and removes it: the name was on its way out. The folder stays held: a rename that exchanged
  // the file out of its target still puts it back from there (rename_over_looked_at).
  // (No longer the run's own folder there: a later need makes another.)
  if (!this_moves) detach_own_folder(folder_fd);
  if (again([&] { return ::fchmod(folder_fd, kKeptMode); }) == 0)
    (void)remove_run_mark(folder_fd);  // (the user's now: no run's to clean up)
  const std::string where = path_in_words(folder_fd, inside);
  kept_files().push_back(Kept{inside, aside.name, where, folder_fd, aside.parent,
                              keep_stop_line(StopLine::kept, kept_line(path_in_words(dir_fd, name), where))});
  latest_kept() = static_cast<int>(kept_files().size()) - 1;
  return e;
}

int remove_as_looked_at(const std::string& path, dev_t dev, ino_t ino, bool own) {
  // The folder held as the door's walk holds it (its links judged); the name itself is never followed.
  Walked at;
  if (const int e = walk(path, false, at); e != 0) return e;
  return remove_as_looked_at(at.dir, at.leaf.c_str(), dev, ino, own);
}

namespace {

// A scratch name of this run's whose removal failed: the folder that holds it and the file it named
// (dev, ino), held, with the file itself where the run holds it (its lock), until the end of the run.
struct PendingName {
  int dir = -1;
  std::string leaf;
  dev_t dev = 0;
  ino_t ino = 0;
  int held = -1;
};

// (Never destroyed, as the private folders pending: the run's last steps may still add to it.)
std::vector<PendingName>& pending_names() {
  static auto* pending = new std::vector<PendingName>;
  return *pending;
}

}  // namespace

void remove_at_end(int dir_fd, const std::string& name, dev_t dev, ino_t ino, int held_fd) {
  PendingName p;
  p.dir = own_folder(dir_fd);
  if (p.dir < 0) {
    // Its folder cannot be held: said at the end as it is.
    say_at_end("The scratch file " + name + " of this run could not be removed (" + std::strerror(-p.dir) + ")");
    return;
  }
  p.leaf = name;
  p.dev = dev;
  p.ino = ino;
  p.held = held_fd >= 0 ? ::fcntl(held_fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1) : -1;
  pending_names().push_back(std::move(p));
}

int remove_made_or_at_end(int dir_fd, const char* name, int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return error_now();
  const int e = remove_as_looked_at(dir_fd, name, st.st_dev, st.st_ino, true);
  if (e != 0 && e != ESTALE && e != EPERM) remove_at_end(dir_fd, name, st.st_dev, st.st_ino, fd);
  return e;
}

void end_run_asides() {
  // A scratch name whose removal failed on the way is removed now, while it still leads to the run's
  // file (another file there by now stays: the run's is gone from the name); one that still fails is
  // said, and the run ends unfinished.
  std::vector<PendingName> names;
  names.swap(pending_names());
  for (PendingName& p : names) {
    const int e = remove_as_looked_at(p.dir, p.leaf.c_str(), p.dev, p.ino, true);
    if (e != 0 && e != ESTALE) {
      keep_stop_line_once(StopLine::kept,
                          "The scratch file " + path_in_words(p.dir, p.leaf) + " of this run could not be removed (" +
                              std::strerror(e) + ")",
                          p.dev, p.ino);
    }
    ::close(p.dir);
    if (p.held >= 0) ::close(p.held);
  }
  // Then the run's own folders: emptied (what a failed step left there, this user's, goes; another
  // user's goes back where it came from, or beside it, said) and removed, by the clean-up of a stopped
  // run's; what cannot go yet is tried again below, the last time.
  std::vector<OwnOf> own;
  own.swap(own_folders());
  for (OwnOf& o : own) {
    clear_held_folder(o.f.parent, o.f.name, o.f.fd, CameFrom{CameFrom::its_name, "", true});
    ::close(o.f.parent);
  }
  // The run's own names are given up by now: what dead runs left can go back under them.
  if (dead_asides_waiting()) retry_dead_asides(true);
  if (!pending_asides().empty()) retry_pending(true);
}

std::string kept_aside(std::string_view name) {
  if (latest_kept() < 0) return {};
  Kept& kept = kept_files()[static_cast<std::size_t>(latest_kept())];
  const std::string given(rtrim(name));
  const std::size_t slash = given.rfind('/');
  const std::string leaf = slash == std::string::npos ? given : given.substr(slash + 1);
  if (kept.folder.empty() || leaf != kept.name) return {};
  withdraw_stop_line(kept.line);  // the caller says it
  return given.substr(0, slash == std::string::npos ? 0 : slash + 1) + kept.folder + "/" + kept.name;
}

std::vector<std::string> unsaid_notes() {
  return unsaid_stop_lines(StopLine::note);
}

std::vector<std::string> unsaid_kept_files() {
  return unsaid_stop_lines(StopLine::kept);
}

int remove_made_at(int dir_fd, const char* name, int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return error_now();
  return remove_as_looked_at(dir_fd, name, st.st_dev, st.st_ino, true);
}

// What follows acts through held places: a rename that replaces only what was looked at.

namespace {

// A rename that only the file systems with these flags make (ext4, tmpfs, btrfs, xfs ...): EINVAL,
// ENOSYS or EOPNOTSUPP says the file system has none.
bool no_such_rename(int e) {
  return e == EINVAL || e == ENOSYS || e == EOPNOTSUPP;
}

}  // namespace

Looked looked_from(const struct stat& st) {
  return Looked{true, st.st_dev, st.st_ino, st.st_uid, st.st_mode};
}

namespace {

// Notes, to be said at the end of the run, that what an exchange took out of its name stays under the
// scratch name entry of the folder dir_fd, the exchange back having failed.
void left_under(int dir_fd, const char* entry, int to_dir, const char* to) {
  // (Said where it is: the clearing of the run's own folder leaves it there.)
  struct stat st {};
  const bool looked = ::fstatat(dir_fd, entry, &st, AT_SYMLINK_NOFOLLOW) == 0;
  const std::string where = path_in_words(dir_fd, entry);
  kept_files().push_back(Kept{entry, "", where, -1, -1,
                              keep_stop_line(StopLine::kept, kept_line(replaced_in_words(to_dir, to), where),
                                             looked ? st.st_dev : 0, looked ? st.st_ino : 0)});
}

// After an exchange put the new file (ours, as the rename began) at to and the old one at from, the old
// one could not be removed (removed: why): put back at to, the new file going back to from, so that the
// target is as it was and removed is returned. The old file is under from (the removal put it back), or
// kept in the private folder of the removal (neither removed nor put back): then it is exchanged from
// there, and the new file that comes into the private folder in its place goes with the folder. Where
// no way back is left, the target is the new file (0) and the old one stays where it is now, which the
// end of the run says (the run then ends unfinished).
int put_back_over(int from_dir, const char* from, int to_dir, const char* to, const struct stat& ours, int removed) {
  const int k = latest_kept();
  if (k < 0) {
    if (again([&] { return ::renameat2(from_dir, from, to_dir, to, RENAME_EXCHANGE); }) == 0) return removed;
    left_under(from_dir, from, to_dir, to);
    return 0;
  }
  Kept& kept = kept_files()[static_cast<std::size_t>(k)];
  struct stat came {};
  if (kept.folder_fd >= 0 &&
      again([&] { return ::renameat2(kept.folder_fd, kept.name.c_str(), to_dir, to, RENAME_EXCHANGE); }) ==
          0) {
    // Only the file this run wrote is removed there; anything else that was at the target meanwhile is
    // exchanged back out, and the old file stays kept.
    if (::fstatat(kept.folder_fd, kept.name.c_str(), &came, AT_SYMLINK_NOFOLLOW) == 0 &&
        same_file(came, ours.st_dev, ours.st_ino) &&
        again([&] { return ::unlinkat(kept.folder_fd, kept.name.c_str(), 0); }) == 0) {
      AsideFolder emptied{kept.parent_fd, kept.folder, kept.folder_fd};
      drop_aside_folder(emptied);
      withdraw_stop_line(kept.line);
      kept_files().erase(kept_files().begin() + k);
      latest_kept() = -1;
      return removed;
    }
    (void)again([&] { return ::renameat2(kept.folder_fd, kept.name.c_str(), to_dir, to, RENAME_EXCHANGE); });
  }
  reword_stop_line(kept.line, kept_line(replaced_in_words(to_dir, to), kept.where));
  return 0;
}

// A plain rename of from over to: 0 or the error.
int plain_rename(int from_dir, const char* from, int to_dir, const char* to) {
  return again([&] { return ::renameat(from_dir, from, to_dir, to); }) == 0 ? 0 : error_now();
}

// After the exchange, what was at the name is under the scratch name: the file looked at (expected) goes,
// anything else is exchanged back to its name, never removed nor written. ours is the new file as it was
// under its scratch name. Returns 0, or why the target is not replaced.
int judge_exchanged(int from_dir, const char* from, int to_dir, const char* to, const struct stat& folder,
                    const struct stat& ours, const Looked& expected) {
  struct stat out {};
  door_step("look");
  exchange_step(2, to_dir, to);
  const int look = ::fstatat(from_dir, from, &out, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : error_now();
  if (look == ENOENT) return 0;  // taken away from the scratch name by another: the new file is in place
  // (Another run of this user's that put its own file there meanwhile: a file this run may replace.)
  const bool same = look == 0 && (same_file(out, expected.dev, expected.ino) ||
                                  (S_ISREG(out.st_mode) && mine(out)));
  if (same) {
    door_step("unlink");
    exchange_step(3, to_dir, to);
    const int removed = remove_as_looked_at(from_dir, from, out.st_dev, out.st_ino, true);
    // (ESTALE: the scratch name leads elsewhere now; the old file is gone from it.)
    if (removed == 0 || removed == ESTALE) return 0;
    // The old file cannot go: put back, so that the target is as it was and the run says why.
    door_step("rename");
    exchange_step(4, to_dir, to);
    return put_back_over(from_dir, from, to_dir, to, ours, removed);
  }
  // What came out is not the file looked at (or the look failed: nothing is known of it): it goes back
  // to its name, and the run says why (the look's own error where it failed).
  door_step("rename");
  exchange_step(4, to_dir, to);
  if (again([&] { return ::renameat2(from_dir, from, to_dir, to, RENAME_EXCHANGE); }) != 0) {
    // No way back: the target is the new file, and what came out stays under the scratch name, which
    // the end of the run says.
    left_under(from_dir, from, to_dir, to);
    return 0;
  }
  if (look != 0) return look;
  return others_in(folder, out) ? EPERM : ESTALE;
}

// A file system that cannot exchange: the check and the rename are two steps there; such a file system
// has one owner for all. Returns 0 or the error.
int rename_after_look(int from_dir, const char* from, int to_dir, const char* to, const struct stat& folder,
                      const Looked& expected) {
  struct stat now {};
  door_step("look");
  if (::fstatat(to_dir, to, &now, AT_SYMLINK_NOFOLLOW) == 0 && !same_file(now, expected.dev, expected.ino))
    return others_in(folder, now) ? EPERM : ESTALE;
  door_step("rename");
  return plain_rename(from_dir, from, to_dir, to);
}

// The answer of look_again where the rename is tried again.
constexpr int kTryAgain = -1;

// Looked at again: what is at the name now (nothing, or a file) is what the next try replaces
// (expected := it), unless it is another user's in a shared folder. Returns kTryAgain, or what ends the
// rename.
int look_again(int to_dir, const char* to, const struct stat& folder, Looked& expected) {
  struct stat now {};
  door_step("look");
  if (::fstatat(to_dir, to, &now, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return error_now();
    expected = Looked{};
    return kTryAgain;
  }
  if (others_in(folder, now)) return EPERM;
  // Only a file of this user's (another run's, put in place meanwhile) is replaced in its turn.
  if (!S_ISREG(now.st_mode) || !mine(now)) return ESTALE;
  expected = looked_from(now);
  return kTryAgain;
}

}  // namespace

int rename_over_looked_at(int from_dir, const char* from, int to_dir, const char* to, const Looked& was) {
  struct stat folder {};
  if (::fstatat(to_dir, "", &folder, AT_EMPTY_PATH) != 0) return error_now();
  // The new file, as it is under its scratch name before an exchange (the caller checked it is this
  // run's): the only file a put-back may remove from a private folder.
  struct stat ours {};
  // Only this user (and root) makes and changes names here, or the entry looked at is one the sticky bit
  // keeps from everyone else: the name is what was looked at.
  const bool others_make_names = another_users(folder) || (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  Looked expected = was;
  // A name that comes and goes under the rename (another run's file put in place meanwhile) is looked at
  // again a few times; one that keeps changing is not what was looked at.
  for (int attempt = 0; attempt < 8; ++attempt) {
    door_step("rename");
    if (!others_make_names || (expected.there && !swappable(folder, owner_of(expected))))
      return plain_rename(from_dir, from, to_dir, to);
    if (!expected.there) {
      if (again([&] { return ::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE); }) == 0) return 0;
      if (no_such_rename(errno)) return plain_rename(from_dir, from, to_dir, to);
      if (errno != EEXIST) return error_now();
    } else if (::fstatat(from_dir, from, &ours, AT_SYMLINK_NOFOLLOW) != 0) {
      return error_now();
    } else if (exchange_step(1, to_dir, to),
               again([&] { return ::renameat2(from_dir, from, to_dir, to, RENAME_EXCHANGE); }) == 0) {
      return judge_exchanged(from_dir, from, to_dir, to, folder, ours, expected);
    } else if (no_such_rename(errno)) {
      return rename_after_look(from_dir, from, to_dir, to, folder, expected);
    } else if (errno != ENOENT) {
      return error_now();
    }
    if (const int e = look_again(to_dir, to, folder, expected); e != kTryAgain) return e;
  }
  return ESTALE;
}

}  // namespace runtime
