// Helpers shared by the tests of every folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// A fresh scratch directory, removed with its contents when the object goes. While it lives the
// process works in it (the previous working directory comes back afterwards).
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

struct RunResult {
  std::string out;  // standard output
  std::string err;  // standard error
  int status = -1;  // exit status (128 + signal when killed by one)
};

// Runs program with the arguments, in directory dir, with input on standard input (then end of file),
// extra environment settings "NAME=value" added. Times out (status 124) after timeout_s seconds.
RunResult run(const std::string& program, const std::vector<std::string>& args, const std::string& input,
              const std::filesystem::path& dir, const std::vector<std::string>& env = {}, int timeout_s = 60);

// The id of a process that has ended (a child that exits at once, reaped), for files named after a run
// that no longer exists.
int dead_pid();

// The full path of a tool on PATH, empty when it is not installed.
std::string tool_path(const std::string& tool);

// System calls made to fail through strace's fault injection (tool_path("strace") empty: not possible).
// traced_calls runs program as run() does, tracing the system call syscall (children included), and
// gives the numbers (from 1, in the order of the calls) of the calls whose traced line contains text
// (descriptors are shown with their files: "read(3</tmp/x/TEST.EXP>, ...").
// The run is a real one: the caller sets the directory's files up again afterwards.
std::vector<int> traced_calls(const std::string& syscall, const std::string& text, const std::string& program,
                              const std::vector<std::string>& args, const std::string& input,
                              const std::filesystem::path& dir, const std::vector<std::string>& env = {});
// The number (from 1, among its fsync calls) of the first fsync of the folder dir that follows the rename
// of a file to name (a name in dir: "TEST.S01"): the sync that makes that rename durable, for
// run_injected("fsync", ...). 0 when the run makes no such call.
int folder_sync_after_rename(const std::string& name, const std::string& program,
                             const std::vector<std::string>& args, const std::string& input,
                             const std::filesystem::path& dir, const std::vector<std::string>& env = {});
// Runs program with call number nth of syscall replaced as strace's inject= says: "error=EMFILE" fails
// it, "error=EIO:signal=KILL" kills the process on entry to it (nothing of the call done). An nth of 0
// replaces every call of syscall (a file system that always answers so).
RunResult run_injected(const std::string& syscall, int nth, const std::string& inject,
                       const std::string& program, const std::vector<std::string>& args,
                       const std::string& input, const std::filesystem::path& dir,
                       const std::vector<std::string>& env = {});
// Several injections in one run, each as run_injected's (a failed read, and then a failed rename).
struct Injection {
  std::string syscall;
  int nth = 1;
  std::string inject;
};
RunResult run_injected(const std::vector<Injection>& injections, const std::string& program,
                       const std::vector<std::string>& args, const std::string& input,
                       const std::filesystem::path& dir, const std::vector<std::string>& env = {});

std::string read_file(const std::filesystem::path& p);
// Binds a Unix socket to name (the socket itself closed: its name stays); whether it worked.
bool make_socket(const std::string& name);
void write_file(const std::filesystem::path& p, const std::string& bytes);

// A keyed file as its 80-character records (each 82-byte record without CR LF; a short tail as is).
std::vector<std::string> records_of(const std::string& bytes);
// Builds the bytes of a keyed file from 80-character lines (each padded to 80, then CR LF).
std::string keyed_file(const std::vector<std::string>& lines);
// Gives the record of a keyed file under key (12 characters) the value, in place; the key must be there.
void set_record(const std::filesystem::path& file, const std::string& key, const std::string& value);

}  // namespace testsupport
