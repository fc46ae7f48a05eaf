// The door every named file goes through: what a name may be is decided here, once, by the role of the
// file and by the kind of what was really opened (fstat of the descriptor), never by a look at the name
// before the open. It sits at the bottom of the runtime library: the unit table, file replacement and
// the experiment lock call it, and it calls none of them.
//
// The door is kept in a few files: this one (file_door.cpp: the kinds and roles of names, and their open
// by role), walk.cpp (the walk of a name, declared here and in door_internal.h), identity.h (is this the
// file held, where is it now), run_folder.h (the run's folder, held for the whole run: which names it
// serves, and why) and move_aside.h (a name in a shared folder removed, or replaced by a rename, only
// while it is what was looked at; the run's own folder, own_folder.cpp; the clean-up of dead runs,
// dead_runs.cpp).
//
// Links are resolved here (the suite follows them itself, to place a scratch file beside a link's final
// target): a name is walked a component at a time from a folder held open, and every symbolic link met on
// the way, a folder of the path as well as the last name, is judged before it is followed by the rule
// that protects a shared folder, applied whatever the system's own setting: in a folder writable by
// every user (mode o+w: 1777 as /tmp, or 0777 without the sticky bit), a link whose owner is neither the user running the
// program nor the folder's owner is never followed (EACCES, as the system's own rule answers). A loop of
// links, or a link to itself, is ELOOP (40 links, as the kernel counts); the link stays as it is. The
// final name is then opened relative to the folder the walk held, with O_NOFOLLOW: a link put at the
// name after the walk is refused, and a folder of the path swapped for a link is not followed either.
//
// No file the door opens is ever given descriptor 0, 1 or 2: one opened there is moved above them, so
// that nothing meant for the terminal reaches a file of the run (and the program's start-up takes any of
// the three that is closed: occupy_standard_descriptors).
//
// What each kind gets, by role (the error is the one to report, noted with the name the user gave):
// - a regular file, or nothing yet: usable by every role;
// - a folder: EISDIR, a socket: ENXIO (as an open of one says), for every role;
// - a character or block device or a FIFO: a stream for text inputs, outputs written whole and
//   listings (read or written where it stands; a FIFO may wait for its peer); refused for a record file
//   (EOPNOTSUPP: records are read back by number, which only a file can hold; the open never waits),
//   for a fixed scratch name (EEXIST: the name holds what is no file of the run, and it stays) and for a
//   lock file (EINVAL).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

#include "runtime/files/test_hooks.h"

namespace runtime {

enum class FileRole {
  record,         // read or written by record number: the experiment, profile, reflection, map files
  text_input,     // read as a stream of lines: raw data, instrument files, converter inputs, macros
  output,         // written whole (a scratch file beside it, renamed into place)
  listing,        // a listing or table that runs append to
  fixed_scratch,  // a scratch file of a fixed name (PLOTFL.TMP, NAME.NEW): the program's own
  lock,           // the experiment's lock file
};

// Resolves the links of name (trailing blanks cut), those of its folders included: final := the name
// itself when no link is met, else the name with the text of each link followed spliced in (relative
// links taken from the link's folder), the last link of a chain at the end followed to its target
// (which need not exist). Returns 0; ELOOP for a loop of links (final := name); EACCES for a link that
// the shared-folder rule above does not follow (final := the name with that link not followed, so that
// its open is refused again). A folder of the path that is missing or cannot be searched is for the open
// of final to say (0). A link of the process's own table in /proc that leads to no path (a pipe, a
// socket) ends the chain there: it is opened as the kernel follows it.
int resolve_links(std::string_view name, std::string& final);

// The final file that a name leads to (resolve_links); where a link is not followed, the link itself, so
// that an open of the result with O_NOFOLLOW fails rather than follow it.
std::string final_target(std::string_view name);

// What the kind of a file (its st_mode) means for a file of role: 0 (usable as a file), kTargetStream
// (a device or FIFO, read or written where it stands) or the error that refuses it.
inline constexpr int kTargetStream = -1;
int kind_verdict(mode_t mode, FileRole role);

// Why the user running the program may not write the regular file that name leads to (its links resolved
// by resolve_links): the answer of faccessat(W_OK, AT_EACCESS) (EACCES or EPERM: no permission, an
// immutable file; EROFS: a read-only file system); 0 when it may, or when name is missing, no regular
// file or not followed (what it is is for its own open to say). Nothing is opened; root passes the
// permission checks.
int write_refusal(std::string_view name);

// Opens the file held as held (an O_PATH descriptor, which asked no permission on the file) again as that
// very file, for a test of its lock: read-only, else write-only (without waiting), through the process's
// own table, which checks the permission. Where the file is the user's own, of one name, and gives its
// owner neither permission (a leftover of mode 000), the owner's read bit is lent for the open and given
// back at once (the file then is as it was, its open descriptor aside); a file of other names is lent
// nothing (EACCES). kept_mode := the mode the file keeps where the bit could not be given back, else -1.
// Returns the descriptor or -errno (ENOENT where /proc is not mounted).
int reopen_own_held(int held, int& kept_mode);

// How a file that is replaced whole takes its new content, by what its final target is now (a name not
// followed if it is a link): nothing, a regular file or a link is replaced by a rename (0), unless the
// regular file is one the user may not write (the error of write_refusal: a rename in a folder the user
// may write must not replace what is kept from being written; it stays as it is); a device or a FIFO is
// written in place when the writer allows it (kTargetStream), else refused (EOPNOTSUPP); a folder or a
// socket is refused; a walk to it that was refused is its error (EACCES, ELOOP). This only chooses the
// way: the open that follows checks what it opened (open_stream_at).
int target_kind(const std::string& final, bool stream_allowed);

// Opens the file name for role with the open flags given (access mode, O_CREAT, O_TRUNC, ...; O_CLOEXEC
// is added): its links resolved by resolve_links (a create with O_EXCL takes the name itself, no link
// followed), the final name opened with O_NOFOLLOW, a record file with O_NONBLOCK (a FIFO never makes it
// wait), and then the kind of the opened descriptor judged by kind_verdict: a refused kind is closed
// again at once. Returns the descriptor or -errno. stream, when given, tells whether it is a device or
// FIFO; opened, when given, := what was opened (fstat of the descriptor). A signal that interrupts the
// open makes it again.
int open_by_role(std::string_view name, FileRole role, int flags, mode_t mode = 0666, bool* stream = nullptr,
                 struct stat* opened = nullptr);

// Opens the file name for role to read it, but only when it is a regular file: what the name leads to
// (its links resolved as open_by_role resolves them) is first held without being opened for reading
// (O_PATH: the writer of a FIFO is not woken, a device is not touched), judged by its kind, and a
// regular file is then opened for reading as that very file, never as what the name refers to by then.
// Returns 0 with fd := the descriptor of the regular file, or fd := -1 for a kind the role reads as a
// stream (a device or FIFO, which the caller opens as such); else the error (a refused kind, a missing
// file, no permission), fd := -1.
int open_if_regular(std::string_view name, FileRole role, int& fd);

// As open_if_regular, with the regular file opened as how says (O_RDONLY, O_RDWR; O_NONBLOCK is added:
// a FIFO swapped in meanwhile is never waited for), as that very file.
int open_regular(std::string_view name, FileRole role, int how, int& fd);

// Opens the listing or table name to append to it (flags: O_CREAT, O_EXCL and the like; the access mode
// is chosen here): what the name leads to is held first without being opened for reading or writing
// (O_PATH), and then opened as that very file by what it is: a FIFO for writing only, as any writer
// opens one (the open waits for its reader, and a reader gone is an error rather than a pipe that fills
// for ever), anything else for reading and writing. A missing name is created as flags say (with O_EXCL
// at the name itself), always with O_EXCL: created, when given, := whether this open made the file, and
// made_in, when given, := the place it was made in (its folder held). Returns the descriptor or -errno.
struct Place;
int open_to_append(std::string_view name, int flags, mode_t mode = 0666, bool* created = nullptr,
                   Place* made_in = nullptr);

// Whether the name, as a fixed scratch name of the program, may be taken: 0 when nothing, a regular
// file or a link is there (a link is the program's to remove as a name, never followed); else the error
// of kind_verdict for fixed_scratch (EISDIR, EEXIST, ENXIO), or EACCES where a folder of its path is a
// link that the shared-folder rule does not follow, and what is there stays.
int fixed_scratch_kind(const std::string& name);

// Whether anything is at the name itself, a link that leads nowhere (a dangling link, a loop of links)
// included, and a name behind a folder link that the shared-folder rule does not follow. A file to be
// read that is named so is there, not missing: its open says why it cannot be read (" Cannot read
// SIREF.CMT: Too many levels of symbolic links").
bool name_exists(std::string_view name);

// Makes to (a new name: nothing there is followed) a second name of the file that from leads to, its
// links resolved as open_by_role resolves them: the very file held by the door gets the name. Returns 0
// or the error (EEXIST: to is taken).
int second_link(std::string_view from, std::string_view to);

// Makes leaf in the folder held as dir a second name of the file held as held (an O_PATH descriptor of
// what the name from led to): linked from the process's own table, or where /proc is not mounted from
// the name from again, only while it is still that file (else ESTALE). Returns 0 or the error (EEXIST:
// leaf is taken; EPERM, EXDEV, EOPNOTSUPP: no second name can be made there).
int link_held(int held, std::string_view from, int dir, const char* leaf);

// Whether folder, its links resolved by the door, is a folder the user may write and search in: 0, or
// the error that says why not (ENOTDIR for what is no folder, EACCES for a link not followed).
int usable_folder(std::string_view folder);

// Opens the folder folder, its links resolved by the door (a link of the path that the shared-folder rule
// does not follow is refused: EACCES), with how (O_PATH to hold it, O_RDONLY to list it; O_DIRECTORY is
// added). Returns the descriptor or -errno.
int open_folder(std::string_view folder, int how = O_PATH);

// Opens a file without a name (O_TMPFILE, for reading and writing) in folder, its links resolved by the
// door. Returns the descriptor or -errno (EOPNOTSUPP, EISDIR or EINVAL where the file system has none).
int open_nameless(std::string_view folder, mode_t mode);

// A descriptor that the runtime opened other than through the door, moved above 0, 1 and 2 when it is
// one of them (closed there; close-on-exec). Returns the descriptor or -errno.
int keep_off_standard(int fd);

// At the start of a program: each of the descriptors 0, 1 and 2 that is closed is taken by one that is
// no file of the run and on which a read or write fails with EBADF ("/" held with O_PATH), so that no
// file, the run's own or one a library opens by itself, is given it, and a write to a closed standard
// output fails as it always did.
void occupy_standard_descriptors();

// A name walked to its last component: the folder that holds it, held open (O_PATH; AT_FDCWD for the
// current folder, which the process itself holds), and the last name in it. Every act on the name after
// the walk (a look, an open, a rename, a second name, a removal, a folder made beside it) goes through
// this place with *at calls, never through a path the kernel would resolve again: a folder of the path
// swapped for a link since the walk changes nothing the run does.
struct Place {
  int dir = AT_FDCWD;
  std::string leaf;             // the last component (never empty: "." for a folder itself)
  std::string path;             // the name with the text of every link followed spliced in: for messages
  bool kernel_follows = false;  // a link of the process's own table that leads to no path
  bool planted = false;         // the walk stopped at a link that the shared-folder rule does not follow
  int at_once = 0;              // how many times folders on the way were opened with one call
  // The walk's own look at the last name, where it made one (a walk that followed the last name):
  // look_error 0 with look, or its error; -1 where it made none.
  int look_error = -1;
  struct stat look {};
  Place() = default;
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;
  ~Place();
  // Holds folder (an O_PATH descriptor, AT_FDCWD, or -errno) instead of the one held; returns 0 or the
  // error.
  int hold(int folder);
  // The folder held, as a descriptor of its own (O_PATH) that the caller closes: never AT_FDCWD, so that
  // it stays the same folder whatever the process does later. Returns it or -errno.
  int folder_descriptor() const;
};

// Walks name (trailing blanks cut) to its place as resolve_links walks it, the last name followed when it
// is a link and follow_last. Returns 0 or the error of the walk (EACCES with place.planted for a link
// not followed, ELOOP); a missing folder of the path is an error here too (ENOENT, ENOTDIR): no place.
int walk_to(std::string_view name, bool follow_last, Place& place);

// What is at the place itself, never followed (fstatat in the folder held): 0 with st, or the error.
int look_in(const Place& place, struct stat& st);
// The same, from the look that walk_to made at the last name where it made one (the last name followed):
// no second call, for a caller that looks right after its walk, with nothing done in between.
int look_walked(const Place& place, struct stat& st);

// Opens the place for role as open_by_role opens a name (O_NOFOLLOW, the kind judged on what was
// opened). Returns the descriptor or -errno.
int open_place(const Place& place, FileRole role, int flags, mode_t mode = 0666, bool* stream = nullptr,
               struct stat* opened = nullptr);

// The same for the entry leaf of the folder held as dir (a scratch name beside a held place).
int open_in(int dir, const std::string& leaf, FileRole role, int flags, mode_t mode = 0666, bool* stream = nullptr);

// How a file that is replaced whole takes its new content, by what the look at its place found (st): as
// target_kind answers for a name.
int place_kind(const Place& place, const struct stat& st, bool stream_allowed);

// Opens the place walked to (the final target of a file written whole, a device or FIFO) to write it in
// place (for writing only; the open of a FIFO waits for its reader): never through a link, and only when
// what was opened is still a device or FIFO (anything else swapped in meanwhile is refused with ESTALE
// and never written) and not another user's in a shared folder (EPERM, judged on what the open
// returned). Returns the descriptor or -errno.
int open_stream_at(const Place& place);

// EPERM when the file opened as opened (its fstat), at an entry of the folder held as dir_fd, is another
// user's in a shared folder (see others_name_at, move_aside.h): the rule judged on what the open
// returned, never on an earlier look at the name. Else 0.
int others_opened(int dir_fd, const struct stat& opened);

// Test hook: what the door's walk of name holds (follow_last: a link at the last name is followed too),
// its folders opened with one call wherever they hold no link (at_once) or a folder at a time: the error of
// the walk, the folder held (dev, ino; at_cwd for the current folder held by the process), the last
// name in it, the name with every link followed spliced in, and how many times the folders were opened
// with one call.
struct WalkSeen {
  int error = 0;
  bool at_cwd = false;
  dev_t dev = 0;
  ino_t ino = 0;
  std::string leaf, path;
  bool kernel_follows = false, planted = false;
  int at_once = 0;
};
WalkSeen walk_seen(std::string_view name, bool follow_last, bool at_once);

}  // namespace runtime

namespace runtime {

// What is wrong at a name whose open or create failed with error, in words, for a line of its own after
// the message that names the failure ("" when the error says it all): for EACCES, the link of the path,
// named as the user gave the path, that the shared-folder rule does not follow (" SUB is another user's
// link (nobody) in a shared folder; it is not followed"); for EPERM, another user's file, link or FIFO
// at the name itself in a shared folder, whose it is (" SIREF.cif is another user's file (nobody) in a
// shared folder; it stays as it is"); for an error that refuses a kind (EEXIST,
// ENXIO, EISDIR, EOPNOTSUPP, EINVAL), what the name leads to when it is no file (" PLOTFL.TMP is a named
// pipe (FIFO), not a file; it stays as it is"; " leads to" where a link leads there), for every role (a
// folder at an input too: " SICOR.XRA is a folder, not a file; it stays as it is"). The name is only
// looked at.
std::string refused_name_in_words(std::string_view name, int error);

}  // namespace runtime
