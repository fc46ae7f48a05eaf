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

#include "runtime/files/file_door.h"
#include "runtime/fio.h"
#include "runtime/files/move_aside.h"
#include "runtime/files/replace.h"
#include "runtime/tests/as_user.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::write_file;

constexpr uid_t kNobody = 65534;
constexpr uid_t kUser = 1001;

// The names here, as they are now.
std::vector<std::string> names_now() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(".")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The names here once the run has ended (its own folder, which serves every move aside, goes then).
std::vector<std::string> entries() {
  runtime::end_run_asides();
  return names_now();
}

// The private folders here, as they are now.
std::vector<std::string> asides() {
  std::vector<std::string> names = names_now();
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

// A private folder as a run that died in its move aside leaves it: mode 0700, the run's mark inside.
void dead_runs_folder(const char* name) {
  ASSERT_EQ(::mkdir(name, 0700), 0);
  write_file(std::string(name) + "/" + runtime::kRunMark, "");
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
    laid = laid && ::close(::open((mine + "_1/" + runtime::kRunMark).c_str(), O_CREAT | O_WRONLY, 0600)) == 0;
    struct stat st {};
    const int e = laid && ::lstat("F", &st) == 0 ? runtime::remove_as_looked_at("F", st.st_dev, st.st_ino) : -1;
    runtime::end_run_asides();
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
// 0700, holding the run's mark, whose lock it can take. A folder a live run holds, one kept for the user
// (mode 0755), another user's, one of the user's own without the mark (renamed to the name by another
// user) and a name that only looks like one stay, with what is in them.
TEST(MoveAside, TheCleanUpTakesOnlyADeadRunsFolder) {
  struct Case {
    const char* what;
    const char* name;
    mode_t mode;
    uid_t owner;
    bool held;  // locked by a live run
    bool goes;
    bool marked = true;
  };
  const Case cases[] = {
      {"a dead run's", ".aside12_3", 0700, ::geteuid(), false, true},
      {"a live run's", ".aside12_3", 0700, ::geteuid(), true, false},
      {"kept for the user", ".aside12_3", 0755, ::geteuid(), false, false},
      {"another user's", ".aside12_3", 0700, kNobody, false, false},
      {"the user's own, without the mark", ".aside12_3", 0700, ::geteuid(), false, false, false},
      {"no private name (a leading zero)", ".aside012_3", 0700, ::geteuid(), false, false},
      {"no private name (no serial)", ".aside12_", 0700, ::geteuid(), false, false},
  };
  for (const Case& c : cases) {
    if (c.owner != ::geteuid() && ::geteuid() != 0) continue;
    SCOPED_TRACE(c.what);
    testsupport::ScratchDir dir;
    ASSERT_EQ(::mkdir(c.name, 0700), 0);
    write_file(std::string(c.name) + "/X", "x\n");
    if (c.marked) write_file(std::string(c.name) + "/" + runtime::kRunMark, "");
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
  dead_runs_folder(".aside7_1");
  write_file(".aside7_1/OUT.DAT", "on its way out\n");
  const int status = runtime::write_beside("OUT.DAT", "", runtime::OpenOptions{},
                                           [](int unit) { return runtime::write_unit(unit, "(A)", {"new"}); });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(entries(), std::vector<std::string>{"OUT.DAT"});
}

// The run lists its folder once (the lock does it, before the run makes any name of its own there): the
// private folders dead runs left go then, and a write beside a file of the folder later uses that listing
// rather than a new one (a folder left by a run that died since is the next run's).
TEST(MoveAside, OneListingPerRunSweepsDeadRunsFirst) {
  testsupport::ScratchDir dir;
  dead_runs_folder(".aside7_1");
  write_file(".aside7_1/OLD", "on its way out\n");
  const int held = runtime::open_folder(".");
  ASSERT_GE(held, 0);
  runtime::remove_dead_asides_once(held);
  EXPECT_FALSE(fs::exists(".aside7_1"));
  dead_runs_folder(".aside7_2");  // after the listing: left for the next run
  runtime::remove_dead_asides_once(held);    // listed once
  EXPECT_EQ(runtime::write_beside("OUT.DAT", "", runtime::OpenOptions{},
                                  [](int unit) { return runtime::write_unit(unit, "(A)", {"new"}); }),
            0);
  runtime::end_run_asides();
  EXPECT_TRUE(fs::exists(".aside7_2"));
  EXPECT_TRUE(runtime::unsaid_kept_files().empty());
  ::close(held);
  runtime::forget_listings();  // the next run
  const int again = runtime::open_folder(".");
  runtime::remove_dead_asides_once(again);
  EXPECT_FALSE(fs::exists(".aside7_2"));
  ::close(again);
}

// The run's one listing of a folder keeps only the names its sweeps may take, private folders and scratch
// names of any file (a name with ".new" in it, a cut stem's), whatever else the folder holds.
TEST(MoveAside, TheListingKeepsOnlyTheNamesTheSweepsTake) {
  testsupport::ScratchDir dir;
  runtime::forget_listings();
  const std::vector<std::string> taken = {".aside8_1", "OUT.DAT.new12_3", "a.new1_2.new34_5", "LONG~.new7_1",
                                          "x.new123456789_987654321"};
  const std::vector<std::string> passed = {"OUT.DAT", ".new1_2", "X.new012_3", "Y.new1_2x", "Z.new1_", "Z.NEW1_2",
                                           "Z.new1234567890_1", "Z.new_1", ".aside8_1x", "a.new1_2.txt"};
  for (const std::vector<std::string>* names : {&taken, &passed})
    for (const std::string& n : *names) write_file(n, "");
  ASSERT_EQ(::unlink(".aside8_1"), 0);
  ASSERT_EQ(::mkdir(".aside8_1", 0755), 0);  // kept by a run for its user: no sweep takes it
  const int held = runtime::open_folder(".");
  ASSERT_GE(held, 0);
  const std::vector<std::string>* listed = runtime::listed_once(held);
  ASSERT_NE(listed, nullptr);
  std::vector<std::string> got = *listed;
  std::sort(got.begin(), got.end());
  std::vector<std::string> want = taken;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  ::close(held);
  runtime::forget_listings();
}

// Another user's file in a dead run's private folder goes back under its name; where this run holds
// that name itself (its own scratch file of a fixed name), it goes back at the end of the run, when the
// name is free; where the name is still taken then, it goes beside it under a name of its own, in plain
// view where its owner reaches it, said, and the run ends unfinished.
TEST(MoveAside, AnotherUsersFileInADeadRunsFolderGoesBackWhenItsNameIsFree) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own a file as another user";
  for (const bool freed : {true, false}) {
    SCOPED_TRACE(freed ? "the name freed by the end of the run" : "the name still taken");
    testsupport::ScratchDir dir;
    ASSERT_EQ(::chmod(".", 0777), 0);
    dead_runs_folder(".aside7_1");
    write_file(".aside7_1/PLOTFL.TMP", "the other user's\n");
    ASSERT_EQ(::chown(".aside7_1/PLOTFL.TMP", kNobody, kNobody), 0);
    write_file("PLOTFL.TMP", "this run's own\n");
    const int held = runtime::open_folder(".");
    runtime::remove_dead_asides_once(held);
    EXPECT_EQ(read_file(".aside7_1/PLOTFL.TMP"), "the other user's\n");
    if (freed) {
      ASSERT_EQ(::unlink("PLOTFL.TMP"), 0);
    }
    runtime::end_run_asides();
    const std::vector<std::string> said = runtime::unsaid_kept_files();
    if (freed) {
      EXPECT_EQ(read_file("PLOTFL.TMP"), "the other user's\n");
      EXPECT_FALSE(fs::exists(".aside7_1"));
      EXPECT_TRUE(said.empty()) << testing::PrintToString(said);
    } else {
      // Beside its name under one of its own, in plain view, and the private folder gone.
      EXPECT_EQ(read_file("PLOTFL.TMP"), "this run's own\n");
      EXPECT_EQ(read_file("PLOTFL.TMP.uid65534"), "the other user's\n");
      EXPECT_FALSE(fs::exists(".aside7_1"));
      ASSERT_EQ(said.size(), 1u);
      EXPECT_EQ(said[0], "PLOTFL.TMP, another user's file that a stopped run moved aside, could not go back under its "
                         "name (File exists); it is now PLOTFL.TMP.uid65534");
    }
    ::close(held);
  }
}

// A private folder is removed only while its name leads to the folder the run made and holds: another
// user's empty folder put at the name just before the removal stays, and the run says where its own is.
TEST(MoveAside, AFolderIsRemovedOnlyAsTheOneHeld) {
  testsupport::ScratchDir dir;
  ASSERT_EQ(::mkdir("made", 0700), 0);
  const int held = ::open("made", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::rename("made", "moved"), 0);
  ASSERT_EQ(::mkdir("made", 0700), 0);  // another's, at the name
  EXPECT_EQ(runtime::remove_held_folder(AT_FDCWD, "made", held), ESTALE);
  EXPECT_TRUE(fs::exists("made"));
  EXPECT_TRUE(fs::exists("moved"));
  ASSERT_EQ(::rmdir("made"), 0);
  EXPECT_EQ(runtime::remove_held_folder(AT_FDCWD, "made", held), ESTALE);  // nothing there
  ASSERT_EQ(::rename("moved", "made"), 0);
  EXPECT_EQ(runtime::remove_held_folder(AT_FDCWD, "made", held), 0);
  EXPECT_FALSE(fs::exists("made"));
  ::close(held);
}

// The private folder of this process's move aside now in the current folder ("" when none).
std::string my_aside() {
  const std::string mine = ".aside" + std::to_string(::getpid()) + "_";
  for (const std::string& n : asides())
    if (n.starts_with(mine)) return n;
  return {};
}

// Between the make of the run's first private folder and its open, another user's folder of mode 0700
// takes its name (the run's own moved away to "moved").
void swap_in_others_folder(int step) {
  if (step != 0 || fs::exists("moved")) return;
  const std::string name = my_aside();
  if (name.empty() || ::rename(name.c_str(), "moved") != 0 || ::mkdir(name.c_str(), 0700) != 0) return;
  (void)::chown(name.c_str(), kNobody, kNobody);
}

// A private folder that is another user's once opened (put at the name between the make and the open)
// is passed over: never locked, written or removed; the move aside takes the next name.
TEST(MoveAside, AnotherUsersFolderAtThePrivateNameIsPassedOver) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make another user's folder";
  testsupport::ScratchDir dir;
  fs::permissions(".", fs::perms::all);
  write_file("F", "the file\n");
  const struct stat looked = looked_at("F");
  const pid_t child = ::fork();
  if (child == 0) {
    runtime::set_aside_test_hook(swap_in_others_folder);
    const int e = runtime::remove_as_looked_at("F", looked.st_dev, looked.st_ino);
    runtime::end_run_asides();
    ::_exit(e == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(fs::exists("F"));
  const std::string others = ".aside" + std::to_string(child) + "_1";
  struct stat st {};
  ASSERT_EQ(::lstat(others.c_str(), &st), 0) << "the other user's folder was removed";
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_mode & 07777, 0700U);
  EXPECT_TRUE(fs::is_empty(others));
  EXPECT_EQ(asides(), std::vector<std::string>{others});
}

// Failing steps of a move aside, made by the test hooks taking the permissions of the private folder
// away (as another user, whom they bind): what the hook does at each step.
struct AsideFaults {
  mode_t at_look = 0;      // the private folder's mode before the look (0: left)
  mode_t at_removal = 0;   // before the removal
  mode_t at_put_back = 0;  // before the put-back
};
AsideFaults faults;

void chmod_my_aside(mode_t mode) {
  if (mode != 0) (void)::chmod(my_aside().c_str(), mode == 01000 ? 0 : mode);
}

void failing_steps(int step) {
  if (step == 2) chmod_my_aside(faults.at_look);
  if (step == 3) chmod_my_aside(faults.at_removal);
  if (step == 4) chmod_my_aside(faults.at_put_back);
}

// A look in the private folder that fails is that failure (the file put back, its name as it was),
// never "another file"; a file that can be neither removed nor put back stays in the private folder and
// is said with where it is, once: by the caller (kept_aside) or at the end of the run.
TEST(MoveAside, AFailedStepIsThatFailureAndAFileLeftIsSaid) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  struct Case {
    const char* what;
    AsideFaults faults;
    int want;
    bool kept;
  };
  const Case cases[] = {
      {"the look fails", {01000, 0, 0700}, EACCES, false},
      {"the removal fails, the put-back works", {0, 0500, 0700}, EACCES, false},
      {"neither removed nor put back", {0, 0500, 01000}, EACCES, true},
  };
  for (const Case& c : cases) {
    for (const bool caller_says : {false, true}) {
      if (!c.kept && caller_says) continue;
      SCOPED_TRACE(std::string(c.what) + (caller_says ? ", said by the caller" : ""));
      testsupport::ScratchDir dir;
      ASSERT_EQ(::chown(".", kUser, kUser), 0);
      fs::permissions(".", fs::perms::all);
      write_file("F", "the file\n");
      ASSERT_EQ(::chown("F", kUser, kUser), 0);
      const struct stat looked = looked_at("F");
      faults = c.faults;
      const int got = testsupport::as_user(kUser, [&] {
        runtime::set_aside_test_hook(failing_steps);
        const int e = runtime::remove_as_looked_at("F", looked.st_dev, looked.st_ino);
        const std::string where = ".aside" + std::to_string(::getpid()) + "_1/F";
        const std::string said = caller_says ? runtime::kept_aside("F") : "";
        const std::vector<std::string> unsaid = runtime::unsaid_kept_files();
        const std::vector<std::string> want_unsaid =
            c.kept && !caller_says
                ? std::vector<std::string>{"F could be neither removed nor put back; it is now " + where}
                : std::vector<std::string>{};
        if (said != (caller_says ? where : "") || unsaid != want_unsaid) return 101;
        runtime::end_run_asides();
        if (!runtime::unsaid_kept_files().empty()) return 102;  // said once
        return e;
      });
      EXPECT_EQ(got, c.want);
      EXPECT_EQ(fs::exists("F"), !c.kept);
      EXPECT_EQ(asides().size(), c.kept ? 1U : 0U);
      for (const std::string& n : asides()) fs::permissions(n, fs::perms::owner_all);
    }
  }
}

// The test hooks of the steps of an exchange (rename_over_looked_at): the folder's search permission
// taken away for the look at what came out, or the private folder that kept the old file closed before
// the put-back of the target.
int renames_seen = 0;
bool fail_look = false;
bool close_aside = false;
void exchange_steps(const char* step) {
  static int folder = -1;  // the folder, held: without search permission "." is not found again
  const std::string_view s(step);
  if (s == "rename" && ++renames_seen == 1) folder = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fail_look && s == "look") (void)::fchmod(folder, 0);
  if (fail_look && s == "rename" && renames_seen == 2) (void)::fchmod(folder, 0777);
  if (close_aside && s == "rename" && renames_seen == 2) (void)::chmod(my_aside().c_str(), 0);
}

// What an exchange over a target in a folder others may write did is what it says: a look at what came
// out that fails is that failure, with the target as it was; an old file that can be neither removed
// nor put back in its private folder is exchanged back from there, the target as it was; where even that
// fails, the target is the new file and the old one is said with where it is.
TEST(MoveAside, AnExchangeSaysWhatItDid) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  struct Case {
    const char* what;
    bool fail_look;
    AsideFaults faults;
    bool close_aside;
    int want;
    const char* target;      // what T holds afterwards
    bool scratch_left;       // S still holds the new file
    bool kept;               // the old file is said to be in a private folder
  };
  const Case cases[] = {
      {"the look at what came out fails", true, {}, false, EACCES, "old\n", true, false},
      {"neither removed nor put back, exchanged back from the private folder", false, {0, 0500, 01000}, false,
       EACCES, "old\n", false, false},
      {"no way back at all", false, {0, 0500, 01000}, true, 0, "new\n", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::ScratchDir dir;
    ASSERT_EQ(::chown(".", kUser, kUser), 0);
    fs::permissions(".", fs::perms::all);
    write_file("T", "old\n");
    write_file("S", "new\n");
    ASSERT_EQ(::chown("T", kUser, kUser), 0);
    ASSERT_EQ(::chown("S", kUser, kUser), 0);
    const struct stat was = looked_at("T");
    faults = c.faults;
    fail_look = c.fail_look;
    close_aside = c.close_aside;
    renames_seen = 0;
    const int got = testsupport::as_user(kUser, [&] {
      runtime::set_aside_test_hook(failing_steps);
      runtime::set_step_hook(exchange_steps);
      const int e = runtime::rename_over_looked_at(AT_FDCWD, "S", AT_FDCWD, "T", runtime::looked_from(was));
      const std::vector<std::string> unsaid = runtime::unsaid_kept_files();
      const std::string where = ".aside" + std::to_string(::getpid()) + "_1/S";
      const std::string said =
          "The file T held before this run could be neither removed nor put back; it is now " + where;
      if (unsaid != (c.kept ? std::vector<std::string>{said} : std::vector<std::string>{})) return 101;
      return e;
    });
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(read_file("T"), c.target);
    EXPECT_EQ(fs::exists("S"), c.scratch_left);
    if (c.scratch_left) {
      EXPECT_EQ(read_file("S"), "new\n");
    }
    EXPECT_EQ(asides().size(), c.kept ? 1U : 0U);
    for (const std::string& n : asides()) fs::permissions(n, fs::perms::owner_all);
    if (c.kept) {
      EXPECT_EQ(read_file(asides().front() + "/S"), "old\n");
    }
  }
}

}  // namespace
