// The lock of an experiment: two holds in one process exclude each other as two runs do (flock locks
// belong to open file descriptions), so most cases need no second process; a child process shows a hold
// that ends with a kill and one inherited through fork.
#include "runtime/experiment_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using runtime::ExperimentLock;
using runtime::ExperimentUse;
using testsupport::read_file;
using testsupport::write_file;

constexpr ExperimentUse kRead = ExperimentUse::read;
constexpr ExperimentUse kChange = ExperimentUse::change;

TEST(ExperimentLock, LockFileName) {
  struct Case {
    std::string file, lock;
  };
  for (const Case& c : {Case{"TEST.EXP", "TEST.LCK"}, Case{"sub/A.B.EXP  ", "sub/A.B.LCK"},
                        Case{"PLAIN", "PLAIN.LCK"}, Case{"X.EXP.EXP", "X.EXP.LCK"}}) {
    EXPECT_EQ(runtime::lock_file_of(c.file), c.lock) << c.file;
  }
}

TEST(ExperimentLock, SecondHoldByUse) {
  struct Case {
    ExperimentUse first, second;
    int want;
  };
  for (const Case& c : {Case{kRead, kRead, 0}, Case{kRead, kChange, EWOULDBLOCK},
                        Case{kChange, kRead, EWOULDBLOCK}, Case{kChange, kChange, EWOULDBLOCK}}) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.first)) + " then " +
                 std::to_string(static_cast<int>(c.second)));
    testsupport::ScratchDir dir;
    ExperimentLock a, b;
    ASSERT_EQ(a.take("TEST.EXP", c.first), 0);
    EXPECT_EQ(b.take("TEST.EXP", c.second), c.want);
    EXPECT_EQ(b.held(), c.want == 0);
    // Another experiment in the same folder is not held.
    ExperimentLock other;
    EXPECT_EQ(other.take("OTHER.EXP", kChange), 0);
  }
}

TEST(ExperimentLock, TheLastHolderRemovesTheLockFile) {
  testsupport::ScratchDir dir;
  {
    ExperimentLock a;
    ASSERT_EQ(a.take("TEST.EXP  ", kChange), 0);  // trailing blanks of a file name are cut
    EXPECT_TRUE(fs::is_regular_file("TEST.LCK"));
    EXPECT_EQ(fs::file_size("TEST.LCK"), 0u);
    a.release();
    EXPECT_FALSE(fs::exists("TEST.LCK"));
    ExperimentLock b;
    EXPECT_EQ(b.take("TEST.EXP", kChange), 0);
  }  // the destructor releases too
  EXPECT_FALSE(fs::exists("TEST.LCK"));

  ExperimentLock r1, r2, w;
  ASSERT_EQ(r1.take("TEST.EXP", kRead), 0);
  ASSERT_EQ(r2.take("TEST.EXP", kRead), 0);
  r1.release();  // r2 still reads: the file stays, and a writer is still kept out
  EXPECT_TRUE(fs::exists("TEST.LCK"));
  EXPECT_EQ(w.take("TEST.EXP", kChange), EWOULDBLOCK);
  r2.release();
  EXPECT_FALSE(fs::exists("TEST.LCK"));
  EXPECT_EQ(w.take("TEST.EXP", kChange), 0);
}

// The experiment file replaced by a rename (compaction, upgrade, a new experiment taking its name) is
// still held: the lock is not on that file.
TEST(ExperimentLock, SurvivesTheRenameOfTheExperimentFile) {
  testsupport::ScratchDir dir;
  write_file("TEST.EXP", "old");
  ExperimentLock a, b;
  ASSERT_EQ(a.take("TEST.EXP", kChange), 0);
  write_file("TEST.NEW", "new");
  ASSERT_EQ(std::rename("TEST.NEW", "TEST.EXP"), 0);
  EXPECT_EQ(b.take("TEST.EXP", kRead), EWOULDBLOCK);
  EXPECT_EQ(read_file("TEST.EXP"), "new");
}

// A file in another folder has its lock there.
TEST(ExperimentLock, LockFileBesideTheExperiment) {
  testsupport::ScratchDir dir;
  fs::create_directory("sub");
  ExperimentLock a, b;
  ASSERT_EQ(a.take("sub/TEST.EXP", kChange), 0);
  EXPECT_TRUE(fs::exists("sub/TEST.LCK"));
  EXPECT_FALSE(fs::exists("TEST.LCK"));
  EXPECT_EQ(b.take(fs::absolute("sub/TEST.EXP").string(), kChange), EWOULDBLOCK);
  EXPECT_EQ(b.take("TEST.EXP", kChange), 0);
  // A release after the working directory changed still removes its own file.
  fs::current_path("sub");
  a.release();
  fs::current_path("..");
  EXPECT_FALSE(fs::exists("sub/TEST.LCK"));
}

// A holder whose lock file was replaced under its name (removed by hand, a new one made) leaves the new
// file alone when it ends.
TEST(ExperimentLock, ReleaseRemovesOnlyItsOwnFile) {
  testsupport::ScratchDir dir;
  ExperimentLock a;
  ASSERT_EQ(a.take("TEST.EXP", kChange), 0);
  ASSERT_TRUE(fs::remove("TEST.LCK"));
  write_file("TEST.LCK", "someone else's");
  a.release();
  EXPECT_EQ(read_file("TEST.LCK"), "someone else's");
}

// What is at the lock file's name: a link is removed as a name (its target neither followed nor made),
// a leftover file of a killed run is taken, something that is not a file is refused.
TEST(ExperimentLock, WhatIsAtTheName) {
  struct Case {
    std::string what;
    int want;
  };
  for (const Case& c : {Case{"link", 0}, Case{"dangling link", 0}, Case{"leftover file", 0},
                        Case{"directory", EISDIR}, Case{"fifo", EINVAL}}) {
    SCOPED_TRACE(c.what);
    testsupport::ScratchDir dir;
    write_file("target", "keep me");
    if (c.what == "link") fs::create_symlink("target", "TEST.LCK");
    if (c.what == "dangling link") fs::create_symlink("nowhere", "TEST.LCK");
    if (c.what == "leftover file") write_file("TEST.LCK", "");
    if (c.what == "directory") fs::create_directory("TEST.LCK");
    if (c.what == "fifo") {
      ASSERT_EQ(::mkfifo("TEST.LCK", 0600), 0);
    }
    ExperimentLock a;
    EXPECT_EQ(a.take("TEST.EXP", kChange), c.want);
    EXPECT_EQ(read_file("target"), "keep me");
    EXPECT_FALSE(fs::exists("nowhere"));
    if (c.want == 0) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status("TEST.LCK")));
      a.release();
      EXPECT_FALSE(fs::exists(fs::symlink_status("TEST.LCK")));
    }
  }
}

// A run in another process: its hold keeps this one out; killed, it leaves the lock file, which the next
// holder takes and removes.
TEST(ExperimentLock, HoldOfAKilledProcessEnds) {
  testsupport::ScratchDir dir;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ExperimentLock held;
    const char answer = held.take("TEST.EXP", kChange) == 0 ? 'y' : 'n';
    if (::write(ready[1], &answer, 1) != 1) ::_exit(2);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char answer = 0;
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(answer, 'y');
  ExperimentLock a;
  EXPECT_EQ(a.take("TEST.EXP", kRead), EWOULDBLOCK);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(fs::exists("TEST.LCK"));
  EXPECT_EQ(a.take("TEST.EXP", kRead), 0);
  a.release();
  EXPECT_FALSE(fs::exists("TEST.LCK"));
}

// A child made by fork shares the hold; its end (or its release) neither removes the lock file nor ends
// the parent's hold.
TEST(ExperimentLock, ForkedChildLeavesTheParentsHold) {
  testsupport::ScratchDir dir;
  ExperimentLock a;
  ASSERT_EQ(a.take("TEST.EXP", kChange), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    a.release();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(fs::exists("TEST.LCK"));
  ExperimentLock b;
  EXPECT_EQ(b.take("TEST.EXP", kRead), EWOULDBLOCK);
}

}  // namespace
