// The listing of a run that ends unfinished, end to end: the start-up driver runs in a scratch
// directory, a call on the listing, its part or a file read is made to fail (strace's fault injection),
// and the listing afterwards is checked against what it held before the run. A failed read, or a failed
// write of another file the run writes, keeps nothing of the run's part; an empty listing the run
// created goes again on every stop; a listing that cannot be opened is named.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "runtime/tests/experiment_fixture.h"
#include "runtime/fio.h"
#include "testsupport/testsupport.h"

namespace {

using testsupport::keyed_file;
using testsupport::read_file;
using testsupport::record;
using testsupport::write_file;

const std::string kExperiment =
    keyed_file({record("     VERSION", "    6"), record("      DESCR ", "  A small study"),
                record(" EXPR NPHAS ", "    1    0    0    0    0    0    0    0    0"),
                record("ZZZZZZZZZZZZ", "  Last EXP file record")});
const std::string kOldListing = " A listing of an earlier run\n";
const std::string kData = " First line of the data\n Second line of the data\n";
const std::string kLine = " Listing line of the driver\n";

// The listing, or nullopt when there is none.
std::optional<std::string> listing(const std::filesystem::path& dir) {
  if (!std::filesystem::exists(dir / "TEST.LST")) return std::nullopt;
  return read_file(dir / "TEST.LST");
}

// The directory before a run: the experiment, the data, and the listing before it (nullopt: none).
void prepare(const std::filesystem::path& dir, const std::optional<std::string>& before) {
  write_file(dir / "TEST.EXP", kExperiment);
  write_file(dir / "DATA.TXT", kData);
  std::filesystem::remove(dir / "TEST.LST");
  std::filesystem::remove(dir / "TEST.TBL");
  if (before) write_file(dir / "TEST.LST", *before);
}

std::string shown(const std::optional<std::string>& file) {
  return file ? "\"" + *file + "\"" : std::string("(none)");
}

struct Case {
  std::string name;
  std::optional<std::string> before;  // the listing before the run (nullopt: none)
  std::string steps;                  // the driver's steps after the start-up
  std::string syscall;                // the call made to fail ("": none)
  std::string traced;                 // text of the traced line that picks the call (its first one)
  std::string inject;                 // strace's inject= for it
  std::string said;                   // a line the run must print
  std::optional<std::string> after;   // the listing after the run (nullopt: none)
};

// The call of syscall whose traced line holds text first (0 when there is none), in a clean run.
int first_call(const Case& c, const std::filesystem::path& dir, const std::vector<std::string>& env) {
  const std::vector<int> calls = testsupport::traced_calls(c.syscall, c.traced, STARTUP_DRIVER, {"test"}, "", dir, env);
  return calls.empty() ? 0 : calls.front();
}

TEST(UnfinishedRun, ListingIsAsBeforeOrHoldsOnlyWhatWasReadWhole) {
  if (testsupport::tool_path("strace").empty()) GTEST_SKIP() << "strace is not installed";
  // The part of a run is gathered in a nameless file of the listing's folder, shown as "#inode>(deleted)".
  const std::string part = ">(deleted)";
  const std::vector<Case> cases = {
      {"read fails, no listing before", std::nullopt, "LRL", "read", "DATA.TXT>", "error=EIO",
       " Cannot read DATA.TXT: Input/output error", std::nullopt},
      {"read fails, listing before", kOldListing, "LRL", "read", "DATA.TXT>", "error=EIO",
       " Cannot read DATA.TXT: Input/output error", kOldListing},
      {"read fails before anything is listed", std::nullopt, "RL", "read", "DATA.TXT>", "error=EDQUOT",
       " Cannot read DATA.TXT: Disk quota exceeded", std::nullopt},
      {"field that cannot be read, nothing listed", std::nullopt, "B", "", "", "",
       " *** ERROR - Cannot read \"x\" with the format (I5) ***", std::nullopt},
      {"field that cannot be read, listing before", kOldListing, "B", "", "", "",
       " *** ERROR - Cannot read \"x\" with the format (I5) ***", kOldListing},
      {"unfinished stop, nothing listed", std::nullopt, "S", "", "", "", "", std::nullopt},
      {"unfinished stop, listing before", kOldListing, "S", "", "", "", "", kOldListing},
      // Nothing failed to be read: the part of an unfinished run is the record of what it did.
      {"unfinished stop after a listed line", std::nullopt, "LRS", "", "", "", "", kLine + kData},
      {"listing cannot be created", std::nullopt, "L", "openat", "\"TEST.LST\"", "error=EACCES",
       " Cannot open TEST.LST: Permission denied", std::nullopt},
      {"listing cannot be opened", kOldListing, "L", "openat", "\"TEST.LST\"", "error=EACCES",
       " Cannot open TEST.LST: Permission denied", kOldListing},
      {"part cannot be positioned", std::nullopt, "L", "lseek", part, "error=EIO",
       " Cannot write TEST.LST: Input/output error", std::nullopt},
      {"part cannot be written", kOldListing, "LR", "write", part, "error=ENOSPC",
       " Cannot write TEST.LST: No space left on device", kOldListing},
      {"part cannot be read back", std::nullopt, "LR", "pread64", part, "error=EIO",
       " Cannot write TEST.LST: Input/output error", std::nullopt},
      {"part cannot be closed", kOldListing, "LR", "close", part, "error=EIO",
       " Cannot write TEST.LST: Input/output error", kOldListing},
      // The listing's part goes in first as the units are closed; the table's failure then takes it
      // back, and an empty listing the run created goes, whether its unit was closed then or earlier.
      {"table cannot be added to after the listing's part", kOldListing, "LT", "write", "TEST.TBL>",
       "error=ENOSPC", " Cannot write TEST.TBL: No space left on device", kOldListing},
      {"table cannot be added to, nothing listed", std::nullopt, "T", "write", "TEST.TBL>", "error=ENOSPC",
       " Cannot write TEST.TBL: No space left on device", std::nullopt},
      {"table cannot be added to, listing closed before", std::nullopt, "LCT", "write", "TEST.TBL>",
       "error=EIO", " Cannot write TEST.TBL: Input/output error", std::nullopt},
      {"table cannot be created, listing closed before", kOldListing, "LCT", "openat", "\"TEST.TBL\"",
       "error=EDQUOT", " Cannot open TEST.TBL: Disk quota exceeded", kOldListing},
      // A stop on bad input keeps the part of the listing closed before it; an empty listing the run
      // created and closed goes.
      {"field that cannot be read after the listing was closed", kOldListing, "LCB", "", "", "",
       " *** ERROR - Cannot read \"x\" with the format (I5) ***", kOldListing + kLine},
      {"field that cannot be read after an empty listing was closed", std::nullopt, "CB", "", "", "",
       " *** ERROR - Cannot read \"x\" with the format (I5) ***", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScratchDir dir;
    const std::vector<std::string> env = {"ZELM_TEST_STEPS=" + c.steps};
    auto set_up = [&] { prepare(dir.path(), c.before); };
    set_up();
    testsupport::RunResult r;
    if (c.syscall.empty()) {
      r = testsupport::run(STARTUP_DRIVER, {"test"}, "", dir.path(), env, 20);
    } else {
      const int nth = first_call(c, dir.path(), env);
      ASSERT_GT(nth, 0) << "no " << c.syscall << " of " << c.traced;
      set_up();
      r = testsupport::run_injected(c.syscall, nth, c.inject, STARTUP_DRIVER, {"test"}, "", dir.path(), env);
    }
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    if (!c.said.empty()) {
      EXPECT_NE(r.out.find(c.said + "\n"), std::string::npos) << r.out;
    }
    // The message names the listing, never the nameless file its part was gathered in.
    for (std::size_t at = r.out.find(" Cannot "); at != std::string::npos; at = r.out.find(" Cannot ", at + 1)) {
      EXPECT_EQ(r.out.substr(at, r.out.find('\n', at) - at).find('#'), std::string::npos) << r.out;
    }
    const std::optional<std::string> after = listing(dir.path());
    EXPECT_EQ(after, c.after) << "listing " << shown(after) << ", expected " << shown(c.after);
    // No run here ends with its table: one it created goes again.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "TEST.TBL"));
    EXPECT_EQ(read_file(dir.path() / "TEST.EXP"), kExperiment);
  }
}

// A listing whose part went in: its sync under the lock is what shows a late write failure, while the
// part can still be taken back (the run fails and the listing is as before); a failure of the last close
// after that loses nothing of the part, which is in and durable, and the run ends as it would.
TEST(FinishedRun, ListingIsSyncedBeforeItsLockGoesAndItsLastCloseLosesNothing) {
  if (testsupport::tool_path("strace").empty()) GTEST_SKIP() << "strace is not installed";
  struct Close {
    std::string name;
    std::string syscall;
    int status;
    std::string said;
    std::string after;
  };
  const std::vector<Close> cases = {
      {"sync of the listing fails", "fsync", 1, " Cannot write TEST.LST: Input/output error\n", kOldListing},
      {"last close of the listing fails", "close", 0, "", kOldListing + kLine},
  };
  for (const Close& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScratchDir dir;
    const std::vector<std::string> env = {"ZELM_TEST_STEPS=L"};
    auto set_up = [&] {
      write_file(dir.path() / "TEST.EXP", kExperiment);
      write_file(dir.path() / "TEST.LST", kOldListing);
    };
    set_up();
    // The listing's own descriptor, the last call on it.
    const std::vector<int> calls =
        testsupport::traced_calls(c.syscall, "TEST.LST>", STARTUP_DRIVER, {"test"}, "", dir.path(), env);
    ASSERT_FALSE(calls.empty()) << "no " << c.syscall << " of TEST.LST";
    set_up();
    const testsupport::RunResult r = testsupport::run_injected(c.syscall, calls.back(), "error=EIO", STARTUP_DRIVER,
                                                               {"test"}, "", dir.path(), env);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (c.said.empty()) {
      EXPECT_EQ(r.out.find(" Cannot "), std::string::npos) << r.out;
    } else {
      EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
    }
    EXPECT_EQ(listing(dir.path()), c.after);
    EXPECT_EQ(read_file(dir.path() / "TEST.EXP"), kExperiment);
  }
}

// A write into the part that a signal interrupts is made again: the run ends as the clean run does.
TEST(InterruptedWrite, ListingPartIsWrittenWhole) {
  if (testsupport::tool_path("strace").empty()) GTEST_SKIP() << "strace is not installed";
  struct Case {
    std::string name;
    std::optional<std::string> before;  // the listing before the run (nullopt: none)
    std::string steps;                  // the driver's steps after the start-up
  };
  const std::vector<Case> cases = {
      {"new listing, one line", std::nullopt, "L"},
      {"listing of an earlier run, lines copied", kOldListing, "LR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScratchDir dir;
    const std::vector<std::string> env = {"ZELM_TEST_STEPS=" + c.steps};
    prepare(dir.path(), c.before);
    const testsupport::RunResult clean = testsupport::run(STARTUP_DRIVER, {"test"}, "", dir.path(), env, 20);
    ASSERT_EQ(clean.status, 0) << clean.out << clean.err;
    const std::string listing = read_file(dir.path() / "TEST.LST");
    // The part of a run is gathered in a nameless file of the listing's folder.
    prepare(dir.path(), c.before);
    const std::vector<int> writes =
        testsupport::traced_calls("write", ">(deleted)", STARTUP_DRIVER, {"test"}, "", dir.path(), env);
    ASSERT_FALSE(writes.empty());
    prepare(dir.path(), c.before);
    const testsupport::RunResult r = testsupport::run_injected("write", writes.front(), "error=EINTR", STARTUP_DRIVER,
                                                               {"test"}, "", dir.path(), env);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, clean.out);
    EXPECT_EQ(r.err, clean.err);
    EXPECT_EQ(read_file(dir.path() / "TEST.LST"), listing);
  }
}

}  // namespace

namespace {

// The standard output is a file the run writes: on a full device (its writes fail at the run's last
// flush, after the parts went in) the run fails as after any failed write. Nothing of its parts stays,
// a listing it created goes, and the message goes to the standard error, followed by what each file the
// run was writing now is (the experiment keeps the records the run wrote, an output put in place is).
TEST(StandardOutputFails, NothingOfTheRunsPartsStays) {
  struct Case {
    std::string name;
    std::optional<std::string> before;  // the listing before the run (nullopt: none)
    std::string steps;                  // the driver's steps after the start-up
    std::string said;                   // the standard error after the line naming the failure
  };
  const std::string nothing_added = " Nothing of this run is added to TEST.LST\n";
  const std::string table_gone = " TEST.TBL, made by this run, is not kept\n";
  const std::vector<Case> cases = {
      {"listing of an earlier run and a new table", kOldListing, "LT", nothing_added + table_gone},
      {"new listing closed early, new table", std::nullopt, "LCT",
       " TEST.LST, made by this run, is not kept\n" + table_gone},
      {"listing of an earlier run, lines copied", kOldListing, "LRL", nothing_added},
      {"listing of an earlier run, a record and an output written", kOldListing, "LEW",
       " TEST.EXP keeps the records this run wrote before it stopped\n" + nothing_added +
           " The new TEST.OUT is in place\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScratchDir dir;
    prepare(dir.path(), c.before);
    const testsupport::RunResult r = testsupport::run("/bin/sh", {"-c", "exec \"$0\" test > /dev/full", STARTUP_DRIVER},
                                                      "", dir.path(), {"ZELM_TEST_STEPS=" + c.steps}, 20);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, " Cannot write the standard output: No space left on device\n" + c.said);
    EXPECT_EQ(listing(dir.path()), c.before) << "listing " << shown(listing(dir.path()));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "TEST.TBL"));
    const bool written = c.steps.find('E') != std::string::npos;
    EXPECT_EQ(read_file(dir.path() / "TEST.EXP") == kExperiment, !written);
    EXPECT_EQ(std::filesystem::exists(dir.path() / "TEST.OUT"), c.steps.find('W') != std::string::npos);
  }
}

}  // namespace
