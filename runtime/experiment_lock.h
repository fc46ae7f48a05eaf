// The lock that keeps two programs from working on one experiment at once.
//
// A run holds an advisory lock (flock) on a small file of its own beside the experiment file,
// NAME.LCK, from its start-up to its end. The file is the one beside the experiment's final target (its
// links followed, as file replacement follows them), so that every name or link that leads to one
// experiment leads to one lock, and it is readable by everyone who may open the experiment (flock needs
// no more than a descriptor open for reading), so that runs of every user see each other. The lock is not taken on NAME.EXP itself: compaction, the
// upgrade and a new experiment replace that file by a rename, and a lock on the file replaced would no
// longer guard the name. A run that may change the experiment holds the lock alone; runs that only read
// it share it. The last holder removes the lock file when it ends (a run killed on the way leaves it,
// empty, for the next run to take and remove).
#pragma once

#include <sys/types.h>

#include <string>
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
  // the experiment, whatever the umask. A holder that excludes this use is waited for only as long as a
  // holder takes to end (a fraction of a second), so that a run is never refused because another was
  // ending. Returns 0; EWOULDBLOCK when a holder whose use excludes this one keeps it; else the error
  // that kept the lock file from being opened or locked (EINVAL: the name is not a regular file).
  // no_room, when given, tells whether that error came from a folder that refused to create a lock file
  // where none was (a lock file that is there but cannot be opened is not that).
  int take(std::string_view file, ExperimentUse use, bool* no_room = nullptr);

  // Gives the hold up. A holder that can then have the lock alone removes the lock file first, while it
  // still holds it, and only when the name is still that file: a taker that opened it meanwhile finds
  // after locking that the name has gone, and tries again. A holder that cannot have it alone (another
  // reader holds it) only closes its descriptor. A process that inherited the hold (fork) only closes
  // its descriptor.
  void release();

  // For tests: the moments where another run can come between two steps of a hold. take() calls the
  // hook with opened between the open of the lock file and its lock (another run may remove the file
  // and make a new one); release() with removing once it holds the lock alone, before it removes the
  // file (another run may try the lock). nullptr: nothing is called.
  enum class Step { opened, removing };
  static void set_test_hook(void (*hook)(Step));

  bool held() const { return fd_ >= 0; }

 private:
  int dir_fd_ = -1;   // the directory of the lock file
  int fd_ = -1;       // the locked lock file
  std::string name_;  // its name in that directory
  pid_t owner_ = 0;   // the process that took the hold
};

// The run's own lock on its experiment, taken by the start-up before the experiment is opened or
// created and kept until the process ends (or the next call). A holder elsewhere whose use excludes
// this run's stops the run before anything is changed: " The experiment NAME is in use by another
// program" (name: the experiment's name as the programs show it), status 1. A lock file that cannot be
// made, opened or locked for another reason names the file and the error and stops the same way; the
// one exception is a run that only reads, in a folder where no lock file is and none may be created
// (EACCES, EPERM, EROFS): no run can take a lock there, and a reader goes on without one.
void lock_experiment(std::string_view name, std::string_view file, ExperimentUse use);

}  // namespace runtime
