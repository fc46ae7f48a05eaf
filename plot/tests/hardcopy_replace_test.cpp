// A hardcopy file replaces the file of its name only when it is complete: while plots are copied into
// it, when the run is killed, or when a stop cuts its writing short, the file of that name is the old
// one, whole.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "plot/device.h"
#include "plot/hardcopy.h"
#include "plot_fixture.h"
#include "runtime/files/move_aside.h"
#include "runtime/stop.h"
#include "testsupport/terminal.h"

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

class HardcopyReplace : public plottest::PlotSession {};

using plottest::diagonal_plot;

const char kOld[] = "old\n";

// A fresh start of the plot library in a scratch directory that holds an old file, the answers on the
// terminal.
struct OverOldFile {
  OverOldFile(const char* input, const char* file) : term(input) {
    plot::reset_graphics();
    testsupport::write_file(file, kOld);
  }
  testsupport::ScratchDir dir;
  testsupport::Terminal term;
};

// The names of the files in the working directory once the run has ended (its own folder, which serves
// its scratch files, goes then).
Strings files_here() {
  runtime::end_run_asides();
  Strings names;
  for (const auto& f : fs::directory_iterator(fs::current_path())) names.push_back(f.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A printer file gains a page per plot, and takes its name only at the end of graphics; so does the
// file of a file device of the plotting library named at the screen question ("BX/PS": the library
// writes BX.ps).
TEST_F(HardcopyReplace, FileTakesItsNameAtTheEndOfGraphics) {
  struct Case {
    const char* input;
    const char* file;
    std::string head;  // how the complete file begins
    std::string tail;  // and ends
  };
  const Case cases[] = {
      {"Z\nA\n", "TEST.HGL", " IN;PS10364,7961\n", "\x1b%0A\x1b" "E\n"},
      {"Z\nB\n", "TEST.PS", "%!PS-Adobe-3.0\n", "%%Pages: 2\n"},
      {"Z\nD\n", "TEST.PS", "%!PS-Adobe-3.0\n", "%%Pages: 2\n"},
      {"BX/PS\nN\n", "BX.ps", "%!PS-Adobe-3.0\n", "%%EOF\n"},
      {"B.PS/CPS\nN\n", "B.PS", "%!PS-Adobe-3.0\n", "%%EOF\n"},
      {"BX/EPS\nN\n", "BX.eps", "%!PS-Adobe-3.0 EPSF-3.0\n", "%%EOF\n"},
      {"BX/PNG\nN\n", "BX.png", "\x89PNG", std::string("IEND\xae\x42\x60\x82", 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    OverOldFile session(c.input, c.file);
    plot::strtgr("TEST");
    for (int n = 0; n < 2; ++n) {
      diagonal_plot();
      EXPECT_EQ(testsupport::read_file(c.file), kOld);
    }
    plot::endgrf();
    const std::string now = testsupport::read_file(c.file);
    EXPECT_TRUE(now.starts_with(c.head)) << now.substr(0, 40);
    EXPECT_TRUE(now.ends_with(c.tail)) << now.substr(now.size() - std::min<std::size_t>(now.size(), 40));
    EXPECT_EQ(files_here(), Strings{c.file});
  }
}

// Files may grow no further than a few hundred bytes while the object lives; a write beyond fails
// (EFBIG) instead of ending the process.
class SmallFileLimit {
 public:
  SmallFileLimit() {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved_;
    small.rlim_cur = 512;
    setrlimit(RLIMIT_FSIZE, &small);
  }
  ~SmallFileLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }
  SmallFileLimit(const SmallFileLimit&) = delete;
  SmallFileLimit& operator=(const SmallFileLimit&) = delete;

 private:
  rlimit saved_{};
  void (*previous_)(int) = SIG_DFL;
};

// Whether the session stops the run as a failure (status 1).
template <typename Session>
bool plot_stops(Session session) {
  try {
    session();
  } catch (const runtime::Stop& s) {
    return s.status() == runtime::kStopFailed;
  }
  return false;
}

// A hardcopy file that cannot be written whole stops the run and is given up: the file of its name
// stays as it was, and nothing is left beside it.
TEST_F(HardcopyReplace, FileThatCannotBeWrittenWholeLeavesTheOldOne) {
  struct Case {
    const char* input;
    const char* file;
  };
  const Case cases[] = {
      {"Z\nB\n", "TEST.PS"},                   // fails at the end of graphics
      {"Z\nC\nTitle\nONE\nY\n", "ONE.EPS"},   // fails at the end of the plot
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    OverOldFile session(c.input, c.file);
    EXPECT_TRUE(plot_stops([] {
      SmallFileLimit limit;
      plot::strtgr("TEST");
      diagonal_plot();
      plot::endgrf();
    }));
    EXPECT_EQ(testsupport::read_file(c.file), kOld);
    EXPECT_EQ(files_here(), Strings{c.file});
  }
}

// An EPS file's name is judged as soon as it is given, as its write would judge it: a name where no file
// can be written stops the run there, named with what is at it, before the overwrite question; what is
// there stays.
TEST_F(HardcopyReplace, EpsNameWhereNoFileCanBeWrittenIsRefusedWhenGiven) {
  struct Case {
    const char* kind;
    void (*make)();
    const char* said;
  };
  const Case cases[] = {
      {"a folder", [] { fs::create_directory("ONE.EPS"); },
       " Cannot write ONE.EPS: Is a directory\n ONE.EPS is a folder, not a file; it stays as it is\n"},
      {"a socket", [] { ASSERT_TRUE(testsupport::make_socket("ONE.EPS")); },
       " Cannot write ONE.EPS: No such device or address\n ONE.EPS is a socket, not a file; it stays as it is\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    plot::reset_graphics();
    testsupport::ScratchDir here;
    testsupport::Terminal term("Z\nC\nTitle\nONE\nY\n");
    c.make();
    EXPECT_TRUE(plot_stops([] {
      plot::strtgr("TEST");
      diagonal_plot();
      plot::endgrf();
    }));
    const std::string out = term.output();
    EXPECT_TRUE(out.ends_with(c.said)) << out;
    EXPECT_EQ(out.find("overwrite"), std::string::npos) << out;
    EXPECT_EQ(files_here(), Strings{"ONE.EPS"});
  }
}

// The drawing script killed at every step that puts a hardcopy file in place: each file is the old one
// or the complete new one, never a part of it.
TEST_F(HardcopyReplace, KilledRunLeavesEachFileOldOrComplete) {
  struct Case {
    const char* input;
    Strings files;
  };
  const Case cases[] = {
      {"Z\nA\n", {"DRIVER.HGL"}},
      {"Z\nB\n", {"DRIVER.PS"}},
      {"Z\nC\nThe chart\nCHART\nY\nThe map\nMAP\nY\n", {"CHART.EPS", "MAP.EPS"}},
      {"BX/PS\nN\n", {"BX.ps"}},
  };
  // The plotting library dates the files of its devices.
  const auto undated = [](std::string text) {
    const std::size_t at = text.find("%%CreationDate:");
    if (at != std::string::npos) text.erase(at, text.find('\n', at) - at);
    return text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    std::map<std::string, std::string> complete;
    {
      testsupport::ScratchDir d;
      for (const auto& f : c.files) testsupport::write_file(f, kOld);
      const auto r = testsupport::run(PLOT_DRIVER, {}, c.input, d.path());
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      for (const auto& f : c.files) complete[f] = undated(testsupport::read_file(f));
    }
    int killed = 0;
    for (int k = 1; k < 50; ++k) {
      SCOPED_TRACE(k);
      testsupport::ScratchDir d;
      for (const auto& f : c.files) testsupport::write_file(f, kOld);
      const auto r = testsupport::run(PLOT_DRIVER, {}, c.input, d.path(), {"ZELM_TEST_CRASH_AT=" + std::to_string(k)});
      if (r.status == 0) break;
      ASSERT_EQ(r.status, 128 + 9) << r.out << r.err;
      ++killed;
      for (const auto& f : c.files) {
        const std::string now = undated(testsupport::read_file(f));
        EXPECT_TRUE(now == kOld || now == complete[f]) << f << ": " << now.size() << " bytes";
      }
      // Beside them at most what a killed run leaves for a later one: its own folder (its scratch files
      // inside) and the recording.
      for (const auto& name : files_here()) {
        const bool final_name = std::find(c.files.begin(), c.files.end(), name) != c.files.end();
        EXPECT_TRUE(final_name || runtime::aside_folder_name(name) || name == plot::kRecordingFile) << name;
      }
    }
    // Before and after each file's rename.
    EXPECT_EQ(killed, 2 * static_cast<int>(c.files.size()));
  }
}

}  // namespace
