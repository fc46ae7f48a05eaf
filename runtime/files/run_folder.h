// The run's folder: the folder of the experiment's name, walked once by the door and held for the
// whole run, so that every file of the run is in one folder. Part of the door (file_door.h): its walk
// starts in the held folder for every name spelled through it.
#pragma once

#include <string_view>

namespace runtime {

struct Place;  // file_door.h

// The run's folder. When a run takes its experiment's lock (ExperimentLock::take for the run), the
// folder of the experiment's name as the user spelled it ("L/" of "L/SICOR", whether L is a folder or a
// link to one) is walked once and held for the rest of the run, under that text made plain ("a//b/" and
// "./a/b/" are "a/b/"). Every later walk of a name whose folder is spelled so starts in the held folder
// and walks no folder of it again. The names that folder serves are the names programs make from the
// experiment's name: the experiment itself, its listing NAME.LST and table NAME.TBL, its record files
// (.Pnn, .Rnn, .Snn, .CMT, .FOB, ...), hardcopies, CIF, VRML and plot files named after it, the scratch
// files and folders beside any of these, and the lock file. Why: the lock keeps a second run out of one
// folder only; were these names walked afresh, a link of the path re-pointed, or a folder renamed and
// made again, during the run would split the run's files between two folders and let in a run of the
// other folder's experiment, which holds a lock of its own there. So the lock (taken in the folder the
// experiment's own walk reached from the held one) and every file of the run are in one folder,
// whatever happens to the names of its path meanwhile; a folder held that is removed stays the run's
// folder (a file made there then fails, and the run stops naming it). Where the experiment is itself a
// link into another folder, its records are where that link leads, as its open follows it, and its
// side files are in the held folder. A name spelled through another folder (a file the user types in
// answer to a question, "../other/X.DAT") is walked as ever. Nothing is held for a name in the current
// folder (the process holds it) or for a walk refused or through the process's own table in /proc. It
// also keeps the run fast: a deep folder, or one behind a link, is walked once, not at every file.
//
// Holds the folder of folder (the walk of name with its last component not followed) for the rest of
// the run, under name's folder text made plain.
void hold_run_folder(std::string_view name, const Place& folder);
// The same with the walk made here: the start-up holds the run's folder before it asks whether the
// experiment may be written, so that the question and the lock's walk start in one folder, walked once.
// Returns the walk's error (walk_to): 0, ENOENT or ENOTDIR where a folder of the name is missing or no
// folder (the last folder of the path a file), EACCES, ELOOP, ...
int hold_run_folder_of(std::string_view name);
// Lets every folder held so go (the run's lock given up).
void let_go_run_folders();

}  // namespace runtime
