// The test hooks: the one place where a test reaches into a run, at the steps the tests must come
// between (a name swapped, a write lost, the process killed) to show what the file layer does then.
//
// Rule: a hook exists only in the test command's own builds. CMake defines ZELM_TEST_HOOKS for every
// file of a build configured with ZELM_TESTS=ON; only there are the hooks below compiled (test_hooks.cpp)
// and the ZELM_TEST_ environment variables read. In every other build (ZELM_TESTS=OFF: the programs of
// the README's main job, those a user installs) each hook is an empty inline function that the compiler
// drops with its call, the setters do not exist, and no ZELM_TEST_ variable is read: a program a user
// runs cannot be made to rename a file or kill itself by its environment. Callers call the hooks the same
// way in both builds.
#pragma once

#include <string>

namespace runtime {

// The moments where another run can come between two steps of a hold of an experiment's lock
// (ExperimentLock::Step): created, once a new lock file is made, before it has its name; opened, between
// the open of the lock file and its lock (another run may remove the file and make a new one); removing,
// once the lock is held alone, before the file is removed (another run may try the lock).
enum class LockStep { opened, removing, created };

#ifdef ZELM_TEST_HOOKS

// Before each rename, link, folder made, removal and look that acts through a held place (replace, units,
// the experiment lock, the run's own folder): calls the hook set by set_step_hook with the step's name, so
// that a test can swap a folder of the path for a link at each. nullptr: nothing is called.
void door_step(const char* step);
void set_step_hook(void (*hook)(const char* step));

// Called by open_by_role and open_stream_at with the final name once the links are resolved, before the
// open (a test swaps the file there). nullptr: nothing is called.
void door_open_step(const std::string& final);
void set_door_test_hook(void (*hook)(const std::string& final));

// Before each step of a move aside (remove_as_looked_at), with its number: 1 the move into the private
// folder, 2 the look there, 3 the removal, 4 the put-back. The hook set by set_aside_test_hook is called
// (a test swaps the file at the name); then ZELM_TEST_ASIDE_KILL_AT=k kills the process at its k-th step
// (SIGKILL, as a crash or a kill -9). Before the move (step 1), when ZELM_TEST_ASIDE_SWAP names an entry
// of the name's folder (dir_fd), that entry is renamed over the name (another user's file put there after
// the look: the kill pass); "ENTRY:NAME" does so only where the name moved aside is NAME, so that a name a
// run moves aside after others (HOLMA's NAME.NEW) is reached too. Read at each step: a test's child
// process sets them; unset, they cost a look at the environment.
void aside_step(int step, int dir_fd, const char* name);
// Between the make of a folder of the run's own and its open: the hook set by set_aside_test_hook is
// called with 0 (a test swaps another folder in there); no kill is counted.
void aside_folder_made();
void set_aside_test_hook(void (*hook)(int step));

// At each step of the life of a folder of the run's own (1 made, not yet proven; 2 marked, the run's; 3
// its clean-up begins; 4 emptied, before its mark and its removal): ZELM_TEST_FOLDER_KILL_AT=k kills the
// process at the k-th such step (SIGKILL).
void folder_step();

// At each step of an exchange (rename_over_looked_at: 1 the exchange, 2 the look at what came out, 3 its
// removal, 4 the exchange back): ZELM_TEST_EXCHANGE_KILL_AT=k kills the process at the k-th such step
// (SIGKILL); else, before the first exchange, when ZELM_TEST_EXCHANGE_SWAP names an entry of the target's
// folder (to_dir), that entry is renamed over the target to (a folder changes places with it), as another
// user who puts a file, link or folder of its own there after the look.
void exchange_step(int step, int to_dir, const char* to);

// Every step of a file replacement, compaction and upgrade that changes a file calls it once. When
// ZELM_TEST_CRASH_AT holds a number k > 0, the k-th call kills the process at once (SIGKILL, nothing
// flushed or closed), as a crash or a kill -9 would. Unset, it does nothing.
void crash_point();

// With ZELM_TEST_LINKS_APART set, a second name that link_held made (leaf in the folder held as dir) is
// made another file with the same bytes, as a share through sshfs shows a hard link (another inode, a
// link count of 1), so that what the runs do on such a file system is tested on any disk. Returns 0 or
// the error; unset, 0.
int links_apart(int dir, const char* leaf);

// The failure that ZELM_TEST_FOLDER_SYNC asks of the sync of a folder after a rename into it: "open" fails
// its open as a run out of descriptors does (EMFILE), "sync" its fsync as a failing disk does (EIO).
// Returns that errno, or 0 (unset: the folder is synced).
int folder_sync_failure();

// Called with the moments of a hold of an experiment's lock (LockStep) by ExperimentLock; the hook is set
// by ExperimentLock::set_test_hook. nullptr: nothing is called.
void lock_step(LockStep step);
void set_lock_test_hook(void (*hook)(LockStep));

// Called with the scratch file's name between the write of a new experiment's first record and its read
// back (a test changes the record there, as a file system that loses writes does). nullptr: nothing is
// called.
void read_back_step(const std::string& file);
void set_read_back_test_hook(void (*hook)(const std::string& file));

#else

inline void door_step(const char*) {}
inline void door_open_step(const std::string&) {}
inline void aside_step(int, int, const char*) {}
inline void aside_folder_made() {}
inline void folder_step() {}
inline void exchange_step(int, int, const char*) {}
inline void crash_point() {}
inline int links_apart(int, const char*) { return 0; }
inline int folder_sync_failure() { return 0; }
inline void lock_step(LockStep) {}
inline void read_back_step(const std::string&) {}

#endif

}  // namespace runtime
