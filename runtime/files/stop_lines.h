// What a stop says of files: one record of the lines and one writer of them.
//
// Every line that tells the user where a file now is, or what became of it, is kept here until the run
// has said it: notes of what the run met and left as it is, files it could neither remove nor put back
// (another user's among them), what each file it was writing is after a failure, and a program's own
// lines about its files. The stop's writer (write_stop_lines) says them on the standard output, once
// each; where the standard output has failed (a write or a flush, checked after the lines went in), on
// the standard error, the one stream left: these lines must reach someone.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace runtime {

enum class StopLine {
  note,           // what the run met and left as it is, no failure of its own: " " and the line
  kept,           // a file that could go neither away nor back: " **** ERROR - ", the line, " ****"
  after_failure,  // what a file the run was writing is after a failed step of writing: the line as it is
  own,            // a program's own line about a file, written at once (say_file_line): as it is
};

// Keeps line to be said at the stop; returns its handle. A line of kind kept makes the run end
// unfinished. keep_stop_line_once keeps nothing where the same line of that kind is still unsaid (a
// folder's fate that several sweeps meet is said once), and returns that line's handle. dev and ino,
// where given, are the file the line is about (stop_line_about).
int keep_stop_line(StopLine kind, std::string line, dev_t dev = 0, ino_t ino = 0);
int keep_stop_line_once(StopLine kind, std::string line, dev_t dev = 0, ino_t ino = 0);
// The line held as handle says something else now (what a file is has changed before it was said).
void reword_stop_line(int handle, std::string line);
// The line held as handle is not said at the stop: its caller says it, or it is no longer true.
void withdraw_stop_line(int handle);
// Whether a line kept in this run is about the file dev, ino (a clean-up leaves such a file as it is).
bool stop_line_about(dev_t dev, ino_t ino);

// A program's own line about a file, said now on the standard output and kept, so that the stop says
// it again on the standard error should the standard output have failed. file, when given, is the file
// the line says what it now is: the lines after a failure do not say it again (file_said, system.h).
void say_file_line(const std::string& line, std::string_view file = {});
// A caller that has said what its file now is in lines of its own (a hardcopy cut back to its whole
// pages; an experiment unchanged by a compaction that failed) tells so: the lines after a failure do
// not say it again.
void file_said(std::string_view file);
// Whether a caller has said what file now is (say_file_line, file_said) since the last stop.
bool file_said_already(std::string_view file);
// Forgets the files said (a later run in this process starts afresh).
void forget_files_said();

// The lines of kind not said yet, each returned once and then taken as said (a test's look, or a
// caller that says them in its own way).
std::vector<std::string> unsaid_stop_lines(StopLine kind);

// The writer, at the stop: every line kept and not said yet goes out, notes first, then the files kept,
// then the lines after a failure, each in the order kept; then the standard output is flushed (all
// units are). Where the standard output has failed (now or before), failed() is called once (the line
// naming that failure) and every line the standard output may not have taken (these, and a program's
// own lines written since the last flush known good) is written on the standard error. Returns whether
// a line of kind kept went out.
bool write_stop_lines(const std::function<void()>& failed);

}  // namespace runtime
