// What a stop says of files reaches the user once: on the standard output, or on the standard error
// where the standard output has failed (a full device). A run in a child process of its own, its
// standard streams real files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "runtime/files/stop_lines.h"
#include "runtime/files/system.h"
#include "runtime/files/units.h"
#include "runtime/fio.h"
#include "runtime/stop.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;

// One line of each kind, told apart by the file it names.
void run_saying_each_kind() {
  runtime::keep_stop_line_once(runtime::StopLine::note, "NOTE.TXT, a folder of the user's, is left as it is");
  runtime::keep_stop_line(runtime::StopLine::kept,
                          "KEPT.TXT could be neither removed nor put back; it is now .aside1_1/KEPT.TXT");
  runtime::say_file_line(" The experiment file OWN.EXP is unchanged", "OWN.EXP");
  // A listing the run made, whose write then failed: the stop says it is not kept.
  runtime::OpenOptions o;
  o.file = "OUT.LST";
  o.append = true;
  if (runtime::units().open(21, o) != runtime::kIoOk) std::_Exit(90);
  if (runtime::write_unit(21, "(A)", {"a line of the run"}) != runtime::kIoOk) std::_Exit(91);
  runtime::note_io_failure(ENOSPC, 21, "OUT.LST", "write");
  runtime::stop("", runtime::kStopFailed);
}

struct Ran {
  int status = -1;
  std::string out, err;
};

// Runs run_saying_each_kind in a child in folder, its standard output stdout_to.
Ran run_in_child(const fs::path& folder, const std::string& stdout_to) {
  const fs::path out = folder / "stdout.txt", err = folder / "stderr.txt";
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    const int o = ::open(stdout_to.empty() ? out.c_str() : stdout_to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0 || ::chdir(folder.c_str()) != 0) std::_Exit(92);
    char name[] = "stoplines";
    char* argv[] = {name, nullptr};
    std::_Exit(runtime::run_program(1, argv, run_saying_each_kind));
  }
  Ran ran;
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return ran;
  ran.status = WEXITSTATUS(status);
  if (stdout_to.empty()) ran.out = testsupport::read_file(out);
  ran.err = testsupport::read_file(err);
  return ran;
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(StopLines, EachKindReachesTheStandardErrorWhereTheStandardOutputIsFullElseTheStandardOutput) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  struct Case {
    const char* what;
    std::string stdout_to;  // "" a file
    bool on_error;          // where the lines are expected
  };
  const Case cases[] = {{"standard output a file", "", false}, {"standard output full", "/dev/full", true}};
  const char* lines[] = {
      " NOTE.TXT, a folder of the user's, is left as it is",
      " **** ERROR - KEPT.TXT could be neither removed nor put back; it is now .aside1_1/KEPT.TXT ****",
      " The experiment file OWN.EXP is unchanged",
      " OUT.LST, made by this run, is not kept",
  };
  for (const Case& c : cases) {
    const fs::path folder = fs::temp_directory_path() / ("stop_lines_" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const Ran ran = run_in_child(folder, c.stdout_to);
    EXPECT_EQ(ran.status, 1) << c.what << "\n" << ran.out << ran.err;
    for (const char* line : lines) {
      const std::string whole = std::string(line) + "\n";
      EXPECT_EQ(count(ran.err, whole), c.on_error ? 1 : 0) << c.what << ": " << line << "\n" << ran.err;
      EXPECT_EQ(count(ran.out, whole), c.on_error ? 0 : 1) << c.what << ": " << line << "\n" << ran.out;
    }
    EXPECT_EQ(count(ran.err, " Cannot write the standard output: No space left on device\n"), c.on_error ? 1 : 0)
        << c.what << "\n" << ran.err;
    // The line naming that failure comes before the lines said in its stead.
    if (c.on_error) {
      EXPECT_LT(ran.err.find(" Cannot write"), ran.err.find(lines[0])) << ran.err;
    }
    fs::remove_all(folder);
  }
}

}  // namespace
