// The lock that keeps two programs from working on one experiment at once.
//
// A run holds an advisory lock (flock) on a small file of its own beside the experiment file,
// NAME.LCK, from its start-up to its end. The file is the one beside the experiment's final target (its
// links followed, as file replacement follows them), so that every name or link that leads to one
// experiment leads to one lock, and it is readable by everyone who may open the experiment (flock needs
// no more than a descriptor open for reading), so that runs of every user see each other. A new lock
// file is made nameless with its final permission bits and only then linked to its name, so that no run
// ever finds it narrower than it stays. The lock file guards the name: compaction, the upgrade and a new
// experiment replace NAME.EXP by a rename, and a lock on the file replaced would no longer guard the name.
// Hard links are names of one file in other folders (or under other names) that no lock file of a name
// can see: the run therefore also locks the experiment file itself, once its lock file is held, in the
// same way (an experiment that does not exist yet has no other name to guard). A run that may change the
// experiment holds both alone; runs that only read it share them. The last holder removes the lock file
// when it ends, where it may (a run killed on the way leaves it, empty, for the next run to take and
// remove; so does a run that may not remove another user's file from a sticky folder).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

#include "runtime/files/file_door.h"
#include "runtime/files/test_hooks.h"
#include <string_view>

namespace runtime {

// How a run uses its experiment.
enum class ExperimentUse {
  read,    // shares the lock with other readers
  change,  // holds the lock alone
};

// The name of the lock file of the experiment file file: NAME.LCK beside the file's final target (a
// name without ".EXP" gets ".LCK" appended); the file itself when it is no link.
std::string lock_file_of(std::string_view file);

// One hold on the lock of an experiment file. Locks of flock belong to an open file description, so two
// objects in one process exclude each other as two processes do.
class ExperimentLock {
 public:
  ExperimentLock() = default;
  ExperimentLock(const ExperimentLock&) = delete;
  ExperimentLock& operator=(const ExperimentLock&) = delete;
  ~ExperimentLock() { release(); }

  // Takes the lock of the experiment file file (trailing blanks cut) for use; a hold of this object is
  // given up first. The lock file is created when missing, never through a link (a link planted at its
  // name is removed as a name), with the experiment's permission bits and read for everyone who may open
  // the experiment, whatever the umask. Then the experiment file itself (its final target) is locked,
  // when it is a regular file that this run may open for reading: one that is missing, that this run
  // may not read or that is no regular file is passed over (the run's own open of it meets the same and
  // says so). A holder that excludes this use, of either, is waited for only as long as a holder takes
  // to end (a fraction of a second), so that a run is never refused because another was ending. Returns
  // 0; EWOULDBLOCK when a holder whose use excludes this one keeps either (nothing is held then); else
  // the error that kept the lock file, or the experiment file, from being opened or locked (EINVAL: the
  // lock file's name is not a regular file), with failed_file() naming which. no_room, when given, tells
  // whether that error came from a folder that refused to create a lock file where none was (a lock file
  // that is there but cannot be opened is not that); a reader then still holds its share of the
  // experiment file's own lock, so that no run that changes the file through another name goes on.
  // for_run: the hold is the run's own (lock_experiment): the folder of file as the user spells it is
  // held for the run (the run's folder, hold_run_folder in run_folder.h), so that the lock and every
  // later file of the experiment named through that folder are made and opened in that very folder,
  // until the hold is given up. Where the experiment's name is a link (its lock then beside the file it
  // leads to), the run also holds NAME.LCK beside the name as spelled, where its side files are: a second
  // run on that name never writes them while this one runs, whatever the link leads to meanwhile.
  int take(std::string_view file, ExperimentUse use, bool* no_room = nullptr, bool for_run = false);

  // Gives the hold up: the experiment file's lock first, then the lock file's. A holder that can then
  // have the lock file alone removes it first, while it still holds it, and only when the name is still
  // that file: a taker that opened it meanwhile finds after locking that the name has gone, and tries
  // again. A holder that cannot have it alone (another reader holds it) only closes its descriptor, and
  // so does one whose removal fails (another user's file in a sticky folder). A process that inherited
  // the hold (fork) only closes its descriptors.
  void release();

  // For tests: the moments where another run can come between two steps of a hold. take() calls the
  // hook with created once it has made a new lock file, before the file has its name; with opened
  // between the open of the lock file and its lock (another run may remove the file and make a new
  // one); release() with removing once it holds the lock alone, before it removes the file (another run
  // may try the lock). nullptr: nothing is called. Only the test builds have it (test_hooks.h).
  using Step = LockStep;
#ifdef ZELM_TEST_HOOKS
  static void set_test_hook(void (*hook)(Step)) { set_lock_test_hook(hook); }
#endif

  // Whether this object holds anything (the lock file, or a reader's share of the experiment file alone).
  bool held() const { return fd_ >= 0 || file_fd_ >= 0 || side_fd_ >= 0; }

  // The descriptor that holds the experiment file's own lock (-1: none is held). A name that this run
  // gives the file (a hard link) is held by it as well: no other run can take that lock meanwhile.
  int file_descriptor() const { return file_fd_; }

  // After a take() that failed with another error than EWOULDBLOCK: the file that could not be opened or
  // locked (the lock file's name, or the experiment file's).
  const std::string& failed_file() const { return failed_; }

 private:
  // at: the place the walk of the experiment's name ended in (nullptr: the walk was refused).
  int lock_experiment_file(const std::string& experiment, const Place* at, int operation,
                           std::chrono::steady_clock::time_point give_up_at);

  // The lock file beside the experiment's name as spelled, where that name is a link: the run's side
  // files are there (see take).
  int take_side_lock(const Place& spelled, mode_t mode, int operation,
                     std::chrono::steady_clock::time_point give_up_at);

  int dir_fd_ = -1;     // the directory of the lock file
  int fd_ = -1;         // the locked lock file
  int file_fd_ = -1;    // the locked experiment file
  std::string name_;    // the lock file's name in that directory
  std::string failed_;  // see failed_file
  pid_t owner_ = 0;     // the process that took the hold
  int side_dir_fd_ = -1;  // the run's folder, and the lock file beside the name as spelled held there
  int side_fd_ = -1;
  std::string side_name_;
  bool for_run_ = false;  // the hold holds the experiment's folder for the run (see take)
};

// The run's own lock on its experiment, taken by the start-up before the experiment is opened or
// created and kept until the process ends (or the next call). A holder elsewhere whose use excludes
// this run's, through this name or another (a link, a hard link), stops the run before anything is
// changed: " The experiment NAME is in use by another program" (name: the experiment's name as the
// programs show it), status 1. A lock file (or experiment file) that cannot be made, opened or locked
// for another reason names the file and the error and stops the same way; the one exception is a run
// that only reads, in a folder where no lock file is and none may be created (EACCES, EPERM, EROFS): no
// run can take the lock file there, and a reader goes on with its share of the experiment file's lock.
void lock_experiment(std::string_view name, std::string_view file, ExperimentUse use);

// Says why take() refused a hold (error): " The experiment NAME is in use by another program" when a
// holder excludes it, else the file that could not be opened or locked and the error.
void say_lock_refused(std::string_view name, const ExperimentLock& lock, int error);

}  // namespace runtime
