/*
 * Runs programs as child processes with piped input and output and a time limit, and builds on
 * that for strace runs that either number the calls of one system call or make chosen calls fail.
 * ScratchDir gives each test an empty working folder and restores the old one afterwards. The file
 * helpers read and write bytes, and split or rebuild keyed files made of 82-byte records, 80
 * characters plus CR LF.
 */
#include "runtime/files/move_aside.h"
#include "testsupport/testsupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace testsupport {

// The descriptor is closed right after bind, but the bound name stays in the file system as a
// socket. A name longer than sun_path minus one is cut short, and the zeroed address keeps it
// terminated.
bool make_socket(const std::string& name) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, name.c_str(), sizeof address.sun_path - 1);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

namespace fs = std::filesystem;

// Tries up to 100 random names. create_directory returns false for a name that already exists and
// throws on other errors. path_ is set before the working directory changes, so the destructor
// always has both paths.
ScratchDir::ScratchDir() {
  std::random_device rd;
  const fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path p = base / ("zelm-test-" + std::to_string(rd()));
    if (fs::create_directory(p)) {
      path_ = p;
      break;
    }
  }
  if (path_.empty()) throw std::runtime_error("cannot create a scratch directory");
  previous_ = fs::current_path();
  fs::current_path(path_);
  // A test in a fresh folder plays a new run: the folders listed by an earlier one are forgotten.
  runtime::forget_listings();
}

// Both steps take an error_code, so a destructor run during unwinding never throws.
ScratchDir::~ScratchDir() {
  std::error_code ec;
  fs::current_path(previous_, ec);
  fs::remove_all(path_, ec);
}

RunResult run(const std::string& program, const std::vector<std::string>& args, const std::string& input,
              const fs::path& dir, const std::vector<std::string>& env, int timeout_s) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe)) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  // In the child, each pipe end is closed after the dup2 so the parent's close of the input end is
  // the child's only end of file. A failed chdir exits with 126 and a failed execv with 127.
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
    if (chdir(dir.c_str()) != 0) _exit(126);
    for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  // Without this, writing input to a child that has exited or closed stdin would kill the test
  // process. It stays in force for the whole process after the call.
  signal(SIGPIPE, SIG_IGN);
  RunResult r;
  std::size_t written = 0;
  int in_fd = in_pipe[1];
  // Empty input closes stdin at once, so the child reads end of file straight away.
  if (input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  bool out_open = true, err_open = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  bool timed_out = false;
  // Both outputs are drained as they arrive and input is written only when the pipe accepts it.
  // Without this, a child blocked on a full stdout pipe and a parent blocked writing its stdin
  // could wait on each other forever.
  while (out_open || err_open) {
    std::vector<pollfd> fds;
    if (out_open) fds.push_back({out_pipe[0], POLLIN, 0});
    if (err_open) fds.push_back({err_pipe[0], POLLIN, 0});
    if (in_fd >= 0) fds.push_back({in_fd, POLLOUT, 0});
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Past the deadline the child is killed and the loop left; status 124 is set after the reap.
    if (left.count() <= 0) {
      timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    // A failed poll, such as one cut by a signal, is retried with the remaining time worked out
    // again.
    if (poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0) continue;
    for (const auto& f : fds) {
      if (!f.revents) continue;
      if (f.fd == in_fd) {
        ssize_t n = write(in_fd, input.data() + written, input.size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        // A write error, such as EPIPE, or complete input closes the end, which gives the child
        // end of file.
        if (n < 0 || written == input.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buf[65536];
      ssize_t n = read(f.fd, buf, sizeof buf);
      // End of file or a read error marks that stream as done; the loop ends when both are done.
      if (n <= 0) {
        if (f.fd == out_pipe[0])
          out_open = false;
        else
          err_open = false;
        continue;
      }
      (f.fd == out_pipe[0] ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
    }
  }
  if (in_fd >= 0) close(in_fd);
  close(out_pipe[0]);
  close(err_pipe[0]);
  int wstatus = 0;
  // Reaps the child; after SIGKILL this returns promptly. A child stopped some other way leaves
  // status at -1.
  waitpid(pid, &wstatus, 0);
  if (timed_out)
    r.status = 124;
  else if (WIFEXITED(wstatus))
    r.status = WEXITSTATUS(wstatus);
  else if (WIFSIGNALED(wstatus))
    r.status = 128 + WTERMSIG(wstatus);
  return r;
}

int dead_pid() {
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) _exit(0);
  int status = 0;
  waitpid(pid, &status, 0);
  return pid;
}

std::string tool_path(const std::string& tool) {
  // command -v prints the path and exits nonzero when the tool is missing. The trailing newline is
  // trimmed.
  const auto r = run("/bin/sh", {"-c", "command -v " + tool}, "", fs::current_path());
  std::string path = r.status == 0 ? r.out : "";
  while (!path.empty() && (path.back() == '\n' || path.back() == ' ')) path.pop_back();
  return path;
}

namespace {
// The environment of a traced run: LeakSanitizer cannot work under ptrace and would end a sanitized
// program with a fatal error of its own, so its leak check is off there (the untraced runs keep it).
std::vector<std::string> traced_env(std::vector<std::string> env) {
  env.push_back("ASAN_OPTIONS=detect_leaks=0");
  return env;
}
}  // namespace

std::vector<int> traced_calls(const std::string& syscall, const std::string& text, const std::string& program,
                              const std::vector<std::string>& args, const std::string& input,
                              const fs::path& dir, const std::vector<std::string>& env) {
  // The trace file is named after the test process, so one process runs one trace at a time.
  const fs::path trace = fs::temp_directory_path() / ("zelm-trace-" + std::to_string(::getpid()));
  // -y: each descriptor shows its file ("read(3</tmp/x/TEST.EXP>, ..."), so that a call on one file is found.
  std::vector<std::string> line = {"-f", "-qq", "-y", "-o", trace.string(), "-e", "trace=" + syscall, program};
  line.insert(line.end(), args.begin(), args.end());
  run(tool_path("strace"), line, input, dir, traced_env(env));
  std::vector<int> found;
  std::ifstream in(trace);
  int n = 0;
  for (std::string traced; std::getline(in, traced);) {
    // "PID name(arguments) = result"; a call cut by another process's gives "<... name resumed>" later.
    const std::size_t start = traced.find_first_not_of("0123456789 ");
    // Lines that are cut and resumed start with "<...", so each call is counted only once. The "("
    // keeps a longer call name with the same prefix from matching. For example, the third "read("
    // line holding "TEST.EXP" adds 3, matching strace's when= numbering.
    if (start == std::string::npos || traced.compare(start, syscall.size() + 1, syscall + "(") != 0) continue;
    ++n;
    if (traced.find(text) != std::string::npos) found.push_back(n);
  }
  std::error_code ec;
  fs::remove(trace, ec);
  return found;
}

int folder_sync_after_rename(const std::string& name, const std::string& program,
                             const std::vector<std::string>& args, const std::string& input, const fs::path& dir,
                             const std::vector<std::string>& env) {
  const fs::path trace = fs::temp_directory_path() / ("zelm-trace-" + std::to_string(::getpid()));
  std::vector<std::string> line = {"-f", "-qq", "-y", "-o", trace.string(), "-e",
                                   "trace=fsync,rename,renameat,renameat2", program};
  line.insert(line.end(), args.begin(), args.end());
  run(tool_path("strace"), line, input, dir, traced_env(env));
  // Matches the -y form of a descriptor on the folder itself, with the path resolved as strace
  // prints it.
  const std::string folder = "<" + fs::canonical(dir).string() + ">";
  int syncs = 0, found = 0;
  bool renamed = false;
  std::ifstream in(trace);
  for (std::string traced; std::getline(in, traced) && found == 0;) {
    const std::size_t start = traced.find_first_not_of("0123456789 ");
    if (start == std::string::npos) continue;
    // Every fsync is counted, whatever file it is on, so the result numbers the calls as when=
    // does. For example, a file fsync (1), a successful rename, then fsync on the folder gives 2.
    if (traced.compare(start, 6, "fsync(") == 0) {
      ++syncs;
      if (renamed && traced.find(folder) != std::string::npos) found = syncs;
    } else if (traced.compare(start, 6, "rename") == 0 && traced.find("\"" + name + "\"") != std::string::npos &&
               traced.ends_with("= 0")) {
      renamed = true;
    }
  }
  std::error_code ec;
  fs::remove(trace, ec);
  return found;
}

RunResult run_injected(const std::string& syscall, int nth, const std::string& inject,
                       const std::string& program, const std::vector<std::string>& args,
                       const std::string& input, const fs::path& dir, const std::vector<std::string>& env) {
  return run_injected({Injection{syscall, nth, inject}}, program, args, input, dir, env);
}

RunResult run_injected(const std::vector<Injection>& injections, const std::string& program,
                       const std::vector<std::string>& args, const std::string& input, const fs::path& dir,
                       const std::vector<std::string>& env) {
  std::string traced;
  std::vector<std::string> line = {"-f", "-qq", "-o", "/dev/null"};
  for (const Injection& i : injections) {
    traced += (traced.empty() ? "" : ",") + i.syscall;
    line.push_back("-e");
    // An nth of 0 leaves out when=, so every call of that syscall is injected.
    line.push_back("inject=" + i.syscall + ":" + i.inject + (i.nth > 0 ? ":when=" + std::to_string(i.nth) : ""));
  }
  // Goes in after the four fixed options "-f -qq -o /dev/null", so the trace list comes before the
  // inject options and the program.
  line.insert(line.begin() + 4, {"-e", "trace=" + traced});
  line.push_back(program);
  line.insert(line.end(), args.begin(), args.end());
  return run(tool_path("strace"), line, input, dir, traced_env(env));
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + p.string());
  out << bytes;
}

std::vector<std::string> records_of(const std::string& bytes) {
  std::vector<std::string> recs;
  // Takes up to 80 bytes from each 82-byte step. For example, 170 bytes give records at 0 (80), 82
  // (80) and 164 (6).
  for (std::size_t pos = 0; pos < bytes.size(); pos += 82) {
    recs.push_back(bytes.substr(pos, std::min<std::size_t>(80, bytes.size() - pos)));
  }
  return recs;
}

std::string keyed_file(const std::vector<std::string>& lines) {
  std::string bytes;
  for (auto line : lines) {
    // Pads a short line with spaces and cuts a longer one to 80.
    line.resize(80, ' ');
    bytes += line;
    bytes += "\r\n";
  }
  return bytes;
}

void set_record(const fs::path& file, const std::string& key, const std::string& value) {
  std::vector<std::string> recs = records_of(read_file(file));
  const auto at = std::find_if(recs.begin(), recs.end(), [&](const std::string& r) { return r.starts_with(key); });
  // The first record starting with key is changed. Because the file is rebuilt through keyed_file,
  // a short tail record comes back padded with CR LF, and an overlong value is cut to 80
  // characters.
  if (key.size() != 12 || at == recs.end()) throw std::runtime_error("no record " + key + " in " + file.string());
  *at = key + value;
  write_file(file, keyed_file(recs));
}

}  // namespace testsupport
