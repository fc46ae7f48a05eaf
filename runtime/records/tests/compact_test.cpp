// Compaction of the experiment file (backups, NAME.NEW, the refusals and failures, runs killed part
// way through) and the conversion of record files of older layouts.
#include "runtime/records/compact.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "runtime/tests/experiment_fixture.h"
#include "runtime/fio.h"
#include "runtime/records/keyed_store.h"
#include "runtime/stop.h"
#include "runtime/files/units.h"
#include "runtime/tests/terminal_fixture.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::keyed_file;
using testsupport::read_file;
using testsupport::record;
using testsupport::records_of;
using testsupport::write_file;

const std::string kDeleted = std::string(12, '~');
const std::string kVersion = record("     VERSION", "    6     Mon Jan  1 00:00:00 2024");
const std::string kTitle = record("      DESCR ", "  Compaction study");
const std::string kEnd = record("ZZZZZZZZZZZZ", "  Last EXP file record");

std::string pad80(std::string s) {
  s.resize(80, ' ');
  return s;
}

// An experiment of n records besides the version, title and end marker, in an order that is not the
// key order, every fifth one deleted.
std::vector<std::string> experiment(int n) {
  std::vector<std::string> lines = {kVersion, kEnd};
  for (int i = n; i >= 1; --i) {
    const std::string key = runtime::fmt("(A,I1,A,I4.4)", {"CRS", i % 9 + 1, "  A", i});
    lines.push_back(i % 5 == 0 ? kDeleted : record(key, runtime::fmt("(A,I6)", {"  value", i})));
  }
  lines.push_back(kTitle);
  return lines;
}

// The live records of a keyed file's bytes in key order (blank-padded to 80).
std::vector<std::string> live_sorted(const std::string& bytes) {
  std::vector<std::string> live;
  for (const std::string& r : records_of(bytes)) {
    if (r.substr(0, 12) != kDeleted) live.push_back(pad80(r));
  }
  std::sort(live.begin(), live.end());
  return live;
}

// What compaction makes of the lines: the version record, then the title and every other live record
// in key order.
std::string compacted(const std::vector<std::string>& lines) {
  std::vector<std::string> rest;
  std::string version;
  for (const auto& l : lines) {
    if (l.substr(0, 12) == kDeleted) continue;
    if (l.substr(0, 12) == "     VERSION") {
      version = l;
    } else {
      rest.push_back(pad80(l));
    }
  }
  std::sort(rest.begin(), rest.end());
  rest.insert(rest.begin(), version);
  return keyed_file(rest);
}

// Frees every store slot and unit a test may leave behind after a stop.
void release_units() {
  for (int u = 11; u <= 90; ++u) {
    runtime::closeisam(u, "KEEP");
    runtime::units().close(u);
  }
}

int open_experiment(const std::string& file) {
  int unit = 20;
  runtime::OpenOptions o;
  o.file = file;
  o.status = "OLD";
  o.access = runtime::Access::direct;
  o.recl = runtime::kKeyedRecordLength;
  EXPECT_EQ(runtime::units().open(unit, o), 0);
  return unit;
}

TEST(Compaction, KeepsBackupAfterTheHighestAndWritesLiveRecordsInKeyOrder) {
  struct Case {
    std::vector<std::string> backups;  // existing before
    std::string status;
    std::string expected_backup;  // "" = none made
  };
  const std::vector<Case> cases = {
      {{}, "KEEP", "TEST.O01"},
      {{"TEST.O01", "TEST.O02", "TEST.O03"}, "KEEP", "TEST.O04"},
      {{"TEST.O01", "TEST.O05"}, "KEEP", "TEST.O06"},
      {{"TEST.O09"}, "KEEP", "TEST.O0A"},
      {{"TEST.OFE"}, "KEEP", "TEST.OFF"},
      {{"TEST.O02"}, "DELETE", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status + " " + c.expected_backup);
    testsupport::ScratchDir dir;
    const auto lines = experiment(40);
    const std::string before = keyed_file(lines);
    write_file("TEST.EXP", before);
    write_file("TEST.NEW",
               "left over from an earlier run that was stopped, longer than one record ......"
               "................................................................");
    for (const auto& b : c.backups) write_file(b, "backup " + b);
    testsupport::Terminal terminal("");
    int unit = open_experiment("TEST.EXP");
    std::string value(68, ' ');
    ASSERT_EQ(runtime::readexp(unit, "CRS2  A0001", value), 0);
    runtime::copyexp(unit, c.status);
    EXPECT_EQ(terminal.output(), "");
    EXPECT_EQ(unit, 20);
    // The file is open again, with a fresh index.
    EXPECT_EQ(runtime::readexp(unit, "      DESCR ", value), 0);
    EXPECT_EQ(value.substr(0, 18), "  Compaction study");
    runtime::closeisam(unit, "KEEP");
    EXPECT_EQ(read_file("TEST.EXP"), compacted(lines));
    EXPECT_FALSE(fs::exists("TEST.NEW"));
    for (const auto& b : c.backups) EXPECT_EQ(read_file(b), "backup " + b);
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(".")) names.insert(e.path().filename().string());
    std::set<std::string> want(c.backups.begin(), c.backups.end());
    want.insert("TEST.EXP");
    if (!c.expected_backup.empty()) {
      want.insert(c.expected_backup);
      EXPECT_EQ(read_file(c.expected_backup), before);
    }
    EXPECT_EQ(names, want);
  }
}

// The compacted file keeps the permission bits of the file it replaces, whatever the umask.
TEST(Compaction, KeepsThePermissionsOfTheExperimentFile) {
  struct Case {
    mode_t mode;
    mode_t umask;
  };
  const Case cases[] = {{0640, 022}, {0600, 022}, {0644, 022}, {0660, 077}, {0664, 0}, {0400, 022}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << "mode " << c.mode << " umask " << c.umask);
    testsupport::ScratchDir dir;
    write_file("TEST.EXP", keyed_file(experiment(10)));
    ASSERT_EQ(::chmod("TEST.EXP", c.mode), 0);
    const mode_t old_umask = ::umask(c.umask);
    testsupport::Terminal terminal("");
    int unit = open_experiment("TEST.EXP");
    runtime::copyexp(unit, "DELETE");
    runtime::closeisam(unit, "KEEP");
    ::umask(old_umask);
    struct stat st {};
    ASSERT_EQ(::stat("TEST.EXP", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.mode);
    EXPECT_EQ(terminal.output(), "");
  }
}

// The refusal ends with the state of the experiment: unchanged, or (for a caller that has written to it
// before the compaction) what the caller has written, and that it is not compacted.
TEST(Compaction, RefusesWhenNoBackupNumberIsLeft) {
  struct Case {
    std::string written;
    std::string state;
  };
  const Case cases[] = {
      {"", " The experiment file TEST.EXP is unchanged\n"},
      {"The reflections are written to TEST.S01",
       " The reflections are written to TEST.S01\n The experiment file TEST.EXP is not compacted\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    testsupport::ScratchDir dir;
    const std::string before = keyed_file(experiment(10));
    write_file("TEST.EXP", before);
    write_file("TEST.OFF", "the last backup");
    testsupport::Terminal terminal("");
    int unit = open_experiment("TEST.EXP");
    try {
      runtime::copyexp(unit, "KEEP", c.written);
      ADD_FAILURE() << "no stop";
    } catch (const runtime::Stop& s) {
      EXPECT_EQ(s.status(), 1);
      EXPECT_EQ(s.text(), "");
    }
    EXPECT_EQ(terminal.output(),
              " **** FATAL ERROR - no backup number is left for the compaction ****\n"
              " Backup TEST.OFF exists: move or delete the backups TEST.O01 to TEST.OFF\n" +
                  c.state);
    release_units();
    EXPECT_EQ(read_file("TEST.EXP"), before);
    EXPECT_EQ(read_file("TEST.OFF"), "the last backup");
    EXPECT_FALSE(fs::exists("TEST.O00"));
    EXPECT_FALSE(fs::exists("TEST.NEW"));
  }
}

TEST(Compaction, FileWithoutTitleCannotBeCompacted) {
  testsupport::ScratchDir dir;
  const std::string before = keyed_file({kVersion, record("CRS1  ABC   ", "x"), kEnd});
  write_file("TEST.EXP", before);
  testsupport::Terminal terminal("");
  int unit = open_experiment("TEST.EXP");
  EXPECT_THROW(runtime::copyexp(unit, "DELETE"), runtime::Stop);
  EXPECT_EQ(
      terminal.output(),
      " **** FATAL ERROR - copy of experiment file failed ****\n Input/output error #   1 on unit 20\n");
  release_units();
  EXPECT_EQ(read_file("TEST.EXP"), before);
  EXPECT_FALSE(fs::exists("TEST.NEW"));
}

// A file of version 0 stays version 0 through the copy and is upgraded when it is opened again.
TEST(Compaction, OldFileIsUpgradedOnTheReopen) {
  testsupport::ScratchDir dir;
  write_file("TEST.EXP", keyed_file({kTitle, record("ZZZZZZZZZZZZ", "  old end"), kDeleted}));
  testsupport::Terminal terminal("");
  int unit = open_experiment("TEST.EXP");
  runtime::copyexp(unit, "KEEP");
  runtime::closeisam(unit, "KEEP");
  EXPECT_EQ(terminal.output(), "The EXP file was converted to version 6\n");
  const auto records = records_of(read_file("TEST.EXP"));
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0], pad80(record("     VERSION", "    6")));
  EXPECT_EQ(records[1], pad80(kTitle));
  EXPECT_EQ(records[2], pad80(record("ZZZZZZZZZZZZ", "  Last record in the file")));
  release_units();
}

// The start-up with mode COPY compacts the file and keeps a backup.
TEST(Compaction, StartupModeCopy) {
  testsupport::ScratchDir dir;
  const auto lines = experiment(12);
  write_file(dir.path() / "TEST.EXP", keyed_file(lines));
  const auto r = testsupport::run(STARTUP_DRIVER, {"test"}, "", dir.path(),
                                  {"ZELM_TEST_MODE=COPY", "ZELM_TEST_LISTING=TERM"}, 20);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, " Listing line of the driver\n Units 11 listing  6 terminal  6\n");
  EXPECT_EQ(read_file(dir.path() / "TEST.EXP"), compacted(lines));
  EXPECT_EQ(read_file(dir.path() / "TEST.O01"), keyed_file(lines));
}

// Kills the driver at every kind of step of a compaction: NAME.EXP is always a complete experiment file
// with every live record, either the old file or the compacted one, and a later run finishes the job.
TEST(Compaction, SurvivesBeingKilledAtAnyStep) {
  constexpr int kRecords = 200;
  const auto lines = experiment(kRecords);
  const std::string before = keyed_file(lines);
  const std::string after = compacted(lines);
  const auto live = live_sorted(before);
  const int copied = static_cast<int>(live.size());  // every live record but the version, plus the title
  std::vector<int> points;
  // The first steps, two in the middle of the copy, and every step from the last records on (the
  // last points let the run finish).
  for (int k = 1; k <= 4; ++k) points.push_back(k);
  for (int k = copied / 3; k < copied - 2; k += copied / 3) points.push_back(k);
  for (int k = copied - 2; k <= copied + 6; ++k) points.push_back(k);
  for (const std::string status : {"KEEP", "DELETE"}) {
    int killed = 0;
    int finished = 0;
    for (const int k : points) {
      SCOPED_TRACE(status + " killed at step " + std::to_string(k));
      testsupport::ScratchDir dir;
      write_file(dir.path() / "TEST.EXP", before);
      const std::vector<std::string> env = {"ZELM_TEST_MODE=READ", "ZELM_TEST_LISTING=TERM",
                                            "ZELM_TEST_COPY=" + status};
      auto crash_env = env;
      crash_env.push_back("ZELM_TEST_CRASH_AT=" + std::to_string(k));
      const auto r = testsupport::run(STARTUP_DRIVER, {"test"}, "", dir.path(), crash_env, 20);
      ASSERT_TRUE(r.status == 128 + 9 || r.status == 0) << r.status << r.out << r.err;
      (r.status == 0 ? finished : killed)++;
      const std::string now = read_file(dir.path() / "TEST.EXP");
      EXPECT_TRUE(now == before || now == after);
      EXPECT_EQ(live_sorted(now), live);
      // A backup, when there is one, is the old file whole.
      if (fs::exists(dir.path() / "TEST.O01")) {
        EXPECT_EQ(read_file(dir.path() / "TEST.O01"), before);
      }
      if (r.status == 0 || (k > 2 && k < copied - 2)) continue;
      // Run again to the end: whatever the killed run left beside the file does not matter.
      const auto again = testsupport::run(STARTUP_DRIVER, {"test"}, "", dir.path(), env, 20);
      EXPECT_EQ(again.status, 0) << again.out;
      EXPECT_EQ(read_file(dir.path() / "TEST.EXP"), after);
      EXPECT_FALSE(fs::exists(dir.path() / "TEST.NEW"));
    }
    EXPECT_GE(killed, status == "KEEP" ? 12 : 11);
    EXPECT_GT(finished, 0);
  }
}

// ---- record layouts and conversion -----------------------------------------------------------------

std::string records80(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const auto& l : lines) bytes += pad80(l);
  return bytes;
}

std::vector<std::string> numbered_lines(int n) {
  std::vector<std::string> lines;
  for (int i = 1; i <= n; ++i) lines.push_back(runtime::fmt("(A,I4,A)", {"BANK", i, " 1.5 2.5"}));
  return lines;
}

std::string text_of(const std::vector<std::string>& lines) {
  std::string t;
  for (const auto& l : lines) t += l + "\n";
  return t;
}

// The rename that puts the compacted copy in NAME.EXP's place fails: the message names what failed and
// says that the experiment is as it was before the compaction (with the backup, when one was made).
TEST(Compaction, FailedReplaceSaysTheExperimentIsAsItWas) {
  if (testsupport::tool_path("strace").empty()) GTEST_SKIP() << "strace is not installed";
  struct Case {
    std::string status;
    std::string said;
  };
  for (const Case& c :
       {Case{"DELETE", " Cannot replace TEST.EXP: Input/output error\n"},
        Case{"KEEP", " Cannot replace TEST.EXP: Input/output error; the backup TEST.O01 was made\n"}}) {
    SCOPED_TRACE(c.status);
    testsupport::ScratchDir dir;
    const std::string before = keyed_file(experiment(12));
    const std::vector<std::string> env = {"ZELM_TEST_COPY=" + c.status, "ZELM_TEST_LISTING=TERM"};
    const std::string renames = "renameat";
    write_file(dir.path() / "TEST.EXP", before);
    const std::vector<int> calls =
        testsupport::traced_calls(renames, "\"TEST.EXP\")", STARTUP_DRIVER, {"test"}, "", dir.path(), env);
    ASSERT_EQ(calls.size(), 1u);
    fs::remove(dir.path() / "TEST.O01");
    write_file(dir.path() / "TEST.EXP", before);
    const auto r = testsupport::run_injected(renames, calls.front(), "error=EIO", STARTUP_DRIVER, {"test"}, "",
                                             dir.path(), env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, " **** FATAL ERROR - compaction failed ****\n" + c.said +
                         " The experiment file TEST.EXP is unchanged\n");
    EXPECT_EQ(read_file(dir.path() / "TEST.EXP"), before);
    EXPECT_FALSE(fs::exists(dir.path() / "TEST.NEW"));
    EXPECT_EQ(fs::exists(dir.path() / "TEST.O01"), c.status == "KEEP");
  }
}

// An experiment file that is a link into another folder (another file system where there is one,
// /dev/shm) is compacted through the link: NAME.NEW is made beside the file itself, the link stays,
// and the backup holds the file as it was (a copy, not a second name of the link).
TEST(Compaction, ThroughALinkIntoAnotherFileSystem) {
  testsupport::ScratchDir dir;
  std::string store = ((fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : dir.path()) / "compact-XXXXXX").string();
  ASSERT_NE(::mkdtemp(store.data()), nullptr);
  const auto lines = experiment(12);
  write_file(fs::path(store) / "TEST.EXP", keyed_file(lines));
  fs::create_symlink(fs::path(store) / "TEST.EXP", dir.path() / "TEST.EXP");
  const auto r = testsupport::run(STARTUP_DRIVER, {"test"}, "", dir.path(),
                                  {"ZELM_TEST_COPY=KEEP", "ZELM_TEST_LISTING=TERM"}, 20);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(fs::is_symlink(dir.path() / "TEST.EXP"));
  EXPECT_EQ(read_file(fs::path(store) / "TEST.EXP"), compacted(lines));
  EXPECT_FALSE(fs::is_symlink(dir.path() / "TEST.O01"));
  EXPECT_EQ(read_file(dir.path() / "TEST.O01"), keyed_file(lines));
  EXPECT_FALSE(fs::exists(dir.path() / "TEST.NEW"));
  EXPECT_FALSE(fs::exists(fs::path(store) / "TEST.NEW"));
  EXPECT_FALSE(fs::exists(fs::path(store) / "TEST.LCK"));
  fs::remove_all(store);
}

// An experiment file with other names (hard links): the compaction replaces the file under its own
// name only, and says that the other names keep the experiment as it was. The names that compaction
// itself gives the file (its backup, one left by a compaction killed before its rename, NAME.CRP) are
// not other names, nor is the backup name that a conversion killed on the way left (RASTOVE.OLD).
TEST(Compaction, SaysThatOtherNamesKeepTheOldExperiment) {
  const std::string one = " **** WARNING - 1 other name (hard link) of TEST.EXP keeps the experiment as it was before the compaction\n";
  const std::string two = " **** WARNING - 2 other names (hard links) of TEST.EXP keep the experiment as it was before the compaction\n";
  struct Case {
    std::string status;
    std::vector<std::string> names;  // second names of TEST.EXP made before the run
    std::string said;
  };
  for (const Case& c : {Case{"KEEP", {}, ""}, Case{"DELETE", {"other/TEST.EXP"}, one},
                        Case{"KEEP", {"other/TEST.EXP"}, one}, Case{"KEEP", {"other/TEST.EXP", "COPY.EXP"}, two},
                        Case{"KEEP", {"TEST.O01"}, ""}, Case{"DELETE", {"TEST.O01", "TEST.CRP"}, ""},
                        Case{"KEEP", {"TEST.O01", "other/TEST.EXP"}, one}, Case{"KEEP", {"RASTOVE.OLD"}, ""},
                        Case{"DELETE", {"RASTOVE.OLD", "other/TEST.EXP"}, one}}) {
    SCOPED_TRACE(c.status + " with " + std::to_string(c.names.size()) + " names");
    testsupport::ScratchDir dir;
    fs::create_directory(dir.path() / "other");
    const auto lines = experiment(12);
    write_file(dir.path() / "TEST.EXP", keyed_file(lines));
    for (const std::string& name : c.names) fs::create_hard_link(dir.path() / "TEST.EXP", dir.path() / name);
    const auto r = testsupport::run(STARTUP_DRIVER, {"test"}, "", dir.path(),
                                    {"ZELM_TEST_COPY=" + c.status, "ZELM_TEST_LISTING=TERM"}, 20);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, c.said + " Listing line of the driver\n Units 11 listing  6 terminal  6\n");
    EXPECT_EQ(read_file(dir.path() / "TEST.EXP"), compacted(lines));
    EXPECT_EQ(fs::hard_link_count(dir.path() / "TEST.EXP"), 1u);
    for (const std::string& name : c.names) EXPECT_EQ(read_file(dir.path() / name), keyed_file(lines)) << name;
  }
}

TEST(ExperimentBase, NameBeforeItsExtension) {
  struct Case {
    const char* file;
    const char* base;
  };
  for (const Case& c : {Case{"TEST.EXP", "TEST"}, Case{"/tmp/dir/ABC.EXP   ", "/tmp/dir/ABC"},
                        Case{"NOEXT", "NOEXT"}, Case{".EXP", ""}})
    EXPECT_EQ(runtime::experiment_base(c.file), c.base) << c.file;
}

TEST(RecordLayout, TellsLayoutsApartBySizeAndLineEnds) {
  struct Case {
    std::string name;
    std::string bytes;
    runtime::RecordLayout layout;
  };
  using L = runtime::RecordLayout;
  // 41 records of 80 bytes are 3280 bytes, a multiple of 82 as well.
  const std::string forty_one = records80(numbered_lines(41));
  // Text lines whose total size is a multiple of both 80 and 82 (3280 bytes).
  std::string text3280;
  while (text3280.size() < 3280 - 41) text3280 += std::string(40, 'x') + "\n";
  text3280 += std::string(3280 - text3280.size() - 1, 'y') + "\n";
  const std::vector<Case> cases = {
      {"82-byte records", keyed_file({"A", "B"}), L::records82},
      {"80-byte records", records80({"A", "B", "C"}), L::records80},
      {"80-byte records, size a multiple of 82", forty_one, L::records80},
      {"text", "a line\nanother\n", L::text},
      {"text, size a multiple of 80 and 82", text3280, L::text},
      {"82-byte records with a bare LF", std::string(80, 'a') + "\n\n", L::text},
      {"empty", "", L::records82},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScratchDir dir;
    write_file("F", c.bytes);
    int error = -1;
    EXPECT_EQ(runtime::record_layout("F", error), c.layout);
    EXPECT_EQ(error, 0);
  }
}

TEST(Opnda, OpensOrConvertsIntoRecordsOf82Bytes) {
  const auto lines = numbered_lines(41);
  const std::string converted =
      " File is apparently unix direct access format\n conversion to DOS direct access scratch attempted\n"
      " Conversion to scratch complete\n Use RASTOVE to avoid this conversion\n";
  const std::string converted_text =
      " File is apparently sequential access format\n conversion to DOS direct access scratch attempted\n"
      " Conversion to scratch complete\n Use RASTOVE to avoid this conversion\n";
  struct Case {
    std::string name;
    std::string bytes;
    std::string messages;
  };
  const std::vector<Case> cases = {
      {"82-byte records", keyed_file(lines), ""},
      {"80-byte records (size a multiple of 82 too)", records80(lines), converted},
      {"text lines", text_of(lines), converted_text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScratchDir dir;
    write_file("DATA.RAW", c.bytes);
    testsupport::Terminal terminal("");
    int unit = 30;
    int error = -5;
    runtime::opnda(unit, "DATA.RAW  ", error);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(terminal.output(), c.messages);
    for (int rec = 1; rec <= 42; ++rec) {
      std::string line(80, ' ');
      const int st = runtime::read_rec(unit, rec, "(A80)", {line});
      if (rec == 42) {
        EXPECT_NE(st, 0);
      } else {
        EXPECT_EQ(st, 0);
        EXPECT_EQ(line, pad80(lines[static_cast<std::size_t>(rec - 1)]));
      }
    }
    runtime::units().close(unit);
    EXPECT_EQ(read_file("DATA.RAW"), c.bytes);
  }
  testsupport::ScratchDir dir;
  testsupport::Terminal terminal("");
  int unit = 30;
  int error = 0;
  runtime::opnda(unit, "MISSING.RAW", error);
  EXPECT_NE(error, 0);
  EXPECT_FALSE(runtime::units().is_open(unit));
}

TEST(Opnda, TextLinesArePaddedOrCut) {
  testsupport::ScratchDir dir;
  write_file("DATA.RAW", "short\r\n" + std::string(85, 'L') + "\nlast line without end");
  testsupport::Terminal terminal("");
  int unit = 0;
  int error = 0;
  runtime::opnda(unit, "DATA.RAW", error);
  ASSERT_EQ(error, 0);
  const std::vector<std::string> want = {pad80("short"), std::string(80, 'L'),
                                         pad80("last line without end")};
  for (int rec = 1; rec <= 3; ++rec) {
    std::string bytes;
    ASSERT_EQ(runtime::units().read_direct(unit, rec, bytes), 0);
    EXPECT_EQ(bytes, want[static_cast<std::size_t>(rec - 1)] + "\r\n");
  }
  runtime::units().close(unit);
}

// A file that is not a regular file (a pipe here, a device alike) has no size to tell records by and
// may have no end: its layout is text, told without reading it (a pipe that nobody writes is not even
// opened), and opnda reads it once as a stream of lines. A stream without end stops the run, naming the
// file, by the length of a line when no line ends, by the count of records when lines do end; the
// scratch copy never grows past kMaxStreamRecords records.
TEST(Opnda, StreamWithoutEndStopsTheRunNamingTheFile) {
  testsupport::ScratchDir dir;
  ASSERT_EQ(::mkfifo("FIFO.RAW", 0600), 0);
  int error = -1;
  EXPECT_EQ(runtime::record_layout("FIFO.RAW", error), runtime::RecordLayout::text);
  EXPECT_EQ(error, 0);
  struct Case {
    const char* name;
    std::string chunk;  // written again and again
    std::string said;
  };
  const Case cases[] = {
      {"no line end", std::string(4096, '\0'), " Line 1 of FIFO.RAW runs past 1048576 characters\n"},
      {"short lines", std::string(79, 'x') + "\n", " Cannot copy FIFO.RAW: it runs past 1048576 records\n"},
  };
  ::signal(SIGPIPE, SIG_IGN);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The writer goes on until the reader is gone.
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      const int fd = ::open("FIFO.RAW", O_WRONLY);
      std::string block;
      while (block.size() < 65536) block += c.chunk;
      while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
      }
      ::_exit(0);
    }
    testsupport::Terminal terminal("");
    int unit = 0;
    try {
      runtime::opnda(unit, "FIFO.RAW", error);
      ADD_FAILURE() << "no stop";
    } catch (const runtime::Stop& s) {
      EXPECT_EQ(s.status(), 1);
    }
    release_units();
    int status = 0;
    EXPECT_EQ(::waitpid(writer, &status, 0), writer);
    const std::string out = terminal.output();
    EXPECT_NE(out.find(c.said), std::string::npos) << out.substr(0, 2000);
    EXPECT_EQ(out.find("Conversion to scratch complete"), std::string::npos);
  }
  ::signal(SIGPIPE, SIG_DFL);
}

TEST(Copyda, RebuildsTheFileAndKeepsTheOldOneAsCrp) {
  const std::vector<std::string> lines = {kVersion, kTitle, kEnd};
  struct Case {
    std::string name;
    std::string bytes;
    std::string kind;
  };
  const std::vector<Case> cases = {
      {"80-byte records", records80(lines), "unix direct access"},
      {"text lines", text_of(lines), "sequential access"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScratchDir dir;
    write_file("TEST.EXP", c.bytes);
    write_file("TEST.CRP", "an older one");
    testsupport::Terminal terminal("");
    int error = -1;
    runtime::copyda("TESTXYZ", 4, error);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(terminal.output(),
              "\n File TEST.EXP Renamed to TEST.CRP\n\n File is apparently " + c.kind +
                  " format\n conversion to DOS direct access attempted\n Conversion complete\n");
    EXPECT_EQ(read_file("TEST.CRP"), c.bytes);
    EXPECT_EQ(read_file("TEST.EXP"), keyed_file(lines));
    EXPECT_FALSE(fs::exists("TEST.NEW"));
  }
}

// The rebuild replaces the file under its name; another name (a hard link) keeps the file as it was, and
// the run says so. NAME.CRP, the rebuild's own second name, is no other name.
TEST(Copyda, SaysThatAnotherNameKeepsTheOldFile) {
  testsupport::ScratchDir dir;
  const std::vector<std::string> lines = {kVersion, kTitle, kEnd};
  write_file("TEST.EXP", records80(lines));
  fs::create_directory("other");
  fs::create_hard_link("TEST.EXP", "other/TEST.EXP");
  testsupport::Terminal terminal("");
  int error = -1;
  runtime::copyda("TEST", 4, error);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(terminal.output(),
            "\n File TEST.EXP Renamed to TEST.CRP\n\n File is apparently unix direct access format\n"
            " conversion to DOS direct access attempted\n Conversion complete\n"
            " **** WARNING - 1 other name (hard link) of TEST.EXP keeps the experiment as it was before the"
            " conversion\n");
  EXPECT_EQ(read_file("TEST.EXP"), keyed_file(lines));
  EXPECT_EQ(read_file("other/TEST.EXP"), records80(lines));
}

// The experiment-file editor's start-up rebuilds an incomplete file of 80-byte records.
TEST(Copyda, EditorStartupReformatsEightyByteRecords) {
  testsupport::ScratchDir dir;
  const std::vector<std::string> lines = {kVersion, kTitle, kEnd};
  write_file(dir.path() / "TEST.EXP", records80(lines));
  const auto r = testsupport::run(STARTUP_DRIVER, {"test"}, "y\n", dir.path(),
                                  {"ZELM_TEST_PROGRAM=TARVEK", "ZELM_TEST_LISTING=TERM"}, 20);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out,
            " *** ERROR - Experiment file is incomplete ***\n"
            " Cannot read TEST.EXP: its records are 80 bytes long, without line ends\n"
            " Do you wish to try reformatting it (Y/<N>)? >\n"
            " File TEST.EXP Renamed to TEST.CRP\n\n File is apparently unix direct access format\n"
            " conversion to DOS direct access attempted\n Conversion complete\n Listing line of the driver\n"
            " Units 11 listing  6 terminal  6\n");
  EXPECT_EQ(read_file(dir.path() / "TEST.EXP"), keyed_file(lines));
  EXPECT_EQ(read_file(dir.path() / "TEST.CRP"), records80(lines));
}

}  // namespace

namespace {

TEST(SameFile, ComparesIdentityNotNames) {
  testsupport::ScratchDir dir;
  write_file("A.DAT", "a");
  write_file("B.DAT", "a");
  fs::create_hard_link("A.DAT", "C.DAT");
  fs::create_directory("SUB");
  EXPECT_TRUE(runtime::same_file("A.DAT", "./A.DAT  "));
  EXPECT_TRUE(runtime::same_file("A.DAT", "C.DAT"));
  EXPECT_TRUE(runtime::same_file("SUB/../A.DAT", "A.DAT"));
  EXPECT_FALSE(runtime::same_file("A.DAT", "B.DAT"));
  EXPECT_FALSE(runtime::same_file("A.DAT", "MISSING.DAT"));
  EXPECT_FALSE(runtime::same_file("MISSING.DAT", "MISSING.DAT"));
}

// Every layout becomes the same 82-byte records, in place; a source that cannot be read changes nothing.
TEST(Rebuild82, EveryLayoutInPlace) {
  const std::vector<std::string> lines = {"FIRST", std::string(80, 'x'), "", "LAST"};
  std::string text82;
  for (const auto& l : lines) text82 += pad80(l) + "\r\n";
  std::string long_text;
  for (const auto& l : lines) long_text += l + (l.size() == 80 ? "tail cut" : "") + "\n";
  const struct {
    const char* name;
    std::string bytes;
    runtime::RecordLayout layout;
  } cases[] = {
      {"82-byte records", text82, runtime::RecordLayout::records82},
      {"80-byte records", records80(lines), runtime::RecordLayout::records80},
      {"text lines", long_text, runtime::RecordLayout::text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScratchDir dir;
    write_file("F.DAT", c.bytes);
    int error = -1;
    ASSERT_EQ(runtime::record_layout("F.DAT", error), c.layout);
    ASSERT_EQ(error, 0);
    int records = 0;
    EXPECT_EQ(runtime::rebuild82("F.DAT", c.layout, "F.DAT", "F.TMP", records), 0);
    EXPECT_EQ(records, 4);
    EXPECT_EQ(read_file("F.DAT"), text82);
    EXPECT_FALSE(fs::exists("F.TMP"));
  }
  testsupport::ScratchDir dir;
  int records = 0;
  EXPECT_NE(runtime::rebuild82("MISSING", runtime::RecordLayout::text, "F.DAT", "F.TMP", records), 0);
  EXPECT_FALSE(fs::exists("F.DAT"));
  EXPECT_FALSE(fs::exists("F.TMP"));
}

}  // namespace
