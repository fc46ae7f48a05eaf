// A new experiment made by the import program through a link that leads into another folder (where no
// file is yet), then reduced through the same link: the side files are where the later runs look.
#if defined(HOLMA_PROGRAM) && defined(KESTRAVO_PROGRAM)

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "screduce/tests/holma_support.h"

namespace {

using namespace holmatest;
using testsupport::read_file;
using testsupport::write_file;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The import writes its reflection file beside the link under the link's name, as for an existing
// experiment reached through it, and the reduction then finds and reduces it; the experiment itself
// is the file the link leads to, and the link stays.
TEST(ImportThroughALink, NewExperimentHasItsReflectionFileBesideTheLink) {
  testsupport::ScratchDir dir;
  const fs::path work = dir.path() / "work";
  const fs::path store = dir.path() / "store";
  fs::create_directory(work);
  fs::create_directory(store);
  write_file(work / "p3.ins",
             testsupport::keyed_file({"INS   CHIR          -1", "INS   OMGR           1", "INS   PHIR          -1",
                                      "INS   TYPE  P3R3 test instrument"}));
  write_file(work / "refl.dat",
             "   1   0   0 1234.50   12.30\n   0   2   0  123450    1230\n 1.5   1  -2   55.00    2.50\n   0   0   0\n");
  fs::create_symlink("../store/REAL.EXP", work / "TEST.EXP");
  const testsupport::RunResult k = testsupport::run(
      KESTRAVO_PROGRAM, {"TEST"},
      "y\nTest experiment\np3.ins\nrefl.dat\ny\nI\nSilicon\nF d -3 m\n5.431\nX\n"
      "0.125722034 -0.120810401 0.0591776477 0.128290783 0.083298678 -0.102498693 0.0404798951 "
      "0.111217598 0.141050349\ny\nMo\n",
      work, {}, 30);
  ASSERT_EQ(k.status, 0) << k.out << k.err;
  EXPECT_TRUE(fs::is_symlink(work / "TEST.EXP"));
  EXPECT_EQ(names_in(store), std::vector<std::string>{"REAL.EXP"});
  EXPECT_EQ(names_in(work), (std::vector<std::string>{"TEST.EXP", "TEST.LST", "TEST.S01", "p3.ins", "refl.dat"}));
  EXPECT_FALSE(fs::is_symlink(work / "TEST.S01"));
  EXPECT_EQ(fs::file_size(work / "TEST.S01"), 3u * 36u * 4u);

  // The settings of the reduction, written through the link.
  Experiment e;
  for (const auto& [key, value] : records(work / "TEST.EXP")) e.set(key, value);
  e.set("HST  1 CDAT1", cdat1("MoKa", "NONE    ", false, 0.0f, 0.0f, 2.0f, 0, 0.0f));
  write_file(work / "TEST.EXP", e.bytes());
  const testsupport::RunResult h = testsupport::run(HOLMA_PROGRAM, {"TEST"}, "", work, {}, 30);
  EXPECT_EQ(h.status, 0) << h.out << h.err;
  EXPECT_EQ(h.err, "STOP HOLMA completed successfully statement executed\n");
  EXPECT_EQ(records(work / "TEST.EXP").at(" EXPR  HTYP1"), "  SXC");
  EXPECT_TRUE(fs::is_symlink(work / "TEST.EXP"));
  EXPECT_EQ(names_in(store), std::vector<std::string>{"REAL.EXP"});
}

}  // namespace

#endif
