// Whose a file is: decided here, once, from what the file system reports of the very file acted on (the
// fstat of a descriptor, or an fstatat through a held folder just before the act), never by a name.
//
// Three answers: this user's, root's, another user's. The rule for root is one:
// - what a run takes, removes, empties or writes over as its own must be this user's (root's file is not
//   a user's to take, nor another user's to a root run: a root run's own files are this user's);
// - whether a folder's names may be swapped under the run by someone else counts root as no one: root
//   may change any name anyway, and guarding against it is no guard.
//
// "This user's" is what the file system gives to what this run makes. That is the effective user id,
// except on a file system that maps owners: sshfs with its default mapping shows every file the runner
// makes with the remote user's uid, a FAT or exFAT mount one uid for all. There, the owner that the file
// system gave to a file or folder this run itself made (an exclusive create, a folder it made and proved
// empty) counts as this user's on that file system (its device), for the rest of the run.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace runtime {

enum class Whose { mine, root, other };

// Whose the file examined as st is.
Whose whose(const struct stat& st);

// Whether the file examined as st is this user's (Whose::mine).
bool mine(const struct stat& st);

// Whether it belongs to a user other than this one and root: a user whose name-swapping the run guards
// against.
bool another_users(const struct stat& st);

// Learns from a file or folder that this run made itself (examined as made, through the descriptor its
// exclusive create or its proven make returned) what owner the file system gives to what this run makes
// on made's device. An owner that is the effective user id needs no learning.
void learn_own_owner(const struct stat& made);

// The owner this run's files get on the device dev as learned so far (the effective user id where
// nothing else was learned).
uid_t own_owner_on(dev_t dev);

// Whether the file examined as st may be this user's on a file system that maps owners, not yet known
// to: of another owner than the effective user id, on a device where nothing was learned yet. What the
// run then makes there itself tells (learn_own_owner).
bool maybe_mapped(const struct stat& st);

// Forgets what was learned (a test that plays several runs in one process starts each so).
void forget_own_owners();

}  // namespace runtime
