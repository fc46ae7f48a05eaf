#include "runtime/stop.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/args.h"
#include "runtime/files/file_door.h"
#include "runtime/fio.h"
#include "runtime/memory.h"
#include "runtime/files/move_aside.h"
#include "runtime/files/stop_lines.h"
#include "runtime/files/system.h"
#include "runtime/files/unfinished.h"
#include "runtime/files/units.h"

namespace runtime {

namespace {
std::vector<void (*)()>& run_end_steps() {
  static std::vector<void (*)()> steps;
  return steps;
}
}  // namespace

void at_run_end(void (*step)()) {
  auto& steps = run_end_steps();
  if (std::find(steps.begin(), steps.end(), step) == steps.end()) steps.push_back(step);
}

void stop(std::string_view text, int status) {
  throw Stop(std::string(text), status);
}

std::string stop_line(std::string_view text) {
  if (text.empty()) return {};
  std::string line = "STOP ";
  line += text;
  line += " statement executed";
  return line;
}

int run_program(int argc, char** argv, const std::function<void()>& body) {
  // Before anything is opened: no file of the run, nor one the plotting library opens by itself, is
  // given a standard descriptor that the run was started without.
  occupy_standard_descriptors();
  set_command_line(argc, argv);
  keep_freed_memory();
  int status = kStopNormal;
  std::string text;
  try {
    body();
  } catch (const Stop& s) {
    status = s.status();
    text = s.text();
  } catch (const std::exception& e) {
    units().flush_all();
    std::fprintf(stderr, " *** INTERNAL ERROR - %s ***\n", e.what());
    status = kStopFailed;
  }
  // A run that ends unfinished adds nothing to a listing or table that was made from data it could not
  // read, and leaves no empty one that it created.
  if (status != kStopNormal) end_unfinished();
  // What is still buffered for a file goes to it now: a failure there is the run's failure, and the
  // text of a normal end is not given.
  int failed_unit = 0;
  if (const int error = units().close_all(failed_unit); error != 0) {
    try {
      report_io_error(error, failed_unit);
    } catch (const Stop&) {
      // The standard output failed as it was told: the end below names that failure.
    }
    units().flush_all();
    if (status == kStopNormal) text.clear();
    status = kStopFailed;
  }
  // A new experiment the run did not keep (it stopped before its end) leaves nothing behind. The steps
  // run last given first: the run's lock, taken before anything it guards, is given up after them.
  const std::vector<void (*)()>& steps = run_end_steps();
  for (auto step = steps.rbegin(); step != steps.rend(); ++step) (*step)();
  // Then, the lock given up (its removal may move a name aside), the private folders of moves aside
  // have their last removal; a file that could be neither removed nor put back is said, with where it
  // is now, and the run ends unfinished.
  end_run_asides();
  // The standard output is flushed with the units (close_all); the cause named is the failing call's
  // own, the first write to it that failed (kept by the unit table). The message goes to the standard
  // error, the one stream left to the user, before the lines said there in its stead.
  bool terminal_said = false;
  const auto say_terminal_failure = [&] {
    const int error = units().terminal_error(kUnitOut);
    if (error == 0 || terminal_said) return;
    terminal_said = true;
    std::fprintf(stderr, " Cannot write the standard output: %s\n", std::strerror(error));
    if (status == kStopNormal) text.clear();
    status = kStopFailed;
  };
  // What the run met and left, and where the files it could neither remove nor put back are now (a file
  // so left ends the run unfinished): these lines say where the user's or another user's files now are,
  // and must reach someone (stop_lines.h).
  const auto say_stop_lines = [&] {
    if (write_stop_lines(say_terminal_failure)) {
      if (status == kStopNormal) text.clear();
      status = kStopFailed;
    }
    say_terminal_failure();
  };
  say_stop_lines();
  // A run stopped after a failed step of writing says what the files it was writing now are, all of them
  // closed.
  keep_files_after_failure(status != kStopNormal);
  say_stop_lines();
  const std::string line = stop_line(text);
  if (!line.empty()) std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  return status;
}

}  // namespace runtime
