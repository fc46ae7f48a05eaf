// A run leaves no scratch name of its own: a scratch file whose removal fails on the way (a failing disk,
// once) is removed at the end of the run, and one that cannot be removed then either is said, with status
// 1. End to end through the start-up driver, in a folder of the run's own and in one every user may write
// (where a removal first moves the name into a private folder).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "runtime/tests/experiment_fixture.h"
#include "runtime/files/move_aside.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::write_file;

const std::string kExperiment = testsupport::keyed_file(
    {testsupport::record("     VERSION", "    6"), testsupport::record("ZZZZZZZZZZZZ", "  Last EXP file record")});

// The names in dir that are a run's scratch names (TEST.OUT's, in the run's own folder, or the fixed
// TEST.TMP) or its own folders and what they hold ("FOLDER/NAME").
std::vector<std::string> scratch_left(const fs::path& dir) {
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("TEST.OUT.new") || name == "TEST.TMP" || name.starts_with(".aside")) left.push_back(name);
    if (name.starts_with(".aside") && entry.is_directory())
      for (const auto& inside : fs::directory_iterator(entry.path()))
        if (inside.path().filename() != runtime::kRunMark) left.push_back(name + "/" + inside.path().filename().string());
  }
  return left;
}

TEST(ScratchNames, AFailedRemovalIsMadeAgainAtTheEndAndSaidWhenItFailsThen) {
  if (testsupport::tool_path("strace").empty()) GTEST_SKIP() << "strace is not installed";
  struct Case {
    const char* steps;   // D: a scratch file beside TEST.OUT given up; F: TEST.TMP closed with DELETE
    const char* traced;  // the removal that fails: the first unlinkat whose traced line holds this
    bool shared;         // the folder is one every user may write (mode 0777)
  };
  const Case cases[] = {
      {"D", "TEST.OUT.new", false},
      {"F", "TEST.TMP", false},
      {"D", "TEST.OUT.new", true},
      {"F", "TEST.TMP", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.steps) + (c.shared ? " in a folder every user may write" : ""));
    testsupport::ScratchDir dir;
    if (c.shared) fs::permissions(dir.path(), fs::perms::all);
    const std::vector<std::string> env = {std::string("ZELM_TEST_STEPS=") + c.steps};
    write_file(dir.path() / "TEST.EXP", kExperiment);
    const std::vector<int> calls = testsupport::traced_calls("unlinkat", c.traced, STARTUP_DRIVER, {"test"}, "", dir.path(), env);
    ASSERT_FALSE(calls.empty());
    ASSERT_TRUE(scratch_left(dir.path()).empty());
    // Once: made again at the end, and the run ends as any other.
    fs::remove(dir.path() / "TEST.LST");
    write_file(dir.path() / "TEST.EXP", kExperiment);
    auto r = testsupport::run_injected("unlinkat", calls.front(), "error=EIO", STARTUP_DRIVER, {"test"}, "",
                                       dir.path(), env);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("STOP DRIVER terminated successfully statement executed"), std::string::npos) << r.err;
    EXPECT_EQ(scratch_left(dir.path()), std::vector<std::string>{});
    // Every time from then on: the name stays, said with the cause, and the run ends unfinished.
    fs::remove(dir.path() / "TEST.LST");
    write_file(dir.path() / "TEST.EXP", kExperiment);
    r = testsupport::run_injected("unlinkat", 0, "error=EIO:when=" + std::to_string(calls.front()) + "+",
                                  STARTUP_DRIVER, {"test"}, "", dir.path(), env);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.err.find("terminated successfully"), std::string::npos) << r.err;
    std::string left;
    for (const std::string& name : scratch_left(dir.path())) {
      if (name.find("TEST.OUT.new") != std::string::npos || name.ends_with("TEST.TMP")) left = name;
    }
    ASSERT_FALSE(left.empty());
    EXPECT_NE(r.out.find(" **** ERROR - The scratch file " + left +
                         " of this run could not be removed (Input/output error) ****\n"),
              std::string::npos)
        << r.out;
  }
}

}  // namespace

namespace {

// The lines the end of a run says of where files now are reach the user on the standard error where the
// standard output has failed (a full device): a dead run's folder holds another user's TEST.LST, whose
// name this run's own listing holds, so that the file goes beside it under a name of its own, said.
TEST(ScratchNames, WhereAFileWentIsSaidOnTheStandardErrorWhenTheOutputFails) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own a file as another user";
  testsupport::ScratchDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  write_file(dir.path() / "TEST.EXP", kExperiment);
  write_file(dir.path() / "TEST.LST", "this user's listing\n");
  const fs::path dead = dir.path() / ".aside99999_1";
  fs::create_directory(dead);
  fs::permissions(dead, fs::perms::owner_all);
  write_file(dead / runtime::kRunMark, "");
  write_file(dead / "TEST.LST", "the other user's\n");
  ASSERT_EQ(::chown((dead / "TEST.LST").c_str(), 65534, 65534), 0);
  const auto r = testsupport::run("/bin/sh", {"-c", "exec \"$0\" test > /dev/full", STARTUP_DRIVER}, "", dir.path());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find(" Cannot write the standard output: No space left on device"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("TEST.LST, another user's file that a stopped run moved aside, could not go back under its "
                       "name (File exists); it is now TEST.LST.uid65534"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(testsupport::read_file(dir.path() / "TEST.LST.uid65534"), "the other user's\n");
}

}  // namespace
