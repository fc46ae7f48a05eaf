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

TEST(ReadOnlyExperiment, ProgramsThatChangeItStopAtTheStartAndChangeNothing) {
  const bool root = ::geteuid() == 0;
  if (root && !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "no setpriv to run as another user";
  struct Case {
    const char* program;
    const char* sample;
    const char* name;
    std::string input;  // what the program would be given for a whole run
  };
  const Case cases[] = {
      {DARVILO_PROGRAM, "cw_xray", "SICOR", ""},       {HOLMA_PROGRAM, "sc_xray", "SISC", ""},
      {KESTRAVO_PROGRAM, "sc_xray", "SISC", "y\nX\n"}, {VELTAN_PROGRAM, "fourier", "CORUN", "\n"},
      {NEMBRALT_PROGRAM, "fourier", "CORUN", "\n"},    {FARNOVEK_PROGRAM, "refined", "SIREF", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    testsupport::ScratchDir scratch;
    const fs::path dir = scratch.path();
    for (const auto& e : fs::directory_iterator(fs::path(SOURCE_DIR) / "samples" / c.sample))
      fs::copy_file(e.path(), dir / e.path().filename());
    const std::string name = c.name;
    testsupport::write_file(dir / (name + ".LST"), " The listing of an earlier run\n");
    fs::permissions(dir / (name + ".EXP"), fs::perms(0444));
    const std::vector<std::string> env = {std::string("zelm=") + SOURCE_DIR};
    const auto before = files_in(dir);
    testsupport::RunResult r;
    if (root) {
      ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
      for (const auto& e : fs::directory_iterator(dir)) ASSERT_EQ(::chown(e.path().c_str(), 65534, 65534), 0);
      r = testsupport::run("/usr/bin/setpriv",
                           {"--reuid=65534", "--regid=65534", "--clear-groups", c.program, name}, c.input,
                           dir, env, 60);
    } else {
      r = testsupport::run(c.program, {name}, c.input, dir, env, 60);
    }
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(" Cannot write " + name + ".EXP: Permission denied\n"), std::string::npos) << r.out;
    EXPECT_EQ(files_in(dir), before);
    struct stat st {};
    ASSERT_EQ(::stat((dir / (name + ".EXP")).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
  }
}

}  // namespace
