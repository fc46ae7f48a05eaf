// Program start-up: the experiment name, opening (and creating) the experiment file NAME.EXP, its
// completeness and version checks, the upgrade of an older file, and the choice of the listing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "runtime/files/file_door.h"
#include "runtime/files/test_hooks.h"

namespace runtime {

// Starts a program that works on an experiment. open_mode is "NEW" (a missing file may be created: see
// keep_new_experiment), "READ" or "NOTNEEDED" (the file stays open as opened, for reading), "COPY"
// (compacted, then open for update) or any other word such as "SHARED", "OLD", "TMP" (reopened for
// update). listing_mode "LIST" opens NAME.LST for appending when the name came from the command line;
// otherwise the listing is the terminal. On return the experiment file is open on exp_unit with its
// index loaded, term_unit is 6 and list_unit is NAME.LST's unit or 6.
void strtrn(std::string_view program, std::string_view open_mode, std::string_view listing_mode,
            int& exp_unit, int& list_unit, int& term_unit);

// The experiment name: argument 1 of the command line (cut at its first blank, the experiment's own name
// upper-cased and ".EXP" dropped from it; the folders of a name given with a path stay as typed), else
// asked at the terminal (the same, ".EXP" kept) until answered (unless name_length is not 0 on entry, when name
// is kept). directory := the current directory. prompted := 0 for a name from the command line, 1 for
// one typed at the terminal.
void getexpnam(std::string_view program, std::string& name, int& name_length, std::string& directory,
               int& directory_length, int& prompted);

// Opens the experiment file on a unit from getunit(unit). status "NEW" creates it when missing and
// writes the version record; any other status needs the file to exist ("READ" opens it read only).
// An older file is left as it is with "READ" (after a warning) and upgraded with any other status; a
// newer one stops the run. error: 0, or the input/output error code of the open. disposition is not
// used.
void opnexp(std::string_view status, std::string_view disposition, std::string_view file, int& unit,
            int& error);

// A run that is to write file (change it, or replace it whole) and that the user may not write
// (write_refusal: no permission, a read-only file system) says so before it writes anything, naming the
// file and the cause (" Cannot write SICOR.P01: Permission denied"), and stops (status 1). A program
// checks so at its start, once its experiment is open, each file that its run will write.
void stop_unless_writable(std::string_view file);
// The same, and what the name leads to judged for role as its write will judge it, for a run that asks
// for more between the moment the name is known and the write: a name where no file of the role can be
// written is refused at once, before the user's answers are spent on a run that cannot end well. That
// is a folder or a socket, for a record file a device or FIFO too (" Cannot write SISCI.S01: Operation
// not supported", then " SISCI.S01 is a character device, not a file; it stays as it is"), a loop of
// links or another user's link in a shared folder. The write itself judges again what it opens.
void stop_unless_writable(std::string_view file, FileRole role);
// The judgement of stop_unless_writable(file, role) without the stop, for a program that says the lines
// where it says its own messages (its listing too): the lines that name the file and the cause, then what
// is at the name in words, the failure noted as for the stop; none when file may be written.
std::vector<std::string> refusal_to_write(std::string_view file, FileRole role);

// The experiment name, its directory and how it was found, as strtrn found them (for tests and for
// programs that need the name later).
struct ExperimentName {
  std::string name;       // without ".EXP"
  std::string directory;  // the current directory
  int prompted = 0;       // 1 when typed at the terminal
  bool created = false;   // the run creates the experiment (it has no NAME.EXP until keep_new_experiment)
};
ExperimentName& experiment_name();

// A new experiment is built in a scratch file beside NAME.EXP (NAME.EXP.new, the process id, "_" and a
// serial number; beside the file NAME.EXP leads to when that is a link) and takes its name only
// when the run that creates it is complete: a run killed or stopped on the way leaves no NAME.EXP, and
// the next run starts afresh. Scratch files of new experiments whose process no longer exists are
// removed when the next one is created.
//
// keep_new_experiment, called by the program at its normal end after closing the experiment file
// (closeisam), makes the new file durable and renames it to NAME.EXP; a failure says so and stops the
// run (status 1). Nothing happens when the run opened an existing experiment. Returns whether what it
// did is durable: false when NAME.EXP is the new experiment but its folder could not be made durable
// after the rename (said: the experiment is kept, and the caller's run ends unfinished).
[[nodiscard]] bool keep_new_experiment();
// Removes the scratch file of a new experiment that was not kept; the end of a run that began one calls
// it (run_program, at_run_end), after the units are closed.
void drop_new_experiment();
// True while this run has created a new experiment that has not taken its name yet: a stop now keeps
// no experiment.
bool new_experiment_pending();

// The experiment file open on unit as the run names it: the unit's file name, or for this run's new
// experiment, still in its scratch file, the name it is to take (NAME.EXP, as typed, a link not
// followed). Side files are named after it and placed beside it, so that those of a new experiment
// reached through a link are where the later runs look, as those of an existing one are.
std::string experiment_file_of(int unit);

}  // namespace runtime
