// Replacing a file whole: a file that a program creates or replaces is written under a scratch name in
// the run's own folder beside it (run_own_folder, move_aside.h: one a folder and run, which no other user
// may enter) and renamed into place from there only when it is complete and durable, so that a run
// killed or failed on the way leaves the file under its name as it was.
//
// Every scratch file is created here, exclusively (never through a name that exists, a planted link
// included), and is held under an advisory lock (flock) for as long as the run that made it lives: the
// lock, not a process id, tells a live scratch file from one that a killed run left behind. Clean-up
// removes a scratch file of a target's name pattern only when it can take that lock, so a scratch file
// survives any number of runs in other process-id namespaces or on other hosts sharing the folder.
//
// A target that is a symbolic link is written through the link: the scratch file is made beside the
// link's final target and renamed there, and the link stays as it is. A hardcopy file that cannot have
// a scratch file in its folder (no permission) but exists and may be written is written in place, as
// such a file always was; every other file is then refused, so that the old one stays.
//
// Links are resolved, and kinds judged, by the file door (file_door.h): a link planted in a shared folder
// or a loop of links is refused, naming the file. Nothing is ever renamed over a final target that is
// not a regular file (target_kind decides for every writer): a new content for a character or block
// device or a FIFO is written into it in place, as a listing is (through what the open found, never a
// file swapped in since), and a folder or a socket is refused; so is a device or FIFO where the scratch
// file is a copy of the file to be changed (an experiment, a reflection file), which only a file can
// hold. A fixed scratch name (NAME.NEW, PLOTFL.TMP) is the program's own: a leftover file or link there
// is removed as a name while it still leads to what was looked at (remove_as_looked_at, move_aside.h),
// and anything else there (a device, a FIFO, a folder) stays and is refused. In a shared folder,
// another user's name at a fixed scratch name or at an output written whole is refused (EPERM) and
// stays (others_name_at, move_aside.h); a file the user names to be changed (a record file) is not judged
// so. Scratch names are never longer than the folder takes (a long target's are cut short).
//
// A target is walked once (walk_to, file_door.h); every later step on it (the look, the scratch file's
// create beside it, the rename into place, a second name, a removal, the folder's sync) acts through the
// folder that walk holds, never through its path again. Where others may make names in that folder, the
// rename replaces only what the look found at the name (rename_over_looked_at).
//
// Every step is checked; a step that fails is noted (note_io_failure, system.h) with the target's name,
// so that the message of the run names the file the user knows.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "runtime/files/file_door.h"
#include "runtime/files/identity.h"
#include "runtime/files/test_hooks.h"
#include "runtime/files/units.h"

namespace runtime {

// Writes a file whole, so that it appears under its name only when complete: creates scratch (options
// give the access; the file, status and permissions are set here) on a unit from getunit, lets fill
// write it, closes it, makes it durable and renames it into place over target. An empty scratch takes a
// fresh name in the run's own folder beside target, TARGET.new<pid>_<n> (a target too long to take that
// ending keeps its own name there); a named scratch (a fixed name such as NAME.NEW) takes
// that file name in the folder of target's final target (fixed_scratch_name) and replaces what a killed
// run left under it (remove_leftover); a name that a live run holds is never taken from it.
// The scratch file gets the permission bits of the file it replaces (a new target: 0666 less the umask).
// fill returns 0 or an iostat that abandons the file; when fill or a later step fails, or fill throws (a
// stop), the scratch file is deleted and target is left as it was. A device or FIFO target is written
// in place as in_place allows (see InPlace). Returns as place_beside does: 0, kIoNotDurable (target is
// the new file, its folder not durable) or the error (target as it was).
enum class InPlace;
int write_beside(std::string_view target, std::string_view scratch, OpenOptions options,
                 const std::function<int(int unit)>& fill);
int write_beside(std::string_view target, std::string_view scratch, OpenOptions options,
                 const std::function<int(int unit)>& fill, InPlace in_place);

// What create_scratch may write in place of a scratch file, for a target that no rename may replace.
enum class InPlace {
  // The scratch file is a copy of the target, to be changed (or a new experiment): a target that is not
  // a regular file is refused.
  never,
  // The scratch file is a new content written from its start (with an empty scratch name): a device or
  // FIFO target of a sequential file is written in place (a direct-access file, whose records are read
  // back by number, needs a file: it is refused).
  device,
  // The same, and a direct-access file too whose records are written once each, in order from the first,
  // and never read back (a converter's output): a device or FIFO takes them one after the other.
  device_in_order,
  // The same, and a folder where no new file can be made (the create of the scratch file says so:
  // EACCES, EPERM, EROFS, ENOSPC, EDQUOT) has an existing target that may be written written in place
  // instead, which cannot keep the old file should a write then fail.
  device_or_no_room,
};

// Creates the scratch file of write_beside and opens it on unit: options give the access, the status and
// permissions are set here, and options.file is the name taken (fixed_scratch_name(target, scratch),
// or a fresh name in the run's own folder beside target when scratch is empty; the final target itself
// when it is written in place: see InPlace, a device or FIFO is then opened for writing only, and the
// open of a FIFO waits for its reader). What killed runs left beside target is cleared first. Returns 0 or the error
// of the create (a refused target: its error, noted with its name). The file stays this run's (locked,
// known by name to place_beside and discard_beside) until one of those two is called.
int create_scratch(int unit, std::string_view target, std::string_view scratch, OpenOptions& options,
                   InPlace in_place = InPlace::never);

// Once the scratch file is complete (its unit closed or not), place_beside makes it durable, gives it
// the permission bits of the file it replaces, checks that its name still refers to the file this run
// created, and renames it over target (or, for a file written in place, only makes it durable). It
// returns 0, or the error of the step that failed before the rename: the scratch file is then deleted
// and target is as it was. A rename that is done and a folder that then cannot be made durable (its
// sync, or its open for the sync, fails) give kIoNotDurable, never an error of the system: target is
// then the new file, complete, but may not survive a crash of the system, and the folder's failure is
// noted with target's name (" Cannot sync the folder of SIREF.cif: Input/output error"). placed()
// tells a status that leaves target the new file. keep_copy: the scratch file is the only copy of what
// it holds (a file as it was, being put back), and a failure before the rename leaves it under its
// name, still this run's, for the caller to give it a name that stays (second_name) and then
// discard_beside it.
// discard_beside deletes the scratch file (or gives up the second name of hold_second_name) of a file
// that is not to be completed, and leaves target as it was; it returns 0 or the error of the removal.
int place_beside(std::string_view scratch, std::string_view target, bool keep_copy = false);
inline bool placed(int status) {
  return status == kIoOk || status == kIoNotDurable;
}
int discard_beside(std::string_view scratch);

// The name that the fixed scratch name scratch (NAME.NEW, RASTOVE.TMP) of target takes: its file name
// in the folder of target's final target, so that the rename into place never crosses a file system
// (a link into another one). The name as given when target is no link and scratch is beside it.
std::string fixed_scratch_name(std::string_view target, std::string_view scratch);

// The second name that the record-format converter gives a file while it converts it (beside the file
// its name leads to): the file as it was, until the converted one has taken its name.
inline constexpr char kConversionBackup[] = "RASTOVE.OLD";

// Removes what a killed run left under the fixed scratch name name, as a name (a link as itself): only
// when no live run holds it (its lock can be taken), and only while the name leads to what was looked at.
// Returns 0 (also when there is nothing), EBUSY when a live run holds the name, the error of
// fixed_scratch_kind when the name holds what is no file of a run (a device, a FIFO, a folder, a
// socket), EPERM for another user's name in a shared folder or another user's file in any
// folder (never removed), or the error that kept it from being
// tested or removed (remove_as_looked_at); the name then stays. locked (>= 0): a descriptor of a file whose lock this run holds alone (its
// experiment lock); a name of that very file is a leftover, since a run that held it would hold that lock.
int remove_leftover(std::string_view name, int locked = -1);
// The same for the entry leaf of the folder held as dir (name: its path, as the table of held files and
// messages know it).
int remove_leftover_at(int dir, const std::string& name, const std::string& leaf, int locked = -1);

// Gives the file source (its final target) the second name name (a hard link, else a durable copy),
// held by this run under its lock like a scratch file, so that no other run removes it while this one
// lives: a leftover of a killed run under name goes first (remove_leftover). A hard link of a file whose
// lock this run holds alone on the descriptor locked (>= 0) is held by that lock; where the name made
// is not that very file (a file system that shows a hard link as another file: sshfs), it goes as a
// leftover does and a copy of the file locked is made. A copy is written under a scratch name beside
// name, locked, made durable and only then renamed to name where that is free, so that name never holds
// part of a copy (a run killed on the way leaves a scratch file, which the next one's clean-up takes).
// A name made and then not held is removed again.
// discard_beside gives the name up. Returns 0, EBUSY when a live run holds name (or the file), or the
// error.
int hold_second_name(std::string_view source, std::string_view name, int locked = -1);
// Whether the second name held (hold_second_name) is still there as the file held: its name, looked at
// through the folder held, leads to the file held (its descriptor), of the size and time of last write
// it had when held (a share may keep an inode number for another file at a path). 0, ESTALE where
// another file has the name, ENOENT where nothing has it (or it is not held), or the error of a look.
int second_name_held(std::string_view second);

// The same for a file that another library writes by name (the plotting library's file devices, which
// create their file with truncation): a scratch folder inside the run's own folder beside target, made
// by the one maker of the run's folders (make_own_folder), to hold the file. place_from_folder renames the file inside the folder over target
// (a device or FIFO target gets its bytes written into it instead, and a folder or socket is refused)
// and removes the folder; discard_folder removes the folder and what it holds. place_from_folder returns
// 0, kIoNotDurable (the file in place, its folder's sync failed, as place_beside) or the error. scratch_folder_beside returns 0 (folder := its name) or the error of the
// create or of a refused target (noted); the folder of a device or FIFO target is made beside the name
// as given, never in the folder of the device.
int scratch_folder_beside(std::string_view target, std::string& folder);
int place_from_folder(std::string_view folder, std::string_view file, std::string_view target);
void discard_folder(std::string_view folder);
// Inside the scratch folder folder as this run holds it, for the calls of another library that open its
// file by name: the process's current folder is the held folder (fchdir) from construction to leave(),
// so that the library, handed the bare name of its file, opens it there and nowhere else, with /proc or
// without, and no path with a folder in it reaches the kernel. error() says why it could not go in (the
// current folder is then unchanged); leave() goes back into the folder current before (held as a
// descriptor, not by its name) and returns 0 or the error (the run must stop then: every relative name
// would be taken from the wrong folder). The destructor leaves where leave() was not called.
class InScratchFolder {
 public:
  explicit InScratchFolder(std::string_view folder);
  ~InScratchFolder();
  InScratchFolder(const InScratchFolder&) = delete;
  InScratchFolder& operator=(const InScratchFolder&) = delete;
  int error() const { return error_; }
  int leave();

 private:
  int back_ = -1;
  int error_ = 0;
};
// Whether the scratch folder folder holds an entry of the name of file (its last component).
bool folder_holds(std::string_view folder, std::string_view file);

// Creates a scratch file of a fixed name (PLOTFL.TMP) for unit: a leftover file or link of that name is
// removed as a name while it leads to what was looked at, never through a link (a device, FIFO, folder
// or socket there stays, and so does another user's name in a shared folder: its error, noted
// with the name, is returned), and the file is created exclusively and locked. Where the leftover
// cannot be removed and no new file can be made in the folder (no_new_file, move_aside.h), a regular
// file of that name that may be written is used in place (emptied); a removal refused in a folder that
// takes new files is returned as its error. The unit's close "DELETE" removes it as usual. Returns 0 or
// the error.
int create_fixed_scratch(int unit, std::string_view name, OpenOptions options);

// Copies the bytes of source into the scratch file of this run named scratch (through the descriptor of
// its create), from its start. Returns 0 or the error of a read or write (noted).
int copy_into(std::string_view scratch, std::string_view source);

// Writes the bytes of the scratch file scratch, a copy that copy_into made of a file (complete), back
// into that very file, in place: every name of the file (a hard link in another folder too) then holds
// them, which a rename over one name would not give. The copy is made durable first; then each record of
// record_length bytes that differs is written whole, the file is cut to the copy's length (what was
// added at its end goes last) and made durable. A kill on the way leaves each record as it was or as
// the copy has it. The copy stays this run's (see place_beside's keep_copy) until discard_beside.
// Returns 0, or the error (noted with the target's name; ESTALE when the name now refers to another
// file, which is not written).
int put_back_in_place(std::string_view scratch, std::size_t record_length);

// For the unit table: the descriptor of a scratch file of this run that is known by name (so that a unit
// opened on it later writes the very file this run created, never a file swapped in under its name), or
// -1; and the name of the file that a scratch name stands for (its target, as the caller named it), or
// the name itself.
int scratch_descriptor(std::string_view name);
std::string file_known_as(std::string_view name);

// Gives the file from a second name to (a hard link, else a durable copy, which takes the name only
// whole, as hold_second_name's does); to must not exist. Returns whether it worked.
bool second_name(const std::string& from, const std::string& to);

// Makes the content of the file, and the directory entries of the directory holding it, durable on
// disk. Return whether it worked (errno tells why not). A folder that may not be opened for reading
// (mode 0333) cannot be made durable by a program: sync_directory_of counts it as done.
bool sync_file(std::string_view file);
bool sync_directory_of(std::string_view file);

}  // namespace runtime
