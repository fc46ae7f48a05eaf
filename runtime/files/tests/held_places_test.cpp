// What the door judged is what the run acts on: a name is walked once, and every later step on it (a
// look, a create, a rename into place, a second name, a folder made beside it, a removal) goes through the
// folder the walk held. A folder of the path swapped for a link before any one of those steps changes
// nothing the run does: nothing reaches the folder the link leads to.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "runtime/files/experiment_lock.h"
#include "runtime/fio.h"
#include "runtime/files/move_aside.h"
#include "runtime/files/replace.h"
#include "runtime/files/run_folder.h"
#include "runtime/files/units.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::write_file;

// The hook swaps d/sub for a link to the folder elsewhere at the step numbered swap_at (0: never) and
// counts the steps.
int steps_seen = 0;
int swap_at = 0;
std::vector<std::string> step_names;

void count_and_swap(const char* step) {
  ++steps_seen;
  step_names.emplace_back(step);
  if (steps_seen != swap_at) return;
  ASSERT_EQ(::rename("d/sub", "d/moved"), 0);
  ASSERT_EQ(::symlink("../elsewhere", "d/sub"), 0);
}

// Every entry of a folder with its content (a folder's entries under it).
std::map<std::string, std::string> snapshot(const std::string& folder) {
  std::map<std::string, std::string> seen;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    const std::string name = e.path().string();
    seen[name] = e.is_regular_file() ? read_file(name) : std::string("<") + (e.is_directory() ? "dir" : "other") + ">";
  }
  return seen;
}

// The folder the run's files are in at the end: d/moved once swapped, else d/sub.
std::string held_folder() {
  return fs::exists("d/moved") ? "d/moved" : "d/sub";
}

int write_line(const std::string& target, const std::string& scratch, const std::string& line) {
  return runtime::write_beside(target, scratch, runtime::OpenOptions{},
                               [&](int unit) { return runtime::write_unit(unit, "(A)", {line}); });
}

struct Case {
  std::string what;
  // Acts on names under d/sub; returns 0 when the act succeeded.
  std::function<int()> act;
  // What the folder the run held must hold afterwards (name -> content), beyond what was there.
  std::map<std::string, std::string> expected;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"an output replaced", [] { return write_line("d/sub/OUT.cif", "", "new"); }, {{"OUT.cif", "new\n"}}},
      {"a new output", [] { return write_line("d/sub/NEW.cif", "", "new"); }, {{"NEW.cif", "new\n"}}},
      {"a file replaced through its fixed scratch name",
       [] { return write_line("d/sub/E.EXP", "E.NEW", "new"); },
       {{"E.EXP", "new\n"}}},
      {"a leftover at a fixed scratch name removed",
       [] { return runtime::remove_leftover("d/sub/E.NEW"); },
       {{"E.EXP", "old\n"}}},
      {"a second name held and given up",
       [] {
         const int held = runtime::hold_second_name("d/sub/E.EXP", "d/sub/E.OLD");
         if (held != 0) return held;
         if (!fs::exists(held_folder() + "/E.OLD")) return ENOENT;
         return runtime::discard_beside("d/sub/E.OLD");
       },
       {{"E.EXP", "old\n"}}},
      {"a plot file from a scratch folder",
       [] {
         std::string folder;
         if (const int e = runtime::scratch_folder_beside("d/sub/X.ps", folder); e != 0) return e;
         {
           // As the plotting library writes it: by its bare name, inside the folder held.
           runtime::InScratchFolder inside(folder);
           if (inside.error() != 0) return inside.error();
           write_file("plot.ps", "plot\n");
           if (const int e = inside.leave(); e != 0) return e;
         }
         return runtime::place_from_folder(folder, folder + "/plot.ps", "d/sub/X.ps");
       },
       {{"X.ps", "plot\n"}}},
      {"a fixed scratch name made, written and given up",
       [] {
         const int unit = 41;
         if (const int e = runtime::create_fixed_scratch(unit, "d/sub/PLOTFL.TMP", runtime::OpenOptions{}); e != 0)
           return e;
         if (const int e = runtime::write_unit(unit, "(A)", {"recorded"}); e != 0) return e;
         if (!fs::exists(held_folder() + "/PLOTFL.TMP")) return ENOENT;
         if (const int e = runtime::units().close(unit, "DELETE"); e != 0) return e;
         return fs::exists(fs::symlink_status(held_folder() + "/PLOTFL.TMP")) ? EEXIST : 0;
       },
       {{"E.EXP", "old\n"}}},
      {"the experiment's lock taken and given up",
       [] {
         runtime::ExperimentLock lock;
         const int e = lock.take("d/sub/E.EXP", runtime::ExperimentUse::change);
         if (e != 0) return e;
         if (!fs::exists(held_folder() + "/E.LCK")) return ENOENT;
         lock.release();
         return fs::exists(held_folder() + "/E.LCK") ? EEXIST : 0;
       },
       {{"E.EXP", "old\n"}}},
      {"a file opened by its name and closed with DELETE",
       [] {
         const int unit = 43;
         runtime::OpenOptions o;
         o.file = "d/sub/TMP.DAT";
         o.status = "NEW";
         if (const int e = runtime::units().open(unit, o); e != 0) return e;
         if (const int e = runtime::write_unit(unit, "(A)", {"scratch"}); e != 0) return e;
         if (const int e = runtime::units().close(unit, "DELETE"); e != 0) return e;
         return fs::exists(fs::symlink_status(held_folder() + "/TMP.DAT")) ? EEXIST : 0;
       },
       {{"E.EXP", "old\n"}}},
      {"a listing the run created, taken back as the run fails",
       [] {
         const int unit = 42;
         runtime::OpenOptions o;
         o.file = "d/sub/NEW.LST";
         o.append = true;
         if (const int e = runtime::units().open(unit, o); e != 0) return e;
         if (const int e = runtime::write_unit(unit, "(A)", {"part"}); e != 0) return e;
         runtime::units().abandon(unit);
         return fs::exists(fs::symlink_status(held_folder() + "/NEW.LST")) ? EEXIST : 0;
       },
       {{"E.EXP", "old\n"}}},
      {"the experiment's folder held for the run: its files made after the lock",
       [] {
         runtime::ExperimentLock lock;
         if (const int e = lock.take("d/sub/E.EXP", runtime::ExperimentUse::change, nullptr, true); e != 0)
           return e;
         // Any moment of the run after the lock's walk.
         runtime::door_step("run");
         if (const int e = write_line("d/sub/OUT.cif", "", "new"); e != 0) return e;
         if (const int e = write_line("d/sub/E.EXP", "E.NEW", "new"); e != 0) return e;
         lock.release();
         return fs::exists(held_folder() + "/E.LCK") ? EEXIST : 0;
       },
       {{"E.EXP", "new\n"}, {"OUT.cif", "new\n"}}},
  };
  return all;
}

// A fresh d/sub holding the run's old files, and elsewhere holding files of the same names.
void lay_out() {
  fs::remove_all("d");
  fs::remove_all("elsewhere");
  ASSERT_TRUE(fs::create_directories("d/sub"));
  ASSERT_TRUE(fs::create_directories("elsewhere"));
  for (const char* name : {"OUT.cif", "E.EXP", "E.NEW", "X.ps", "NEW.cif", "E.OLD", "E.LCK", "PLOTFL.TMP", "TMP.DAT", "NEW.LST"})
    write_file(std::string("elsewhere/") + name, "kept\n");
  write_file("d/sub/OUT.cif", "old\n");
  write_file("d/sub/E.EXP", "old\n");
  write_file("d/sub/E.NEW", "leftover\n");
  write_file("d/sub/X.ps", "old\n");
  write_file("d/sub/PLOTFL.TMP", "leftover\n");
}

TEST(HeldPlaces, AFolderSwappedForALinkAtAnyStepIsNeverReached) {
  testsupport::ScratchDir dir;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    // The steps of an undisturbed run, counted.
    lay_out();
    steps_seen = 0;
    swap_at = 0;
    step_names.clear();
    runtime::set_step_hook(count_and_swap);
    ASSERT_EQ(c.act(), 0);
    runtime::set_step_hook(nullptr);
    const int steps = steps_seen;
    const std::vector<std::string> names = step_names;
    ASSERT_GT(steps, 0);
    for (int k = 1; k <= steps; ++k) {
      SCOPED_TRACE("swapped before step " + std::to_string(k) + " (" + names[k - 1] + ")");
      lay_out();
      const auto outside = snapshot("elsewhere");
      steps_seen = 0;
      swap_at = k;
      step_names.clear();
      runtime::set_step_hook(count_and_swap);
      const int status = c.act();
      runtime::set_step_hook(nullptr);
      EXPECT_EQ(status, 0) << std::strerror(status);
      EXPECT_EQ(snapshot("elsewhere"), outside);
      ASSERT_TRUE(fs::exists("d/moved"));
      for (const auto& [name, content] : c.expected) EXPECT_EQ(read_file("d/moved/" + name), content) << name;
    }
  }
}

// The folder held for the run is the folder of every later name spelled with it, until the run's lock is
// given up, even one that no name leads to any more (removed, and made again under its name).
TEST(HeldPlaces, TheRunsFolderIsHeldUntilItsLockGoes) {
  testsupport::ScratchDir dir;
  lay_out();
  runtime::ExperimentLock lock;
  ASSERT_EQ(lock.take("d/sub/E.EXP", runtime::ExperimentUse::change, nullptr, true), 0);
  ASSERT_EQ(::rename("d/sub", "d/moved"), 0);
  ASSERT_EQ(::symlink("../elsewhere", "d/sub"), 0);
  ASSERT_EQ(write_line("d/sub/OUT.cif", "", "held"), 0);
  EXPECT_EQ(read_file("d/moved/OUT.cif"), "held\n");
  EXPECT_EQ(read_file("elsewhere/OUT.cif"), "kept\n");

  // Removed and made again: the run's folder is still the one removed, where nothing can be made, and
  // nothing of the run goes into the new one (another run may hold its lock there).
  fs::remove_all("d/moved");
  ASSERT_EQ(::unlink("d/sub"), 0);
  ASSERT_TRUE(fs::create_directories("d/sub"));
  EXPECT_NE(write_line("d/sub/OUT.cif", "", "afresh"), 0);
  EXPECT_FALSE(fs::exists("d/sub/OUT.cif"));
  lock.release();

  // Given up with the lock: the name is walked as it stands.
  lay_out();
  ASSERT_EQ(lock.take("d/sub/E.EXP", runtime::ExperimentUse::change, nullptr, true), 0);
  lock.release();
  ASSERT_EQ(::rename("d/sub", "d/moved"), 0);
  ASSERT_EQ(::symlink("../elsewhere", "d/sub"), 0);
  ASSERT_EQ(write_line("d/sub/OUT.cif", "", "followed"), 0);
  EXPECT_EQ(read_file("elsewhere/OUT.cif"), "followed\n");
  EXPECT_EQ(read_file("d/moved/OUT.cif"), "old\n");
}

// The run's folder is the folder of the experiment's name as the user spells it. Each case names the
// experiment through a folder of the user's own (first), which the hook changes before one step of the
// run after its lock: a link re-pointed to another folder, or the folder renamed and a new one made
// under its name (second). Every file of the run is in the first folder, nothing reaches the second,
// and the lock the run holds is the first folder's experiment's: the second's can be taken meanwhile.
struct RunFolderCase {
  std::string what;
  std::string spelled;  // the folder as the user spells it, plain or not
  std::function<void()> lay_out;
  std::function<void()> change;  // made at the step chosen
  std::string first, second;     // where the run's files must be, and the folder they must not reach
  std::string lock = first;      // where the run's lock is (beside the experiment a link leads to)
};

int change_at = 0;
int run_steps = 0;
std::function<void()> change_now;
void count_and_change(const char*) {
  if (++run_steps == change_at) change_now();
}

// What a run of DARVILO does to the files of its experiment after its lock, spelled through folder.
int run_through(const std::string& folder) {
  if (const int e = write_line(folder + "OUT.cif", "", "new"); e != 0) return e;
  if (const int e = write_line(folder + "E.EXP", "E.NEW", "new"); e != 0) return e;
  runtime::OpenOptions listing;
  listing.file = folder + "E.LST";
  listing.append = true;
  if (const int e = runtime::units().open(44, listing); e != 0) return e;
  if (const int e = runtime::write_unit(44, "(A)", {"part"}); e != 0) return e;
  if (const int e = runtime::units().close(44); e != 0) return e;
  runtime::OpenOptions profile;
  profile.file = folder + "E.P01";
  profile.status = "NEW";
  if (const int e = runtime::units().open(45, profile); e != 0) return e;
  if (const int e = runtime::write_unit(45, "(A)", {"profile"}); e != 0) return e;
  if (const int e = runtime::units().close(45); e != 0) return e;
  if (const int e = runtime::create_fixed_scratch(46, folder + "PLOTFL.TMP", runtime::OpenOptions{}); e != 0) return e;
  if (const int e = runtime::write_unit(46, "(A)", {"recorded"}); e != 0) return e;
  if (const int e = runtime::units().close(46, "DELETE"); e != 0) return e;
  std::string scratch;
  if (const int e = runtime::scratch_folder_beside(folder + "X.ps", scratch); e != 0) return e;
  {
    runtime::InScratchFolder inside(scratch);
    if (inside.error() != 0) return inside.error();
    write_file("plot.ps", "plot\n");
    if (const int e = inside.leave(); e != 0) return e;
  }
  if (const int e = runtime::place_from_folder(scratch, scratch + "/plot.ps", folder + "X.ps"); e != 0) return e;
  return runtime::file_exists(folder + "E.LST") ? 0 : ENOENT;
}

TEST(HeldPlaces, EveryFileOfTheRunIsInTheFolderAsTheUserSpellsIt) {
  testsupport::ScratchDir dir;
  // d/L a link of the user's own to d/D1, re-pointed to d/D2.
  const auto link_to_d1 = [] {
    fs::remove_all("d");
    ASSERT_TRUE(fs::create_directories("d/D1"));
    ASSERT_TRUE(fs::create_directories("d/D2"));
    write_file("d/D1/E.EXP", "old\n");
    write_file("d/D2/E.EXP", "other\n");
    ASSERT_EQ(::symlink("D1", "d/L"), 0);
  };
  const auto repoint = [] {
    ASSERT_EQ(::symlink("D2", "d/L.new"), 0);
    ASSERT_EQ(::rename("d/L.new", "d/L"), 0);
  };
  const std::vector<RunFolderCase> cases = {
      {"a link of the user's own re-pointed", "d/L/", link_to_d1, repoint, "d/D1/", "d/D2/"},
      {"a link spelled with doubled slashes and a dot, re-pointed", "./d//L/", link_to_d1, repoint, "d/D1/",
       "d/D2/"},
      {"a folder renamed and made again", "d/S/",
       [] {
         fs::remove_all("d");
         ASSERT_TRUE(fs::create_directories("d/S"));
         write_file("d/S/E.EXP", "old\n");
       },
       [] {
         ASSERT_EQ(::rename("d/S", "d/S.old"), 0);
         ASSERT_EQ(::mkdir("d/S", 0755), 0);
         write_file("d/S/E.EXP", "other\n");
       },
       "d/S.old/", "d/S/"},
      {"a folder whose experiment is a link into another, renamed and made again", "d/S/",
       [] {
         fs::remove_all("d");
         ASSERT_TRUE(fs::create_directories("d/S"));
         ASSERT_TRUE(fs::create_directories("d/E"));
         write_file("d/E/E.EXP", "old\n");
         ASSERT_EQ(::symlink("../E/E.EXP", "d/S/E.EXP"), 0);
       },
       [] {
         ASSERT_EQ(::rename("d/S", "d/S.old"), 0);
         ASSERT_EQ(::mkdir("d/S", 0755), 0);
         write_file("d/S/E.EXP", "other\n");
       },
       // The experiment is where its link leads (read through it: "new"), its lock beside it.
       "d/S.old/", "d/S/", "d/E/"},
  };
  for (const RunFolderCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The steps of a run left alone, counted.
    c.lay_out();
    run_steps = 0;
    change_at = 0;
    {
      runtime::ExperimentLock lock;
      ASSERT_EQ(lock.take(c.spelled + "E.EXP", runtime::ExperimentUse::change, nullptr, true), 0);
      runtime::set_step_hook(count_and_change);
      ASSERT_EQ(run_through(c.spelled), 0);
      runtime::set_step_hook(nullptr);
    }
    const int steps = run_steps;
    ASSERT_GT(steps, 10);
    for (int k = 1; k <= steps; ++k) {
      SCOPED_TRACE("changed before step " + std::to_string(k));
      c.lay_out();
      runtime::ExperimentLock lock;
      ASSERT_EQ(lock.take(c.spelled + "E.EXP", runtime::ExperimentUse::change, nullptr, true), 0);
      run_steps = 0;
      change_at = k;
      change_now = c.change;
      runtime::set_step_hook(count_and_change);
      const int status = run_through(c.spelled);
      runtime::set_step_hook(nullptr);
      EXPECT_EQ(status, 0) << std::strerror(status);
      ASSERT_EQ(run_steps >= k, true);
      // The second folder is as the change left it.
      EXPECT_EQ(snapshot(c.second), (std::map<std::string, std::string>{{c.second + "E.EXP", "other\n"}}));
      // The lock held is the first folder's: a run of the second folder's experiment (another process,
      // which holds no folder of this run) is not kept out.
      const pid_t other = ::fork();
      ASSERT_GE(other, 0);
      if (other == 0) {
        runtime::let_go_run_folders();
        runtime::ExperimentLock second;
        const int e = second.take(c.second + "E.EXP", runtime::ExperimentUse::change);
        second.release();
        ::_exit(e);
      }
      int taken = -1;
      ASSERT_EQ(::waitpid(other, &taken, 0), other);
      EXPECT_TRUE(WIFEXITED(taken) && WEXITSTATUS(taken) == 0);
      EXPECT_TRUE(fs::exists(c.lock + "E.LCK"));
      lock.release();
      runtime::end_run_asides();  // (the run's own folders go at the end of the run)
      const std::map<std::string, std::string> expected = {
          {c.first + "E.EXP", "new\n"}, {c.first + "OUT.cif", "new\n"}, {c.first + "E.LST", "part\n"},
          {c.first + "E.P01", "profile\n"}, {c.first + "X.ps", "plot\n"}};
      EXPECT_EQ(snapshot(c.first), expected);
    }
  }
}

// Without /proc (a mount namespace of its own with an empty /proc), in a folder others may write, the
// scratch folder of a plot file is swapped for another user's folder in which plot.ps is a link to a
// third user's file: before the run opens the folder it made (it is passed over: not the run's own), or
// after the run holds it (the library still writes into the folder held, by the bare name). Nothing
// outside is written; the plot file is put in place. Root only (the namespace, the other owners).
std::function<void()> swap_scratch;
std::string swap_on;
void swap_at_step(const char* step) {
  if (swap_on == step && swap_scratch) {
    swap_scratch();
    swap_scratch = nullptr;
  }
}

TEST(HeldPlaces, APlotFileWithoutProcIsWrittenOnlyInTheFolderHeld) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  testsupport::ScratchDir dir;
  for (const char* step : {"open", "chdir"}) {
    SCOPED_TRACE(step);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child reports by its status: 0 all held, 2 no namespace (skipped), else the check failed.
      if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
        ::_exit(2);
      if (::access("/proc/self/fd", F_OK) == 0) ::_exit(3);
      fs::remove_all("w");
      fs::create_directories("w/P");
      fs::create_directories("w/V");
      ::chmod("w/P", 0777);
      write_file("w/V/precious", "PRECIOUS\n");
      if (::chown("w/V/precious", 1001, 1001) != 0) ::_exit(4);
      swap_on = step;
      swap_scratch = [] {
        for (const auto& e : fs::directory_iterator("w/P")) {
          const std::string name = e.path().filename().string();
          if (name.find(".new") == std::string::npos) continue;
          (void)::rename(e.path().c_str(), "w/P/gone");
          (void)::mkdir(e.path().c_str(), 0777);
          (void)::chmod(e.path().c_str(), 0777);
          (void)::chown(e.path().c_str(), 65534, 65534);
          const std::string link = e.path().string() + "/plot.ps";
          (void)::symlink(fs::absolute("w/V/precious").c_str(), link.c_str());
          (void)::lchown(link.c_str(), 65534, 65534);
          return;
        }
      };
      runtime::set_step_hook(swap_at_step);
      std::string folder;
      int e = runtime::scratch_folder_beside("w/P/X.ps", folder);
      if (e == 0) {
        runtime::InScratchFolder inside(folder);
        e = inside.error();
        if (e == 0) {
          // As the plotting library opens its file: by the name, created with truncation.
          FILE* f = std::fopen("plot.ps", "w");
          if (!f || std::fputs("plot\n", f) == EOF || std::fclose(f) != 0) e = EIO;
          if (const int left = inside.leave(); left != 0) e = left;
        }
      }
      runtime::set_step_hook(nullptr);
      if (e == 0) e = runtime::place_from_folder(folder, folder + "/plot.ps", "w/P/X.ps");
      if (e != 0) ::_exit(5);
      if (swap_scratch) ::_exit(6);  // the swap was never made
      if (read_file("w/V/precious") != "PRECIOUS\n") ::_exit(7);
      if (read_file("w/P/X.ps") != "plot\n") ::_exit(8);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

}  // namespace
