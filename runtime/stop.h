// Ending a run: every stop of the suite is a runtime::Stop thrown by runtime::stop(), caught by the
// program's main through run_program(), which closes the open units, writes the stop text and returns
// the exit status. Library code never calls exit().
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace runtime {

// Exit status of a stop that ends the job unfinished (an error, a refusal, QUIT, input ended early).
inline constexpr int kStopFailed = 1;
// Exit status of a normal end.
inline constexpr int kStopNormal = 0;

class Stop : public std::exception {
 public:
  Stop(std::string text, int status) : text_(std::move(text)), status_(status) {}
  // The stop text; empty for a stop without text.
  const std::string& text() const noexcept { return text_; }
  int status() const noexcept { return status_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
  int status_;
};

// Ends the run. An empty text is a stop without text (nothing is written on the error stream).
[[noreturn]] void stop(std::string_view text, int status);

// The line a stop writes on the error stream: "STOP ", the text and " statement executed"; empty for a
// stop without text.
std::string stop_line(std::string_view text);

// Runs a program's main routine: stores the command line (see args.h), calls body, and turns a Stop
// (or an escaped exception, reported as an internal error with status 1) into the stop line and the
// exit status. Units are flushed and closed on every path, then every step given to at_run_end runs
// (the start-up's removal of a new experiment the run did not keep, say, then the release of the run's
// lock), then the private folders of moves aside have their last removal (end_run_asides, move_aside.h)
// and each file left in one, or elsewhere, is said (status 1). Returns the process exit
// status. The memory policy of the run is set first (keep_freed_memory, memory.h), and the standard
// descriptors that are closed are taken first (occupy_standard_descriptors, file_door.h).
int run_program(int argc, char** argv, const std::function<void()>& body);

// Adds a step to the end of run_program, after the units are closed: layers above this one (the
// start-up) leave their clean-up here rather than have this layer reach up to them. A step given twice
// runs once; the steps run in the reverse order of their giving (the run's lock, given first, goes last).
void at_run_end(void (*step)());

}  // namespace runtime
