// Replacing a file whole: the scratch file beside the target, created exclusively and held under a
// lock, put in place or given up; links, planted names, scratch files of other runs, folders that hold
// no scratch file, and writes that fail.
#include "runtime/files/replace.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "runtime/records/compact.h"
#include "runtime/fio.h"
#include "runtime/files/move_aside.h"
#include "runtime/stop.h"
#include "runtime/files/system.h"
#include "runtime/files/units.h"
#include "runtime/tests/as_user.h"
#include "runtime/tests/terminal_fixture.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::as_user;
using testsupport::read_file;
using testsupport::write_file;

std::string pad80(std::string s) {
  s.resize(80, ' ');
  return s;
}

// The entries of the current folder.
// The names in the current folder once the run has ended: its own folder (which serves every scratch
// file of the run there) goes at the end of the run.
std::vector<std::string> entries() {
  runtime::end_run_asides();
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(".")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Writes one line through write_beside over target; the status.
int write_line_beside(const std::string& target, const std::string& line, const std::string& scratch = "") {
  return runtime::write_beside(target, scratch, runtime::OpenOptions{},
                               [&](int unit) { return runtime::write_unit(unit, "(A)", {line}); });
}

// A process that holds an exclusive lock on file until it is ended (as a live run holds its scratch
// file); its pid.
pid_t hold_lock_in_child(const std::string& file) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) ::flock(fd, LOCK_EX);
    const char c = 'x';
    (void)::write(ready[1], &c, 1);
    ::pause();
    ::_exit(0);
  }
  char c = 0;
  (void)::read(ready[0], &c, 1);
  ::close(ready[0]);
  ::close(ready[1]);
  return child;
}

void end_child(pid_t child) {
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

// Writes of more than limit bytes into any file fail with EFBIG while it lives (as a full disk makes them
// fail), for this process only.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_FSIZE, &before_);
    previous_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit r = before_;
    r.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &r);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &before_);
    ::signal(SIGXFSZ, previous_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit before_{};
  sighandler_t previous_{};
};

// A file is replaced only by a complete new one; a failed or stopped fill leaves it and no scratch file.
TEST(WriteBeside, ReplacesWholeOrNotAtAll) {
  struct Case {
    const char* name;
    int fill_status;  // what fill returns after writing one line
    bool stops;       // fill stops the run instead
    bool replaced;
  } cases[] = {
      {"complete", 0, false, true},
      {"abandoned", runtime::kIoBadValue, false, false},
      {"stopped", 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScratchDir dir;
    write_file("OUT.DAT", "old content that is longer than the new one\n");
    runtime::OpenOptions o;
    int status = -1;
    try {
      status = runtime::write_beside("OUT.DAT", "", o, [&](int unit) {
        EXPECT_EQ(runtime::write_unit(unit, "(A)", {"new"}), 0);
        if (c.stops) runtime::stop("", 1);
        return c.fill_status;
      });
    } catch (const runtime::Stop&) {
      status = -2;
    }
    EXPECT_EQ(read_file("OUT.DAT"), c.replaced ? "new\n" : "old content that is longer than the new one\n");
    EXPECT_EQ(status, c.replaced ? 0 : (c.stops ? -2 : runtime::kIoBadValue));
    EXPECT_EQ(entries(), std::vector<std::string>{"OUT.DAT"});
  }
}

// A write that fails on the way (the disk full for a moment) is never lost silently: the run stops
// through the input/output error path naming the file, the scratch file goes, the old file stays. That
// holds for every kind of unit a file is written on, whether the failure shows at a write or only when
// what is buffered is flushed at the close.
TEST(WriteBeside, AFailedWriteEndsTheRunAndKeepsTheOldFile) {
  struct Case {
    const char* name;
    int lines;  // lines of 100 bytes written; the limit is 1000 bytes
    runtime::Access access;
  } cases[] = {
      {"sequential, failing at a write", 200, runtime::Access::sequential},
      {"sequential, failing at the flush of the close", 12, runtime::Access::sequential},
      {"direct access", 200, runtime::Access::direct},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScratchDir dir;
    testsupport::Terminal term("");
    write_file("OUT.DAT", "old\n");
    runtime::OpenOptions o;
    o.access = c.access;
    o.recl = 100;
    int status = -1;
    bool stopped = false;
    {
      FileSizeLimit limit(1000);
      try {
        status = runtime::write_beside("OUT.DAT", "", o, [&](int unit) {
          for (int i = 1; i <= c.lines; ++i) {
            const int st = c.access == runtime::Access::direct
                               ? runtime::write_rec(unit, i, "(A)", {std::string(99, 'x')})
                               : runtime::write_unit(unit, "(A)", {std::string(99, 'x')});
            if (st != 0) return st;
          }
          return 0;
        });
      } catch (const runtime::Stop& s) {
        stopped = true;
        EXPECT_EQ(s.status(), 1);
      }
    }
    EXPECT_TRUE(stopped || status != 0);
    EXPECT_EQ(read_file("OUT.DAT"), "old\n");
    EXPECT_EQ(entries(), std::vector<std::string>{"OUT.DAT"});
    if (stopped) {
      EXPECT_NE(term.output().find(" Cannot write OUT.DAT: File too large"), std::string::npos);
    }
  }
}

// A file written by appending (a listing, a table) that cannot take a write goes back to what it held
// before the run, and the run stops naming it; the failure of the last flush at the end of the run is
// the run's failure too, with status 1 and without the text of a normal end.
TEST(Units, AFailedAppendLeavesTheFileAsItWas) {
  testsupport::ScratchDir dir;
  testsupport::Terminal term("");
  const std::string before(900, 'o');
  write_file("LIST.LST", before);
  runtime::OpenOptions o;
  o.file = "LIST.LST";
  o.append = true;
  int unit = 40;
  ASSERT_EQ(runtime::units().open(unit, o), 0);
  {
    FileSizeLimit limit(1000);
    EXPECT_THROW(
        {
          for (int i = 0; i < 200; ++i) runtime::write_unit(unit, "(A)", {std::string(99, 'x')});
        },
        runtime::Stop);
  }
  EXPECT_NE(runtime::units().close(unit), 0);
  EXPECT_EQ(read_file("LIST.LST"), before);
  EXPECT_NE(term.output().find(" Input/output error #  27 on unit 40"), std::string::npos) << term.output();
  EXPECT_NE(term.output().find(" Cannot write LIST.LST: File too large"), std::string::npos);

  // Buffered lines that fail only at the end of the run.
  write_file("LIST.LST", before);
  char name[] = "prog";
  char* argv[] = {name, nullptr};
  testing::internal::CaptureStderr();
  int status = 0;
  {
    FileSizeLimit limit(1000);
    status = runtime::run_program(1, argv, [&] {
      ASSERT_EQ(runtime::units().open(unit, o), 0);
      runtime::write_unit(unit, "(A)", {std::string(150, 'x')});
      runtime::stop("PROG completed", runtime::kStopNormal);
    });
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(read_file("LIST.LST"), before);
  EXPECT_NE(term.output().find(" Cannot write LIST.LST: File too large"), std::string::npos);
}

// Links planted under the names scratch files take neither receive the write nor decide where it goes;
// a named scratch file's link goes as a name, the file it leads to stays.
TEST(WriteBeside, PlantedLinksDoNotRedirectTheWrite) {
  testsupport::ScratchDir dir;
  write_file("VICTIM.DAT", "not to be touched\n");
  write_file("OUT.DAT", "old\n");
  const std::string ours = "OUT.DAT.new" + std::to_string(::getpid()) + "_";
  for (int n = 1; n < 40; ++n)
    fs::create_symlink(n % 2 ? "ELSEWHERE.DAT" : "VICTIM.DAT", ours + std::to_string(n));
  EXPECT_EQ(write_line_beside("OUT.DAT", "new"), 0);
  EXPECT_EQ(read_file("OUT.DAT"), "new\n");
  EXPECT_FALSE(fs::is_symlink("OUT.DAT"));
  EXPECT_EQ(read_file("VICTIM.DAT"), "not to be touched\n");
  EXPECT_FALSE(fs::exists("ELSEWHERE.DAT"));

  fs::create_symlink("VICTIM.DAT", "F.TMP");
  write_file("F.DAT", "A\n");
  int records = 0;
  EXPECT_EQ(runtime::rebuild82("F.DAT", runtime::RecordLayout::text, "F.DAT", "F.TMP", records), 0);
  EXPECT_EQ(read_file("F.DAT"), pad80("A") + "\r\n");
  EXPECT_FALSE(fs::is_symlink("F.DAT"));
  EXPECT_EQ(read_file("VICTIM.DAT"), "not to be touched\n");
  EXPECT_FALSE(fs::exists(fs::symlink_status("F.TMP")));

  // A scratch file of a fixed name (the plot recording file) is never written through a link either.
  fs::create_symlink("VICTIM.DAT", "PLOTFL.TMP");
  int unit = 41;
  ASSERT_EQ(runtime::create_fixed_scratch(unit, "PLOTFL.TMP", runtime::OpenOptions{}), 0);
  EXPECT_EQ(runtime::write_unit(unit, "(A)", {"recorded"}), 0);
  EXPECT_FALSE(fs::is_symlink("PLOTFL.TMP"));
  EXPECT_EQ(runtime::units().close(unit, "DELETE"), 0);
  EXPECT_EQ(read_file("VICTIM.DAT"), "not to be touched\n");
  EXPECT_FALSE(fs::exists(fs::symlink_status("PLOTFL.TMP")));
}

// A target that is a symbolic link (to a file in another folder, through a chain, or to a file not yet
// there) is written through the link: the file it leads to is replaced and the link stays a link.
TEST(WriteBeside, ALinkedTargetIsWrittenThrough) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link, what it leads to
    std::string final;
    bool exists;
  } cases[] = {
      {"to a file in another folder", {{"OUT.DAT", "REAL/X.DAT"}}, "REAL/X.DAT", true},
      {"a chain of links", {{"OUT.DAT", "MID.DAT"}, {"MID.DAT", "REAL/X.DAT"}}, "REAL/X.DAT", true},
      {"absolute", {{"OUT.DAT", "@/REAL/X.DAT"}}, "REAL/X.DAT", true},
      {"to no file yet", {{"OUT.DAT", "REAL/NEW.DAT"}}, "REAL/NEW.DAT", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScratchDir dir;
    fs::create_directory("REAL");
    write_file("REAL/X.DAT", "old\n");
    for (const auto& [link, to] : c.links) {
      fs::create_symlink(to[0] == '@' ? (fs::current_path() / to.substr(2)).string() : to, link);
    }
    EXPECT_EQ(write_line_beside("OUT.DAT", "new"), 0);
    EXPECT_TRUE(fs::is_symlink("OUT.DAT"));
    EXPECT_EQ(read_file(c.final), "new\n");
    EXPECT_EQ(read_file("OUT.DAT"), "new\n");
    runtime::end_run_asides();  // (the run's own folder in REAL goes at the end of the run)
    if (c.exists) {
      EXPECT_EQ(std::distance(fs::directory_iterator("REAL"), fs::directory_iterator()), 1);
    }
  }
}

// The new file has the permission bits of the one it replaces, whatever the umask; a file that is new
// has those of the umask.
TEST(WriteBeside, KeepsThePermissionsOfTheReplacedFile) {
  struct Case {
    const char* name;
    int before;  // -1: no file yet
    fs::perms after;
  } cases[] = {
      {"group reads", 0640, fs::perms(0640)},
      {"others read", 0604, fs::perms(0604)},
      {"wider than the umask", 0666, fs::perms(0666)},
      {"read only", 0444, fs::perms(0444)},
      {"write only", 0200, fs::perms(0200)},
      {"executable", 0750, fs::perms(0750)},
      {"new file", -1, fs::perms(0644)},
  };
  const mode_t umask_before = ::umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScratchDir dir;
    if (c.before >= 0) {
      write_file("OUT.DAT", "old\n");
      fs::permissions("OUT.DAT", fs::perms(c.before));
    }
    EXPECT_EQ(write_line_beside("OUT.DAT", "new"), 0);
    EXPECT_EQ(fs::status("OUT.DAT").permissions(), c.after);
    fs::permissions("OUT.DAT", fs::perms(0644));
    EXPECT_EQ(read_file("OUT.DAT"), "new\n");
  }
  ::umask(umask_before);
}

// A replacement removes the scratch files (and private folders) that ended runs left beside its target,
// whatever process id their names carry (this run's own among them: ids come round again), and nothing
// else: not those a live run holds locked, wherever it runs, not a name that only looks like one, not
// what a link leads to, not the scratch files of another file or of another folder.
TEST(WriteBeside, RemovesScratchFilesThatNoRunHolds) {
  testsupport::ScratchDir dir;
  const std::string self = std::to_string(::getpid());
  const std::string dead = std::to_string(testsupport::dead_pid());
  write_file("OUT.DAT", "old\n");
  write_file("VICTIM.DAT", "not to be touched\n");
  fs::create_directory("SUB");
  const std::vector<std::string> removed = {"OUT.DAT.new" + dead + "_1", "OUT.DAT.new" + dead + "_27",
                                            "OUT.DAT.new" + self + "_1", "OUT.DAT.new1_1",
                                            "OUT.DAT.new" + dead + "_2"};
  for (const std::string& name : removed) write_file(name, "left by a killed run\n");
  fs::remove(removed.back());
  fs::create_symlink("VICTIM.DAT", removed.back());
  ASSERT_EQ(::mkdir(("OUT.DAT.new" + dead + "_3").c_str(), 0700), 0);  // (as a run makes it)
  write_file("OUT.DAT.new" + dead + "_3/plot.ps", "left by a killed run\n");
  write_file("OUT.DAT.new" + dead + "_3/" + runtime::kRunMark, "");  // (its run made it)
  const std::vector<std::string> kept = {"OUT.DAT.new2_1",  // held by a live run
                                         "OUT.DAT.new" + dead + "_1x",
                                         "OUT.DAT.new" + dead + "_",
                                         "OUT.DAT.new" + dead,
                                         "OUT.DAT.new_1",
                                         "OUT.DAT.new0" + dead + "_1",
                                         "OUT.DAT.new" + dead + "_01",
                                         "OUT.DAT.NEW" + dead + "_1",
                                         "XOUT.DAT.new" + dead + "_1",
                                         "OUT.DAT.new" + dead + "_1.bak",
                                         "OTHER.DAT.new" + dead + "_1",
                                         "OUT.DAT.new0_1",
                                         "OUT.DAT.new-" + dead + "_1",
                                         "OUT.DATnew" + dead + "_1",
                                         "OUT.DAT.new" + dead + "_1_2",
                                         "OUT.DAT.new" + dead + "_0",
                                         "OUT.DAT.new 1_1",
                                         "SUB/OUT.DAT.new" + dead + "_1"};
  for (const std::string& name : kept) write_file(name, "kept\n");
  const pid_t holder = hold_lock_in_child(kept[0]);

  EXPECT_EQ(write_line_beside("OUT.DAT", "new"), 0);
  EXPECT_EQ(read_file("OUT.DAT"), "new\n");
  for (const std::string& name : removed) EXPECT_FALSE(fs::exists(fs::symlink_status(name))) << name;
  EXPECT_FALSE(fs::exists("OUT.DAT.new" + dead + "_3"));
  for (const std::string& name : kept) EXPECT_EQ(read_file(name), "kept\n") << name;
  EXPECT_EQ(read_file("VICTIM.DAT"), "not to be touched\n");
  // Once its run has ended, the file is taken as any other (by the next run, which lists the folder anew).
  end_child(holder);
  runtime::forget_listings();
  EXPECT_EQ(write_line_beside("OUT.DAT", "newer"), 0);
  EXPECT_FALSE(fs::exists(kept[0]));

  // The scratch files of a target in another folder are those of that folder.
  EXPECT_EQ(write_line_beside("SUB/OUT.DAT", "new"), 0);
  EXPECT_FALSE(fs::exists("SUB/OUT.DAT.new" + dead + "_1"));
  // A named scratch file does not change which names are the target's scratch files.
  write_file("OUT.DAT.new" + dead + "_5", "left by a killed run\n");
  runtime::forget_listings();
  EXPECT_EQ(write_line_beside("OUT.DAT", "named", "OUT.TMP"), 0);
  EXPECT_FALSE(fs::exists("OUT.DAT.new" + dead + "_5"));
  EXPECT_EQ(read_file("OUT.DAT"), "named\n");
}

// A scratch file of a live run is held: another run (another process, which may see other process ids)
// cannot take its lock, so its clean-up passes it over, and the file is placed when the run is done.
// A name already taken by a file another run left is passed over, never an error.
TEST(WriteBeside, ALiveScratchFileIsHeldAndATakenNameIsPassedOver) {
  testsupport::ScratchDir dir;
  write_file("OUT.DAT", "old\n");
  const std::string self = std::to_string(::getpid());
  for (int n = 1; n < 30; ++n) write_file("OUT.DAT.new" + self + "_" + std::to_string(n) + "x", "");
  int unit = 42;
  runtime::OpenOptions o;
  ASSERT_EQ(runtime::create_scratch(unit, "OUT.DAT", "", o), 0);
  const std::string scratch = o.file;
  EXPECT_EQ(runtime::write_unit(unit, "(A)", {"ours"}), 0);
  ASSERT_EQ(runtime::units().close(unit), 0);

  const pid_t other = ::fork();
  if (other == 0) {
    const int fd = ::open(scratch.c_str(), O_RDONLY);
    const bool locked = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    const int st = write_line_beside("OUT.DAT", "other run");
    ::_exit(locked && st == 0 ? 0 : 1);
  }
  int wstatus = 0;
  ::waitpid(other, &wstatus, 0);
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
  EXPECT_EQ(read_file(scratch), "ours\n");
  EXPECT_EQ(runtime::place_beside(scratch, "OUT.DAT"), 0);
  EXPECT_EQ(read_file("OUT.DAT"), "ours\n");
  EXPECT_FALSE(fs::exists(scratch));
}

// The same in steps, as a hardcopy file or a reflection file is written: the scratch file is created and
// held, then put in place or given up; one that cannot take the name is deleted and the file left as it
// was; one whose name no longer refers to the file the run wrote (a file swapped in under it) is never
// put in place.
TEST(WriteBeside, InStepsPutInPlaceOrGivenUp) {
  testsupport::ScratchDir dir;
  write_file("OUT.DAT", "old\n");
  const auto create = [](const std::string& target, const std::string& text) {
    int unit = 43;
    runtime::OpenOptions o;
    EXPECT_EQ(runtime::create_scratch(unit, target, "", o), 0);
    EXPECT_EQ(runtime::write_unit(unit, "(A)", {text}), 0);
    EXPECT_EQ(runtime::units().close(unit), 0);
    return o.file;
  };
  const std::string first = create("OUT.DAT ", "new");
  const std::string second = create("OUT.DAT", "newer");
  EXPECT_NE(first, second);
  EXPECT_EQ(runtime::place_beside(first, "OUT.DAT"), 0);
  EXPECT_EQ(read_file("OUT.DAT"), "new\n");
  runtime::discard_beside(second);
  EXPECT_EQ(read_file("OUT.DAT"), "new\n");

  // A folder is never replaced: it is refused before anything is written.
  fs::create_directory("DIR.DAT");
  write_file("DIR.DAT/inside", "x");
  {
    int unit = 43;
    runtime::OpenOptions o;
    EXPECT_EQ(runtime::create_scratch(unit, "DIR.DAT", "", o), EISDIR);
    EXPECT_FALSE(runtime::units().is_open(unit));
  }
  EXPECT_EQ(read_file("DIR.DAT/inside"), "x");

  const std::string fourth = create("OUT.DAT", "swapped");
  write_file("ELSEWHERE", "not ours\n");
  fs::rename("ELSEWHERE", fourth);
  EXPECT_NE(runtime::place_beside(fourth, "OUT.DAT"), 0);
  EXPECT_EQ(read_file("OUT.DAT"), "new\n");
  fs::remove(fourth);
  EXPECT_EQ(entries(), (std::vector<std::string>{"DIR.DAT", "OUT.DAT"}));

  // The permission bits of the file replaced are kept.
  fs::permissions("OUT.DAT", fs::perms(0640));
  EXPECT_EQ(runtime::place_beside(create("OUT.DAT", "newest"), "OUT.DAT"), 0);
  EXPECT_EQ(read_file("OUT.DAT"), "newest\n");
  EXPECT_EQ(fs::status("OUT.DAT").permissions(), fs::perms(0640));
}

// A copy put back into the file it was made of, in place: the file keeps its identity (every name of it
// sees the bytes), only the records that differ are written, what was added at its end is cut; a file
// swapped in under the name since the copy is not written, and the copy stays this run's for a backup.
TEST(PutBackInPlace, TheFileItselfTakesTheCopysBytes) {
  struct Case {
    const char* what;
    std::string after;  // the file's bytes when it is put back
    bool swapped;       // another file under the name by then
  };
  const std::string old = "AAAA" "BBBB" "CCCC";
  const Case cases[] = {
      {"unchanged", old, false},
      {"a record changed", "AAAA" "XXXX" "CCCC", false},
      {"records added at the end", "AAAA" "BBBB" "CCCX" "DDDD" "EE", false},
      {"cut short", "AAAA" "BB", false},
      {"emptied", "", false},
      {"another file under the name", "ZZZZ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::ScratchDir dir;
    fs::create_directory("other");
    write_file("EXP.DAT", old);
    fs::create_hard_link("EXP.DAT", "other/EXP.DAT");
    int unit = 43;
    runtime::OpenOptions o;
    ASSERT_EQ(runtime::create_scratch(unit, "EXP.DAT", "", o), 0);
    ASSERT_EQ(runtime::units().close(unit), 0);
    ASSERT_EQ(runtime::copy_into(o.file, "EXP.DAT"), 0);
    if (c.swapped) {
      fs::remove("EXP.DAT");
      write_file("EXP.DAT", c.after);
    } else {
      std::FILE* f = std::fopen("EXP.DAT", "r+b");  // the same file, changed in place
      ASSERT_NE(f, nullptr);
      ASSERT_EQ(std::fwrite(c.after.data(), 1, c.after.size(), f), c.after.size());
      ASSERT_EQ(std::fclose(f), 0);
      fs::resize_file("EXP.DAT", c.after.size());
    }
    const int status = runtime::put_back_in_place(o.file, 4);
    EXPECT_EQ(status, c.swapped ? ESTALE : 0);
    EXPECT_EQ(read_file("EXP.DAT"), c.swapped ? c.after : old);
    EXPECT_EQ(read_file("other/EXP.DAT"), old);
    EXPECT_EQ(fs::equivalent("EXP.DAT", "other/EXP.DAT"), !c.swapped);
    // The copy is this run's until it is given up.
    EXPECT_GE(runtime::scratch_descriptor(o.file), 0);
    EXPECT_EQ(read_file(o.file), old);
    runtime::discard_beside(o.file);
    EXPECT_FALSE(fs::exists(o.file));
  }
}

// The copy of a file is made of a file only: a FIFO found at the name is refused at once, never waited
// for, and nothing is copied.
TEST(CopyInto, AFifoAtTheNameIsRefusedWithoutWaiting) {
  testsupport::ScratchDir dir;
  write_file("EXP.DAT", "AAAA");
  int unit = 43;
  runtime::OpenOptions o;
  ASSERT_EQ(runtime::create_scratch(unit, "EXP.DAT", "", o), 0);
  ASSERT_EQ(runtime::units().close(unit), 0);
  fs::remove("EXP.DAT");
  ASSERT_EQ(::mkfifo("EXP.DAT", 0600), 0);
  EXPECT_EQ(runtime::copy_into(o.file, "EXP.DAT"), EOPNOTSUPP);
  EXPECT_EQ(read_file(o.file), "");
  EXPECT_EQ(fs::status("EXP.DAT").type(), fs::file_type::fifo);
  runtime::discard_beside(o.file);
}

// A file that another library creates by name is written in a private folder beside its target, where
// a link planted under any name cannot reach it, and the folder goes with the file put in place.
TEST(WriteBeside, PrivateFolderForAFileWrittenByName) {
  testsupport::ScratchDir dir;
  write_file("PLOT.PS", "old\n");
  write_file("VICTIM.DAT", "not to be touched\n");
  std::string folder;
  ASSERT_EQ(runtime::scratch_folder_beside("PLOT.PS", folder), 0);
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms(0700));
  write_file(folder + "/plot.ps", "new\n");
  EXPECT_EQ(runtime::place_from_folder(folder, folder + "/plot.ps", "PLOT.PS"), 0);
  EXPECT_EQ(read_file("PLOT.PS"), "new\n");
  EXPECT_EQ(entries(), (std::vector<std::string>{"PLOT.PS", "VICTIM.DAT"}));

  ASSERT_EQ(runtime::scratch_folder_beside("PLOT.PS", folder), 0);
  write_file(folder + "/plot.ps", "given up\n");
  runtime::discard_folder(folder);
  EXPECT_EQ(read_file("PLOT.PS"), "new\n");
  EXPECT_EQ(entries(), (std::vector<std::string>{"PLOT.PS", "VICTIM.DAT"}));
}

// In a folder where no file can be created, a file that asks for it (a hardcopy file) and may be written
// is written in place, as such a file always was; one that may not be written is refused, and so is every
// other file, which keeps its old content that way.
TEST(WriteBeside, AFolderWithoutRoomForAScratchFileIsWrittenInPlace) {
  testsupport::ScratchDir dir;
  fs::create_directory("RO");
  write_file("RO/OUT.DAT", "old\n");
  write_file("RO/LOCKED.DAT", "old\n");
  write_file("RO/PLOTFL.TMP", "a recording left by an earlier run\n");
  fs::permissions("RO/LOCKED.DAT", fs::perms(0444));
  const std::string where = fs::absolute("RO").string();
  // Run as a user whom the folder's permissions bind (root's are not checked).
  const pid_t child = ::fork();
  if (child == 0) {
    if (::geteuid() == 0) {
      ::chown(where.c_str(), 65534, 65534);
      ::chown((where + "/OUT.DAT").c_str(), 65534, 65534);
      ::chown((where + "/LOCKED.DAT").c_str(), 65534, 65534);
      ::chown((where + "/PLOTFL.TMP").c_str(), 65534, 65534);
    }
    ::chmod(where.c_str(), 0555);
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    if (::chdir(where.c_str()) != 0) ::_exit(4);
    const int kept = write_line_beside("OUT.DAT", "not written");
    const auto in_place = [](const char* target) {
      int unit = 44;
      runtime::OpenOptions o;
      int st = runtime::create_scratch(unit, target, "", o, runtime::InPlace::device_or_no_room);
      if (st != 0) return st;
      if (o.file != target) return -1;
      st = runtime::write_unit(unit, "(A)", {"new"});
      if (st == 0) st = runtime::units().close(unit);
      return st == 0 ? runtime::place_beside(o.file, target) : st;
    };
    const int written = in_place("OUT.DAT");
    const int refused = in_place("LOCKED.DAT");
    // The plot recording file of such a folder is the one there, emptied.
    int unit = 45;
    int recording = runtime::create_fixed_scratch(unit, "PLOTFL.TMP", runtime::OpenOptions{});
    if (recording == 0) recording = runtime::write_unit(unit, "(A)", {"recorded"});
    if (recording == 0) recording = runtime::units().close(unit);
    ::_exit(kept == EACCES && written == 0 && refused == EACCES && recording == 0 ? 0 : 1);
  }
  int wstatus = 0;
  ::waitpid(child, &wstatus, 0);
  ::chmod(where.c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(wstatus));
  EXPECT_EQ(WEXITSTATUS(wstatus), 0);
  EXPECT_EQ(read_file("RO/OUT.DAT"), "new\n");
  EXPECT_EQ(read_file("RO/LOCKED.DAT"), "old\n");
  EXPECT_EQ(read_file("RO/PLOTFL.TMP"), "recorded\n");
  EXPECT_EQ(std::distance(fs::directory_iterator("RO"), fs::directory_iterator()), 3);
}

// A file replaced whole that exists but that the user may not write (read-only, or no permission at all)
// is refused with the cause before anything is written, by every way of replacing it, also in a folder
// the user may write: no rename puts a new file in its place, and no scratch file is left beside it. A
// file the user may write is replaced as ever. Run as a user whom permissions bind (root passes them).
TEST(WriteBeside, AnExistingFileTheUserMayNotWriteIsRefusedAndKept) {
  struct Case {
    const char* name;
    fs::perms mode;
    int expected;  // what each way of replacing it returns
  };
  const Case cases[] = {
      {"READONLY.DAT", fs::perms(0444), EACCES},
      {"NOPERM.DAT", fs::perms(0), EACCES},
      {"WRITABLE.DAT", fs::perms(0644), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScratchDir dir;
    write_file(c.name, "old\n");
    fs::permissions(c.name, c.mode);
    const std::string where = fs::current_path().string();
    const pid_t child = ::fork();
    if (child == 0) {
      if (::geteuid() == 0) {
        if (::chown(where.c_str(), 65534, 65534) != 0 || ::chown(c.name, 65534, 65534) != 0) ::_exit(2);
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(3);
      }
      const int refusal = runtime::write_refusal(c.name);
      // As an output written whole, a hardcopy (which may be written in place) and a plot's folder.
      const int beside = write_line_beside(c.name, "new");
      int unit = 44;
      runtime::OpenOptions o;
      const int hardcopy = runtime::create_scratch(unit, c.name, "", o, runtime::InPlace::device_or_no_room);
      if (hardcopy == 0) {
        runtime::units().abandon(unit);
        runtime::discard_beside(o.file);
      }
      std::string folder;
      const int plot = runtime::scratch_folder_beside(c.name, folder);
      if (plot == 0) runtime::discard_folder(folder);
      const bool as_expected = refusal == c.expected && beside == c.expected && hardcopy == c.expected &&
                               plot == c.expected;
      runtime::end_run_asides();
      ::_exit(as_expected ? 0 : 1);
    }
    int wstatus = 0;
    ::waitpid(child, &wstatus, 0);
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), 0);
    fs::permissions(c.name, fs::perms(0644));
    EXPECT_EQ(read_file(c.name), c.expected == 0 ? "new\n" : "old\n");
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);
  }
}


constexpr uid_t kNobody = 65534;
constexpr uid_t kUser = 1001;

// Makes the current folder sticky and writable by everyone, as /tmp is.
void make_shared_sticky() {
  fs::permissions(".", fs::perms::all | fs::perms::sticky_bit);
}

// The ways a run makes or replaces a name of its own; each returns 0 or the error.
int take_plot_recording() {
  int unit = 46;
  const int st = runtime::create_fixed_scratch(unit, "PLOTFL.TMP", runtime::OpenOptions{});
  if (st == 0) runtime::units().close(unit, "DELETE");
  return st;
}
int take_new_copy() {
  int unit = 47;
  runtime::OpenOptions o;
  o.access = runtime::Access::direct;
  o.recl = 80;
  const int st = runtime::create_scratch(unit, "EXP.DAT", "EXP.NEW", o);
  if (st == 0) {
    runtime::units().abandon(unit);
    runtime::discard_beside(o.file);
  }
  return st;
}
int replace_output() {
  return write_line_beside("OUT.PS", "new");
}
int replace_hardcopy() {
  int unit = 48;
  runtime::OpenOptions o;
  const int st = runtime::create_scratch(unit, "OUT.PS", "", o, runtime::InPlace::device_or_no_room);
  if (st != 0) return st;
  int code = runtime::write_unit(unit, "(A)", {"new"});
  if (code == 0) code = runtime::units().close(unit);
  return code == 0 ? runtime::place_beside(o.file, "OUT.PS") : code;
}
int replace_plot_folder() {
  std::string folder;
  const int st = runtime::scratch_folder_beside("OUT.PS", folder);
  if (st != 0) return st;
  write_file(folder + "/plot.ps", "new\n");
  return runtime::place_from_folder(folder, folder + "/plot.ps", "OUT.PS");
}
int take_backup_name() {
  const int st = runtime::hold_second_name("EXP.DAT", "EXP.NEW");
  if (st == 0) runtime::discard_beside("EXP.NEW");
  return st;
}

// In a folder that is sticky and writable by others, another user's file or link (neither the runner's
// nor the folder's owner's) at a name the run makes or replaces as its own is never written, taken as
// the scratch file or removed, whoever runs, root included: refused with EPERM, and it stays as it was.
// A record file, which the user names to be changed, is replaced as ever.
TEST(SharedFolder, AnotherUsersNameAtARunsOwnNameIsRefusedAndKept) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files of other users";
  struct Case {
    const char* what;
    const char* name;
    bool link;
    int (*run)();
  };
  const Case cases[] = {
      {"plot recording file", "PLOTFL.TMP", false, take_plot_recording},
      {"link at the plot recording file", "PLOTFL.TMP", true, take_plot_recording},
      {"fixed scratch copy", "EXP.NEW", false, take_new_copy},
      {"link at the fixed scratch copy", "EXP.NEW", true, take_new_copy},
      {"second name", "EXP.NEW", false, take_backup_name},
      {"output written whole", "OUT.PS", false, replace_output},
      {"hardcopy", "OUT.PS", false, replace_hardcopy},
      {"plot written by name", "OUT.PS", false, replace_plot_folder},
  };
  for (const uid_t runner : {uid_t{0}, kUser}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (runner == 0 ? " (root)" : " (another user)"));
      testsupport::ScratchDir dir;
      make_shared_sticky();
      write_file("VICTIM.DAT", "the other user's\n");
      write_file("EXP.DAT", "the experiment\n");
      ASSERT_EQ(::chown("EXP.DAT", runner, runner), 0);
      if (c.link) {
        fs::create_symlink("VICTIM.DAT", c.name);
      } else {
        write_file(c.name, "the other user's\n");
        ASSERT_EQ(::chmod(c.name, 0666), 0);
      }
      ASSERT_EQ(::lchown(c.name, kNobody, kNobody), 0);
      EXPECT_EQ(as_user(runner, c.run), EPERM);
      struct stat st {};
      ASSERT_EQ(::lstat(c.name, &st), 0);
      EXPECT_EQ(st.st_uid, kNobody);
      EXPECT_EQ(S_ISLNK(st.st_mode), c.link);
      EXPECT_EQ(read_file(c.link ? "VICTIM.DAT" : c.name), "the other user's\n");
      const std::vector<std::string> left = entries();
      EXPECT_EQ(left.size(), 3u) << testing::PrintToString(left);
    }
  }
  // The user's own record file (direct access), another user's there: replaced, as the user asked.
  testsupport::ScratchDir dir;
  make_shared_sticky();
  write_file("EXP.P01", "old\n");
  ASSERT_EQ(::chown("EXP.P01", kNobody, kNobody), 0);
  EXPECT_EQ(runtime::write_beside("EXP.P01", "", runtime::OpenOptions{},
                                  [](int unit) { return runtime::write_unit(unit, "(A)", {"new"}); },
                                  runtime::InPlace::never),
            0);
  EXPECT_EQ(read_file("EXP.P01"), "new\n");
}

// Another user's file at a fixed scratch name is never removed, in a folder without the sticky bit too
// (there a run killed between its two exchanges leaves the file another user put at the target): the
// run stops naming it, and it stays as it was. This user's own file there goes as ever.
TEST(SharedFolder, AnotherUsersFileAtAFixedScratchNameStaysInAnyFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files of other users";
  for (const uid_t owner : {kNobody, uid_t{0}}) {
    SCOPED_TRACE(owner == 0 ? "this user's" : "another user's");
    testsupport::ScratchDir dir;
    fs::permissions(".", fs::perms::all);
    write_file("PLOTFL.TMP", "left there\n");
    ASSERT_EQ(::chown("PLOTFL.TMP", owner, owner), 0);
    EXPECT_EQ(as_user(0, take_plot_recording), owner == 0 ? 0 : EPERM);
    EXPECT_EQ(fs::exists("PLOTFL.TMP"), owner != 0);
    if (owner != 0) {
      EXPECT_EQ(read_file("PLOTFL.TMP"), "left there\n");
    }
  }
}

// A run of an earlier version killed between the two exchanges of a replacement in a folder others may
// write left the file another user put at the target in its scratch folder (a run of this version, in its
// own folder). The next run's clean-up removes only this user's names, whatever the folder's mode:
// another user's file in a scratch folder goes back under the target's name where that holds nothing,
// else beside the target under a name of its own (never left in a folder its owner cannot enter), said
// at the end of the run, which ends unfinished: a file of this user's at the target (the killed run's
// complete output, or a later run's) is never given up for it. Another user's file or link under a
// scratch name beside the target is no run's of this version's: it is left as it is, unsaid.
TEST(SharedFolder, AnotherUsersFileAtAScratchNameIsNeverRemoved) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files of other users";
  const std::string dead = std::to_string(testsupport::dead_pid());
  const std::string scratch = "OUT.PS.new" + dead + "_1";
  enum class At { nothing, own_file, others_file };
  constexpr fs::perms kGroupWritable = fs::perms::all & ~fs::perms::others_write;
  struct Case {
    const char* what;
    fs::perms folder;
    At target;       // what OUT.PS holds before the next run
    bool in_folder;  // the other user's file is in a scratch folder of the run (plot.ps)
    bool link;       // the other user's entry is a link
    bool back;       // (in a scratch folder) it goes back under OUT.PS
  };
  const Case cases[] = {
      {"nothing at the target", fs::perms::all, At::nothing, false, false, false},
      {"the killed run's file at the target", fs::perms::all, At::own_file, false, false, false},
      {"this user's file at the target, sticky folder (no run exchanges there)",
       fs::perms::all | fs::perms::sticky_bit, At::own_file, false, false, false},
      {"nothing at the target, sticky folder", fs::perms::all | fs::perms::sticky_bit, At::nothing, false, false,
       false},
      // (A folder its group may write: another user's file at the target of a folder every user may write
      // stops the run before any clean-up.)
      {"a third user's file at the target", kGroupWritable, At::others_file, false, false, false},
      {"in a scratch folder, nothing at the target", fs::perms::all, At::nothing, true, false, true},
      {"in a scratch folder, a third user's at the target", kGroupWritable, At::others_file, true, false, false},
      {"another user's link", fs::perms::all, At::nothing, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::ScratchDir dir;
    fs::permissions(".", c.folder);
    write_file("VICTIM.DAT", "not to be touched\n");
    const std::string entry = c.in_folder ? scratch + "/plot.ps" : scratch;
    if (c.in_folder) {
      ASSERT_EQ(::mkdir(scratch.c_str(), 0700), 0);
      write_file(scratch + "/" + runtime::kRunMark, "");  // (its run made it)
    }
    if (c.link) {
      fs::create_symlink("VICTIM.DAT", entry);
    } else {
      write_file(entry, "the other user's\n");
    }
    ASSERT_EQ(::lchown(entry.c_str(), kNobody, kNobody), 0);
    if (c.target != At::nothing) {
      write_file("OUT.PS", "at the target\n");
      if (c.target == At::others_file) {
        ASSERT_EQ(::chown("OUT.PS", kUser, kUser), 0);
      }
    }
    // (In a process of its own: the failure the write meets stays with the process.)
    testing::internal::CaptureStdout();
    (void)as_user(0, [] {
      (void)write_line_beside("OUT.PS", "new");
      runtime::end_run_asides();
      for (const std::string& said : runtime::unsaid_kept_files()) (void)runtime::write_unit(6, "(2A)", {" ", said});
      runtime::units().flush_all();
      return 0;
    });
    const std::string out = testing::internal::GetCapturedStdout();
    struct stat st {};
    if (!c.in_folder) {
      ASSERT_EQ(::lstat(entry.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, kNobody);
      EXPECT_EQ(S_ISLNK(st.st_mode), c.link);
      if (!c.link) {
        EXPECT_EQ(read_file(entry), "the other user's\n");
      }
      EXPECT_EQ(out, "");
    } else if (c.back) {
      ASSERT_EQ(::lstat("OUT.PS", &st), 0);
      EXPECT_EQ(st.st_uid, kNobody);
      EXPECT_EQ(read_file("OUT.PS"), "the other user's\n");
      EXPECT_FALSE(fs::exists(fs::symlink_status(scratch)));
      EXPECT_EQ(out, "");
    } else if (c.in_folder) {
      // Never left in a folder its owner cannot enter: beside the target, under a name of its own, said.
      ASSERT_EQ(::lstat("OUT.PS.uid65534", &st), 0);
      EXPECT_EQ(st.st_uid, kNobody);
      EXPECT_EQ(read_file("OUT.PS.uid65534"), "the other user's\n");
      EXPECT_FALSE(fs::exists(fs::symlink_status(scratch)));
      EXPECT_EQ(out, " OUT.PS, another user's file that a stopped run moved aside, could not go back under its name "
                     "(File exists); it is now OUT.PS.uid65534\n");
    }
    EXPECT_EQ(read_file("VICTIM.DAT"), "not to be touched\n");
  }
}

// Whether the file at a fixed scratch name is written in place is decided by an attempt to make a new
// file in the folder, never by a failed removal: in a sticky folder of another user, whose file the
// runner may not remove, a new file can be made, so the file there is refused (named) and kept; in a
// folder that takes no new file it is written in place as ever (WriteBeside.AFolderWithoutRoom...).
TEST(SharedFolder, InPlaceOnlyWhereNoNewFileCanBeMade) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as other users";
  testsupport::ScratchDir dir;
  make_shared_sticky();
  ASSERT_EQ(::chown(".", kNobody, kNobody), 0);
  write_file("PLOTFL.TMP", "the folder owner's\n");
  ASSERT_EQ(::chmod("PLOTFL.TMP", 0666), 0);
  ASSERT_EQ(::chown("PLOTFL.TMP", kNobody, kNobody), 0);
  EXPECT_EQ(as_user(kUser, [] { return runtime::no_new_file("."); }), 0);
  EXPECT_EQ(as_user(kUser, take_plot_recording), EPERM);
  EXPECT_EQ(read_file("PLOTFL.TMP"), "the folder owner's\n");
  fs::create_directory("RO");
  ASSERT_EQ(::chmod("RO", 0555), 0);
  EXPECT_EQ(as_user(kUser, [] { return runtime::no_new_file("RO"); }), EACCES);
  EXPECT_EQ(runtime::no_new_file("RO"), 0);  // root passes the folder's permissions
  EXPECT_EQ(entries(), (std::vector<std::string>{"PLOTFL.TMP", "RO"}));
}

// A name is removed only while it leads to what was looked at: a FIFO swapped in after the look stays,
// in a private folder, in one others may write (the name moved aside and put back) and in a sticky one;
// another user's name in a sticky shared folder is never removed.
TEST(SharedFolder, ASwapBetweenTheLookAndTheRemovalKeepsWhatIsThere) {
  struct Case {
    const char* what;
    fs::perms folder;
    uid_t owner;  // of the link looked at and of the FIFO
    int want;     // when what was looked at is still there
  };
  const bool root = ::geteuid() == 0;
  const Case cases[] = {
      {"private folder", fs::perms(0700), ::geteuid(), 0},
      {"folder others may write", fs::perms::all, ::geteuid(), 0},
      {"sticky shared folder", fs::perms::all | fs::perms::sticky_bit, ::geteuid(), 0},
      {"another user's in a sticky shared folder", fs::perms::all | fs::perms::sticky_bit, kNobody, EPERM},
  };
  for (const Case& c : cases) {
    if (c.owner != ::geteuid() && !root) continue;
    SCOPED_TRACE(c.what);
    testsupport::ScratchDir dir;
    fs::permissions(".", c.folder);
    fs::create_symlink("elsewhere", "PLOTFL.TMP");
    struct stat looked {};
    ASSERT_EQ(::lstat("PLOTFL.TMP", &looked), 0);
    ASSERT_EQ(::mkfifo("X", 0600), 0);
    ASSERT_EQ(::rename("X", "PLOTFL.TMP"), 0);  // the swap
    if (root) {
      ASSERT_EQ(::lchown("PLOTFL.TMP", c.owner, c.owner), 0);
    }
    EXPECT_EQ(runtime::remove_as_looked_at("PLOTFL.TMP", looked.st_dev, looked.st_ino), ESTALE);
    struct stat now {};
    ASSERT_EQ(::lstat("PLOTFL.TMP", &now), 0);
    EXPECT_TRUE(S_ISFIFO(now.st_mode));
    EXPECT_EQ(entries(), std::vector<std::string>{"PLOTFL.TMP"});
    // What was looked at, still there, goes (but never another user's).
    ASSERT_EQ(::lstat("PLOTFL.TMP", &looked), 0);
    EXPECT_EQ(runtime::remove_as_looked_at("PLOTFL.TMP", looked.st_dev, looked.st_ino), c.want);
    EXPECT_EQ(fs::exists(fs::symlink_status("PLOTFL.TMP")), c.want == EPERM);
  }
}

// Another user swapping its own link and its own FIFO at the plot recording file without end, in a
// sticky shared folder, while this run takes the name again and again: the FIFO is never removed, and
// the link never followed.
TEST(SharedFolder, ARacingSwapperKeepsItsFifo) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the swapper as another user";
  {
    testsupport::ScratchDir dir;
    make_shared_sticky();
    write_file("VICTIM.DAT", "not to be touched\n");
    int stop[2];
    ASSERT_EQ(::pipe(stop), 0);
    const pid_t swapper = ::fork();
    ASSERT_GE(swapper, 0);
    if (swapper == 0) {
      ::close(stop[1]);
      if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
          ::setresuid(kNobody, kNobody, kNobody) != 0)
        ::_exit(100);
      ::fcntl(stop[0], F_SETFL, O_NONBLOCK);
      int remade = -1;  // the first FIFO is made, not remade
      char c = 0;
      while (::read(stop[0], &c, 1) < 0 && errno == EAGAIN) {
        struct stat a {}, b {};
        const bool has_a = ::lstat("X", &a) == 0, has_b = ::lstat("PLOTFL.TMP", &b) == 0;
        const bool fifo = (has_a && S_ISFIFO(a.st_mode)) || (has_b && S_ISFIFO(b.st_mode));
        const bool link = (has_a && S_ISLNK(a.st_mode)) || (has_b && S_ISLNK(b.st_mode));
        if (!fifo && ::mkfifo(has_a ? "PLOTFL.TMP" : "X", 0666) == 0) ++remade;
        if (!link && (::symlink("VICTIM.DAT", "X") == 0 || ::symlink("VICTIM.DAT", "PLOTFL.TMP") == 0)) {
        }
        ::renameat2(AT_FDCWD, "X", AT_FDCWD, "PLOTFL.TMP", RENAME_EXCHANGE);
      }
      ::_exit(std::min(remade, 99));
    }
    ::close(stop[0]);
    ::usleep(100000);
    for (int run = 0; run < 300; ++run) (void)take_plot_recording();
    ::close(stop[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(swapper, &status, 0), swapper);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "FIFOs removed";
    EXPECT_EQ(read_file("VICTIM.DAT"), "not to be touched\n");
  }
}

// A file whose own name is legal is written whatever its length: the scratch names of a name too long to
// take TARGET.new<pid>_<n> whole are cut short (never longer than the folder takes), and what a killed
// run left under them is cleaned up as the scratch files of shorter names are; a plot's private folder
// likewise.
TEST(WriteBeside, ANameOfAnyLegalLength) {
  testsupport::ScratchDir dir;
  const std::string dead = std::to_string(testsupport::dead_pid());
  for (const std::size_t length : {std::size_t{200}, std::size_t{235}, std::size_t{251}, std::size_t{255}}) {
    SCOPED_TRACE(length);
    const std::string name(length, 'A');
    const std::string stem = name.substr(0, std::min<std::size_t>(length, 255 - 24)) + "~";
    const std::string left = (length + 6 + dead.size() <= 255 ? name : stem) + ".new" + dead + "_1";
    write_file(left, "left by a killed run\n");
    runtime::forget_listings();  // each length a run of its own
    const std::string lookalike = std::string(length - 1, 'A') + "B.new" + dead + "_1";
    if (lookalike.size() <= 255) write_file(lookalike, "kept\n");
    EXPECT_EQ(write_line_beside(name, "new"), 0);
    EXPECT_EQ(read_file(name), "new\n");
    EXPECT_FALSE(fs::exists(left));
    std::string folder;
    ASSERT_EQ(runtime::scratch_folder_beside(name, folder), 0);
    EXPECT_LE(fs::path(folder).filename().string().size(), 255u);
    write_file(folder + "/plot.ps", "plot\n");
    EXPECT_EQ(runtime::place_from_folder(folder, folder + "/plot.ps", name), 0);
    EXPECT_EQ(read_file(name), "plot\n");
    fs::remove(name);
    if (lookalike.size() <= 255) {
      EXPECT_EQ(read_file(lookalike), "kept\n");
      fs::remove(lookalike);
    }
    EXPECT_TRUE(entries().empty()) << testing::PrintToString(entries());
  }
  // An ordinary name keeps its scratch names as ever, in the run's own folder.
  int unit = 49;
  runtime::OpenOptions o;
  ASSERT_EQ(runtime::create_scratch(unit, "OUT.DAT", "", o), 0);
  const std::size_t slash = o.file.find('/');
  ASSERT_NE(slash, std::string::npos) << o.file;
  EXPECT_TRUE(runtime::aside_folder_name(o.file.substr(0, slash))) << o.file;
  EXPECT_TRUE(o.file.substr(slash + 1).starts_with("OUT.DAT.new" + std::to_string(::getpid()) + "_")) << o.file;
  runtime::units().abandon(unit);
  runtime::discard_beside(o.file);
  // A name too long to take the ending whole is never cut short: in the run's own folder its scratch file
  // takes the name itself.
  const std::string long_name(251, 'L');
  runtime::OpenOptions l;
  ASSERT_EQ(runtime::create_scratch(unit, long_name, "", l), 0);
  EXPECT_EQ(l.file.substr(l.file.find('/') + 1), long_name);
  runtime::units().abandon(unit);
  runtime::discard_beside(l.file);
  EXPECT_TRUE(entries().empty()) << testing::PrintToString(entries());
}

}  // namespace

namespace {
// ZELM_TEST_FOLDER_SYNC set for the life of the object (empty: unset), as a disk that fails there would.
struct FolderSyncFailing {
  explicit FolderSyncFailing(const std::string& where) {
    if (!where.empty()) ::setenv("ZELM_TEST_FOLDER_SYNC", where.c_str(), 1);
  }
  ~FolderSyncFailing() { ::unsetenv("ZELM_TEST_FOLDER_SYNC"); }
};
}  // namespace

// A rename that fails leaves the file as it was and gives its error; a folder that cannot be made
// durable after the rename (its sync, or its open for the sync) leaves the new file in place and gives
// kIoNotDurable, whatever the folder's error: no caller can take one for the other. The folder's
// failure is named with the file, and the line that follows says that the file is in place. So for the
// steps of create_scratch and place_beside, and for write_beside, which passes the status on.
TEST(PlaceBeside, FailedRenameIsToldFromAFolderThatIsNotDurable) {
  struct Case {
    const char* what;
    bool whole;              // through write_beside, else in steps
    std::string hook;        // ZELM_TEST_FOLDER_SYNC
    bool folder_at_target;   // a folder takes the target's name before the rename: it fails
    int status;
    std::string content;     // OUT.DAT's after
    std::string said;        // by report_io_error(status, 0) after
  };
  const std::string in_place = " The file OUT.DAT is in place, but may not survive a crash of the system\n";
  const Case cases[] = {
      {"all done", false, "", false, 0, "new\n", ""},
      {"the rename fails", false, "", true, EISDIR, "",
       " Input/output error #  21 on unit  0\n Cannot write OUT.DAT: Is a directory\n"
       " OUT.DAT is a folder, not a file; it stays as it is\n"},
      {"the folder's sync fails", false, "sync", false, runtime::kIoNotDurable, "new\n",
       " Cannot sync the folder of OUT.DAT: Input/output error\n" + in_place},
      {"the folder's open fails", false, "open", false, runtime::kIoNotDurable, "new\n",
       " Cannot sync the folder of OUT.DAT: Too many open files\n" + in_place},
      {"the folder's sync fails, written whole", true, "sync", false, runtime::kIoNotDurable, "new\n",
       " Cannot sync the folder of OUT.DAT: Input/output error\n" + in_place},
      {"the folder's open fails, written whole", true, "open", false, runtime::kIoNotDurable, "new\n",
       " Cannot sync the folder of OUT.DAT: Too many open files\n" + in_place},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::ScratchDir dir;
    write_file("OUT.DAT", "old\n");
    int status = -2;
    std::string said;  // on the terminal
    if (c.whole) {
      const FolderSyncFailing failing(c.hook);
      status = write_line_beside("OUT.DAT", "new");
    } else {
      int unit = 43;
      runtime::OpenOptions o;
      ASSERT_EQ(runtime::create_scratch(unit, "OUT.DAT", "", o), 0);
      EXPECT_EQ(runtime::write_unit(unit, "(A)", {"new"}), 0);
      ASSERT_EQ(runtime::units().close(unit), 0);
      if (c.folder_at_target) {
        fs::remove("OUT.DAT");
        fs::create_directory("OUT.DAT");
        write_file("OUT.DAT/inside", "x");
      }
      const FolderSyncFailing failing(c.hook);
      status = runtime::place_beside(o.file, "OUT.DAT");
    }
    said = testsupport::capture([&] {
      if (status != 0) runtime::report_io_error(status, 0);
    });
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(runtime::placed(status), c.status == 0 || c.status == runtime::kIoNotDurable);
    if (c.folder_at_target) {
      EXPECT_EQ(read_file("OUT.DAT/inside"), "x");
    } else {
      EXPECT_EQ(read_file("OUT.DAT"), c.content);
    }
    EXPECT_EQ(said, c.said);
    // Placed or not, no scratch file is left.
    EXPECT_EQ(entries(), std::vector<std::string>{"OUT.DAT"});
  }
}

// A file that another library wrote in a scratch folder is in place once renamed, whatever its folder's
// sync then says.
TEST(PlaceBeside, FileOfAScratchFolderWhoseFolderIsNotDurableIsInPlace) {
  testsupport::ScratchDir dir;
  write_file("OUT.DAT", "old\n");
  std::string folder;
  ASSERT_EQ(runtime::scratch_folder_beside("OUT.DAT", folder), 0);
  write_file(folder + "/OUT.DAT", "new\n");
  int status = -2;
  {
    const FolderSyncFailing failing("sync");
    status = runtime::place_from_folder(folder, folder + "/OUT.DAT", "OUT.DAT");
  }
  EXPECT_EQ(status, runtime::kIoNotDurable);
  EXPECT_EQ(read_file("OUT.DAT"), "new\n");
  EXPECT_EQ(testsupport::capture([&] { runtime::report_io_error(status, 0); }),
            " Cannot sync the folder of OUT.DAT: Input/output error\n"
            " The file OUT.DAT is in place, but may not survive a crash of the system\n");
  EXPECT_EQ(entries(), std::vector<std::string>{"OUT.DAT"});
}

namespace {
// What the step hook puts at the second name in the moment after its link: nothing (kNone), a file that
// a live run holds locked, or a file that no run holds (a killed run's).
enum class AfterLink { kNone, kLiveRunsFile, kLeftover };
AfterLink after_link = AfterLink::kNone;
bool link_seen = false;
int live_run = -1;  // the live run's lock on what it put there

void put_after_link(const char* step) {
  if (std::string(step) == "link") {
    link_seen = true;
    return;
  }
  if (!link_seen || std::string(step) != "look" || after_link == AfterLink::kNone) return;
  link_seen = false;
  ASSERT_EQ(::unlink("EXP.NEW"), 0);
  write_file("EXP.NEW", after_link == AfterLink::kLiveRunsFile ? "another run's file\n" : "a killed run's file\n");
  if (after_link == AfterLink::kLiveRunsFile) {
    live_run = ::open("EXP.NEW", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(live_run, 0);
    ASSERT_EQ(::flock(live_run, LOCK_EX | LOCK_NB), 0);
  }
}

// ZELM_TEST_LINKS_APART set for the life of the object, as a share through sshfs shows a hard link.
struct LinksApart {
  explicit LinksApart(bool apart) {
    if (apart) ::setenv("ZELM_TEST_LINKS_APART", "1", 1);
  }
  ~LinksApart() { ::unsetenv("ZELM_TEST_LINKS_APART"); }
  LinksApart(const LinksApart&) = delete;
  LinksApart& operator=(const LinksApart&) = delete;
};
}  // namespace

// The second name of a file held under its lock (the converter's backup): where the name the link made
// is not the file locked (a file system that shows a hard link as another file, or a name put there
// meanwhile), a name that no live run holds goes and a copy of the file locked is held instead; a live
// run's name stays, and the caller is told EBUSY. A name that is the file locked is that file.
TEST(SecondName, HeldUnderALockIsTheFileOrACopyOfIt) {
  struct Case {
    const char* what;
    bool apart;  // a hard link reads as another file
    AfterLink after;
    int status;
    bool same_file;     // EXP.NEW is EXP.DAT itself
    std::string there;  // what EXP.NEW holds
  };
  const std::string exp = "the experiment\n";
  const Case cases[] = {
      {"a plain folder", false, AfterLink::kNone, 0, true, exp},
      {"a hard link that reads as another file", true, AfterLink::kNone, 0, false, exp},
      {"a killed run's file put there after the link", false, AfterLink::kLeftover, 0, false, exp},
      {"a live run's file put there after the link", false, AfterLink::kLiveRunsFile, EBUSY, false,
       "another run's file\n"},
      {"a live run's file, where a hard link reads as another file", true, AfterLink::kLiveRunsFile, EBUSY, false,
       "another run's file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::ScratchDir dir;
    write_file("EXP.DAT", exp);
    ASSERT_EQ(::chmod("EXP.DAT", 0640), 0);
    const int locked = ::open("EXP.DAT", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(locked, 0);
    ASSERT_EQ(::flock(locked, LOCK_EX | LOCK_NB), 0);
    after_link = c.after;
    link_seen = false;
    int status = -1;
    {
      const LinksApart share(c.apart);
      runtime::set_step_hook(put_after_link);
      status = runtime::hold_second_name("EXP.DAT", "EXP.NEW", locked);
      runtime::set_step_hook(nullptr);
    }
    EXPECT_EQ(status, c.status) << std::strerror(status);
    EXPECT_EQ(read_file("EXP.NEW"), c.there);
    EXPECT_EQ(fs::equivalent("EXP.DAT", "EXP.NEW"), c.same_file);
    EXPECT_EQ(read_file("EXP.DAT"), exp);
    if (status == 0) {
      // Held: no other run takes it, and it is given up by the run.
      EXPECT_EQ(runtime::remove_leftover("EXP.NEW"), EBUSY);
      if (!c.same_file) {
        EXPECT_EQ(fs::status("EXP.NEW").permissions() & fs::perms::all, fs::perms(0640));
      }
      EXPECT_EQ(runtime::discard_beside("EXP.NEW"), 0);
    }
    EXPECT_EQ(fs::hard_link_count("EXP.DAT"), 1U);
    const std::vector<std::string> left = status == 0 ? std::vector<std::string>{"EXP.DAT"}
                                                      : std::vector<std::string>{"EXP.DAT", "EXP.NEW"};
    EXPECT_EQ(entries(), left);
    if (live_run >= 0) ::close(live_run);
    live_run = -1;
    ::close(locked);
  }
}

namespace {
// The ways a run gives a file a second name that may have to be a copy: held under the file's own lock
// (the converter's backup), held under a lock of its own, or a name that stays (a numbered backup).
enum class Giver { held_under_its_lock, held, kept };

// Gives the file from the second name EXP.NEW in the current folder as giver does; 0 or the error. A
// held name is given up again at once (discard: false keeps it, for the caller to look at).
int give_second_name(Giver giver, const std::string& from, bool discard = true) {
  if (giver == Giver::kept) return runtime::second_name(from, "EXP.NEW") ? 0 : errno;
  const int locked = giver == Giver::held_under_its_lock ? ::open(from.c_str(), O_RDONLY | O_CLOEXEC) : -1;
  if (giver == Giver::held_under_its_lock && (locked < 0 || ::flock(locked, LOCK_EX | LOCK_NB) != 0)) return EIO;
  const int status = runtime::hold_second_name(from, "EXP.NEW", locked);
  if (status == 0 && discard) {
    EXPECT_EQ(runtime::discard_beside("EXP.NEW"), 0);
  }
  if (locked >= 0) ::close(locked);
  return status;
}

// A file on another file system than the current folder, which no hard link there can name: a second
// name of it is a copy. Removed with the object.
struct FileElsewhere {
  explicit FileElsewhere(const std::string& bytes)
      : path("/dev/shm/zelm-second-name-" + std::to_string(::getpid())) {
    write_file(path, bytes);
  }
  ~FileElsewhere() { ::unlink(path.c_str()); }
  FileElsewhere(const FileElsewhere&) = delete;
  FileElsewhere& operator=(const FileElsewhere&) = delete;
  bool apart() const {
    struct stat here {}, there {};
    return ::stat(".", &here) == 0 && ::stat(path.c_str(), &there) == 0 && here.st_dev != there.st_dev;
  }
  std::string path;
};

void die_at_rename(const char* step) {
  if (std::string(step) == "rename") ::raise(SIGKILL);
}

void name_taken_at_rename(const char* step) {
  if (std::string(step) == "rename" && !fs::exists("EXP.NEW")) write_file("EXP.NEW", "another run's backup\n");
}
}  // namespace

// A second name made as a copy (no hard link can be made) appears only whole: a run killed at any write
// of the copy, or after the last one before the rename, leaves nothing under the name (a scratch file
// beside it, which the next run takes away as a dead run's), never a part of the file; the next run
// makes it whole.
TEST(SecondName, ACopyKilledAtAnyWriteLeavesNoPartUnderTheName) {
  constexpr std::size_t kBlock = std::size_t{1} << 16;  // what the copy writes at once
  constexpr int kAtRename = -1;
  std::string bytes;
  for (int i = 0; bytes.size() < 4 * kBlock + 100; ++i) bytes += pad80("record " + std::to_string(i)) + "\r\n";
  bytes.resize(4 * kBlock + 100);
  for (const Giver giver : {Giver::held_under_its_lock, Giver::held, Giver::kept}) {
    for (const int writes_done : {0, 1, 2, 3, 4, kAtRename}) {
      SCOPED_TRACE("giver " + std::to_string(static_cast<int>(giver)) + ", killed " +
                   (writes_done == kAtRename ? std::string("at the rename") : "at write " + std::to_string(writes_done + 1)));
      testsupport::ScratchDir dir;
      const FileElsewhere source(bytes);
      if (!source.apart()) GTEST_SKIP() << "/dev/shm is on the file system of the scratch folders";
      const pid_t child = ::fork();
      if (child == 0) {
        // Past the limit a write kills the process (SIGXFSZ), as a kill in the middle of the copy does.
        ::signal(SIGXFSZ, SIG_DFL);
        if (writes_done != kAtRename) {
          const rlimit r{static_cast<rlim_t>(writes_done) * kBlock, RLIM_INFINITY};
          ::setrlimit(RLIMIT_FSIZE, &r);
        } else {
          runtime::set_step_hook(die_at_rename);
        }
        const int status = give_second_name(giver, source.path, false);
        ::_exit(status == 0 ? 0 : 1);
      }
      int wstatus = 0;
      ASSERT_EQ(::waitpid(child, &wstatus, 0), child);
      ASSERT_TRUE(WIFSIGNALED(wstatus)) << "the copy was not killed";
      EXPECT_EQ(WTERMSIG(wstatus), writes_done == kAtRename ? SIGKILL : SIGXFSZ);
      EXPECT_FALSE(fs::exists("EXP.NEW"));
      // The killed run's own folder, and in it its scratch copy (beside the run's mark).
      const std::vector<std::string> left = entries();
      ASSERT_EQ(left.size(), 1U);
      EXPECT_EQ(left[0], ".aside" + std::to_string(child) + "_1");
      std::vector<std::string> inside;
      for (const auto& e : fs::directory_iterator(left[0]))
        if (e.path().filename() != runtime::kRunMark) inside.push_back(e.path().filename().string());
      ASSERT_EQ(inside.size(), 1U);
      EXPECT_EQ(inside[0].rfind("EXP.NEW.new" + std::to_string(child) + "_", 0), 0U) << inside[0];
      EXPECT_EQ(fs::file_size(left[0] + "/" + inside[0]), writes_done == kAtRename ? bytes.size() : writes_done * kBlock);
      // The next run takes the dead run's scratch file away and makes the name whole.
      EXPECT_EQ(give_second_name(giver, source.path, false), 0);
      EXPECT_EQ(entries(), std::vector<std::string>{"EXP.NEW"});
      EXPECT_EQ(read_file("EXP.NEW"), bytes);
      if (giver != Giver::kept) {
        EXPECT_EQ(runtime::remove_leftover("EXP.NEW"), EBUSY);  // held while the run lives
        EXPECT_EQ(runtime::discard_beside("EXP.NEW"), 0);
      }
    }
  }
}

// A copy takes only a free name: a name another run made while the copy was written stays that run's,
// and the copy goes.
TEST(SecondName, ACopyNeverReplacesANameMadeMeanwhile) {
  for (const Giver giver : {Giver::held_under_its_lock, Giver::held, Giver::kept}) {
    SCOPED_TRACE("giver " + std::to_string(static_cast<int>(giver)));
    testsupport::ScratchDir dir;
    const FileElsewhere source("the experiment\n");
    if (!source.apart()) GTEST_SKIP() << "/dev/shm is on the file system of the scratch folders";
    runtime::set_step_hook(name_taken_at_rename);
    const int status = give_second_name(giver, source.path);
    runtime::set_step_hook(nullptr);
    EXPECT_EQ(status, giver == Giver::kept ? EEXIST : EBUSY) << std::strerror(status);
    EXPECT_EQ(entries(), std::vector<std::string>{"EXP.NEW"});
    EXPECT_EQ(read_file("EXP.NEW"), "another run's backup\n");
  }
}

// A run killed while it copied its second name left the copy under a scratch name beside it: the next run
// takes it, whether it makes its own second name as a copy or as a link.
TEST(SecondName, AKilledCopysScratchFileGoesWhicheverWayTheNextRunMakesTheName) {
  for (const bool apart : {false, true}) {
    SCOPED_TRACE(apart ? "made as a copy" : "made as a link");
    testsupport::ScratchDir dir;
    write_file("EXP.DAT", "the experiment\n");
    const std::string left = "EXP.NEW.new" + std::to_string(testsupport::dead_pid()) + "_1";
    write_file(left, "the exp");  // cut where the kill came
    const int locked = ::open("EXP.DAT", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(locked, 0);
    ASSERT_EQ(::flock(locked, LOCK_EX | LOCK_NB), 0);
    runtime::forget_listings();
    {
      const LinksApart share(apart);
      ASSERT_EQ(runtime::hold_second_name("EXP.DAT", "EXP.NEW", locked), 0);
    }
    EXPECT_FALSE(fs::exists(left));
    EXPECT_EQ(read_file("EXP.NEW"), "the experiment\n");
    EXPECT_EQ(runtime::discard_beside("EXP.NEW"), 0);
    ::close(locked);
  }
}

namespace {
// The steps of a clean-up of a leftover, counted; at its open, the folder is made one its owner may not
// search (what refuses the open itself).
int open_steps = 0;
void refuse_at_open(const char* step) {
  if (std::strcmp(step, "open") != 0) return;
  ++open_steps;
  (void)::chmod("d", 0600);
}
}  // namespace

// The user's own leftover at a fixed scratch name whose open is refused goes no further: the refusal is
// the cause (never "in use by another run" after tries made in vain); and a leftover of mode 000 with
// another name (a file of the user's) is lent no permission for the test of its lock: a run killed
// before giving it back would leave the bit on the user's file. It stays, both names as they were. One of
// one name goes as any leftover.
TEST(Leftover, AFileItMayNotOpenIsSaidWithTheCause) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  struct Case {
    const char* what;
    mode_t mode;
    bool other_name;
    bool refuse_open;
    int error;
  };
  const Case cases[] = {
      {"the open refused", 0600, false, true, EACCES},
      {"mode 000, another name", 0, true, false, EACCES},
      {"mode 000, one name", 0, false, false, 0},
      {"write-only, another name (no bit lent)", 0200, true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::ScratchDir dir;
    fs::permissions(".", fs::perms::all);
    ASSERT_TRUE(fs::create_directory("d"));
    write_file("d/X.TMP", "left there\n");
    if (c.other_name) {
      ASSERT_EQ(::link("d/X.TMP", "d/MINE.DAT"), 0);
    }
    ASSERT_EQ(::chown("d", kUser, kUser), 0);
    ASSERT_EQ(::chown("d/X.TMP", kUser, kUser), 0);
    ASSERT_EQ(::chmod("d/X.TMP", c.mode), 0);
    EXPECT_EQ(as_user(kUser, [&] {
                open_steps = 0;
                if (c.refuse_open) runtime::set_step_hook(refuse_at_open);
                const int e = runtime::remove_leftover("d/X.TMP");
                runtime::set_step_hook(nullptr);
                return c.refuse_open && open_steps != 1 ? 100 : e;
              }),
              c.error);
    ASSERT_EQ(::chmod("d", 0755), 0);
    EXPECT_EQ(fs::exists("d/X.TMP"), c.error != 0);
    struct stat st {};
    const char* still = c.error != 0 ? "d/X.TMP" : c.other_name ? "d/MINE.DAT" : nullptr;
    if (still) {
      ASSERT_EQ(::stat(still, &st), 0);
      EXPECT_EQ(st.st_mode & 07777, c.mode);
    }
  }
}

// A second name held is said to be there only while it is, as the file held: gone, or another file at
// its name (a run through another mount of a share takes names there), it is said so.
TEST(SecondName, IsThereOnlyWhileItLeadsToTheFileHeld) {
  struct Case {
    const char* what;
    std::function<void()> meanwhile;
    int there;
  };
  const Case cases[] = {
      {"left alone", [] {}, 0},
      {"removed", [] { fs::remove("EXP.OLD"); }, ENOENT},
      {"another file put at its name",
       [] {
         write_file("OTHER", "another run's\n");
         fs::rename("OTHER", "EXP.OLD");
       },
       ESTALE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::ScratchDir dir;
    write_file("EXP.DAT", "the experiment\n");
    ASSERT_EQ(runtime::hold_second_name("EXP.DAT", "EXP.OLD"), 0);
    c.meanwhile();
    EXPECT_EQ(runtime::second_name_held("EXP.OLD"), c.there);
    (void)runtime::discard_beside("EXP.OLD");
  }
}
