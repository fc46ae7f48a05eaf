// Inside the move aside (move_aside.cpp, own_folder.cpp, dead_runs.cpp, folder_listing.cpp): what the
// run's own folders, the move aside itself and the clean-up of dead runs share. Nothing outside these
// files includes this; the rest of the runtime goes through move_aside.h.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

namespace runtime::aside_internal {

// A name moved aside goes into a private folder of the run's own in the name's folder: ".aside<pid>_<n>",
// mode 0700, made by the run and held under its lock (flock) for as long as the move lasts. Nobody else
// may change what is in it, and a later run recognises the folder of a run that died meanwhile by its
// lock, which it can then take (remove_dead_aside). A folder whose file could neither be removed nor put
// back is the user's: it is given mode 0755 (kKeptMode) and said, and no later run touches it.
constexpr std::string_view kAsideMark = ".aside";
constexpr mode_t kAsideMode = 0700;
constexpr mode_t kKeptMode = 0755;

// A private folder of a move aside, from its make to its removal: this is its one owner. Made by the run
// in the folder of the name moved (parent: a descriptor of the list's own, whatever folder the caller
// named it from, the current one included), held open and locked (fd) while it lives, and removed only
// while its name still leads to the folder held (remove_held_folder). A removal that fails is tried again
// at the next move aside and at the end of the run; one that still fails then is said, and so is a
// folder that another user renamed away meanwhile (where it is now), and the run ends unfinished.
struct AsideFolder {
  int parent = -1;
  std::string name;
  int fd = -1;
  void close_all() {
    if (fd >= 0) ::close(fd);
    if (parent >= 0) ::close(parent);
    fd = parent = -1;
  }
};

// Where a file found in a folder of a run's own came from, and so goes back to: its own name (its_name:
// its name in the folder, or the target its scratch name stands for), one name for every entry
// (one_target: a scratch folder's target), or nowhere known (unknown: a scratch folder of a cut stem,
// which more than one target shares): then beside, under a name of its own.
struct CameFrom {
  enum Kind { its_name, one_target, unknown } kind = its_name;
  std::string target;  // (kind one_target)
  bool this_runs = false;  // the folder is this run's own (its own folder, a scratch folder), not a stopped run's
  int home = -1;           // the folder the targets are in (-1: the one that holds the folder)
};

// The run's own folder of each folder it works in (run_own_folder, move_aside.h), known by the identity of
// that folder. Never destroyed: the run's last steps still use them.
struct OwnOf {
  dev_t dev;
  ino_t ino;
  AsideFolder f;
};

// The run's own folder (own_folder.cpp).

// A descriptor of its own (O_PATH) of the folder held as dir_fd, AT_FDCWD included (the current folder,
// as it is now: a later change of the current folder changes nothing). Returns it or -errno.
int own_folder(int dir_fd);
// Makes a private folder in the folder dir_fd (make_own_folder): made := it. Returns 0 or the error.
int make_aside_folder(int dir_fd, AsideFolder& made);
// The registry of the run's own folders, one for each folder it works in (OwnOf).
std::vector<OwnOf>& own_folders();
// The run's own folder of the folder dir_fd, made at the first need: made := it (its descriptors stay
// the registry's). Returns 0 or the error.
int own_folder_in(int dir_fd, AsideFolder& made);
// Takes the run's own folder held as fd out of the registry: it is no longer the one the run uses there
// (it keeps a file for the user now); the caller holds its descriptors.
void detach_own_folder(int fd);

// The move aside (move_aside.cpp).

// The private folders of this run waiting for their removal (one that failed), and those that were made
// but could not be opened (nothing holds them: a sweep as of a dead run's takes them, fd -1). Never
// destroyed: the run's last steps (the lock's release among them) may still add to it after anything
// static is gone; end_run_asides makes the last removal.
std::vector<AsideFolder>& pending_asides();
// A line that the end of the run says about a private folder (of this run's, or of a dead run's), which
// makes the run end unfinished; said once, however many sweeps meet it.
void say_at_end(std::string line);

// The clean-up of dead runs (dead_runs.cpp).

// The clean-up of a folder of a run's own that its run left (a private folder, a scratch folder, a
// folder this run made but could not hold): see remove_dead_aside.
void sweep_dead_folder(int parent, const std::string& entry, const CameFrom& came_from);
// Empties the folder of a run's own entry of parent, held as fd (this run's lock on it), and removes it;
// what cannot go yet is tried again at the end of the run, when the run's own names there are free
// again. Takes fd.
void clear_held_folder(int parent, const std::string& entry, int fd, const CameFrom& came_from);
// Each dead private folder that could not be emptied, emptied again (the end of the run: last).
void retry_dead_asides(bool last);
// Whether a dead run's folder that could not be emptied yet waits for the end of the run
// (retry_dead_asides).
bool dead_asides_waiting();

// The one listing of a folder (folder_listing.cpp).

// The entries of the folder held as dir_fd (O_PATH will do) that keep takes, listed (list_held) through
// a descriptor of the listing's own: false when it cannot be listed.
bool names_in(int dir_fd, bool (*keep)(std::string_view), std::vector<std::string>& names);
// The entries of the folder held as fd (open for reading, as the run holds its own folders) that keep
// takes, listed (list_held) through that very descriptor from its start, without a descriptor of the
// listing's own: false when it cannot be read.
bool held_names(int fd, bool (*keep)(std::string_view), std::vector<std::string>& names);

}  // namespace runtime::aside_internal
