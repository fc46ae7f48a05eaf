// A hardcopy file written in place (a folder where no new file can be made: the file there is emptied
// and written) has no old bytes to go back to when a stop cuts its writing short: it is cut back to its
// last whole page and ended there, and where it cannot be, the terminal says that it is cut and where.
// The drawing script (two plots) runs in a folder of mode 0555, as an unprivileged user when the tests
// run as the superuser (who may make files in any folder); strace fails its calls.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/renderers.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;

const char kOld[] = "old\n";
const char kPsEnd[] = "%%Trailer\n%%Pages: ";
const char kHglPageEnd[] = "\x1b%0A\x1b" "E\n";

// The drawing script in a folder that takes no new file, holding the hardcopy file and the recording as
// files that may be written.
class InPlaceFolder {
 public:
  explicit InPlaceFolder(const std::string& file) : file_(file), run_(fs::current_path() / "run") {
    fs::create_directory(run_);
    reset();
  }
  ~InPlaceFolder() { fs::permissions(run_, fs::perms(0755)); }
  InPlaceFolder(const InPlaceFolder&) = delete;
  InPlaceFolder& operator=(const InPlaceFolder&) = delete;

  // The files as a run finds them: old ones, in a folder of mode 0555.
  void reset() {
    fs::permissions(run_, fs::perms(0755));
    for (const std::string& name : {file_, std::string("PLOTFL.TMP")}) {
      testsupport::write_file(run_ / name, kOld);
      fs::permissions(run_ / name, fs::perms(0666));
    }
    fs::permissions(run_, fs::perms(0555));
  }
  const fs::path& dir() const { return run_; }
  std::string hardcopy() const { return testsupport::read_file(run_ / file_); }
  // The program and its arguments: the drawing script, as uid 65534 under the superuser.
  std::string program() const { return root() ? "/usr/bin/setpriv" : PLOT_DRIVER; }
  std::vector<std::string> args() const {
    if (!root()) return {};
    return {"--reuid=65534", "--regid=65534", "--clear-groups", PLOT_DRIVER};
  }
  static bool root() { return ::geteuid() == 0; }

 private:
  std::string file_;
  fs::path run_;
};

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Whether the line comes right after the line before in the terminal output.
bool said_after(const std::string& out, const std::string& before, const std::string& line) {
  return out.find(before + "\n" + line + "\n") != std::string::npos;
}

struct Kind {
  const char* answers;
  const char* file;
  const char* page_start;  // what each page begins with
  int pages_at_last_write;  // a PostScript file's last write is its trailer alone, an HP-GL/2 file's its last page's
};
const Kind kKinds[] = {
    {"Z\nB\n", "DRIVER.PS", "%%Page: ", 2},
    {"Z\nA\n", "DRIVER.HGL", " IN;PS10364,7961\n", 1},
};

bool skipped() {
  return testsupport::tool_path("strace").empty() || (InPlaceFolder::root() && !fs::exists("/usr/bin/setpriv"));
}

// The file as it is after the stop: its whole pages, ended as the complete file ends, or empty.
void expect_whole_pages(const Kind& k, const std::string& clean, const std::string& now, int pages) {
  const bool ps = std::string(k.file).ends_with(".PS");
  EXPECT_EQ(count_of(now, k.page_start), pages) << now.size() << " bytes";
  if (pages == 0) {
    EXPECT_EQ(now, "");
    return;
  }
  // The complete file up to where page `pages` ends, then (PostScript) the trailer with the count.
  std::size_t cut = clean.size();
  const std::size_t next = clean.find(k.page_start, clean.find(k.page_start) + 1);
  if (pages == 1 && next != std::string::npos) cut = next;
  if (ps && pages == count_of(clean, k.page_start)) cut = clean.find(kPsEnd);
  const std::string expected =
      clean.substr(0, cut) + (ps ? std::string(kPsEnd) + std::to_string(pages) + "\n" : std::string());
  EXPECT_EQ(now, expected) << now.size() << " bytes, " << expected.size() << " expected";
  if (ps && !testsupport::tool_path("gs").empty()) {
    testsupport::write_file("shown.ps", now);
    const testsupport::Rendered shown = testsupport::render("shown.ps");
    EXPECT_EQ(shown.status, 0) << shown.log;
    EXPECT_EQ(shown.pages, pages) << shown.log;
    EXPECT_EQ(shown.stack_left, 0) << shown.log;
  }
  if (!ps) {
    EXPECT_TRUE(now.ends_with(kHglPageEnd));
  }
}

// A write of the file itself fails: in its first page, in its second, in its ending.
TEST(HardcopyInPlace, FailedWriteEndsTheFileWithItsWholePages) {
  if (skipped()) GTEST_SKIP() << "needs strace (and setpriv under the superuser)";
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.file);
    testsupport::ScratchDir dir;
    InPlaceFolder folder(k.file);
    const auto clean = testsupport::run(folder.program(), folder.args(), k.answers, folder.dir());
    ASSERT_EQ(clean.status, 0) << clean.out << clean.err;
    const std::string whole = folder.hardcopy();
    ASSERT_EQ(count_of(whole, k.page_start), 2);
    folder.reset();
    const std::vector<int> writes = testsupport::traced_calls("write", std::string(k.file) + ">", folder.program(),
                                                              folder.args(), k.answers, folder.dir());
    ASSERT_GE(writes.size(), 3u);
    struct Case {
      int write;  // the number of the write that fails
      int pages;  // the whole pages the file then holds
    };
    // A page goes in whole before the next begins.
    const Case cases[] = {{writes.front(), 0}, {writes.back(), k.pages_at_last_write}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.write);
      folder.reset();
      const auto r = testsupport::run_injected("write", c.write, "error=EIO", folder.program(), folder.args(),
                                               k.answers, folder.dir());
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      const std::string failed = std::string(" Cannot write ") + k.file + ": Input/output error";
      const std::string ended = c.pages > 0 ? std::string(" Plot written to ") + k.file
                                            : std::string(" ") + k.file + " is left empty: none of its pages is whole";
      EXPECT_TRUE(said_after(r.out, failed, ended)) << r.out;
      expect_whole_pages(k, whole, folder.hardcopy(), c.pages);
    }
    // Every write of the second page: the file holds the first.
    int second_page = 0;
    for (std::size_t i = 1; i + 1 < writes.size(); ++i) {
      SCOPED_TRACE(writes[i]);
      folder.reset();
      const auto r = testsupport::run_injected("write", writes[i], "error=EIO", folder.program(), folder.args(),
                                               k.answers, folder.dir());
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      const std::string now = folder.hardcopy();
      const int pages = count_of(now, k.page_start);
      EXPECT_LE(pages, 1);
      second_page += pages;
      expect_whole_pages(k, whole, now, pages);
    }
    EXPECT_GE(second_page, 1);
  }
}

// Where the file cannot be cut back (its cut fails here), the terminal says that it is cut, after which
// page, on a line of its own after the message of the stop.
TEST(HardcopyInPlace, FileThatCannotBeCutBackIsSaidToBeCut) {
  if (skipped()) GTEST_SKIP() << "needs strace (and setpriv under the superuser)";
  const Kind& k = kKinds[0];
  testsupport::ScratchDir dir;
  InPlaceFolder folder(k.file);
  const std::vector<int> writes =
      testsupport::traced_calls("write", std::string(k.file) + ">", folder.program(), folder.args(), k.answers,
                                folder.dir());
  ASSERT_GE(writes.size(), 3u);
  folder.reset();
  const int cuts = static_cast<int>(
      testsupport::traced_calls("ftruncate", "", folder.program(), folder.args(), k.answers, folder.dir()).size());
  const std::string whole = folder.hardcopy();
  // The ending's write fails, and then the cut, which follows every other of the run.
  folder.reset();
  const auto r = testsupport::run_injected(
      {{"write", writes.back(), "error=EIO"}, {"ftruncate", cuts + 1, "error=EIO"}}, folder.program(), folder.args(),
      k.answers, folder.dir());
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(said_after(r.out, " Cannot write DRIVER.PS: Input/output error",
                         " DRIVER.PS is cut short after its 2 whole pages"))
      << r.out;
  EXPECT_EQ(r.out.find("Plot written"), std::string::npos) << r.out;
  // Its two pages, and none of the ending.
  EXPECT_EQ(folder.hardcopy(), whole.substr(0, whole.find(kPsEnd)));
}

// A read of the recording that fails: before the first page, the file keeps its old bytes (it is not
// opened); in the second page, the file is ended with the first.
TEST(HardcopyInPlace, FailedReadOfTheRecordingKeepsTheWholePages) {
  if (skipped()) GTEST_SKIP() << "needs strace (and setpriv under the superuser)";
  const Kind& k = kKinds[0];
  testsupport::ScratchDir dir;
  InPlaceFolder folder(k.file);
  const auto clean = testsupport::run(folder.program(), folder.args(), k.answers, folder.dir());
  ASSERT_EQ(clean.status, 0) << clean.out << clean.err;
  const std::string whole = folder.hardcopy();
  folder.reset();
  const std::vector<int> reads =
      testsupport::traced_calls("read", "PLOTFL.TMP>", folder.program(), folder.args(), k.answers, folder.dir());
  ASSERT_GE(reads.size(), 2u);
  folder.reset();
  auto r = testsupport::run_injected("read", reads.front(), "error=EIO", folder.program(), folder.args(), k.answers,
                                     folder.dir());
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find(" Cannot read PLOTFL.TMP: Input/output error\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Plot written"), std::string::npos) << r.out;
  EXPECT_EQ(folder.hardcopy(), kOld);
  folder.reset();
  r = testsupport::run_injected("read", reads.back(), "error=EIO", folder.program(), folder.args(), k.answers,
                                folder.dir());
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(said_after(r.out, " Cannot read PLOTFL.TMP: Input/output error", " Plot written to DRIVER.PS"))
      << r.out;
  expect_whole_pages(k, whole, folder.hardcopy(), 1);
}

}  // namespace
