// Small system helpers: unit numbers, the common end of input/output errors, environment variables,
// renaming, record lengths.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "runtime/files/stop_lines.h"

namespace runtime {

// The first unit number, counting up from unit, that is not open; a start outside 11-90 counts from 11.
void getunit(int& unit);

// Ends the run after an unrecoverable input/output error: one line naming the error code and the unit,
// then a stop without text (status 1). report_io_error writes the lines only. When the failure was
// noted (note_io_failure) with the same code, a second line names the file and what failed (" Cannot
// write SIREF.cif: Permission denied"), and a unit of 0 (a file whose unit never opened) is the noted
// one. The end of the answers on unit 5 says so; the end of a file where a record or line was expected
// (kIoEnd) names the file and where it ends (" Cannot read SIREF.P01: the file is empty").
// A file put in place whose folder could not be made durable (kIoNotDurable) is no error of a unit: the
// line names the folder's failure, and the next says that the file is in place (" The file SIREF.cif is
// in place, but may not survive a crash of the system").
[[noreturn]] void flgchk(int code, int unit);
void report_io_error(int code, int unit);
// The cause of an input/output status in words, for a message of its own: the system's text of an error
// (" Disk quota exceeded", never "error 122"), else what the run-time library's own code means ("a record
// cut short by the end of the file"); only a code that is neither is given as a number ("input/output
// error 7000").
std::string io_error_text(int code);
// The cause of a failure with code in words, for a message of a program's own that names the file ("...
// could not be put in place (No space left on device)"): the cause noted with code where one was
// (noted_io_cause, "the file is empty" among them), else io_error_text.
std::string cause_in_words(int code);
// Whether a file the run writes has failed it (an open, write, close, fsync or rename noted by
// note_io_failure, any note but a "read"): the run is failing, and what it has written only in part is
// given up rather than completed (a hardcopy file, a listing's part among them). A file that cannot be
// read, or opened to be read, is no such failure, nor is a name of a file to write that leads nowhere a
// file can be made (a folder, a folder that is missing, a device or FIFO where only a file will do, a
// socket): that is bad input.
bool output_failed();
// Whether a read of a file has failed on the way this run (noted by note_io_failure as a "read" with an
// error of the reading itself, a device error or an interruption, not a file that is missing, is a
// folder or may not be read; of the standard input, any error): what the run changed on the strength
// of that file may be put back, and a run that ends unfinished keeps nothing of it (a listing's part
// among them).
bool input_failed();
// Whether the failure noted last (and not yet named by name_io_failure) is a read with code: a read that
// failed on the way, or a file that is there but cannot be read at all (a folder, no permission).
bool read_failure_noted(int code);

// Notes a failed file operation for the message of the run: its error code, the unit (0 when none),
// the file as the user knows it (a scratch file's target) and what failed ("write", "read", "open",
// ...). The latest note is the one reported. cause, when given, is said instead of the error's own
// text: a read that met the end of its file says where the file ends (" Cannot read SIREF.P01: the file
// is empty"); such an end (kIoEnd) is bad input, no failed read.
void note_io_failure(int code, int unit, std::string_view file, std::string_view what,
                     std::string_view cause = {});

// Writes the line that names the file of the noted failure (" Cannot read CORUN.FOB: Permission
// denied") when one was noted with code, for a caller that reports a failed file operation in its own
// words and goes on (asks for another file, say). Returns whether it wrote it.
bool name_io_failure(int code);
// The cause of a refusal in words, for a message of a program's own that gives it as a number: the
// lines that name_io_failure writes when a failure was noted with code, else " Cannot <what> <file>: "
// and the error's text, then what is wrong at the name (refused_name_in_words) where there is more to say.
std::vector<std::string> refusal_in_words(std::string_view file, int code, std::string_view what);
// The cause of the failure noted with code, in words, for a caller that names it in a message of its own
// (the folder's error behind a kIoNotDurable); "" when the latest note is of another code.
std::string noted_io_cause(int code);

// At the end of a run that stopped unfinished after a step of writing failed (a write, flush, sync, close
// or rename of a file it writes, the standard output, or the close of any file it has open; noted by
// note_io_failure, whatever the error): lines on the standard output (on the standard error where that
// is what failed) that say what each file it was writing now is, once everything is closed, in the order
// first opened and the one that failed last. The files written record by record where they stand, the
// experiment among them, keep what went in before the stop (" SICOR.EXP and SICOR.P01 keep the records
// this run wrote before it stopped"), or hold nothing of the run where no record went in (" Nothing of
// this run went into SICOR.EXP"); the keeping line comes last where that file failed; a new file written beside its target is in place (" The new
// SICOR.R01 is in place") or not (" The new SIREF.cif is not put in place"); a listing or table gets no
// part of the run (" Nothing of this run is added to SICOR.LST"; one the run made is " SICOR.LST, made
// by this run, is not kept", or, where its removal failed, " SICOR.LST, made by this run, is left empty:
// it could not be removed"; one whose part could not be taken back " SICOR.LST keeps the part this run
// added to it"; a pipe or FIFO " This run's part went into SICOR.LST where it stands"); an output written
// where it stands (a device or FIFO) is cut short there (" SIREF.cif is cut short where it stands: what
// this run wrote into it before the failure stays"), or got all, once closed whole (" SIREF.cif got all
// that this run wrote into it, where it stands"); a copy of a file read, in the temporary folder, goes
// (" The copy of SICOR.XRA in /tmp is not kept"). A file whose unit wrote nothing is not said (but a listing
// or table whose own step failed), nor one a caller has said (file_said, stop_lines.h). Nothing when no
// such failure was noted, or when the run did not end unfinished (unfinished false); either way, what the
// run wrote is forgotten then. The lines go into the stop's record (StopLine::after_failure), said by its
// writer.
void keep_files_after_failure(bool unfinished);

// The temporary folder: TMPDIR where it is set to a folder the run may write in, /tmp otherwise (as
// mktemp, sort and the compilers take it), without a trailing '/'. Scratch files without a name go there.
std::string temporary_folder();

// fsync and flock of a descriptor, made again when a signal interrupts them (an interruption is no
// error). Each returns as the call does: 0, or -1 with errno set. A device or pipe that cannot be made
// durable (fsync's EINVAL or ENOTSUP) is no failure.
int fsync_retrying(int fd);
int flock_retrying(int fd, int operation);

// Gives the file open on fd the permission bits mode, where its file system keeps them. A file system
// without Unix modes (FAT on a USB stick, through the kernel or FUSE; an SMB share) refuses with EPERM,
// ENOSYS or EOPNOTSUPP: every file there has the bits its mount gives it, the file is as usable as any,
// and that is no failure. Returns as fchmod does: 0, or -1 with errno set.
int fchmod_where_kept(int fd, mode_t mode);

// Ends the run for a field that cannot be read with its format: a line naming the text and the format,
// then a stop without text (status 1).
[[noreturn]] void badfield(std::string_view text, std::string_view format);

// The declared length of value (its size()) when the variable is set and not all blank, else 0. The
// value is cut or blank-padded to that length (blank when the variable is not set).
int zlgetenv(std::string_view name, std::string& value);

// Renames a file (trailing blanks of both names ignored). Returns whether it worked; callers of the
// suite's older routines ignore the result.
bool zlrename(std::string_view from, std::string_view to);

// Record length in bytes of a direct-access unformatted file of n 4-byte words.
inline int reclen(int words) {
  return 4 * words;
}

}  // namespace runtime
