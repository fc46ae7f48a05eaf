// The lock of an experiment: two holds in one process exclude each other as two runs do (flock locks
// belong to open file descriptions), so most cases need no second process; a child process shows a hold
// that ends with a kill and one inherited through fork.
#include "runtime/files/experiment_lock.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "runtime/tests/as_user.h"
#include "runtime/tests/experiment_fixture.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::as_user;
using runtime::ExperimentLock;
using runtime::ExperimentUse;
using testsupport::read_file;
using testsupport::write_file;

constexpr ExperimentUse kRead = ExperimentUse::read;
constexpr ExperimentUse kChange = ExperimentUse::change;

// The names in a folder, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ExperimentLock, LockFileName) {
  struct Case {
    std::string file, lock;
  };
  for (const Case& c : {Case{"TEST.EXP", "TEST.LCK"}, Case{"sub/A.B.EXP  ", "sub/A.B.LCK"},
                        Case{"PLAIN", "PLAIN.LCK"}, Case{"X.EXP.EXP", "X.EXP.LCK"}}) {
    EXPECT_EQ(runtime::lock_file_of(c.file), c.lock) << c.file;
  }
}

// A second hold through the same name, or through another name of the file (a hard link in another
// folder, with a lock file of its own: the lock of the file itself keeps the two apart). A hold refused
// leaves no lock file of its own, and once the first is given up the second is taken.
TEST(ExperimentLock, SecondHoldByUse) {
  struct Case {
    ExperimentUse first, second;
    int want;
  };
  for (const Case& c : {Case{kRead, kRead, 0}, Case{kRead, kChange, EWOULDBLOCK},
                        Case{kChange, kRead, EWOULDBLOCK}, Case{kChange, kChange, EWOULDBLOCK}}) {
    for (const std::string second_name : {"TEST.EXP", "b/TEST.EXP"}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(c.first)) + " then " +
                   std::to_string(static_cast<int>(c.second)) + " through " + second_name);
      testsupport::ScratchDir dir;
      write_file("TEST.EXP", "x");
      fs::create_directory("b");
      fs::create_hard_link("TEST.EXP", "b/TEST.EXP");
      ExperimentLock a, b;
      ASSERT_EQ(a.take("TEST.EXP", c.first), 0);
      EXPECT_EQ(b.take(second_name, c.second), c.want);
      EXPECT_EQ(b.held(), c.want == 0);
      if (c.want != 0) {
        EXPECT_EQ(names_in("b"), std::vector<std::string>{"TEST.EXP"});
      }
      // Another experiment in the same folder is not held.
      ExperimentLock other;
      EXPECT_EQ(other.take("OTHER.EXP", kChange), 0);
      a.release();
      EXPECT_EQ(b.take(second_name, c.second), 0);
    }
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

// A child made by fork shares the hold (of the lock file and of the experiment file itself); its end
// (or its release) neither removes the lock file nor ends the parent's hold, through any name.
TEST(ExperimentLock, ForkedChildLeavesTheParentsHold) {
  testsupport::ScratchDir dir;
  write_file("TEST.EXP", "x");
  fs::create_directory("b");
  fs::create_hard_link("TEST.EXP", "b/TEST.EXP");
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
  EXPECT_EQ(b.take("b/TEST.EXP", kRead), EWOULDBLOCK);
}

}  // namespace

namespace {


constexpr uid_t kNobody = 65534;

mode_t mode_of(const std::string& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

}  // namespace

// The lock file takes the experiment's permission bits, with read for everyone when others may open
// the experiment, whatever the umask of the run that made it: a run of another user must be able to
// open it to see the hold.
TEST(ExperimentLock, LockFileModeFollowsTheExperiment) {
  struct Case {
    int experiment;  // -1: no experiment file yet
    mode_t umask;
    mode_t want;
  };
  for (const Case& c : {Case{0666, 077, 0666}, Case{0644, 077, 0644}, Case{0640, 077, 0644},
                        Case{0600, 077, 0600}, Case{0600, 0, 0600}, Case{0400, 022, 0400},
                        Case{-1, 022, 0644}, Case{-1, 077, 0600}}) {
    SCOPED_TRACE(testing::Message() << std::oct << "experiment " << c.experiment << " umask " << c.umask);
    testsupport::ScratchDir dir;
    if (c.experiment >= 0) {
      write_file("TEST.EXP", "x");
      ASSERT_EQ(::chmod("TEST.EXP", static_cast<mode_t>(c.experiment)), 0);
    }
    const mode_t old = ::umask(c.umask);
    ExperimentLock a;
    const int taken = a.take("TEST.EXP", kChange);
    ::umask(old);
    ASSERT_EQ(taken, 0);
    EXPECT_EQ(mode_of("TEST.LCK"), c.want);
  }
}

// A hold of root made under umask 077 keeps a run of another user out, reader or writer; and once it is
// given up, that user's run takes the lock.
TEST(ExperimentLock, AnotherUserSeesTheHold) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  for (const ExperimentUse use : {kRead, kChange}) {
    SCOPED_TRACE(use == kRead ? "reader" : "writer");
    testsupport::ScratchDir dir;
    fs::permissions(dir.path(), fs::perms::all);
    write_file("TEST.EXP", "x");
    ASSERT_EQ(::chmod("TEST.EXP", 0666), 0);
    const mode_t old = ::umask(077);
    ExperimentLock held;
    const int taken = held.take("TEST.EXP", kChange);
    ::umask(old);
    ASSERT_EQ(taken, 0);
    EXPECT_EQ(as_user(kNobody, [&] { return ExperimentLock().take("TEST.EXP", use); }), EWOULDBLOCK);
    held.release();
    EXPECT_EQ(as_user(kNobody, [&] { return ExperimentLock().take("TEST.EXP", use); }), 0);
  }
}

// Every name that leads to one experiment leads to one lock, beside the file itself: links from two
// folders, a chain of links, and the file's own name.
TEST(ExperimentLock, LinksFromTwoFoldersShareOneLock) {
  testsupport::ScratchDir dir;
  for (const char* d : {"store", "a", "b"}) fs::create_directory(d);
  write_file("store/TEST.EXP", "x");
  fs::create_symlink("../store/TEST.EXP", "a/TEST.EXP");
  fs::create_symlink(fs::absolute("store/TEST.EXP"), "b/OTHER.EXP");
  fs::create_symlink("b/OTHER.EXP", "CHAIN.EXP");
  EXPECT_EQ(runtime::lock_file_of("a/TEST.EXP"), "a/../store/TEST.LCK");
  struct Case {
    std::string first, second;
  };
  for (const Case& c : {Case{"a/TEST.EXP", "b/OTHER.EXP"}, Case{"b/OTHER.EXP", "store/TEST.EXP"},
                        Case{"CHAIN.EXP", "a/TEST.EXP"}}) {
    SCOPED_TRACE(c.first + " then " + c.second);
    ExperimentLock a, b;
    ASSERT_EQ(a.take(c.first, kChange), 0);
    EXPECT_TRUE(fs::exists("store/TEST.LCK"));
    EXPECT_EQ(b.take(c.second, kChange), EWOULDBLOCK);
    EXPECT_EQ(b.take(c.second, kRead), EWOULDBLOCK);
    a.release();
    EXPECT_FALSE(fs::exists("store/TEST.LCK"));
    EXPECT_EQ(names_in("a"), std::vector<std::string>{"TEST.EXP"});
    EXPECT_EQ(names_in("b"), std::vector<std::string>{"OTHER.EXP"});
  }
}

// A run's side files (listing, profile and reflection files) are beside the experiment's name as
// spelled: where that name is a link into another folder, a second run on the same name whose link has
// been re-pointed meanwhile (to another experiment, with a lock of its own) is still kept out.
TEST(ExperimentLock, ALinkRePointedMidRunLetsNoSecondRunOnTheSameName) {
  testsupport::ScratchDir dir;
  for (const char* d : {"D", "E", "F"}) fs::create_directory(d);
  write_file("E/TEST.EXP", "x");
  write_file("F/TEST.EXP", "y");
  fs::create_symlink("../E/TEST.EXP", "D/TEST.EXP");
  for (const ExperimentUse use : {kChange, kRead}) {
    ExperimentLock first, second;
    ASSERT_EQ(first.take("D/TEST.EXP", kChange, nullptr, true), 0);
    EXPECT_TRUE(fs::exists("E/TEST.LCK"));
    EXPECT_TRUE(fs::exists("D/TEST.LCK"));
    fs::remove("D/TEST.EXP");
    fs::create_symlink("../F/TEST.EXP", "D/TEST.EXP");
    EXPECT_EQ(second.take("D/TEST.EXP", use, nullptr, true), EWOULDBLOCK);
    EXPECT_FALSE(fs::exists("F/TEST.LCK"));  // (given up again: nothing of the second run stays)
    // F's experiment through its own name is another experiment, with side files of its own.
    ExperimentLock other;
    EXPECT_EQ(other.take("F/TEST.EXP", kChange), 0);
    other.release();
    first.release();
    EXPECT_EQ(names_in("D"), std::vector<std::string>{"TEST.EXP"});
    EXPECT_EQ(second.take("D/TEST.EXP", use, nullptr, true), 0);
    second.release();
    fs::remove("D/TEST.EXP");
    fs::create_symlink("../E/TEST.EXP", "D/TEST.EXP");
  }
}

namespace {

// The lock file is removed and made anew by another run between this run's open and its lock.
ExperimentLock* rival = nullptr;
void remade_between_open_and_lock(ExperimentLock::Step step) {
  if (step != ExperimentLock::Step::opened || !rival) return;
  ExperimentLock* other = rival;
  rival = nullptr;  // once: the rival's own take passes through here too
  ASSERT_EQ(::unlink("TEST.LCK"), 0);
  ASSERT_EQ(other->take("TEST.EXP", kChange), 0);
}

}  // namespace

// The check after the lock that the name is still the file locked: without it the run would hold a
// file that no name leads to, beside a rival that holds the real one.
TEST(ExperimentLock, LockFileRemadeBetweenOpenAndLock) {
  for (const ExperimentUse use : {kRead, kChange}) {
    SCOPED_TRACE(use == kRead ? "reader" : "writer");
    testsupport::ScratchDir dir;
    ExperimentLock other, late;
    rival = &other;
    ExperimentLock::set_test_hook(remade_between_open_and_lock);
    const int taken = late.take("TEST.EXP", use);
    ExperimentLock::set_test_hook(nullptr);
    EXPECT_EQ(taken, EWOULDBLOCK);
    EXPECT_FALSE(late.held());
    ASSERT_TRUE(other.held());
    other.release();
    EXPECT_EQ(late.take("TEST.EXP", use), 0);
  }
}

namespace {

// A reader that ends holds the lock alone for a moment to remove the lock file; another reader starts in
// that moment (a child process that tries the lock and reports what it got).
pid_t starting_reader = -1;
int reader_result[2] = {-1, -1};

// The state letter of a process (/proc/PID/stat), or 0.
char state_of(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

void reader_starts_while_removing(ExperimentLock::Step step) {
  if (step != ExperimentLock::Step::removing || starting_reader >= 0) return;
  starting_reader = ::fork();
  if (starting_reader == 0) {
    ExperimentLock::set_test_hook(nullptr);
    ExperimentLock reader;
    const unsigned char got = static_cast<unsigned char>(reader.take("TEST.EXP", kRead));
    reader.release();  // _exit runs no destructor
    if (::write(reader_result[1], &got, 1) != 1) ::_exit(2);
    ::_exit(0);
  }
  // The removal goes on only once the starting reader has met the exclusive hold: it waits (asleep) or it
  // has given up already (ended).
  for (;;) {
    const char s = state_of(starting_reader);
    if (s == 'S' || s == 'Z' || s == 0) break;
    ::sched_yield();
  }
}

}  // namespace

TEST(ExperimentLock, ReaderIsNeverRefusedBecauseAnotherReaderEnds) {
  testsupport::ScratchDir dir;
  ASSERT_EQ(::pipe(reader_result), 0);
  ExperimentLock ending;
  ASSERT_EQ(ending.take("TEST.EXP", kRead), 0);
  starting_reader = -1;
  ExperimentLock::set_test_hook(reader_starts_while_removing);
  ending.release();
  ExperimentLock::set_test_hook(nullptr);
  ASSERT_GT(starting_reader, 0);
  unsigned char got = 255;
  EXPECT_EQ(::read(reader_result[0], &got, 1), 1);
  int status = 0;
  ::waitpid(starting_reader, &status, 0);
  ::close(reader_result[0]);
  ::close(reader_result[1]);
  EXPECT_EQ(got, 0) << "the starting reader got error " << static_cast<int>(got);
  // Its hold ended with it, and it removed its own lock file.
  EXPECT_FALSE(fs::exists("TEST.LCK"));
}

namespace {

// The start-up driver run by the user nobody (root only), in dir, with the open mode mode.
testsupport::RunResult drive_as_nobody(const fs::path& dir, const std::string& mode) {
  return testsupport::run("/usr/bin/setpriv",
                          {"--reuid=65534", "--regid=65534", "--clear-groups", STARTUP_DRIVER, "test"}, "", dir,
                          {"ZELM_TEST_MODE=" + mode, "ZELM_TEST_LISTING=TERM"}, 20);
}

std::string complete_experiment() {
  return testsupport::keyed_file({testsupport::record("     VERSION", "    6"),
                                  testsupport::record("      DESCR ", "  A small study"),
                                  testsupport::record("ZZZZZZZZZZZZ", "  Last EXP file record")});
}

}  // namespace

// A lock file that is there but that this user cannot open (left, 0600, by a killed run of root) is
// never passed over: every run stops before it opens the experiment, naming the lock file.
TEST(ExperimentLock, LockFileThatCannotBeOpenedStopsTheRun) {
  if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs root and setpriv";
  for (const std::string mode : {"SHARED", "COPY", "READ", "NOTNEEDED"}) {
    SCOPED_TRACE(mode);
    testsupport::ScratchDir dir;
    fs::permissions(dir.path(), fs::perms::all);
    const std::string exp = complete_experiment();
    write_file("TEST.EXP", exp);
    write_file("TEST.LCK", "");
    ASSERT_EQ(::chmod("TEST.EXP", 0666), 0);
    ASSERT_EQ(::chmod("TEST.LCK", 0600), 0);
    const auto r = drive_as_nobody(dir.path(), mode);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, " *** ERROR - Cannot lock the experiment with TEST.LCK: Permission denied ***\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file("TEST.EXP"), exp);
    EXPECT_EQ(names_in("."), (std::vector<std::string>{"TEST.EXP", "TEST.LCK"}));
  }
}

// A folder where no lock file is and none can be made: a run that only reads goes on without a lock; a
// run that would change the experiment stops before it opens it. The run is made by an unprivileged
// user, since the superuser creates files anyway.
TEST(ExperimentLock, FolderWithoutRoomForALock) {
  const bool root = ::geteuid() == 0;
  if (root && !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "no setpriv to run as an unprivileged user";
  struct Case {
    std::string mode;
    int status;
  };
  for (const Case& c : {Case{"READ", 0}, Case{"NOTNEEDED", 0}, Case{"SHARED", 1}, Case{"OLD", 1}}) {
    SCOPED_TRACE(c.mode);
    testsupport::ScratchDir dir;
    const std::string exp = complete_experiment();
    write_file("TEST.EXP", exp);
    ASSERT_EQ(::chmod("TEST.EXP", 0666), 0);
    fs::permissions(dir.path(), fs::perms(0555));
    const auto r = root ? drive_as_nobody(dir.path(), c.mode)
                        : testsupport::run(STARTUP_DRIVER, {"test"}, "", dir.path(),
                                           {"ZELM_TEST_MODE=" + c.mode, "ZELM_TEST_LISTING=TERM"}, 20);
    fs::permissions(dir.path(), fs::perms(0755));
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (c.status == 1) {
      EXPECT_EQ(r.out, " *** ERROR - Cannot lock the experiment with TEST.LCK: Permission denied ***\n");
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.out.find("Cannot lock"), std::string::npos) << r.out;
    }
    EXPECT_EQ(read_file("TEST.EXP"), exp);
    EXPECT_EQ(names_in("."), std::vector<std::string>{"TEST.EXP"});
  }
}

namespace {

// Another user's reader tries the lock in the moment a new lock file has been made under umask 077,
// before it has its name: it must find no file there, or one it may open.
int seen_by_other_user = -1;
mode_t mode_at_the_name = 0;
void other_user_reads_while_created(ExperimentLock::Step step) {
  if (step != ExperimentLock::Step::created || seen_by_other_user >= 0) return;
  struct stat st {};
  mode_at_the_name = ::lstat("TEST.LCK", &st) == 0 ? st.st_mode & 07777 : 0;
  seen_by_other_user = as_user(kNobody, [] {
    ExperimentLock::set_test_hook(nullptr);
    return ExperimentLock().take("TEST.EXP", kRead);
  });
}

}  // namespace

// A new lock file is never at its name with fewer permission bits than it keeps: another user's reader
// starting in the moment between its creation and its final mode is not refused.
TEST(ExperimentLock, NewLockFileIsNeverNarrowerThanItsMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  testsupport::ScratchDir dir;
  fs::permissions(dir.path(), fs::perms::all | fs::perms::sticky_bit);
  write_file("TEST.EXP", "x");
  ASSERT_EQ(::chmod("TEST.EXP", 0666), 0);
  seen_by_other_user = -1;
  mode_at_the_name = 0;
  const mode_t old = ::umask(077);
  ExperimentLock::set_test_hook(other_user_reads_while_created);
  ExperimentLock reader;
  const int taken = reader.take("TEST.EXP", kRead);
  ExperimentLock::set_test_hook(nullptr);
  ::umask(old);
  EXPECT_EQ(taken, 0);
  EXPECT_EQ(seen_by_other_user, 0) << "the other user's reader got error " << seen_by_other_user;
  EXPECT_TRUE(mode_at_the_name == 0 || mode_at_the_name == 0666) << std::oct << mode_at_the_name;
  EXPECT_EQ(mode_of("TEST.LCK"), 0666);
}

// The file held is the one the run found: replaced under its name during the run (a compaction), the
// other name still leads to the held file and stays kept out; the new file under the name is guarded by
// the lock file. Second names that nobody holds (a backup left by a killed compaction) keep no run out.
TEST(ExperimentLock, HoldOfAFileReplacedDuringTheRun) {
  testsupport::ScratchDir dir;
  for (const char* d : {"a", "b"}) fs::create_directory(d);
  write_file("a/TEST.EXP", "old");
  fs::create_hard_link("a/TEST.EXP", "b/TEST.EXP");
  fs::create_hard_link("a/TEST.EXP", "a/TEST.O01");
  ExperimentLock a, b, c;
  ASSERT_EQ(a.take("a/TEST.EXP", kChange), 0);
  write_file("a/TEST.NEW", "new");
  ASSERT_EQ(std::rename("a/TEST.NEW", "a/TEST.EXP"), 0);
  EXPECT_EQ(b.take("b/TEST.EXP", kRead), EWOULDBLOCK);
  EXPECT_EQ(c.take("a/TEST.EXP", kRead), EWOULDBLOCK);
  a.release();
  EXPECT_EQ(b.take("b/TEST.EXP", kChange), 0);
  EXPECT_EQ(c.take("a/TEST.EXP", kChange), 0);
  ExperimentLock backup;
  EXPECT_EQ(backup.take("a/TEST.O01", kRead), EWOULDBLOCK);  // the very file b holds
  b.release();
  EXPECT_EQ(backup.take("a/TEST.O01", kChange), 0);
}

// A reader in a folder where no lock file can be made still shares the lock of the experiment file: a
// run that would change it through a name in another folder is kept out while the reader lives.
TEST(ExperimentLock, ReaderWithoutALockFileStillKeepsAChangerOut) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as a user that no folder permission passes";
  testsupport::ScratchDir dir;
  for (const char* d : {"a", "b"}) fs::create_directory(d);
  write_file("a/TEST.EXP", "x");
  ASSERT_EQ(::chmod("a/TEST.EXP", 0644), 0);
  fs::create_hard_link("a/TEST.EXP", "b/TEST.EXP");
  fs::permissions(dir.path(), fs::perms(0755));
  fs::permissions("a", fs::perms(0555));
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0)
      ::_exit(100);
    ExperimentLock reader;
    bool no_room = false;
    const int taken = reader.take("a/TEST.EXP", kRead, &no_room);
    const char answer = taken == EACCES && no_room && reader.held() ? 'y' : 'n';
    char wait = 0;
    if (::write(ready[1], &answer, 1) != 1 || ::read(done[0], &wait, 1) != 1) ::_exit(2);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(done[0]);
  char answer = 0;
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  EXPECT_EQ(answer, 'y');
  ExperimentLock changer;
  EXPECT_EQ(changer.take("b/TEST.EXP", kChange), EWOULDBLOCK);
  EXPECT_EQ(changer.take("b/TEST.EXP", kRead), 0);
  changer.release();
  EXPECT_EQ(::write(done[1], "x", 1), 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(ready[0]);
  ::close(done[1]);
  EXPECT_EQ(changer.take("b/TEST.EXP", kChange), 0);
  fs::permissions("a", fs::perms(0755));
  EXPECT_EQ(names_in("a"), std::vector<std::string>{"TEST.EXP"});
}

// A link at the lock file's name is removed only while the name still leads to it and only when it is
// not another user's in a sticky shared folder: such a link stays, and the take says EPERM, root
// included; the run's own link there goes as ever.
TEST(ExperimentLock, AnotherUsersLinkAtTheNameInASharedFolderStays) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make another user's link";
  for (const uid_t owner : {uid_t{0}, kNobody}) {
    SCOPED_TRACE(owner == 0 ? "the run's own link" : "another user's link");
    testsupport::ScratchDir dir;
    fs::permissions(dir.path(), fs::perms::all | fs::perms::sticky_bit);
    write_file("target", "keep me");
    fs::create_symlink("target", "TEST.LCK");
    ASSERT_EQ(::lchown("TEST.LCK", owner, owner), 0);
    ExperimentLock a;
    EXPECT_EQ(a.take("TEST.EXP", kChange), owner == 0 ? 0 : EPERM);
    EXPECT_EQ(read_file("target"), "keep me");
    EXPECT_EQ(fs::is_symlink("TEST.LCK"), owner != 0);
    if (owner != 0) {
      EXPECT_EQ(a.failed_file(), "TEST.LCK");
    }
  }
}
