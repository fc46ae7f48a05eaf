// The clean-up of dead runs: the private and scratch folders that a run of this user left when it died
// (and this run's own, at its end). The rule: only a folder of this user's, of mode 0700, whose lock is
// free (its run is gone) and that holds a run's mark is emptied: this user's files in it go; another
// user's file, or a folder, goes back under the name it came from, or beside it, never over anything,
// and is said. A folder without the mark is left as it is (an empty one goes). Each folder the run
// works in is listed and swept once (listed_once).
#include "runtime/files/move_aside.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
#include "runtime/files/scratch_name.h"
#include "runtime/files/stop_lines.h"

namespace runtime {

using namespace door_internal;
using namespace aside_internal;

namespace {

// A flock made again when a signal interrupts it.
int flock_again(int fd, int operation) {
  return again([&] { return ::flock(fd, operation); });
}

// A line the end of the run says that is no failure of the run (what it met and left as it is).
void note_at_end(std::string line) {
  keep_stop_line_once(StopLine::note, std::move(line));
}

// The names that the dead-run sweep of a listing put back into the folder listed (another user's file
// back under its name, a folder moved out): the listing takes them, so that what decides on the names
// of the folder sees them. nullptr while no listing is made.
std::vector<std::string>* put_back_names = nullptr;

void put_back_as(const std::string& name) {
  if (put_back_names != nullptr) put_back_names->push_back(name);
}

}  // namespace

bool aside_folder_name(std::string_view entry) {
  if (!entry.starts_with(kAsideMark)) return false;
  const std::string_view tail = entry.substr(kAsideMark.size());
  const std::size_t bar = tail.find('_');
  return bar != std::string_view::npos && run_name_digits(tail.substr(0, bar)) && run_name_digits(tail.substr(bar + 1));
}

namespace {

// A folder of a run's own whose names could not all go yet (a name free only at the end of this run, a
// failing disk): held, locked, and emptied again at the end of the run (end_run_asides).
struct DeadAside {
  int parent = -1;  // the folder that holds it (a descriptor of the list's own)
  std::string name;
  int fd = -1;  // the folder itself, locked by this run
  CameFrom came_from;
};

std::vector<DeadAside>& dead_asides() {
  static auto* dead = new std::vector<DeadAside>;
  return *dead;
}

// Whether the end of the run says the failed removal of file already (a line of the stop's record is
// about it): an emptying of the folder it is in leaves it as it is, unsaid again.
bool said_already(const struct stat& file) {
  return stop_line_about(file.st_dev, file.st_ino);
}

// Moves the entry n of the dead private folder fd into parent under a free name beside the name it came
// from (as), "AS.uid<owner>" (then "AS.uid<owner>_2", ...), never over anything. Returns the name taken,
// or "".
std::string moved_out_beside(int fd, const std::string& n, const std::string& as, int parent, uid_t owner) {
  const std::string stem = as + ".uid" + std::to_string(owner);
  for (int k = 1; k <= 100; ++k) {
    const std::string name = k == 1 ? stem : stem + "_" + std::to_string(k);
    if (again([&] { return ::renameat2(fd, n.c_str(), parent, name.c_str(), RENAME_NOREPLACE); }) == 0) return name;
    if (errno != EEXIST) return {};
  }
  return {};
}

std::vector<std::string> empty_dead_aside(int parent, const std::string& folder, int fd, bool last,
                                          const CameFrom& came_from);

bool remove_dead_folder(int parent, const std::string& name, int fd, bool last, bool this_runs);

// What became of a scratch folder inside a run's own folder, as empty_dead_aside met it.
enum class Inner { none, emptied, left };

// Where the entry n of the run's own folder fd (looked at: file) is a scratch folder the run made inside
// it (this user's, mode 0700, its mark in it): what it holds came from the target it stands for (its
// scratch name's, or a long target's own name), in the folder the targets are in (home), and it is
// emptied into there and removed. Inner::none where n is no such folder.
Inner empty_inner_scratch_folder(int fd, const std::string& n, const struct stat& file, bool last,
                                 const CameFrom& came_from, int home) {
  if (!S_ISDIR(file.st_mode) || !mine(file) || (file.st_mode & 07777) != kAsideMode || came_from.home >= 0)
    return Inner::none;
  const int sub = open_at(fd, n, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  struct stat opened {};
  if (sub >= 0 && ::fstat(sub, &opened) == 0 && same_file(opened, file.st_dev, file.st_ino) &&
      holds_run_mark(sub)) {
    const std::string_view stands_for = scratch_target_of(n);
    const bool cut = cut_scratch_stem(stands_for);
    CameFrom to_target{cut ? CameFrom::unknown : CameFrom::one_target,
                       cut ? std::string() : stands_for.empty() ? n : std::string(stands_for), came_from.this_runs,
                       home};
    const bool emptied = empty_dead_aside(fd, n, sub, last, to_target).empty() &&
                         remove_dead_folder(fd, n, sub, last, came_from.this_runs);
    ::close(sub);
    return emptied ? Inner::emptied : Inner::left;
  }
  if (sub >= 0) ::close(sub);
  return Inner::none;
}

// A folder, or a file that is not this user's, in the run's own folder fd (the entry n, looked at: file)
// goes back where it came from while that is free; a second name of what is back under its own goes; the
// last time (or at once where where it came from is not known) what its name still keeps out goes beside
// it, said. Whether n is gone from the folder (others_left := true where another user's file stays).
bool sent_back(int fd, const std::string& n, const struct stat& file, bool last, const CameFrom& came_from,
               int home, bool& others_left) {
  const char* by = came_from.this_runs ? "this run" : "a stopped run";
  // Where it came from: another user's file under a scratch name was at the target when a rename
  // exchanged it out (put there after the run's look); in a scratch folder, whatever is there came
  // from the folder's target; anything else, from its own name.
  const std::string scratch_target(scratch_target_of(n));
  // (A scratch name cut short stands for no one target: several long names share its stem.)
  const std::string had = came_from.kind == CameFrom::one_target ? came_from.target
                          : came_from.kind == CameFrom::unknown  ? std::string()
                          : !S_ISDIR(file.st_mode) && !scratch_target.empty()
                              ? (cut_scratch_stem(scratch_target) ? std::string() : scratch_target)
                              : n;
  if (!had.empty() &&
      again([&] { return ::renameat2(fd, n.c_str(), home, had.c_str(), RENAME_NOREPLACE); }) == 0) {
    put_back_as(had);
    return true;
  }
  int e = had.empty() ? EEXIST : error_now();
  // Back under its name already as a second name (a put-back that linked it): this one goes.
  struct stat there {};
  if (e == EEXIST && !had.empty() && ::fstatat(home, had.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
      same_file(there, file.st_dev, file.st_ino)) {
    if (again([&] { return ::unlinkat(fd, n.c_str(), 0); }) == 0) return true;
    e = error_now();
  }
  // The last time, where its name is held by another file: beside it under a name of its own, in
  // plain view where its owner reaches it, rather than locked in a private folder. (It is said as
  // the name it had, where that is known, else as where it is.)
  const std::string said_as = (had.empty() ? path_in_words(fd, n) : path_in_words(home, had)) +
                              what_in_words(file) + " that " + by + " moved aside, ";
  const std::string why = had.empty() ? std::string("whose name is not known")
                                      : "could not go back under its name (" + std::string(std::strerror(e)) + ")";
  if ((last || had.empty()) && e == EEXIST) {
    const std::string beside = moved_out_beside(fd, n, had.empty() ? n : had, home, file.st_uid);
    if (!beside.empty()) {
      say_at_end(said_as + why + "; it is now " + path_in_words(home, beside));
      return true;
    }
  }
  if (!mine(file)) others_left = true;
  if (last) say_at_end(said_as + why + "; it is now " + path_in_words(fd, n));
  return false;
}

// This user's file n in the run's own folder fd goes. Whether it is gone.
bool removed_from_dead(int fd, const std::string& n, bool last, const CameFrom& came_from) {
  const char* by = came_from.this_runs ? "this run" : "a stopped run";
  if (again([&] { return ::unlinkat(fd, n.c_str(), 0); }) == 0 || errno == ENOENT) return true;
  const int e = error_now();
  if (last)
    say_at_end(path_in_words(fd, n) + ", which " + by + " was removing, could not be removed (" +
               std::strerror(e) + ")");
  return false;
}

// Empties the folder of a run's own fd (the entry folder of parent): the names in it were on their way
// out when its run died (or this run ends): this user's go; another user's (swapped in at the name in the
// moment before the move, or exchanged out of a target), and a folder, go back where they came from while
// that is free (a name under a scratch name, to the target it stands for; everything in a scratch
// folder, to its target: came_from), and a second name of what is back under its own goes; a scratch
// folder of the run's inside (marked) is emptied the same way, into the folder its target is in. The last
// time (the end of this run), or at once where where it came from is not known, what its name still keeps
// out goes beside it (moved_out_beside), said. Returns the names that are still there; the last time
// each is said, and another user's file stays where its owner can reach it (the folder given mode 0755).
std::vector<std::string> empty_dead_aside(int parent, const std::string& folder, int fd, bool last,
                                          const CameFrom& came_from) {
  // Where what goes back goes: the folder the targets are in.
  const int home = came_from.home >= 0 ? came_from.home : parent;
  std::vector<std::string> inside;
  if (!held_names(fd, [](std::string_view n) { return n != "." && n != ".." && n != kRunMark; }, inside)) {
    const int e = error_now();  // (before the words, whose look may set errno)
    if (last) say_at_end("The private folder " + path_in_words(parent, folder) + " of a stopped run could not be listed (" +
                         std::strerror(e) + ")");
    return {"."};
  }
  std::vector<std::string> left;
  bool others_left = false;
  bool kept_for_user = false;  // a file of the user's said to be there (no later run takes it)
  for (const std::string& n : inside) {
    struct stat file {};
    if (::fstatat(fd, n.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      const int e = error_now();  // (before the words, whose look may set errno)
      if (last) say_at_end(path_in_words(fd, n) + ", left by a stopped run, could not be looked at (" +
                           std::strerror(e) + ")");
      left.push_back(n);
      continue;
    }
    if (const Inner inner = empty_inner_scratch_folder(fd, n, file, last, came_from, home); inner != Inner::none) {
      if (inner == Inner::left) left.push_back(n);
      continue;
    }
    // Only this user's file goes: root's is no user's to take, and another user's never.
    if (S_ISDIR(file.st_mode) || !mine(file)) {
      if (sent_back(fd, n, file, last, came_from, home, others_left)) continue;
    } else if (said_already(file)) {
      kept_for_user = true;
    } else if (removed_from_dead(fd, n, last, came_from)) {
      continue;
    }
    left.push_back(n);
  }
  // Another user's file that stays is left where its owner can reach it: the folder is opened to all
  // (no later run takes a folder of that mode for a dead run's).
  others_left = others_left || kept_for_user;
  const int opened_up = last && others_left ? again([&] { return ::fchmod(fd, kKeptMode); }) : 0;
  const int why = opened_up != 0 ? error_now() : 0;  // (before the words, whose look may set errno)
  if (opened_up != 0)
    say_at_end(std::string(aside_folder_name(folder) ? "The private folder " : "The scratch folder ") +
               path_in_words(parent, folder) + " could not be opened to its other users (" + std::strerror(why) +
               ")");
  else if (last && others_left)
    (void)remove_run_mark(fd);  // (the user's now, as said: no run's to clean up)
  return left;
}

// Removes the emptied dead private folder (held as fd, in parent) only while its name leads to it; a
// failure is said the last time, else it is tried again at the end of the run. Returns true when done.
bool remove_dead_folder(int parent, const std::string& name, int fd, bool last, bool this_runs) {
  // (In words only where a line says it.)
  const auto what = [&] {
    return std::string(aside_folder_name(name) ? "The private folder " : "The scratch folder ") +
           path_in_words(parent, name) + (this_runs ? " of this run" : " of a stopped run");
  };
  folder_step();
  int e = remove_run_mark(fd);
  if (e == 0) e = remove_held_folder(parent, name.c_str(), fd);
  if (e == 0) return true;
  // Renamed away by another user meanwhile: the folder (emptied, unmarked) is where that user put it,
  // which is said; the folder removed at its name (EXDEV) was an empty one of someone else's.
  struct stat held {};
  if (e == EXDEV || (e == ESTALE && ::fstat(fd, &held) == 0 && held.st_nlink > 0)) {
    say_at_end(what() + " was renamed by another user; it is now " + held_in_words(fd, name) +
               (e == EXDEV ? ", and the folder removed under its name was not this run's" : ""));
    return true;
  }
  if (e == ESTALE) return true;  // gone (its link count says so)
  if (last) say_at_end(what() + " could not be removed (" + std::strerror(e) + ")");
  return last;
}

// A folder at a private folder's name without the mark of a run: removed when empty, else left exactly
// as it is. Where it keeps another user's file from its owner (mode 0700), a line says so once, with
// where it is, and what is to be done is the user's.
void leave_unproven(int parent, const std::string& entry, int fd) {
  const int e = remove_held_folder(parent, entry.c_str(), fd);
  if (e != ENOTEMPTY && e != EEXIST) return;
  std::vector<std::string> inside;
  if (!names_in(fd, [](std::string_view n) { return n != "." && n != ".."; }, inside)) return;
  for (const std::string& n : inside) {
    struct stat file {};
    if (::fstatat(fd, n.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0 || !another_users(file)) continue;
    note_at_end(path_in_words(fd, n) +
                ", another user's file, is in a folder of yours that no run of this suite made; it is left as it is");
  }
}

void sweep_dead_aside(int parent, const std::string& entry) {
  if (aside_folder_name(entry)) sweep_dead_folder(parent, entry, CameFrom{});
}

}  // namespace

namespace aside_internal {

void sweep_dead_folder(int parent, const std::string& entry, const CameFrom& came_from) {
  struct stat st {};
  if (::fstatat(parent, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  // Only a folder of this user's runs, as a run makes it (a kept one, mode 0755, is the user's).
  if (!S_ISDIR(st.st_mode) || !mine(st) || (st.st_mode & 07777) != kAsideMode) return;
  const int fd = open_at(parent, entry, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) return;
  struct stat opened {}, named {};
  // Its lock taken: the run that held it is gone (a live one holds it, this one's own included). Still
  // the folder looked at, under its name.
  const bool dead = ::fstat(fd, &opened) == 0 && same_file(opened, st.st_dev, st.st_ino) &&
                    flock_again(fd, LOCK_EX | LOCK_NB) == 0 &&
                    ::fstatat(parent, entry.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                    same_file(named, st.st_dev, st.st_ino);
  if (!dead) {
    ::close(fd);
    return;
  }
  // A name, an owner, a mode and a free lock are all that a folder of the user's own renamed to this name
  // by another user shows too: only the mark proves a run made it. Without it, nothing in it is touched;
  // an empty one goes (a run killed before its mark, or after its last name went).
  if (!holds_run_mark(fd)) {
    leave_unproven(parent, entry, fd);
    ::close(fd);
    return;
  }
  clear_held_folder(parent, entry, fd, came_from);
}

void clear_held_folder(int parent, const std::string& entry, int fd, const CameFrom& came_from) {
  folder_step();
  const bool this_runs = came_from.this_runs;
  if (empty_dead_aside(parent, entry, fd, false, came_from).empty() &&
      remove_dead_folder(parent, entry, fd, false, this_runs)) {
    ::close(fd);
    return;
  }
  // Held for the end of the run (the folder that holds it, and the folder its targets are in); where
  // they cannot be held, what is left is said now.
  const int own = own_folder(parent);
  CameFrom later = came_from;
  if (came_from.home >= 0) later.home = ::fcntl(came_from.home, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (own < 0 || (came_from.home >= 0 && later.home < 0)) {
    if (empty_dead_aside(parent, entry, fd, true, came_from).empty())
      (void)remove_dead_folder(parent, entry, fd, true, this_runs);
    if (own >= 0) ::close(own);
    if (later.home >= 0) ::close(later.home);
    ::close(fd);
    return;
  }
  dead_asides().push_back({own, entry, fd, later});
}

void retry_dead_asides(bool last) {
  std::vector<DeadAside> now;
  now.swap(dead_asides());
  for (DeadAside& d : now) {
    if (empty_dead_aside(d.parent, d.name, d.fd, last, d.came_from).empty())
      (void)remove_dead_folder(d.parent, d.name, d.fd, last, d.came_from.this_runs);
    ::close(d.fd);
    ::close(d.parent);
    if (d.came_from.home >= 0) ::close(d.came_from.home);
  }
}

bool dead_asides_waiting() {
  return !dead_asides().empty();
}

}  // namespace aside_internal

namespace {

// The folders this run has listed (listed_once): each held (so that no other folder takes its identity
// while the run lasts) and known by its identity, with the names of it that the sweeps take (swept_name).
struct Listed {
  int fd;
  dev_t dev;
  ino_t ino;
  bool whole;
  std::vector<std::string> names;
};

// Whether entry is a name that a sweep of its folder may take: a private folder of a move aside, or a
// scratch name of any file ("<name>.new<digits>_<digits>", the pattern of scratch_name.h,
// a cut stem's included), which only the stale-scratch sweep then matches to the file it replaces. Only
// these are kept of a listing: a folder of many other files costs the run no memory for them.
bool swept_name(std::string_view entry) {
  return aside_folder_name(entry) || !scratch_target_of(entry).empty();
}

std::vector<Listed>& listed_folders() {
  static auto* listed = new std::vector<Listed>;
  return *listed;
}

}  // namespace

void remove_dead_aside(int dir_fd, const char* entry) {
  sweep_dead_aside(dir_fd, entry);
}

void remove_dead_scratch_folder(int parent, const std::string& entry, const std::string& target) {
  sweep_dead_folder(parent, entry, target.empty() ? CameFrom{CameFrom::unknown, ""} : CameFrom{CameFrom::one_target, target});
}

void clear_own_scratch_folder(int parent, const std::string& entry, int fd, int home, const std::string& target) {
  const int held = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (held < 0) {
    const int e = error_now();  // (before the words, whose look may set errno)
    say_at_end("The scratch folder " + path_in_words(parent, entry) + " of this run could not be removed (" +
               std::strerror(e) + ")");
    return;
  }
  clear_held_folder(parent, entry, held, CameFrom{CameFrom::one_target, target, true, home});
}

void remove_dead_asides(int dir_fd) {
  // A folder that may not be listed (mode 0333): nothing to find there.
  std::vector<std::string> found;
  if (!names_in(dir_fd, aside_folder_name, found)) return;
  for (const std::string& n : found) sweep_dead_aside(dir_fd, n);
}

const std::vector<std::string>* listed_once(int dir_fd) {
  struct stat st {};
  // (The current folder, AT_FDCWD, is examined as any held folder.)
  if (::fstatat(dir_fd, "", &st, AT_EMPTY_PATH) != 0) return nullptr;
  for (const Listed& l : listed_folders())
    if (l.dev == st.st_dev && l.ino == st.st_ino) return l.whole ? &l.names : nullptr;
  const int held = own_folder(dir_fd);
  if (held < 0) return nullptr;
  Listed l{held, st.st_dev, st.st_ino, false, {}};
  l.whole = names_in(dir_fd, swept_name, l.names);
  if (l.whole) {
    std::vector<std::string> back;
    put_back_names = &back;
    for (const std::string& n : std::vector<std::string>(l.names))
      if (aside_folder_name(n)) sweep_dead_aside(dir_fd, n);
    put_back_names = nullptr;
    for (std::string& n : back)
      if (std::find(l.names.begin(), l.names.end(), n) == l.names.end()) l.names.push_back(std::move(n));
  }
  listed_folders().push_back(std::move(l));
  return listed_folders().back().whole ? &listed_folders().back().names : nullptr;
}

void remove_dead_asides_once(int dir_fd) {
  (void)listed_once(dir_fd);
}

void forget_listings() {
  for (Listed& l : listed_folders()) ::close(l.fd);
  listed_folders().clear();
}

}  // namespace runtime
