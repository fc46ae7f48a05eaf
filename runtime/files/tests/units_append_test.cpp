// Files that several runs append to at once (a listing, a table): every run's part goes in whole, after
// the parts before it, and a run that fails takes back its own part and nothing else. Runs are child
// processes, put in step through pipes (never by waiting a while).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "runtime/files/system.h"
#include "runtime/files/unfinished.h"
#include "runtime/files/units.h"
#include "runtime/tests/append_options.h"
#include "testsupport/testsupport.h"

namespace {

using namespace runtime;
using testsupport::read_file;
using testsupport::write_file;

// The part of run `run`: lines long enough that it is written to the file in several blocks.
std::string part_of(int run, int lines) {
  std::string part;
  for (int i = 0; i < lines; ++i)
    part += "run " + std::to_string(run) + " line " + std::to_string(i) + std::string(40, '.') + "\n";
  return part;
}

// Writes part on unit and closes it; the close's status.
int append_part(int unit, const std::string& part) {
  std::size_t from = 0;
  while (from < part.size()) {
    const std::size_t end = part.find('\n', from);
    if (units().write_line(unit, std::string_view(part).substr(from, end - from)) != 0) return -1;
    from = end + 1;
  }
  return 0;
}

// A child process that runs body and ends with its result (0 for success), without running anything
// of the parent's (no test teardown, no buffers flushed twice).
pid_t child(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  return pid;
}

int child_status(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

void signal_pipe(int fd) { ASSERT_EQ(::write(fd, "x", 1), 1); }
bool wait_pipe(int fd) {
  char c = 0;
  return ::read(fd, &c, 1) == 1;
}

// The file as it is before the runs (before: nullptr for none), and the two pipes that put the runs in
// step: each run says on `opened` that its unit is open, and goes on when `go` ends.
bool start_file(const char* file, const char* before, int opened[2], int go[2]) {
  std::filesystem::remove(file);
  if (before) write_file(file, before);
  return ::pipe(opened) == 0 && ::pipe(go) == 0;
}

class UnitsAppend : public ::testing::Test {
 protected:
  void TearDown() override {
    for (int u = 11; u <= 15; ++u) units().close(u);
  }
  testsupport::ScratchDir dir_;
};

// Runs that opened the file together and close it together: the file holds what it held, then each
// run's part whole, one after another (in the order their closes came).
TEST_F(UnitsAppend, RunsAtOnceEachAddTheirPartWhole) {
  struct Case {
    const char* before;  // nullptr: no file before the runs
    int runs;
  };
  const Case cases[] = {{"the listing of an earlier run\n", 2}, {"old\n", 4}, {nullptr, 3}};
  for (const Case& c : cases) {
    int opened[2], go[2];
    ASSERT_TRUE(start_file("SHARED.LST", c.before, opened, go));
    std::vector<pid_t> runs;
    for (int r = 0; r < c.runs; ++r) {
      runs.push_back(child([&, r] {
        ::close(go[1]);
        if (units().open(11, appending("SHARED.LST")) != 0) return 10;
        signal_pipe(opened[1]);
        wait_pipe(go[0]);  // the end of the pipe: the parent let every run go
        if (append_part(11, part_of(r, 400)) != 0) return 12;
        return units().close(11) == 0 ? 0 : 13;
      }));
    }
    for (int r = 0; r < c.runs; ++r) ASSERT_TRUE(wait_pipe(opened[0]));
    ::close(go[1]);  // every run goes on at once
    for (const pid_t pid : runs) EXPECT_EQ(child_status(pid), 0);
    ::close(go[0]);
    ::close(opened[0]);
    ::close(opened[1]);

    const std::string got = read_file("SHARED.LST");
    const std::string before = c.before ? c.before : "";
    ASSERT_EQ(got.substr(0, before.size()), before);
    std::size_t at = before.size();
    std::vector<int> order;
    while (at < got.size()) {
      const int run = std::stoi(got.substr(at + 4, 2));
      const std::string part = part_of(run, 400);
      ASSERT_EQ(got.substr(at, part.size()), part) << "run " << run << " at byte " << at;
      order.push_back(run);
      at += part.size();
    }
    std::sort(order.begin(), order.end());
    std::vector<int> all(static_cast<std::size_t>(c.runs));
    for (int r = 0; r < c.runs; ++r) all[static_cast<std::size_t>(r)] = r;
    EXPECT_EQ(order, all);
  }
}

// One run waits (at a question, say) while another appends its part and ends; then the first fails to
// add its own part (the file may not grow any more). The other run's part stays whole, and so does the
// file the first run found, even one that its own open created.
TEST_F(UnitsAppend, FailedRunTakesBackOnlyItsOwnPart) {
  struct Case {
    const char* before;  // nullptr: no file before the runs (the waiting run's open creates it)
  };
  const Case cases[] = {{"the listing of an earlier run\n"}, {nullptr}};
  for (const Case& c : cases) {
    int opened[2], go[2];
    ASSERT_TRUE(start_file("SHARED.LST", c.before, opened, go));
    const std::string other = part_of(2, 400);
    const pid_t waiting = child([&] {
      ::close(go[1]);
      if (units().open(11, appending("SHARED.LST")) != 0) return 10;
      if (append_part(11, part_of(1, 100)) != 0) return 12;
      signal_pipe(opened[1]);
      wait_pipe(go[0]);
      // The file may grow by a few bytes only: the part cannot go in whole.
      std::signal(SIGXFSZ, SIG_IGN);
      const rlim_t limit = static_cast<rlim_t>(file_size("SHARED.LST") + 100);
      const struct rlimit cap = {limit, limit};
      if (::setrlimit(RLIMIT_FSIZE, &cap) != 0) return 14;
      return units().close(11) == EFBIG ? 0 : 13;
    });
    ASSERT_TRUE(wait_pipe(opened[0]));
    ASSERT_EQ(units().open(12, appending("SHARED.LST")), 0);
    ASSERT_EQ(append_part(12, other), 0);
    ASSERT_EQ(units().close(12), 0);
    ::close(go[1]);
    EXPECT_EQ(child_status(waiting), 0);
    for (int fd : {go[0], opened[0], opened[1]}) ::close(fd);
    EXPECT_EQ(read_file("SHARED.LST"), std::string(c.before ? c.before : "") + other);
  }
}

// A run whose part cannot be written takes back the file its open created, while no other run has
// added to it; a file that was there before keeps what it held.
TEST_F(UnitsAppend, FailedRunLeavesNoFileItCreated) {
  struct Case {
    const char* before;
    bool exists_after;
  };
  const Case cases[] = {{nullptr, false}, {"old\n", true}};
  for (const Case& c : cases) {
    std::filesystem::remove("OWN.LST");
    if (c.before) write_file("OWN.LST", c.before);
    const pid_t run = child([] {
      if (units().open(11, appending("OWN.LST")) != 0) return 10;
      if (append_part(11, part_of(1, 100)) != 0) return 12;
      std::signal(SIGXFSZ, SIG_IGN);
      const rlim_t limit = static_cast<rlim_t>(file_size("OWN.LST") + 10);
      const struct rlimit cap = {limit, limit};
      if (::setrlimit(RLIMIT_FSIZE, &cap) != 0) return 14;
      return units().close(11) == EFBIG ? 0 : 13;
    });
    EXPECT_EQ(child_status(run), 0);
    EXPECT_EQ(file_exists("OWN.LST"), c.exists_after);
    if (c.exists_after) {
      EXPECT_EQ(read_file("OWN.LST"), c.before);
    }
  }
}

// A run that ends unfinished: a file its own open created and that nothing went into goes again, but
// never one that another run appended to meanwhile; after a failed read, the run's own part stays out.
// A failed read stays noted for the rest of the process, so the cases with one come last.
TEST_F(UnitsAppend, UnfinishedRunLeavesWhatOthersWrote) {
  struct Case {
    const char* name;
    const char* before;  // the file before the run (nullptr: none)
    const char* other;   // what another run appended while this one was open (nullptr: nothing)
    const char* own;     // this run's part
    bool read_failed;
    const char* after;   // the file after the run (nullptr: none)
  };
  const Case cases[] = {
      {"created, nothing in it", nullptr, nullptr, "", false, nullptr},
      {"created, another run's part in it", nullptr, "other\n", "", false, "other\n"},
      {"there before, nothing added", "old\n", nullptr, "", false, "old\n"},
      {"created, own part, no failed read", nullptr, nullptr, "own", false, "own\n"},
      {"created, own part, failed read", nullptr, nullptr, "own", true, nullptr},
      {"another run's part, own part, failed read", nullptr, "other\n", "own", true, "other\n"},
      {"there before, own part, failed read", "old\n", nullptr, "own", true, "old\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove("OWN.LST");
    if (c.before) write_file("OWN.LST", c.before);
    ASSERT_EQ(units().open(11, appending("OWN.LST")), 0);
    if (*c.own) {
      EXPECT_EQ(units().write_line(11, c.own), 0);
    }
    if (c.other) write_file("OWN.LST", c.other);
    if (c.read_failed) note_io_failure(EIO, 0, "DATA.RAW", "read");
    end_unfinished();
    units().close_all();
    EXPECT_EQ(file_exists("OWN.LST"), c.after != nullptr);
    if (c.after && file_exists("OWN.LST")) {
      EXPECT_EQ(read_file("OWN.LST"), c.after);
    }
  }
}

// Adds text to the end of file as another run would (with its own descriptor, outside this run).
void append_raw(const char* file, const std::string& text) {
  const int fd = ::open(file, O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ASSERT_EQ(::close(fd), 0);
}

// A run that fails after it closed a listing and a table takes back the parts it added then, as it gives
// up the parts it still gathers; a part that another run added after its own keeps both. A run stopped by
// bad input keeps its parts whole, and an empty file its own open created goes again on any stop. Each
// run is a child process (a failure stays noted for the rest of a process).
TEST_F(UnitsAppend, RunThatFailsLaterTakesBackItsClosedParts) {
  enum class Stop { bad_input, failed_read, failed_write };
  struct Case {
    const char* name;
    const char* listing_before;  // nullptr: no listing before the run (its open creates it)
    const char* own;             // the run's listing part ("": none)
    bool closed_before;          // the listing's unit is closed before the failure
    const char* other;           // what another run appends to the listing after that close (nullptr: nothing)
    Stop stop;
    const char* listing_after;   // nullptr: no listing
    bool table_kept;             // the table's part (closed before the failure too) stays
  };
  const Case cases[] = {
      {"write fails after both parts went in", "old\n", "own\n", true, nullptr, Stop::failed_write, "old\n", false},
      {"read fails after both parts went in", "old\n", "own\n", true, nullptr, Stop::failed_read, "old\n", false},
      {"write fails after a part of a listing it created", nullptr, "own\n", true, nullptr, Stop::failed_write,
       nullptr, false},
      {"write fails after another run added to the listing", "old\n", "own\n", true, "other\n", Stop::failed_write,
       "old\nown\nother\n", false},
      {"write fails before the listing is closed", "old\n", "own\n", false, nullptr, Stop::failed_write, "old\n",
       false},
      {"write fails after an empty listing it created was closed", nullptr, "", true, nullptr, Stop::failed_write,
       nullptr, false},
      {"bad input after both parts went in", "old\n", "own\n", true, nullptr, Stop::bad_input, "old\nown\n", true},
      {"bad input before the listing is closed", "old\n", "own\n", false, nullptr, Stop::bad_input, "old\nown\n",
       true},
      {"bad input after an empty listing it created was closed", nullptr, "", true, nullptr, Stop::bad_input,
       nullptr, true},
  };
  const std::string table_before = "table of an earlier run\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove("OWN.LST");
    if (c.listing_before) write_file("OWN.LST", c.listing_before);
    write_file("OWN.TBL", table_before);
    const pid_t run = child([&] {
      if (units().open(11, appending("OWN.LST")) != 0 || units().open(12, appending("OWN.TBL")) != 0) return 10;
      if (append_part(11, c.own) != 0 || append_part(12, "table\n") != 0) return 12;
      if (units().close(12) != 0) return 13;
      if (c.closed_before && units().close(11) != 0) return 13;
      if (c.other) append_raw("OWN.LST", c.other);
      if (c.stop == Stop::failed_read) note_io_failure(EIO, 13, "DATA.RAW", "read");
      if (c.stop == Stop::failed_write) note_io_failure(ENOSPC, 13, "OTHER.DAT", "write");
      end_unfinished();
      units().close_all();
      return 0;
    });
    EXPECT_EQ(child_status(run), 0);
    EXPECT_EQ(file_exists("OWN.LST"), c.listing_after != nullptr);
    if (c.listing_after && file_exists("OWN.LST")) {
      EXPECT_EQ(read_file("OWN.LST"), c.listing_after);
    }
    EXPECT_EQ(read_file("OWN.TBL"), table_before + (c.table_kept ? "table\n" : ""));
  }
}

// A listing that is a symbolic link to a file not there yet, closed with the run's part before the run
// fails: the part goes again with the file the open made where the link leads, and the link stays.
TEST_F(UnitsAppend, RunThatFailsLaterKeepsTheLinkOfALinkedListing) {
  for (const char* own : {"own\n", ""}) {
    SCOPED_TRACE(own);
    std::filesystem::remove_all("logs");
    std::filesystem::remove("OWN.LST");
    std::filesystem::create_directory("logs");
    std::filesystem::create_symlink("logs/OWN.LST", "OWN.LST");
    const pid_t run = child([&] {
      if (units().open(11, appending("OWN.LST")) != 0) return 10;
      if (append_part(11, own) != 0) return 12;
      if (units().close(11) != 0) return 13;
      note_io_failure(ENOSPC, 13, "OTHER.DAT", "write");
      end_unfinished();
      units().close_all();
      return 0;
    });
    EXPECT_EQ(child_status(run), 0);
    EXPECT_TRUE(std::filesystem::is_symlink("OWN.LST"));
    EXPECT_FALSE(std::filesystem::exists("logs/OWN.LST"));
  }
}

// The last closes of a run that seemed to end well: the table's part cannot go in after the listing's
// did. The listing's part is taken back, and a listing the run created goes, empty or not.
TEST_F(UnitsAppend, FailedCloseOfTheTableTakesBackTheListing) {
  struct Case {
    const char* name;
    const char* listing_before;  // nullptr: no listing before the run
    const char* own;             // the run's listing part ("": none)
  };
  const Case cases[] = {
      {"listing there before", "old\n", "own\n"},
      {"listing created", nullptr, "own\n"},
      {"listing created, nothing listed", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove("OWN.LST");
    std::filesystem::remove("OWN.TBL");
    if (c.listing_before) write_file("OWN.LST", c.listing_before);
    const pid_t run = child([&] {
      if (units().open(11, appending("OWN.LST")) != 0 || units().open(12, appending("OWN.TBL")) != 0) return 10;
      if (append_part(11, c.own) != 0 || append_part(12, part_of(1, 100)) != 0) return 12;
      // Files may grow by a few bytes only: the listing's part goes in, the table's cannot.
      std::signal(SIGXFSZ, SIG_IGN);
      const rlim_t limit = static_cast<rlim_t>(file_size("OWN.LST") + 100);
      const struct rlimit cap = {limit, limit};
      if (::setrlimit(RLIMIT_FSIZE, &cap) != 0) return 14;
      int failed_unit = 0;
      return units().close_all(failed_unit) == EFBIG && failed_unit == 12 ? 0 : 13;
    });
    EXPECT_EQ(child_status(run), 0);
    EXPECT_EQ(file_exists("OWN.LST"), c.listing_before != nullptr);
    if (c.listing_before && file_exists("OWN.LST")) {
      EXPECT_EQ(read_file("OWN.LST"), c.listing_before);
    }
    EXPECT_FALSE(file_exists("OWN.TBL"));
  }
}

// A unit opened on a descriptor that the caller locked keeps that lock for as long as it is open, even
// after the caller closes its own descriptor.
TEST_F(UnitsAppend, LockOfAGivenDescriptorHoldsWhileTheUnitIsOpen) {
  write_file("REC.TMP", "");
  const int fd = ::open("REC.TMP", O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  OpenOptions o;
  o.file = "REC.TMP";
  o.status = "OLD";
  o.descriptor = fd;
  ASSERT_EQ(units().open(11, o), 0);
  ASSERT_EQ(::close(fd), 0);
  const int other = ::open("REC.TMP", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(units().write_line(11, "recorded"), 0);
  ASSERT_EQ(units().rewind(11), 0);
  std::string line;
  EXPECT_EQ(units().read_line(11, line), 0);
  EXPECT_EQ(line, "recorded");
  EXPECT_EQ(units().close(11), 0);
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  ::close(other);

  // A description that may only be read cannot serve a unit that writes.
  const int read_only = ::open("REC.TMP", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(read_only, 0);
  o.descriptor = read_only;
  o.action = Action::write;
  EXPECT_EQ(units().open(12, o), EACCES);
  ::close(read_only);
}

}  // namespace
