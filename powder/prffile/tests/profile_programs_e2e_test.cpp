// The programs that read profile files, end to end on the refined sample with its SIREF.P01 empty or cut
// short: a profile file that ends where points are wanted ends the run with status 1, named with where it
// ends after the read error of the record, by every program that reads it (FARNOVEK, JOBRIN, BRENDIX).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;

TEST(ProfileFileThatEndsTooSoon, IsNamedByEveryProgramThatReadsIt) {
  const fs::path sample = fs::path(SOURCE_DIR) / "samples" / "refined";
  const std::string whole = testsupport::read_file(sample / "SIREF.P01");
  struct Program {
    const char* path;
    const char* input;
    int status;
  };
  const Program farnovek{FARNOVEK_PROGRAM, "", 1}, jobrin{JOBRIN_PROGRAM, "L\n1\n0\n", 1},
      brendix{BRENDIX_PROGRAM, "Z\nB\nN P\n\nN\nX\n", 1};
  const std::string empty = " **** Profile read error on record     1\n Input/output error #  -1 on unit";
  // FARNOVEK and BRENDIX read the last point first, JOBRIN the points in order.
  const std::string last = " **** Profile read error on record   429\n Input/output error #  -1 on unit";
  const std::string eleventh = " **** Profile read error on record    11\n Input/output error #  -1 on unit";
  struct Case {
    const char* name;
    Program program;
    std::size_t size;    // bytes of the sample's file kept
    std::string before;  // what the program says first
    std::string said;    // the line that names the file
  } cases[] = {
      {"FARNOVEK, empty", farnovek, 0, empty, " Cannot read SIREF.P01: the file is empty\n"},
      {"FARNOVEK, 10 records", farnovek, 5120, last, " Cannot read SIREF.P01: the file ends after record 10\n"},
      {"FARNOVEK, cut inside record 11", farnovek, 5200, last,
       " Cannot read SIREF.P01: the file ends inside record 11\n"},
      {"JOBRIN, empty", jobrin, 0, empty, " Cannot read SIREF.P01: the file is empty\n"},
      {"JOBRIN, 10 records", jobrin, 5120, eleventh, " Cannot read SIREF.P01: the file ends after record 10\n"},
      {"BRENDIX, empty", brendix, 0, last, " Cannot read SIREF.P01: the file is empty\n"},
      {"BRENDIX, 10 records", brendix, 5120, last, " Cannot read SIREF.P01: the file ends after record 10\n"},
      {"BRENDIX, cut inside record 11", brendix, 5200, last,
       " Cannot read SIREF.P01: the file ends inside record 11\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScratchDir dir;
    for (const auto& f : fs::directory_iterator(sample)) fs::copy_file(f.path(), dir.path() / f.path().filename());
    testsupport::write_file(dir.path() / "SIREF.P01", whole.substr(0, c.size));
    const auto r = testsupport::run(c.program.path, {"SIREF"}, c.program.input, dir.path(),
                                    {std::string("zelm=") + SOURCE_DIR});
    EXPECT_EQ(r.status, c.program.status) << r.out << r.err;
    const std::size_t at = r.out.find(c.before);
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.said, at), std::string::npos) << r.out;
    EXPECT_EQ((r.out + r.err).find("terminated successfully"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(testsupport::read_file(dir.path() / "SIREF.P01"), whole.substr(0, c.size));
  }
}

}  // namespace
