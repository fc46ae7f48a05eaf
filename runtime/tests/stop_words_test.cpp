// What a stop says, in words, beyond the error's own text, end to end through the start-up driver: a link
// of the path that the shared-folder rule does not follow is named as the user gave the path, with its
// owner; what is no file at a name where only a file will do is named for what it is; a run stopped by a
// full device says what the files it was writing now are.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "runtime/tests/experiment_fixture.h"
#include "runtime/tests/fifo_reader.h"
#include "runtime/files/file_door.h"
#include "testsupport/no_file.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::write_file;

// An experiment the driver starts up on.
const std::string kExperiment = testsupport::keyed_file(
    {testsupport::record("     VERSION", "    6"), testsupport::record("ZZZZZZZZZZZZ", "  Last EXP file record")});

constexpr uid_t kOther = 65534;

std::string user_name(uid_t uid) {
  const struct passwd* entry = ::getpwuid(uid);
  return entry ? entry->pw_name : "uid " + std::to_string(uid);
}

// NAME.NEW, the compaction's copy, taken by what is no file: the run stops naming it, says what it is,
// and leaves it and the experiment as they were.
TEST(StopWords, WhatIsNoFileAtNameNewIsSaidForWhatItIs) {
  for (const testsupport::NoFileKind& c : testsupport::no_file_kinds_at_fixed_names()) {
    const std::string kind = c.kind;
    SCOPED_TRACE(kind);
    testsupport::ScratchDir dir;
    write_file(dir.path() / "TEST.EXP", kExperiment);
    const std::string at = (dir.path() / "TEST.NEW").string();
    ASSERT_TRUE(testsupport::make_no_file(at, kind));
    const testsupport::Node before = testsupport::node_at(at);
    ASSERT_NE(before.kind, 0u);
    const auto r = testsupport::run(STARTUP_DRIVER, {"test"}, "", dir.path(),
                                    {"ZELM_TEST_COPY=KEEP", "ZELM_TEST_LISTING=TERM"}, 20);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(" TEST.NEW: " + std::string(c.error) + "\n TEST.NEW is " + kind +
                         ", not a file; it stays as it is\n The experiment file TEST.EXP is unchanged\n"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(testsupport::node_at(at) == before);
    EXPECT_EQ(read_file(dir.path() / "TEST.EXP"), kExperiment);
  }
}

// In a folder that is sticky and writable by others (as /tmp), another user's link on the way to the
// experiment is not followed: the run stops at its lock, and a line of its own names the link as the user
// gave the path, with its owner (or the user's own link that leads to it). Nothing is made through it.
TEST(StopWords, LinkNotFollowedIsNamedAsTheUserGaveIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make another user's link";
  struct Case {
    const char* experiment;  // as the user names it
    const char* lock;        // the lock file the message names
    std::string said;        // the line that follows the message
  };
  const std::string of_other = " is another user's link (" + user_name(kOther) + ") in a shared folder; it is not followed\n";
  const Case cases[] = {
      {"SUB/test", "SUB/TEST.LCK", " SUB" + of_other},
      {"SHARED/SUB/test", "SHARED/SUB/TEST.LCK", " SHARED/SUB" + of_other},
      // (The user's own link is followed: the lock is beside the experiment that it leads to.)
      {"MINE/test", "SUB/TEST.LCK", " SUB" + of_other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.experiment);
    testsupport::ScratchDir dir;
    const fs::path shared = dir.path() / "SHARED";
    fs::create_directory(shared);
    fs::permissions(dir.path(), fs::perms::all | fs::perms::sticky_bit);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    fs::create_directory(dir.path() / "REAL");
    write_file(dir.path() / "REAL/TEST.EXP", kExperiment);
    for (const fs::path& folder : {dir.path(), shared}) {
      ASSERT_EQ(::symlink((dir.path() / "REAL").c_str(), (folder / "SUB").c_str()), 0);
      ASSERT_EQ(::lchown((folder / "SUB").c_str(), kOther, kOther), 0);
    }
    ASSERT_EQ(::symlink("SUB", (dir.path() / "MINE").c_str()), 0);
    const auto r = testsupport::run(STARTUP_DRIVER, {c.experiment}, "", dir.path(), {"ZELM_TEST_LISTING=TERM"}, 20);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out, " *** ERROR - Cannot lock the experiment with " + std::string(c.lock) +
                         ": Permission denied ***\n" + c.said);
    EXPECT_EQ(read_file(dir.path() / "REAL/TEST.EXP"), kExperiment);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path() / "REAL")) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"TEST.EXP"});
  }
}

// The words for a refused name, by what is there and the error that refused it: only what is no file,
// or a link not followed, gets a line (a folder whether it was to be read or written); the name is said
// as given, "leads to" where a link leads there.
TEST(StopWords, RefusedNameInWordsByWhatIsThere) {
  testsupport::ScratchDir dir;
  ASSERT_EQ(::mkfifo("PIPE", 0600), 0);
  ASSERT_TRUE(testsupport::make_socket("SOCKET"));
  fs::create_directory("FOLDER");
  write_file("FILE", "x");
  ASSERT_EQ(::symlink("SOCKET", "LINK"), 0);
  ASSERT_EQ(::symlink("FOLDER", "TO_FOLDER"), 0);
  struct Case {
    const char* name;
    int error;
    std::string said;
  };
  const std::string stays = ", not a file; it stays as it is";
  const Case cases[] = {
      {"PIPE", EEXIST, " PIPE is a named pipe (FIFO)" + stays},
      {"PIPE", EOPNOTSUPP, " PIPE is a named pipe (FIFO)" + stays},
      {"PIPE   ", EEXIST, " PIPE is a named pipe (FIFO)" + stays},
      {"SOCKET", ENXIO, " SOCKET is a socket" + stays},
      {"LINK", ENXIO, " LINK leads to a socket" + stays},
      {"FOLDER", EISDIR, " FOLDER is a folder" + stays},
      {"TO_FOLDER", EISDIR, " TO_FOLDER leads to a folder" + stays},
      {"FILE", EEXIST, ""},
      {"MISSING", EEXIST, ""},
      {"PIPE", EIO, ""},
      {"FILE", EACCES, ""},  // no link on the way: the system's own refusal
      {"FOLDER/FILE", EACCES, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::strerror(c.error));
    EXPECT_EQ(runtime::refused_name_in_words(c.name, c.error), c.said);
  }
  if (::geteuid() != 0) return;  // another user's link needs root
  fs::create_directory("SHARED");
  fs::permissions("SHARED", fs::perms::all | fs::perms::sticky_bit);
  ASSERT_EQ(::symlink((dir.path() / "FOLDER").c_str(), "SHARED/SUB"), 0);
  ASSERT_EQ(::lchown("SHARED/SUB", kOther, kOther), 0);
  ASSERT_EQ(::symlink("SHARED/SUB", "MINE"), 0);
  const std::string of_other = " is another user's link (" + user_name(kOther) + ") in a shared folder; it is not followed";
  EXPECT_EQ(runtime::refused_name_in_words("SHARED/SUB/TEST.LCK", EACCES), " SHARED/SUB" + of_other);
  EXPECT_EQ(runtime::refused_name_in_words("SHARED/SUB", EACCES), " SHARED/SUB" + of_other);
  EXPECT_EQ(runtime::refused_name_in_words("MINE/TEST.LCK", EACCES),
            " MINE leads to another user's link in a shared folder; it is not followed");
  EXPECT_EQ(runtime::refused_name_in_words("SHARED/SUB/TEST.LCK", EEXIST), "");
  // Another user's file, FIFO or link at the name itself: whose it is, and that it stays (a link is not
  // followed); the runner's own is the system's refusal.
  write_file("SHARED/OUT.cif", "x");
  ASSERT_EQ(::chown("SHARED/OUT.cif", kOther, kOther), 0);
  ASSERT_EQ(::mkfifo("SHARED/PLOTFL.TMP", 0600), 0);
  ASSERT_EQ(::chown("SHARED/PLOTFL.TMP", kOther, kOther), 0);
  ASSERT_EQ(::symlink("/dev/null", "SHARED/TEST.LCK"), 0);
  ASSERT_EQ(::lchown("SHARED/TEST.LCK", kOther, kOther), 0);
  write_file("SHARED/MINE.cif", "x");
  ASSERT_EQ(::chown("FILE", kOther, kOther), 0);
  const std::string in_shared = " (" + user_name(kOther) + ") in a shared folder; ";
  EXPECT_EQ(runtime::refused_name_in_words("SHARED/OUT.cif", EPERM),
            " SHARED/OUT.cif is another user's file" + in_shared + "it stays as it is");
  EXPECT_EQ(runtime::refused_name_in_words("SHARED/PLOTFL.TMP", EPERM),
            " SHARED/PLOTFL.TMP is another user's named pipe (FIFO)" + in_shared + "it stays as it is");
  EXPECT_EQ(runtime::refused_name_in_words("SHARED/TEST.LCK", EPERM),
            " SHARED/TEST.LCK is another user's link" + in_shared + "it is not followed");
  EXPECT_EQ(runtime::refused_name_in_words("SHARED/MINE.cif", EPERM), "");
  // Outside a shared folder, another user's file (which a run never removes) is said so too.
  EXPECT_EQ(runtime::refused_name_in_words("FILE", EPERM),
            " FILE is another user's file (" + user_name(kOther) + "); it stays as it is");
  EXPECT_EQ(runtime::refused_name_in_words("SHARED/MISSING", EPERM), "");
}

// Another user's link at the lock file's name in a shared folder: the run stops at its lock, and a line
// of its own says whose link it is and that it is not followed; the link stays.
TEST(StopWords, OthersLinkAtTheLockIsNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make another user's link";
  testsupport::ScratchDir dir;
  fs::permissions(dir.path(), fs::perms::all | fs::perms::sticky_bit);
  write_file(dir.path() / "TEST.EXP", kExperiment);
  write_file(dir.path() / "ELSEWHERE", "");
  ASSERT_EQ(::symlink((dir.path() / "ELSEWHERE").c_str(), (dir.path() / "TEST.LCK").c_str()), 0);
  ASSERT_EQ(::lchown((dir.path() / "TEST.LCK").c_str(), kOther, kOther), 0);
  const auto r = testsupport::run(STARTUP_DRIVER, {"test"}, "", dir.path(), {"ZELM_TEST_LISTING=TERM"}, 20);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("TEST.LCK: Operation not permitted ***\n TEST.LCK is another user's link (" +
                       user_name(kOther) + ") in a shared folder; it is not followed\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(fs::is_symlink(dir.path() / "TEST.LCK"));
  EXPECT_EQ(read_file(dir.path() / "TEST.EXP"), kExperiment);
}

// A run stopped by a full device says, once its files are closed, what they now are: a listing or table
// whose part could not be written gets nothing of the run (one the run made goes again), and says so last;
// what it says is what is there.
TEST(StopWords, FullDeviceSaysWhatTheFilesNowAre) {
  if (testsupport::tool_path("strace").empty()) GTEST_SKIP() << "strace is not installed";
  struct Case {
    const char* steps;
    const char* traced;  // the call made to fail: its first write whose line holds this
    const char* error;
    bool table_before;   // a table is there before the run (else the run makes it)
    std::string said;    // the end of the terminal's lines
  };
  const std::string listing = " A listing of an earlier run\n";
  const std::string table = " A table of an earlier run\n";
  const Case cases[] = {
      {"LR", ">(deleted)", "ENOSPC", true,
       " Cannot write TEST.LST: No space left on device\n Nothing of this run is added to TEST.LST\n"},
      {"T", "TEST.TBL>", "EDQUOT", true,
       " Cannot write TEST.TBL: Disk quota exceeded\n Nothing of this run is added to TEST.TBL\n"},
      {"T", "TEST.TBL>", "ENOSPC", false,
       " Cannot write TEST.TBL: No space left on device\n TEST.TBL, made by this run, is not kept\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    testsupport::ScratchDir dir;
    const std::vector<std::string> env = {std::string("ZELM_TEST_STEPS=") + c.steps};
    const auto prepare = [&] {
      write_file(dir.path() / "TEST.EXP", kExperiment);
      write_file(dir.path() / "DATA.TXT", " First line of the data\n");
      write_file(dir.path() / "TEST.LST", listing);
      fs::remove(dir.path() / "TEST.TBL");
      if (c.table_before) write_file(dir.path() / "TEST.TBL", table);
    };
    prepare();
    const std::vector<int> calls = testsupport::traced_calls("write", c.traced, STARTUP_DRIVER, {"test"}, "", dir.path(), env);
    ASSERT_FALSE(calls.empty());
    prepare();
    const auto r = testsupport::run_injected("write", calls.front(), std::string("error=") + c.error, STARTUP_DRIVER,
                                             {"test"}, "", dir.path(), env);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(r.out.ends_with(c.said)) << r.out;
    EXPECT_EQ(read_file(dir.path() / "TEST.LST"), listing);
    EXPECT_EQ(fs::exists(dir.path() / "TEST.TBL"), c.table_before);
    if (c.table_before) {
      EXPECT_EQ(read_file(dir.path() / "TEST.TBL"), table);
    }
    EXPECT_EQ(read_file(dir.path() / "TEST.EXP"), kExperiment);
  }
}

// A full device at the last write, sync or close of an output written whole says what became of it as the
// output's open found it (a failed close is noted once its descriptor is gone), last: a new file written
// beside its name is not put in place, and the file there before stays as it was (or none is there); a
// FIFO written where it stands is cut short there. Neither says the other's line.
TEST(StopWords, FullDeviceAtTheLastStepOfAnOutputSaysWhatBecameOfIt) {
  if (testsupport::tool_path("strace").empty()) GTEST_SKIP() << "strace is not installed";
  struct Case {
    const char* syscall;
    const char* traced;  // the call made to fail: one whose traced line holds this
    bool last;           // the last such call, else the first
    const char* before;  // TEST.OUT before the run: a file's text, nullptr none, "FIFO" a named pipe
  };
  const std::string earlier = " The output of an earlier run\n";
  // (The listing, which the run's start made, is said before it: it goes too.)
  const std::string full = " Cannot write TEST.OUT: No space left on device\n TEST.LST, made by this run, is not kept\n";
  const std::string not_placed = full + " The new TEST.OUT is not put in place\n";
  const std::string cut = full + " TEST.OUT is cut short where it stands: what this run wrote into it before the failure stays\n";
  const Case cases[] = {
      // The new file's last write (its close's flush), the close's sync, the sync before the rename, its close.
      {"write", "TEST.OUT.new", true, nullptr},
      {"write", "TEST.OUT.new", true, earlier.c_str()},
      {"fsync", "TEST.OUT.new", false, nullptr},
      {"fsync", "TEST.OUT.new", false, earlier.c_str()},
      {"fsync", "TEST.OUT.new", true, earlier.c_str()},
      {"close", "TEST.OUT.new", false, earlier.c_str()},
      // A FIFO takes the lines where it stands, at the close's flush.
      {"write", "TEST.OUT>", true, "FIFO"},
  };
  for (const Case& c : cases) {
    const bool fifo = c.before && std::string(c.before) == "FIFO";
    SCOPED_TRACE(std::string(c.syscall) + (c.last ? " (last) of " : " (first) of ") + c.traced +
                 (fifo ? ", a FIFO there" : c.before ? ", a file there" : ""));
    testsupport::ScratchDir dir;
    const fs::path out = dir.path() / "TEST.OUT";
    const std::vector<std::string> env = {"ZELM_TEST_STEPS=W"};
    const auto prepare = [&] {
      write_file(dir.path() / "TEST.EXP", kExperiment);
      fs::remove(dir.path() / "TEST.LST");
      fs::remove(out);
      if (fifo) {
        ASSERT_EQ(::mkfifo(out.c_str(), 0600), 0);
      } else if (c.before) {
        write_file(out, c.before);
      }
    };
    prepare();
    std::vector<int> calls;
    {
      std::optional<testsupport::FifoReader> reader;
      if (fifo) reader.emplace(out.string());
      calls = testsupport::traced_calls(c.syscall, c.traced, STARTUP_DRIVER, {"test"}, "", dir.path(), env);
    }
    ASSERT_FALSE(calls.empty());
    prepare();
    std::optional<testsupport::FifoReader> reader;
    if (fifo) reader.emplace(out.string());
    const auto r = testsupport::run_injected(c.syscall, c.last ? calls.back() : calls.front(), "error=ENOSPC",
                                             STARTUP_DRIVER, {"test"}, "", dir.path(), env);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(r.out.ends_with(fifo ? cut : not_placed)) << r.out;
    if (fifo) {
      EXPECT_EQ(reader->got(), "");  // the lines went out at the close's flush, which failed
      EXPECT_EQ(r.out.find("not put in place"), std::string::npos) << r.out;
      continue;
    }
    EXPECT_EQ(r.out.find("cut short"), std::string::npos) << r.out;
    EXPECT_EQ(fs::exists(out), c.before != nullptr);
    if (c.before) {
      EXPECT_EQ(read_file(out), c.before);
    }
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      EXPECT_EQ(entry.path().filename().string().find("TEST.OUT.new"), std::string::npos) << entry.path();
    }
  }
}

// A stop after any failed step of writing (a write, a sync, a rename, the sync of a folder after one) says,
// once every file is closed, what each file the run was writing now is, in the order first opened and the
// failed one last: the experiment keeps the records the run wrote (or holds none of the run's), the
// listing gets nothing of the run (one the run made goes), a new file put in place earlier is in place,
// and the one that failed is not. What it says is what is there.
TEST(StopWords, AFailedStepOfWritingSaysWhatEveryFileTheRunWasWritingIs) {
  if (testsupport::tool_path("strace").empty()) GTEST_SKIP() << "strace is not installed";
  struct Case {
    const char* steps;
    const char* syscall;
    const char* traced;  // the first call whose traced line holds this is made to fail; nullptr: the sync
                         // of the folder after TEST.TWO's rename
    const char* error;
    bool listing_before;  // a listing is there before the run (else the run's start makes it)
    std::string said;     // the end of the terminal's lines
  };
  const std::string kept = " TEST.EXP keeps the records this run wrote before it stopped\n";
  const std::string made = " TEST.LST, made by this run, is not kept\n";
  const std::string nothing_added = " Nothing of this run is added to TEST.LST\n";
  const std::string in_place = " The new TEST.OUT is in place\n";
  const std::string not_placed = " The new TEST.TWO is not put in place\n";
  const Case cases[] = {
      {"LEWX", "fsync", "TEST.TWO.new", "ENOSPC", false,
       " Cannot write TEST.TWO: No space left on device\n" + kept + made + in_place + not_placed},
      {"LEWX", "write", "TEST.TWO.new", "ENOSPC", true,
       " Cannot write TEST.TWO: No space left on device\n" + kept + nothing_added + in_place + not_placed},
      {"LEWX", "renameat", "\"TEST.TWO\")", "EIO", true,
       " Cannot write TEST.TWO: Input/output error\n" + kept + nothing_added + in_place + not_placed},
      {"LE", "pwrite64", "TEST.EXP>", "ENOSPC", true,
       " Cannot write TEST.EXP: No space left on device\n" + nothing_added + " Nothing of this run went into TEST.EXP\n"},
      // In place, its folder not durable: said so at once, and not again.
      {"LEWX", "fsync", nullptr, "EIO", false,
       " The file TEST.TWO is in place, but may not survive a crash of the system\n" + kept + made + in_place},
  };
  const std::string listing = " A listing of an earlier run\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.steps) + ": " + c.syscall + " of " + (c.traced ? c.traced : "the folder"));
    testsupport::ScratchDir dir;
    const std::vector<std::string> env = {std::string("ZELM_TEST_STEPS=") + c.steps};
    const auto prepare = [&] {
      for (const char* name : {"TEST.LST", "TEST.OUT", "TEST.TWO"}) fs::remove(dir.path() / name);
      write_file(dir.path() / "TEST.EXP", kExperiment);
      if (c.listing_before) write_file(dir.path() / "TEST.LST", listing);
    };
    prepare();
    int nth = 0;
    if (c.traced) {
      const std::vector<int> calls = testsupport::traced_calls(c.syscall, c.traced, STARTUP_DRIVER, {"test"}, "", dir.path(), env);
      ASSERT_FALSE(calls.empty());
      nth = calls.front();
    } else {
      nth = testsupport::folder_sync_after_rename("TEST.TWO", STARTUP_DRIVER, {"test"}, "", dir.path(), env);
      ASSERT_GT(nth, 0);
    }
    prepare();
    const auto r = testsupport::run_injected(c.syscall, nth, std::string("error=") + c.error, STARTUP_DRIVER,
                                             {"test"}, "", dir.path(), env);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(r.out.ends_with(c.said)) << r.out;
    // What the lines say is there.
    const bool record_kept = c.said.find(kept) != std::string::npos;
    EXPECT_EQ(read_file(dir.path() / "TEST.EXP").find("A record the driver wrote") != std::string::npos, record_kept);
    if (record_kept) {
      EXPECT_EQ(read_file(dir.path() / "TEST.OUT"), " Output line 1\n Output line 2\n Output line 3\n");
    } else {
      EXPECT_EQ(read_file(dir.path() / "TEST.EXP"), kExperiment);
    }
    EXPECT_EQ(fs::exists(dir.path() / "TEST.TWO"), c.traced == nullptr);
    EXPECT_EQ(fs::exists(dir.path() / "TEST.LST"), c.listing_before);
    if (c.listing_before) {
      EXPECT_EQ(read_file(dir.path() / "TEST.LST"), listing);
    }
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      EXPECT_EQ(entry.path().filename().string().find(".new"), std::string::npos) << entry.path();
    }
  }
}

}  // namespace
