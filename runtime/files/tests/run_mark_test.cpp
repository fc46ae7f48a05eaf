// What a run takes for its own is what it proves it made, never a name: where another user may rename
// any entry of the folder, a folder of the user's own renamed to a private folder's or a scratch folder's
// name is left exactly as it is by every clean-up of what dead runs left; what a rename puts in place is
// checked to be the file the run wrote; a folder removed by name is checked to be the folder held.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/files/experiment_lock.h"
#include "runtime/files/file_door.h"
#include "runtime/fio.h"
#include "runtime/files/move_aside.h"
#include "runtime/files/replace.h"
#include "runtime/files/system.h"
#include "runtime/files/units.h"
#include "runtime/tests/as_user.h"
#include "runtime/tests/folder_watch.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::write_file;

constexpr uid_t kNobody = 65534;

// The user's own folder: mode 0700, a file and a sub-folder with a file inside.
void make_users_folder(const std::string& name) {
  ASSERT_EQ(::mkdir(name.c_str(), 0700), 0);
  write_file(name + "/thesis.tex", "the user's thesis\n");
  ASSERT_EQ(::mkdir((name + "/sub").c_str(), 0700), 0);
  write_file(name + "/sub/key", "the user's key\n");
  ASSERT_EQ(::chmod(name.c_str(), 0700), 0);
}

using Watch = testsupport::FolderWatch;

void expect_untouched(const std::string& name, const Watch& watch) {
  EXPECT_EQ(watch.touched(), std::vector<std::string>{}) << "something inside was touched";
  struct stat st {};
  ASSERT_EQ(::lstat(name.c_str(), &st), 0) << name << " is gone";
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700U) << "its mode changed";
  EXPECT_EQ(read_file(name + "/thesis.tex"), "the user's thesis\n");
  EXPECT_EQ(read_file(name + "/sub/key"), "the user's key\n");
  EXPECT_FALSE(fs::exists("thesis.tex"));
  EXPECT_FALSE(fs::exists("sub"));
}

// The clean-ups of what dead runs left, each as a run meets it.
enum class Path { lock, fixed_scratch, write_beside, scratch_folder };

void run_clean_up(Path path) {
  runtime::forget_listings();
  switch (path) {
    case Path::lock: {
      runtime::ExperimentLock lock;
      EXPECT_EQ(lock.take("SIREF.EXP", runtime::ExperimentUse::change), 0);
      break;
    }
    case Path::fixed_scratch: {
      int unit = 0;
      runtime::getunit(unit);
      ASSERT_EQ(runtime::create_fixed_scratch(unit, "PLOTFL.TMP", runtime::OpenOptions{}), 0);
      EXPECT_EQ(runtime::units().close(unit, "DELETE"), 0);
      break;
    }
    case Path::write_beside:
      EXPECT_EQ(runtime::write_beside("SIREF.cif", "", runtime::OpenOptions{},
                                      [](int unit) { return runtime::write_unit(unit, "(A)", {"data_new"}); }),
                0);
      break;
    case Path::scratch_folder: {
      std::string folder;
      ASSERT_EQ(runtime::scratch_folder_beside("SIREF.cif", folder), 0);
      runtime::discard_folder(folder);
      break;
    }
  }
  runtime::end_run_asides();
}

struct Case {
  const char* what;
  Path path;
  const char* name;  // the clean-up name the user's folder was renamed to
};

// A folder of the user's own (mode 0700, a file and a sub-folder inside) that another user renamed to a
// private folder's name or a scratch folder's name, in a folder others may write: no clean-up removes,
// moves or opens anything inside, nor changes its mode; the run says nothing and ends as usual.
TEST(RunMark, AUsersOwnFolderAtACleanUpNameIsLeftAsItIs) {
  const Case cases[] = {
      {"the lock's sweep, private folder name", Path::lock, ".aside424242_1"},
      {"a first fixed scratch name's sweep, private folder name", Path::fixed_scratch, ".aside424242_1"},
      {"a write beside, private folder name", Path::write_beside, ".aside424242_1"},
      {"a write beside, scratch name", Path::write_beside, "SIREF.cif.new424242_1"},
      {"a scratch folder, private folder name", Path::scratch_folder, ".aside424242_1"},
      {"a scratch folder, scratch name", Path::scratch_folder, "SIREF.cif.new424242_1"},
  };
  for (const mode_t mode : {01777, 0777, 0775}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", folder mode " + std::to_string(mode));
      testsupport::ScratchDir dir;
      ASSERT_EQ(::chmod(".", mode), 0);
      make_users_folder(c.name);
      const Watch watch(c.name);
      run_clean_up(c.path);
      expect_untouched(c.name, watch);
      EXPECT_EQ(runtime::unsaid_kept_files(), std::vector<std::string>{});
      EXPECT_EQ(runtime::unsaid_notes(), std::vector<std::string>{});
    }
  }
}

// What a dead run did leave (its folder holds the run's mark) still goes, by the same clean-ups: the proof
// keeps a run's own leftovers its own to remove. A folder without the mark that is empty goes too.
TEST(RunMark, ADeadRunsMarkedFolderGoesAndAnEmptyOneToo) {
  for (const Path path : {Path::lock, Path::fixed_scratch, Path::write_beside, Path::scratch_folder}) {
    SCOPED_TRACE(static_cast<int>(path));
    testsupport::ScratchDir dir;
    ASSERT_EQ(::chmod(".", 0777), 0);
    ASSERT_EQ(::mkdir(".aside424242_1", 0700), 0);
    write_file(std::string(".aside424242_1/") + runtime::kRunMark, "");
    write_file(".aside424242_1/OLD.DAT", "on its way out\n");
    ASSERT_EQ(::mkdir(".aside424242_2", 0700), 0);  // killed before its mark
    run_clean_up(path);
    EXPECT_FALSE(fs::exists(".aside424242_1"));
    EXPECT_FALSE(fs::exists(".aside424242_2"));
    EXPECT_FALSE(fs::exists("OLD.DAT"));
  }
}

// A scratch folder that a dead run left beside its target (marked, locked by nobody) is emptied and goes.
TEST(RunMark, ADeadRunsMarkedScratchFolderGoes) {
  testsupport::ScratchDir dir;
  ASSERT_EQ(::mkdir("SIREF.cif.new424242_1", 0700), 0);
  write_file(std::string("SIREF.cif.new424242_1/") + runtime::kRunMark, "");
  write_file("SIREF.cif.new424242_1/SIREF.cif", "half written\n");
  run_clean_up(Path::write_beside);
  EXPECT_FALSE(fs::exists("SIREF.cif.new424242_1"));
  EXPECT_EQ(read_file("SIREF.cif"), "data_new\n");
}

// Every folder a run makes holds the mark from its making, and the mark goes with it.
TEST(RunMark, AScratchFolderIsMarkedFromItsMaking) {
  testsupport::ScratchDir dir;
  std::string folder;
  ASSERT_EQ(runtime::scratch_folder_beside("SIREF.PS", folder), 0);
  EXPECT_TRUE(fs::is_regular_file(folder + "/" + runtime::kRunMark));
  runtime::discard_folder(folder);
  EXPECT_FALSE(fs::exists(folder));
}

// A name of the scratch pattern beside an output is never a run's of this version (its scratch files are in
// its own folder): another user's, planted there or being written by that user's live run (locked), is
// left exactly as it is and unsaid, in a sticky folder and in a folder of mode 0777 run by root, and never
// taken for the output, whether an output is there or not.
TEST(RunMark, AnotherUsersFileOfTheScratchPatternIsLeftAsItIs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own a file as another user";
  for (const mode_t folder : {01777, 0777}) {
    for (const bool live : {false, true}) {
      for (const bool output_there : {false, true}) {
        SCOPED_TRACE(std::string(folder == 01777 ? "a sticky folder" : "a folder of mode 0777") +
                     (live ? ", a live run's file" : ", a planted file") +
                     (output_there ? ", the output there" : ", nothing at the output's name"));
        testsupport::ScratchDir dir;
        ASSERT_EQ(::chmod(".", folder), 0);
        write_file("SIREF.cif.new1_1", "the other user's\n");
        ASSERT_EQ(::chown("SIREF.cif.new1_1", kNobody, kNobody), 0);
        if (output_there) write_file("SIREF.cif", "the complete output of the run before\n");
        // Another user's run at work on it: its lock held (by a process of that user's).
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t holder = live ? ::fork() : 0;
        if (live && holder == 0) {
          ::close(ready[0]);
          if (::setresgid(kNobody, kNobody, kNobody) != 0 || ::setresuid(kNobody, kNobody, kNobody) != 0) ::_exit(1);
          const int fd = ::open("SIREF.cif.new1_1", O_RDWR | O_CLOEXEC);
          if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
          (void)::write(ready[1], "x", 1);
          ::pause();
          ::_exit(0);
        }
        ::close(ready[1]);
        char c = 0;
        if (live) {
          ASSERT_EQ(::read(ready[0], &c, 1), 1);
        }
        ::close(ready[0]);
        // (In a process of its own: what the run says at its end stays with it.)
        const int status = testsupport::as_user(0, [] {
          runtime::forget_listings();
          const int status = runtime::write_beside("SIREF.cif", "", runtime::OpenOptions{},
                                                   [](int u) { return runtime::write_unit(u, "(A)", {"data_new"}); });
          runtime::end_run_asides();
          const bool said = !runtime::unsaid_kept_files().empty() || !runtime::unsaid_notes().empty();
          return status == 0 && !said ? 0 : 1;
        });
        if (live) {
          ::kill(holder, SIGKILL);
          (void)::waitpid(holder, nullptr, 0);
        }
        EXPECT_EQ(status, 0);
        EXPECT_EQ(read_file("SIREF.cif"), "data_new\n");
        struct stat st {};
        ASSERT_EQ(::lstat("SIREF.cif.new1_1", &st), 0);
        EXPECT_EQ(st.st_uid, kNobody);
        EXPECT_EQ(read_file("SIREF.cif.new1_1"), "the other user's\n");
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(".")) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"SIREF.cif", "SIREF.cif.new1_1"}));
      }
    }
  }
}

// The rename into place and another user who, in the moment after it, moves the run's file away from the
// target and puts a file of its own there (the scratch file itself, in the run's own folder, is out of
// that user's reach): the run goes no further with the file, and says what the name holds and where its
// own file is.
std::string moved_to;
bool renamed = false;
bool put_other = true;  // (else the name is left holding nothing)
void swap_at_rename(const char* step) {
  if (std::strcmp(step, "rename") == 0) renamed = true;
  if (std::strcmp(step, "look") != 0 || !renamed || !moved_to.empty()) return;
  moved_to = "away.cif";
  if (::rename("SIREF.cif", moved_to.c_str()) != 0 || !put_other) return;
  write_file("SIREF.cif", "data_NOT_THE_RUNS\n");
  (void)::chown("SIREF.cif", kNobody, kNobody);
}

TEST(RunMark, OnlyTheFileWrittenIsPutInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own a file as another user";
  for (const bool other : {true, false})
  for (const bool old_there : {false, true}) {
    SCOPED_TRACE(old_there ? "an old SIREF.cif" : "no SIREF.cif before");
    SCOPED_TRACE(other ? "another user's file put at the name" : "nothing left at the name");
    put_other = other;
    testsupport::ScratchDir dir;
    ASSERT_EQ(::chmod(".", 0777), 0);
    if (old_there) write_file("SIREF.cif", "data_old\n");
    // (In a process of its own: the failure the write meets stays with the process.)
    EXPECT_EQ(testsupport::as_user(0, [] {
                moved_to.clear();
                renamed = false;
                runtime::forget_listings();
                runtime::set_step_hook(swap_at_rename);
                const int status = runtime::write_beside("SIREF.cif", "", runtime::OpenOptions{}, [](int unit) {
                  return runtime::write_unit(unit, "(A)", {"data_new"});
                });
                runtime::set_step_hook(nullptr);
                write_file("cause.txt", runtime::noted_io_cause(status));
                return runtime::placed(status) ? 1 : 0;
              }),
              0);
    EXPECT_EQ(read_file("away.cif"), "data_new\n");  // the run's own, where the other user put it
    EXPECT_EQ(fs::exists("SIREF.cif"), other);
    if (other) {
      EXPECT_EQ(read_file("SIREF.cif"), "data_NOT_THE_RUNS\n");
    }
    const std::string cause = read_file("cause.txt");
    EXPECT_EQ(cause, other ? "the name holds another user's file (uid 65534), put in place of this run's file, which "
                             "is now away.cif"
                           : "the name holds nothing; this run's file, put in place, is now away.cif");
  }
}

// The removal of a private folder by name, and another user who renames the folder away and puts an
// empty folder of its own at the name after the compare: the run says where its own folder is now and
// that the folder removed at its name was not its own.
void swap_folder_at_rmdir(const char* step) {
  if (std::strcmp(step, "rmdir") != 0 || fs::exists("moved-away")) return;
  for (const auto& e : fs::directory_iterator(".")) {
    const std::string n = e.path().filename().string();
    if (!runtime::aside_folder_name(n)) continue;
    if (::rename(n.c_str(), "moved-away") == 0 && ::mkdir(n.c_str(), 0777) == 0)
      (void)::chown(n.c_str(), kNobody, kNobody);
    return;
  }
}

TEST(RunMark, AFolderRemovedByNameIsTheOneHeldOrSaid) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make another user's folder";
  testsupport::ScratchDir dir;
  ASSERT_EQ(::chmod(".", 0777), 0);
  write_file("F", "old\n");
  struct stat looked {};
  ASSERT_EQ(::lstat("F", &looked), 0);
  runtime::set_step_hook(swap_folder_at_rmdir);
  EXPECT_EQ(runtime::remove_as_looked_at("F", looked.st_dev, looked.st_ino), 0);
  runtime::end_run_asides();  // (the run's own folder goes at the end of the run)
  runtime::set_step_hook(nullptr);
  EXPECT_FALSE(fs::exists("F"));
  EXPECT_TRUE(fs::is_directory("moved-away"));
  const std::vector<std::string> said = runtime::unsaid_kept_files();
  ASSERT_EQ(said.size(), 1u) << testing::PrintToString(said);
  EXPECT_NE(said[0].find("of this run was renamed by another user; it is now moved-away, and the folder removed "
                         "under its name was not this run's"),
            std::string::npos)
      << said[0];
}

}  // namespace
