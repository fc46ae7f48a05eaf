// The file door: every kind a name may hold, against every role a file may have. What a name is gets
// decided from what was opened; a link planted in a shared folder, a loop of links and a swap between
// the look and the open are refused and stay as they were. Device nodes and a second user's links are
// made by the test in its own folder (root only; those cases are passed over otherwise).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "runtime/file_door.h"
#include "runtime/fio.h"
#include "runtime/replace.h"
#include "runtime/system.h"
#include "runtime/units.h"
#include "terminal_fixture.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using runtime::FileRole;
using testsupport::read_file;
using testsupport::write_file;

constexpr uid_t kOtherUser = 65534;

mode_t kind_of(const std::string& name) {
  struct stat st {};
  return ::lstat(name.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// What the name of each case is: "shared/F", in a folder "shared" (sticky and writable by all for the
// planted link), beside a file "secret" that a link may lead to.
struct Kind {
  const char* name;
  mode_t kind;    // what is at the name (S_IFMT), 0 for nothing
  bool root;      // needs root to make
  bool (*make)();
};

const std::string kName = "shared/F";

bool link_to(const char* to) {
  return ::symlink(to, kName.c_str()) == 0;
}

const Kind kKinds[] = {
    {"regular file", S_IFREG, false, [] { write_file(kName, "old\n"); return true; }},
    {"missing", 0, false, [] { return true; }},
    {"folder", S_IFDIR, false, [] { return ::mkdir(kName.c_str(), 0755) == 0; }},
    {"socket", S_IFSOCK, false, [] { return testsupport::make_socket(kName); }},
    {"FIFO", S_IFIFO, false, [] { return ::mkfifo(kName.c_str(), 0666) == 0; }},
    {"character device", S_IFCHR, true, [] { return ::mknod(kName.c_str(), S_IFCHR | 0666, ::makedev(1, 5)) == 0; }},
    {"link to itself", S_IFLNK, false, [] { return link_to("F"); }},
    {"loop of links", S_IFLNK, false, [] { return link_to("G") && ::symlink("F", "shared/G") == 0; }},
    {"dangling link", S_IFLNK, false, [] { return link_to("../gone"); }},
    {"planted link", S_IFLNK, true, [] {
       return ::chmod("shared", 01777) == 0 && link_to("../secret") &&
              ::lchown(kName.c_str(), kOtherUser, kOtherUser) == 0;
     }},
};

// What each role gets: 0 a file, kTargetStream a stream, else the error (negative: the open's -errno).
struct Expected {
  const char* kind;
  int record, text_input, output, listing, lock;
};

constexpr int S = runtime::kTargetStream;
const Expected kTable[] = {
    {"regular file", 0, 0, 0, 0, 0},
    {"missing", 0, ENOENT, 0, 0, 0},
    {"folder", EISDIR, EISDIR, EISDIR, EISDIR, EISDIR},
    {"socket", ENXIO, ENXIO, ENXIO, ENXIO, ENXIO},
    {"FIFO", EOPNOTSUPP, S, S, S, EINVAL},
    {"character device", EOPNOTSUPP, S, S, S, EINVAL},
    {"link to itself", ELOOP, ELOOP, ELOOP, ELOOP, ELOOP},
    {"loop of links", ELOOP, ELOOP, ELOOP, ELOOP, ELOOP},
    {"dangling link", 0, ENOENT, 0, 0, 0},
    {"planted link", EACCES, EACCES, EACCES, EACCES, EACCES},
};

class FileDoor : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir("shared", 0755), 0);
    write_file("secret", "root only\n");
  }
  // The folder "shared" made afresh with kind at its name; whether it could be made.
  static bool lay_out(const Kind& kind) {
    fs::remove_all("shared");
    fs::remove("gone");
    return ::mkdir("shared", 0755) == 0 && kind.make();
  }
  static bool passed_over(const Kind& kind) { return kind.root && ::geteuid() != 0; }
  testsupport::ScratchDir dir_;
};

// The open by role, for every kind: what it gives, and that a refused kind stays what it was (a link
// stays a link, a planted link's target is never touched, a FIFO is never waited for).
TEST_F(FileDoor, OpenByRoleJudgesWhatWasOpened) {
  const std::pair<FileRole, int> roles[] = {
      {FileRole::record, O_RDWR | O_CREAT}, {FileRole::text_input, O_RDONLY | O_NONBLOCK},
      {FileRole::output, O_RDWR | O_CREAT}, {FileRole::listing, O_RDWR | O_CREAT},
      {FileRole::lock, O_RDONLY | O_CREAT},
  };
  for (std::size_t k = 0; k < std::size(kKinds); ++k) {
    const Kind& kind = kKinds[k];
    const Expected& want = kTable[k];
    ASSERT_STREQ(kind.name, want.kind);
    const int expected[] = {want.record, want.text_input, want.output, want.listing, want.lock};
    for (std::size_t r = 0; r < std::size(roles); ++r) {
      SCOPED_TRACE(std::string(kind.name) + ", role " + std::to_string(r));
      if (passed_over(kind)) break;
      ASSERT_TRUE(lay_out(kind));
      bool stream = false;
      const int fd = runtime::open_by_role(kName, roles[r].first, roles[r].second, 0666, &stream);
      if (fd >= 0) ::close(fd);
      const int got = fd >= 0 ? (stream ? S : 0) : -fd;
      EXPECT_EQ(got, expected[r]);
      if (got > 0) { EXPECT_EQ(kind_of(kName), kind.kind); }
      EXPECT_EQ(read_file("secret"), "root only\n");
      // A dangling link makes its file where it leads, for a role that creates it; the link stays.
      if (std::string(kind.name) == "dangling link") {
        EXPECT_EQ(kind_of(kName), S_IFLNK);
        EXPECT_EQ(fs::exists("gone"), got == 0);
      }
    }
  }
}

// A file that is read only when it is a regular file (to tell its layout, say) is looked at without being
// opened for reading: a FIFO's writer is not woken by it, a device is left alone; a regular file is then
// read as the very file that was looked at.
TEST_F(FileDoor, OpenIfRegularOpensOnlyAFileForReading) {
  for (std::size_t k = 0; k < std::size(kKinds); ++k) {
    const Kind& kind = kKinds[k];
    if (passed_over(kind)) continue;
    SCOPED_TRACE(kind.name);
    ASSERT_TRUE(lay_out(kind));
    const int want = kTable[k].text_input;
    std::atomic<bool> writer_opened{false};
    std::thread writer;
    if (kind.kind == S_IFIFO) {
      writer = std::thread([&] {
        const int w = ::open(kName.c_str(), O_WRONLY | O_CLOEXEC);  // waits for a reader
        writer_opened = true;
        if (w >= 0) ::close(w);
      });
    }
    int fd = -2;
    const int error = runtime::open_if_regular(kName, FileRole::text_input, fd);
    if (writer.joinable()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_FALSE(writer_opened);
      const int reader = ::open(kName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // lets the writer go
      writer.join();
      if (reader >= 0) ::close(reader);
    }
    if (want == 0) {
      ASSERT_EQ(error, 0);
      ASSERT_GE(fd, 0);
      // Another file put at the name now is not what the descriptor reads.
      write_file("other", "new\n");
      ASSERT_EQ(::rename("other", kName.c_str()), 0);
      char buffer[16] = {};
      EXPECT_EQ(::read(fd, buffer, sizeof buffer), 4);
      EXPECT_STREQ(buffer, "old\n");
      ::close(fd);
    } else if (want == S) {
      EXPECT_EQ(error, 0);
      EXPECT_EQ(fd, -1);
    } else {
      EXPECT_EQ(error, want);
      EXPECT_EQ(fd, -1);
    }
    EXPECT_EQ(read_file("secret"), "root only\n");
  }
  // A regular file the user may not read is said so by the open for reading (root may read it).
  if (::geteuid() != 0) {
    fs::remove_all("shared");
    ASSERT_EQ(::mkdir("shared", 0755), 0);
    write_file(kName, "old\n");
    ASSERT_EQ(::chmod(kName.c_str(), 0200), 0);
    int fd = -2;
    EXPECT_EQ(runtime::open_if_regular(kName, FileRole::text_input, fd), EACCES);
    EXPECT_EQ(fd, -1);
  }
}

// A listing appended to is opened by what the name leads to: a FIFO for writing only (its reader is
// there first here, so the open does not wait), any other file for reading and writing, a missing one
// made; what the listing role refuses is refused, and a planted link never followed.
TEST_F(FileDoor, OpenToAppendOpensByWhatIsThere) {
  for (std::size_t k = 0; k < std::size(kKinds); ++k) {
    const Kind& kind = kKinds[k];
    if (passed_over(kind)) continue;
    SCOPED_TRACE(kind.name);
    ASSERT_TRUE(lay_out(kind));
    const int reader = kind.kind == S_IFIFO ? ::open(kName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    const int fd = runtime::open_to_append(kName, O_CREAT);
    const int want = kTable[k].listing;
    if (want > 0) {
      EXPECT_EQ(fd, -want);
      EXPECT_EQ(kind_of(kName), kind.kind);
    } else {
      ASSERT_GE(fd, 0) << std::strerror(-fd);
      EXPECT_EQ(::fcntl(fd, F_GETFL) & O_ACCMODE, kind.kind == S_IFIFO ? O_WRONLY : O_RDWR);
      ::close(fd);
    }
    if (reader >= 0) ::close(reader);
    EXPECT_EQ(read_file("secret"), "root only\n");
  }
}

// A file replaced whole (an output) and the program's own fixed scratch name, for every kind.
TEST_F(FileDoor, OutputsAndFixedScratchNames) {
  struct Want {
    const char* kind;
    int output;         // write_beside's status
    mode_t output_at;   // what is at the name afterwards
    int fixed;          // create_fixed_scratch's status
    mode_t fixed_at;
  };
  const Want wants[] = {
      {"regular file", 0, S_IFREG, 0, S_IFREG},
      {"missing", 0, S_IFREG, 0, S_IFREG},
      {"folder", EISDIR, S_IFDIR, EISDIR, S_IFDIR},
      {"socket", ENXIO, S_IFSOCK, ENXIO, S_IFSOCK},
      {"FIFO", -1, 0, EEXIST, S_IFIFO},  // an output FIFO waits for its reader: special_targets_test
      {"character device", 0, S_IFCHR, EEXIST, S_IFCHR},
      {"link to itself", ELOOP, S_IFLNK, 0, S_IFREG},
      {"loop of links", ELOOP, S_IFLNK, 0, S_IFREG},
      {"dangling link", 0, S_IFLNK, 0, S_IFREG},
      {"planted link", EACCES, S_IFLNK, EPERM, S_IFLNK},  // another user's name: never the run's to remove
  };
  for (std::size_t k = 0; k < std::size(kKinds); ++k) {
    const Kind& kind = kKinds[k];
    const Want& want = wants[k];
    ASSERT_STREQ(kind.name, want.kind);
    if (kind.root && ::geteuid() != 0) continue;
    for (const bool fixed : {false, true}) {
      if (!fixed && want.output < 0) continue;
      SCOPED_TRACE(std::string(kind.name) + (fixed ? ", fixed scratch name" : ", output"));
      fs::remove_all("shared");
      fs::remove("gone");
      ASSERT_EQ(::mkdir("shared", 0755), 0);
      ASSERT_TRUE(kind.make());
      int status = 0;
      const std::string said = testsupport::capture([&] {
        if (fixed) {
          int unit = 0;
          runtime::getunit(unit);
          status = runtime::create_fixed_scratch(unit, kName, runtime::OpenOptions{});
          if (status == 0) runtime::units().close(unit);
        } else {
          status = runtime::write_beside(kName, "", runtime::OpenOptions{},
                                         [](int unit) { return runtime::write_unit(unit, "(A)", {"new"}); });
        }
        runtime::name_io_failure(status);
      });
      EXPECT_EQ(status, fixed ? want.fixed : want.output);
      EXPECT_EQ(kind_of(kName), fixed ? want.fixed_at : want.output_at);
      if (status != 0) { EXPECT_EQ(said, " Cannot write " + kName + ": " + std::strerror(status) + "\n"); }
      EXPECT_EQ(read_file("secret"), "root only\n");
    }
  }
}

// A name that holds a FIFO when it is looked at and a link (or a file) when it is opened: the open sees
// what it opened and refuses it; the file the link leads to is never written or truncated.
std::string swap_to;
void swap_for_link(const std::string& final) {
  fs::remove(final);
  if (swap_to == "link") {
    ASSERT_EQ(::symlink("../secret", final.c_str()), 0);
  } else {
    write_file(final, "swapped in\n");
  }
}

TEST_F(FileDoor, SwapBetweenLookAndOpenIsRefused) {
  runtime::set_door_test_hook(swap_for_link);
  for (const char* to : {"link", "file"}) {
    swap_to = to;
    SCOPED_TRACE(to);
    fs::remove_all("shared");
    ASSERT_EQ(::mkdir("shared", 0755), 0);
    ASSERT_EQ(::mkfifo(kName.c_str(), 0666), 0);
    // A device or FIFO written in place.
    EXPECT_EQ(runtime::open_stream(kName), swap_to == "link" ? -ELOOP : -ESTALE);
    EXPECT_EQ(read_file("secret"), "root only\n");
    if (swap_to == "file") { EXPECT_EQ(read_file(kName), "swapped in\n"); }
    // A record file opened by the door.
    fs::remove(kName);
    ASSERT_EQ(::mkfifo(kName.c_str(), 0666), 0);
    const int fd = runtime::open_by_role(kName, FileRole::record, O_RDWR);
    if (fd >= 0) ::close(fd);
    if (swap_to == "link") { EXPECT_EQ(fd, -ELOOP); }
    EXPECT_EQ(read_file("secret"), "root only\n");
  }
  runtime::set_door_test_hook(nullptr);
}

// The shared-folder rule: a link in a sticky folder writable by all is followed when the runner or the
// folder's owner made it, and not when someone else did.
TEST_F(FileDoor, PlantedLinkRuleFollowsOwnLinks) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own links as another user";
  ASSERT_EQ(::chmod("shared", 01777), 0);
  ASSERT_EQ(::symlink("../secret", kName.c_str()), 0);
  std::string final;
  EXPECT_EQ(runtime::resolve_links(kName, final), 0);  // the runner's own
  EXPECT_EQ(final, "shared/../secret");
  ASSERT_EQ(::lchown(kName.c_str(), kOtherUser, kOtherUser), 0);
  EXPECT_EQ(runtime::resolve_links(kName, final), EACCES);
  EXPECT_EQ(final, kName);
  EXPECT_EQ(runtime::final_target(kName), kName);
  ASSERT_EQ(::chown("shared", kOtherUser, kOtherUser), 0);  // now the folder owner's link
  EXPECT_EQ(runtime::resolve_links(kName, final), 0);
  ASSERT_EQ(::chmod("shared", 0777), 0);  // not sticky: the system's own rule has nothing to say either
  ASSERT_EQ(::chown("shared", 0, 0), 0);
  EXPECT_EQ(runtime::resolve_links(kName, final), 0);
}

// The unit table gives every open its role: a file opened by record number (direct access, or
// unformatted) that is a device or FIFO is refused at once, naming it; read as a text file, it is a
// stream.
TEST_F(FileDoor, UnitTableOpensRecordFilesAsFilesOnly) {
  ASSERT_EQ(::mkfifo("P.P01", 0666), 0);
  for (const bool direct : {true, false}) {
    SCOPED_TRACE(direct ? "direct" : "sequential unformatted");
    runtime::OpenOptions o;
    o.file = "P.P01";
    o.status = "OLD";
    o.access = direct ? runtime::Access::direct : runtime::Access::sequential;
    o.form = runtime::Form::unformatted;
    o.recl = 8;
    const std::string said = testsupport::capture([&] {
      const int status = runtime::units().open(31, o);
      EXPECT_EQ(status, EOPNOTSUPP);
      runtime::name_io_failure(status);
    });
    EXPECT_EQ(said, " Cannot read P.P01: " + std::string(std::strerror(EOPNOTSUPP)) + "\n");
    EXPECT_FALSE(runtime::units().is_open(31));
  }
  runtime::OpenOptions text;
  text.file = "P.P01";
  text.status = "OLD";
  text.action = runtime::Action::readwrite;  // a FIFO opened for both never waits
  EXPECT_EQ(runtime::units().open(31, text), 0);
  runtime::units().close(31);
  EXPECT_EQ(kind_of("P.P01"), S_IFIFO);
}

}  // namespace
