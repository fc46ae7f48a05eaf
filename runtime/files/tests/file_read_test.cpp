// A file a run read under a name: what a line may say of it later is what a look at the name, through
// the folder held, finds of the very file that was opened.
#include "runtime/files/file_read.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::write_file;

// What happens to the name between the open and the line, and what the line may say then: nothing
// (the name still leads to the file read: the line says it is unchanged), or the words of what is true.
TEST(FileRead, SaysOnlyWhatTheNameLeadsToNow) {
  struct Case {
    const char* what;
    const char* name;  // as the run was given it
    std::function<void()> meanwhile;
    std::string said;
  };
  const std::string gone = "d/SICOR.EXP is no longer the file this run read (nothing has that name now)";
  const std::string other = "d/SICOR.EXP is no longer the file this run read (another file has that name now)";
  const std::string written =
      "d/SICOR.EXP is no longer the file this run read (it was written since, or another file has that name now)";
  const Case cases[] = {
      {"nothing happens", "d/SICOR.EXP", [] {}, ""},
      // What a share shows of a file besides its inode number (which sshfs keeps for a path whose file
      // another mount replaced) is its size and time of last write: a file so changed is not what was read.
      {"the file is written in place", "d/SICOR.EXP", [] { write_file("d/SICOR.EXP", "changed in place\n"); },
       written},
      {"the file keeps its size, its time of last write changes", "d/SICOR.EXP",
       [] { fs::last_write_time("d/SICOR.EXP", fs::last_write_time("d/SICOR.EXP") - std::chrono::nanoseconds(1)); },
       written},
      {"only the mode of the file changes", "d/SICOR.EXP",
       [] { fs::permissions("d/SICOR.EXP", fs::perms::owner_read | fs::perms::owner_write); }, ""},
      {"the name is removed", "d/SICOR.EXP", [] { fs::remove("d/SICOR.EXP"); }, gone},
      {"the file is renamed away", "d/SICOR.EXP", [] { fs::rename("d/SICOR.EXP", "d/ELSEWHERE.EXP"); }, gone},
      {"another file is renamed over the name", "d/SICOR.EXP",
       [] {
         write_file("d/NEW.EXP", "another run's\n");
         fs::rename("d/NEW.EXP", "d/SICOR.EXP");
       },
       other},
      {"the name is removed and made again", "d/SICOR.EXP",
       [] {
         fs::remove("d/SICOR.EXP");
         write_file("d/SICOR.EXP", "the experiment\n");
       },
       other},
      // The folder held is the one the name led to: a folder renamed, and another made at its name, change
      // nothing of what the name in the folder held leads to.
      {"the folder is renamed and made again", "d/SICOR.EXP",
       [] {
         fs::rename("d", "e");
         fs::create_directory("d");
       },
       ""},
      // A link is followed as the open followed it: its file is what the run read, and the link must still
      // lead there.
      {"a link to the file, the file removed", "LINK.EXP", [] { fs::remove("d/SICOR.EXP"); },
       "LINK.EXP is no longer the file this run read (nothing has that name now)"},
      {"a link to the file, the link turned elsewhere", "LINK.EXP",
       [] {
         write_file("d/OTHER.EXP", "other\n");
         fs::remove("LINK.EXP");
         fs::create_symlink("d/OTHER.EXP", "LINK.EXP");
       },
       "LINK.EXP is no longer the file this run read (another file has that name now)"},
      {"a link to the file, the link removed", "LINK.EXP", [] { fs::remove("LINK.EXP"); },
       "LINK.EXP is no longer the file this run read (nothing has that name now)"},
      {"a link to the file, the file written in place", "LINK.EXP", [] { write_file("d/SICOR.EXP", "changed\n"); },
       "LINK.EXP is no longer the file this run read (it was written since, or another file has that name now)"},
  };
  for (const bool opened : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (opened ? " (opened)" : " (held)"));
      testsupport::ScratchDir dir;
      fs::create_directory("d");
      write_file("d/SICOR.EXP", "the experiment\n");
      fs::create_symlink("d/SICOR.EXP", "LINK.EXP");
      runtime::FileRead read;
      if (opened) {
        const int fd = read.open_to_read(c.name, runtime::FileRole::record, O_RDONLY);
        ASSERT_GE(fd, 3);
        ::close(fd);  // the caller's: the hold keeps a descriptor of its own
      } else {
        ASSERT_EQ(read.hold(c.name), 0);
      }
      c.meanwhile();
      EXPECT_EQ(read.no_longer(), c.said);
    }
  }
}

// What the run itself wrote into the file held (a put-back of its content) is no change by another: once
// said so, the file is compared with what the run wrote; a file that is no longer the one held stays said.
TEST(FileRead, TheRunsOwnWriteIsNoChange) {
  testsupport::ScratchDir dir;
  write_file("SICOR.EXP", "the experiment\n");
  runtime::FileRead read;
  ASSERT_EQ(read.hold("SICOR.EXP"), 0);
  write_file("SICOR.EXP", "put back by the run\n");
  read.written_by_run();
  EXPECT_EQ(read.no_longer(), "");
  write_file("OTHER.EXP", "another run's\n");
  fs::rename("OTHER.EXP", "SICOR.EXP");
  read.written_by_run();
  EXPECT_EQ(read.no_longer(), "SICOR.EXP is no longer the file this run read (another file has that name now)");
}

// A FileRead used again starts from nothing of its last walk: after a link of the process's own table
// (which only the kernel follows), the next name is opened without following a link put there after
// its walk.
const char* swap_for_link = nullptr;
void put_link_at_open(const std::string& final) {
  if (swap_for_link == nullptr || final != swap_for_link) return;
  fs::remove(swap_for_link);
  fs::create_symlink("ELSEWHERE.EXP", swap_for_link);
  swap_for_link = nullptr;
}

TEST(FileRead, UsedAgainFollowsNoLinkOfItsLastWalk) {
  testsupport::ScratchDir dir;
  write_file("SICOR.EXP", "the experiment\n");
  write_file("ELSEWHERE.EXP", "another file\n");
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  runtime::FileRead read;
  const int from_pipe =
      read.open_to_read("/proc/self/fd/" + std::to_string(pipe_ends[0]), runtime::FileRole::text_input, O_RDONLY);
  ASSERT_GE(from_pipe, 0);
  ::close(from_pipe);
  swap_for_link = "SICOR.EXP";
  runtime::set_door_test_hook(put_link_at_open);
  const int fd = read.open_to_read("SICOR.EXP", runtime::FileRole::record, O_RDONLY);
  runtime::set_door_test_hook(nullptr);
  if (fd >= 0) ::close(fd);
  EXPECT_EQ(fd, -ELOOP);
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
}

// Nothing held (an open or a hold that failed): nothing to say but what the line says.
TEST(FileRead, NothingHeldSaysNothing) {
  testsupport::ScratchDir dir;
  runtime::FileRead read;
  EXPECT_EQ(read.no_longer(), "");
  EXPECT_EQ(read.open_to_read("MISSING.EXP", runtime::FileRole::record, O_RDONLY), -ENOENT);
  EXPECT_EQ(read.no_longer(), "");
  EXPECT_EQ(read.hold("MISSING.EXP"), ENOENT);
  EXPECT_EQ(read.no_longer(), "");
}

}  // namespace
