// FENDRUX end to end: outputs byte for byte against the independent script, read back by the raw-data
// reader at the constant-step positions, and every refusal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "converter_support.h"

namespace {

using namespace convert_test;
using testsupport::read_file;
using testsupport::write_file;

const std::string kPrompts =
    " Enter input DBWS datafile name > Enter output ZELM datafile name >"
    " Enter 2-theta of the first point and the step, in degrees >";

const std::string kFirst = " Enter input DBWS datafile name >";

testsupport::RunResult fendrux(const fs::path& dir, const std::string& input) {
  return testsupport::run(FENDRUX_PROGRAM, {}, input, dir, {}, 60);
}

TEST(Fendrux, ShortPatternWithShortLine) {
  testsupport::ScratchDir dir;
  place(dir.path(), {"DBWS3.DAT"});
  // An older, longer output is replaced whole.
  write_file(dir.path() / "DBWS3.RAW", std::string(5000, 'o'));
  // Start and step on one line.
  const auto r = fendrux(dir.path(), "DBWS3.DAT\nDBWS3.RAW\n10 0.02\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, kPrompts);
  EXPECT_EQ(read_file(dir.path() / "DBWS3.RAW"), fixture("DBWS3.RAW.expected"));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"DBWS3.DAT", "DBWS3.RAW"}));
}

// A realistic pattern of 2000 counts (CR LF lines, a long title) that ends at an unreadable line.
TEST(Fendrux, PatternReadBackByTheRawDataReader) {
  testsupport::ScratchDir dir;
  place(dir.path(), {"DBWSQ.DAT"});
  // The step on a line of its own.
  const auto r = fendrux(dir.path(), "DBWSQ.DAT DBWSQ.RAW 5.0\n0.02\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, " Enter input DBWS datafile name > Enter the 2-theta step in degrees >"
                   " **** WARNING ***** Line   252 of the data file cannot be read; the list ends there with"
                              "  2000 counts\n");
  EXPECT_EQ(read_file(dir.path() / "DBWSQ.RAW"), fixture("DBWSQ.RAW.expected"));
  const RawBank b = read_raw("DBWSQ.RAW", "PXC ");
  ASSERT_EQ(b.status, 0);
  EXPECT_EQ(b.npoints, 2000);
  for (const Expected& e : positions("DBWSQ.positions")) {
    EXPECT_NEAR(b.position[e.point - 1], e.position, 1e-3) << e.point;
    EXPECT_EQ(b.intensity[e.point - 1], static_cast<float>(e.count)) << e.point;
  }
}

TEST(Fendrux, TitleOnly) {
  testsupport::ScratchDir dir;
  write_file(dir.path() / "T.DAT", "Only a title\n");
  const auto r = fendrux(dir.path(), "T.DAT T.RAW 10 0.05\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read_file(dir.path() / "T.RAW"), "Only a title" + std::string(68, ' ') +
                                                 "\nBANK 1     0    0 CONS   1000.0000      5.0000 0 0 STD\n");
}

// A first 2-theta outside -180 to 180 degrees is asked again (with a fresh line).
TEST(Fendrux, FirstTwoThetaOutOfRangeIsAskedAgain) {
  for (const char* start : {"1e38", "-1e38", "180.5", "-180.01"}) {
    SCOPED_TRACE(start);
    testsupport::ScratchDir dir;
    write_file(dir.path() / "T.DAT", "Only a title\n");
    const auto r = fendrux(dir.path(), std::string("T.DAT T.RAW ") + start + " 0.05\n10 0.05\n");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, kFirst + " **** The first 2-theta must be a number from -180 to 180 degrees - try again ****\n"
                              " Enter 2-theta of the first point and the step, in degrees >");
    EXPECT_EQ(read_file(dir.path() / "T.RAW"), "Only a title" + std::string(68, ' ') +
                                                   "\nBANK 1     0    0 CONS   1000.0000      5.0000 0 0 STD\n");
  }
}

// Refusals and bad input: a message, status 1, the input as it was and no output.
TEST(Fendrux, RefusalsLeaveNoOutput) {
  const std::string good = "Title\n       1       2\n";
  std::string too_many = "Title\n";
  for (int i = 0; i < 90000 / 8 + 1; ++i) too_many += "       1       1       1       1       1       1       1       1\n";
  struct Case {
    const char* name;
    std::string input;  // "" = no input file
    std::string answers;
    std::string tail;  // the terminal text after the prompts shown
  } cases[] = {
      {"output is the input", good, "IN.DAT ./IN.DAT\n",
       " Enter input DBWS datafile name > **** ERROR - The output ./IN.DAT is the input file; nothing "
       "written ****\n"},
      {"count too large", "Title\n       1 1000000\n", "IN.DAT OUT.RAW 10 0.02\n",
       kFirst + " **** ERROR - File IN.DAT: channel     2 has the count  1.0000E+06 ****\n"
                " The raw data file holds counts from -99999 to 999999\n Nothing written\n"},
      {"more than a bank holds", too_many, "IN.DAT OUT.RAW 10 0.02\n",
       kFirst + " **** ERROR - IN.DAT holds more than 90000 counts, more than a bank holds ****\n"},
      // Eight (I8) counts end at column 64: a ninth count or a wider number would be cut off unseen.
      {"nine counts", "Title\n       1       2       3       4       5       6       7       8       9\n",
       "IN.DAT OUT.RAW 10 0.02\n",
       kFirst + " **** ERROR - Line     2 of IN.DAT does not match its layout: text after column 64 ****\n"
                " Nothing written\n"},
      {"a wide count on line 3",
       "Title\n       1       2       3       4       5       6       7       8\n"
       "       1       2       3       4       5       6       7  123456789\n",
       "IN.DAT OUT.RAW 10 0.02\n",
       kFirst + " **** ERROR - Line     3 of IN.DAT does not match its layout: text after column 64 ****\n"
                " Nothing written\n"},
      {"empty input", std::string(), "IN.DAT OUT.RAW 10 0.02\n",
       kFirst + " **** ERROR - IN.DAT is empty ****\n"},
      {"missing input", "-", "NONE.DAT\n",
       " Enter input DBWS datafile name > **** ERROR - Cannot open NONE.DAT ****\n Input/output error #   2 "
       "on unit  1\n"
       " Cannot read NONE.DAT: No such file or directory\n"},
      {"input ends at a prompt", good, "IN.DAT OUT.RAW\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScratchDir dir;
    if (c.input != "-") write_file(dir.path() / "IN.DAT", c.input);
    const auto r = fendrux(dir.path(), c.answers);
    EXPECT_EQ(r.status, 1);
    if (!c.tail.empty()) {
      EXPECT_EQ(r.out, c.tail);
    }
    EXPECT_EQ(names_in(dir.path()), c.input == "-" ? std::vector<std::string>{} : std::vector<std::string>{"IN.DAT"});
    if (c.input != "-") {
      EXPECT_EQ(read_file(dir.path() / "IN.DAT"), c.input);
    }
  }
}

// An output that is not a regular file is never renamed over: a device node (a private copy of the null
// device, made in the test's folder) takes the output in place and stays a device; a folder is refused
// as soon as it is named, before the scale is asked for, with a message naming it and what it is, and
// stays as it was.
TEST(Fendrux, OutputThatIsADeviceOrAFolder) {
  const std::string good = "Title\n       1       2\n";
  {
    SCOPED_TRACE("folder");
    testsupport::ScratchDir dir;
    write_file(dir.path() / "IN.DAT", good);
    fs::create_directory(dir.path() / "OUT.RAW");
    const auto r = fendrux(dir.path(), "IN.DAT\nOUT.RAW\n10 0.02\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(
        r.out.ends_with(" Enter output ZELM datafile name >"
                        " Cannot write OUT.RAW: Is a directory\n"
                        " OUT.RAW is a folder, not a file; it stays as it is\n"))
        << r.out;
    EXPECT_TRUE(fs::is_directory(dir.path() / "OUT.RAW"));
    EXPECT_TRUE(fs::is_empty(dir.path() / "OUT.RAW"));
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"IN.DAT", "OUT.RAW"}));
  }
  {
    SCOPED_TRACE("device node");
    if (::geteuid() != 0) GTEST_SKIP() << "mknod needs root";
    testsupport::ScratchDir dir;
    write_file(dir.path() / "IN.DAT", good);
    ASSERT_EQ(::mknod((dir.path() / "NODE").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
    const auto r = fendrux(dir.path(), "IN.DAT NODE 10 0.02\n");
    EXPECT_EQ(r.status, 0) << r.out;
    struct stat st {};
    ASSERT_EQ(::lstat((dir.path() / "NODE").c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"IN.DAT", "NODE"}));
  }
}

}  // namespace
