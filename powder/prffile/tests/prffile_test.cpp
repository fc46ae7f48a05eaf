#include "powder/prffile/prffile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "runtime/files/move_aside.h"
#include "runtime/stop.h"
#include "runtime/tests/terminal_fixture.h"
#include "runtime/files/units.h"
#include "testsupport/testsupport.h"

namespace {

using powder::ProfilePoint;

// A word of the file, decoded here from its four little-endian bytes.
std::int32_t int_at(const std::string& bytes, int record, int word) {
  const std::size_t at = static_cast<std::size_t>(record - 1) * 512 + static_cast<std::size_t>(word - 1) * 4;
  std::uint32_t u = 0;
  for (int k = 3; k >= 0; --k) u = u << 8 | static_cast<unsigned char>(bytes.at(at + k));
  return static_cast<std::int32_t>(u);
}
float real_at(const std::string& bytes, int record, int word) {
  const std::int32_t i = int_at(bytes, record, word);
  float f;
  std::memcpy(&f, &i, 4);
  return f;
}

// A point whose words tell its number: code j, position 100 j, observed j + 0.5, ...
ProfilePoint point(int j) {
  const float f = static_cast<float>(j);
  return ProfilePoint{j, 100 * f, f + 0.5f, f + 0.25f, 2 * f, 3 * f, 4 * f, 0.5f * f, j, j + 1};
}

class ProfileFile : public ::testing::Test {
 protected:
  ProfileFile() {
    testsupport::write_file(dir.path() / "ABC.EXP", std::string(82, ' '));
    runtime::OpenOptions o;
    o.file = "ABC.EXP";
    o.status = "OLD";
    o.access = runtime::Access::direct;
    o.recl = 82;
    EXPECT_EQ(runtime::units().open(exp, o), 0);
  }
  ~ProfileFile() override {
    if (unit != 0) runtime::units().close(unit);
    runtime::units().close(exp);
  }
  void write_points(int from, int to) {
    for (int j = from; j <= to; ++j) powder::writprf(unit, j, point(j));
    powder::writprf(unit, 0, ProfilePoint{});
  }
  std::string file(const std::string& name = "ABC.P03") {
    runtime::units().flush_all();
    return testsupport::read_file(dir.path() / name);
  }

  testsupport::ScratchDir dir;
  int exp = 20;
  int unit = 30;
};

TEST(ProfileName, TwoDigitNumberAfterTheExperimentName) {
  struct Case {
    const char* experiment;
    int histogram;
    const char* expected;
  } cases[] = {
      {"ABC.EXP", 12, "ABC.P12"}, {"ABC.EXP", 3, "ABC.P03"}, {"runs/GARNET.EXP   ", 1, "runs/GARNET.P01"},
      {"X.EXP.EXP", 99, "X.P99"}, {"NOEXT", 7, "NOEXT.P07"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(powder::prfname(c.experiment, c.histogram), c.expected) << c.experiment;
}

TEST_F(ProfileFile, TwentyPointsFillTwoRecordsWithZerosAfterTheLastPoint) {
  powder::opnprf(exp, 3, 20, "NEW", 1, unit);
  EXPECT_EQ(unit, 30);
  write_points(1, 20);
  const std::string bytes = file();
  ASSERT_EQ(bytes.size(), 1024u);
  // Point 14 in words 118-126 of record 1, point 15 from word 1 of record 2.
  EXPECT_EQ(int_at(bytes, 1, 118), 14);
  EXPECT_EQ(real_at(bytes, 1, 119), 1400.0f);
  EXPECT_EQ(int_at(bytes, 1, 126), 15 * 16384 + 14);
  EXPECT_EQ(int_at(bytes, 2, 1), 15);
  EXPECT_EQ(real_at(bytes, 2, 2), 1500.0f);
  // Points 15-20 in words 1-54 of record 2; every other word of it and words 127-128 are zero.
  EXPECT_EQ(int_at(bytes, 2, 46), 20);
  EXPECT_EQ(int_at(bytes, 2, 54), 21 * 16384 + 20);
  for (int w = 55; w <= 128; ++w) EXPECT_EQ(int_at(bytes, 2, w), 0) << w;
  EXPECT_EQ(int_at(bytes, 1, 127), 0);
  EXPECT_EQ(int_at(bytes, 1, 128), 0);
}

TEST_F(ProfileFile, TenPointsMakeOneRecord) {
  powder::opnprf(exp, 3, 10, "NEW", 1, unit);
  write_points(1, 10);
  const std::string bytes = file();
  ASSERT_EQ(bytes.size(), 512u);
  for (int j = 1; j <= 10; ++j) {
    const int w = (j - 1) * 9 + 1;
    EXPECT_EQ(int_at(bytes, 1, w), j);
    EXPECT_EQ(real_at(bytes, 1, w + 1), 100.0f * j);
    EXPECT_EQ(real_at(bytes, 1, w + 2), j + 0.5f);
    EXPECT_EQ(real_at(bytes, 1, w + 3), j + 0.25f);
    EXPECT_EQ(real_at(bytes, 1, w + 4), 2.0f * j);
    EXPECT_EQ(real_at(bytes, 1, w + 5), 3.0f * j);
    EXPECT_EQ(real_at(bytes, 1, w + 6), 4.0f * j);
    EXPECT_EQ(real_at(bytes, 1, w + 7), 0.5f * j);
    EXPECT_EQ(int_at(bytes, 1, w + 8), (j + 1) * 16384 + j);
  }
  for (int w = 91; w <= 128; ++w) EXPECT_EQ(int_at(bytes, 1, w), 0) << w;
}

TEST_F(ProfileFile, ReflectionRangeSplitsIntoFirstAndLast) {
  powder::opnprf(exp, 3, 1, "NEW", 1, unit);
  ProfilePoint p = point(1);
  p.first = 5;
  p.last = 12;
  powder::writprf(unit, 1, p);
  powder::writprf(unit, 0, p);
  EXPECT_EQ(int_at(file(), 1, 9), 12 * 16384 + 5);
  int code, first, last;
  float pos, obs, calc, inc, bkg, wt, width;
  EXPECT_EQ(powder::readprf(unit, 1, code, pos, obs, calc, inc, bkg, wt, width, first, last), 0);
  EXPECT_EQ(first, 5);
  EXPECT_EQ(last, 12);
  EXPECT_EQ(pos, 100.0f);
}

TEST_F(ProfileFile, RewritingOnePointKeepsTheRestOfItsRecord) {
  powder::opnprf(exp, 3, 20, "NEW", 1, unit);
  write_points(1, 20);
  runtime::units().close(unit);
  powder::opnprf(exp, 3, 0, "SHARED", 0, unit);
  ProfilePoint changed = point(16);
  changed.observed = -7.0f;
  powder::writprf(unit, 16, changed);
  powder::writprf(unit, 0, changed);
  const std::string bytes = file();
  ASSERT_EQ(bytes.size(), 1024u);
  EXPECT_EQ(real_at(bytes, 2, 9 + 3), -7.0f);
  for (int j = 15; j <= 20; ++j) {
    if (j == 16) continue;
    EXPECT_EQ(real_at(bytes, 2, (j - 15) * 9 + 3), j + 0.5f) << j;
  }
  EXPECT_EQ(real_at(bytes, 1, 3), 1.5f);
}

TEST_F(ProfileFile, ReadRewriteFlushReadGivesTheNewValues) {
  powder::opnprf(exp, 3, 12, "NEW", 1, unit);
  write_points(1, 12);
  ProfilePoint p;
  for (int j = 1; j <= 12; ++j) {
    powder::readprf(unit, j, p);
    EXPECT_EQ(p.code, j);
    p.weight = 1000.0f + static_cast<float>(j);
    powder::writprf(unit, j, p);
  }
  powder::writprf(unit, 0, p);
  for (int j = 12; j >= 1; --j) {
    powder::readprf(unit, j, p);
    EXPECT_EQ(p.weight, 1000.0f + static_cast<float>(j));
    EXPECT_EQ(p.first, j);
    EXPECT_EQ(p.last, j + 1);
  }
}

TEST_F(ProfileFile, WordsAfterTheLastPointAreWrittenAsZeroEvenWhenTheFileHeldOthers) {
  std::string junk(512, '\x7f');
  testsupport::write_file(dir.path() / "ABC.P03", junk);
  powder::opnprf(exp, 3, 0, "SHARED", 0, unit);
  powder::writprf(unit, 2, point(2));
  powder::writprf(unit, 0, point(2));
  const std::string bytes = file();
  EXPECT_EQ(int_at(bytes, 1, 127), 0);
  EXPECT_EQ(int_at(bytes, 1, 128), 0);
  EXPECT_EQ(int_at(bytes, 1, 10), 2);
  EXPECT_EQ(int_at(bytes, 1, 1), 0x7f7f7f7f);  // point 1 keeps what the file held
}

TEST_F(ProfileFile, CreatingReplacesAnOldFile) {
  testsupport::write_file(dir.path() / "ABC.P03", std::string(2048, 'x'));
  powder::opnprf(exp, 3, 0, "NEW", 1, unit);
  EXPECT_EQ(runtime::units().size(unit), 0);
  EXPECT_EQ(powder::ioprf.read_record, 0);
  EXPECT_EQ(powder::ioprf.write_record, 0);
  EXPECT_EQ(powder::ioprf.packed, 1);
}

// Reads, writes and flushes in passes, jumps and random order against a model of the file's bytes: every
// point read is the one written last, and after a flush the file holds every point written (the words
// 127-128 of a written record zero, records of the old file that were never written as they were, gaps
// before a record written past the end zero). Passes cross many blocks of kPrfWriteBlock records.
TEST_F(ProfileFile, ReadsAndTheFileFollowEveryWrite) {
  constexpr int kRecords = 2 * powder::kPrfWriteBlock + 40;
  constexpr int kPoints = kRecords * powder::kPrfPointsPerRecord;
  const std::string old(512 * 30, '\x7f');
  testsupport::write_file(dir.path() / "ABC.P03", old);
  std::string model = old;
  std::vector<bool> written(kRecords + 1, false);
  powder::opnprf(exp, 3, 0, "SHARED", 0, unit);
  std::mt19937 rng(31);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto check_read = [&](int j) {
    ProfilePoint p;
    powder::readprf(unit, j, p);
    const int r = (j - 1) / 14 + 1, w = (j - 1) % 14 * 9 + 1;
    ASSERT_GE(model.size(), static_cast<std::size_t>(r) * 512) << j;
    EXPECT_EQ(p.code, int_at(model, r, w)) << j;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(p.position), std::bit_cast<std::uint32_t>(real_at(model, r, w + 1)));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(p.width), std::bit_cast<std::uint32_t>(real_at(model, r, w + 7)));
    EXPECT_EQ(p.last * 16384 + p.first, int_at(model, r, w + 8)) << j;
  };
  auto write = [&](int j, bool read_first) {
    if (read_first && static_cast<std::size_t>((j - 1) / 14 + 1) * 512 <= model.size()) check_read(j);
    ProfilePoint p = point(pick(100000));
    p.first = pick(16384);
    p.last = pick(16384);
    powder::writprf(unit, j, p);
    const int r = (j - 1) / 14 + 1;
    if (model.size() < static_cast<std::size_t>(r) * 512) model.resize(static_cast<std::size_t>(r) * 512, '\0');
    const std::size_t w = static_cast<std::size_t>(r - 1) * 128 + static_cast<std::size_t>((j - 1) % 14) * 9;
    const float f[] = {p.position, p.observed, p.calculated, p.incident, p.background, p.weight, p.width};
    runtime::put_word(model, w, static_cast<std::int32_t>(p.code));
    for (std::size_t k = 0; k < 7; ++k) runtime::put_word(model, w + 1 + k, f[k]);
    runtime::put_word(model, w + 8, static_cast<std::int32_t>(p.last * 16384 + p.first));
    runtime::put_word(model, static_cast<std::size_t>(r - 1) * 128 + 126, std::int32_t{0});
    runtime::put_word(model, static_cast<std::size_t>(r - 1) * 128 + 127, std::int32_t{0});
    written[static_cast<std::size_t>(r)] = true;
  };
  auto flush_and_compare = [&] {
    powder::writprf(unit, 0, ProfilePoint{});
    EXPECT_EQ(file(), model);
  };
  // A pass that writes the whole file (the import), a read-modify-write pass (the processing), then
  // random work.
  for (int j = 1; j <= kPoints; ++j) write(j, false);
  flush_and_compare();
  for (int j = 1; j <= kPoints; ++j) write(j, true);
  flush_and_compare();
  // A record read, rewritten in the block, the block written by a jump elsewhere: read again, it has
  // the new values.
  check_read(5 * 14 + 3);
  write(5 * 14 + 3, true);
  write(20 * 14 + 1, false);
  check_read(5 * 14 + 3);
  int cursor = 1;
  for (int op = 0; op < 20000; ++op) {
    const int what = pick(100);
    if (what < 70) {
      write(cursor, what < 35);
      cursor = cursor % (kPoints + 14 * 20) + 1;  // also past the end of the file
    } else if (what < 85) {
      cursor = 1 + pick(kPoints);
    } else if (what < 98) {
      const int j = 1 + pick(kPoints);
      if (static_cast<std::size_t>((j - 1) / 14 + 1) * 512 <= model.size()) check_read(j);
    } else {
      flush_and_compare();
    }
  }
  flush_and_compare();
}

TEST_F(ProfileFile, FailuresStopWithTheirMessagesAndStatusOne) {
  // A file that ends where a record is wanted is named, with where it ends.
  struct Case {
    const char* name;
    std::size_t size;  // bytes of zeros in the file
    const char* mode;
    int point;  // read this point (> 0) or write point 1 and flush (0)
    const char* message;
  } cases[] = {
      {"read past the end", 512, "SHARED", 100,
       " **** Profile read error on record     8\n Input/output error #  -1 on unit 30\n"
       " Cannot read ABC.P03: the file ends after record 1\n"},
      {"empty file", 0, "READ", 1,
       " **** Profile read error on record     1\n Input/output error #  -1 on unit 30\n"
       " Cannot read ABC.P03: the file is empty\n"},
      {"file cut inside a record", 512 + 100, "READ", 15,
       " **** Profile read error on record     2\n Input/output error #  -1 on unit 30\n"
       " Cannot read ABC.P03: the file ends inside record 2\n"},
      {"write on a file opened for reading", 512, "READ", 0, " **** Profile write error on record     1"},
  };
  for (const Case& c : cases) {
    testsupport::write_file(dir.path() / "ABC.P03", std::string(c.size, '\0'));
    testsupport::Terminal term("");
    powder::opnprf(exp, 3, 0, c.mode, 0, unit);
    try {
      if (c.point > 0) {
        ProfilePoint p;
        powder::readprf(unit, c.point, p);
      } else {
        powder::writprf(unit, 1, point(1));
        powder::writprf(unit, 0, point(1));
      }
      ADD_FAILURE() << c.name << ": no stop";
    } catch (const runtime::Stop& s) {
      EXPECT_EQ(s.status(), 1) << c.name;
    }
    EXPECT_NE(term.output().find(c.message), std::string::npos) << c.name << ": " << term.output();
    runtime::units().close(unit);
  }
}

TEST_F(ProfileFile, OpeningAMissingFileForReadingStops) {
  testsupport::Terminal term("");
  try {
    powder::opnprf(exp, 4, 0, "READ", 0, unit);
    ADD_FAILURE() << "no stop";
  } catch (const runtime::Stop& s) {
    EXPECT_EQ(s.status(), 1);
  }
  EXPECT_NE(term.output().find("Input/output error"), std::string::npos);
}

}  // namespace

namespace {

// The names in dir once the run has ended (its own folder, which serves its scratch files, goes then).
std::vector<std::string> names_in(const std::filesystem::path& dir) {
  runtime::end_run_asides();
  std::vector<std::string> v;
  for (const auto& e : std::filesystem::directory_iterator(dir)) v.push_back(e.path().filename().string());
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace

// A profile file written whole takes the name only when fill has returned 0: the last record is written
// even without a flush of fill's own, and the old file is untouched until then. A stop or an error inside
// fill leaves the old file and no scratch file.
TEST_F(ProfileFile, WrittenWholeReplacesTheOldFileOnlyWhenComplete) {
  enum class End { complete, error, stop };
  for (const End end : {End::complete, End::error, End::stop}) {
    SCOPED_TRACE(static_cast<int>(end));
    const std::string old(1536, '\x7f');
    testsupport::write_file(dir.path() / "ABC.P03", old);
    const auto before = names_in(dir.path());
    int status = -1;
    bool stopped = false;
    try {
      status = powder::write_prf_whole(exp, 3, [&](int u) {
        for (int j = 1; j <= 15; ++j) powder::writprf(u, j, point(j));
        EXPECT_EQ(file(), old);
        if (end == End::stop) runtime::stop("", runtime::kStopFailed);
        return end == End::error ? 5 : 0;
      });
    } catch (const runtime::Stop&) {
      stopped = true;
    }
    EXPECT_EQ(stopped, end == End::stop);
    EXPECT_EQ(names_in(dir.path()), before);
    if (end != End::complete) {
      EXPECT_EQ(status, end == End::error ? 5 : -1);
      EXPECT_EQ(file(), old);
      continue;
    }
    ASSERT_EQ(status, 0);
    const std::string bytes = file();
    ASSERT_EQ(bytes.size(), 1024u);
    EXPECT_EQ(int_at(bytes, 1, 118), 14);
    EXPECT_EQ(int_at(bytes, 2, 1), 15);
    for (int w = 10; w <= 128; ++w) EXPECT_EQ(int_at(bytes, 2, w), 0) << w;
  }
}
