// A name removed in a folder others may write is first moved into a private folder of the run's own
// (".aside<pid>_<n>"), judged there and removed. A run killed at any step of that leaves nothing that a
// later run trips over or never removes; a leftover of a dead run of the same process id is passed over;
// only the private folders of dead runs of this user are cleaned up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/file_door.h"
#include "runtime/fio.h"
#include "runtime/replace.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::write_file;

constexpr uid_t kNobody = 65534;

std::vector<std::string> entries() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(".")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> asides() {
  std::vector<std::string> names = entries();
  std::erase_if(names, [](const std::string& n) { return !n.starts_with(".aside"); });
  return names;
}

// What a later run's clean-up of the current folder does.
void clean_up_here() {
  const int dir = runtime::open_folder(".");
  ASSERT_GE(dir, 0);
  runtime::remove_dead_asides(dir);
  ::close(dir);
}

struct stat looked_at(const char* name) {
  struct stat st {};
  EXPECT_EQ(::lstat(name, &st), 0) << name;
  return st;
}

// Before the move: G takes the name F (another file than the one looked at).
void swap_in_g(int step) {
  if (step == 1) (void)::rename("G", "F");
}

// remove_as_looked_at of F, as looked at, in a child process killed at the step-th step of a move aside
// (ZELM_TEST_ASIDE_KILL_AT), G swapped in before the move when swap says so. Whether it was killed.
bool killed_removing(int step, const struct stat& looked, bool swap) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv("ZELM_TEST_ASIDE_KILL_AT", std::to_string(step).c_str(), 1);
    if (swap) runtime::set_aside_test_hook(swap_in_g);
    const int e = runtime::remove_as_looked_at("F", looked.st_dev, looked.st_ino);
    ::_exit(e == (swap ? ESTALE : 0) ? 0 : 1);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  if (WIFEXITED(status)) {
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// A kill at each step (the move, the look, the removal, the put-back) in a folder of mode 0777, then a
// later run's clean-up: no private folder is left, and the name is as the step leaves it: the file
// looked at is gone once it was moved; another file swapped in before the move is put back, and after
// a kill on the way it goes too when it is this user's (it was on its way out), else it is put back.
TEST(MoveAside, AKillAtEachStepLeavesNothingForTheNextRun) {
  struct Case {
    const char* what;
    bool swapped;  // G, another file than the one looked at, takes the name before the move
    uid_t owner;   // of G
    int steps;     // the steps the removal makes
  };
  const Case cases[] = {
      {"the file looked at", false, ::geteuid(), 3},
      {"another file of this user's swapped in", true, ::geteuid(), 4},
      {"another user's file swapped in", true, kNobody, 4},
  };
  for (const Case& c : cases) {
    if (c.owner != ::geteuid() && ::geteuid() != 0) continue;
    for (int step = 1; step <= c.steps + 1; ++step) {
      SCOPED_TRACE(std::string(c.what) + ", killed at step " + std::to_string(step));
      testsupport::ScratchDir dir;
      fs::permissions(".", fs::perms::all);
      write_file("F", "the file\n");
      write_file("G", "another\n");
      if (c.owner != ::geteuid()) {
        ASSERT_EQ(::chown("G", c.owner, c.owner), 0);
      }
      const struct stat looked = looked_at("F");
      const bool killed = killed_removing(step, looked, c.swapped);
      EXPECT_EQ(killed, step <= c.steps);
      if (killed && step > 1) {
        EXPECT_EQ(asides().size(), 1U);  // the run's private folder, as it died
      }
      clean_up_here();
      EXPECT_EQ(asides(), std::vector<std::string>{});
      const bool moved = killed && step > 1;
      const bool there = c.swapped ? !moved || c.owner != ::geteuid() : killed && step == 1;
      EXPECT_EQ(fs::exists("F"), there);
      if (there) {
        EXPECT_EQ(read_file("F"), c.swapped ? "another\n" : "the file\n");
      }
    }
  }
}

// A private folder name that a dead run of the same process id left (a container's runs) is passed over:
// the removal takes the next, and the leftover goes at the next clean-up.
TEST(MoveAside, ALeftoverOfTheSameProcessIdIsPassedOver) {
  testsupport::ScratchDir dir;
  fs::permissions(".", fs::perms::all);
  write_file("F", "the file\n");
  const pid_t child = ::fork();
  if (child == 0) {
    // The first private names this process would take, left by a run that had its process id.
    const std::string mine = ".aside" + std::to_string(::getpid());
    bool laid = ::mkdir((mine + "_1").c_str(), 0700) == 0 && ::mkdir((mine + "_2").c_str(), 0700) == 0;
    laid = laid && ::close(::open((mine + "_1/OLD").c_str(), O_CREAT | O_WRONLY, 0600)) == 0;
    struct stat st {};
    const int e = laid && ::lstat("F", &st) == 0 ? runtime::remove_as_looked_at("F", st.st_dev, st.st_ino) : -1;
    ::_exit(e == 0 && !fs::exists("F") && fs::exists(mine + "_1/OLD") ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(asides().size(), 2U);
  clean_up_here();
  EXPECT_EQ(entries(), std::vector<std::string>{});
}

// The clean-up removes only what a run of this user left by dying: a folder of the pattern, of mode
// 0700, whose lock it can take. A folder a live run holds, one kept for the user (mode 0755), another
// user's and a name that only looks like one stay, with what is in them.
TEST(MoveAside, TheCleanUpTakesOnlyADeadRunsFolder) {
  struct Case {
    const char* what;
    const char* name;
    mode_t mode;
    uid_t owner;
    bool held;  // locked by a live run
    bool goes;
  };
  const Case cases[] = {
      {"a dead run's", ".aside12_3", 0700, ::geteuid(), false, true},
      {"a live run's", ".aside12_3", 0700, ::geteuid(), true, false},
      {"kept for the user", ".aside12_3", 0755, ::geteuid(), false, false},
      {"another user's", ".aside12_3", 0700, kNobody, false, false},
      {"no private name (a leading zero)", ".aside012_3", 0700, ::geteuid(), false, false},
      {"no private name (no serial)", ".aside12_", 0700, ::geteuid(), false, false},
  };
  for (const Case& c : cases) {
    if (c.owner != ::geteuid() && ::geteuid() != 0) continue;
    SCOPED_TRACE(c.what);
    testsupport::ScratchDir dir;
    ASSERT_EQ(::mkdir(c.name, 0700), 0);
    write_file(std::string(c.name) + "/X", "x\n");
    ASSERT_EQ(::chmod(c.name, c.mode), 0);
    if (c.owner != ::geteuid()) {
      ASSERT_EQ(::chown(c.name, c.owner, c.owner), 0);
    }
    const int holder = ::open(c.name, O_RDONLY | O_DIRECTORY);
    ASSERT_GE(holder, 0);
    if (c.held) {
      ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    }
    clean_up_here();
    ::close(holder);
    EXPECT_EQ(fs::exists(c.name), !c.goes);
    if (!c.goes) {
      EXPECT_EQ(read_file(std::string(c.name) + "/X"), "x\n");
    }
  }
}

// A file written beside its target cleans up its folder as it does a dead run's scratch files: a dead
// run's private folder there goes.
TEST(MoveAside, AWriteBesideRemovesADeadRunsFolder) {
  testsupport::ScratchDir dir;
  ASSERT_EQ(::mkdir(".aside7_1", 0700), 0);
  write_file(".aside7_1/OUT.DAT", "on its way out\n");
  const int status = runtime::write_beside("OUT.DAT", "", runtime::OpenOptions{},
                                           [](int unit) { return runtime::write_unit(unit, "(A)", {"new"}); });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(entries(), std::vector<std::string>{"OUT.DAT"});
}

}  // namespace
