// Program start-up end to end: the start-up driver runs in a scratch directory with scripted input, and
// the terminal text, the stop line, the exit status and every record of the files afterwards are
// checked.
#include "runtime/startup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "runtime/tests/experiment_fixture.h"
#include "runtime/args.h"
#include "runtime/dialogue/dialogue.h"
#include "runtime/files/experiment_lock.h"
#include "runtime/fio.h"
#include "runtime/dialogue/listing.h"
#include "runtime/files/move_aside.h"
#include "runtime/files/retry.h"
#include "testsupport/testsupport.h"

namespace {

using testsupport::keyed_file;
using testsupport::read_file;
using testsupport::record;
using testsupport::records_of;
using testsupport::write_file;

const std::string kStopOk = "STOP DRIVER terminated successfully statement executed\n";
const std::string kEnd = record("ZZZZZZZZZZZZ", "  Last EXP file record");
const std::string kTitle = record("      DESCR ", "  A small study");

std::string version_record(int v) {
  return record("     VERSION", runtime::fmt("(I5)", {v}));
}

// A complete file of the given version (none: no version record), with a few records of its own.
std::vector<std::string> experiment(int version) {
  std::vector<std::string> lines;
  if (version >= 0) lines.push_back(version_record(version));
  lines.push_back(kTitle);
  lines.push_back(record(" EXPR NPHAS ", "    1    0    0    0    0    0    0    0    0"));
  lines.push_back(kEnd);
  return lines;
}

testsupport::RunResult drive(const std::filesystem::path& dir, const std::vector<std::string>& args,
                             const std::string& input, std::vector<std::string> env) {
  return testsupport::run(STARTUP_DRIVER, args, input, dir, env, 20);
}

std::string units_line(int exp, int list) {
  return runtime::fmt("(A,I3,A,I3,A,I3)", {" Units", exp, " listing", list, " terminal", 6}) + "\n";
}

std::string old_warning(int v) {
  return " **** WARNING *****   This is an old EXP file\n  It is version " + runtime::fmt("(I3)", {v}) +
         " and current files are version   6\n Use TARVEK to convert it.\n";
}

const std::string kNewer =
    " ******\a  This file is from a later version of ZELM than this one.\n \a It cannot be processed with "
    "this "
    "version of ZELM.\n";

struct Case {
  std::string name;
  std::map<std::string, std::string> files;  // before the run
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::string input;
  int status;
  std::string out;
  std::string err;
  std::map<std::string, std::string> after;  // files after the run ("" = must not exist)
};

TEST(Startup, RunsEndToEnd) {
  const std::string complete = keyed_file(experiment(6));
  const std::string incomplete = keyed_file({version_record(6), kTitle});
  const std::string listing_old = " An earlier run\n";
  const std::vector<Case> cases = {
      {"missing file, mode READ",
       {},
       {"test"},
       {"ZELM_TEST_MODE=READ"},
       "",
       1,
       " ERROR - File TEST.EXP does not exist - check your directory\n Input/output error #   2 on unit 11\n"
       " Cannot read TEST.EXP: No such file or directory\n",
       "",
       {{"TEST.EXP", ""}}},
      {"missing file, mode NOTNEEDED",
       {},
       {"test"},
       {"ZELM_TEST_MODE=NOTNEEDED"},
       "",
       1,
       " ERROR - File TEST.EXP is in error or else not accessible\n Input/output error #   2 on unit 11\n"
       " Cannot read TEST.EXP: No such file or directory\n",
       "",
       {{"TEST.EXP", ""}}},
      {"missing file, mode NEW, declined",
       {},
       {"test"},
       {"ZELM_TEST_MODE=NEW"},
       "n\n",
       1,
       std::string(" Experiment - TEST - was not found in directory\n ") + "%DIR%" +
           "\n Do you wish to create it (Y/<N>)? >",
       "STOP Run terminated in STRTRN statement executed\n",
       {{"TEST.EXP", ""}, {"TEST.LST", ""}}},
      {"missing file, mode NEW, input ends",
       {},
       {"test"},
       {"ZELM_TEST_MODE=NEW"},
       "",
       1,
       std::string(" Experiment - TEST - was not found in directory\n ") + "%DIR%" +
           "\n Do you wish to create it (Y/<N>)? > Do you wish to create it (Y/<N>)? > Input/output error #  "
           "-1 on "
           "unit  5\n The answers ended before the run was complete\n",
       "",
       {{"TEST.EXP", ""}}},
      {"complete file, mode SHARED, listing appended",
       {{"TEST.EXP", complete}, {"TEST.LST", listing_old}},
       {"test.exp", "extra"},
       {},
       "",
       0,
       units_line(11, 12),
       kStopOk,
       {{"TEST.EXP", complete}, {"TEST.LST", listing_old + " Listing line of the driver\n"}}},
      {"complete file, listing mode TERM",
       {{"TEST.EXP", complete}},
       {"Test"},
       {"ZELM_TEST_MODE=READ", "ZELM_TEST_LISTING=TERM"},
       "",
       0,
       " Listing line of the driver\n" + units_line(11, 6),
       kStopOk,
       {{"TEST.EXP", complete}, {"TEST.LST", ""}}},
      {"name typed at the prompt: kept extension, listing on the terminal",
       {{"TEST.EXP.EXP", complete}},
       {},
       {"ZELM_TEST_PROGRAM=KESTRAVO"},
       "\ntest.exp\n",
       0,
       " Enter the experiment name for KESTRAVO > Enter the experiment name for KESTRAVO > Listing line of "
       "the "
       "driver\n" +
           units_line(11, 6),
       kStopOk,
       {{"TEST.EXP.EXP", complete}, {"TEST.EXP.LST", ""}, {"TEST.LST", ""}}},
      {"incomplete file",
       {{"TEST.EXP", incomplete}},
       {"test"},
       {},
       "",
       1,
       " *** ERROR - Experiment file is incomplete ***\n Cannot read TEST.EXP: the file ends after record 2\n",
       "STOP  Run terminated in STRTRN statement executed\n",
       {{"TEST.EXP", incomplete}}},
      {"empty file",
       {{"TEST.EXP", ""}},
       {"test"},
       {"ZELM_TEST_MODE=NEW"},
       "",
       1,
       old_warning(0) + " *** ERROR - Experiment file is incomplete ***\n Cannot read TEST.EXP: the file is empty\n",
       "STOP  Run terminated in STRTRN statement executed\n",
       {{"TEST.EXP", "\x01"}}},
      {"binary file",
       {{"TEST.EXP", std::string("\x7f"
                                 "ELF\x02\x01\x01\0\0\0",
                                 10) +
                         std::string(300, '\xfe')}},
       {"test"},
       {},
       "",
       1,
       old_warning(0) + " *** ERROR - Experiment file is incomplete ***\n"
                        " Cannot read TEST.EXP: the file ends inside record 4\n",
       "STOP  Run terminated in STRTRN statement executed\n",
       {{"TEST.EXP", std::string("\x7f"
                                 "ELF\x02\x01\x01\0\0\0",
                                 10) +
                         std::string(300, '\xfe')}}},
      {"truncated file",
       {{"TEST.EXP", complete.substr(0, 82 * 3 + 5)}},
       {"test"},
       {},
       "",
       1,
       " *** ERROR - Experiment file is incomplete ***\n Cannot read TEST.EXP: the file ends inside record 4\n",
       "STOP  Run terminated in STRTRN statement executed\n",
       {{"TEST.EXP", complete.substr(0, 82 * 3 + 5)}}},
      {"version record that is not a number",
       {{"TEST.EXP", keyed_file({record("     VERSION", "  abc"), kTitle, kEnd})}},
       {"test"},
       {},
       "",
       1,
       " *** ERROR - The version record of the experiment file cannot be read ***\n File TEST.EXP: "
       "  abc\n",
       "STOP Program terminated in OPNEXP statement executed\n",
       {{"TEST.EXP", keyed_file({record("     VERSION", "  abc"), kTitle, kEnd})}}},
      {"newer file, mode READ",
       {{"TEST.EXP", keyed_file(experiment(7))}},
       {"test"},
       {"ZELM_TEST_MODE=READ"},
       "",
       1,
       kNewer,
       "STOP Program terminated in OPNEXP statement executed\n",
       {{"TEST.EXP", keyed_file(experiment(7))}}},
      {"newer file, mode NEW",
       {{"TEST.EXP", keyed_file(experiment(7))}},
       {"test"},
       {"ZELM_TEST_MODE=NEW"},
       "",
       1,
       kNewer,
       "STOP Program terminated in OPNEXP statement executed\n",
       {{"TEST.EXP", keyed_file(experiment(7))}}},
      {"old file, mode READ: warning only",
       {{"TEST.EXP", keyed_file(experiment(5))}},
       {"test"},
       {"ZELM_TEST_MODE=READ"},
       "",
       0,
       old_warning(5) + units_line(11, 12),
       kStopOk,
       {{"TEST.EXP", keyed_file(experiment(5))}}},
      {"old file, mode SHARED: warning, then upgraded",
       {{"TEST.EXP", keyed_file(experiment(3))}},
       {"test"},
       {},
       "",
       0,
       old_warning(3) + "The EXP file was converted to version 6\n" + units_line(11, 12),
       kStopOk,
       {{"TEST.EXP", keyed_file({version_record(6), kTitle,
                                 record(" EXPR NPHAS ", "    1    0    0    0    0    0    0    0    0"),
                                 record("ZZZZZZZZZZZZ", "  Last record in the file")})},
        {"TEST.UPG", ""}}},
      {"file without a version record is version 0",
       {{"TEST.EXP", keyed_file(experiment(-1))}},
       {"test"},
       {"ZELM_TEST_MODE=OLD"},
       "",
       0,
       old_warning(0) + "The EXP file was converted to version 6\n" + units_line(11, 12),
       kStopOk,
       {{"TEST.EXP",
         keyed_file({kTitle, record(" EXPR NPHAS ", "    1    0    0    0    0    0    0    0    0"),
                     record("ZZZZZZZZZZZZ", "  Last record in the file"), version_record(6)})}}},
      {"least squares without usable data",
       {{"TEST.EXP", keyed_file({version_record(6), kTitle, record(" EXPR  NHST ", "    2"),
                                 record(" EXPR  HTYP1", "  PNC* SXCR"), kEnd})}},
       {"test"},
       {"ZELM_TEST_PROGRAM=MORDAX"},
       "",
       1,
       " *** ERROR - No data available for least squares\n",
       "STOP  Run terminated in STRTRN statement executed\n",
       {}},
      {"least squares with a dummy histogram",
       {{"TEST.EXP", keyed_file({version_record(6), kTitle, record(" EXPR  NHST ", "    2"),
                                 record(" EXPR  HTYP1", "  PNC* SXCD"), kEnd})}},
       {"test"},
       {"ZELM_TEST_PROGRAM=MORDAX", "ZELM_TEST_LISTING=TERM"},
       "",
       0,
       " Listing line of the driver\n" + units_line(11, 6),
       kStopOk,
       {}},
      {"editor declines to reformat",
       {{"TEST.EXP", incomplete}},
       {"test"},
       {"ZELM_TEST_PROGRAM=TARVEK"},
       "\n",
       1,
       " *** ERROR - Experiment file is incomplete ***\n Cannot read TEST.EXP: the file ends after record 2\n"
       " Do you wish to try reformatting it (Y/<N>)? >",
       "STOP Run terminated in STRTRN statement executed\n",
       {{"TEST.EXP", incomplete}, {"TEST.CRP", ""}}},
      {"editor reformats text lines that still lack the end marker",
       {{"TEST.EXP", "     VERSION    6\n      DESCR   A\n"}},
       {"test"},
       {"ZELM_TEST_PROGRAM=TARVEK"},
       "y\n",
       1,
       " *** ERROR - Experiment file is incomplete ***\n Cannot read TEST.EXP: it holds text lines, not 82-byte records\n"
       " Do you wish to try reformatting it (Y/<N>)? >\n"
       " File TEST.EXP Renamed to TEST.CRP\n\n File is apparently sequential access format\n conversion to "
       "DOS "
       "direct access attempted\n Conversion complete\n *** ERROR - Experiment file is still incomplete "
       "***\n",
       "STOP  Run terminated in STRTRN statement executed\n",
       {{"TEST.CRP", "     VERSION    6\n      DESCR   A\n"},
        {"TEST.EXP", keyed_file({version_record(6), "      DESCR   A"})}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScratchDir dir;
    for (const auto& [name, bytes] : c.files) write_file(dir.path() / name, bytes);
    const auto r = drive(dir.path(), c.args, c.input, c.env);
    EXPECT_EQ(r.status, c.status);
    std::string out = c.out;
    if (const std::size_t at = out.find("%DIR%"); at != std::string::npos)
      out.replace(at, 5, dir.path().string());
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, c.err);
    for (const auto& [name, bytes] : c.after) {
      if (bytes.empty()) {
        EXPECT_FALSE(std::filesystem::exists(dir.path() / name)) << name;
      } else if (bytes == "\x01") {
        EXPECT_EQ(read_file(dir.path() / name), "") << name;
      } else {
        EXPECT_EQ(read_file(dir.path() / name), bytes) << name;
      }
    }
  }
}

// A new experiment: the question, the title, and the three records in their order.
TEST(Startup, CreatesNewExperiment) {
  testsupport::ScratchDir dir;
  const auto r = drive(dir.path(), {"test.exp", "extra"}, "y\nMy first study\n", {"ZELM_TEST_MODE=NEW"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, kStopOk);
  EXPECT_EQ(r.out,
            " Experiment - TEST - was not found in directory\n " + dir.path().string() +
                "\n Do you wish to create it (Y/<N>)? > The new experiment - TEST - has been created.\n"
                "  Enter a title for this experiment >" +
                units_line(11, 12));
  const auto records = records_of(read_file(dir.path() / "TEST.EXP"));
  ASSERT_EQ(records.size(), 3u);
  // Version 6, five blanks and the 24-character date of the program file.
  EXPECT_EQ(records[0].substr(0, 22), "     VERSION    6     ");
  struct stat info {};
  ASSERT_EQ(::stat(STARTUP_DRIVER, &info), 0);
  char date[32];
  ASSERT_NE(ctime_r(&info.st_mtime, date), nullptr);
  EXPECT_EQ(records[0].substr(22, 24), std::string(date, 24));
  EXPECT_EQ(records[0].substr(46), std::string(34, ' '));
  EXPECT_EQ(records[1], kEnd + std::string(80 - kEnd.size(), ' '));
  EXPECT_EQ(records[2], testsupport::record("      DESCR ", "  My first study") + std::string(52, ' '));
  EXPECT_EQ(read_file(dir.path() / "TEST.LST"), " Listing line of the driver\n");
  // The file is complete: a second run opens it without a question.
  const auto again = drive(dir.path(), {"test"}, "", {"ZELM_TEST_MODE=NEW"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, units_line(11, 12));
}

// The names in the directory, sorted, once the run has ended (its own folder, which serves its scratch
// files, goes then).
std::vector<std::string> names_in(const std::filesystem::path& dir) {
  runtime::end_run_asides();
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A new experiment on a file system that does not keep what is written (fusefat): its first record reads
// back otherwise than it was written, and the run stops naming the experiment, not its scratch file, and
// the cause, whatever the record then holds, and that the new experiment is not put in place; nothing is
// left behind.
TEST(Startup, NewExperimentWhoseRecordDoesNotReadBack) {
  struct ReadBack {
    std::string name;
    std::string record;  // what the first record holds when it is read back
  };
  const std::vector<ReadBack> cases = {
      {"blanks, as fusefat leaves it", ""},
      {"a version record of a later version", "     VERSION    7"},
      {"another record", "      DESCR   A small study"},
  };
  for (const ReadBack& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScratchDir dir;
    const auto r = drive(dir.path(), {"test"}, "y\nMy first study\n",
                         {"ZELM_TEST_MODE=NEW", "ZELM_TEST_LOSE_WRITE=" + c.record});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, " Experiment - TEST - was not found in directory\n " + dir.path().string() +
                         "\n Do you wish to create it (Y/<N>)? > Cannot write TEST.EXP: a record read back "
                         "differs from what was written (the file system does not keep what is written into a "
                         "file)\n The new TEST.EXP is not put in place\n");
    EXPECT_EQ(r.err, "STOP Program terminated in OPNEXP statement executed\n");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
  }
}

// A new experiment takes its name only when its run ends: a run killed before leaves no TEST.EXP, a run
// that stops on the way leaves nothing, and the next run creates it afresh. Scratch files of killed runs
// go then; that of a process that still runs stays.
TEST(Startup, NewExperimentAppearsOnlyWhenTheRunEnds) {
  const std::string answers = "y\nMy first study\n";
  const std::vector<std::string> creating = {"ZELM_TEST_MODE=NEW", "ZELM_TEST_LISTING=TERM"};
  auto killed_at = [&](int at) {
    std::vector<std::string> env = creating;
    env.push_back("ZELM_TEST_CRASH_AT=" + std::to_string(at));
    return env;
  };
  {
    SCOPED_TRACE("input ends at the title");
    testsupport::ScratchDir dir;
    const auto r = drive(dir.path(), {"test"}, "y\n", creating);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
  }
  {
    SCOPED_TRACE("killed before the new file takes its name, then run again");
    testsupport::ScratchDir dir;
    // A scratch file that a live run holds (locked) stays, whatever its name; the killed run's goes.
    const std::string live = "TEST.EXP.new" + std::to_string(::getpid()) + "_1";
    write_file(dir.path() / live, "");
    const int held = ::open((dir.path() / live).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const auto killed = drive(dir.path(), {"test"}, answers, killed_at(1));
    EXPECT_EQ(killed.status, 128 + 9);
    std::vector<std::string> left = names_in(dir.path());
    EXPECT_EQ(left.size(), 3u);  // the live scratch file, the killed run's own folder and its lock file
    EXPECT_EQ(std::count_if(left.begin(), left.end(), [](const std::string& n) { return runtime::aside_folder_name(n); }), 1);
    EXPECT_EQ(std::count(left.begin(), left.end(), "TEST.EXP"), 0);
    EXPECT_EQ(std::count(left.begin(), left.end(), "TEST.LCK"), 1);
    const auto again = drive(dir.path(), {"test"}, answers, creating);
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"TEST.EXP", live}));
    EXPECT_EQ(records_of(read_file(dir.path() / "TEST.EXP")).size(), 3u);
    ::close(held);
  }
  {
    SCOPED_TRACE("killed after the new file took its name");
    testsupport::ScratchDir dir;
    const auto killed = drive(dir.path(), {"test"}, answers, killed_at(2));
    EXPECT_EQ(killed.status, 128 + 9);
    // (Its own folder, emptied by the rename, goes with the next run.)
    std::vector<std::string> left = names_in(dir.path());
    std::erase_if(left, [](const std::string& n) { return runtime::aside_folder_name(n); });
    EXPECT_EQ(left, (std::vector<std::string>{"TEST.EXP", "TEST.LCK"}));
    const auto records = records_of(read_file(dir.path() / "TEST.EXP"));
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[2], testsupport::record("      DESCR ", "  My first study") + std::string(52, ' '));
  }
}

// An experiment file that is there but cannot be opened is not taken for a missing one: the run stops
// on it, naming the file and the error, and the file stays as it was (no question, no new experiment).
// Runs the start-up driver on a TEST.EXP that is there but cannot be opened: a folder of that name
// ("directory"), a link to itself ("link loop"), or a complete experiment whose first open by the run
// fails with the error named (injected with strace, which must be there), which leaves the file as it
// was. (The experiment lock's own open of the file comes before it, without O_CLOEXEC alone.)
testsupport::RunResult run_unopenable(const std::filesystem::path& dir, const std::string& what,
                                      const std::vector<std::string>& env, const std::string& input) {
  if (what == "directory") {
    std::filesystem::create_directory(dir / "TEST.EXP");
    return drive(dir, {"test"}, input, env);
  }
  if (what == "link loop") {
    std::filesystem::create_symlink("TEST.EXP", dir / "TEST.EXP");
    return drive(dir, {"test"}, input, env);
  }
  const std::string complete = keyed_file(experiment(6));
  write_file(dir / "TEST.EXP", complete);
  const std::vector<int> opens =
      testsupport::traced_calls("openat", "\"TEST.EXP\", O_RDONLY|O_NONBLOCK|O_NOFOLLOW|O_CLOEXEC", STARTUP_DRIVER, {"test"}, "", dir, env);
  EXPECT_FALSE(opens.empty());
  if (opens.empty()) return {};
  write_file(dir / "TEST.EXP", complete);
  std::filesystem::remove(dir / "TEST.LST");
  testsupport::RunResult r = testsupport::run_injected("openat", opens.front(), "error=" + what,
                                                       STARTUP_DRIVER, {"test"}, input, dir, env);
  EXPECT_EQ(read_file(dir / "TEST.EXP"), complete);
  return r;
}

TEST(Startup, ExistingExperimentThatCannotBeOpenedIsLeftAlone) {
  const std::string strace = testsupport::tool_path("strace");
  struct Case {
    std::string what;  // "directory", "link loop", or the error injected into the first open
    std::string error_line;
    std::string words = "";  // the line after the cause
  };
  for (const Case& c :
       {Case{"directory", "Is a directory\n Input/output error #  21 on unit 11\n", " TEST.EXP is a folder, not a file; it stays as it is\n"},
        Case{"link loop", "Too many levels of symbolic links\n Input/output error #  40 on unit 11\n"},
        Case{"EMFILE", "Too many open files\n Input/output error #  24 on unit 11\n"},
        Case{"EIO", "Input/output error\n Input/output error #   5 on unit 11\n"},
        Case{"EACCES", "Permission denied\n Input/output error #  13 on unit 11\n"}}) {
    SCOPED_TRACE(c.what);
    testsupport::ScratchDir dir;
    const std::vector<std::string> env = {"ZELM_TEST_MODE=NEW"};
    if (c.what != "directory" && c.what != "link loop" && strace.empty())
      GTEST_SKIP() << "strace is not installed";
    const testsupport::RunResult r = run_unopenable(dir.path(), c.what, env, "y\nA title\n");
    EXPECT_EQ(r.status, 1);
    // The error line, then the line that names the file and the error.
    const std::size_t reason_end = c.error_line.find('\n');
    EXPECT_EQ(r.out, " ERROR - File TEST.EXP cannot be opened; it is left as it is\n" +
                         c.error_line.substr(reason_end + 1) + " Cannot read TEST.EXP: " +
                         c.error_line.substr(0, reason_end) + "\n" + c.words);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "TEST.LST"));
    for (const std::string& name : names_in(dir.path())) EXPECT_EQ(name, "TEST.EXP");
  }
}

// Outside mode NEW an experiment that is there but cannot be opened is said to be so, with the cause; only
// a missing file "does not exist".
TEST(Startup, ExistingExperimentThatCannotBeOpenedIsNotCalledMissing) {
  const std::string strace = testsupport::tool_path("strace");
  struct Case {
    std::string what;  // "directory", or the error injected into the first open
    std::string mode;
    std::string reason;
    int code;
    std::string words = "";  // the line after the cause
  };
  for (const Case& c :
       {Case{"directory", "READ", "Is a directory", 21, " TEST.EXP is a folder, not a file; it stays as it is\n"},
        Case{"directory", "SHARED", "Is a directory", 21, " TEST.EXP is a folder, not a file; it stays as it is\n"},
        Case{"EACCES", "READ", "Permission denied", 13}, Case{"EACCES", "SHARED", "Permission denied", 13}}) {
    SCOPED_TRACE(c.what + " " + c.mode);
    testsupport::ScratchDir dir;
    const std::vector<std::string> env = {"ZELM_TEST_MODE=" + c.mode};
    if (c.what != "directory" && strace.empty()) GTEST_SKIP() << "strace is not installed";
    const testsupport::RunResult r = run_unopenable(dir.path(), c.what, env, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, " ERROR - File TEST.EXP cannot be opened: " + c.reason + "\n" +
                         runtime::fmt("(A,I4,A,I3)", {" Input/output error #", c.code, " on unit", 11}) +
                         "\n" + " Cannot read TEST.EXP: " + c.reason + "\n" + c.words);
    EXPECT_EQ(r.err, "");
  }
}

// A run whose experiment another program holds stops before it opens it, changing nothing; runs that
// only read share the experiment with another reader.
TEST(Startup, ExperimentInUseByAnotherProgram) {
  const std::string complete = keyed_file(experiment(6));
  const std::string refused = " The experiment TEST is in use by another program\n";
  struct Case {
    runtime::ExperimentUse held;
    std::string mode;
    bool exists;
    int status;
  };
  for (const Case& c : {Case{runtime::ExperimentUse::read, "SHARED", true, 1},
                        Case{runtime::ExperimentUse::change, "SHARED", true, 1},
                        Case{runtime::ExperimentUse::read, "COPY", true, 1},
                        Case{runtime::ExperimentUse::read, "OLD", true, 1},
                        Case{runtime::ExperimentUse::read, "NEW", true, 1},
                        Case{runtime::ExperimentUse::read, "NEW", false, 1},
                        Case{runtime::ExperimentUse::change, "READ", true, 1},
                        Case{runtime::ExperimentUse::change, "NOTNEEDED", true, 1},
                        Case{runtime::ExperimentUse::read, "READ", true, 0},
                        Case{runtime::ExperimentUse::read, "NOTNEEDED", true, 0}}) {
    SCOPED_TRACE(c.mode + (c.held == runtime::ExperimentUse::read ? " beside a reader" : " beside a writer"));
    testsupport::ScratchDir dir;
    if (c.exists) write_file(dir.path() / "TEST.EXP", complete);
    runtime::ExperimentLock other;
    ASSERT_EQ(other.take("TEST.EXP", c.held), 0);
    const auto r = drive(dir.path(), {"test"}, "y\nA title\n", {"ZELM_TEST_MODE=" + c.mode});
    EXPECT_EQ(r.status, c.status);
    if (c.status == 1) {
      EXPECT_EQ(r.out, refused);
      EXPECT_EQ(r.err, "");
      const std::vector<std::string> left =
          c.exists ? std::vector<std::string>{"TEST.EXP", "TEST.LCK"} : std::vector<std::string>{"TEST.LCK"};
      EXPECT_EQ(names_in(dir.path()), left);
    } else {
      EXPECT_EQ(r.out, units_line(11, 12));
      EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"TEST.EXP", "TEST.LCK", "TEST.LST"}));
    }
    if (c.exists) {
      EXPECT_EQ(read_file(dir.path() / "TEST.EXP"), complete);
    }
    other.release();
    // Free again: the next run goes on, and leaves no lock file.
    const auto again = drive(dir.path(), {"test"}, "y\nA title\n", {"ZELM_TEST_MODE=" + c.mode});
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "TEST.LCK"));
  }
}

// One experiment under two names (hard links in two folders): a run through one name whose use
// excludes another program's through the other stops before it opens the experiment, changing nothing;
// readers share it.
TEST(Startup, ExperimentInUseThroughAHardLink) {
  const std::string complete = keyed_file(experiment(6));
  struct Case {
    runtime::ExperimentUse held;
    std::string mode;
    int status;
  };
  for (const Case& c : {Case{runtime::ExperimentUse::change, "SHARED", 1}, Case{runtime::ExperimentUse::read, "SHARED", 1},
                        Case{runtime::ExperimentUse::change, "READ", 1}, Case{runtime::ExperimentUse::read, "READ", 0}}) {
    SCOPED_TRACE(c.mode + (c.held == runtime::ExperimentUse::read ? " beside a reader" : " beside a writer"));
    testsupport::ScratchDir dir;
    std::filesystem::create_directory(dir.path() / "a");
    std::filesystem::create_directory(dir.path() / "b");
    write_file(dir.path() / "a" / "TEST.EXP", complete);
    std::filesystem::create_hard_link(dir.path() / "a" / "TEST.EXP", dir.path() / "b" / "TEST.EXP");
    runtime::ExperimentLock other;
    ASSERT_EQ(other.take((dir.path() / "a" / "TEST.EXP").string(), c.held), 0);
    const auto r = drive(dir.path() / "b", {"test"}, "", {"ZELM_TEST_MODE=" + c.mode});
    EXPECT_EQ(r.status, c.status) << r.out;
    if (c.status == 1) {
      EXPECT_EQ(r.out, " The experiment TEST is in use by another program\n");
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(names_in(dir.path() / "b"), std::vector<std::string>{"TEST.EXP"});
    }
    EXPECT_EQ(read_file(dir.path() / "a" / "TEST.EXP"), complete);
    other.release();
    const auto again = drive(dir.path() / "b", {"test"}, "", {"ZELM_TEST_MODE=" + c.mode});
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "b" / "TEST.LCK"));
  }
}

// The experiment lock's own open or lock of the experiment file fails: the run stops before it opens the
// experiment, naming the file and the error; a file this run may not read is left to the run's own open,
// which says so.
TEST(Startup, ExperimentFileThatCannotBeLocked) {
  if (testsupport::tool_path("strace").empty()) GTEST_SKIP() << "strace is not installed";
  struct Case {
    std::string call, error, out;
  };
  for (const Case& c :
       {Case{"openat", "EMFILE", " *** ERROR - Cannot lock the experiment with TEST.EXP: Too many open files ***\n"},
        Case{"flock", "ENOLCK", " *** ERROR - Cannot lock the experiment with TEST.EXP: No locks available ***\n"}}) {
    SCOPED_TRACE(c.call);
    testsupport::ScratchDir dir;
    const std::string complete = keyed_file(experiment(6));
    write_file(dir.path() / "TEST.EXP", complete);
    const std::string text = c.call == "openat" ? "\"TEST.EXP\", O_RDONLY|O_NOCTTY|O_NONBLOCK|O_NOFOLLOW" : "TEST.EXP>";
    const std::vector<int> calls = testsupport::traced_calls(c.call, text, STARTUP_DRIVER, {"test"}, "", dir.path(), {});
    ASSERT_EQ(calls.size(), 1u);
    std::filesystem::remove(dir.path() / "TEST.LST");
    const auto r = testsupport::run_injected(c.call, calls.front(), "error=" + c.error, STARTUP_DRIVER, {"test"}, "",
                                             dir.path(), {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir.path() / "TEST.EXP"), complete);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"TEST.EXP"});
  }
}

// A run that would change an experiment it may not write (no write permission) stops at its start with a
// line naming the file and the cause, before it locks, opens for update, upgrades, compacts or writes
// anything: the experiment and the listing stay as they were. A run that only reads it goes on. The runs
// are made by an unprivileged user when the tests run as the superuser, who may write any file.
TEST(Startup, ExperimentThatMayNotBeWrittenStopsAtTheStart) {
  const bool root = ::geteuid() == 0;
  if (root && !std::filesystem::exists("/usr/bin/setpriv"))
    GTEST_SKIP() << "no setpriv to run as another user";
  struct Case {
    std::string mode;
    int version;  // an older one is upgraded by a run that changes the experiment
    int status;
  };
  for (const Case& c : {Case{"SHARED", 6, 1}, Case{"SHARED", 5, 1}, Case{"NEW", 6, 1}, Case{"OLD", 6, 1},
                        Case{"TMP", 5, 1}, Case{"COPY", 6, 1}, Case{"COPY", 5, 1}, Case{"READ", 6, 0}}) {
    SCOPED_TRACE(c.mode + " version " + std::to_string(c.version));
    testsupport::ScratchDir dir;
    const std::string exp = keyed_file(experiment(c.version));
    const std::string listing = " An earlier run\n";
    write_file(dir.path() / "TEST.EXP", exp);
    write_file(dir.path() / "TEST.LST", listing);
    std::filesystem::permissions(dir.path() / "TEST.EXP", std::filesystem::perms(0444));
    const std::vector<std::string> env = {"ZELM_TEST_MODE=" + c.mode};
    testsupport::RunResult r;
    if (root) {
      for (const char* name : {".", "TEST.EXP", "TEST.LST"}) ASSERT_EQ(::chown(name, 65534, 65534), 0);
      r = testsupport::run("/usr/bin/setpriv",
                           {"--reuid=65534", "--regid=65534", "--clear-groups", STARTUP_DRIVER, "test"},
                           "y\n", dir.path(), env, 20);
    } else {
      r = drive(dir.path(), {"test"}, "y\n", env);
    }
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (c.status == 1) {
      EXPECT_EQ(r.out, " Cannot write TEST.EXP: Permission denied\n");
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(read_file(dir.path() / "TEST.LST"), listing);
    }
    EXPECT_EQ(read_file(dir.path() / "TEST.EXP"), exp);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"TEST.EXP", "TEST.LST"}));
    struct stat st {};
    ASSERT_EQ(::stat("TEST.EXP", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
  }
}

// A new experiment in a folder the run may not write is refused at the start in the same words, before
// the question whether to create it; nothing is made.
TEST(Startup, NewExperimentInAFolderThatMayNotBeWrittenStopsAtTheStart) {
  const bool root = ::geteuid() == 0;
  if (root && !std::filesystem::exists("/usr/bin/setpriv"))
    GTEST_SKIP() << "no setpriv to run as another user";
  testsupport::ScratchDir dir;
  std::filesystem::create_directory(dir.path() / "ro");
  const std::filesystem::path folder = dir.path() / "ro";
  if (root) {
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  }
  std::filesystem::permissions(folder, std::filesystem::perms(0555));
  const std::vector<std::string> env = {"ZELM_TEST_MODE=NEW"};
  const testsupport::RunResult r =
      root ? testsupport::run("/usr/bin/setpriv",
                              {"--reuid=65534", "--regid=65534", "--clear-groups", STARTUP_DRIVER, "test"},
                              "y\nA title\n", folder, env, 20)
           : drive(folder, {"test"}, "y\nA title\n", env);
  std::filesystem::permissions(folder, std::filesystem::perms(0755));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, " Cannot write TEST.EXP: Permission denied\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(names_in(folder), std::vector<std::string>{});
}

// On a read-only file system (the check of write permission answers EROFS) a run that changes the
// experiment says so at its start, naming the experiment, and changes nothing.
TEST(Startup, ExperimentOnAReadOnlyFileSystemStopsAtTheStart) {
  if (testsupport::tool_path("strace").empty()) GTEST_SKIP() << "strace is not installed";
  for (const std::string mode : {"SHARED", "NEW"}) {
    SCOPED_TRACE(mode);
    testsupport::ScratchDir dir;
    const std::string exp = keyed_file(experiment(6));
    write_file(dir.path() / "TEST.EXP", exp);
    const std::vector<std::string> env = {"ZELM_TEST_MODE=" + mode};
    const std::vector<int> opens = testsupport::traced_calls("faccessat2", "\"TEST.EXP\", W_OK",
                                                             STARTUP_DRIVER, {"test"}, "", dir.path(), env);
    ASSERT_FALSE(opens.empty());
    write_file(dir.path() / "TEST.EXP", exp);
    std::filesystem::remove(dir.path() / "TEST.LST");
    const auto r = testsupport::run_injected("faccessat2", opens.front(), "error=EROFS", STARTUP_DRIVER, {"test"},
                                             "", dir.path(), env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, " Cannot write TEST.EXP: Read-only file system\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir.path() / "TEST.EXP"), exp);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"TEST.EXP"});
  }
}

// The name rules, in the process: command-line argument against the prompt.
TEST(Startup, ExperimentName) {
  struct NameCase {
    std::vector<std::string> argv;
    std::string input;
    std::string name;
    int prompted;
  };
  const std::vector<NameCase> cases = {
      {{"prog", "test.exp", "extra"}, "", "TEST", 0},
      {{"prog", "My.Exp"}, "", "MY", 0},
      {{"prog", "run1 x"}, "", "RUN1", 0},
      {{"prog"}, "  \nabc.exp more\n", "ABC.EXP", 1},
      {{"prog", "  "}, "zz\n", "ZZ", 1},
      // Only the experiment's own name is upper-cased: the folders stay as typed, and ".EXP" is looked
      // for in the experiment's own name.
      {{"prog", "sub/sicor.exp"}, "", "sub/SICOR", 0},
      {{"prog", "/tmp/Work/sicor"}, "", "/tmp/Work/SICOR", 0},
      {{"prog", "runs.exp/a.b/test"}, "", "runs.exp/a.b/TEST", 0},
      {{"prog", "sub/"}, "", "sub/", 0},
      {{"prog"}, "../data/abc.exp more\n", "../data/ABC.EXP", 1},
  };
  for (const auto& c : cases) {
    std::vector<char*> argv;
    for (const auto& a : c.argv) argv.push_back(const_cast<char*>(a.c_str()));
    runtime::set_command_line(static_cast<int>(argv.size()), argv.data());
    testsupport::ScratchDir dir;
    write_file(dir.path() / "in", c.input);
    std::FILE* in = std::fopen("in", "r");
    std::FILE* out = std::tmpfile();
    runtime::rtermdat = runtime::Rtermdat{};
    runtime::units().set_terminal(in, out);
    std::string name;
    std::string directory;
    int length = 0;
    int directory_length = 0;
    int prompted = -1;
    runtime::getexpnam("PROG", name, length, directory, directory_length, prompted);
    runtime::units().set_terminal(nullptr, nullptr);
    std::fclose(in);
    std::fclose(out);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(length, static_cast<int>(c.name.size()));
    EXPECT_EQ(prompted, c.prompted);
    EXPECT_EQ(directory, std::filesystem::current_path().string());
    EXPECT_EQ(directory_length, static_cast<int>(directory.size()));
  }
  runtime::rtermdat = runtime::Rtermdat{};
  runtime::set_command_line(0, nullptr);
}

// An experiment named with its folders, in folders of lower-case names, relative and absolute: the run
// opens it there, its listing and a new experiment are made beside it, and it says what a run in that
// folder says.
TEST(Startup, ExperimentNamedWithLowerCaseFolders) {
  const std::string complete = keyed_file(experiment(6));
  struct Case {
    const char* what;
    std::string name;  // "%DIR%" stands for the scratch folder
    std::string mode;
    bool exists;
  };
  const Case cases[] = {
      {"a folder below", "sub/test", "SHARED", true},
      {"an absolute name", "%DIR%/sub/test", "SHARED", true},
      {"a folder below, read only", "./sub/test.exp", "READ", true},
      {"an absolute name, a new experiment", "%DIR%/sub/test", "NEW", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::ScratchDir dir;
    std::filesystem::create_directory(dir.path() / "sub");
    if (c.exists) write_file(dir.path() / "sub/TEST.EXP", complete);
    std::string name = c.name;
    if (const std::size_t at = name.find("%DIR%"); at != std::string::npos) name.replace(at, 5, dir.path().string());
    const auto r = drive(dir.path(), {name}, "y\nA small study\n", {"ZELM_TEST_MODE=" + c.mode});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.err, kStopOk);
    const std::string shown = name.substr(0, name.rfind('/') + 1) + "TEST";
    EXPECT_EQ(r.out, (c.exists ? std::string()
                               : " Experiment - " + shown + " - was not found in directory\n " + dir.path().string() +
                                     "\n Do you wish to create it (Y/<N>)? > The new experiment - " + shown +
                                     " - has been created.\n  Enter a title for this experiment >") +
                         units_line(11, 12));
    if (c.exists) EXPECT_EQ(read_file(dir.path() / "sub/TEST.EXP"), complete);
    else EXPECT_EQ(records_of(read_file(dir.path() / "sub/TEST.EXP")).size(), 3u);
    EXPECT_EQ(read_file(dir.path() / "sub/TEST.LST"), " Listing line of the driver\n");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"sub"});
    EXPECT_EQ(names_in(dir.path() / "sub"), (std::vector<std::string>{"TEST.EXP", "TEST.LST"}));
  }
}

// A name whose folder is not there (or is a file) says so, naming the folder as typed, whatever the run
// means to do with the experiment; nothing is made anywhere.
TEST(Startup, ExperimentInAFolderThatIsNotThere) {
  struct Case {
    std::string name;  // "%DIR%" stands for the scratch folder
    std::string folder;
    const char* cause;
  };
  const Case cases[] = {
      {"nosuch/test", "nosuch", "No such file or directory"},
      {"SUB/test", "SUB", "No such file or directory"},
      {"sub/deeper/test", "sub/deeper", "No such file or directory"},
      {"%DIR%/nosuch/test", "%DIR%/nosuch", "No such file or directory"},
      {"file/test", "file", "Not a directory"},
      {"file/more/test", "file/more", "Not a directory"},
  };
  for (const Case& c : cases) {
    for (const char* mode : {"SHARED", "READ", "NEW"}) {
      SCOPED_TRACE(c.name + " " + mode);
      testsupport::ScratchDir dir;
      std::filesystem::create_directory(dir.path() / "sub");
      write_file(dir.path() / "file", "a file\n");
      std::string name = c.name;
      std::string folder = c.folder;
      for (std::string* text : {&name, &folder})
        if (const std::size_t at = text->find("%DIR%"); at != std::string::npos) text->replace(at, 5, dir.path().string());
      const auto r = drive(dir.path(), {name}, "y\nA title\n", {"ZELM_TEST_MODE=" + std::string(mode)});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, " *** ERROR - Cannot open the folder " + folder + " of the experiment " +
                           name.substr(0, name.rfind('/') + 1) + "TEST: " + c.cause + " ***\n");
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"file", "sub"}));
      EXPECT_EQ(names_in(dir.path() / "sub"), std::vector<std::string>{});
    }
  }
}

// A read of the experiment that fails while it is loaded is no end of the file: the run stops before
// anything is written, names the file, and the file stays as it was (no "upgrade" of a current file
// found without its version record, no "incomplete" file). An interrupted read is made again.
TEST(Startup, FailedReadWhileTheExperimentIsLoaded) {
  if (testsupport::tool_path("strace").empty()) GTEST_SKIP() << "strace is not installed";
  const std::string complete = keyed_file(experiment(6));
  testsupport::ScratchDir dir;
  write_file(dir.path() / "TEST.EXP", complete);
  const testsupport::RunResult clean = drive(dir.path(), {"test"}, "", {});
  ASSERT_EQ(clean.status, 0) << clean.out;
  const std::string listing = read_file(dir.path() / "TEST.LST");
  // The load for reading, then the load for changing it.
  const std::vector<int> reads =
      testsupport::traced_calls("pread64", "TEST.EXP>", STARTUP_DRIVER, {"test"}, "", dir.path());
  ASSERT_GE(reads.size(), 2u);
  for (const int nth : reads) {
    for (const char* error : {"EIO", "EDQUOT", "EINTR"}) {
      SCOPED_TRACE(std::string(error) + " at pread64 " + std::to_string(nth));
      write_file(dir.path() / "TEST.EXP", complete);
      write_file(dir.path() / "TEST.LST", listing);
      const testsupport::RunResult r = testsupport::run_injected("pread64", nth, std::string("error=") + error,
                                                                 STARTUP_DRIVER, {"test"}, "", dir.path());
      EXPECT_EQ(read_file(dir.path() / "TEST.EXP"), complete);
      if (std::string(error) == "EINTR") {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, clean.out);
        continue;
      }
      const std::string reason = std::string(error) == "EIO" ? "Input/output error" : "Disk quota exceeded";
      const int code = std::string(error) == "EIO" ? 5 : 122;
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, runtime::fmt("(A,I4,A)", {" Input/output error #", code, " on unit 11"}) +
                           "\n Cannot read TEST.EXP: " + reason + "\n");
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(read_file(dir.path() / "TEST.LST"), listing);
    }
  }
}

}  // namespace

// A run started with its standard descriptors closed (0, 1 and 2, or the input and output only): no
// file of the run is given one of them, so nothing meant for the terminal reaches the experiment, its
// lock or the listing; the terminal text fails as any write to a closed standard output does (status 1,
// said on the standard error when that is open, the listing's part taken back).
TEST(Startup, RunWithTheStandardDescriptorsClosed) {
  const std::string exp = keyed_file(experiment(6));
  struct Case {
    const char* what;
    bool error_open;
  };
  for (const Case& c : {Case{"0, 1 and 2 closed", false}, Case{"0 and 1 closed", true}}) {
    SCOPED_TRACE(c.what);
    testsupport::ScratchDir dir;
    write_file("TEST.EXP", exp);
    write_file("TEST.LST", " An earlier run\n");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(0);
      ::close(1);
      if (c.error_open) {
        const int err = ::open("ERR.TXT", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (err < 0 || ::dup2(err, 2) != 2) ::_exit(99);
      } else {
        ::close(2);
      }
      ::execl(STARTUP_DRIVER, STARTUP_DRIVER, "test", static_cast<char*>(nullptr));
      ::_exit(98);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(read_file("TEST.EXP"), exp);
    EXPECT_EQ(read_file("TEST.LST"), " An earlier run\n");
    EXPECT_FALSE(std::filesystem::exists("TEST.LCK"));
    if (c.error_open) {
      // (What the files are is said there too: the listing gets nothing of the run.)
      EXPECT_EQ(read_file("ERR.TXT"),
                " Cannot write the standard output: Bad file descriptor\n Nothing of this run is added to TEST.LST\n");
    }
  }
}

// Every kind of call a signal may interrupt, interrupted in a run that reads its experiment, compacts it
// into a copy put in place (a rename, its sync and its folder's), appends to its listing and to a table:
// made again (a close is not, its descriptor being gone), the run ends as the clean run, with the same
// status, terminal and files. The first, a middle and the last call of each kind on the run's folder
// (the loader's own reads of the libraries are not the run's).
TEST(Startup, InterruptedCallsChangeNothing) {
  if (testsupport::tool_path("strace").empty()) GTEST_SKIP() << "strace is not installed";
  const std::string complete = keyed_file(experiment(6));
  const std::string listing_old = " An earlier run\n";
  const std::string data = "a line of data\nand another\n";
  testsupport::ScratchDir dir;
  const std::vector<std::string> env = {"ZELM_TEST_COPY=KEEP", "ZELM_TEST_STEPS=LRT"};
  const auto lay_out = [&] {
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      std::filesystem::remove_all(e.path());
    write_file(dir.path() / "TEST.EXP", complete);
    write_file(dir.path() / "TEST.LST", listing_old);
    write_file(dir.path() / "DATA.TXT", data);
  };
  const auto files = [&] {
    std::map<std::string, std::string> held;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      held[e.path().filename().string()] = read_file(e.path());
    return held;
  };
  lay_out();
  const testsupport::RunResult clean = drive(dir.path(), {"test"}, "", env);
  ASSERT_EQ(clean.status, 0) << clean.out;
  const auto clean_files = files();
  ASSERT_TRUE(clean_files.count("TEST.TBL")) << clean.out;
  for (const char* call :
       {"read", "pread64", "write", "pwrite64", "lseek", "fsync", "fdatasync", "ftruncate", "fchmod", "flock",
        "openat", "rename", "renameat", "renameat2", "linkat", "unlinkat", "close"}) {
    lay_out();
    const std::vector<int> made =
        testsupport::traced_calls(call, dir.path().string(), STARTUP_DRIVER, {"test"}, "", dir.path(), env);
    std::vector<int> chosen;
    if (!made.empty()) chosen = {made.front(), made[made.size() / 2], made.back()};
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    for (const int nth : chosen) {
      SCOPED_TRACE(std::string(call) + " " + std::to_string(nth) + " of " + std::to_string(made.size()));
      lay_out();
      const testsupport::RunResult r =
          testsupport::run_injected(call, nth, "error=EINTR", STARTUP_DRIVER, {"test"}, "", dir.path(), env);
      EXPECT_EQ(r.status, clean.status);
      EXPECT_EQ(r.out, clean.out);
      EXPECT_EQ(files(), clean_files);
    }
  }
}

// The one place that makes a call again: as long as it says EINTR, and no longer; any other result or
// error is the call's own.
TEST(Startup, AgainMakesAnInterruptedCallAgainOnly) {
  struct Case {
    std::vector<std::pair<long, int>> answers;  // what the call returns and the errno it leaves, in turn
    long result;
    int error;
    std::size_t calls;
  };
  const std::vector<Case> cases = {
      {{{5, 0}}, 5, 0, 1},
      {{{-1, EINTR}, {-1, EINTR}, {7, 0}}, 7, 0, 3},
      {{{-1, EINTR}, {-1, EIO}}, -1, EIO, 2},
      {{{-1, ENOSPC}, {3, 0}}, -1, ENOSPC, 1},
      {{{-1, EINTR}, {0, 0}}, 0, 0, 2},
  };
  for (const Case& c : cases) {
    std::size_t made = 0;
    const long r = runtime::again([&] {
      const auto& [result, error] = c.answers.at(made++);
      errno = error;
      return result;
    });
    EXPECT_EQ(r, c.result);
    if (c.result == -1) {
      EXPECT_EQ(errno, c.error);
    }
    EXPECT_EQ(made, c.calls);
  }
}
