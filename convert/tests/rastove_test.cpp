// RASTOVE end to end: every layout rewritten in place against the independent script, refusals and
// failures that keep the input, and runs killed at every step.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "converter_support.h"
#include "runtime/files/experiment_lock.h"
#include "testsupport/no_file.h"

namespace {

using namespace convert_test;
using testsupport::read_file;
using testsupport::write_file;

const std::string kAsk = " Enter datafile to convert to ZELM format >";

testsupport::RunResult rastove(const fs::path& dir, const std::string& input, const std::vector<std::string>& env = {}) {
  return testsupport::run(RASTOVE_PROGRAM, {}, input, dir, env, 60);
}

// Text lines (blanks after column 80 dropped), 82-byte records, bare 80-byte records, and the two 3280-byte files
// (text lines of 81 characters, the last a blank; 41 bare records) in one session.
TEST(Rastove, EveryLayoutInOneSession) {
  testsupport::ScratchDir dir;
  const std::vector<std::string> names = {"TEXT", "R82", "R80", "T3280", "B3280"};
  std::string answers;
  for (const auto& n : names) {
    place(dir.path(), {n + ".IN"});
    answers += n + ".IN\n";
  }
  const auto r = rastove(dir.path(), answers + "\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.err, "");
  std::string asks;
  for (std::size_t i = 0; i <= names.size(); ++i) asks += kAsk;
  EXPECT_EQ(r.out, asks);
  for (const auto& n : names) EXPECT_EQ(read_file(dir.path() / (n + ".IN")), fixture(n + ".expected")) << n;
  EXPECT_EQ(read_file(dir.path() / "R82.IN").size(), 4100u);
  EXPECT_EQ(read_file(dir.path() / "R80.IN").size(), 8200u);
  EXPECT_EQ(names.size(), names_in(dir.path()).size());  // no RASTOVE.TMP or RASTOVE.OLD left
}

// Names that are refused are asked again; a file that cannot be read stays; either makes the run end
// with 1, as a name that is not there does.
TEST(Rastove, RefusalsAndFailures) {
  testsupport::ScratchDir dir;
  place(dir.path(), {"TEXT.IN", "TEXT.IN=RASTOVE.TMP", "TEXT.IN=RASTOVE.OLD"});
  fs::create_directory(dir.path() / "ADIR");
  fs::create_hard_link(dir.path() / "TEXT.IN", dir.path() / "LINK.IN");
  auto r = rastove(dir.path(), "MISSING.DAT\nRASTOVE.TMP\n./RASTOVE.OLD\n\n");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.out, kAsk + " **** ERROR - File MISSING.DAT does not exist ****\n" + kAsk +
                       " **** ERROR - RASTOVE.TMP is RASTOVE's scratch or backup file; give another name ****\n" + kAsk +
                       " **** ERROR - ./RASTOVE.OLD is RASTOVE's scratch or backup file; give another name ****\n" +
                       kAsk);
  EXPECT_EQ(read_file(dir.path() / "RASTOVE.TMP"), fixture("TEXT.IN"));
  EXPECT_EQ(read_file(dir.path() / "RASTOVE.OLD"), fixture("TEXT.IN"));

  r = rastove(dir.path(), "ADIR\nTEXT.IN\n\n");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.out, kAsk + " **** ERROR - ADIR cannot be read (Is a directory); it is unchanged ****\n" +
                       " ADIR is a folder, not a file; it stays as it is\n" + kAsk + kAsk);
  EXPECT_TRUE(fs::is_directory(dir.path() / "ADIR"));
  // The next name is converted; the stale scratch and backup files of an earlier run are replaced.
  EXPECT_EQ(read_file(dir.path() / "TEXT.IN"), fixture("TEXT.expected"));
  EXPECT_EQ(read_file(dir.path() / "LINK.IN"), fixture("TEXT.IN"));  // the old file under its other name
  EXPECT_FALSE(fs::exists(dir.path() / "RASTOVE.TMP"));
  EXPECT_FALSE(fs::exists(dir.path() / "RASTOVE.OLD"));
}

// Killed at each step, the run leaves the input whole, as it was or converted, and a backup it leaves
// holds the file as it was: a second name of the input, or where a hard link reads as another file (a
// share through sshfs; ZELM_TEST_LINKS_APART) a copy of it. A new run completes.
TEST(Rastove, KilledAtEveryStep) {
  for (const bool apart : {false, true}) {
    SCOPED_TRACE(apart ? "a hard link reads as another file" : "a plain folder");
    const std::vector<std::string> share = apart ? std::vector<std::string>{"ZELM_TEST_LINKS_APART=1"}
                                                 : std::vector<std::string>{};
    bool converted_seen = false, old_seen = false, backup_seen = false;
    for (int k = 1;; ++k) {
      SCOPED_TRACE(k);
      testsupport::ScratchDir dir;
      place(dir.path(), {"R80.IN"});
      std::vector<std::string> env = share;
      env.push_back("ZELM_TEST_CRASH_AT=" + std::to_string(k));
      const auto r = rastove(dir.path(), "R80.IN\n\n", env);
      const std::string now = read_file(dir.path() / "R80.IN");
      EXPECT_TRUE(now == fixture("R80.IN") || now == fixture("R80.expected"));
      (now == fixture("R80.IN") ? old_seen : converted_seen) = true;
      const fs::path backup = dir.path() / "RASTOVE.OLD";
      if (fs::exists(backup)) {
        EXPECT_EQ(read_file(backup), fixture("R80.IN"));
        if (now == fixture("R80.IN")) {
          backup_seen = true;
          EXPECT_EQ(fs::equivalent(backup, dir.path() / "R80.IN"), !apart);
        }
      }
      if (r.status != 128 + 9) {
        EXPECT_EQ(r.status, 0);
        EXPECT_GT(k, 3);
        break;
      }
      const auto again = rastove(dir.path(), "R80.IN\n\n", share);
      EXPECT_EQ(again.status, 0);
      EXPECT_EQ(read_file(dir.path() / "R80.IN"), fixture("R80.expected"));
      EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"R80.IN"});
    }
    EXPECT_TRUE(old_seen);
    EXPECT_TRUE(converted_seen);
    EXPECT_TRUE(backup_seen);
  }
}

// Where a hard link reads as another file (a share through sshfs: the new name has another inode and
// one link; ZELM_TEST_LINKS_APART), the backup is a copy of the file: every layout is converted as in a
// plain folder, no run is said to hold RASTOVE.OLD, and nothing is left beside the files. A backup name
// that a live run does hold is still refused.
TEST(Rastove, ConvertsWhereAHardLinkReadsAsAnotherFile) {
  const std::vector<std::string> share = {"ZELM_TEST_LINKS_APART=1"};
  testsupport::ScratchDir dir;
  const std::vector<std::string> names = {"TEXT", "R82", "R80", "T3280", "B3280"};
  std::string answers, asks = kAsk;
  for (const auto& n : names) {
    place(dir.path(), {n + ".IN"});
    answers += n + ".IN\n";
    asks += kAsk;
  }
  const auto r = rastove(dir.path(), answers + "\n", share);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, asks);
  EXPECT_EQ(r.err, "");
  for (const auto& n : names) EXPECT_EQ(read_file(dir.path() / (n + ".IN")), fixture(n + ".expected")) << n;
  EXPECT_EQ(names.size(), names_in(dir.path()).size());

  place(dir.path(), {"TEXT.IN"});
  write_file(dir.path() / "RASTOVE.OLD", "another run's file");
  const int fd = ::open((dir.path() / "RASTOVE.OLD").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  const auto held = rastove(dir.path(), "TEXT.IN\n\n", share);
  ::close(fd);
  EXPECT_EQ(held.status, 1) << held.out;
  EXPECT_EQ(held.out, kAsk + " **** ERROR - RASTOVE.OLD is in use by another run; TEXT.IN is unchanged ****\n" + kAsk);
  EXPECT_EQ(read_file(dir.path() / "RASTOVE.OLD"), "another run's file");
  EXPECT_EQ(read_file(dir.path() / "TEXT.IN"), fixture("TEXT.IN"));
}

// A file that is neither text nor records (a binary profile file, a text with a stray NUL or escape),
// and a text with a line longer than a record (more than blanks after column 80, which the conversion
// would cut off), are refused by name and left byte for byte; the run goes on with the next name and
// ends with status 1.
TEST(Rastove, UnconvertibleFilesAreRefusedAndKept) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string message;
  };
  std::string profile;
  for (int i = 0; i < 4000; ++i) {
    const float v = 1000.0f + static_cast<float>(i);
    profile.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  const auto binary = [](const std::string& name, std::string bytes, int at) {
    return Case{name, std::move(bytes),
                " **** ERROR - " + name + " is not a text file (a control character at byte " + std::to_string(at) +
                    "); it is unchanged ****"};
  };
  const auto too_long = [](const std::string& name, std::string bytes, const char* line) {
    return Case{name, std::move(bytes),
                std::string(" **** ERROR - Line") + line + " of " + name +
                    " has text after column 80; it is unchanged ****"};
  };
  const std::string z80(80, 'z');
  const Case cases[] = {
      binary("NAME.P01", profile, 1),
      binary("NUL.TXT", "A TEXT LINE\n" + std::string(1, '\0') + "MORE\n", 13),
      binary("ESC.TXT", "LINE ONE\r\nLINE\x1b TWO\r\n", 15),
      binary("FF.TXT", std::string(80, 'A') + "\f" + std::string(79, 'B'), 81),
      binary("DEL.TXT", "TAB\tIS\tFINE\n\x7f\n", 13),
      too_long("LONG.LST", "TITLE\n\n" + z80 + "  \t \n" + z80 + std::string(40, ' ') + "END\nLAST\n", "     4"),
      too_long("CRLF.TXT", z80 + "\r\n" + z80 + "+\r\n", "     2"),
      too_long("UNENDED.TXT", "ONE\n" + z80 + "\t.", "     2"),
      too_long("CRCR.TXT", z80 + "\r\n" + z80 + " \r\r\n", "     2"),
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScratchDir dir;
    write_file(dir.path() / c.name, c.bytes);
    place(dir.path(), {"TEXT.IN"});
    const auto r = rastove(dir.path(), c.name + "\nTEXT.IN\n\n");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out, kAsk + c.message + "\n" + kAsk + kAsk);
    EXPECT_EQ(read_file(dir.path() / c.name), c.bytes);
    EXPECT_EQ(read_file(dir.path() / "TEXT.IN"), fixture("TEXT.expected"));
    EXPECT_EQ(names_in(dir.path()).size(), 2u);
  }
}

// Each name it cannot convert makes the run end with status 1, whatever comes after it: a name that is
// not there, one that cannot be read (the cause named), one that is RASTOVE's own. A FIFO holds no
// records to rewrite: it is refused at once, never opened to wait for a writer, and stays a FIFO.
TEST(Rastove, StatusOneWhenAFileIsNotConverted) {
  struct Case {
    std::string answers;
    std::string said;
    int status;
  };
  const bool root = ::geteuid() == 0;
  std::vector<Case> cases = {
      {"OLDD.EXP\n\n", " **** ERROR - File OLDD.EXP does not exist ****\n", 1},
      {"OLDD.EXP\nTEXT.IN\n\n", " **** ERROR - File OLDD.EXP does not exist ****\n" + kAsk, 1},
      {"TEXT.IN\nOLDD.EXP\n\n", kAsk + " **** ERROR - File OLDD.EXP does not exist ****\n", 1},
      {"ADIR\n\n",
       " **** ERROR - ADIR cannot be read (Is a directory); it is unchanged ****\n"
       " ADIR is a folder, not a file; it stays as it is\n",
       1},
      {"AFIFO\n\n",
       " **** ERROR - AFIFO cannot be read (Operation not supported); it is unchanged ****\n"
       " AFIFO is a named pipe (FIFO), not a file; it stays as it is\n",
       1},
      {"RASTOVE.OLD\n\n", " **** ERROR - RASTOVE.OLD is RASTOVE's scratch or backup file; give another name ****\n", 1},
      {"TEXT.IN\n\n", "", 0},
  };
  if (!root) {
    cases.push_back({"SECRET.IN\n\n", " **** ERROR - SECRET.IN cannot be read (Permission denied); it is unchanged ****\n", 1});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answers);
    testsupport::ScratchDir dir;
    place(dir.path(), {"TEXT.IN", "TEXT.IN=SECRET.IN"});
    if (c.answers.starts_with("RASTOVE")) place(dir.path(), {"TEXT.IN=RASTOVE.OLD"});
    fs::create_directory(dir.path() / "ADIR");
    ASSERT_EQ(::mkfifo((dir.path() / "AFIFO").c_str(), 0600), 0);
    fs::permissions(dir.path() / "SECRET.IN", fs::perms::none);
    const auto r = rastove(dir.path(), c.answers);
    fs::permissions(dir.path() / "SECRET.IN", fs::perms::owner_all);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_EQ(r.out, kAsk + c.said + kAsk);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir.path() / "SECRET.IN"), fixture("TEXT.IN"));
    if (c.answers.starts_with("RASTOVE")) {
      EXPECT_EQ(read_file(dir.path() / "RASTOVE.OLD"), fixture("TEXT.IN"));
      fs::remove(dir.path() / "RASTOVE.OLD");
    }
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"ADIR", "AFIFO", "SECRET.IN", "TEXT.IN"}));
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(dir.path() / "AFIFO")));
  }
}

// An input that is no file (a FIFO, device, socket or folder) is refused before anything reads it, with the
// cause and then a line saying what it is; a link that leads nowhere is said with its cause, never called
// missing. What stands at the name stays as it is.
TEST(Rastove, InputThatIsNoFileIsSaidInWords) {
  struct Case {
    std::string kind;   // as make_no_file takes it, or a link
    std::string said;   // after the asking
  };
  const std::string stays = ", not a file; it stays as it is\n";
  std::vector<Case> cases = {
      {"a named pipe (FIFO)",
       " **** ERROR - OLD.EXP cannot be read (Operation not supported); it is unchanged ****\n OLD.EXP is a named pipe (FIFO)" + stays},
      {"a socket", " **** ERROR - OLD.EXP cannot be read (No such device or address); it is unchanged ****\n OLD.EXP is a socket" + stays},
      {"a folder", " **** ERROR - OLD.EXP cannot be read (Is a directory); it is unchanged ****\n OLD.EXP is a folder" + stays},
      {"a link to itself", " **** ERROR - OLD.EXP cannot be read (Too many levels of symbolic links); it is unchanged ****\n"},
      {"a link to nothing", " **** ERROR - OLD.EXP cannot be read (No such file or directory); it is unchanged ****\n"},
  };
  if (::geteuid() == 0) {
    cases.push_back({"a character device", " **** ERROR - OLD.EXP cannot be read (Operation not supported); it is unchanged ****\n"
                                           " OLD.EXP is a character device" + stays});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    testsupport::ScratchDir dir;
    const std::string name = (dir.path() / "OLD.EXP").string();
    if (c.kind == "a link to itself")
      fs::create_symlink("OLD.EXP", name);
    else if (c.kind == "a link to nothing")
      fs::create_symlink("MISSING.EXP", name);
    else
      ASSERT_TRUE(testsupport::make_no_file(name, c.kind));
    const testsupport::Node before = testsupport::node_at(name);
    const auto r = rastove(dir.path(), "OLD.EXP\n\n");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out, kAsk + c.said + kAsk);
    EXPECT_EQ(testsupport::node_at(name), before);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"OLD.EXP"});
  }
}

// A run by a user whom permissions bind: as the superuser (whom they do not), an unprivileged user who is
// made the owner of the folder and of every file in it.
testsupport::RunResult rastove_as_owner(const fs::path& dir, const std::string& input) {
  if (::geteuid() != 0) return rastove(dir, input);
  EXPECT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  for (const auto& e : fs::directory_iterator(dir)) EXPECT_EQ(::lchown(e.path().c_str(), 65534, 65534), 0);
  return testsupport::run("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", RASTOVE_PROGRAM},
                          input, dir, {}, 60);
}

// A file the run may not write is not replaced by a rename in the folder it may write: it is named with the
// cause and stays as it was, and the run ends unfinished.
TEST(Rastove, FileItMayNotWriteIsLeftAsItIs) {
  if (::geteuid() == 0 && !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "no setpriv to run as another user";
  testsupport::ScratchDir dir;
  place(dir.path(), {"R80.IN"});
  fs::permissions(dir.path() / "R80.IN", fs::perms(0444));
  const testsupport::RunResult r = rastove_as_owner(dir.path(), "R80.IN\n\n");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.out, kAsk + " Cannot write R80.IN: Permission denied\n" + kAsk);
  EXPECT_EQ(read_file(dir.path() / "R80.IN"), fixture("R80.IN"));
  EXPECT_EQ(fs::status(dir.path() / "R80.IN").permissions(), fs::perms(0444));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"R80.IN"});
}

// The user's own file left at the scratch name without any permission (mode 000) is still the user's
// leftover: the look needs no permission on it, its lock is tested with the owner's bit lent for the open,
// and it goes as any leftover does; one a live run holds stays, its mode as it was, and the run says so.
TEST(Rastove, OwnLeftoverWithoutPermissionsGoesUnlessARunHoldsIt) {
  if (::geteuid() == 0 && !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "no setpriv to run as another user";
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "held by a live run" : "left by an ended run");
    testsupport::ScratchDir dir;
    place(dir.path(), {"TEXT.IN"});
    const fs::path scratch = dir.path() / "RASTOVE.TMP";
    write_file(scratch, "");
    const int holder = held ? ::open(scratch.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (held) {
      ASSERT_GE(holder, 0);
      ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    }
    fs::permissions(scratch, fs::perms::none);
    const testsupport::RunResult r = rastove_as_owner(dir.path(), "TEXT.IN\n\n");
    if (holder >= 0) ::close(holder);
    if (!held) {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(r.out, kAsk + kAsk);
      EXPECT_EQ(read_file(dir.path() / "TEXT.IN"), fixture("TEXT.expected"));
      EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"TEXT.IN"});
    } else {
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_EQ(r.out, kAsk + " **** ERROR - RASTOVE.TMP is in use by another run; TEXT.IN is unchanged ****\n" + kAsk);
      EXPECT_EQ(read_file(dir.path() / "TEXT.IN"), fixture("TEXT.IN"));
      EXPECT_EQ(fs::status(scratch).permissions(), fs::perms::none);
      EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"RASTOVE.TMP", "TEXT.IN"}));
    }
  }
}

// What is no file at the scratch or backup name (a FIFO, a socket, a folder) stays: the run names it with
// the cause, then says what it is on a line of its own, and the input is left as it was.
TEST(Rastove, NoFileAtItsOwnNamesIsSaidForWhatItIs) {
  for (const char* name : {"RASTOVE.TMP", "RASTOVE.OLD"}) {
    for (const testsupport::NoFileKind& c : testsupport::no_file_kinds_at_fixed_names()) {
      if (std::string(c.kind) == "a character device") continue;  // (a device is written in place)
      SCOPED_TRACE(std::string(name) + ", " + c.kind);
      testsupport::ScratchDir dir;
      place(dir.path(), {"TEXT.IN"});
      const std::string at = (dir.path() / name).string();
      ASSERT_TRUE(testsupport::make_no_file(at, c.kind));
      const testsupport::Node before = testsupport::node_at(at);
      const testsupport::RunResult r = rastove(dir.path(), "TEXT.IN\n\n");
      EXPECT_EQ(r.status, 1) << r.out;
      const std::string what = std::string(name) == "RASTOVE.TMP" ? "scratch file " : "backup ";
      EXPECT_NE(r.out.find(" **** ERROR - Cannot make the " + what + name + ": "), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("; TEXT.IN is unchanged ****\n " + std::string(name) + " is " + c.kind +
                           ", not a file; it stays as it is\n" + kAsk),
                std::string::npos)
          << r.out;
      EXPECT_EQ(read_file(dir.path() / "TEXT.IN"), fixture("TEXT.IN"));
      EXPECT_TRUE(testsupport::node_at(at) == before);
    }
  }
}

// Another user's file at the scratch or backup name, in a folder of the runner's own: never removed, and
// the refusal says whose it is.
TEST(Rastove, AnotherUsersFileAtItsOwnNamesIsSaidAsTheirs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  for (const std::string name : {"RASTOVE.TMP", "RASTOVE.OLD"}) {
    SCOPED_TRACE(name);
    testsupport::ScratchDir dir;
    place(dir.path(), {"TEXT.IN"});
    write_file(dir.path() / name, "another user's file");
    ASSERT_EQ(::chown((dir.path() / name).c_str(), 65534, 65534), 0);
    const testsupport::RunResult r = rastove(dir.path(), "TEXT.IN\n\n");
    EXPECT_EQ(r.status, 1) << r.out;
    const std::string what = name == "RASTOVE.TMP" ? "scratch file " : "backup ";
    const passwd* pw = ::getpwuid(65534);
    EXPECT_EQ(r.out, kAsk + " **** ERROR - Cannot make the " + what + name +
                         ": Operation not permitted; TEXT.IN is unchanged ****\n " + name + " is another user's file (" +
                         (pw ? std::string(pw->pw_name) : std::string("uid 65534")) + "); it stays as it is\n" + kAsk);
    EXPECT_EQ(read_file(dir.path() / name), "another user's file");
    EXPECT_EQ(read_file(dir.path() / "TEXT.IN"), fixture("TEXT.IN"));
  }
}

// A scratch or backup name that a live run holds (its lock taken by another process) is never removed:
// the file is refused by name, and the other run's file stays as it is. Once nobody holds it, it is a
// leftover, removed, and the file is converted.
TEST(Rastove, NamesHeldByALiveRunAreLeftAlone) {
  for (const std::string held : {"RASTOVE.TMP", "RASTOVE.OLD"}) {
    SCOPED_TRACE(held);
    testsupport::ScratchDir dir;
    place(dir.path(), {"TEXT.IN", "R80.IN"});
    write_file(dir.path() / held, "another run's file");
    const int fd = ::open((dir.path() / held).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    const auto r = rastove(dir.path(), "TEXT.IN\nR80.IN\n\n");
    EXPECT_EQ(r.status, 1) << r.out;
    const std::string refused = " is in use by another run; ";
    EXPECT_EQ(r.out, kAsk + " **** ERROR - " + held + refused + "TEXT.IN is unchanged ****\n" + kAsk +
                         " **** ERROR - " + held + refused + "R80.IN is unchanged ****\n" + kAsk);
    EXPECT_EQ(read_file(dir.path() / held), "another run's file");
    EXPECT_EQ(read_file(dir.path() / "TEXT.IN"), fixture("TEXT.IN"));
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"R80.IN", held, "TEXT.IN"}));
    ::close(fd);
    const auto again = rastove(dir.path(), "TEXT.IN\n\n");
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(read_file(dir.path() / "TEXT.IN"), fixture("TEXT.expected"));
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"R80.IN", "TEXT.IN"}));
  }
}

// An input that is a link into another folder (another file system where there is one, /dev/shm) is
// converted through the link: the scratch and backup files are made beside the file itself, the link
// stays, and nothing is left in either folder.
TEST(Rastove, InputThatIsALinkIntoAnotherFileSystem) {
  testsupport::ScratchDir dir;
  std::error_code ec;
  fs::path away = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : dir.path();
  char pattern[] = "rastove-XXXXXX";
  const fs::path store = away / pattern;
  std::string store_name = store.string();
  ASSERT_NE(::mkdtemp(store_name.data()), nullptr);
  place(store_name, {"R80.IN"});
  fs::create_symlink(fs::path(store_name) / "R80.IN", dir.path() / "LINK.IN");
  const auto r = rastove(dir.path(), "LINK.IN\n\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, kAsk + kAsk);
  EXPECT_TRUE(fs::is_symlink(dir.path() / "LINK.IN"));
  EXPECT_EQ(read_file(fs::path(store_name) / "R80.IN"), fixture("R80.expected"));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"LINK.IN"});
  EXPECT_EQ(names_in(store_name), std::vector<std::string>{"R80.IN"});
  fs::remove_all(store_name, ec);
}

// A read of the input that fails, while it is checked for control characters or for long lines, is no
// end of the file: the run says the file cannot be read, the file stays as it was, and neither scratch
// name is left.
TEST(Rastove, FailedReadOfTheInputLeavesItAsItWas) {
  if (testsupport::tool_path("strace").empty()) GTEST_SKIP() << "strace is not installed";
  testsupport::ScratchDir dir;
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "LINE " + std::to_string(i) + "\n";
  testsupport::write_file(dir.path() / "T.IN", text);
  const std::vector<int> reads =
      testsupport::traced_calls("read", "T.IN>", RASTOVE_PROGRAM, {}, "T.IN\n\n", dir.path());
  ASSERT_GE(reads.size(), 3u);
  for (std::size_t which : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
    SCOPED_TRACE(which);
    testsupport::write_file(dir.path() / "T.IN", text);
    const auto r = testsupport::run_injected("read", reads[which], "error=EIO", RASTOVE_PROGRAM, {}, "T.IN\n\n",
                                             dir.path());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(" **** ERROR - T.IN cannot be read (Input/output error); it is unchanged ****"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(testsupport::read_file(dir.path() / "T.IN"), text);
    for (const auto& f : fs::directory_iterator(dir.path()))
      EXPECT_EQ(f.path().filename().string(), "T.IN");
  }
}

// A line of text past column 80 is refused as it is read: what the check keeps does not grow with the
// line (here one of 64 MB, read with 48 MB of address space for the whole program).
TEST(Rastove, LongLineIsRefusedInBoundedMemory) {
  testsupport::ScratchDir dir;
  const std::size_t length = std::size_t{128} << 20;
  // Written a piece at a time: the child starts as a copy of this process, which must not hold the line.
  {
    const std::string piece(std::size_t{1} << 20, 'A');
    std::ofstream out(dir.path() / "BIG.TXT", std::ios::binary);
    for (std::size_t put = 0; put < length; put += piece.size()) out << piece;
    ASSERT_TRUE(out.flush());
  }
  // The peak resident set of the run (this test's only child process): a line kept whole would take
  // at least its own 128 MB. (A limit of the address space would not do: the sanitizers reserve far
  // more than any program uses.)
  const auto r = testsupport::run(RASTOVE_PROGRAM, {}, "BIG.TXT\n\n", dir.path(), {}, 60);
  struct rusage used {};
  ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &used), 0);
  EXPECT_LT(used.ru_maxrss, 64L * 1024) << "peak resident set in KiB";
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.out, kAsk + " **** ERROR - Line     1 of BIG.TXT has text after column 80; it is unchanged ****\n" + kAsk);
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "BIG.TXT"), length);
}

// Every read of an input of bare 80-byte records that fails, before its conversion (the check for
// control characters and the check of its layout), leaves it as it was and is said as such.
TEST(Rastove, FailedReadOfRecordsLeavesThemAsTheyWere) {
  if (testsupport::tool_path("strace").empty()) GTEST_SKIP() << "strace is not installed";
  testsupport::ScratchDir dir;
  std::string records;
  for (int i = 0; i < 400; ++i) {
    std::string r = "RECORD " + std::to_string(i);
    r.resize(80, ' ');
    records += r;
  }
  write_file(dir.path() / "T.IN", records);
  const std::vector<int> reads = testsupport::traced_calls("read", "T.IN>", RASTOVE_PROGRAM, {}, "T.IN\n\n", dir.path());
  ASSERT_GE(reads.size(), 4u);
  for (const int nth : reads) {
    SCOPED_TRACE(nth);
    write_file(dir.path() / "T.IN", records);
    const auto r = testsupport::run_injected("read", nth, "error=EIO", RASTOVE_PROGRAM, {}, "T.IN\n\n", dir.path());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(" **** ERROR - T.IN cannot be read (Input/output error); it is unchanged ****"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(read_file(dir.path() / "T.IN"), records);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"T.IN"});
  }
}

// Every check of a file (binary bytes, layout, long lines) and its conversion read the one file the
// door opened: the name is opened twice in all, once by the lock that holds the file and once by the
// door, whatever the layout. A FIFO or another file put at the name in between is never what is read.
TEST(Rastove, TheFileIsOpenedByNameOnce) {
  if (testsupport::tool_path("strace").empty()) GTEST_SKIP() << "strace is not installed";
  testsupport::ScratchDir dir;
  for (const std::string n : {"TEXT", "R82", "R80"}) {
    SCOPED_TRACE(n);
    place(dir.path(), {n + ".IN"});
    const std::vector<int> opens = testsupport::traced_calls("openat", "\"" + n + ".IN\",", RASTOVE_PROGRAM, {},
                                                             n + ".IN\n\n", dir.path());
    EXPECT_EQ(opens.size(), 2u);
    EXPECT_EQ(read_file(dir.path() / (n + ".IN")), fixture(n + ".expected"));
  }
}

// A file is converted under the lock of an experiment, as every program that changes one takes it. Held
// by another program (one that changes the experiment, one that only reads it, one that reaches it
// through another name), the file is refused as those programs refuse it and left as it was, with no
// name made for it; the run goes on with the next name and ends with status 1. Once the lock is free,
// the file is converted, and a backup name that a killed run left as a second name of it goes.
TEST(Rastove, ExperimentInUseIsLeftAsItWas) {
  struct Case {
    const char* holder;
    const char* through;  // the name the holder locks
    runtime::ExperimentUse use;
  };
  const Case cases[] = {{"a program that changes it", "SICOR.EXP", runtime::ExperimentUse::change},
                        {"a program that reads it", "SICOR.EXP", runtime::ExperimentUse::read},
                        {"a program that reaches it through a hard link", "other/SICOR.EXP",
                         runtime::ExperimentUse::change}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.holder);
    testsupport::ScratchDir dir;
    place(dir.path(), {"TEXT.IN=SICOR.EXP", "TEXT.IN"});
    fs::create_directory(dir.path() / "other");
    const bool linked = std::string(c.through).starts_with("other/");
    if (linked) fs::create_hard_link(dir.path() / "SICOR.EXP", dir.path() / c.through);
    runtime::ExperimentLock holder;
    ASSERT_EQ(holder.take((dir.path() / c.through).string(), c.use), 0);
    const std::vector<std::string> before = names_in(dir.path());
    const auto r = rastove(dir.path(), "SICOR.EXP\nTEXT.IN\n\n");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out, kAsk + " The experiment SICOR is in use by another program\n" + kAsk + kAsk);
    EXPECT_EQ(read_file(dir.path() / "SICOR.EXP"), fixture("TEXT.IN"));
    EXPECT_EQ(read_file(dir.path() / "TEXT.IN"), fixture("TEXT.expected"));
    EXPECT_EQ(names_in(dir.path()), before);
    EXPECT_EQ(fs::hard_link_count(dir.path() / "SICOR.EXP"), linked ? 2u : 1u);
    holder.release();
    fs::create_hard_link(dir.path() / "SICOR.EXP", dir.path() / "RASTOVE.OLD");
    const auto again = rastove(dir.path(), "SICOR.EXP\n\n");
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(read_file(dir.path() / "SICOR.EXP"), fixture("TEXT.expected"));
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"SICOR.EXP", "TEXT.IN", "other"}));
    EXPECT_EQ(fs::hard_link_count(dir.path() / "SICOR.EXP"), 1u);
  }
}

// A lock that cannot be taken (a file system without locks, say), of the lock file or of the file itself,
// ends the file's conversion with the input as it was, the file named, and no name made for it (a new
// lock file that could not be locked may stay, empty, as one a killed run leaves: the next run takes it).
TEST(Rastove, FailedLockLeavesTheFileAsItWas) {
  if (testsupport::tool_path("strace").empty()) GTEST_SKIP() << "strace is not installed";
  testsupport::ScratchDir dir;
  const std::string text = "LINE 1\nLINE 2\n";
  testsupport::write_file(dir.path() / "T.IN", text);
  // The first two locks a run takes: its lock file's, then the file's.
  const std::vector<int> locks = testsupport::traced_calls("flock", "", RASTOVE_PROGRAM, {}, "T.IN\n\n", dir.path());
  ASSERT_GE(locks.size(), 2u);
  const std::string said[] = {" *** ERROR - Cannot lock the experiment with T.IN.LCK: No locks available ***\n",
                              " *** ERROR - Cannot lock the experiment with T.IN: No locks available ***\n"};
  for (std::size_t which : {std::size_t{0}, std::size_t{1}}) {
    SCOPED_TRACE(which);
    testsupport::write_file(dir.path() / "T.IN", text);
    for (const auto& f : fs::directory_iterator(dir.path()))
      if (f.path().filename() != "T.IN") fs::remove(f.path());
    const auto r = testsupport::run_injected("flock", locks[which], "error=ENOLCK", RASTOVE_PROGRAM, {}, "T.IN\n\n",
                                             dir.path());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out, kAsk + said[which] + kAsk);
    EXPECT_EQ(testsupport::read_file(dir.path() / "T.IN"), text);
    if (fs::exists(dir.path() / "T.IN.LCK")) {
      EXPECT_EQ(fs::file_size(dir.path() / "T.IN.LCK"), 0u);
    }
    fs::remove(dir.path() / "T.IN.LCK");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"T.IN"});
  }
}

// A signal that interrupts an fsync or a lock is no failure: each is made again and the run converts the
// file as a clean one does.
TEST(Rastove, InterruptedSyncOrLockIsMadeAgain) {
  if (testsupport::tool_path("strace").empty()) GTEST_SKIP() << "strace is not installed";
  testsupport::ScratchDir dir;
  const std::string text = "LINE 1\nLINE 2\n";
  testsupport::write_file(dir.path() / "T.IN", text);
  const auto clean = rastove(dir.path(), "T.IN\n\n");
  ASSERT_EQ(clean.status, 0) << clean.out;
  const std::string converted = testsupport::read_file(dir.path() / "T.IN");
  for (const char* call : {"fsync", "flock"}) {
    SCOPED_TRACE(call);
    testsupport::write_file(dir.path() / "T.IN", text);
    const std::vector<int> calls = testsupport::traced_calls(call, "", RASTOVE_PROGRAM, {}, "T.IN\n\n", dir.path());
    ASSERT_FALSE(calls.empty());
    for (int nth : {calls.front(), calls.back()}) {
      SCOPED_TRACE(nth);
      testsupport::write_file(dir.path() / "T.IN", text);
      const auto r = testsupport::run_injected(call, nth, "error=EINTR", RASTOVE_PROGRAM, {}, "T.IN\n\n", dir.path());
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(testsupport::read_file(dir.path() / "T.IN"), converted);
      for (const auto& f : fs::directory_iterator(dir.path())) EXPECT_EQ(f.path().filename().string(), "T.IN");
    }
  }
}

}  // namespace


// The converted file has taken the input's name, and then the folder cannot be made durable: the run
// says that the file is converted, that it may not survive a crash of the system and that the file as it
// was is gone, and goes on with the next name; no scratch or backup name stays. Or the backup name
// cannot be removed: the input as it was keeps it, which the stop names. Nothing says the file is
// unchanged.
TEST(Rastove, ConvertedFileWhoseFolderOrBackupFailsIsSaidAsSuch) {
  if (testsupport::tool_path("strace").empty()) GTEST_SKIP() << "strace is not installed";
  struct Case {
    const char* what;
    const char* call;
    bool folder;  // the call is the folder's sync after the rename, else the removal of RASTOVE.OLD
    std::string said;
    std::string stop;  // the standard error
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {"the folder's sync after the rename", "fsync", true,
       " **** ERROR - TEXT.IN is converted, but may not survive a crash of the system (Input/output error); the"
       " file as it was is gone ****\n" + kAsk,
       "", {"TEXT.IN"}},
      {"the removal of the backup name", "unlinkat", false,
       " **** ERROR - TEXT.IN is converted, but its backup RASTOVE.OLD cannot be removed (Input/output error) ****\n",
       "STOP ERROR in renaming files; last file saved as RASTOVE.OLD statement executed\n", {"RASTOVE.OLD", "TEXT.IN"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::ScratchDir dir;
    place(dir.path(), {"TEXT.IN"});
    std::vector<int> removals;
    if (!c.folder) {
      removals = testsupport::traced_calls(c.call, "\"RASTOVE.OLD\"", RASTOVE_PROGRAM, {}, "TEXT.IN\n\n", dir.path());
      ASSERT_FALSE(removals.empty()) << "no " << c.call << " of RASTOVE.OLD";
    }
    const int nth =
        c.folder ? testsupport::folder_sync_after_rename("TEXT.IN", RASTOVE_PROGRAM, {}, "TEXT.IN\n\n", dir.path())
                 : removals.front();
    ASSERT_GT(nth, 0);
    for (const auto& f : fs::directory_iterator(dir.path())) fs::remove(f.path());
    place(dir.path(), {"TEXT.IN"});
    const auto r = testsupport::run_injected(c.call, nth, "error=EIO", RASTOVE_PROGRAM, {}, "TEXT.IN\n\n",
                                             dir.path());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out, kAsk + c.said);
    EXPECT_EQ(r.err, c.stop);
    EXPECT_EQ(read_file(dir.path() / "TEXT.IN"), fixture("TEXT.expected"));
    if (!c.folder) {
      EXPECT_EQ(read_file(dir.path() / "RASTOVE.OLD"), fixture("TEXT.IN"));
    }
    EXPECT_EQ(names_in(dir.path()), c.left);
  }
}

// The calls of an undisturbed conversion of TEXT.IN in dir that a test of a move aside aims at: the
// renames and removals naming name (its moves aside, its removal in the private folder) and how many
// second names the run makes. dir is left holding TEXT.IN as it was.
struct MoveAsideCalls {
  std::vector<int> moves, removals;
  int links = 0;
};
MoveAsideCalls move_aside_calls(const fs::path& dir, const std::string& name) {
  MoveAsideCalls calls;
  const std::string quoted = "\"" + name + "\"";
  place(dir, {"TEXT.IN"});
  calls.moves = testsupport::traced_calls("renameat2", quoted, RASTOVE_PROGRAM, {}, "TEXT.IN\n\n", dir);
  place(dir, {"TEXT.IN"});
  calls.removals = testsupport::traced_calls("unlinkat", quoted, RASTOVE_PROGRAM, {}, "TEXT.IN\n\n", dir);
  place(dir, {"TEXT.IN"});
  calls.links = static_cast<int>(testsupport::traced_calls("linkat", "", RASTOVE_PROGRAM, {}, "TEXT.IN\n\n", dir).size());
  for (const auto& f : fs::directory_iterator(dir)) fs::remove_all(f.path());
  place(dir, {"TEXT.IN"});
  return calls;
}

// In a folder others may write, the file as it was comes out of its name by an exchange with the converted
// one (under the scratch name RASTOVE.TMP) and is moved into a private folder to be removed. Its removal
// fails there, and so do the move back and the second name: it is put back over its name from the private
// folder, and the run says the file is unchanged. Where that fails too, the converted file is in place and
// the run ends with status 1 saying where the file as it was is now.
TEST(Rastove, AFileExchangedOutThatCanNeitherGoNorGoBackIsSaidWhereItIs) {
  if (testsupport::tool_path("strace").empty()) GTEST_SKIP() << "strace is not installed";
  for (const bool exchange_back_fails : {false, true}) {
    SCOPED_TRACE(exchange_back_fails ? "the exchange back fails too" : "exchanged back from the private folder");
    testsupport::ScratchDir dir;
    fs::permissions(dir.path(), fs::perms::all);
    // The calls of an undisturbed run: the exchange and the move aside of RASTOVE.TMP, its removal, the
    // second names made.
    const MoveAsideCalls calls = move_aside_calls(dir.path(), "RASTOVE.TMP");
    ASSERT_EQ(calls.moves.size(), 2U);
    ASSERT_EQ(calls.removals.size(), 1U);
    const int back = calls.moves.back() + 1;
    const std::vector<testsupport::Injection> injections = {
        {"unlinkat", calls.removals.front(), "error=EIO"},
        // (The rename after the put-back is the exchange back from the private folder.)
        exchange_back_fails ? testsupport::Injection{"renameat2", 0,
                                                     "error=EIO:when=" + std::to_string(back) + ".." +
                                                         std::to_string(back + 1)}
                            : testsupport::Injection{"renameat2", back, "error=EIO"},
        {"linkat", calls.links + 1, "error=EIO"}};
    const auto r = testsupport::run_injected(injections, RASTOVE_PROGRAM, {}, "TEXT.IN\n\n", dir.path());
    EXPECT_EQ(r.status, 1) << r.out;
    std::vector<std::string> names = names_in(dir.path());
    if (!exchange_back_fails) {
      EXPECT_EQ(r.out, kAsk + " **** ERROR - TEXT.IN cannot be converted (Input/output error); it is unchanged ****\n" +
                           kAsk);
      EXPECT_EQ(read_file(dir.path() / "TEXT.IN"), fixture("TEXT.IN"));
      EXPECT_EQ(names, (std::vector<std::string>{"TEXT.IN"}));
      continue;
    }
    EXPECT_EQ(read_file(dir.path() / "TEXT.IN"), fixture("TEXT.expected"));
    ASSERT_EQ(names.size(), 2U);
    const std::string kept = names.front() + "/RASTOVE.TMP";
    EXPECT_TRUE(names.front().starts_with(".aside")) << names.front();
    EXPECT_EQ(r.out, kAsk + kAsk + " **** ERROR - The file TEXT.IN held before this run could be neither removed "
                                   "nor put back; it is now " + kept + " ****\n");
    EXPECT_EQ(read_file(dir.path() / kept), fixture("TEXT.IN"));
  }
}

// In a folder others may write, the backup name is moved into a private folder of the run before it is
// removed. Its removal fails there, and so does the move back: it is given its name again as a second
// name, and the stop's words are true. Where that fails too, the message says where the file as it was
// is now, the run does not say it is saved as RASTOVE.OLD, and no later run removes it.
TEST(Rastove, BackupThatCanNeitherGoNorGoBackIsSaidWhereItIs) {
  if (testsupport::tool_path("strace").empty()) GTEST_SKIP() << "strace is not installed";
  const std::string cannot = " **** ERROR - TEXT.IN is converted, but its backup RASTOVE.OLD cannot be removed "
                             "(Input/output error)";
  for (const bool link_fails : {false, true}) {
    SCOPED_TRACE(link_fails ? "the second name fails too" : "the second name is made");
    testsupport::ScratchDir dir;
    fs::permissions(dir.path(), fs::perms::all);
    // The calls of an undisturbed run: the move aside of RASTOVE.OLD, its removal, the second names made.
    const MoveAsideCalls calls = move_aside_calls(dir.path(), "RASTOVE.OLD");
    ASSERT_EQ(calls.moves.size(), 1U);
    ASSERT_EQ(calls.removals.size(), 1U);
    std::vector<testsupport::Injection> injections = {{"unlinkat", calls.removals.front(), "error=EIO"},
                                                      {"renameat2", calls.moves.front() + 1, "error=EIO"}};
    if (link_fails) injections.push_back({"linkat", calls.links + 1, "error=EIO"});
    const auto r = testsupport::run_injected(injections, RASTOVE_PROGRAM, {}, "TEXT.IN\n\n", dir.path());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(read_file(dir.path() / "TEXT.IN"), fixture("TEXT.expected"));
    std::vector<std::string> names = names_in(dir.path());
    if (!link_fails) {
      EXPECT_EQ(r.out, kAsk + cannot + " ****\n");
      EXPECT_EQ(r.err, "STOP ERROR in renaming files; last file saved as RASTOVE.OLD statement executed\n");
      EXPECT_EQ(read_file(dir.path() / "RASTOVE.OLD"), fixture("TEXT.IN"));
      EXPECT_EQ(names, (std::vector<std::string>{"RASTOVE.OLD", "TEXT.IN"}));
      continue;
    }
    ASSERT_EQ(names.size(), 2U);
    const std::string kept = names.front() + "/RASTOVE.OLD";
    EXPECT_TRUE(names.front().starts_with(".aside")) << names.front();
    EXPECT_EQ(r.out, kAsk + cannot + "; the file as it was is now " + kept + " ****\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir.path() / kept), fixture("TEXT.IN"));
    // The user's now: a later run in the folder leaves it.
    place(dir.path(), {"R80.IN"});
    EXPECT_EQ(rastove(dir.path(), "R80.IN\n\n").status, 0);
    EXPECT_EQ(read_file(dir.path() / kept), fixture("TEXT.IN"));
  }
}

// What a run cannot know is not said: where the input's name no longer leads to the file the run read
// when its conversion fails (another file was put there, in a folder others may write, after the run
// looked at it: the runtime's test hook that renames one over it), the run does not say the file is
// unchanged but what is true, and the file it read, whose last name may be the backup, is kept under a
// numbered backup name that no later run removes. Where the name still leads there, the line is as ever.
TEST(Rastove, AnInputNameThatNoLongerLeadsToTheFileReadIsSaidSo) {
  constexpr uid_t kNone = static_cast<uid_t>(-1);
  struct Case {
    const char* what;
    uid_t swapped_by;     // the owner of the file put at the name (kNone: nothing is put there)
    bool exchange_fails;  // the exchange of the converted file with the input fails (strace)
    std::string cause;
  };
  const Case cases[] = {
      {"nothing swapped in, the exchange failing", kNone, true, "Input/output error"},
      {"the runner's own file swapped in, the exchange failing", ::geteuid(), true, "Input/output error"},
      {"another user's file swapped in", 65534, false, "Operation not permitted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.exchange_fails && testsupport::tool_path("strace").empty()) GTEST_SKIP() << "strace is not installed";
    if (c.swapped_by != kNone && c.swapped_by != ::geteuid() && ::geteuid() != 0) {
      GTEST_SKIP() << "needs root to give a file to another user";
    }
    testsupport::ScratchDir dir;
    fs::permissions(dir.path(), fs::perms::all);
    place(dir.path(), {"TEXT.IN"});
    const bool swapped = c.swapped_by != kNone;
    if (swapped) {
      write_file(dir.path() / "SWAP.IN", "put at the name after the look\n");
      ASSERT_EQ(::chown((dir.path() / "SWAP.IN").c_str(), c.swapped_by, c.swapped_by), 0);
    }
    const std::vector<std::string> env = {"ZELM_TEST_EXCHANGE_SWAP=SWAP.IN"};
    // (The run's first exchange of names is that of the converted file with the input.)
    const testsupport::RunResult r =
        c.exchange_fails
            ? testsupport::run_injected("renameat2", 1, "error=EIO", RASTOVE_PROGRAM, {}, "TEXT.IN\n\n", dir.path(), env)
            : rastove(dir.path(), "TEXT.IN\n\n", env);
    EXPECT_EQ(r.status, 1) << r.out;
    const std::string cannot = kAsk + " **** ERROR - TEXT.IN cannot be converted (" + c.cause + ")";
    if (!swapped) {
      EXPECT_EQ(r.out, cannot + "; it is unchanged ****\n" + kAsk);
      EXPECT_EQ(read_file(dir.path() / "TEXT.IN"), fixture("TEXT.IN"));
      EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"TEXT.IN"});
      continue;
    }
    EXPECT_EQ(r.out, cannot + " ****\n TEXT.IN is no longer the file this run read (another file has that name "
                              "now); the file it read is kept as TEXT.IN.O01\n" + kAsk);
    EXPECT_EQ(read_file(dir.path() / "TEXT.IN"), "put at the name after the look\n");
    EXPECT_EQ(read_file(dir.path() / "TEXT.IN.O01"), fixture("TEXT.IN"));
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"TEXT.IN", "TEXT.IN.O01"}));
    // A later run leaves the numbered backup as it is.
    place(dir.path(), {"R80.IN"});
    EXPECT_EQ(rastove(dir.path(), "R80.IN\n\n").status, 0);
    EXPECT_EQ(read_file(dir.path() / "TEXT.IN.O01"), fixture("TEXT.IN"));
  }
}
