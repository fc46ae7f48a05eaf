// What the door judged is what the run acts on: a name is walked once, and every later step on it (a
// look, a create, a rename into place, a second name, a folder made beside it, a removal) goes through the
// folder the walk held. A folder of the path swapped for a link before any one of those steps changes
// nothing the run does: nothing reaches the folder the link leads to.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "runtime/experiment_lock.h"
#include "runtime/file_door.h"
#include "runtime/fio.h"
#include "runtime/replace.h"
#include "runtime/units.h"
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
         write_file(runtime::scratch_folder_path(folder) + "/plot.ps", "plot\n");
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
// given up; one that no name leads to any more (removed, and made again under its name) is walked afresh.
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

  // Removed and made again: a folder no name leads to is not held.
  fs::remove_all("d/moved");
  ASSERT_EQ(::unlink("d/sub"), 0);
  ASSERT_TRUE(fs::create_directories("d/sub"));
  ASSERT_EQ(write_line("d/sub/OUT.cif", "", "afresh"), 0);
  EXPECT_EQ(read_file("d/sub/OUT.cif"), "afresh\n");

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

}  // namespace
