// The hardcopy is copied from the plot recording: a read of the recording that fails is no end of the
// recording, so the run stops, names the recording, and the printer file of its name stays as it was; a
// read that a signal interrupts is made again, and the file is the one a clean run writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;

const char kAnswers[] = "Z\nB\n";
const char kOld[] = "old\n";

// The numbers of the reads of the recording in a clean traced run of the drawing script.
std::vector<int> recording_reads(const fs::path& dir) {
  return testsupport::traced_calls("read", "PLOTFL.TMP>", PLOT_DRIVER, {}, kAnswers, dir);
}

TEST(HardcopyRead, FailedReadOfTheRecordingGivesTheHardcopyUp) {
  if (testsupport::tool_path("strace").empty()) GTEST_SKIP() << "strace is not installed";
  testsupport::ScratchDir dir;
  const auto clean = testsupport::run(PLOT_DRIVER, {}, kAnswers, dir.path());
  ASSERT_EQ(clean.status, 0) << clean.out;
  const std::vector<int> reads = recording_reads(dir.path());
  ASSERT_GE(reads.size(), 2u);
  struct Case {
    std::size_t which;  // index into the reads of the recording
    const char* error;
  };
  for (const Case& c : {Case{0, "EIO"}, Case{reads.size() - 1, "EIO"}, Case{0, "ENOSPC"}}) {
    SCOPED_TRACE(std::string(c.error) + " at read " + std::to_string(c.which));
    testsupport::write_file("DRIVER.PS", kOld);
    const auto r = testsupport::run_injected("read", reads[c.which], std::string("error=") + c.error, PLOT_DRIVER,
                                             {}, kAnswers, dir.path());
    EXPECT_EQ(r.status, 1);
    const std::string reason = std::string(c.error) == "EIO" ? "Input/output error" : "No space left on device";
    EXPECT_NE(r.out.find(" Cannot read PLOTFL.TMP: " + reason + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Plot written"), std::string::npos) << r.out;
    EXPECT_EQ(testsupport::read_file("DRIVER.PS"), kOld);
    for (const auto& f : fs::directory_iterator(dir.path())) {
      const std::string name = f.path().filename().string();
      EXPECT_TRUE(name == "DRIVER.PS" || name == "PLOTFL.TMP") << name;
    }
  }
}

TEST(HardcopyRead, InterruptedReadOfTheRecordingIsMadeAgain) {
  if (testsupport::tool_path("strace").empty()) GTEST_SKIP() << "strace is not installed";
  testsupport::ScratchDir dir;
  const auto clean = testsupport::run(PLOT_DRIVER, {}, kAnswers, dir.path());
  ASSERT_EQ(clean.status, 0) << clean.out;
  const std::string whole = testsupport::read_file("DRIVER.PS");
  const std::vector<int> reads = recording_reads(dir.path());
  ASSERT_FALSE(reads.empty());
  for (int nth : {reads.front(), reads.back()}) {
    SCOPED_TRACE(nth);
    fs::remove("DRIVER.PS");
    const auto r = testsupport::run_injected("read", nth, "error=EINTR", PLOT_DRIVER, {}, kAnswers, dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, clean.out);
    EXPECT_EQ(testsupport::read_file("DRIVER.PS"), whole);
  }
}

}  // namespace
