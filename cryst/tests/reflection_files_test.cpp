// The reflection files NAME.Rnn, NAME.Snn and NAME.Mnn: real files in a scratch directory, every word
// decoded here from the little-endian bytes on disk.
#include "cryst/reflection_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "runtime/records/format.h"
#include "runtime/hex.h"
#include "runtime/records/keys.h"
#include "runtime/files/move_aside.h"
#include "runtime/stop.h"
#include "runtime/tests/experiment_fixture.h"
#include "runtime/tests/terminal_fixture.h"
#include "runtime/files/units.h"
#include "testsupport/testsupport.h"

namespace {

using cryst::RefWord;
using cryst::RefWords;
using testsupport::record;

// Raw bits of a real, for words written and expected.
std::uint32_t bits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}
std::uint32_t bits(int i) {
  return static_cast<std::uint32_t>(i);
}

// The file's words, decoded byte by byte (least significant byte first).
std::vector<std::uint32_t> words_on_disk(const std::string& file) {
  runtime::units().flush_all();
  const std::string b = testsupport::read_file(file);
  std::vector<std::uint32_t> w(b.size() / 4);
  for (std::size_t i = 0; i < w.size(); ++i) {
    w[i] = 0;
    for (int k = 3; k >= 0; --k)
      w[i] = (w[i] << 8) | static_cast<unsigned char>(b[4 * i + static_cast<std::size_t>(k)]);
  }
  return w;
}

// A file of the given words, encoded byte by byte.
void write_words(const std::string& file, const std::vector<std::uint32_t>& words) {
  std::string b;
  for (std::uint32_t w : words) {
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<char>((w >> (8 * k)) & 0xFF));
  }
  testsupport::write_file(file, b);
}

// A record of n words, word i (1-based) = base + i, so every word is recognisable.
std::vector<std::uint32_t> numbered(int n, std::uint32_t base) {
  std::vector<std::uint32_t> w;
  for (int i = 1; i <= n; ++i) w.push_back(base + static_cast<std::uint32_t>(i));
  return w;
}

std::vector<std::uint32_t> concat(std::vector<std::uint32_t> a, const std::vector<std::uint32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Fields that the routines fill, each word preset to a sentinel, so untouched words show.
constexpr std::int32_t kSentinel = 0x5A5A5A5A;
RefWords sentinels() {
  RefWords f;
  f.fill(RefWord(kSentinel));
  return f;
}

// Every test starts with no reflection file open and closes the one it leaves open.
class RefsTest : public testing::Test {
 protected:
  void TearDown() override {
    cryst::RefsFileOpen& b = cryst::refs_file_open();
    if (b.ihst > 0) runtime::units().close(b.iunit, "KEEP");
    b = cryst::RefsFileOpen{};
  }
  // Runs body and returns the stop it ends with (nullopt when it returns), with the terminal output.
  std::optional<runtime::Stop> stops(const std::function<void()>& body, std::string* out = nullptr) {
    testsupport::Terminal term("");
    std::optional<runtime::Stop> s;
    try {
      body();
    } catch (const runtime::Stop& e) {
      s = e;
    }
    if (out) *out = term.output();
    return s;
  }
};

// The record KESTRAVO writes: indices as reals, 11011, wavelength, I, sigma(I), -1.0 in word 23.
RefWords kestravo_record(float h, float k, float l, float intensity) {
  RefWords f{};
  f[0] = h;
  f[1] = k;
  f[2] = l;
  f[4] = 11011;
  f[7] = 1.5418f;
  f[8] = intensity;
  f[9] = 2.5f;
  f[22] = -1.0f;
  return f;
}

TEST_F(RefsTest, NewSingleCrystalFileHas36WordRecordsAndRecordsItsLength) {
  testsupport::ExperimentFile exp({record("HST  3REFLEN", "   32"), "ZZZZZZZZZZZZ"});
  const int all = runtime::hextoint("03FFFFFF");
  ASSERT_EQ(cryst::wrtrefs(exp.unit(), 300001, all, kestravo_record(1, 2, 3, 100.5f), 1), 0);
  ASSERT_EQ(cryst::wrtrefs(exp.unit(), 300002, all, kestravo_record(-1, 0, 4, 7.25f), 1), 0);

  EXPECT_EQ(exp.value_on_disk("HST  3REFLEN"), "   36");
  const std::vector<std::uint32_t> w = words_on_disk("TEST.S03");
  ASSERT_EQ(w.size(), 72u);
  for (int r = 0; r < 2; ++r) {
    const float h[2][4] = {{1, 2, 3, 100.5f}, {-1, 0, 4, 7.25f}};
    for (int i = 0; i < 36; ++i) {
      std::uint32_t want = 0;
      if (i < 3) want = bits(h[r][i]);
      if (i == 4) want = bits(11011);
      if (i == 7) want = bits(1.5418f);
      if (i == 8) want = bits(h[r][3]);
      if (i == 9) want = bits(2.5f);
      if (i == 22) want = bits(-1.0f);
      EXPECT_EQ(w[static_cast<std::size_t>(36 * r + i)], want) << "record " << r + 1 << " word " << i + 1;
    }
  }
}

TEST_F(RefsTest, CreatingReplacesAnOldFileOnceAndKeepsItOpen) {
  testsupport::ExperimentFile exp({"ZZZZZZZZZZZZ"});
  write_words("TEST.S04", numbered(36 * 5, 1000));  // five old records
  const int all = runtime::hextoint("03FFFFFF");
  // new = 1 on every call: the file is created at the first call only.
  for (int r = 1; r <= 3; ++r)
    ASSERT_EQ(cryst::wrtrefs(exp.unit(), 400000 + r, all, kestravo_record(static_cast<float>(r), 0, 0, 1), 1),
              0);
  const std::vector<std::uint32_t> w = words_on_disk("TEST.S04");
  ASSERT_EQ(w.size(), 108u);
  for (int r = 0; r < 3; ++r) EXPECT_EQ(w[static_cast<std::size_t>(36 * r)], bits(static_cast<float>(r + 1)));
}

// The files of the scratch directory once the run has ended (its own folder, which serves its scratch
// files, goes then), for a check that nothing is left beside the reflection file.
std::vector<std::string> files_here() {
  runtime::end_run_asides();
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(".")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A file written whole replaces the old one only when complete; a corrupt length record does not matter
// as the new file takes 36 words.
TEST_F(RefsTest, FileWrittenWholeReplacesTheOldOneWhenComplete) {
  testsupport::ExperimentFile exp({record("HST  4REFLEN", "  ABC"), "ZZZZZZZZZZZZ"});
  write_words("TEST.S04", numbered(36 * 5, 1000));
  const int all = runtime::hextoint("03FFFFFF");
  const int status = cryst::write_refs_whole(exp.unit(), 4, [&]() {
    for (int r = 1; r <= 2; ++r) {
      if (cryst::wrtrefs(exp.unit(), 400000 + r, all, kestravo_record(static_cast<float>(r), 0, 0, 1), 1) != 0)
        return 1;
      // Until the end the old file is untouched.
      EXPECT_EQ(words_on_disk("TEST.S04"), numbered(36 * 5, 1000));
    }
    return 0;
  });
  ASSERT_EQ(status, 0);
  EXPECT_EQ(cryst::refs_file_open().ihst, 0);
  // The length record is the caller's, written where its run puts it.
  EXPECT_EQ(exp.value_on_disk("HST  4REFLEN"), "  ABC");
  cryst::write_reflen(exp.unit(), 4);
  EXPECT_EQ(exp.value_on_disk("HST  4REFLEN"), "   36");
  const std::vector<std::uint32_t> w = words_on_disk("TEST.S04");
  ASSERT_EQ(w.size(), 72u);
  EXPECT_EQ(w[0], bits(1.0f));
  EXPECT_EQ(w[36], bits(2.0f));
}

// A fill that fails or stops leaves the old file as it was and no scratch file.
TEST_F(RefsTest, FileWrittenWholeKeepsTheOldOneWhenTheFillEndsEarly) {
  const int all = runtime::hextoint("03FFFFFF");
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stop" : "error");
    testsupport::ExperimentFile exp({record("HST  4REFLEN", "   36"), "ZZZZZZZZZZZZ"});
    write_words("TEST.S04", numbered(36 * 5, 1000));
    const std::vector<std::string> before = files_here();
    int status = -1;
    const auto s = stops([&] {
      status = cryst::write_refs_whole(exp.unit(), 4, [&]() {
        cryst::wrtrefs(exp.unit(), 400001, all, kestravo_record(1, 0, 0, 1), 1);
        if (stop) runtime::stop("", runtime::kStopFailed);
        return 5;
      });
    });
    EXPECT_EQ(s.has_value(), stop);
    EXPECT_EQ(status, stop ? -1 : 5);
    EXPECT_EQ(cryst::refs_file_open().ihst, 0);
    EXPECT_EQ(words_on_disk("TEST.S04"), numbered(36 * 5, 1000));
    EXPECT_EQ(files_here(), before);
  }
}

// The powder file NAME.Rnn written whole: 18-word records, the old file untouched until the end, no
// length record in the experiment; a stop inside leaves the old file and no scratch file.
TEST_F(RefsTest, PowderFileWrittenWholeReplacesTheOldOneOnlyWhenComplete) {
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stop" : "complete");
    testsupport::ExperimentFile exp({"ZZZZZZZZZZZZ"});
    write_words("TEST.R04", numbered(18 * 5, 1000));
    const std::vector<std::string> before = files_here();
    int status = -1;
    const auto s = stops([&] {
      status = cryst::write_refs_whole(
          exp.unit(), 4,
          [&]() {
            for (int r = 1; r <= 2; ++r) {
              const int rec = cryst::refs_select(exp.unit(), 400000 + r, cryst::RefFileKind::powder, 1);
              cryst::refs_file_open().buf[0] = RefWord(r);
              if (cryst::refs_write_buffer(rec) != 0) return 1;
              EXPECT_EQ(words_on_disk("TEST.R04"), numbered(18 * 5, 1000));
            }
            if (stop) runtime::stop("", runtime::kStopFailed);
            return 0;
          },
          cryst::RefFileKind::powder);
    });
    EXPECT_EQ(s.has_value(), stop);
    EXPECT_EQ(cryst::refs_file_open().ihst, 0);
    EXPECT_EQ(files_here(), before);
    EXPECT_EQ(exp.value_on_disk("HST  4REFLEN"), "<missing>");
    if (stop) {
      EXPECT_EQ(words_on_disk("TEST.R04"), numbered(18 * 5, 1000));
      continue;
    }
    ASSERT_EQ(status, 0);
    const std::vector<std::uint32_t> w = words_on_disk("TEST.R04");
    ASSERT_EQ(w.size(), 36u);
    EXPECT_EQ(w[0], 1u);
    EXPECT_EQ(w[18], 2u);
  }
}

// A file rewritten in a copy: reads and writes go to the copy, opened as the file is (its length and
// index form kept, records beyond those written kept); the file takes the copy's bytes only when the
// work is done, and a work that fails or stops leaves it as it was, with no copy beside it.
TEST_F(RefsTest, FileRewrittenInACopyReplacesItOnlyWhenDone) {
  const int all = runtime::hextoint("03FFFFFF");
  for (const int end : {0, 5, -1}) {  // done; failed with 5; stopped
    SCOPED_TRACE(end);
    testsupport::ExperimentFile exp({record("HST  4REFLEN", "   32"), "ZZZZZZZZZZZZ"});
    const std::vector<std::uint32_t> old = concat(concat({1, 2, 3}, numbered(29, 100)), concat({4, 5, 6}, numbered(29, 200)));
    write_words("TEST.S04", old);
    const std::vector<std::string> before = files_here();
    int status = -1;
    const auto s = stops([&] {
      status = cryst::rewrite_refs_beside(exp.unit(), 4, [&]() {
        RefWords w{};
        EXPECT_EQ(cryst::redrefs(exp.unit(), 400001, all, w), 0);
        EXPECT_EQ(w[0].real(), 1.0f);  // integer indices, read as reals
        w[3] = RefWord(7);
        EXPECT_EQ(cryst::wrtrefs(exp.unit(), 400001, runtime::hextoint("00000002"), w, 0), 0);
        EXPECT_EQ(cryst::refs_file_open().nrecl, 32);
        EXPECT_EQ(words_on_disk("TEST.S04"), old);
        if (end < 0) runtime::stop("", runtime::kStopFailed);
        return end;
      });
    });
    EXPECT_EQ(s.has_value(), end < 0);
    EXPECT_EQ(cryst::refs_file_open().ihst, 0);
    EXPECT_EQ(files_here(), before);
    std::vector<std::uint32_t> want = old;
    if (end == 0) want[3] = 7;
    EXPECT_EQ(words_on_disk("TEST.S04"), want);
    EXPECT_EQ(status, end < 0 ? -1 : end);
  }
}

TEST_F(RefsTest, ExistingFileWithoutLengthRecordUses36WordsAndWritesTheRecord) {
  testsupport::ExperimentFile exp({"ZZZZZZZZZZZZ"});
  write_words("TEST.S02", concat(concat({1, 2, 3}, numbered(33, 100)), concat({4, 5, 6}, numbered(33, 200))));
  RefWords f = sentinels();
  ASSERT_EQ(cryst::redrefs(exp.unit(), 200002, runtime::hextoint("03FFFFFF"), f), 0);
  EXPECT_EQ(exp.value_on_disk("HST  2REFLEN"), "   36");
  // Integer indices come back as reals; every other word as stored.
  EXPECT_EQ(f[0].real(), 4.0f);
  EXPECT_EQ(f[1].real(), 5.0f);
  EXPECT_EQ(f[2].real(), 6.0f);
  for (int i = 3; i < 36; ++i)
    EXPECT_EQ(bits(f[static_cast<std::size_t>(i)].integer()), 200u + static_cast<std::uint32_t>(i - 2));
  for (int i = 36; i < 40; ++i) EXPECT_EQ(f[static_cast<std::size_t>(i)].integer(), kSentinel);
}

TEST_F(RefsTest, IndicesStoredAsRealsComeBackUnchanged) {
  struct Case {
    float h, k, l;
  };
  // Minus zero read as an integer is -2^31: its absolute value overflows a 32-bit sum.
  const Case cases[] = {{1.0f, 2.0f, 3.0f}, {-0.0f, 0.0f, 0.0f}, {-0.0f, -0.0f, -0.0f}, {0.5f, -1.0f, 2.0f}};
  int hst = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(hst);
    testsupport::ExperimentFile exp({"ZZZZZZZZZZZZ"});
    const std::string name = "TEST.S" + std::to_string(hst);
    write_words(name, concat({bits(c.h), bits(c.k), bits(c.l)}, numbered(33, 0)));
    RefWords f = sentinels();
    ASSERT_EQ(cryst::redrefs(exp.unit(), hst * 100000 + 1, 1, f), 0);
    EXPECT_EQ(bits(f[0].real()), bits(c.h));
    EXPECT_EQ(bits(f[1].real()), bits(c.k));
    EXPECT_EQ(bits(f[2].real()), bits(c.l));
    EXPECT_EQ(f[3].integer(), kSentinel);  // mask 1: the indices only
    TearDown();
    ++hst;
  }
}

TEST_F(RefsTest, IndexSumAtTheBoundDecides) {
  struct Case {
    int h, k, l;
    bool integers;
  };
  const Case cases[] = {
      {9999, 0, 0, true}, {-5000, 4999, 0, true}, {10000, 0, 0, false}, {-3334, 3333, -3333, false}};
  int hst = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(hst);
    testsupport::ExperimentFile exp({"ZZZZZZZZZZZZ"});
    write_words("TEST.S" + std::to_string(hst), concat({bits(c.h), bits(c.k), bits(c.l)}, numbered(33, 0)));
    int unit = 0, nrecl = 0, ihkl = -1;
    cryst::opnrefs(exp.unit(), 0, unit, hst, nrecl, ihkl);
    EXPECT_EQ(ihkl, c.integers ? 1 : 0);
    EXPECT_EQ(nrecl, 36);
    runtime::units().close(unit);
    ++hst;
  }
}

TEST_F(RefsTest, EmptyFileTakesTheIndicesOfTheLastTest) {
  testsupport::ExperimentFile exp({"ZZZZZZZZZZZZ"});
  write_words("TEST.S30", concat({bits(1.0f), 0, 0}, numbered(33, 0)));  // reals
  write_words("TEST.S31", concat({1, 2, 3}, numbered(33, 0)));           // integers
  testsupport::write_file("TEST.S32", "");
  struct Case {
    int before;  // histogram whose file is tested first
    int ihkl;    // then what the empty file reports
  };
  for (const Case& c : {Case{30, 0}, Case{31, 1}}) {
    SCOPED_TRACE(c.before);
    int unit = 0, nrecl = 0, ihkl = -1;
    cryst::opnrefs(exp.unit(), 0, unit, c.before, nrecl, ihkl);
    runtime::units().close(unit);
    cryst::opnrefs(exp.unit(), 0, unit, 32, nrecl, ihkl);
    EXPECT_EQ(ihkl, c.ihkl);
    runtime::units().close(unit);
  }
}

TEST_F(RefsTest, MergedFileHas22WordsAndServesBitsUpTo19) {
  testsupport::ExperimentFile exp(
      {record("HST  7 NREFM", "  123"), record("HST  7REFLEN", "   36"), "ZZZZZZZZZZZZ"});
  write_words("TEST.M07", concat({bits(1.0f), bits(1.0f), bits(0.0f)}, numbered(19, 500)));
  RefWords f = sentinels();
  ASSERT_EQ(cryst::redrefs(exp.unit(), 700001, runtime::hextoint("03FFFFFF"), f), 0);
  EXPECT_EQ(cryst::refs_file_open().nrecl, 22);
  EXPECT_EQ(f[0].real(), 1.0f);
  for (int i = 3; i < 22; ++i)
    EXPECT_EQ(bits(f[static_cast<std::size_t>(i)].integer()), 500u + static_cast<std::uint32_t>(i - 2));
  for (int i = 22; i < 40; ++i) EXPECT_EQ(f[static_cast<std::size_t>(i)].integer(), kSentinel) << i + 1;
  // Past the end of the file.
  EXPECT_NE(cryst::redrefs(exp.unit(), 700002, 1, f), 0);
  // No length record is written for a merged file.
  EXPECT_EQ(exp.value_on_disk("HST  7REFLEN"), "   36");
}

// The end of the list and a damaged last record are told apart; with raw_only the measured file is read
// although a merged one exists.
TEST_F(RefsTest, EndOfListAndPartialRecordDiffer) {
  testsupport::ExperimentFile exp(
      {record("HST  7 NREFM", "  123"), record("HST  7REFLEN", "   36"), "ZZZZZZZZZZZZ"});
  write_words("TEST.M07", numbered(22, 500));
  std::vector<std::uint32_t> s = concat(numbered(36, 0), numbered(36, 100));
  s.resize(36 + 20);  // the second record ends after 20 words
  write_words("TEST.S07", s);
  cryst::refs_file_open().raw_only = true;
  RefWords f = sentinels();
  ASSERT_EQ(cryst::redrefs(exp.unit(), 700001, runtime::hextoint("00000002"), f), 0);
  EXPECT_EQ(cryst::refs_file_open().nrecl, 36);
  EXPECT_EQ(bits(f[3].integer()), 4u);  // word 4 of the measured file
  EXPECT_EQ(cryst::redrefs(exp.unit(), 700002, 1, f), runtime::kIoShortRecord);
  EXPECT_EQ(cryst::redrefs(exp.unit(), 700003, 1, f), runtime::kIoEnd);
}

TEST_F(RefsTest, LengthRecordOf32WordsAndTheLastTwoMaskBits) {
  // bits 24 and 25: one word each in 32-word records, three words each in 36-word records.
  struct Case {
    int reflen;
    std::vector<int> written;  // words (1-based) the mask 03000000 writes
  };
  const Case cases[] = {{32, {31, 32}}, {36, {31, 32, 33, 34, 35, 36}}, {34, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reflen);
    testsupport::ExperimentFile exp(
        {record("HST  1REFLEN", runtime::fmt("(I5)", {c.reflen})), "ZZZZZZZZZZZZ"});
    write_words("TEST.S01", numbered(c.reflen, 0));
    RefWords in{};
    for (int i = 0; i < 40; ++i) in[static_cast<std::size_t>(i)] = 9000 + i + 1;
    RefWords out = sentinels();
    // Read the record (filling the buffer), then write only bits 24 and 25 back.
    ASSERT_EQ(cryst::redrefs(exp.unit(), 100001, 0, out), 0);
    ASSERT_EQ(cryst::wrtrefs(exp.unit(), 100001, runtime::hextoint("03000000"), in, 0), 0);
    const std::vector<std::uint32_t> w = words_on_disk("TEST.S01");
    ASSERT_EQ(w.size(), static_cast<std::size_t>(c.reflen));
    for (int i = 1; i <= c.reflen; ++i) {
      const bool written = std::find(c.written.begin(), c.written.end(), i) != c.written.end();
      EXPECT_EQ(w[static_cast<std::size_t>(i - 1)],
                written ? 9000u + static_cast<std::uint32_t>(i) : static_cast<std::uint32_t>(i))
          << "word " << i;
    }
    EXPECT_EQ(exp.value_on_disk("HST  1REFLEN"), runtime::fmt("(I5)", {c.reflen}));
    TearDown();
  }
}

TEST_F(RefsTest, ReadModifyWriteKeepsTheWordsNeitherMaskNames) {
  testsupport::ExperimentFile exp({"ZZZZZZZZZZZZ"});
  const std::vector<std::uint32_t> r1 = concat({bits(1.0f), bits(2.0f), bits(3.0f)}, numbered(33, 100));
  const std::vector<std::uint32_t> r2 = concat({bits(4.0f), bits(5.0f), bits(6.0f)}, numbered(33, 200));
  write_words("TEST.S05", concat(r1, r2));
  RefWords f = sentinels();
  ASSERT_EQ(cryst::redrefs(exp.unit(), 500002, runtime::hextoint("00000010"), f), 0);  // word 8 only
  RefWords hkl{};
  hkl[0] = 7.0f;
  hkl[1] = 8.0f;
  hkl[2] = 9.0f;
  hkl[7] = 12345;  // not in the mask: not written
  ASSERT_EQ(cryst::wrtrefs(exp.unit(), 500002, 1, hkl, 0), 0);
  std::vector<std::uint32_t> want = concat(r1, r2);
  want[36] = bits(7.0f);
  want[37] = bits(8.0f);
  want[38] = bits(9.0f);
  EXPECT_EQ(words_on_disk("TEST.S05"), want);
  // The buffer then belongs to record 2: writing record 1 with mask 1 copies record 2's other words.
  ASSERT_EQ(cryst::wrtrefs(exp.unit(), 500001, 1, hkl, 0), 0);
  std::vector<std::uint32_t> r1new(want.begin() + 36, want.end());
  EXPECT_EQ(words_on_disk("TEST.S05"), concat(r1new, r1new));
}

TEST_F(RefsTest, AnotherHistogramClosesTheOpenFile) {
  testsupport::ExperimentFile exp({record("HST  5REFLEN", "   32"), "ZZZZZZZZZZZZ"});
  write_words("TEST.S03", concat(concat({1, 2, 3}, numbered(33, 100)), concat({4, 5, 6}, numbered(33, 200))));
  write_words("TEST.S05", concat({bits(0.5f), 0, 0}, numbered(29, 300)));
  RefWords f = sentinels();
  ASSERT_EQ(cryst::redrefs(exp.unit(), 300001, 1, f), 0);
  const int unit3 = cryst::refs_file_open().iunit;
  ASSERT_EQ(cryst::redrefs(exp.unit(), 300002, 1, f), 0);
  EXPECT_EQ(cryst::refs_file_open().iunit, unit3);
  EXPECT_EQ(f[0].real(), 4.0f);
  ASSERT_EQ(cryst::redrefs(exp.unit(), 500001, runtime::hextoint("00000005"), f), 0);
  const cryst::RefsFileOpen& b = cryst::refs_file_open();
  EXPECT_EQ(b.ihst, 5);
  EXPECT_EQ(b.nrecl, 32);
  EXPECT_EQ(runtime::units().name(b.iunit), "TEST.S05");
  EXPECT_FALSE(runtime::units().is_file_open("TEST.S03"));
  EXPECT_EQ(f[0].real(), 0.5f);
  EXPECT_EQ(f[4].integer(), 302);  // word 5 of histogram 5's record 1
  EXPECT_EQ(f[3].integer(), kSentinel);
}

TEST_F(RefsTest, MergedThenSingleCrystalUsesItsOwnLength) {
  testsupport::ExperimentFile exp(
      {record("HST  1 NREFM", "    1"), record("HST  2REFLEN", "   32"), "ZZZZZZZZZZZZ"});
  write_words("TEST.M01", numbered(22, 0));
  write_words("TEST.S02", numbered(32, 0));
  RefWords f = sentinels();
  ASSERT_EQ(cryst::redrefs(exp.unit(), 100001, 0, f), 0);
  EXPECT_EQ(cryst::refs_file_open().nrecl, 22);
  ASSERT_EQ(cryst::redrefs(exp.unit(), 200001, 0, f), 0);
  EXPECT_EQ(cryst::refs_file_open().nrecl, 32);
}

TEST_F(RefsTest, PowderRecordsReadWithIntegerIndices) {
  testsupport::ExperimentFile exp({"ZZZZZZZZZZZZ"});
  // As DARVILO writes them: integer indices, multiplicity and code, reals for d and the positions.
  const std::vector<std::uint32_t> rec = {
      bits(1),     bits(-1),    bits(2), bits(12), bits(1021), 0, bits(2.345f), 0, 0, 0, bits(40.0f),
      bits(41.5f), bits(43.0f), 0,       0,        0,          0, bits(41.5f)};
  write_words("TEST.R12", concat(rec, rec));
  RefWords f = sentinels();
  ASSERT_EQ(cryst::redrefp(exp.unit(), 1200002, runtime::hextoint("03FFFFFF"), f), 0);
  EXPECT_EQ(cryst::refs_file_open().nrecl, 18);
  EXPECT_EQ(f[0].real(), 1.0f);
  EXPECT_EQ(f[1].real(), -1.0f);
  EXPECT_EQ(f[2].real(), 2.0f);
  for (std::size_t i = 3; i < 18; ++i) EXPECT_EQ(bits(f[i].integer()), rec[i]) << i + 1;
  for (std::size_t i = 18; i < 40; ++i) EXPECT_EQ(f[i].integer(), kSentinel) << i + 1;
  EXPECT_NE(cryst::redrefp(exp.unit(), 1200003, 1, f), 0);  // past the end
  // Nothing about powder files is recorded in the experiment.
  EXPECT_EQ(exp.value_on_disk("HST 12REFLEN"), "<missing>");
}

// A whole list read in blocks gives, record for record, what the reads one at a time give: the same
// fields in the same order, the same first failing record and status, the same buffer at the end; over
// block boundaries, upwards and downwards, in every kind of file.
TEST_F(RefsTest, ListReadInBlocksEqualsTheRecordsOneAtATime) {
  struct Case {
    const char* what;
    char letter;
    int nrecl;
    bool real_indices;
    int records_on_disk;  // whole records in the file
    int extra_words;      // words of a last record cut short
    int nref;
  };
  const Case cases[] = {
      {"powder, several blocks", 'R', 18, false, 9000, 0, 9000},
      {"powder, list shorter than the file", 'R', 18, false, 50, 0, 17},
      {"powder, file ends early", 'R', 18, false, 5000, 0, 5003},
      {"powder, last record cut short", 'R', 18, false, 4096, 7, 4097},
      {"single crystal, integer indices", 'S', 36, false, 4200, 0, 4200},
      {"single crystal, real indices", 'S', 36, true, 300, 0, 300},
      {"single crystal, last record cut short", 'S', 36, false, 10, 35, 12},
      {"merged", 'M', 22, false, 4500, 0, 4500},
      {"empty list", 'R', 18, false, 3, 0, 0},
  };
  int hst = 40;
  for (const Case& c : cases) {
    for (bool downwards : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (downwards ? ", downwards" : ", upwards"));
      std::vector<std::string> records = {"ZZZZZZZZZZZZ"};
      if (c.letter == 'M') records.insert(records.begin(), record(runtime::hstkey(hst) + " NREFM", "  123"));
      testsupport::ExperimentFile exp(records);
      std::vector<std::uint32_t> words;
      for (int r = 1; r <= c.records_on_disk; ++r) {
        const int h = r % 7 - 3, k = r % 5, l = -(r % 3);
        if (c.real_indices) {
          for (int i : {h, k, l}) words.push_back(bits(static_cast<float>(i)));
        } else {
          words.insert(words.end(), {bits(h), bits(k), bits(l)});
        }
        for (int w = 4; w <= c.nrecl; ++w) words.push_back(static_cast<std::uint32_t>(r * 1000 + w));
      }
      for (int w = 1; w <= c.extra_words; ++w) words.push_back(static_cast<std::uint32_t>(w));
      write_words(std::string("TEST.") + c.letter + (hst < 10 ? "0" : "") + std::to_string(hst), words);
      const auto kind = c.letter == 'R' ? cryst::RefFileKind::powder : cryst::RefFileKind::single_crystal;
      const int mask = c.letter == 'R' ? 0x0000FFFF : runtime::hextoint("03FFFFFF");

      // One at a time, as the callers did.
      std::vector<std::pair<int, RefWords>> one;
      int one_status = 0, one_failed = 0;
      for (int n = 1; n <= c.nref; ++n) {
        const int rec = downwards ? c.nref + 1 - n : n;
        RefWords f{};
        const int id = hst * cryst::kRefIdBase + rec;
        one_status = kind == cryst::RefFileKind::powder ? cryst::redrefp(exp.unit(), id, mask, f)
                                                         : cryst::redrefs(exp.unit(), id, mask, f);
        if (one_status != 0) {
          one_failed = rec;
          break;
        }
        one.emplace_back(rec, f);
      }
      const RefWords one_buffer = cryst::refs_file_open().buf;
      TearDown();

      std::vector<std::pair<int, RefWords>> list;
      int failed = -1;
      const auto keep = [&](int rec, const RefWords& f) { list.emplace_back(rec, f); };
      const int status = cryst::redref_list(exp.unit(), hst, c.nref, downwards, mask, kind, keep, failed);
      EXPECT_EQ(status, one_status);
      EXPECT_EQ(failed, one_failed);
      ASSERT_EQ(list.size(), one.size());
      for (std::size_t i = 0; i < list.size(); ++i) {
        ASSERT_EQ(list[i].first, one[i].first) << i;
        ASSERT_EQ(list[i].second, one[i].second) << "record " << list[i].first;
      }
      if (c.nref > 0) {
        EXPECT_EQ(cryst::refs_file_open().buf, one_buffer);
      } else {
        EXPECT_EQ(cryst::refs_file_open().ihst, 0);  // nothing to read: no file opened
      }
      TearDown();
    }
    ++hst;
  }
}

TEST_F(RefsTest, ListLongerThanAHistogramHoldsIsRefused) {
  testsupport::ExperimentFile exp({"ZZZZZZZZZZZZ"});
  write_words("TEST.R01", numbered(18, 0));
  for (bool downwards : {false, true}) {
    std::string out;
    int visited = 0, failed = 0;
    const auto s = stops(
        [&] {
          cryst::redref_list(exp.unit(), 1, 100000, downwards, 1, cryst::RefFileKind::powder,
                             [&](int, const RefWords&) { ++visited; }, failed);
        },
        &out);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->status(), 1);
    EXPECT_NE(out.find(" *** ERROR - Reflection id"), std::string::npos) << out;
    EXPECT_EQ(visited, 0);
  }
}

TEST_F(RefsTest, IdsOutsideTheRangesAreRefused) {
  testsupport::ExperimentFile exp({"ZZZZZZZZZZZZ"});
  write_words("TEST.S01", numbered(36, 0));
  for (int id : {0, 1, 99999, 100000, 10000000, 10000001, -100001, 2147483647}) {
    SCOPED_TRACE(id);
    RefWords f{};
    std::string out;
    const auto s = stops([&] { cryst::redrefs(exp.unit(), id, 1, f); }, &out);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->status(), 1);
    EXPECT_NE(out.find(" *** ERROR - Reflection id"), std::string::npos) << out;
    EXPECT_EQ(cryst::refs_file_open().ihst, 0);
    const auto w = stops([&] { cryst::wrtrefs(exp.unit(), id, 1, f, 1); });
    ASSERT_TRUE(w.has_value());
    EXPECT_EQ(w->status(), 1);
  }
  // Nothing was created, replaced or recorded.
  EXPECT_EQ(words_on_disk("TEST.S01"), numbered(36, 0));
  EXPECT_EQ(exp.value_on_disk("HST  1REFLEN"), "<missing>");
}

TEST_F(RefsTest, MissingFileEndsTheRunThroughTheErrorCheck) {
  testsupport::ExperimentFile exp({"ZZZZZZZZZZZZ"});
  RefWords f{};
  for (bool powder : {false, true}) {
    std::string out;
    const auto s = stops(
        [&] { powder ? cryst::redrefp(exp.unit(), 900001, 1, f) : cryst::redrefs(exp.unit(), 900001, 1, f); },
        &out);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->status(), 1);
    EXPECT_EQ(out.rfind(" Input/output error #", 0), 0u) << out;
    EXPECT_EQ(cryst::refs_file_open().ihst, 0);
  }
}

TEST_F(RefsTest, UnusableLengthRecordStops) {
  for (const char* reflen : {"  abc", "   50", "    0", "   -4"}) {
    SCOPED_TRACE(reflen);
    testsupport::ExperimentFile exp({record("HST  1REFLEN", reflen), "ZZZZZZZZZZZZ"});
    write_words("TEST.S01", numbered(36, 0));
    RefWords f{};
    std::string out;
    const auto s = stops([&] { cryst::redrefs(exp.unit(), 100001, 1, f); }, &out);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->status(), 1);
    EXPECT_NE(out.find("ERROR"), std::string::npos) << out;
  }
}

}  // namespace
