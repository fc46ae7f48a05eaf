// Every program that changes an experiment, started on one it may not write: each stops at its start
// with a line naming the experiment file and the cause, and leaves the experiment, its side files and
// its listing byte for byte as they were. When the tests run as the superuser (who may write any file)
// the programs run as an unprivileged user that owns the folder, whose experiment file is read-only.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;

// The files of a folder by name, with their bytes.
std::map<std::string, std::string> files_in(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(dir))
    files[e.path().filename().string()] = testsupport::read_file(e.path());
  return files;
}

struct Case {
  const char* program;
  const char* sample;
  const char* name;
  std::string input;  // what the program would be given for a whole run
};
const Case kCases[] = {
    {DARVILO_PROGRAM, "cw_xray", "SICOR", ""},       {HOLMA_PROGRAM, "sc_xray", "SISC", ""},
    {KESTRAVO_PROGRAM, "sc_xray", "SISC", "y\nX\n"}, {VELTAN_PROGRAM, "fourier", "CORUN", "\n"},
    {NEMBRALT_PROGRAM, "fourier", "CORUN", "\n"},    {FARNOVEK_PROGRAM, "refined", "SIREF", ""},
};

// Copies the sample of c into dir with a listing of an earlier run.
void copy_sample(const Case& c, const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(fs::path(SOURCE_DIR) / "samples" / c.sample))
    fs::copy_file(e.path(), dir / e.path().filename());
  testsupport::write_file(dir / (std::string(c.name) + ".LST"), " The listing of an earlier run\n");
}

// The program of c on its experiment in dir, as an unprivileged user when the tests run as the
// superuser (owner_of_folder: that user owns the folder and its files, else only the files).
testsupport::RunResult run_unprivileged(const Case& c, const fs::path& dir, bool owner_of_folder) {
  const std::vector<std::string> env = {std::string("zelm=") + SOURCE_DIR};
  if (::geteuid() != 0) return testsupport::run(c.program, {c.name}, c.input, dir, env, 60);
  if (owner_of_folder) {
    EXPECT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  }
  for (const auto& e : fs::directory_iterator(dir)) {
    EXPECT_EQ(::chown(e.path().c_str(), 65534, 65534), 0);
  }
  return testsupport::run("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", c.program, c.name},
                          c.input, dir, env, 60);
}

TEST(ReadOnlyExperiment, ProgramsThatChangeItStopAtTheStartAndChangeNothing) {
  const bool root = ::geteuid() == 0;
  if (root && !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "no setpriv to run as another user";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.program);
    testsupport::ScratchDir scratch;
    const fs::path dir = scratch.path();
    copy_sample(c, dir);
    const std::string name = c.name;
    fs::permissions(dir / (name + ".EXP"), fs::perms(0444));
    const auto before = files_in(dir);
    const testsupport::RunResult r = run_unprivileged(c, dir, true);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(" Cannot write " + name + ".EXP: Permission denied\n"), std::string::npos) << r.out;
    EXPECT_EQ(files_in(dir), before);
    struct stat st {};
    ASSERT_EQ(::stat((dir / (name + ".EXP")).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
  }
}

// An experiment the user may write in a folder the user may not write: no lock file can be made there,
// so every program that changes it stops at its start naming the lock file and the cause, and nothing
// changes.
TEST(ReadOnlyExperiment, InAFolderTheyMayNotWriteTheyStopAtTheLock) {
  const bool root = ::geteuid() == 0;
  if (root && !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "no setpriv to run as another user";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.program);
    testsupport::ScratchDir scratch;
    const fs::path dir = scratch.path() / "folder";
    fs::create_directory(dir);
    copy_sample(c, dir);
    const std::string name = c.name;
    for (const auto& e : fs::directory_iterator(dir)) fs::permissions(e.path(), fs::perms(0666));
    fs::permissions(dir, fs::perms(0555));
    const auto before = files_in(dir);
    const testsupport::RunResult r = run_unprivileged(c, dir, false);
    fs::permissions(dir, fs::perms(0755));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(" *** ERROR - Cannot lock the experiment with " + name + ".LCK: Permission denied ***\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(files_in(dir), before);
  }
}

}  // namespace
