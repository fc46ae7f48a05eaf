// Moving a name aside: a name of a shared folder removed, or replaced by a rename, only while it is still
// what was looked at, through the folder the door's walk holds (file_door.h). Part of the door: it
// walks names as the door walks them and calls nothing above it. Declared here, kept in four files:
// move_aside.cpp (the move aside itself, and what the end of the run says of it), own_folder.cpp (the
// run's own folder: made, proven, marked, removed), dead_runs.cpp (the clean-up of what dead runs left)
// and folder_listing.cpp (the one listing of a folder); what they share is in aside_internal.h.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "runtime/files/identity.h"
#include "runtime/files/scratch_name.h"
#include "runtime/files/test_hooks.h"

namespace runtime {

// Names in shared folders: which of them are the run's own to write, take or remove.
//
// In a folder writable by every user (mode o+w, with the sticky bit as /tmp or without it), a name that belongs neither to
// the user running the program (its effective user) nor to the folder's owner is another user's: at a
// name the run makes or replaces as its own (a fixed scratch name, an output written whole, a scratch
// file beside one) it is never written in place, never taken as the run's scratch file and never
// removed, root's runs included, whatever the system's own setting (the rule of fs.protected_regular
// for files opened to be created). The run stops naming it, with EPERM. What the user names to be read
// or changed (the experiment, its record files), the lock file and the listings that runs append to are
// not judged by it.

// EPERM when the entry name of the folder held as dir_fd (a link as itself, never followed) is another
// user's in a folder writable by every user; else 0 (nothing there, or a folder that
// cannot be examined: what follows says why).
int others_name_at(int dir_fd, const char* name);

// Whether no new file can be made in the folder, decided by an attempt to make one there (a nameless
// file where the file system makes them, else a file of a short name of its own, removed again at once):
// the error of that attempt when it says so (EACCES, EPERM, EROFS, ENOSPC, EDQUOT), else 0.
int no_new_file(const std::string& folder);

// A file for this run only, without a name in folder: made nameless (open_nameless) where the file system
// allows it, else made under a name of its own in the folder held by one walk and given up there at once
// (remove_made_at). Returns the descriptor or -errno; a name that cannot be given up is the error, unless
// removal is given, which then takes that error and the file is returned (its name stays).
int open_unnamed(std::string_view folder, mode_t mode, int* removal = nullptr);

// Removes the entry name of the folder dir_fd (AT_FDCWD: the current one) only while it still leads to
// the file looked at (dev, ino: what lstat or fstat found). Returns 0 when it is removed or gone; else
// the name stays, with EPERM for another user's name in a shared folder, ESTALE when the name now
// leads to another file, or the error of the removal. Where another user may swap names at the name (a
// folder others may write: without the sticky bit, or with it where the name or the folder is another
// user's), the name is first moved aside with renameat2(RENAME_NOREPLACE) into the run's own folder
// beside it (run_own_folder: ".aside<pid>_<n>", mode 0700, locked by the run while it lives, proven the
// folder made before use), looked at there and removed only when it is what was looked at; anything
// else is put back under its name. Where neither the removal nor the put-back can be made, the file
// stays in that folder, which is then the user's (mode 0755; the run makes another for its later needs;
// kept_aside, or else the end of the run, says where: unsaid_kept_files); the error is the removal's
// (ESTALE: another file was there; a look there that failed is its own error, never taken for another
// file). A run killed on the way leaves the folder, which a later run's clean-up removes (remove_dead_aside);
// where no folder can be made, or the file system cannot move a name without replacing what is at the
// other (exFAT through FUSE), the name goes as looked at a moment before. Root counts as no other user. own: the name is one
// this run made itself (a scratch file, a second name, a lock file it holds alone), which goes whoever
// owns the file it names (a second name of another user's file); it is still never removed once it
// leads elsewhere.
int remove_as_looked_at(int dir_fd, const char* name, dev_t dev, ino_t ino, bool own = false);
int remove_as_looked_at(const std::string& path, dev_t dev, ino_t ino, bool own = false);

// Gives up the entry name of the folder dir_fd, a name this run made for the file open on fd (a scratch
// file, a lock file it holds alone): remove_as_looked_at with own, while the name still leads to that
// file. Returns its answer, or the error of the look at fd.
int remove_made_at(int dir_fd, const char* name, int fd);

// The one maker of a folder of the run's own (a private folder of a move aside, a scratch folder): makes
// the folder name in the folder held as parent, holds it by descriptor and proves it is the folder made
// before anything is written into it: of the owner the file system gives to what this run makes
// (owner.h), empty, set to mode 0700 by the run and then seen empty again, locked (flock) and still under
// its name, and only then marked as a run's (kRunMark). Anything else found at the name (a folder of
// another user's, or of the user's own, renamed over it since the make) is passed over exactly as it
// is: nothing inside is opened, written, marked, moved or removed, and its mode stays. Returns 0 with fd
// := the folder (held, locked, marked); EEXIST where the name was taken or what is there is not provably
// the folder made (the caller takes another name); else the error of a step. A try that fails leaves
// nothing of its own behind (the folder made is removed while its name leads to it, else at the end of
// the run).
int make_own_folder(int parent, const std::string& name, int& fd);

// The run's own folder in the folder held as dir_fd (".aside<pid>_<n>", made by make_own_folder at the
// first need, then the same one for the rest of the run): every new file the run writes beside a target
// of that folder is written inside it and renamed (or exchanged) from there into place, every scratch
// folder is made inside it, and every name moved aside there goes into it. One folder per folder and run,
// however many names: a sweep of many stale names makes one. Removed at the end of the run
// (end_run_asides) by the clean-up of a stopped run's folder: what a failed step left inside goes, or,
// another user's, back where it came from. Returns a descriptor of it (the caller's own to close) with
// name := its name, or -errno.
int run_own_folder(int dir_fd, std::string& name);

// Whether entry, a name in a folder, is a private folder of a move aside (".aside<pid>_<n>").
bool aside_folder_name(std::string_view entry);

// The proof that a folder at a private folder's or a scratch folder's name is a run's own making: a name
// is none, since anyone who may write the folder that holds it may rename a folder of the user's own to
// it. A run makes the mark, an empty file of this name, inside each folder of its own at once (an
// exclusive create, while the folder is mode 0700 and no other user may make a name in it), and a
// clean-up of what dead runs left empties, moves out of or opens up only a folder that holds it (this
// user's regular file of one link), read through the folder held; the mark goes last, just before the
// folder. A folder without it is left exactly as it is; at most an empty one is removed.
inline constexpr char kRunMark[] = ".zelm-run";
// Makes the mark in the folder held as folder_fd: 0 or the error of the create.
int make_run_mark(int folder_fd);
// Whether the folder held as folder_fd holds the mark.
bool holds_run_mark(int folder_fd);
// Removes the mark from the folder held as folder_fd: 0 (also when it is not there) or the error.
int remove_run_mark(int folder_fd);

// A line that the end of the run says (as files kept aside are: unsaid_kept_files), which makes the run
// end unfinished. The same line is said once.
void say_at_run_end(std::string line);

// Removes the private folder entry of the folder dir_fd when a run of this user left it by dying during a
// move aside: a folder of the run's making (mode 0700, holding its mark: kRunMark) whose lock can be
// taken, which no live run holds. The files in it were on their way out and go; another user's (swapped
// in at the name just before the move) and a folder go back under their name where that is free (another
// user's file under a scratch name, under the target it stands for). What cannot go yet (the name is
// taken, by this run's own file of that name, say) is tried again at the end of the run (end_run_asides),
// when the run's own names are free; what is still kept from its name then goes beside it under a name of
// its own ("NAME.uid<owner>"), in plain view where its owner reaches it, said, and the run ends
// unfinished; what cannot go at all stays, said, the folder opened to all (mode 0755). The folder is
// removed only while its name leads to the folder held. A folder without the mark is left as it is (an
// empty one goes). Nothing else is touched.
void remove_dead_aside(int dir_fd, const char* entry);

// The same one clean-up for a scratch folder (TARGET.new<pid>_<n>, a folder of a run's own that holds a
// file another library writes by name) that a dead run left in the folder parent: another user's file in
// it came from target (the file the folder was made for; "" where that is not known, a cut stem shared by
// several targets: it then goes beside under a name of its own, said).
void remove_dead_scratch_folder(int parent, const std::string& entry, const std::string& target);
// This run's own scratch folder entry of parent, held as fd (locked by this run), emptied and removed by
// that same clean-up: this user's files go, another user's (exchanged in by a rename that could not be
// undone) goes back to target in the folder home or beside it, said; a removal that fails is tried again
// at the end of the run, and a folder another user renamed away meanwhile is said with where it is now.
void clear_own_scratch_folder(int parent, const std::string& entry, int fd, int home, const std::string& target);

// Lists the folder held as dir_fd (O_PATH will do) and removes every private folder a dead run left in
// it (remove_dead_aside). A folder that may not be listed is left as it is.
void remove_dead_asides(int dir_fd);

// The names in the folder held as dir_fd that a sweep may take (private folders of moves aside, and
// scratch names "<name>.new<digits>_<digits>"), listed once in the run: the first call lists it and
// removes the private folders that dead runs left there (remove_dead_aside), at once (the lock makes it
// before the run makes any name of its own there); later calls give the same names (names made since are
// not in it: they are no dead run's). nullptr where the folder cannot be listed (mode 0333) or its
// listing failed. A folder with many files is so listed once per run, whatever the number of files
// replaced, and only the names the sweeps take are kept of it.
const std::vector<std::string>* listed_once(int dir_fd);
void remove_dead_asides_once(int dir_fd);
// Forgets the listings made so far (a test that plays several runs in one process starts each so).
void forget_listings();

// Removes the folder name of the folder parent, which the run made and holds as folder_fd (a private
// folder or a scratch folder, emptied), only while the name leads to that very folder (compared just
// before the removal): 0, ESTALE where the name leads elsewhere or nowhere (another user's folder put
// there stays; the run's own was renamed away), or the error of the removal. The compare and the removal
// are two steps: after the removal the folder held must be gone (no link left to it); where it is not,
// the folder removed at the name was another, and EXDEV says so (the run's own is where another user
// renamed it: held_in_words).
int remove_held_folder(int parent, const char* name, int folder_fd);

// A scratch name of this run's (a file it made beside a target, or its fixed scratch name) whose removal
// failed: the entry name of the folder dir_fd (AT_FDCWD: the current one), which named the file dev, ino,
// is removed again at the end of the run (end_run_asides), the folder held till then, and the file too
// where held_fd (>= 0) is a descriptor of it (so that its lock keeps other runs' clean-ups off it); one
// that fails once more is said (" **** ERROR - The scratch file SISC.EXP.new41_1 of this run could not
// be removed (Input/output error) ****") and the run ends unfinished. remove_made_or_at_end is
// remove_made_at, with a removal that fails (not a name that leads elsewhere, nor another user's) so
// left for the end; it returns remove_made_at's answer.
void remove_at_end(int dir_fd, const std::string& name, dev_t dev, ino_t ino, int held_fd = -1);
int remove_made_or_at_end(int dir_fd, const char* name, int fd);

// The run's last word on its moves aside, made once its lock is given up (the removal of the lock file
// may need one): what dead runs' private folders held that could not go back earlier goes back now, the
// scratch names whose removal failed are removed (remove_at_end), and the private folders whose removal
// failed on the way are tried a last time; what stays is said (unsaid_kept_files) and the run ends
// unfinished.
void end_run_asides();

// Each file that this run could neither remove nor put back and that no caller has said yet (kept_aside),
// with where it is now, in words: "NAME could be neither removed nor put back; it is now
// DIR/.aside<pid>_<n>/NAME" (a move aside), or, for the file that an exchange took out of its target,
// "The file NAME held before this run could be ...; it is now .aside<pid>_<n>/NAME.new<pid>_<n>" (in a
// private folder, or under the scratch name where the exchange back failed; the target is then the new
// file). Each is returned once; the end of the run says them, and a run that leaves such a file ends
// unfinished.
std::vector<std::string> unsaid_kept_files();
// Lines of what the run met and left as it is, no failure of its own (a folder of the user's at a
// private folder's name, without the mark of a run, that keeps another user's file), each returned once:
// the end of the run says them.
std::vector<std::string> unsaid_notes();

// Where the file that name (as the caller gave it to a removal) led to is now, when the last removal
// of this run that moved it aside could neither remove it nor put it back: the name's folder, the
// private folder and the name ("DIR/.aside<pid>_<n>/NAME"); "" when no such removal was of that name.
// The caller says it (the end of the run does not say it again).
std::string kept_aside(std::string_view name);

// What a look at a name found: nothing, or the identity, owner and kind of what was there.
struct Looked {
  bool there = false;
  dev_t dev = 0;
  ino_t ino = 0;
  uid_t uid = 0;
  mode_t mode = 0;
};
Looked looked_from(const struct stat& st);

// Renames the entry from of the folder from_dir over the entry to of the folder to_dir, replacing only
// what was looked at there (was): where another user may swap names at to (a folder others may write),
// a name free at the look is taken with RENAME_NOREPLACE, and a name that held a file is exchanged with
// the new one (RENAME_EXCHANGE) and the file that comes out is removed only when it is the one looked at
// (else the exchange is undone). Whatever else is found there stays: EPERM for another user's name in a
// shared folder, ESTALE for anything else; a look that fails is its own error. A file system
// without these renames (exFAT through FUSE) gives every file the one owner of its mount: the name is
// checked and renamed over. Returns 0 (to is the new file) or the error (from stays this run's then, and
// to is as it was). Where the file taken out can be neither removed nor put back (a failing disk), to is
// the new file (0) and the old one is said, with where it is now, at the end of the run
// (unsaid_kept_files), which then ends unfinished. In the test builds, the kill pass kills the process at
// each step of an exchange and swaps another user's file in before it (exchange_step, test_hooks.h).
int rename_over_looked_at(int from_dir, const char* from, int to_dir, const char* to, const Looked& was);

}  // namespace runtime
