// A folder the run makes for itself is its own only once proven: where another user may rename in the
// folder, a folder of the runner's own (or root's folder holding another user's link) renamed over the
// name between the make and the open is passed over exactly as it is, and the run goes on in a folder of
// its own. Also: whose a file is, on a file system that maps owners.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/files/file_door.h"
#include "runtime/fio.h"
#include "runtime/files/move_aside.h"
#include "runtime/files/owner.h"
#include "runtime/files/replace.h"
#include "runtime/files/units.h"
#include "runtime/tests/as_user.h"
#include "runtime/tests/folder_watch.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::write_file;

constexpr uid_t kNobody = 65534;
constexpr uid_t kUser = 1001;

using Watch = testsupport::FolderWatch;

// What is renamed over the folder the run has just made.
enum class Over {
  runners_folder,  // the runner's own folder (mode 0700): a file and a sub-folder inside
  link_folder,     // root's own folder of mode 0777 holding another user's link to a root-only file
};

// The folder renamed over the new name ("private"), and where it went (the run's new folder's name).
std::string taken_as;

// The step hook: at the first open after a folder of the run's own appeared in ".", "private" is renamed
// over it, as a second user who may rename in the folder does.
void rename_private_over_new_folder(const char* step) {
  if (std::strcmp(step, "open") != 0 || !taken_as.empty() || !fs::exists("private")) return;
  for (const auto& e : fs::directory_iterator(".")) {
    const std::string n = e.path().filename().string();
    if (!e.is_directory() || n == "private") continue;
    if (!runtime::aside_folder_name(n) && runtime::scratch_target_of(n).empty()) continue;
    if (!fs::is_empty(e.path())) continue;  // (a folder the run has made and holds already)
    if (::rename("private", n.c_str()) == 0) taken_as = n;
    return;
  }
}

void make_private(Over over) {
  if (over == Over::runners_folder) {
    ASSERT_EQ(::mkdir("private", 0700), 0);
    write_file("private/thesis.tex", "the runner's thesis\n");
    ASSERT_EQ(::mkdir("private/sub", 0700), 0);
    write_file("private/sub/key", "the runner's key\n");
    ASSERT_EQ(::chmod("private", 0700), 0);
  } else {
    ASSERT_EQ(::mkdir("private", 0777), 0);
    ASSERT_EQ(::chmod("private", 0777), 0);
    write_file("secret", "root only\n");
    ASSERT_EQ(::chmod("secret", 0600), 0);
    ASSERT_EQ(::symlink("../secret", "private/plot.ps"), 0);
    ASSERT_EQ(::lchown("private/plot.ps", kNobody, kNobody), 0);
  }
}

// The folder renamed over the new name is as it was, wherever it is now.
void expect_as_it_was(Over over, const std::string& at, const Watch& watch) {
  SCOPED_TRACE("the folder now at " + at);
  EXPECT_EQ(watch.touched(), std::vector<std::string>{}) << "something inside was touched";
  struct stat st {};
  ASSERT_EQ(::lstat(at.c_str(), &st), 0) << "the folder is gone";
  if (over == Over::runners_folder) {
    EXPECT_EQ(st.st_mode & 07777, 0700U);
    EXPECT_EQ(read_file(at + "/thesis.tex"), "the runner's thesis\n");
    EXPECT_EQ(read_file(at + "/sub/key"), "the runner's key\n");
    std::vector<std::string> inside;
    for (const auto& e : fs::directory_iterator(at)) inside.push_back(e.path().filename().string());
    std::sort(inside.begin(), inside.end());
    EXPECT_EQ(inside, (std::vector<std::string>{"sub", "thesis.tex"}));
  } else {
    EXPECT_EQ(st.st_mode & 07777, 0777U);
    EXPECT_EQ(read_file("secret"), "root only\n");
    ASSERT_EQ(::lstat((at + "/plot.ps").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(fs::directory_iterator(at)->path().filename(), "plot.ps");
  }
}

struct Folder {
  const char* what;
  mode_t mode;
  uid_t owner;
};
const Folder kFolders[] = {
    {"root's folder of mode 0777", 0777, 0},
    {"a folder its group may write (0775)", 0775, 0},
    {"a sticky folder of another user's (1777)", 01777, kNobody},
};

// A scratch folder (a plot file written by another library) and the private folder of a move aside, each
// with a folder renamed over it between its make and its open: the run passes it over and makes another.
TEST(OwnFolder, AFolderRenamedOverTheNewOneIsPassedOverAsItIs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  for (const Folder& f : kFolders) {
    for (const Over over : {Over::runners_folder, Over::link_folder}) {
      for (const bool scratch_folder : {true, false}) {
        SCOPED_TRACE(std::string(f.what) + (over == Over::runners_folder ? ", the runner's folder" : ", a link folder") +
                     (scratch_folder ? ", a scratch folder" : ", a move aside"));
        testsupport::ScratchDir dir;
        ASSERT_EQ(::chmod(".", f.mode), 0);
        ASSERT_EQ(::chown(".", f.owner, f.owner), 0);
        make_private(over);
        write_file("OLD.DAT", "on its way out\n");
        const Watch watch("private", false);  // (the test moves it)
        // (In a process of its own: what the run says at its end stays with it.)
        const int status = testsupport::as_user(0, [&] {
          taken_as.clear();
          runtime::forget_listings();
          runtime::set_step_hook(rename_private_over_new_folder);
          int e = 0;
          if (scratch_folder) {
            std::string folder;
            e = runtime::scratch_folder_beside("OUT.PS", folder);
            if (e == 0) {
              {
                runtime::InScratchFolder inside(folder);
                write_file("plot.ps", "%!PS the plot\n");  // as the library writes its file, by its bare name
                if (inside.leave() != 0) e = EIO;
              }
              if (e == 0) e = runtime::place_from_folder(folder, folder + "/plot.ps", "OUT.PS");
            }
          } else {
            struct stat looked {};
            e = ::lstat("OLD.DAT", &looked) == 0 ? runtime::remove_as_looked_at("OLD.DAT", looked.st_dev, looked.st_ino)
                                                 : errno;
          }
          runtime::set_step_hook(nullptr);
          runtime::end_run_asides();
          const bool said = !runtime::unsaid_kept_files().empty();
          write_file("taken_as", taken_as);
          return e == 0 && !said ? 0 : 1;
        });
        EXPECT_EQ(status, 0);
        const std::string at = read_file("taken_as");
        ASSERT_FALSE(at.empty()) << "the hook found no new folder";
        expect_as_it_was(over, at, watch);
        if (scratch_folder) {
          EXPECT_EQ(read_file("OUT.PS"), "%!PS the plot\n");
        } else {
          EXPECT_FALSE(fs::exists("OLD.DAT"));
        }
        // Nothing of the run's own is left: only what was there, and the folder passed over.
        for (const auto& e : fs::directory_iterator(".")) {
          const std::string n = e.path().filename().string();
          EXPECT_TRUE(n == at || n == "OUT.PS" || n == "OLD.DAT" || n == "secret" || n == "taken_as") << n;
        }
      }
    }
  }
}

// Without any hook: another user watches the folder (inotify) and renames a folder of the runner's own
// over every folder that appears in it, as fast as it can, while the runner's runs make their folders
// there: whatever the timing, nothing of the runner's is lost, opened or changed.
TEST(OwnFolder, AWatcherRenamingTheRunnersFoldersOverEveryNewOneTakesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  constexpr int kRuns = 24;
  testsupport::ScratchDir dir;
  ASSERT_EQ(::chmod(".", 0777), 0);
  for (int i = 0; i < kRuns; ++i) {
    const std::string p = "private" + std::to_string(i);
    ASSERT_EQ(::mkdir(p.c_str(), 0700), 0);
    write_file(p + "/thesis.tex", "thesis " + std::to_string(i) + "\n");
    ASSERT_EQ(::chown((p + "/thesis.tex").c_str(), kUser, kUser), 0);
    ASSERT_EQ(::chown(p.c_str(), kUser, kUser), 0);
  }
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t watcher = ::fork();
  ASSERT_GE(watcher, 0);
  if (watcher == 0) {
    ::close(ready[0]);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0)
      ::_exit(100);
    const int in = ::inotify_init1(IN_CLOEXEC);
    if (in < 0 || ::inotify_add_watch(in, ".", IN_CREATE | IN_ONLYDIR) < 0) ::_exit(101);
    (void)::write(ready[1], "x", 1);
    ::close(ready[1]);
    int next = 0;
    alignas(inotify_event) char buffer[8192];
    while (next < kRuns) {
      const ssize_t n = ::read(in, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n && next < kRuns;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        if ((e->mask & IN_ISDIR) == 0 || e->len == 0) continue;
        const std::string name = e->name;
        if (name.starts_with("private") || name == "stop") continue;
        const std::string p = "private" + std::to_string(next);
        if (::rename(p.c_str(), name.c_str()) == 0) ++next;
      }
      if (fs::exists("stop")) break;
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  for (int run = 0; run < kRuns; ++run) {
    const int status = testsupport::as_user(kUser, [run] {
      runtime::forget_listings();
      runtime::forget_own_owners();
      int e = 0;
      if (run % 2 == 0) {
        std::string folder;
        e = runtime::scratch_folder_beside("OUT.PS", folder);
        if (e == 0) {
          {
            runtime::InScratchFolder inside(folder);
            write_file("plot.ps", "%!PS plot " + std::to_string(run) + "\n");
            if (inside.leave() != 0) e = EIO;
          }
          if (e == 0) e = runtime::place_from_folder(folder, folder + "/plot.ps", "OUT.PS");
        } else {
          return 2;
        }
      } else {
        write_file("OLD.DAT", "old\n");
        struct stat looked {};
        e = ::lstat("OLD.DAT", &looked) == 0 ? runtime::remove_as_looked_at("OLD.DAT", looked.st_dev, looked.st_ino)
                                             : errno;
      }
      runtime::end_run_asides();
      return e == 0 && runtime::unsaid_kept_files().empty() ? 0 : 1;
    });
    EXPECT_EQ(status, 0) << "run " << run;
  }
  ASSERT_EQ(::mkdir("stop", 0777), 0);
  ::kill(watcher, SIGKILL);
  (void)::waitpid(watcher, nullptr, 0);
  // Every thesis is where the watcher put its folder, as it was, in a folder that is still the runner's
  // own and of mode 0700.
  int found = 0;
  for (const auto& e : fs::recursive_directory_iterator(".")) {
    if (e.path().filename() != "thesis.tex") continue;
    ++found;
    const std::string folder = e.path().parent_path().string();
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kUser) << folder;
    EXPECT_EQ(st.st_mode & 07777, 0700U) << folder;
    EXPECT_FALSE(fs::exists(folder + "/" + runtime::kRunMark)) << folder << " was marked as a run's";
    EXPECT_TRUE(read_file(e.path().string()).starts_with("thesis ")) << e.path();
  }
  EXPECT_EQ(found, kRuns);
  // (The watcher won some of the races: else the test showed nothing.)
  int at_own_name = 0;
  for (int i = 0; i < kRuns; ++i) at_own_name += fs::exists("private" + std::to_string(i)) ? 1 : 0;
  EXPECT_LT(at_own_name, kRuns);
}

// On a file system that gives what the run makes another owner than the runner's uid (sshfs's default
// mapping), that owner counts as this user's there once the run has made a file of its own there, and
// only on that file system.
TEST(OwnFolder, WhoseAFileIsLearnsTheOwnerAFileSystemGivesTheRunsFiles) {
  runtime::forget_own_owners();
  struct stat made {};
  made.st_dev = 4242;
  made.st_uid = ::geteuid() + 1414;
  struct stat same_fs = made;
  struct stat other_fs = made;
  other_fs.st_dev = 4343;
  struct stat roots {};
  roots.st_uid = 0;
  roots.st_dev = 4242;
  EXPECT_EQ(runtime::whose(same_fs), runtime::Whose::other);
  runtime::learn_own_owner(made);
  EXPECT_EQ(runtime::whose(same_fs), runtime::Whose::mine);
  EXPECT_EQ(runtime::whose(other_fs), runtime::Whose::other);
  EXPECT_EQ(runtime::whose(roots), ::geteuid() == 0 ? runtime::Whose::mine : runtime::Whose::root);
  EXPECT_FALSE(runtime::another_users(same_fs));
  runtime::forget_own_owners();
  EXPECT_TRUE(runtime::another_users(same_fs));
}

}  // namespace
