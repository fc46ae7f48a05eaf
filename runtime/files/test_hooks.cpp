// The test hooks (test_hooks.h): compiled only in the test command's own builds (ZELM_TEST_HOOKS); in
// every other build this file is empty and the hooks are empty inline functions.
#include "runtime/files/test_hooks.h"

#include "runtime/files/scratch_name.h"

#ifdef ZELM_TEST_HOOKS

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "runtime/files/door_internal.h"
#include "runtime/files/retry.h"

namespace runtime {

using door_internal::error_now;

namespace {

void (*step_hook)(const char*) = nullptr;
void (*door_hook)(const std::string&) = nullptr;
void (*aside_hook)(int step) = nullptr;
void (*lock_hook)(LockStep) = nullptr;
void (*read_back_hook)(const std::string& file) = nullptr;

// The steps a test hook of the kill pass has counted in this process (a test's child, or a fork, counts
// its own from the start).
struct StepCount {
  pid_t counted_for = 0;
  long steps = 0;
};

// Counts a step, and kills the process at once (SIGKILL, as a crash or a kill -9) where it is the k-th
// and kill_at (the hook's environment variable, nullptr where unset) holds k > 0.
void kill_at_step(StepCount& count, const char* kill_at) {
  if (kill_at == nullptr) return;
  if (::getpid() != count.counted_for) {
    count.counted_for = ::getpid();
    count.steps = 0;
  }
  if (std::strtol(kill_at, nullptr, 10) == ++count.steps) std::raise(SIGKILL);
}

// The last component of a name given relative to a folder (the name itself where it has no folder).
const char* last_of(const char* name) {
  const char* slash = std::strrchr(name, '/');
  return slash != nullptr && slash[1] != '\0' ? slash + 1 : name;
}

}  // namespace

void door_step(const char* step) {
  if (step_hook) step_hook(step);
}

void set_step_hook(void (*hook)(const char* step)) {
  step_hook = hook;
}

void door_open_step(const std::string& final) {
  if (door_hook) door_hook(final);
}

void set_door_test_hook(void (*hook)(const std::string& final)) {
  door_hook = hook;
}

void aside_step(int step, int dir_fd, const char* name) {
  if (aside_hook) aside_hook(step);
  const char* swap = step == 1 ? std::getenv("ZELM_TEST_ASIDE_SWAP") : nullptr;
  if (swap != nullptr && *swap != '\0') {
    const char* colon = std::strchr(swap, ':');
    const std::string entry = colon != nullptr ? std::string(swap, colon) : std::string(swap);
    if (colon == nullptr || std::strcmp(colon + 1, last_of(name)) == 0)
      (void)again([&] { return ::renameat(dir_fd, entry.c_str(), dir_fd, name); });
  }
  static StepCount count;
  kill_at_step(count, std::getenv("ZELM_TEST_ASIDE_KILL_AT"));
}

void aside_folder_made() {
  if (aside_hook) aside_hook(0);
}

void set_aside_test_hook(void (*hook)(int step)) {
  aside_hook = hook;
}

void folder_step() {
  static StepCount count;
  kill_at_step(count, std::getenv("ZELM_TEST_FOLDER_KILL_AT"));
}

void exchange_step(int step, int to_dir, const char* to) {
  static StepCount count;
  kill_at_step(count, std::getenv("ZELM_TEST_EXCHANGE_KILL_AT"));
  const char* swap = std::getenv("ZELM_TEST_EXCHANGE_SWAP");
  // (A folder cannot be renamed over a file: it changes places with it.)
  if (step == 1 && swap != nullptr && *swap != '\0' && again([&] { return ::renameat(to_dir, swap, to_dir, to); }) != 0 &&
      (errno == ENOTDIR || errno == EISDIR))
    (void)again([&] { return ::renameat2(to_dir, swap, to_dir, to, RENAME_EXCHANGE); });
}

void crash_point() {
  static const long at = [] {
    const char* text = std::getenv("ZELM_TEST_CRASH_AT");
    return text ? std::strtol(text, nullptr, 10) : 0L;
  }();
  static long calls = 0;
  if (at > 0 && ++calls == at) std::raise(SIGKILL);
}

// Such a share makes the link in one step: the name holds the whole file from its first moment. So here
// the other file is written beside under a scratch name of the name's (NAME.new<pid>_<n>, which a
// clean-up of a dead run's takes) and renamed over the link when whole: a run killed in the hook leaves
// the link itself under the name.
int links_apart(int dir, const char* leaf) {
  if (std::getenv("ZELM_TEST_LINKS_APART") == nullptr) return 0;
  static int serial = 0;
  const int in = again([&] { return ::openat(dir, leaf, O_RDONLY | O_NOFOLLOW | O_CLOEXEC); });
  if (in < 0) return error_now();
  struct stat st {};
  int e = ::fstat(in, &st) == 0 ? 0 : error_now();
  std::string beside;
  int out = -1;
  while (e == 0 && out < 0) {
    beside = scratch_name(leaf, ++serial);
    out = again([&] { return ::openat(dir, beside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777); });
    if (out < 0 && errno != EEXIST) e = error_now();
  }
  std::vector<char> buffer(std::size_t{1} << 16);
  for (off_t at = 0; e == 0;) {
    const ssize_t got = again([&] { return ::pread(in, buffer.data(), buffer.size(), at); });
    if (got <= 0) {
      if (got < 0) e = error_now();
      break;
    }
    const ssize_t put =
        again([&] { return ::pwrite(out, buffer.data(), static_cast<std::size_t>(got), at); });
    if (put != got) e = put < 0 ? error_now() : EIO;  // a file on a local disk takes a write whole
    at += got;
  }
  if (out >= 0 && closed(out) != 0 && e == 0) e = error_now();
  if (closed(in) != 0 && e == 0) e = error_now();
  if (e == 0 && again([&] { return ::renameat(dir, beside.c_str(), dir, leaf); }) != 0) e = error_now();
  if (e != 0 && out >= 0) (void)::unlinkat(dir, beside.c_str(), 0);
  return e;
}

int folder_sync_failure() {
  const char* failing = std::getenv("ZELM_TEST_FOLDER_SYNC");
  const std::string_view hook = failing ? failing : "";
  return hook == "open" ? EMFILE : hook == "sync" ? EIO : 0;
}

void lock_step(LockStep step) {
  if (lock_hook) lock_hook(step);
}

void set_lock_test_hook(void (*hook)(LockStep)) {
  lock_hook = hook;
}

void read_back_step(const std::string& file) {
  if (read_back_hook) read_back_hook(file);
}

void set_read_back_test_hook(void (*hook)(const std::string& file)) {
  read_back_hook = hook;
}

}  // namespace runtime

#endif
