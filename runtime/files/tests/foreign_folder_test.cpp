// Folders on file systems that keep no Unix modes or links (FAT on a USB stick, through the kernel or
// FUSE; an SMB share), and folders that may not be listed: the start-up driver takes the experiment's
// lock, compacts the experiment with a backup and writes its listing there as in any folder. The file
// systems' answers are given by strace's fault injection, for every call of their kind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/tests/experiment_fixture.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Injection;
using testsupport::read_file;
using testsupport::record;
using testsupport::write_file;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A complete experiment with a record deleted (a blank key), so that its compaction has work to do.
std::string experiment() {
  return testsupport::keyed_file({record("     VERSION", "    6"), record("      DESCR ", "  A small study"),
                                  record("            ", "  a deleted record"),
                                  record("ZZZZZZZZZZZZ", "  Last EXP file record")});
}

// The driver's run: start-up with the lock for a change, then a compaction that keeps a backup
// (TEST.O01, a second name of the file as it was, or a copy where no link can be made).
const std::vector<std::string> kCompacting = {"ZELM_TEST_COPY=KEEP"};

std::string describe(const std::vector<Injection>& injections) {
  std::string text;
  for (const Injection& i : injections) text += (text.empty() ? "" : " and ") + i.syscall + " " + i.inject;
  return text;
}

}  // namespace

// Every fchmod answered as FAT or an SMB share answers it, every link likewise: the run ends as in a
// folder that keeps both, with the same files (the backup a copy of the file as it was) and no lock
// file left behind.
TEST(ForeignFolder, FileSystemWithoutModesOrLinks) {
  if (testsupport::tool_path("strace").empty()) GTEST_SKIP() << "strace is not installed";
  testsupport::ScratchDir plain;
  write_file("TEST.EXP", experiment());
  const auto want = testsupport::run(STARTUP_DRIVER, {"test"}, "", plain.path(), kCompacting, 20);
  ASSERT_EQ(want.status, 0) << want.out << want.err;
  const std::vector<std::string> files = names_in(plain.path());
  ASSERT_EQ(files, (std::vector<std::string>{"TEST.EXP", "TEST.LST", "TEST.O01"}));
  const std::vector<std::vector<Injection>> cases = {
      {{"fchmod", 0, "error=EPERM"}},
      {{"fchmod", 0, "error=ENOSYS"}},
      {{"fchmod", 0, "error=EOPNOTSUPP"}},
      {{"linkat", 0, "error=EPERM"}},
      {{"linkat", 0, "error=EXDEV"}},
      {{"linkat", 0, "error=EOPNOTSUPP"}},
      // FAT through FUSE: no mode is kept, no file has a second name.
      {{"fchmod", 0, "error=ENOSYS"}, {"linkat", 0, "error=EPERM"}},
  };
  for (const auto& injections : cases) {
    SCOPED_TRACE(describe(injections));
    testsupport::ScratchDir dir;
    write_file("TEST.EXP", experiment());
    const auto r = testsupport::run_injected(injections, STARTUP_DRIVER, {"test"}, "", dir.path(), kCompacting);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, want.out);
    EXPECT_EQ(names_in(dir.path()), files);
    for (const char* file : {"TEST.EXP", "TEST.O01"}) {
      EXPECT_EQ(read_file(dir.path() / file), read_file(plain.path() / file)) << file;
    }
  }
}

// A folder that its user (its owner) may write and search but not list, mode 0333: the lock is taken in
// it, the experiment compacted and the listing written, whether the run changes the experiment or only
// reads it. Only root can make a run of another user whom no folder permission passes.
TEST(ForeignFolder, FolderThatMayNotBeListed) {
  if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs root and setpriv";
  constexpr uid_t kNobody = 65534;
  struct Case {
    std::string mode;
    std::vector<std::string> env;
    std::vector<std::string> files;
  };
  for (const Case& c : {Case{"SHARED", kCompacting, {"TEST.EXP", "TEST.LST", "TEST.O01"}},
                        Case{"READ", {}, {"TEST.EXP", "TEST.LST"}}}) {
    SCOPED_TRACE(c.mode);
    testsupport::ScratchDir dir;
    write_file("TEST.EXP", experiment());
    ASSERT_EQ(::chown(dir.path().c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chown("TEST.EXP", kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0333), 0);
    std::vector<std::string> env = c.env;
    env.push_back("ZELM_TEST_MODE=" + c.mode);
    const auto r = testsupport::run("/usr/bin/setpriv",
                                    {"--reuid=65534", "--regid=65534", "--clear-groups", STARTUP_DRIVER, "test"}, "",
                                    dir.path(), env, 20);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
    EXPECT_EQ(names_in(dir.path()), c.files);
    EXPECT_NE(read_file("TEST.LST").find(" Listing line of the driver"), std::string::npos);
  }
}

// A share where a hard link reads as another file (sshfs: the new name has another inode and one link;
// ZELM_TEST_LINKS_APART): the compaction's backup (TEST.O01) and the rebuild's TEST.CRP are copies of the
// file as it was, and each run says and leaves what it does in a plain folder.
TEST(ForeignFolder, ShareWhereAHardLinkReadsAsAnotherFile) {
  struct Case {
    const char* what;
    std::vector<std::string> env;
    std::string experiment;
    std::string answers;
    const char* backup;
  };
  std::string eighty;  // the experiment in 80-byte records without line ends: rebuilt by the editor
  for (const std::string& r : {record("     VERSION", "    6"), record("      DESCR ", "  A small study"),
                               record("ZZZZZZZZZZZZ", "  Last EXP file record")})
    eighty += r + std::string(80 - r.size(), ' ');
  const Case cases[] = {
      {"the compaction's backup", kCompacting, experiment(), "", "TEST.O01"},
      {"the rebuild's second name", {"ZELM_TEST_PROGRAM=TARVEK"}, eighty, "y\n", "TEST.CRP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::ScratchDir plain;
    write_file("TEST.EXP", c.experiment);
    const auto want = testsupport::run(STARTUP_DRIVER, {"test"}, c.answers, plain.path(), c.env, 20);
    ASSERT_EQ(want.status, 0) << want.out << want.err;
    ASSERT_EQ(read_file(plain.path() / c.backup), c.experiment);
    testsupport::ScratchDir dir;
    write_file("TEST.EXP", c.experiment);
    std::vector<std::string> env = c.env;
    env.push_back("ZELM_TEST_LINKS_APART=1");
    const auto r = testsupport::run(STARTUP_DRIVER, {"test"}, c.answers, dir.path(), env, 20);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, want.out);
    EXPECT_EQ(names_in(dir.path()), names_in(plain.path()));
    for (const char* file : {"TEST.EXP", c.backup}) {
      EXPECT_EQ(read_file(dir.path() / file), read_file(plain.path() / file)) << file;
    }
  }
}
