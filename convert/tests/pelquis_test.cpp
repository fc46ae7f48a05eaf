// PELQUIS end to end: a numbered run with a gap, with and without EDF., the outputs byte for byte
// against the independent script, read back by the raw-data reader, and every refusal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <functional>

#include "converter_support.h"
#include "runtime/records/format.h"
#include "runtime/tests/fifo_reader.h"
#include "testsupport/no_file.h"

namespace {

using namespace convert_test;
using testsupport::read_file;
using testsupport::write_file;

const std::string kFirst = " Enter first X17B EDS datafile to process >";
const std::string kEdf = " Do you want to read energy conversion from EDF file (Y/<N>)? >";
// Another user, whom permissions bind where root runs the tests.
constexpr uid_t kOtherUser = 1001;

testsupport::RunResult pelquis(const fs::path& dir, const std::string& input, const std::vector<std::string>& env = {}) {
  return testsupport::run(PELQUIS_PROGRAM, {}, input, dir, env, 60);
}

std::string remember(const char* tth) {
  return " Remember to check 2-theta value in instrument parameter file\n Current value is = " + std::string(tth) + "\n";
}

// An input file of n declared channels whose values are given (n - 1 of them normally).
std::string eds_input(int n, const std::vector<std::string>& values, const char* multiplier = "1.0") {
  std::string s = "header\n" + std::string(24, ' ') + "2026  12   1   0   0   0\nx\nTitle\n";
  s += std::string(24, ' ') + runtime::fmt("(I4)", {n}) + "\n" + std::string(24, ' ') + multiplier + "\n";
  for (int line = 7; line <= 30; ++line) s += line == 9 ? std::string(24, ' ') + "5.0\n" : line >= 12 && line <= 15 ? std::string(24, ' ') + "1.0E-02\n" : "\n";
  for (const auto& v : values) s += v + "\n";
  return s;
}

TEST(Pelquis, NumberedRunWithGapAndEnergyFile) {
  testsupport::ScratchDir dir;
  place(dir.path(), {"SCANA001.EDS", "SCANA002.EDS", "SCANA004.EDS", "EDF."});
  // An older, longer output is replaced whole.
  write_file(dir.path() / "SCANA001.DAT", std::string(80 * 30, 'o'));
  const auto r = pelquis(dir.path(), "SCANA001.EDS SCANA004.EDS\nn\n\ny\n");
  // The gap leaves the run unfinished.
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, kFirst + " Processing file SCANA001.EDS\n" + kEdf + remember("   6.50000") +
                       " Processing file SCANA002.EDS\n" + kEdf + remember("   7.25000") +
                       " Error opening file SCANA003.EDS" + std::string(255 - 12, ' ') + "\n" +
                       " Processing file SCANA004.EDS\n" + kEdf + remember("   5.12346"));
  for (const char* name : {"SCANA001", "SCANA002", "SCANA004"}) {
    EXPECT_EQ(read_file(dir.path() / (std::string(name) + ".DAT")), fixture(std::string(name) + ".DAT.expected"))
        << name;
  }
  EXPECT_EQ(read_file(dir.path() / "SCANA002.EDS"), fixture("SCANA002.EDS"));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"EDF.", "SCANA001.DAT", "SCANA001.EDS", "SCANA002.DAT",
                                                            "SCANA002.EDS", "SCANA004.DAT", "SCANA004.EDS"}));
}

// A run that leaves a file of its range unconverted ends with status 1: files missing from the range
// are each said and passed over, the others converted; a range that holds no file is said so.
TEST(Pelquis, RangesWithFilesMissing) {
  struct Case {
    const char* answers;
    std::string out;  // the whole terminal text, or empty
    int missing;      // the files said to be missing
    std::vector<std::string> converted;
  } cases[] = {
      {"SCANA004.EDS SCANA001.EDS\n",
       kFirst +
           " **** ERROR - The range SCANA004.EDS to SCANA001.EDS holds no file: the last name comes before "
           "the first ****\n",
       0,
       {}},
      {"SCANA001.EDS SCANA009.EDS\nN\nN\nN\n", "", 6, {"SCANA001.DAT", "SCANA002.DAT", "SCANA004.DAT"}},
      {"SCANA003.EDS SCANA003.EDS\n",
       kFirst + " Error opening file SCANA003.EDS" + std::string(255 - 12, ' ') + "\n",
       1,
       {}},
  };
  const std::vector<std::string> inputs = {"SCANA001.EDS", "SCANA002.EDS", "SCANA004.EDS"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answers);
    testsupport::ScratchDir dir;
    place(dir.path(), inputs);
    const auto r = pelquis(dir.path(), c.answers);
    EXPECT_EQ(r.status, 1) << r.out;
    if (!c.out.empty()) {
      EXPECT_EQ(r.out, c.out);
    }
    int said = 0;
    for (std::size_t at = r.out.find(" Error opening file "); at != std::string::npos;
         at = r.out.find(" Error opening file ", at + 1)) {
      ++said;
    }
    EXPECT_EQ(said, c.missing) << r.out;
    std::vector<std::string> names = inputs;
    names.insert(names.end(), c.converted.begin(), c.converted.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names_in(dir.path()), names);
  }
}

// A gap in the numbering is no file, said as such; a name that is there but cannot be read is named with
// the reason as well.
TEST(Pelquis, InputThatCannotBeReadIsNamedWithTheReason) {
  struct Case {
    const char* what;
    void (*make)(const fs::path& file);
    std::string reason;  // "" for no line of its own
  } cases[] = {
      {"missing", [](const fs::path&) {}, ""},
      {"a folder", [](const fs::path& f) { fs::create_directory(f); },
       " Cannot read SCANA003.EDS: Is a directory\n SCANA003.EDS is a folder, not a file; it stays as it is\n"},
      {"a link to itself", [](const fs::path& f) { fs::create_symlink(f.filename(), f); },
       " Cannot read SCANA003.EDS: Too many levels of symbolic links\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::ScratchDir dir;
    c.make(dir.path() / "SCANA003.EDS");
    const auto r = pelquis(dir.path(), "SCANA003.EDS SCANA003.EDS\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kFirst + " Error opening file SCANA003.EDS" + std::string(255 - 12, ' ') + "\n" + c.reason);
  }
}

// The raw-data reader finds every channel at the energy of the calibration (numpy) with its count.
TEST(Pelquis, OutputReadBackByTheRawDataReader) {
  testsupport::ScratchDir dir;
  place(dir.path(), {"SCANA002.EDS"});
  const auto r = pelquis(dir.path(), "SCANA002.EDS\nSCANA002.EDS\nN\n");
  ASSERT_EQ(r.status, 0) << r.out;
  const RawBank b = read_raw("SCANA002.DAT", "PXE ");
  ASSERT_EQ(b.status, 0);
  EXPECT_EQ(b.npoints, 2048);
  EXPECT_EQ(b.title.substr(0, 40), std::string("Ceria at 150 bar").append(24, ' '));
  for (const Expected& e : positions("SCANA002.positions")) {
    EXPECT_NEAR(b.position[e.point - 1], e.position, 1e-6 * std::max(1.0, std::abs(e.position))) << e.point;
    EXPECT_EQ(b.intensity[e.point - 1], static_cast<float>(e.count)) << e.point;
    EXPECT_EQ(b.variance[e.point - 1], static_cast<float>(e.count)) << e.point;
  }
}

// Blanks and TABs after a channel value are no text: the file is converted.
TEST(Pelquis, TrailingBlanksAfterAChannelValue) {
  testsupport::ScratchDir dir;
  write_file(dir.path() / "SCAN001.EDS", eds_input(4, {"1         ", "2            \t", "3"}));
  const auto r = pelquis(dir.path(), "SCAN001.EDS SCAN001.EDS\nN\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read_file(dir.path() / "SCAN001.DAT").size(), 3u * 80u);
}

// A file that cannot be converted is said so and skipped; the run goes on and ends with status 1.
TEST(Pelquis, RefusedFilesAreSkipped) {
  const std::string good = eds_input(4, {"1", "2", "3"});
  struct Case {
    const char* name;
    std::string input;
    std::string message;
  } cases[] = {
      {"two channels", eds_input(2, {"5"}),
       " **** ERROR - File SCAN001.EDS declares     2 channels; 3 to 8001 can be converted ****\n"},
      {"too many channels", eds_input(8002, {}),
       " **** ERROR - File SCAN001.EDS declares  8002 channels; 3 to 8001 can be converted ****\n"},
      {"count too large", eds_input(4, {"1", "2", "1000000"}),
       " **** ERROR - File SCAN001.EDS: channel     3 has the count  1.0000E+06 ****\n"
       " The raw data file holds counts from -99999 to 999999\n"},
      {"count too small", eds_input(4, {"1", "2", "-50000"}, "2.0"),
       " **** ERROR - File SCAN001.EDS: channel     3 has the count -1.0000E+05 ****\n"
       " The raw data file holds counts from -99999 to 999999\n"},
      // Channel values are (F10.0): digits past column 10 would be dropped, a second value lost.
      {"digits past the field", eds_input(4, {"1", "   1234.5678", "3"}),
       " **** ERROR - Line    32 of SCAN001.EDS does not match its layout: text after column 10 ****\n"},
      {"a second value", eds_input(4, {"1", "2", "         3         4"}),
       " **** ERROR - Line    33 of SCAN001.EDS does not match its layout: text after column 10 ****\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScratchDir dir;
    write_file(dir.path() / "SCAN001.EDS", c.input);
    write_file(dir.path() / "SCAN002.EDS", good);
    const auto r = pelquis(dir.path(), "SCAN001.EDS SCAN002.EDS\nN\nN\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kFirst + " Processing file SCAN001.EDS\n" + kEdf + c.message +
                         " File SCAN001.EDS skipped\n Processing file SCAN002.EDS\n" + kEdf + remember("   5.00000"));
    EXPECT_FALSE(fs::exists(dir.path() / "SCAN001.DAT"));
    EXPECT_EQ(read_file(dir.path() / "SCAN002.DAT").size(), 3u * 80u);
    EXPECT_EQ(read_file(dir.path() / "SCAN001.EDS"), c.input);
  }
}

// An output that is a FIFO or a device is written into it in place, as any output written whole (its
// records go out in order and are never read back): the reader of the FIFO gets the very bytes of a
// file, and the node stays what it was.
TEST(Pelquis, OutputThatIsAFifoOrADeviceIsWrittenInPlace) {
  for (const bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "FIFO" : "device node");
    if (!fifo && ::geteuid() != 0) GTEST_SKIP() << "mknod needs root";
    testsupport::ScratchDir dir;
    place(dir.path(), {"SCANA001.EDS"});
    const fs::path out = dir.path() / "SCANA001.DAT";
    ASSERT_EQ(fifo ? ::mkfifo(out.c_str(), 0600) : ::mknod(out.c_str(), S_IFCHR | 0600, ::makedev(1, 3)), 0);
    std::string got;
    testsupport::RunResult r;
    if (fifo) {
      testsupport::FifoReader reader(out.string());
      ASSERT_TRUE(reader.ready());
      r = pelquis(dir.path(), "SCANA001.EDS SCANA001.EDS\nn\n");
      got = reader.got();
    } else {
      r = pelquis(dir.path(), "SCANA001.EDS SCANA001.EDS\nn\n");
    }
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, kFirst + " Processing file SCANA001.EDS\n" + kEdf + remember("   6.50000"));
    if (fifo) {
      EXPECT_EQ(got, fixture("SCANA001.DAT.expected"));
    }
    struct stat st {};
    ASSERT_EQ(::lstat(out.c_str(), &st), 0);
    EXPECT_TRUE(fifo ? S_ISFIFO(st.st_mode) : S_ISCHR(st.st_mode));
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"SCANA001.DAT", "SCANA001.EDS"}));
  }
}

// An input named like its output is never written over.
TEST(Pelquis, InputThatIsItsOwnOutput) {
  testsupport::ScratchDir dir;
  const std::string input = eds_input(4, {"1", "2", "3"});
  write_file(dir.path() / "SCANA001.DAT", input);
  const auto r = pelquis(dir.path(), "SCANA001.DAT SCANA001.DAT\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kFirst + " Processing file SCANA001.DAT\n"
                            " **** ERROR - SCANA001.DAT would be its own output SCANA001.DAT; skipped ****\n");
  EXPECT_EQ(read_file(dir.path() / "SCANA001.DAT"), input);
}

// Fatal input errors end the run at once with status 1 and leave no output; inputs are only read.
TEST(Pelquis, FatalErrorsStopTheRun) {
  const std::string good = eds_input(4, {"1", "2", "3"});
  struct Case {
    const char* name;
    std::string input;
    std::string answers;
    std::string tail;  // the terminal text after the EDF question
  } cases[] = {
      {"no EDF. file", good, "A001.X A001.X\nY\n",
       " **** ERROR - Cannot open the energy conversion file EDF. ****\n Cannot read EDF.: No such file or directory\n"},
      {"bad channel count", eds_input(4, {"1", "2", "x3"}), "A001.X A001.X\nN\n",
       " **** ERROR - Line    33 of A001.X\n *** ERROR - Cannot read \"x3\" with the format (F10.0) ***\n"},
      {"file ends early", eds_input(4, {"1"}), "A001.X A001.X\nN\n", " **** ERROR - A001.X ends before line 32 ****\n"},
      {"input ends at a prompt", good, "A001.X A001.X\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScratchDir dir;
    write_file(dir.path() / "A001.X", c.input);
    const auto r = pelquis(dir.path(), c.answers);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.substr(0, kFirst.size() + 24 + kEdf.size()), kFirst + " Processing file A001.X\n" + kEdf);
    if (!c.tail.empty()) {
      EXPECT_EQ(r.out.substr(kFirst.size() + 24 + kEdf.size()), c.tail);
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"A001.X"});
    EXPECT_EQ(read_file(dir.path() / "A001.X"), c.input);
  }
}

// An energy conversion file that cannot be opened is named with the cause after the run's own line, and
// with what stands there in words when that is no file; it stays as it is. Unreadable: the run as another
// user, whom permissions bind.
TEST(Pelquis, EnergyFileThatCannotBeOpenedSaysWhatItMet) {
  const std::string head = " **** ERROR - Cannot open the energy conversion file EDF. ****\n";
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* what;
    std::function<bool(const std::string&)> make;  // at EDF., in the run's folder
    std::string said;                                // after the run's own line
    bool as_other = false;
  };
  std::vector<Case> cases = {
      {"missing", [](const std::string&) { return true; }, " Cannot read EDF.: No such file or directory\n"},
      {"a folder", [](const std::string& f) { return testsupport::make_no_file(f, "a folder"); },
       " Cannot read EDF.: Is a directory\n EDF. is a folder, not a file; it stays as it is\n"},
      {"a socket", [](const std::string& f) { return testsupport::make_no_file(f, "a socket"); },
       " Cannot read EDF.: No such device or address\n EDF. is a socket, not a file; it stays as it is\n"},
      {"a link to itself", [](const std::string& f) { return ::symlink(f.c_str(), f.c_str()) == 0; },
       " Cannot read EDF.: Too many levels of symbolic links\n"},
  };
  if (!root || fs::exists("/usr/bin/setpriv")) {
    cases.push_back({"unreadable",
                     [](const std::string& f) {
                       write_file(f, "1.0\n");
                       return ::chmod(f.c_str(), 0) == 0;
                     },
                     " Cannot read EDF.: Permission denied\n", root});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::ScratchDir dir;
    const std::string good = eds_input(4, {"1", "2", "3"});
    write_file(dir.path() / "A001.X", good);
    ASSERT_TRUE(c.make((dir.path() / "EDF.").string()));
    const testsupport::Node before = testsupport::node_at((dir.path() / "EDF.").string());
    const std::string answers = "A001.X A001.X\nY\n";
    testsupport::RunResult r;
    if (c.as_other) {
      ASSERT_EQ(::chown(dir.path().c_str(), kOtherUser, kOtherUser), 0);
      for (const auto& e : fs::directory_iterator(dir.path()))
        ASSERT_EQ(::lchown(e.path().c_str(), kOtherUser, kOtherUser), 0);
      r = testsupport::run("/usr/bin/setpriv",
                           {"--reuid=" + std::to_string(kOtherUser), "--regid=" + std::to_string(kOtherUser),
                            "--clear-groups", PELQUIS_PROGRAM},
                           answers, dir.path(), {}, 60);
    } else {
      r = pelquis(dir.path(), answers);
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kFirst + " Processing file A001.X\n" + kEdf + head + c.said);
    EXPECT_EQ(read_file(dir.path() / "A001.X"), good);
    EXPECT_EQ(testsupport::node_at((dir.path() / "EDF.").string()), before);
  }
}

// An output name where no raw data file can be written (a folder, a socket) ends the run as soon as it
// is known, before the energy conversion is asked for, naming it and what it is; it stays as it is, and
// the input is unchanged.
TEST(Pelquis, OutputThatCannotBeWrittenIsRefusedBeforeTheQuestions) {
  for (const char* kind : {"a folder", "a socket"}) {
    SCOPED_TRACE(kind);
    testsupport::ScratchDir dir;
    const std::string good = eds_input(4, {"1", "2", "3"});
    write_file(dir.path() / "A001.X", good);
    const std::string out = (dir.path() / "A001.DAT").string();
    ASSERT_TRUE(testsupport::make_no_file(out, kind));
    const testsupport::Node before = testsupport::node_at(out);
    const auto r = pelquis(dir.path(), "A001.X A001.X\nN\n");
    EXPECT_EQ(r.status, 1);
    const std::string cause =
        std::string(kind) == "a folder" ? "Is a directory" : "No such device or address";
    EXPECT_EQ(r.out, kFirst + " Processing file A001.X\n Cannot write A001.DAT: " + cause +
                         "\n A001.DAT is " + kind + ", not a file; it stays as it is\n");
    EXPECT_EQ(read_file(dir.path() / "A001.X"), good);
    EXPECT_EQ(testsupport::node_at(out), before);
  }
}

TEST(Pelquis, FileNumbers) {
  testsupport::ScratchDir dir;
  const std::string good = eds_input(4, {"1", "2", "3"});
  // Output names for short names and names with a path: the extension of the file's own name becomes .DAT.
  fs::create_directory(dir.path() / "sub.d");
  write_file(dir.path() / "sub.d" / "AB998.XY", good);
  write_file(dir.path() / "sub.d" / "AB999.XY", good);
  auto r = pelquis(dir.path(), "sub.d/AB998.XY sub.d/AB999.XY\nN\nN\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(fs::exists(dir.path() / "sub.d" / "AB998.DAT"));
  EXPECT_TRUE(fs::exists(dir.path() / "sub.d" / "AB999.DAT"));
  // After 999 the numbers run out: the run stops instead of going round for ever.
  r = pelquis(dir.path(), "sub.d/AB999.XY sub.d/AC000.XY\nN\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(" **** ERROR - File numbers end at 999; the run stops after sub.d/AB999.XY ****\n"),
            std::string::npos)
      << r.out;
  // A first name without a number.
  r = pelquis(dir.path(), "SCAN.EDS SCAN.EDS\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kFirst + " **** ERROR - SCAN.EDS: the name needs a three-digit file number before its point ****\n");
}

}  // namespace
