// Listings and tables that are not plain files beside the experiment: a FIFO or a pipe takes the run's
// part where it stands; a listing that is a symbolic link keeps its link, and a run takes back only what
// its open created where it created it; a listing that another run created and took back while this one
// held it open gets this run's part under its name again.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "runtime/tests/fifo_reader.h"
#include "runtime/fio.h"
#include "runtime/files/unfinished.h"
#include "runtime/files/units.h"
#include "runtime/tests/append_options.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using namespace runtime;
using testsupport::read_file;
using testsupport::write_file;

const char* const kPart[] = {" First line of the run's part", " Second line of the run's part"};
const std::string kPartText = std::string(kPart[0]) + "\n" + kPart[1] + "\n";

int write_part(int unit) {
  for (const char* line : kPart) {
    if (const int status = units().write_line(unit, line); status != 0) return status;
  }
  return 0;
}

bool is_link(const std::string& name) {
  struct stat st {};
  return ::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

class ListingKinds : public ::testing::Test {
 protected:
  void TearDown() override {
    for (int u = 11; u <= 13; ++u) units().close(u);
  }
  testsupport::ScratchDir dir_;
};

// A listing that is a FIFO, and one that is a link to a pipe (a standard error that is one): the part
// goes through whole and the close succeeds, although neither can seek.
TEST_F(ListingKinds, FifoOrPipeTakesThePartWhereItStands) {
  ASSERT_EQ(::mkfifo("PIPE.LST", 0666), 0);
  {
    testsupport::FifoReader reader("PIPE.LST");
    ASSERT_TRUE(reader.ready());
    ASSERT_EQ(units().open(11, appending("PIPE.LST")), 0);
    EXPECT_EQ(write_part(11), 0);
    EXPECT_EQ(units().close(11), 0);
    EXPECT_EQ(reader.got(), kPartText);
  }
  EXPECT_EQ(fs::status("PIPE.LST").type(), fs::file_type::fifo);

  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  ASSERT_EQ(::symlink(("/proc/self/fd/" + std::to_string(pipe_ends[1])).c_str(), "ERR.LST"), 0);
  ASSERT_EQ(units().open(12, appending("ERR.LST")), 0);
  EXPECT_EQ(write_part(12), 0);
  EXPECT_EQ(units().close(12), 0);
  ::close(pipe_ends[1]);
  std::string got;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_ends[0]);
  EXPECT_EQ(got, kPartText);
  EXPECT_TRUE(is_link("ERR.LST"));
}

// A run that ends unfinished with a listing that is a link to a file not yet there: the link stays; the
// file its open created where the link leads goes again when nothing went into it, and keeps the part
// of a run that failed no read.
TEST_F(ListingKinds, UnfinishedRunKeepsALinkedListingsLink) {
  for (const bool own_part : {false, true}) {
    SCOPED_TRACE(own_part ? "own part" : "nothing written");
    fs::remove_all("logs");
    fs::remove("RUN.LST");
    fs::create_directory("logs");
    ASSERT_EQ(::symlink("logs/RUN.LST", "RUN.LST"), 0);
    ASSERT_EQ(units().open(11, appending("RUN.LST")), 0);
    EXPECT_TRUE(fs::exists("logs/RUN.LST"));
    if (own_part) {
      EXPECT_EQ(write_part(11), 0);
    }
    end_unfinished();
    units().close_all();
    EXPECT_TRUE(is_link("RUN.LST"));
    EXPECT_EQ(fs::exists("logs/RUN.LST"), own_part);
    if (own_part && fs::exists("logs/RUN.LST")) {
      EXPECT_EQ(read_file("logs/RUN.LST"), kPartText);
    }
  }
}

// Another run created the listing and, ending unfinished with nothing in it, took it back while this run
// held it open: this run's part goes to the listing under its name again, created anew (where the link
// leads, for a listing that is a link), never into the file that no name holds any more.
TEST_F(ListingKinds, ListingTakenBackByAnotherRunIsMadeAgain) {
  struct Case {
    const char* name;
    bool link;
  };
  const Case cases[] = {{"plain name", false}, {"link", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all("logs");
    fs::remove("SHARED.LST");
    fs::create_directory("logs");
    if (c.link) {
      ASSERT_EQ(::symlink("logs/SHARED.LST", "SHARED.LST"), 0);
    }
    const std::string file = c.link ? "logs/SHARED.LST" : "SHARED.LST";
    int opened[2], go[2];
    ASSERT_EQ(::pipe(opened), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t other = ::fork();
    if (other == 0) {
      ::close(go[1]);
      if (units().open(11, appending("SHARED.LST")) != 0) ::_exit(10);
      const char c1 = 'x';
      if (::write(opened[1], &c1, 1) != 1) ::_exit(11);
      char c2 = 0;
      (void)::read(go[0], &c2, 1);
      end_unfinished();
      units().close_all();
      ::_exit(fs::exists(file) ? 12 : 0);
    }
    char c1 = 0;
    ASSERT_EQ(::read(opened[0], &c1, 1), 1);  // the other run created the file
    ASSERT_EQ(units().open(12, appending("SHARED.LST")), 0);
    EXPECT_EQ(write_part(12), 0);
    ::close(go[1]);  // the other run ends and takes its empty file back
    int status = 0;
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(units().close(12), 0);
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(read_file(file), kPartText);
    EXPECT_EQ(is_link("SHARED.LST"), c.link);
    for (int fd : {opened[0], opened[1], go[0]}) ::close(fd);
  }
}

}  // namespace
