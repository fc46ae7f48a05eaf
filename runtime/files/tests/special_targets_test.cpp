// Files replaced whole whose target is not a regular file: a device node or a FIFO is never renamed over
// but written in place (a content written from its start), or refused where only a file can serve (a
// direct-access file, a copy of a file to change); a folder or a socket is refused with its name. Device
// nodes are made by the test in its own folder (root only); no test touches the system's devices.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "runtime/tests/fifo_reader.h"
#include "runtime/records/compact.h"
#include "runtime/fio.h"
#include "runtime/files/move_aside.h"
#include "runtime/files/replace.h"
#include "runtime/startup.h"
#include "runtime/files/system.h"
#include "runtime/files/units.h"
#include "runtime/tests/terminal_fixture.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::write_file;

// The names here once the run has ended (its own folder, which serves its scratch files, goes then).
std::vector<std::string> entries() {
  runtime::end_run_asides();
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(".")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The kind of file name is (S_IFMT bits; a link as itself), 0 when there is none.
mode_t kind_of(const std::string& name) {
  struct stat st {};
  return ::lstat(name.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// A private copy of the null device (character device 1, 3), made in the current folder.
bool make_null_node(const std::string& name) {
  return ::mknod(name.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
}

// The ways a file is replaced whole, each writing "new" (and a line end where it writes lines) over
// target; each returns its status.
struct Route {
  const char* name;
  std::function<int(const std::string& target)> write;
};

int through_write_beside(const std::string& target) {
  return runtime::write_beside(target, "", runtime::OpenOptions{},
                               [](int unit) { return runtime::write_unit(unit, "(A)", {"new"}); });
}

// As a hardcopy file is written: in steps, created, written, closed and placed.
int in_steps(const std::string& target) {
  int unit = 46;
  runtime::OpenOptions o;
  int status = runtime::create_scratch(unit, target, "", o, runtime::InPlace::device_or_no_room);
  if (status != 0) return status;
  status = runtime::write_unit(unit, "(A)", {"new"});
  if (status == 0) status = runtime::units().close(unit);
  if (status != 0) {
    runtime::units().abandon(unit);
    runtime::discard_beside(o.file);
    return status;
  }
  return runtime::place_beside(o.file, target);
}

// As the plotting library's file is written: by name, in a private folder, then put in place.
int through_folder(const std::string& target) {
  std::string folder;
  if (const int status = runtime::scratch_folder_beside(target, folder); status != 0) return status;
  write_file(folder + "/plot.ps", "new\n");
  return runtime::place_from_folder(folder, folder + "/plot.ps", target);
}

const Route kRoutes[] = {
    {"write_beside", through_write_beside},
    {"in steps", in_steps},
    {"through a folder", through_folder},
};

// What a device or FIFO is written with, for each route, through a link and under its own name: the
// node stays what it was, the link stays a link, nothing is left beside either, and a FIFO's reader gets
// the new content whole.
TEST(SpecialTargets, DeviceOrFifoIsWrittenInPlace) {
  struct Node {
    const char* name;
    mode_t kind;
    bool (*make)(const std::string&);
  };
  const Node nodes[] = {
      {"character device", S_IFCHR, make_null_node},
      {"FIFO", S_IFIFO, [](const std::string& n) { return ::mkfifo(n.c_str(), 0666) == 0; }},
  };
  for (const Node& node : nodes) {
    if (node.kind == S_IFCHR && ::geteuid() != 0) continue;  // mknod needs root
    for (const Route& route : kRoutes) {
      for (const char* target : {"OUT.DAT", "NODE"}) {
        SCOPED_TRACE(std::string(node.name) + ", " + route.name + ", " + target);
        testsupport::ScratchDir dir;
        ASSERT_TRUE(node.make("NODE"));
        ASSERT_EQ(::symlink("NODE", "OUT.DAT"), 0);
        std::string got;
        if (node.kind == S_IFIFO) {
          testsupport::FifoReader reader("NODE");
          ASSERT_TRUE(reader.ready());
          EXPECT_EQ(route.write(target), 0);
          got = reader.got();
        } else {
          EXPECT_EQ(route.write(target), 0);
        }
        EXPECT_EQ(kind_of("NODE"), node.kind);
        EXPECT_EQ(kind_of("OUT.DAT"), S_IFLNK);
        EXPECT_EQ(entries(), (std::vector<std::string>{"NODE", "OUT.DAT"}));
        if (node.kind == S_IFIFO) {
          EXPECT_EQ(got, "new\n");
        }
      }
    }
  }
}

// Where only a file can serve, a device or FIFO is refused before anything is opened or written: a
// direct-access file (its records are read back by number), and a copy of a file that a run changes and
// puts in place (an experiment, a reflection file; compaction's and the upgrade's named copies).
TEST(SpecialTargets, DeviceOrFifoIsRefusedWhereOnlyAFileServes) {
  const std::vector<std::pair<const char*, std::function<int()>>> writers = {
      {"direct access",
       [] {
         runtime::OpenOptions o;
         o.access = runtime::Access::direct;
         o.recl = 8;
         return runtime::write_beside("OUT.DAT", "", o, [](int unit) { return runtime::units().write_direct(unit, 1, "new"); });
       }},
      {"a copy to change",
       [] {
         int unit = 47;
         runtime::OpenOptions o;
         o.access = runtime::Access::direct;
         o.recl = 8;
         return runtime::create_scratch(unit, "OUT.DAT", "", o);
       }},
      {"an experiment's named copy",
       [] {
         int unit = 0;
         std::string taken;
         return runtime::create_experiment_scratch(unit, "OUT.DAT", "OUT.NEW", taken);
       }},
      {"a named copy written whole", [] { return runtime::write_beside("OUT.DAT", "OUT.NEW", runtime::OpenOptions{}, [](int) { return 0; }); }},
  };
  for (const bool device : {true, false}) {
    if (device && ::geteuid() != 0) continue;
    for (const auto& [name, write] : writers) {
      SCOPED_TRACE(std::string(device ? "character device, " : "FIFO, ") + name);
      testsupport::ScratchDir dir;
      ASSERT_TRUE(device ? make_null_node("NODE") : ::mkfifo("NODE", 0666) == 0);
      ASSERT_EQ(::symlink("NODE", "OUT.DAT"), 0);
      const std::string said = testsupport::capture([&] {
        const int status = write();
        EXPECT_EQ(status, EOPNOTSUPP);
        runtime::name_io_failure(status);
      });
      EXPECT_EQ(said, " Cannot write OUT.DAT: " + std::string(std::strerror(EOPNOTSUPP)) + "\n OUT.DAT leads to " +
                          (device ? "a character device" : "a named pipe (FIFO)") + ", not a file; it stays as it is\n");
      EXPECT_EQ(kind_of("NODE"), device ? S_IFCHR : S_IFIFO);
      EXPECT_EQ(entries(), (std::vector<std::string>{"NODE", "OUT.DAT"}));
      EXPECT_FALSE(runtime::units().is_open(47));
    }
  }
}

// A folder or a socket is never replaced: every route refuses it before writing, with a message naming
// the file as the caller named it (the link, when it was reached through one) and what it is, and it
// stays as it was.
TEST(SpecialTargets, FolderOrSocketIsRefusedNamingTheFile) {
  struct Kind {
    const char* name;
    int error;
    mode_t kind;
    const char* words;
  };
  const Kind kinds[] = {{"folder", EISDIR, S_IFDIR, "a folder"}, {"socket", ENXIO, S_IFSOCK, "a socket"}};
  for (const Kind& k : kinds) {
    for (const Route& route : kRoutes) {
      for (const char* target : {"THING", "LINK.DAT"}) {
        SCOPED_TRACE(std::string(k.name) + ", " + route.name + ", " + target);
        testsupport::ScratchDir dir;
        if (k.kind == S_IFDIR) {
          fs::create_directory("THING");
          write_file("THING/inside", "kept\n");
        } else {
          ASSERT_TRUE(testsupport::make_socket("THING"));
        }
        ASSERT_EQ(::symlink("THING", "LINK.DAT"), 0);
        const std::string said = testsupport::capture([&] {
          const int status = route.write(target);
          EXPECT_EQ(status, k.error);
          runtime::name_io_failure(status);
        });
        // A line of its own says what is there, reached through the link or not.
        const std::string what = std::string(target) == "THING" ? " is " : " leads to ";
        EXPECT_EQ(said, " Cannot write " + std::string(target) + ": " + std::strerror(k.error) + "\n " + target +
                            what + k.words + ", not a file; it stays as it is\n");
        EXPECT_EQ(kind_of("THING"), k.kind);
        if (k.kind == S_IFDIR) {
          EXPECT_EQ(read_file("THING/inside"), "kept\n");
        }
        EXPECT_EQ(entries(), (std::vector<std::string>{"LINK.DAT", "THING"}));
      }
    }
  }
}

// The one decision behind every route, by kind of file.
TEST(SpecialTargets, TheKindOfTheTargetDecides) {
  testsupport::ScratchDir dir;
  write_file("FILE", "x");
  fs::create_directory("FOLDER");
  ASSERT_EQ(::mkfifo("FIFO", 0666), 0);
  ASSERT_TRUE(testsupport::make_socket("SOCKET"));
  struct Case {
    const char* name;
    int stream_allowed;
    int not_allowed;
  };
  const Case cases[] = {
      {"MISSING", 0, 0},
      {"FILE", 0, 0},
      {"FOLDER", EISDIR, EISDIR},
      {"FIFO", runtime::kTargetStream, EOPNOTSUPP},
      {"SOCKET", ENXIO, ENXIO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(runtime::target_kind(c.name, true), c.stream_allowed);
    EXPECT_EQ(runtime::target_kind(c.name, false), c.not_allowed);
  }
}

// The same decision made as soon as a name is known, for a run that asks for more before it writes: a
// name where no file of the role can be written stops the run (status 1) naming the file and what is
// there in words, and what is there stays; a device or FIFO passes for an output, which is written into
// it, and is refused for a record file.
TEST(SpecialTargets, NameJudgedForItsRoleBeforeTheWrite) {
  testsupport::ScratchDir dir;
  const bool root = ::geteuid() == 0;
  write_file("FILE", "x");
  fs::create_directory("FOLDER");
  ASSERT_EQ(::mkfifo("FIFO", 0666), 0);
  ASSERT_TRUE(testsupport::make_socket("SOCKET"));
  ASSERT_EQ(::symlink("LOOP", "LOOP"), 0);
  ASSERT_EQ(::symlink("FIFO", "LINK.DAT"), 0);
  if (root) {
    ASSERT_TRUE(make_null_node("NULL"));
  }
  write_file("READONLY", "x");
  ASSERT_EQ(::chmod("READONLY", 0444), 0);
  const auto refused = [](const std::string& name, const std::string& cause, const std::string& what) {
    return " Cannot write " + name + ": " + cause + "\n" + (what.empty() ? "" : " " + name + what + "\n");
  };
  const std::string fifo =
      refused("FIFO", "Operation not supported", " is a named pipe (FIFO), not a file; it stays as it is");
  struct Case {
    const char* name;
    std::string as_record;  // what is said (nothing: the run goes on)
    std::string as_output;
  };
  std::vector<Case> cases = {
      {"MISSING", "", ""},
      {"FILE", "", ""},
      {"FOLDER", refused("FOLDER", "Is a directory", " is a folder, not a file; it stays as it is"),
       refused("FOLDER", "Is a directory", " is a folder, not a file; it stays as it is")},
      {"FIFO", fifo, ""},
      {"LINK.DAT",
       refused("LINK.DAT", "Operation not supported",
               " leads to a named pipe (FIFO), not a file; it stays as it is"),
       ""},
      {"SOCKET",
       refused("SOCKET", "No such device or address", " is a socket, not a file; it stays as it is"),
       refused("SOCKET", "No such device or address", " is a socket, not a file; it stays as it is")},
      {"LOOP", refused("LOOP", "Too many levels of symbolic links", ""),
       refused("LOOP", "Too many levels of symbolic links", "")},
  };
  if (root) {
    cases.push_back(
        {"NULL",
         refused("NULL", "Operation not supported", " is a character device, not a file; it stays as it is"),
         ""});
  } else {
    // (Root may write any file.)
    cases.push_back({"READONLY", refused("READONLY", "Permission denied", ""),
                     refused("READONLY", "Permission denied", "")});
  }
  for (const Case& c : cases) {
    for (const auto role : {runtime::FileRole::record, runtime::FileRole::output}) {
      const bool record = role == runtime::FileRole::record;
      SCOPED_TRACE(std::string(c.name) + (record ? " as a record file" : " as an output"));
      const mode_t kind = kind_of(c.name);
      std::optional<runtime::Stop> stopped;
      const std::string said =
          testsupport::capture([&] { runtime::stop_unless_writable(c.name, role); }, &stopped);
      const std::string& expected = record ? c.as_record : c.as_output;
      EXPECT_EQ(said, expected);
      EXPECT_EQ(stopped.has_value(), !expected.empty());
      if (stopped) {
        EXPECT_EQ(stopped->status(), 1);
        EXPECT_EQ(stopped->text(), "");
      }
      EXPECT_EQ(kind_of(c.name), kind);
    }
  }
  EXPECT_EQ(read_file("FILE"), "x");
  EXPECT_FALSE(fs::exists("MISSING"));
}

}  // namespace
