// The file door: every kind a name may hold, against every role a file may have. What a name is gets
// decided from what was opened; a link planted in a shared folder, a loop of links and a swap between
// the look and the open are refused and stay as they were. Device nodes and a second user's links are
// made by the test in its own folder (root only; those cases are passed over otherwise).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "runtime/files/file_door.h"
#include "runtime/fio.h"
#include "runtime/files/replace.h"
#include "runtime/files/system.h"
#include "runtime/files/units.h"
#include "runtime/tests/terminal_fixture.h"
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
      // (What is no file there is then said on a line of its own: stop_words_test.)
      if (status != 0) { EXPECT_TRUE(said.starts_with(" Cannot write " + kName + ": " + std::strerror(status) + "\n")) << said; }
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
    runtime::Place at;
    ASSERT_EQ(runtime::walk_to(kName, false, at), 0);
    EXPECT_EQ(runtime::open_stream_at(at), swap_to == "link" ? -ELOOP : -ESTALE);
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
  // Not sticky: the system's own rule has nothing to say, but a link another user planted still turns the
  // runner's write into one where that user could never write: the same rule holds.
  ASSERT_EQ(::chmod("shared", 0777), 0);
  ASSERT_EQ(::chown("shared", 0, 0), 0);
  EXPECT_EQ(runtime::resolve_links(kName, final), EACCES);
  EXPECT_TRUE(runtime::refused_name_in_words(kName, EACCES).ends_with(" is another user's link (nobody) in a shared folder; it is not followed"))
      << runtime::refused_name_in_words(kName, EACCES);
  // A folder only its group may write is not shared: its users are trusted as its owner trusts them.
  ASSERT_EQ(::chmod("shared", 0775), 0);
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
    EXPECT_EQ(said, " Cannot read P.P01: " + std::string(std::strerror(EOPNOTSUPP)) +
                        "\n P.P01 is a named pipe (FIFO), not a file; it stays as it is\n");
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

// A link at each depth of a name: the first component, a folder in the middle, the last name. Each lies
// in the sticky folder "s" (writable by all) and leads into "t", where t/x/F is the file that every
// name here reaches. Made by the runner it is followed; made by another user it is refused for every
// role, and nothing behind it is touched; made by another user who owns the folder it is followed.
struct Depth {
  const char* what;
  const char* cwd;    // where the name is taken from
  std::string name;   // the name given
  const char* link;   // the link, in s
  std::string to;     // what it leads to
};

std::vector<Depth> depths(const fs::path& top) {
  return {{"first component", "s", "L/x/F", "s/L", (top / "t").string()},
          {"middle folder", ".", "s/L/x/F", "s/L", (top / "t").string()},
          {"middle folder, the whole path", ".", (top / "s/L/x/F").string(), "s/L", (top / "t").string()},
          {"last folder", ".", "s/L/F", "s/L", "../t/x"},
          {"last name", ".", "s/L", "s/L", (top / "t/x/F").string()}};
}

// What a role's open gives for name: the descriptor's error (0 for an open descriptor, closed again).
int opened_as(int role, const std::string& name) {
  int fd = -1;
  int error = 0;
  switch (role) {
    case 0: fd = runtime::open_by_role(name, FileRole::record, O_RDWR); break;
    case 1: fd = runtime::open_by_role(name, FileRole::text_input, O_RDONLY); break;
    case 2: fd = runtime::open_by_role(name, FileRole::output, O_WRONLY | O_CREAT | O_TRUNC); break;
    case 3: fd = runtime::open_to_append(name, O_CREAT); break;
    case 4: fd = runtime::open_by_role(name, FileRole::lock, O_RDONLY | O_CREAT); break;
    case 5: fd = runtime::open_by_role(name, FileRole::fixed_scratch, O_RDWR | O_CREAT); break;
    case 6: error = runtime::open_if_regular(name, FileRole::text_input, fd); break;
    default: {
      std::string final;
      return runtime::resolve_links(name, final);
    }
  }
  if (fd >= 0) ::close(fd);
  return fd >= 0 ? error : error != 0 ? error : -fd;
}
constexpr int kRoles = 8;

TEST_F(FileDoor, LinkAtEachDepthIsJudgedByTheSharedFolderRule) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own links as another user";
  const fs::path top = fs::current_path();
  for (const Depth& d : depths(top)) {
    struct Owner {
      const char* who;
      uid_t link, folder;
      int want;
    };
    for (const Owner& o : {Owner{"the runner's", 0, 0, 0}, Owner{"another user's", kOtherUser, 0, EACCES},
                           Owner{"the folder owner's", kOtherUser, kOtherUser, 0}}) {
      for (int role = 0; role < kRoles; ++role) {
        SCOPED_TRACE(std::string(d.what) + ", " + o.who + " link, role " + std::to_string(role));
        fs::current_path(top);
        fs::remove_all("s");
        fs::remove_all("t");
        ASSERT_TRUE(fs::create_directories("t/x"));
        write_file("t/x/F", "kept\n");
        ASSERT_EQ(::mkdir("s", 0777), 0);
        ASSERT_EQ(::chmod("s", 01777), 0);
        ASSERT_EQ(::chown("s", o.folder, o.folder), 0);
        ASSERT_EQ(::symlink(d.to.c_str(), d.link), 0);
        ASSERT_EQ(::lchown(d.link, o.link, o.link), 0);
        fs::current_path(d.cwd);
        EXPECT_EQ(opened_as(role, d.name), o.want);
        fs::current_path(top);
        // Refused: nothing behind the link is touched, and the link stays.
        if (o.want != 0) {
          EXPECT_EQ(read_file("t/x/F"), "kept\n");
          EXPECT_EQ(kind_of(d.link), S_IFLNK);
        }
        EXPECT_EQ(kind_of("t/x/F"), S_IFREG);
      }
    }
  }
}

// A refused link names the name with that link not followed, so that an open of it is refused again; a
// followed folder link's text is spliced in.
TEST_F(FileDoor, FinalNameOfFolderLinks) {
  ASSERT_TRUE(fs::create_directories("t/x"));
  ASSERT_EQ(::symlink("t", "L"), 0);
  ASSERT_EQ(::symlink("F", "t/x/G"), 0);
  std::string final;
  EXPECT_EQ(runtime::resolve_links("L/x/G", final), 0);
  EXPECT_EQ(final, "t/x/F");
  EXPECT_EQ(runtime::resolve_links("L/x/none/F", final), 0);  // its open says what is missing
  EXPECT_EQ(final, "t/x/none/F");
  if (::geteuid() != 0) return;
  ASSERT_EQ(::chmod(".", 01777), 0);
  ASSERT_EQ(::lchown("L", kOtherUser, kOtherUser), 0);
  EXPECT_EQ(runtime::resolve_links("L/x/G", final), EACCES);
  EXPECT_EQ(final, "L/x/G");
  EXPECT_EQ(runtime::open_by_role(final, FileRole::record, O_RDONLY), -EACCES);
  EXPECT_TRUE(runtime::name_exists("L/x/G"));  // there, and its open says why it cannot be read
  ASSERT_EQ(::chmod(".", 0755), 0);
}

// The folders of a path that meets no link are opened with one call, and so are those above a link and
// those after it: what the walk then holds (the folder, the last name in it, the name with the links
// followed spliced in, the verdict on links) is what a walk a component at a time holds, for names with
// and without links, and the folders before the first link are really walked with that one call (where
// the kernel has it).
TEST_F(FileDoor, WalkAtOnceHoldsWhatTheComponentWalkHolds) {
  const std::string top = fs::current_path().string();
  ASSERT_TRUE(fs::create_directories("d/e/f"));
  write_file("d/e/f/F", "deep\n");
  write_file("F0", "here\n");
  ASSERT_EQ(::symlink("d/e", "L"), 0);                   // a link first
  ASSERT_EQ(::symlink((top + "/d").c_str(), "A"), 0);   // an absolute one
  ASSERT_EQ(::symlink("f/F", "d/e/G"), 0);              // a link at the last name
  ASSERT_EQ(::symlink("f", "d/e/M"), 0);                // a link halfway
  ASSERT_EQ(::symlink("../../d", "d/e/N"), 0);          // one halfway back up
  ASSERT_EQ(::mkdir("s", 0777), 0);
  ASSERT_EQ(::symlink("../d", "s/P"), 0);
  ASSERT_EQ(::mkdir("d/e/t", 0777), 0);
  ASSERT_EQ(::symlink("../f", "d/e/t/Q"), 0);
  const bool root = ::geteuid() == 0;
  if (root) {  // planted: another user's link in a sticky shared folder, first and halfway
    ASSERT_EQ(::chmod("s", 01777), 0);
    ASSERT_EQ(::lchown("s/P", kOtherUser, kOtherUser), 0);
    ASSERT_EQ(::chmod("d/e/t", 01777), 0);
    ASSERT_EQ(::lchown("d/e/t/Q", kOtherUser, kOtherUser), 0);
  }
  const int folder = ::open("d/e", O_PATH | O_DIRECTORY | O_CLOEXEC);
  int pipe_ends[2];
  ASSERT_GE(folder, 0);
  ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
  const std::string fd_link = "/proc/self/fd/" + std::to_string(folder);
  const std::string pipe_link = "/proc/self/fd/" + std::to_string(pipe_ends[0]);
  struct Case {
    std::string name;
    bool at_once;  // its first folders walked with one call (no link first, and a folder to open)
  };
  const Case cases[] = {
      {"d/e/f/F", true},          {"F0", false},
      {"./d/e/F", true},          {top + "/d/e/f/F", true},
      {"/", true},                {"/" + fs::path(top).filename().string(), true},
      {"d/e/../e/f/F", true},     {"d/..", true},
      {"d/e/", true},             {"d/e/f//", true},
      {top + "/d/e/", true},      {"d/none/F", false},
      {"d/e/f/F/x", false},       {"L/f/F", false},
      {"L/", false},              {"A/e/f/F", false},
      {"d/e/G", true},            {"s/P/e/f/F", true},
      {fd_link + "/f/F", true},   {fd_link, true},
      {pipe_link, true},          {"d//e/f/F", true},
      {"d/e/M/F", true},          {"d//e//M//F", true},
      {"d/e/N/e/M/F", true},      {top + "/d/e/M/F", true},
      {"d/e/t/Q/F", true},        {"d/e/M/", true},
  };
  // What a walk holds: its error, the folder, the last name, the name with the links spliced in, and the
  // verdict on links.
  const auto held = [](const runtime::WalkSeen& w) {
    return std::tuple(w.error, w.at_cwd, w.dev, w.ino, w.leaf, w.path, w.kernel_follows, w.planted);
  };
  // (A kernel without the call, or a filter of system calls that refuses it: the walks still agree.)
  errno = 0;
  const long probe = ::syscall(SYS_openat2, AT_FDCWD, ".", nullptr, 0);
  const bool kernel_has_it = probe >= 0 || (errno != ENOSYS && errno != EPERM);
  if (probe >= 0) ::close(static_cast<int>(probe));
  for (const Case& c : cases) {
    for (const bool follow_last : {false, true}) {
      SCOPED_TRACE(c.name + (follow_last ? ", the last name followed" : ""));
      const runtime::WalkSeen slow = runtime::walk_seen(c.name, follow_last, false);
      const runtime::WalkSeen fast = runtime::walk_seen(c.name, follow_last, true);
      EXPECT_EQ(held(fast), held(slow));
      EXPECT_EQ(slow.at_once, 0);
      // A name with a link first has the folders after the link opened with one call.
      if (kernel_has_it && c.at_once) {
        EXPECT_GE(fast.at_once, 1);
      } else if (kernel_has_it) {
        EXPECT_EQ(fast.at_once > 0, fast.error == 0 && !fast.planted && fast.path != c.name);
      }
    }
  }
  // What the walks found, as a reader of the door sees it.
  EXPECT_EQ(runtime::walk_seen("L/f/F", true, true).path, "d/e/f/F");
  EXPECT_EQ(runtime::walk_seen("d/e/G", true, true).path, "d/e/f/F");
  EXPECT_EQ(runtime::walk_seen("d/none/F", true, true).error, ENOENT);
  EXPECT_TRUE(runtime::walk_seen(pipe_link, true, true).kernel_follows);
  EXPECT_EQ(runtime::walk_seen("s/P/e/f/F", true, true).error, root ? EACCES : 0);
  EXPECT_EQ(runtime::walk_seen("d/e/t/Q/F", true, true).error, root ? EACCES : 0);
  EXPECT_EQ(runtime::walk_seen("d/e/N/e/M/F", true, true).path, "d/e/../../d/e/f/F");
  if (kernel_has_it) {
    // A link halfway: the folders above it with one call, and those after it with one more.
    EXPECT_EQ(runtime::walk_seen("d/e/M/F", true, true).at_once, 2);
    EXPECT_EQ(runtime::walk_seen(top + "/d/e/M/F", true, true).at_once, 2);
    EXPECT_EQ(runtime::walk_seen("d/e/N/e/M/F", true, true).at_once, 3);
  }
  ::close(folder);
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
}

// A loop of links through a folder of the path is ELOOP, however it is made; the links stay.
TEST_F(FileDoor, LoopThroughAFolderLinkIsELOOP) {
  ASSERT_EQ(::symlink("B", "A"), 0);
  ASSERT_EQ(::symlink("A", "B"), 0);
  ASSERT_EQ(::symlink("C/x", "C"), 0);
  ASSERT_EQ(::mkdir("D", 0755), 0);
  ASSERT_EQ(::symlink("../D/E/..", "D/E"), 0);
  for (const std::string name : {"A/F", "C/F", "D/E/F"}) {
    SCOPED_TRACE(name);
    for (int role = 0; role < kRoles; ++role) EXPECT_EQ(opened_as(role, name), ELOOP) << role;
    std::string final;
    EXPECT_EQ(runtime::resolve_links(name, final), ELOOP);
    EXPECT_EQ(final, name);
  }
  EXPECT_EQ(kind_of("A"), S_IFLNK);
  EXPECT_EQ(kind_of("D/E"), S_IFLNK);
  // 40 links in a chain are followed, as the kernel follows them; the 41st is one too many.
  ASSERT_EQ(::mkdir("chain", 0755), 0);
  for (int i = 1; i <= 41; ++i)
    ASSERT_EQ(::symlink((i == 1 ? "../t" : "l" + std::to_string(i - 1)).c_str(), ("chain/l" + std::to_string(i)).c_str()), 0);
  ASSERT_TRUE(fs::create_directories("t"));
  write_file("t/F", "end\n");
  EXPECT_EQ(opened_as(1, "chain/l40/F"), 0);
  EXPECT_EQ(opened_as(1, "chain/l41/F"), ELOOP);
}

// A folder of the path swapped for a link between the walk and the open: the open is made in the folder
// the walk held, never through the link put in its place.
void swap_folder_for_link(const std::string&) {
  ASSERT_EQ(::rename("d/sub", "d/moved"), 0);
  ASSERT_EQ(::symlink("../elsewhere", "d/sub"), 0);
}

TEST_F(FileDoor, FolderSwappedForLinkIsNotFollowed) {
  for (const bool create : {false, true}) {
    SCOPED_TRACE(create ? "a new file" : "a file there");
    fs::remove_all("d");
    fs::remove_all("elsewhere");
    ASSERT_TRUE(fs::create_directories("d/sub"));
    ASSERT_TRUE(fs::create_directories("elsewhere"));
    write_file("elsewhere/F", "kept\n");
    if (!create) write_file("d/sub/F", "walked\n");
    runtime::set_door_test_hook(swap_folder_for_link);
    const int fd = runtime::open_by_role("d/sub/F", FileRole::output, O_WRONLY | O_CREAT | O_TRUNC);
    runtime::set_door_test_hook(nullptr);
    ASSERT_GE(fd, 0) << std::strerror(-fd);
    EXPECT_EQ(::write(fd, "new\n", 4), 4);
    ::close(fd);
    EXPECT_EQ(read_file("elsewhere/F"), "kept\n");
    EXPECT_EQ(read_file("d/moved/F"), "new\n");
  }
}

// No descriptor the door opens is 0, 1 or 2, whichever of them is closed: what it opens there is moved
// above them. Run in a child process, which may close its standard descriptors.
TEST_F(FileDoor, NothingOpenedAtTheStandardDescriptors) {
  write_file("F", "file\n");
  const std::vector<std::string> opens = {"record", "text input", "append", "if regular", "nameless", "second link"};
  for (std::size_t i = 0; i < opens.size(); ++i) {
    SCOPED_TRACE(opens[i]);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int fd = 0; fd <= 2; ++fd) ::close(fd);
      int fd = -1;
      switch (i) {
        case 0: fd = runtime::open_by_role("F", FileRole::record, O_RDWR); break;
        case 1: fd = runtime::open_by_role("F", FileRole::text_input, O_RDONLY); break;
        case 2: fd = runtime::open_to_append("F", O_CREAT); break;
        case 3: (void)runtime::open_if_regular("F", FileRole::text_input, fd); break;
        case 4: fd = runtime::open_nameless(".", 0600); break;
        default: fd = runtime::second_link("F", "G") == 0 ? 3 : -1; break;
      }
      // Nothing of the door's own is left at 0-2 either.
      const bool free = ::fcntl(0, F_GETFD) < 0 && ::fcntl(1, F_GETFD) < 0 && ::fcntl(2, F_GETFD) < 0;
      ::_exit(fd > 2 && free ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // The start-up takes the closed ones with what no read or write can use.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(1);
    runtime::occupy_standard_descriptors();
    const int fd = runtime::open_by_role("F", FileRole::record, O_RDONLY);
    const bool taken = ::fcntl(1, F_GETFD) >= 0 && ::write(1, "x", 1) < 0 && errno == EBADF;
    ::_exit(fd > 2 && taken ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read_file("F"), "file\n");
}

}  // namespace
