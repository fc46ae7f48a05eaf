#include "runtime/files/replace.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>
#include <vector>

#include "runtime/fio.h"
#include "runtime/files/move_aside.h"
#include "runtime/files/owner.h"
#include "runtime/files/retry.h"
#include "runtime/files/scratch_name.h"
#include "runtime/files/system.h"
#include "runtime/text.h"

namespace runtime {

namespace {

// A scratch file (or folder) of this run: the descriptor of its exclusive create, which holds its lock
// and serves every later step, and the file it stands for.
struct Held {
  int fd = -1;
  std::string target;  // as the caller named it: messages name this
  std::string final;   // where the file is renamed to (the target with its links followed)
  bool in_place = false;
  bool folder = false;
  bool stream = false;  // written in place: a device or FIFO (never truncated, never renamed over)
  // The file copy_into copied (its identity), which put_back_in_place writes back into.
  dev_t copied_dev = 0;
  ino_t copied_ino = 0;
  // The place the walk of the target ended in, held: the folder (an O_PATH descriptor of this entry's
  // own, -1 for none), the target's last name there and the scratch name beside it; every later step
  // acts through them. was: what the look found at the target's name, the only thing its rename replaces.
  int dir = -1;
  std::string leaf;
  std::string scratch_leaf;
  // The folder the scratch file (or folder) is in: the run's own folder of dir (run_own_folder), held;
  // -1 where it is dir itself (a fixed scratch name, a second name).
  int scratch_dir = -1;
  Looked was;
  int final_dir = -1;  // a scratch folder's for a device or FIFO target: the folder of that target
  // A second name's file as it was when held (its size and time of last write): a share may show
  // another file at the name under the same inode number.
  struct stat made {};
};

std::map<std::string, Held>& held() {
  static std::map<std::string, Held> table;
  return table;
}

// The folder that holds the scratch name of h.
int scratch_dir_of(const Held& h) {
  return h.scratch_dir >= 0 ? h.scratch_dir : h.dir;
}

Held* find_held(const std::string& name) {
  auto it = held().find(name);
  return it == held().end() ? nullptr : &it->second;
}

void release(const std::string& name) {
  auto it = held().find(name);
  if (it == held().end()) return;
  ::close(it->second.fd);
  if (it->second.dir >= 0) ::close(it->second.dir);
  if (it->second.scratch_dir >= 0) ::close(it->second.scratch_dir);
  if (it->second.final_dir >= 0) ::close(it->second.final_dir);
  held().erase(it);
}

int error_now() {
  return errno ? errno : EIO;
}

std::string folder_of(const std::string& file) {
  const std::filesystem::path dir = std::filesystem::path(file).parent_path();
  return dir.empty() ? std::string(".") : dir.string();
}

// The next scratch name beside target of this run: TARGET.new<pid>_<n>, or where that name would be
// longer than the folder takes, the same ending after target's name cut short (cut_stem). The process id
// and the serial number only make a clash with another run unlikely; whether the name is free is for the
// create to find out, and whether a file of this pattern is still in use is for its lock to tell.
std::string fresh_name_beside(const std::string& base, std::size_t longest) {
  static int serial = 0;
  const std::string whole = scratch_name(base, ++serial);
  if (whole.size() <= longest) return whole;
  return scratch_name(cut_stem(base, longest), serial);
}

// The next scratch name of this run for the file named base, inside the run's own folder: as
// fresh_name_beside, but where that would cut the name short, the file's own name, whole, at the first
// attempt (the run's own folder is the run's alone: no other file of that name can be there but the
// run's own, and what a stopped run left under it goes back under that very name); a cut name only where
// the run holds that name there already.
std::string own_scratch_name(const std::string& base, std::size_t longest, int attempt) {
  const std::string fresh = fresh_name_beside(base, longest);
  return attempt == 0 && !fresh.starts_with(base + std::string(kScratchMark)) ? base : fresh;
}

// The path of the entry leaf beside file (a path): the name that messages and the table of held files
// know it by.
std::string beside_path(const std::string& file, const std::string& leaf) {
  const std::filesystem::path parent = std::filesystem::path(file).parent_path();
  return parent.empty() ? leaf : (parent / leaf).string();
}

// The longest file name the folder held as dir takes (NAME_MAX; 255 where it does not say).
std::size_t longest_name_at(int dir) {
  const long longest = dir == AT_FDCWD ? ::pathconf(".", _PC_NAME_MAX) : ::fpathconf(dir, _PC_NAME_MAX);
  return longest > 0 ? static_cast<std::size_t>(longest) : std::size_t{255};
}

// Whether entry is a scratch name beside the file named base: base.new<digits>_<digits> exactly.
bool scratch_name_of(std::string_view entry, std::string_view base) {
  return !base.empty() && scratch_target_of(entry) == base;
}

// Removes the scratch files (and folders) that runs of earlier versions, killed between writing and
// renaming, left beside target, and the private folders that runs killed while they worked left there
// (remove_dead_aside, move_aside.h). A run of this version makes no name of the scratch pattern
// (TARGET.new<pid>_<n>) in the user's folder: its scratch files are in its own folder (run_own_folder).
// So only this user's own files of the pattern whose lock can be taken (no live run holds them, wherever
// it runs) go, each only while its name still leads to what was looked at (remove_as_looked_at), and
// only the entries themselves (a link, never what it leads to), nothing outside target's folder, held
// as held_dir (base: target's last name, longest: the longest name the folder takes). Another user's
// name of the pattern (planted, another user's live run's, or left) is left exactly as it is, unsaid,
// whatever the folder's mode: no run of this user's made it, and it is in no run's way. A scratch folder
// that an earlier version's run left goes by the one clean-up of a run's own folders, by its mark.
void remove_stale_scratch(int held_dir, const std::string& target, const std::string& base, std::size_t longest) {
  if (base.empty() || base == "." || base == "..") return;
  door_step("list");
  // The folder held serves every act below (all *at calls); the current folder is held anew.
  const int dir_fd = held_dir >= 0 ? held_dir : again([&] { return ::openat(held_dir, ".", O_PATH | O_DIRECTORY | O_CLOEXEC); });
  if (dir_fd < 0) return;
  const auto let_go = [&] {
    if (dir_fd != held_dir) ::close(dir_fd);
  };
  // The folder's one listing of the run (made by the lock already, for the run's folder), which removed
  // the private folders dead runs left there: a run killed later left nothing this run's names need.
  const std::vector<std::string>* listed = listed_once(dir_fd);
  if (!listed) {
    let_go();
    return;
  }
  // The scratch names of a name too long to take the ending whole are those of its cut stem, which
  // other targets of the same beginning share: what is found under one is no proof of coming from base.
  std::vector<std::pair<std::string, bool>> candidates;  // (name, of the cut stem)
  const std::string stem = cut_stem(base, longest);
  const bool cut = base.size() >= stem.size();
  for (const std::string& e : *listed) {
    if (scratch_name_of(e, base)) candidates.emplace_back(e, false);
    else if (cut && scratch_name_of(e, stem)) candidates.emplace_back(e, true);
  }
  for (const auto& [name, of_cut_stem] : candidates) {
    if (find_held(beside_path(target, name))) continue;  // this run's own
    struct stat st {};
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // A scratch folder: the one clean-up of a run's own folders decides (move_aside.h), by its mark.
    if (S_ISDIR(st.st_mode)) {
      remove_dead_scratch_folder(dir_fd, name, of_cut_stem ? std::string() : base);
      continue;
    }
    if (!mine(st)) continue;
    if (S_ISLNK(st.st_mode)) {
      // Never a file of a run (those are created, not linked): a link under a scratch name is removed.
      (void)remove_as_looked_at(dir_fd, name.c_str(), st.st_dev, st.st_ino);
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = again([&] { return ::openat(dir_fd, name.c_str(), O_RDONLY | flags); });
    if (fd < 0 && errno == EACCES) fd = again([&] { return ::openat(dir_fd, name.c_str(), O_WRONLY | flags); });
    if (fd < 0) continue;
    // What was opened decides: anything but a file, or another user's (swapped in meanwhile), stays.
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || !mine(opened)) {
      ::close(fd);
      continue;
    }
    if (flock_retrying(fd, LOCK_EX | LOCK_NB) == 0 && still_named(dir_fd, name.c_str(), fd))
      (void)remove_as_looked_at(dir_fd, name.c_str(), opened.st_dev, opened.st_ino);
    ::close(fd);
  }
  let_go();
}

// Creates the entry leaf of the folder held as dir exclusively and takes its lock; returns the
// descriptor or -errno (-EEXIST when the name is taken). Another run's clean-up could take the lock in the
// moment between the two; it would remove the file, and the check of the name before the rename
// (place_beside) then fails this run rather than lose its file.
int create_locked(int dir, const std::string& leaf, mode_t mode) {
  door_step("create");
  const int fd = open_in(dir, leaf, FileRole::output, O_CREAT | O_EXCL | O_RDWR, mode);
  if (fd < 0) return fd;
  if (flock_retrying(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = error_now();
    // The name this create made, while it is still that file; should the removal fail, an empty file of
    // the scratch pattern stays, unlocked, for the next clean-up.
    door_step("unlink");
    (void)remove_made_at(dir, leaf.c_str(), fd);
    ::close(fd);
    return -e;
  }
  return fd;
}

// The permission bits of a regular file as a look found it, or -1 when there is none to keep.
int permissions_from(bool there, const struct stat& st) {
  return there && S_ISREG(st.st_mode) ? static_cast<int>(st.st_mode & 0777) : -1;
}

// Copies the bytes of the file open on in (a regular file, read by position) into the file open on to_fd,
// from its start (a stream, a device or FIFO, where it stands). Returns 0 or the error of a read or a
// write; read_failed := whether it was of a read (false after a good copy: a step the caller takes
// next, a sync or a change of mode, fails as a write).
int copy_open(int in, int to_fd, bool& read_failed, bool stream) {
  read_failed = false;
  std::vector<char> buffer(std::size_t{1} << 16);
  off_t at = 0;
  int code = kIoOk;
  while (code == kIoOk) {
    const ssize_t got = again([&] { return ::pread(in, buffer.data(), buffer.size(), at); });
    if (got < 0) {
      code = error_now();
      read_failed = true;
      break;
    }
    if (got == 0) break;
    for (ssize_t put = 0; put < got;) {
      const auto rest = static_cast<std::size_t>(got - put);
      const ssize_t n = stream ? again([&] { return ::write(to_fd, buffer.data() + put, rest); })
                               : again([&] { return ::pwrite(to_fd, buffer.data() + put, rest, at + put); });
      if (n < 0) {
        code = error_now();
        break;
      }
      put += n;
    }
    at += got;
  }
  return code;
}

// Copies the bytes of the file from into the file open on to_fd (see copy_open). copied, when given, :=
// what was opened and copied (its identity and mode).
int copy_bytes(const std::string& from, int to_fd, bool& read_failed, bool stream = false,
               struct stat* copied = nullptr) {
  read_failed = true;
  // Only a file is copied, read by position: the door's open of a record file keeps nothing else (a
  // FIFO put at the name is refused, never waited for).
  const int in = open_by_role(from, FileRole::record, O_RDONLY | O_NONBLOCK | O_NOCTTY, 0, nullptr, copied);
  if (in < 0) return -in;
  const int code = copy_open(in, to_fd, read_failed, stream);
  ::close(in);
  return code;
}

// The same for the entry leaf of the folder held as dir.
int copy_held_bytes(int dir, const std::string& leaf, int to_fd, bool& read_failed) {
  read_failed = true;
  const int in = open_in(dir, leaf, FileRole::record, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (in < 0) return -in;
  const int code = copy_open(in, to_fd, read_failed, true);
  ::close(in);
  return code;
}

// Opens the target itself, at the place held, for a write in place: a folder that holds no scratch file,
// and a target that may be written. Returns the descriptor or -errno.
int open_in_place(int dir, const std::string& leaf) {
  struct stat st {};
  door_step("look");
  if (::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
      ::faccessat(dir, leaf.c_str(), W_OK, AT_EACCESS) != 0)
    return -EACCES;
  // Never through a link (a fixed name's link is the program's to remove; a target's are resolved).
  int fd = open_in(dir, leaf, FileRole::record, O_RDWR);
  if (fd < 0) fd = open_in(dir, leaf, FileRole::record, O_WRONLY);
  if (fd < 0) return fd;
  // Only a file is emptied and written in place, and never another user's file in a shared
  // folder: what the open found decides.
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    ::close(fd);
    return -EACCES;
  }
  if (const int e = others_opened(dir, opened); e != 0) {
    ::close(fd);
    return -e;
  }
  if (flock_retrying(fd, LOCK_EX | LOCK_NB) != 0 || again([&] { return ::ftruncate(fd, 0); }) != 0) {
    const int e = error_now();
    ::close(fd);
    return -e;
  }
  return fd;
}

// Registers the file of a create under its name and opens it on unit through its descriptor.
int open_held(int unit, const std::string& name, Held h, OpenOptions& options) {
  held()[name] = h;
  options.file = name;
  options.status = "OLD";
  options.permissions = -1;
  OpenOptions through = options;
  through.in_place = h.in_place;
  if (h.stream) {
    // The very description opened here, never a second open of a device, and only for writing.
    through.descriptor = h.fd;
    through.action = Action::write;
  }
  const int status = units().open(unit, through);
  if (status != kIoOk) {
    note_io_failure(status, unit, h.target, "write");
    // The file this run created, while its name still leads to it; a name that stays is an unlocked
    // scratch file, the next clean-up's.
    if (!h.in_place) {
      door_step("unlink");
      (void)remove_made_or_at_end(scratch_dir_of(h), h.scratch_leaf.c_str(), h.fd);
    }
    release(name);
  }
  return status;
}

}  // namespace

namespace {
// After a rename into place: 0 where the entry leaf of the folder dir leads to the file open on fd (the
// one this run wrote); else another user, who may rename in the folder, moved the run's file away from
// its scratch name and put a file of its own there in the moment before the rename, which put that file
// in place (or took the name away again). Nothing of it is removed: the failure is noted (ESTALE) with
// what the name holds now and where this run's file is, and the run goes no further with the file. A look
// that fails (at the name, or at the file written) is its own failure, never taken for another file.
int placed_as_held(int dir, const std::string& leaf, int fd, const std::string& target) {
  door_step("look");
  struct stat held {}, there {};
  if (::fstat(fd, &held) != 0) {
    // What the name holds cannot be compared with the file written: neither is said to be the other.
    const int e = error_now();
    note_io_failure(e, 0, target, "write", "this run's file cannot be looked at to tell whether it is in place");
    return e;
  }
  const bool named = ::fstatat(dir, leaf.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0;
  const int look = named ? 0 : error_now();
  if (named && there.st_dev == held.st_dev && there.st_ino == held.st_ino) return 0;
  const std::string now_at = held_in_words(fd, "");
  const std::string where = now_at.empty() ? std::string("gone") : "now " + now_at;
  if (!named && look != ENOENT) {
    note_io_failure(look, 0, target, "write", "the name cannot be looked at again; this run's file is " + where);
    return look;
  }
  const std::string cause =
      !named ? "the name holds nothing; this run's file, put in place, is " + where
             : "the name holds " +
                   (mine(there) ? std::string("a file that is not this run's")
                                : "another user's file (uid " + std::to_string(there.st_uid) + ")") +
                   ", put in place of this run's file, which is " + where;
  note_io_failure(ESTALE, 0, target, "write", cause);
  return ESTALE;
}
}  // namespace

namespace {

// The answer of open_as_it_stands where the target is replaced through a scratch file.
constexpr int kMakeScratch = INT_MIN;

// The target as it stands (there, looked at: st), before any scratch file: an output written whole (no
// file whose records are read back, the user's own) that is another user's in a shared folder is not this
// run's to replace, nor to write into; a device or FIFO (stream_allowed) is written in place, the unit
// opened on it; anything else that is no file to replace is refused. Returns kMakeScratch where a scratch
// file is made, else the open's answer.
int open_as_it_stands(int unit, const Place& at, bool there, const struct stat& st, bool stream_allowed,
                      const std::string& to, Held& h, OpenOptions& options) {
  if (const int e = stream_allowed && there && !at.kernel_follows ? others_opened(at.dir, st) : 0; e != 0) {
    note_io_failure(e, unit, to, "write");
    return e;
  }
  if (const int kind = there ? place_kind(at, st, stream_allowed) : 0; kind == kTargetStream) {
    const int fd = open_stream_at(at);
    if (fd < 0) {
      note_io_failure(-fd, unit, to, "write");
      return -fd;
    }
    h.fd = fd;
    h.in_place = true;
    h.stream = true;
    return open_held(unit, h.final, h, options);
  } else if (kind != 0) {
    note_io_failure(kind, unit, to, "write");
    return kind;
  }
  return kMakeScratch;
}

// The scratch file's exclusive create: a fresh one inside the run's own folder (own, -errno where it
// could not be had), never beside the target under a name another user could have made; a fixed one
// (named: NAME.NEW, the program's own name) in the target's folder. A name taken is passed over for the
// next. Returns the descriptor (leaf := its name) or -errno (failed := the name the failure names, where
// it is not the target).
int create_scratch_file(int folder, int own, const std::string& named, const std::string& final,
                        const std::string& base, std::size_t longest, mode_t mode, std::string& leaf,
                        std::string& failed) {
  constexpr int kTries = 1000;
  const std::string fixed = named.empty() ? std::string() : std::filesystem::path(named).filename().string();
  int fd = named.empty() && own < 0 ? own : -EEXIST;
  for (int attempt = 0; attempt < kTries && fd == -EEXIST && (own >= 0 || !named.empty()); ++attempt) {
    leaf = named.empty() ? own_scratch_name(base, longest, attempt) : fixed;
    if (!named.empty()) {
      if (const int e = remove_leftover_at(folder, beside_path(final, leaf), leaf); e != 0) {
        // What is no file of a run (a device, a FIFO, a folder) stays at the fixed name, named.
        if (e == EISDIR || e == EEXIST || e == ENXIO) failed = beside_path(final, leaf);
        fd = -e;
        break;
      }
    }
    fd = create_locked(named.empty() ? own : folder, leaf, mode);
  }
  return fd;
}

// The create's own answer (fd) tells whether the folder takes no new file (a folder the user may not
// write, a read-only or full file system): only then, where the caller allows it (in_place), is the
// file there written in place, into h. Whether it is.
bool written_in_place_for_no_room(int fd, InPlace in_place, bool fresh, int folder, int own, const Place& at,
                               Held& h) {
  if (fd >= 0 || in_place != InPlace::device_or_no_room || !fresh ||
      !(fd == -EACCES || fd == -EPERM || fd == -EROFS || fd == -ENOSPC || fd == -EDQUOT))
    return false;
  const int written_in_place = open_in_place(folder, at.leaf);
  if (written_in_place < 0) return false;
  if (own >= 0) ::close(own);  // (no scratch file: the run's own folder is not needed here)
  h.fd = written_in_place;
  h.in_place = true;
  return true;
}

}  // namespace

int create_scratch(int unit, std::string_view target, std::string_view scratch, OpenOptions& options,
                   InPlace in_place) {
  const std::string to(rtrim(target));
  const std::string named(rtrim(scratch));
  // The target is walked once: every later step acts through the folder it ends in. A planted link or a
  // loop of links leads nowhere a file is written: refused, and it stays.
  Place at;
  if (const int e = walk_to(to, true, at); e != 0) {
    // (What dead runs left in the folder goes all the same: a refusal here is no reason to leave it.)
    if (at.planted) remove_dead_asides_once(at.dir);
    note_io_failure(e, unit, to, "write");
    return e;
  }
  // What dead runs left in the folder goes first, before any refusal and before the scratch names are
  // judged (the run's one listing of it: listed_once).
  remove_dead_asides_once(at.dir);
  const std::string final = at.path;
  Held h;
  h.target = to;
  h.final = final;
  h.leaf = at.leaf;
  // Records read and written by number need a file: only a new content written in order goes into a
  // device.
  const bool in_order = options.access == Access::sequential || in_place == InPlace::device_in_order;
  const bool stream_allowed = in_place != InPlace::never && named.empty() && in_order;
  struct stat st {};
  door_step("look");
  const bool there = look_in(at, st) == 0;
  if (const int e = open_as_it_stands(unit, at, there, st, stream_allowed, to, h, options); e != kMakeScratch)
    return e;
  const int folder = at.folder_descriptor();
  if (folder < 0) {
    note_io_failure(-folder, unit, to, "write");
    return -folder;
  }
  h.dir = folder;
  h.was = there ? looked_from(st) : Looked{};
  const std::size_t longest = longest_name_at(folder);
  remove_stale_scratch(folder, final, at.leaf, longest);
  const int keep = permissions_from(there, st);
  // The scratch file is the run's own until it takes its place: readable and writable by its owner.
  const mode_t mode = keep >= 0 ? static_cast<mode_t>(keep | 0600) : 0666;
  std::string own_name;
  const int own = named.empty() ? run_own_folder(folder, own_name) : -1;
  std::string leaf;
  std::string failed = to;
  const int fd = create_scratch_file(folder, own, named, final, at.leaf, longest, mode, leaf, failed);
  if (written_in_place_for_no_room(fd, in_place, named.empty(), folder, own, at, h))
    return open_held(unit, final, h, options);
  if (fd < 0) {
    ::close(folder);
    if (own >= 0) ::close(own);
    note_io_failure(-fd, unit, failed, "write");
    return -fd;
  }
  h.fd = fd;
  h.scratch_leaf = leaf;
  h.scratch_dir = own;
  return open_held(unit, beside_path(final, own >= 0 ? own_name + "/" + leaf : leaf), h, options);
}

int create_fixed_scratch(int unit, std::string_view name, OpenOptions options) {
  constexpr int kTries = 64;
  const std::string file(rtrim(name));
  // The name is the program's own: a file or a link there goes as a name, while it is what was looked at
  // (never followed); anything else stays, refused, and so does another user's name in a shared
  // folder, whatever it is, and another user's file in any folder. The folder is walked once and held for every step.
  Place at;
  int fd = -EEXIST;
  int kept = 0;  // why a file or link there stays
  if (const int e = walk_to(file, false, at); e != 0) fd = -e;
  // What a run killed while it moved this very name aside left in the folder goes first (once a run): a
  // program without an experiment takes no lock that would have swept it, and a name refused below must
  // not keep it there.
  if (fd == -EEXIST) remove_dead_asides_once(at.dir);
  for (int attempt = 0; attempt < kTries && fd == -EEXIST; ++attempt) {
    struct stat st {};
    door_step("look");
    if (::fstatat(at.dir, at.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      int e = S_ISREG(st.st_mode) || S_ISLNK(st.st_mode) ? 0 : kind_verdict(st.st_mode, FileRole::fixed_scratch);
      if (e == 0) e = others_opened(at.dir, st);
      if (e != 0) {
        fd = -e;
        break;
      }
      // Another user's file is never removed, in any folder: it stays, as one whose removal is refused.
      if (S_ISREG(st.st_mode) && !mine(st)) {
        kept = EPERM;
        break;
      }
      door_step("unlink");
      const int removal = remove_as_looked_at(at.dir, at.leaf.c_str(), st.st_dev, st.st_ino);
      if (removal == ESTALE) continue;  // another file there now: looked at again
      if (removal != 0) {
        kept = removal;
        break;
      }
    } else if (errno != ENOENT) {
      fd = -error_now();
      break;
    }
    fd = create_locked(at.dir, at.leaf, 0666);  // EEXIST: a name made there meanwhile, looked at again
  }
  // A folder where no new file can be made (an attempt to make one says so) keeps the file that is
  // there, a regular file that may be written (never a link), as its scratch file: emptied and locked,
  // written in place. A removal refused for another cause is said as it is.
  if (kept != 0) {
    const int in_place = no_new_file(folder_of(file)) != 0 ? open_in_place(at.dir, at.leaf) : -1;
    fd = in_place >= 0 ? in_place : -kept;
  }
  if (fd < 0) {
    note_io_failure(-fd, unit, file, "write");
    return -fd;
  }
  // The unit owns the file from here: its close deletes it (while the name still leads to it); the lock
  // goes with the last descriptor.
  options.file = file;
  options.status = "OLD";
  options.descriptor = fd;
  options.folder = at.dir == AT_FDCWD ? -1 : at.dir;
  options.made_by_run = kept == 0;
  const int status = units().open(unit, options);
  // The file this run made (a file written in place is emptied but stays), while its name leads to it;
  // one that stays is an empty file of the program's own name, taken by the next run.
  if (status != kIoOk && kept == 0) {
    door_step("unlink");
    (void)remove_made_at(at.dir, at.leaf.c_str(), fd);
  }
  ::close(fd);
  return status;
}

int write_beside(std::string_view target, std::string_view scratch, OpenOptions options,
                 const std::function<int(int unit)>& fill) {
  return write_beside(target, scratch, std::move(options), fill, InPlace::device);
}

int write_beside(std::string_view target, std::string_view scratch, OpenOptions options,
                 const std::function<int(int unit)>& fill, InPlace in_place) {
  const std::string to(rtrim(target));
  int unit = 0;
  getunit(unit);
  int status = create_scratch(unit, to, scratch, options, in_place);
  if (status != kIoOk) return status;
  const std::string file = options.file;
  // A stop inside fill (a failed write among them) leaves no scratch file behind.
  struct Discard {
    int unit;
    const std::string& file;
    bool armed = true;
    ~Discard() {
      if (!armed) return;
      units().abandon(unit);
      discard_beside(file);
    }
  } discard{unit, file};
  status = fill(unit);
  if (status != kIoOk) return status;
  status = units().close(unit, "KEEP", true);
  if (status != kIoOk) return status;
  discard.armed = false;
  return place_beside(file, to);
}

namespace {
// Makes the folder held as dir, where a file was just renamed into place, durable; errno tells why not.
// A folder that its user may write and search but not list (mode 0333) cannot be opened, and only an
// open folder can be made durable: its new entry is then as durable as the file system makes it by
// itself, which is no failure of a run whose file is in place. (A test build fails the open or the sync
// here where the tests ask it: folder_sync_failure, test_hooks.h.)
bool sync_folder_after_rename(int dir) {
  if (const int failed = folder_sync_failure(); failed != 0) {
    errno = failed;
    return false;
  }
  const int fd = again([&] { return ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return errno == EACCES;
  const bool ok = fsync_retrying(fd) == 0;
  const int e = errno;
  ::close(fd);
  errno = e;
  return ok;
}
}  // namespace

int place_beside(std::string_view scratch, std::string_view /*target*/, bool keep_copy) {
  const std::string file(rtrim(scratch));
  Held* h = find_held(file);
  if (!h) {
    note_io_failure(ENOENT, 0, file, "write");
    return ENOENT;
  }
  const Held here = *h;
  const char* leaf = here.scratch_leaf.c_str();
  const auto fail = [&](int code, std::string_view what) {
    note_io_failure(code, 0, here.target, what);
    if (keep_copy) return code;
    // The file this run made, while its name still leads to it.
    if (!here.in_place) {
      door_step("unlink");
      (void)remove_made_or_at_end(scratch_dir_of(here), leaf, here.fd);
    }
    release(file);
    return code;
  };
  if (fsync_retrying(here.fd) != 0) return fail(error_now(), "write");
  if (here.in_place) {
    release(file);
    return kIoOk;
  }
  // The scratch file was made with the usual mode; the file it replaces keeps its own (as it is now).
  struct stat now {};
  door_step("look");
  const bool there = ::fstatat(here.dir, here.leaf.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
  const int keep = permissions_from(there, now);
  if (keep >= 0 && fchmod_where_kept(here.fd, static_cast<mode_t>(keep)) != 0) return fail(error_now(), "write");
  // The name must still be the file this run wrote: a file swapped in under it is never put in place.
  door_step("look");
  if (!still_named(scratch_dir_of(here), leaf, here.fd)) {
    note_io_failure(ESTALE, 0, here.target, "write");
    release(file);
    return ESTALE;
  }
  crash_point();
  // Only what the look at the target found is replaced (in a folder others may write).
  if (const int e = rename_over_looked_at(scratch_dir_of(here), leaf, here.dir, here.leaf.c_str(), here.was); e != 0)
    return fail(e, "write");
  // The look and the rename are two steps: what went in place is the file this run wrote only where the
  // name now leads to it.
  if (const int e = placed_as_held(here.dir, here.leaf, here.fd, here.target); e != 0) {
    release(file);
    return e;
  }
  // From here on target is the new file: a failure can only be of its durability, which no caller may
  // take for a file left as it was.
  const bool durable = sync_folder_after_rename(here.dir);
  const int why = error_now();
  release(file);
  if (!durable) {
    note_io_failure(kIoNotDurable, 0, here.target, "sync the folder of", std::strerror(why));
    return kIoNotDurable;
  }
  crash_point();
  return kIoOk;
}

int discard_beside(std::string_view scratch) {
  const std::string file(rtrim(scratch));
  const Held* h = find_held(file);
  struct stat st {};
  // A name this run does not hold goes as what it is when looked at (never another user's in a
  // shared folder); a held one only while it leads to this run's file.
  if (!h) {
    Place at;
    if (const int e = walk_to(file, false, at); e != 0) return e == ENOENT ? 0 : e;
    door_step("look");
    if (const int e = look_in(at, st); e != 0) return e == ENOENT ? 0 : e;
    door_step("unlink");
    return remove_as_looked_at(at.dir, at.leaf.c_str(), st.st_dev, st.st_ino);
  }
  int code = 0;
  // A file written in place cannot go back to what it was; it stays as far as it was written. A look at
  // the file held that fails is that failure: its name stays.
  if (!h->in_place && ::fstat(h->fd, &st) != 0) {
    code = error_now();
  } else if (!h->in_place) {
    door_step("unlink");
    code = h->dir >= 0 ? remove_as_looked_at(scratch_dir_of(*h), h->scratch_leaf.c_str(), st.st_dev, st.st_ino, true)
                       : remove_as_looked_at(file, st.st_dev, st.st_ino, true);
    if (code == ESTALE) code = 0;  // the name is another file's now: this run's is gone from it
    // A scratch file of this run's (not a second name, which its caller says) is tried again at the end.
    if (code != 0 && code != EPERM && h->dir >= 0 && h->scratch_leaf != h->leaf)
      remove_at_end(scratch_dir_of(*h), h->scratch_leaf, st.st_dev, st.st_ino, h->fd);
  }
  release(file);
  return code;
}

std::string fixed_scratch_name(std::string_view target, std::string_view scratch) {
  const std::filesystem::path folder = std::filesystem::path(final_target(target)).parent_path();
  const std::string name = std::filesystem::path(std::string(rtrim(scratch))).filename().string();
  return folder.empty() ? name : (folder / name).string();
}

int remove_leftover(std::string_view scratch, int locked) {
  const std::string name(rtrim(scratch));
  if (find_held(name)) return EBUSY;  // this run's own
  // The folder is walked once (its links judged); the name itself is never followed.
  Place at;
  if (const int e = walk_to(name, false, at); e != 0) return e == ENOENT ? 0 : e;
  return remove_leftover_at(at.dir, name, at.leaf, locked);
}

namespace {
// A mode for a line, as chmod takes it ("0400").
std::string octal_mode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// The file of a leftover held (path: O_PATH) for the test of its lock; where the owner's bit lent for its
// open could not be given back (kept_mode), the file keeps it, which is said at the end of the run while
// the file still has a name (a leftover removed takes the bit with it).
struct LentBit {
  int path;
  const std::string& name;
  int kept_mode = -1;
  LentBit(int held, const std::string& named) : path(held), name(named) {}
  LentBit(const LentBit&) = delete;
  LentBit& operator=(const LentBit&) = delete;
  ~LentBit() {
    struct stat now {};
    if (kept_mode >= 0 && ::fstat(path, &now) == 0 && now.st_nlink > 0)
      say_at_run_end("The mode of " + held_in_words(path, name) + " could not be given back: it is now " +
                     octal_mode(static_cast<mode_t>(kept_mode)) + ", not " +
                     octal_mode(static_cast<mode_t>(kept_mode) & ~S_IRUSR));
    ::close(path);  // only held: a failed close loses nothing
  }
};
}  // namespace

int remove_leftover_at(int dir, const std::string& name, const std::string& leaf, int locked) {
  constexpr int kTries = 64;
  if (find_held(name)) return EBUSY;  // this run's own
  const char* entry = leaf.c_str();
  for (int attempt = 0; attempt < kTries; ++attempt) {
    struct stat st {};
    door_step("look");
    if (::fstatat(dir, entry, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : error_now();
    // Only a regular file is ever a run's scratch file: a link goes as a name (never followed), and
    // anything else stays, with the error that names what it is. Another user's name in a sticky shared
    // folder is never this run's. Each goes only while its name leads to what was looked at.
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
      const int e = kind_verdict(st.st_mode, FileRole::fixed_scratch);
      return e > 0 ? e : EEXIST;
    }
    if (const int e = others_opened(dir, st); e != 0) return e;
    if (S_ISLNK(st.st_mode)) {
      door_step("unlink");
      const int code = remove_as_looked_at(dir, entry, st.st_dev, st.st_ino);
      if (code == ESTALE) continue;
      return code;
    }
    // A name of the file this run holds locked alone: its own lock would refuse the test below.
    if (locked >= 0 && still_named(dir, entry, locked)) {
      door_step("unlink");
      const int code = remove_as_looked_at(dir, entry, st.st_dev, st.st_ino);
      if (code == ESTALE) continue;
      return code;
    }
    // Another user's file is never removed, in any folder: one at a fixed scratch name (swapped in at
    // the target, and taken out by a run killed between its two exchanges) stays, named.
    if (!mine(st)) return EPERM;
    // Held first without any permission on the file (O_PATH), then opened as that very file for the test
    // of its lock: the user's own leftover goes whatever its mode (the owner's bit lent for the open where
    // the file gives none).
    door_step("open");
    const int path = open_in(dir, leaf, FileRole::fixed_scratch, O_PATH);
    if (path < 0) {
      // Changed meanwhile (gone, or what is no file of a run put there): looked at again; any other
      // refusal is the cause itself.
      if (path == -ENOENT || path == -ELOOP || path == -EEXIST || path == -EISDIR || path == -ENXIO) continue;
      return -path;
    }
    LentBit lent(path, name);
    int fd = reopen_own_held(path, lent.kept_mode);
    // (Without /proc, the name is opened again, as before.)
    if (fd == -ENOENT) {
      fd = open_in(dir, leaf, FileRole::fixed_scratch, O_RDONLY | O_NONBLOCK);
      if (fd == -EACCES) fd = open_in(dir, leaf, FileRole::fixed_scratch, O_WRONLY | O_NONBLOCK);
    }
    if (fd < 0) {
      // Changed meanwhile (gone, a link or what is no file of a run put there): look again.
      if (fd == -ENOENT || fd == -ELOOP || fd == -EEXIST || fd == -EISDIR || fd == -ENXIO) continue;
      return -fd;
    }
    // What was opened decides: anything but a file, swapped in meanwhile, is looked at again (and stays).
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
      ::close(fd);
      continue;
    }
    // The owner that counts is the opened file's: another's renamed over the name since the look stays.
    if (!mine(opened)) {
      ::close(fd);
      return EPERM;
    }
    if (flock_retrying(fd, LOCK_EX | LOCK_NB) != 0) {
      const int e = errno == EWOULDBLOCK || errno == EAGAIN ? EBUSY : error_now();
      ::close(fd);
      return e;
    }
    door_step("unlink");
    const int code = remove_as_looked_at(dir, entry, opened.st_dev, opened.st_ino);
    ::close(fd);
    if (code == ESTALE) continue;
    return code;
  }
  return EBUSY;
}

namespace {
// Gives up a second name that this run made in the folder held as dir (made: what it led to then), only
// while it still leads there. A name that stays is what a killed run would leave: the next run's
// remove_leftover takes it.
void give_up_made(int dir, const std::string& leaf, const struct stat& made) {
  door_step("unlink");
  if (made.st_ino != 0) (void)remove_as_looked_at(dir, leaf.c_str(), made.st_dev, made.st_ino, true);
}

// Makes the entry leaf of the folder held as dir (name: its path, as messages and the table of held
// files know it) a copy of the file open on in, whole or not at all: the copy is written under a
// scratch name in the run's own folder there (run_own_folder), created and locked as every scratch file
// is, given mode, made durable, and only then renamed to leaf, which must be free. A run killed or
// failed on the way leaves no part of a copy under leaf: a scratch file in its own folder at most, which
// the next run's clean-up takes (as it does here first). read_failed tells whether an error was of the
// read. Returns the descriptor of the copy, still locked, or -errno (-EEXIST: leaf was taken meanwhile).
int copy_whole_to(int dir, const std::string& name, const std::string& leaf, int in, mode_t mode, bool& read_failed) {
  constexpr int kTries = 1000;
  read_failed = false;
  const std::size_t longest = longest_name_at(dir);
  remove_stale_scratch(dir, name, leaf, longest);
  std::string own_name;
  const int own = run_own_folder(dir, own_name);
  if (own < 0) return own;
  int fd = -EEXIST;
  std::string scratch;
  for (int attempt = 0; attempt < kTries && fd == -EEXIST; ++attempt) {
    scratch = own_scratch_name(leaf, longest, attempt);
    fd = create_locked(own, scratch, 0600);
  }
  if (fd < 0) {
    ::close(own);
    return fd;
  }
  int code = copy_open(in, fd, read_failed, false);
  if (code == kIoOk && fchmod_where_kept(fd, mode) != 0) code = error_now();
  if (code == kIoOk && fsync_retrying(fd) != 0) code = error_now();
  if (code == kIoOk) {
    crash_point();
    // Only a free name takes the copy: a name another run made since the clean-up stays its own. A file
    // system without a rename that keeps what is there (a share through FUSE) has the look and the
    // rename as two steps.
    door_step("rename");
    if (again([&] { return ::renameat2(own, scratch.c_str(), dir, leaf.c_str(), RENAME_NOREPLACE); }) != 0) {
      code = error_now();
      if (code == EINVAL || code == ENOSYS || code == EOPNOTSUPP) {
        struct stat there {};
        door_step("look");
        if (::fstatat(dir, leaf.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
          code = EEXIST;
        } else if (errno != ENOENT) {
          code = error_now();
        } else {
          door_step("rename");
          code = again([&] { return ::renameat(own, scratch.c_str(), dir, leaf.c_str()); }) == 0 ? 0 : error_now();
        }
      }
    }
    // What took the name must be the copy made (see placed_as_held): else nothing of it is given up.
    if (code == kIoOk && placed_as_held(dir, leaf, fd, name) != 0) {
      ::close(fd);
      ::close(own);
      return -ESTALE;
    }
  }
  if (code != kIoOk) {
    // The scratch file this run made, while its name still leads to it; one that stays goes with the
    // run's own folder at the end of the run.
    door_step("unlink");
    (void)remove_made_at(own, scratch.c_str(), fd);
    ::close(fd);
    ::close(own);
    return -code;
  }
  ::close(own);
  return fd;
}
}  // namespace

namespace {

// What the link made at leaf of dir (the file held as from), held in its turn (fd := its descriptor):
// through the lock this run has on the file (locked), else opened and locked. Where the name made is not
// the file locked, linked := EXDEV and from stays open for a copy. Returns 0, or what ends the hold
// (from closed; dir is the caller's to let go).
int hold_linked(int dir, const std::string& name, const std::string& leaf, int locked, int from, int& linked,
                int& fd) {
  struct stat made {};
  door_step("look");
  if (::fstatat(dir, leaf.c_str(), &made, AT_SYMLINK_NOFOLLOW) != 0) made = {};
  if (locked >= 0 && !still_named(dir, leaf.c_str(), locked)) {
    // The name made is not the file this run holds locked: a file system that keeps no second name
    // as the file itself (a share through sshfs shows the new name as another file, of one link), or a
    // name put there since the link. It is no backup of this file: what no live run holds goes, as a
    // leftover does, and a copy of the file locked is made instead. A live run's name stays (EBUSY).
    if (const int e = remove_leftover_at(dir, name, leaf, locked); e != 0) {
      ::close(from);
      return e;
    }
    linked = EXDEV;  // as where no second name can be made
    return 0;
  }
  ::close(from);
  if (locked >= 0) {
    // Held by the lock this run has on the file.
    fd = ::fcntl(locked, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (fd >= 0) return 0;
    const int e = error_now();
    give_up_made(dir, leaf, made);
    return e;
  }
  fd = open_in(dir, leaf, FileRole::record, O_RDONLY | O_NONBLOCK);
  if (fd < 0) {
    give_up_made(dir, leaf, made);
    return -fd;
  }
  // Another run's clean-up can take the name in the moment between the link and the lock: it removes
  // it, and this run finds the name gone. Another holder of the file's lock (the file is a live run's)
  // keeps it: the name this run made is given up again, not left behind as a second name of that file.
  const int lock = flock_retrying(fd, LOCK_EX | LOCK_NB);
  if (lock != 0 || !still_named(dir, leaf.c_str(), fd)) {
    const int e = lock != 0 && errno != EWOULDBLOCK ? error_now() : EBUSY;
    if (lock != 0) give_up_made(dir, leaf, made);
    ::close(fd);
    return e;
  }
  return 0;
}

// A folder without hard links holds a copy, as durable as the file: of the very file this run holds
// locked (from), else of what the source's name leads to. The copy appears under the name only whole
// and durable (copy_whole_to). Returns its descriptor or -errno; from is closed.
int copied_for_second_name(int dir, const std::string& name, const std::string& leaf, std::string_view source,
                           int locked, int from) {
  struct stat original {};
  const int keep = ::fstat(from, &original) == 0 && S_ISREG(original.st_mode) ? static_cast<int>(original.st_mode & 0777) : -1;
  const int in = locked >= 0 ? from
                             : open_by_role(final_target(rtrim(source)), FileRole::record,
                                            O_RDONLY | O_NONBLOCK | O_NOCTTY);
  bool read_failed = false;
  const int fd = in < 0 ? in
                        : copy_whole_to(dir, name, leaf, in, static_cast<mode_t>(keep >= 0 ? keep | 0600 : 0600), read_failed);
  if (in >= 0 && in != from) ::close(in);
  ::close(from);  // only read, or held as a path: a failed close loses nothing
  return fd;
}

}  // namespace

int hold_second_name(std::string_view source, std::string_view second, int locked) {
  const std::string name(rtrim(second));
  // The folder of the second name is walked once and held for every step.
  Place at;
  if (const int e = walk_to(name, false, at); e != 0) return e;
  const int dir = at.folder_descriptor();
  if (dir < 0) return -dir;
  const std::string& leaf = at.leaf;
  const auto failed = [&](int e) {
    ::close(dir);
    return e;
  };
  // The file itself (its links judged by the door), never a symbolic link that leads to it: held before
  // any step in the folder, as every name of the run is walked before it is acted on. A file this run
  // holds locked alone is that very file.
  const int from = locked >= 0 ? ::fcntl(locked, F_DUPFD_CLOEXEC, STDERR_FILENO + 1)
                               : open_by_role(rtrim(source), FileRole::record, O_PATH);
  if (from < 0) return failed(locked >= 0 ? error_now() : -from);
  if (const int e = remove_leftover_at(dir, name, leaf, locked); e != 0) {
    ::close(from);
    return failed(e);
  }
  // The scratch copies that runs killed while they copied this name left go whichever way this run makes
  // it (a link leaves no copy of its own to take them with it).
  remove_stale_scratch(dir, name, leaf, longest_name_at(dir));
  door_step("link");
  int linked = link_held(from, rtrim(source), dir, leaf.c_str());
  int fd = -1;
  if (linked == 0) {
    if (const int e = hold_linked(dir, name, leaf, locked, from, linked, fd); e != 0) return failed(e);
  }
  if (linked == EEXIST) {
    ::close(from);
    return failed(EBUSY);  // made by another run since the clean-up
  }
  if (linked != 0) {
    fd = copied_for_second_name(dir, name, leaf, source, locked, from);
    if (fd < 0) return failed(fd == -EEXIST ? EBUSY : -fd);
  }
  Held h;
  h.fd = fd;
  h.target = h.final = name;
  h.dir = dir;
  h.leaf = h.scratch_leaf = leaf;
  if (::fstat(fd, &h.made) != 0) h.made = {};
  held()[name] = h;
  return 0;
}

int second_name_held(std::string_view second) {
  const Held* h = find_held(std::string(rtrim(second)));
  if (!h) return ENOENT;
  struct stat now {}, there {};
  if (::fstat(h->fd, &now) != 0) return error_now();
  if (::fstatat(h->dir, h->leaf.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) return error_now();
  // (A file whose look failed when it was held is compared by its identity alone.)
  const bool as_made = h->made.st_ino == 0 ||
                       (there.st_size == h->made.st_size && there.st_mtim.tv_sec == h->made.st_mtim.tv_sec &&
                        there.st_mtim.tv_nsec == h->made.st_mtim.tv_nsec);
  return there.st_dev == now.st_dev && there.st_ino == now.st_ino && as_made ? 0 : ESTALE;
}

namespace {

// The target as it stands (there, looked at: st) for a scratch folder beside it: another user's file in
// a shared folder is not this run's to replace (see create_scratch), nor is what is no file to replace.
// Returns 0, kTargetStream (a device or FIFO), or the refusal, noted.
int judged_for_scratch_folder(const Place& at, bool there, const struct stat& st, const std::string& to) {
  int kind = there && !at.kernel_follows ? others_opened(at.dir, st) : 0;
  if (kind == 0 && there) kind = place_kind(at, st, true);
  if (kind > 0) note_io_failure(kind, 0, to, "write");
  return kind;
}

// A scratch folder inside the run's own folder own (-errno where none could be had) under a fresh name
// (leaf) for base, made by the one maker of the run's own folders; a name taken is passed over for the
// next. Returns 0 (kept := the folder, held) or the error.
int make_scratch_folder(int own, const std::string& base, std::size_t longest, std::string& leaf, int& kept) {
  constexpr int kTries = 1000;
  int code = own < 0 ? -own : EEXIST;
  for (int attempt = 0; attempt < kTries && code == EEXIST; ++attempt) {
    leaf = own_scratch_name(base, longest, attempt);
    kept = -1;
    code = make_own_folder(own, leaf, kept);
    if (code != EEXIST) return code;  // (taken: another name)
  }
  return code;
}

}  // namespace

int scratch_folder_beside(std::string_view target, std::string& folder) {
  const std::string to(rtrim(target));
  folder.clear();
  Place at;
  if (const int e = walk_to(to, true, at); e != 0) {
    if (at.planted) remove_dead_asides_once(at.dir);  // (as create_scratch)
    note_io_failure(e, 0, to, "write");
    return e;
  }
  remove_dead_asides_once(at.dir);  // (first: see create_scratch)
  const std::string final = at.path;
  struct stat st {};
  door_step("look");
  const bool there = look_in(at, st) == 0;
  const int kind = judged_for_scratch_folder(at, there, st, to);
  if (kind > 0) return kind;
  // The file for a device or FIFO is made beside the name as given: nothing goes beside a device.
  Place beside_given;
  const bool stream = kind == kTargetStream;
  if (stream) {
    if (const int e = walk_to(to, false, beside_given); e != 0) {
      note_io_failure(e, 0, to, "write");
      return e;
    }
  }
  const Place& beside = stream ? beside_given : at;
  const std::string beside_name = stream ? to : final;
  const int dir = beside.folder_descriptor();
  if (dir < 0) {
    note_io_failure(-dir, 0, to, "write");
    return -dir;
  }
  const std::size_t longest = longest_name_at(dir);
  remove_stale_scratch(dir, beside_name, beside.leaf, longest);
  // Inside the run's own folder there, made by the one maker of the run's own folders.
  std::string own_name;
  const int own = run_own_folder(dir, own_name);
  std::string leaf;
  int kept = -1;
  if (const int code = make_scratch_folder(own, beside.leaf, longest, leaf, kept); code != 0) {
    ::close(dir);
    if (own >= 0) ::close(own);
    note_io_failure(code, 0, to, "write");
    return code;
  }
  Held h;
  h.fd = kept;
  h.target = to;
  h.final = final;
  h.folder = true;
  h.dir = dir;
  h.leaf = at.leaf;
  h.scratch_leaf = leaf;
  h.scratch_dir = own;
  h.stream = stream;
  h.was = there && !stream ? looked_from(st) : Looked{};
  // The target's folder, when it is not the one the scratch folder is in (a device's).
  if (stream) h.final_dir = at.folder_descriptor();
  folder = beside_path(beside_name, own_name + "/" + leaf);
  held()[folder] = h;
  return kIoOk;
}

InScratchFolder::InScratchFolder(std::string_view folder) {
  const Held* h = find_held(std::string(rtrim(folder)));
  if (!h || !h->folder) {
    error_ = ENOENT;
    return;
  }
  // The current folder, held, to come back to: the very folder, whatever happens to its name meanwhile.
  const int here = again([&] { return ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC); });
  back_ = here < 0 ? -error_now() : keep_off_standard(here);
  if (back_ < 0) {
    error_ = -back_;
    return;
  }
  door_step("chdir");
  if (::fchdir(h->fd) != 0) {
    error_ = error_now();
    ::close(back_);
    back_ = -1;
  }
}

int InScratchFolder::leave() {
  if (back_ < 0) return error_;
  const int back = ::fchdir(back_) == 0 ? 0 : error_now();
  ::close(back_);
  back_ = -1;
  return back;
}

InScratchFolder::~InScratchFolder() {
  // A stop while inside: back into the folder the run started from, as far as that goes.
  (void)leave();
}

bool folder_holds(std::string_view folder, std::string_view file) {
  const Held* h = find_held(std::string(rtrim(folder)));
  if (!h || !h->folder) return false;
  const std::string inside = std::filesystem::path(std::string(rtrim(file))).filename().string();
  struct stat st {};
  door_step("look");
  return ::fstatat(h->fd, inside.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

int place_from_folder(std::string_view folder, std::string_view file, std::string_view target) {
  const std::string dir(rtrim(folder));
  const std::string inside = std::filesystem::path(std::string(rtrim(file))).filename().string();
  const Held* found = find_held(dir);
  if (!found) {
    note_io_failure(ENOENT, 0, std::string(rtrim(target)), "write");
    return ENOENT;
  }
  const Held h = *found;
  const std::string& to = h.target;
  // What the target is now, looked at in the folder held, decides, as for every other file replaced
  // whole; another user's file in a shared folder is not replaced.
  const int target_dir = h.stream ? h.final_dir : h.dir;
  struct stat st {};
  door_step("look");
  const bool there = ::fstatat(target_dir, h.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  int kind = there ? others_opened(target_dir, st) : 0;
  if (kind == 0 && there) {
    Place at;
    const int held_dir = ::fcntl(target_dir, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    kind = held_dir < 0 ? error_now() : at.hold(held_dir);
    at.leaf = h.leaf;
    at.path = h.final;
    if (kind == 0) kind = place_kind(at, st, true);
    if (kind == kTargetStream) {
      int code = kIoOk;
      const int out = open_stream_at(at);
      bool read_failed = false;
      code = out < 0 ? -out : copy_held_bytes(h.fd, inside, out, read_failed);
      if (code == kIoOk && fsync_retrying(out) != 0) code = error_now();
      if (out >= 0 && closed(out) != 0 && code == kIoOk) code = error_now();
      if (code != kIoOk) note_io_failure(code, 0, to, "write");
      discard_folder(dir);
      return code;
    }
  }
  if (kind != 0) {
    note_io_failure(kind, 0, to, "write");
    discard_folder(dir);
    return kind;
  }
  int code = kIoOk;
  door_step("open");
  const int fd = open_in(h.fd, inside, FileRole::record, O_RDONLY);
  if (fd < 0) code = -fd;
  if (code == kIoOk && fsync_retrying(fd) != 0) code = error_now();
  const int keep = permissions_from(there, st);
  if (code == kIoOk && keep >= 0 && fchmod_where_kept(fd, static_cast<mode_t>(keep)) != 0) code = error_now();
  bool noted = false;
  if (code == kIoOk) {
    crash_point();
    // Only what the look at the target found is replaced (in a folder others may write), and what went
    // in place must be the file opened (the folder is the run's own, but see placed_as_held).
    code = rename_over_looked_at(h.fd, inside.c_str(), h.dir, h.leaf.c_str(), there ? looked_from(st) : Looked{});
    if (code == kIoOk) noted = (code = placed_as_held(h.dir, h.leaf, fd, to)) != kIoOk;
  }
  if (fd >= 0) ::close(fd);  // only read: its close loses nothing
  if (code != kIoOk && !noted) note_io_failure(code, 0, to, "write");
  // Once renamed, target is the new file: a failure can only be of its durability, which no caller may
  // take for a file left as it was.
  const bool durable = code != kIoOk || sync_folder_after_rename(h.dir);
  const int why = error_now();
  discard_folder(dir);
  if (!durable) {
    note_io_failure(kIoNotDurable, 0, to, "sync the folder of", std::strerror(why));
    return kIoNotDurable;
  }
  if (code == kIoOk) crash_point();
  return code;
}

void discard_folder(std::string_view folder) {
  const std::string dir(rtrim(folder));
  const Held* h = find_held(dir);
  if (!h) return;
  door_step("unlink");
  clear_own_scratch_folder(scratch_dir_of(*h), h->scratch_leaf, h->fd, h->dir, h->leaf);
  release(dir);
}

int copy_into(std::string_view scratch, std::string_view source) {
  const std::string file(rtrim(scratch));
  const std::string from(rtrim(source));
  const Held* h = find_held(file);
  if (!h) return ENOENT;
  bool read_failed = false;
  struct stat copied {};
  const int code = copy_bytes(from, h->fd, read_failed, false, &copied);
  if (code != kIoOk) {
    note_io_failure(code, 0, read_failed ? from : h->target, read_failed ? "read" : "write");
    return code;
  }
  // The file copied, for a put-back into it; the caller holds it (its lock) while the copy lives.
  Held* still = find_held(file);
  still->copied_dev = copied.st_dev;
  still->copied_ino = copied.st_ino;
  return kIoOk;
}

namespace {
// Reads exactly n bytes at offset at (fewer only where the file ends); returns the count or -errno.
ssize_t read_at(int fd, char* to, std::size_t n, off_t at) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = again([&] { return ::pread(fd, to + got, n - got, at + static_cast<off_t>(got)); });
    if (r < 0) return -error_now();
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

int write_at(int fd, const char* from, std::size_t n, off_t at) {
  for (std::size_t put = 0; put < n;) {
    const ssize_t w = again([&] { return ::pwrite(fd, from + put, n - put, at + static_cast<off_t>(put)); });
    if (w < 0) return error_now();
    put += static_cast<std::size_t>(w);
  }
  return kIoOk;
}
}  // namespace

int put_back_in_place(std::string_view scratch, std::size_t record_length) {
  const std::string file(rtrim(scratch));
  const Held* h = find_held(file);
  if (!h || h->in_place || h->folder || h->stream || h->copied_ino == 0 || record_length == 0) {
    note_io_failure(ENOENT, 0, h ? h->target : file, "write");
    return ENOENT;
  }
  const Held here = *h;
  int fd = -1;
  const auto fail = [&](int code, std::string_view what) {
    if (fd >= 0) ::close(fd);
    note_io_failure(code, 0, here.target, what);
    return code;
  };
  // The copy is durable before the first byte of the file changes.
  if (fsync_retrying(here.fd) != 0) return fail(error_now(), "write");
  door_step("open");
  fd = here.dir >= 0 ? open_in(here.dir, here.leaf, FileRole::record, O_RDWR)
                     : open_by_role(here.final, FileRole::record, O_RDWR | O_NOCTTY);
  if (fd < 0) {
    const int e = -fd;
    fd = -1;
    return fail(e, "write");
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(error_now(), "write");
  // Only the very file that was copied takes the bytes back; a file swapped in under its name is left.
  if (!S_ISREG(st.st_mode) || st.st_dev != here.copied_dev || st.st_ino != here.copied_ino)
    return fail(ESTALE, "write");
  struct stat copy {};
  if (::fstat(here.fd, &copy) != 0) return fail(error_now(), "read");
  const std::size_t block = record_length * 512;
  std::vector<char> was(block), now(block);
  for (off_t at = 0; at < copy.st_size; at += static_cast<off_t>(block)) {
    const auto want = static_cast<std::size_t>(std::min<off_t>(static_cast<off_t>(block), copy.st_size - at));
    const ssize_t got = read_at(here.fd, was.data(), want, at);
    if (got < 0) return fail(static_cast<int>(-got), "read");
    if (static_cast<std::size_t>(got) != want) return fail(EIO, "read");
    const ssize_t have = read_at(fd, now.data(), want, at);
    if (have < 0) return fail(static_cast<int>(-have), "read");
    // Record by record, only those that differ: each is written whole, as the run wrote it, so that a
    // kill on the way leaves every record as it was or as the run had it.
    for (std::size_t r = 0; r < want; r += record_length) {
      const std::size_t n = std::min(record_length, want - r);
      if (r + n <= static_cast<std::size_t>(have) && std::equal(was.data() + r, was.data() + r + n, now.data() + r))
        continue;
      if (const int e = write_at(fd, was.data() + r, n, at + static_cast<off_t>(r)); e != kIoOk)
        return fail(e, "write");
      crash_point();
    }
  }
  // What the run added at the end goes last.
  if (st.st_size != copy.st_size) {
    if (again([&] { return ::ftruncate(fd, copy.st_size); }) != 0) return fail(error_now(), "write");
    crash_point();
  }
  if (fsync_retrying(fd) != 0) return fail(error_now(), "write");
  const int closing = closed(fd);
  fd = -1;
  if (closing != 0) return fail(error_now(), "write");
  return kIoOk;
}

int scratch_descriptor(std::string_view name) {
  const Held* h = find_held(std::string(rtrim(name)));
  return h && !h->folder ? h->fd : -1;
}

std::string file_known_as(std::string_view name) {
  const std::string file(rtrim(name));
  const Held* h = find_held(file);
  return h ? h->target : file;
}

bool second_name(const std::string& from, const std::string& to) {
  // A link is followed: the second name is one of the file it leads to, never of the link, which the
  // file's replacement would leave leading to the new file.
  if (second_link(from, to) == 0) return true;
  // A folder without hard links (FAT, an SMB share) holds a copy of the file (only a file is copied)
  // with its permission bits, where its file system keeps them: under the name only whole and durable
  // (copy_whole_to), and only where the name is free.
  Place at;
  int code = walk_to(to, false, at);
  struct stat copied {};
  const int in = code != 0 ? -code
                           : open_by_role(from, FileRole::record, O_RDONLY | O_NONBLOCK | O_NOCTTY, 0, nullptr, &copied);
  bool read_failed = false;
  const int fd = in < 0 ? in : copy_whole_to(at.dir, to, at.leaf, in, copied.st_mode & 07777, read_failed);
  if (in >= 0) ::close(in);  // only read: a failed close loses nothing
  // The name given up as this run's lock goes: a second name not held, as a hard link is.
  code = fd < 0 ? -fd : closed(fd) == 0 ? kIoOk : error_now();
  if (code != kIoOk) {
    errno = code;
    return false;
  }
  return true;
}

namespace {
// Makes what the path names durable (its content, or a folder's entries); errno tells why not.
bool sync_path(const std::string& path, int flags) {
  const int fd = (flags & O_DIRECTORY) != 0 ? open_folder(path, O_RDONLY)
                                            : open_by_role(path, FileRole::record, O_RDONLY | O_NOCTTY);
  if (fd < 0) {
    errno = -fd;
    return false;
  }
  const bool ok = fsync_retrying(fd) == 0;
  const int e = errno;
  ::close(fd);
  errno = e;
  return ok;
}
}  // namespace

bool sync_file(std::string_view file) {
  return sync_path(std::string(rtrim(file)), 0);
}

bool sync_directory_of(std::string_view file) {
  // A folder that its user may write and search but not list (mode 0333) cannot be opened, and only an
  // open folder can be made durable: its new entry is then as durable as the file system makes it by
  // itself, which is no failure of a run whose file is in place.
  return sync_path(folder_of(std::string(rtrim(file))), O_DIRECTORY) || errno == EACCES;
}

}  // namespace runtime
