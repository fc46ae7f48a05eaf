// The programs on an experiment named with its folders, as a user names one from elsewhere: folders of
// lower-case names, relative and absolute. Each run works as the run on the experiment's plain name in
// its own folder does: the same terminal text (the folders aside), the same files made beside the
// experiment, nothing made in the folder the run starts in. A folder of the name that is not there is
// named as the cause.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;

struct Case {
  const char* program;
  const char* sample;
  const char* name;
  std::string input;  // the answers of a whole run
};
const Case kCases[] = {
    {DARVILO_PROGRAM, "cw_xray", "SICOR", ""},
    {HOLMA_PROGRAM, "sc_xray", "SISC", ""},
    {FARNOVEK_PROGRAM, "refined", "SIREF", "Diffractometer\nDiffractometer\nDiffractometer\n"},
    {NEMBRALT_PROGRAM, "fourier", "CORUN", "\n\nA\nU\n1:2\n0 1 0 1 0 1\nX\nU\nF\nG 0.2\nC 2\nX\nW\n54\nQ\n"},
};

// The sample's files copied into dir.
void copy_sample(const char* sample, const fs::path& dir) {
  fs::create_directories(dir);
  for (const auto& e : fs::directory_iterator(fs::path(SOURCE_DIR) / "samples" / sample))
    fs::copy_file(e.path(), dir / e.path().filename());
}

// The names in dir; with folders false, of what is no folder.
std::vector<std::string> names_in(const fs::path& dir, bool folders = true) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    if (folders || !e.is_directory()) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// text with every occurrence of what taken out.
std::string without(std::string text, const std::string& what) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
  return text;
}

testsupport::RunResult run_in(const Case& c, const fs::path& dir, const std::string& name) {
  return testsupport::run(c.program, {name}, c.input, dir, {std::string("zelm=") + SOURCE_DIR}, 120);
}

TEST(ExperimentName, FoldersOfLowerCaseNamesRelativeAndAbsolute) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.program);
    testsupport::ScratchDir scratch;
    const fs::path plain = scratch.path() / "plain";
    copy_sample(c.sample, plain);
    const testsupport::RunResult at_home = run_in(c, plain, c.name);
    ASSERT_EQ(at_home.status, 0) << at_home.out << at_home.err;
    std::string own(c.name);
    std::transform(own.begin(), own.end(), own.begin(), [](unsigned char ch) { return std::tolower(ch); });
    // The run starts in a folder of its own, where the files that the experiment's records name (the raw
    // data, as a name typed at a question) are found.
    const fs::path start = scratch.path() / "start";
    copy_sample(c.sample, start);
    const std::vector<std::string> in_start = names_in(start);
    struct Named {
      std::string folders;  // as typed
      std::string name;     // the experiment's own name as typed
    };
    for (const Named& n : {Named{"runs/sub/", own}, Named{(start / "abs").string() + "/", own + ".exp"}}) {
      SCOPED_TRACE(n.folders + n.name);
      const fs::path folder = n.folders.front() == '/' ? fs::path(n.folders) : start / n.folders;
      copy_sample(c.sample, folder);
      const testsupport::RunResult r = run_in(c, start, n.folders + n.name);
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_EQ(without(without(r.out, n.folders), start.string()), without(at_home.out, plain.string()));
      EXPECT_EQ(r.err, at_home.err);
      EXPECT_EQ(names_in(folder), names_in(plain));
      EXPECT_EQ(names_in(start, false), in_start);  // nothing made where the run started
    }
    const testsupport::RunResult missing = run_in(c, start, "nosuch/" + own);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, " *** ERROR - Cannot open the folder nosuch of the experiment nosuch/" +
                               std::string(c.name) + ": No such file or directory ***\n");
    EXPECT_FALSE(fs::exists(start / "nosuch"));
  }
}

}  // namespace
