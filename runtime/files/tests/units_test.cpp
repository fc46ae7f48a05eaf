// The unit table on real files: open statuses, direct and sequential access, closing.
#include "runtime/files/units.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>

#include "testsupport/testsupport.h"

namespace {

using namespace runtime;
using testsupport::read_file;
using testsupport::write_file;

OpenOptions direct(const std::string& file, const std::string& status, int recl,
                   Form form = Form::formatted) {
  OpenOptions o;
  o.file = file;
  o.status = status;
  o.access = Access::direct;
  o.form = form;
  o.recl = recl;
  return o;
}

OpenOptions sequential(const std::string& file, const std::string& status) {
  OpenOptions o;
  o.file = file;
  o.status = status;
  return o;
}

class UnitsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (int u = 11; u <= 15; ++u) units().close(u);
  }
  // A file of n 8-byte records "aaaaaaa\n", "bbbbbbb\n", ... open as direct access on units 11 and 12.
  std::string open_twice(const std::string& name, int n) {
    std::string file;
    for (int r = 0; r < n; ++r) file += std::string(7, static_cast<char>('a' + r % 26)) + "\n";
    write_file(name, file);
    EXPECT_EQ(units().open(11, direct(name, "OLD", 8)), 0);
    EXPECT_EQ(units().open(12, direct(name, "OLD", 8)), 0);
    return file;
  }
  testsupport::ScratchDir dir_;
};

TEST_F(UnitsTest, OpenStatuses) {
  write_file("HERE.DAT", "x");
  struct Case {
    const char* file;
    const char* status;
    int result;
    bool exists_after;
  };
  const Case cases[] = {
      {"MISSING.DAT", "OLD", ENOENT, false}, {"HERE.DAT", "OLD", 0, true},
      {"HERE.DAT", "NEW", EEXIST, true},     {"FRESH.DAT", "NEW", 0, true},
      {"MADE.DAT", "UNKNOWN", 0, true},      {"HERE.DAT", "odd", kIoBadStatus, true},
      {"HERE.DAT   ", "old", 0, true},  // trailing blanks of the name, status in any case
  };
  for (const auto& c : cases) {
    EXPECT_EQ(units().open(11, sequential(c.file, c.status)), c.result) << c.file << " " << c.status;
    units().close(11);
    EXPECT_EQ(file_exists(c.file), c.exists_after) << c.file;
  }
  EXPECT_EQ(units().open(11, sequential("REP.DAT", "REPLACE")), 0);
  units().close(11);
  write_file("REP.DAT", "old content");
  EXPECT_EQ(units().open(11, sequential("REP.DAT", "REPLACE")), 0);
  units().close(11);
  EXPECT_EQ(read_file("REP.DAT"), "");
  EXPECT_EQ(units().open(kUnitOut, sequential("X.DAT", "NEW")), kIoUnitInUse);
}

TEST_F(UnitsTest, DirectRecordsArePaddedAndReadWhole) {
  ASSERT_EQ(units().open(11, direct("D.DAT", "NEW", 10)), 0);
  EXPECT_EQ(units().write_direct(11, 2, "abc"), 0);
  EXPECT_EQ(units().write_direct(11, 1, "0123456789"), 0);
  EXPECT_EQ(units().write_direct(11, 3, "01234567890"), kIoRecordLength);
  EXPECT_EQ(units().write_direct(11, 0, "x"), kIoBadRecord);
  EXPECT_EQ(read_file("D.DAT"), "0123456789abc       ");
  std::string rec;
  EXPECT_EQ(units().read_direct(11, 2, rec), 0);
  EXPECT_EQ(rec, "abc       ");
  EXPECT_EQ(units().read_direct(11, 3, rec), kIoEnd);
  write_file("S.DAT", "0123456789tail");
  ASSERT_EQ(units().open(12, direct("S.DAT", "OLD", 10)), 0);
  EXPECT_EQ(units().read_direct(12, 2, rec), kIoEnd);   // a short record is the end...
  EXPECT_EQ(units().read_direct(12, 2, rec, true), 0);  // ...unless asked for what is there
  EXPECT_EQ(rec, "tail");
  EXPECT_EQ(units().size(12), 14);

  ASSERT_EQ(units().open(13, direct("U.DAT", "NEW", 8, Form::unformatted)), 0);
  std::string words;
  put_word(words, 0, 552949);
  EXPECT_EQ(units().write_direct(13, 1, words), 0);
  EXPECT_EQ(read_file("U.DAT"), std::string("\xF5\x6F\x08\x00\x00\x00\x00\x00", 8));
  put_word(words, 1, -1.5f);
  EXPECT_EQ(get_int_word(words, 0), 552949);
  EXPECT_EQ(get_float_word(words, 1), -1.5f);
  put_word(words, 3, -2);  // past the end: the gap is zero
  EXPECT_EQ(words.substr(8), std::string("\0\0\0\0\xFE\xFF\xFF\xFF", 8));
  EXPECT_EQ(get_int_word(words, 3), -2);
  EXPECT_EQ(get_int_word(std::string("\x01\x82", 2), 0), 0x8201);  // a word cut short: the rest zero
  EXPECT_EQ(get_int_word(words, 4), 0);
}

// Records read in order come from a block read ahead: every write, through the same unit or another unit
// on the same file, is seen by the next read, and a record appended after the block is found.
TEST_F(UnitsTest, ReadsInOrderSeeEveryWrite) {
  open_twice("R.DAT", 3000);
  std::string rec;
  ASSERT_EQ(units().read_direct(11, 1, rec), 0);
  ASSERT_EQ(units().read_direct(11, 2, rec), 0);  // the block is read here
  EXPECT_EQ(rec, "bbbbbbb\n");
  EXPECT_EQ(units().write_direct(11, 3, "same\n"), 0);
  EXPECT_EQ(units().write_direct(12, 4, "other\n"), 0);
  for (int r = 3; r <= 3000; ++r) {
    ASSERT_EQ(units().read_direct(11, r, rec), 0) << r;
    if (r == 3) {
      EXPECT_EQ(rec, "same\n   ");
    } else if (r == 4) {
      EXPECT_EQ(rec, "other\n  ");
    } else {
      EXPECT_EQ(rec, std::string(7, static_cast<char>('a' + (r - 1) % 26)) + "\n") << r;
    }
  }
  EXPECT_EQ(units().read_direct(11, 3001, rec), kIoEnd);
  EXPECT_EQ(units().write_direct(12, 3001, "new"), 0);
  ASSERT_EQ(units().read_direct(11, 3001, rec), 0);
  EXPECT_EQ(rec, "new     ");
  EXPECT_EQ(units().read_direct(11, 3002, rec), kIoEnd);
}

// Several records in one write: the file and every later read as if written one by one, through the
// same unit's block read ahead and another unit's; a count of bytes that is not whole records is refused.
TEST_F(UnitsTest, ConsecutiveRecordsInOneWrite) {
  const std::string file = open_twice("W.DAT", 2000);
  std::string rec;
  for (int r = 1; r <= 3; ++r) ASSERT_EQ(units().read_direct(11, r, rec), 0);  // blocks read ahead on both
  for (int r = 1; r <= 3; ++r) ASSERT_EQ(units().read_direct(12, r, rec), 0);
  EXPECT_EQ(units().write_direct_records(11, 5, "11111111222222223333333"), kIoRecordLength);
  EXPECT_EQ(units().write_direct_records(11, 5, ""), kIoRecordLength);
  EXPECT_EQ(units().write_direct_records(11, 0, "11111111"), kIoBadRecord);
  EXPECT_EQ(read_file("W.DAT"), file);
  EXPECT_EQ(units().write_direct_records(11, 5, "111111112222222233333333"), 0);
  EXPECT_EQ(units().write_direct_records(12, 1999, "444444445555555566666666"), 0);  // past the end
  std::string expected = file.substr(0, 32) + "111111112222222233333333" + file.substr(56, 1998 * 8 - 56) +
                         "444444445555555566666666";
  EXPECT_EQ(read_file("W.DAT"), expected);
  for (int u : {11, 12})
    for (int r = 4; r <= 2001; ++r) {
      ASSERT_EQ(units().read_direct(u, r, rec), 0) << u << " " << r;
      ASSERT_EQ(rec, expected.substr(static_cast<std::size_t>(r - 1) * 8, 8)) << u << " " << r;
    }
  EXPECT_EQ(units().read_direct(11, 2002, rec), kIoEnd);
  units().close(11);
  ASSERT_EQ(units().open(11, direct("W.DAT", "OLD", 8)), 0);
  EXPECT_EQ(units().write_direct_records(11, 1, "x"), kIoRecordLength);
  OpenOptions read_only = direct("W.DAT", "OLD", 8);
  read_only.action = Action::read;
  ASSERT_EQ(units().open(13, read_only), 0);
  EXPECT_EQ(units().write_direct_records(13, 1, "77777777"), kIoWrongAccess);
  EXPECT_EQ(read_file("W.DAT"), expected);
}

TEST_F(UnitsTest, SequentialLinesAndAppending) {
  write_file("L.TXT", "first\r\nsecond\nlast without end");
  ASSERT_EQ(units().open(11, sequential("L.TXT", "OLD")), 0);
  std::string line;
  std::vector<std::string> lines;
  while (units().read_line(11, line) == 0) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "second", "last without end"}));
  units().close(11);

  OpenOptions o = sequential("L.TXT", "UNKNOWN");
  o.append = true;
  ASSERT_EQ(units().open(11, o), 0);
  EXPECT_EQ(units().write_line(11, "prompt >", false), 0);
  EXPECT_EQ(units().write_line(11, " answer"), 0);
  EXPECT_EQ(units().write_line(11, "open", false), 0);
  units().close(11);  // an unfinished line gets its line end on close
  EXPECT_EQ(read_file("L.TXT"), "first\r\nsecond\nlast without endprompt > answer\nopen\n");
}

TEST_F(UnitsTest, ReadOnlyFilesAreNeverWritten) {
  write_file("R.DAT", "0123456789");
  OpenOptions o = direct("R.DAT", "OLD", 10);
  o.action = Action::read;
  ASSERT_EQ(units().open(11, o), 0);
  EXPECT_EQ(units().write_direct(11, 1, "XXXXXXXXXX"), kIoWrongAccess);
  units().close(11);
  EXPECT_EQ(read_file("R.DAT"), "0123456789");
}

TEST_F(UnitsTest, CloseKeepDeleteAndScratch) {
  ASSERT_EQ(units().open(11, sequential("K.TXT", "NEW")), 0);
  ASSERT_EQ(units().open(12, sequential("G.TXT", "NEW")), 0);
  EXPECT_TRUE(units().is_file_open("K.TXT"));
  EXPECT_EQ(units().name(11), "K.TXT");
  units().close(11, "KEEP");
  units().close(12, "DELETE");
  EXPECT_TRUE(file_exists("K.TXT"));
  EXPECT_FALSE(file_exists("G.TXT"));
  EXPECT_FALSE(units().is_open(11));
  EXPECT_EQ(units().close(11), 0);  // closing again is harmless

  OpenOptions s;
  s.status = "SCRATCH";
  s.access = Access::direct;
  s.recl = 82;
  ASSERT_EQ(units().open(13, s), 0);
  EXPECT_EQ(units().write_direct(13, 1, "scratch record"), 0);
  std::string rec;
  EXPECT_EQ(units().read_direct(13, 1, rec), 0);
  EXPECT_EQ(rec.substr(0, 14), "scratch record");
  EXPECT_EQ(units().name(13), "");
}

TEST_F(UnitsTest, UnformattedSequentialRecords) {
  OpenOptions o = sequential("B.DAT", "NEW");
  o.form = Form::unformatted;
  ASSERT_EQ(units().open(11, o), 0);
  EXPECT_EQ(units().write_record(11, "abc"), 0);
  EXPECT_EQ(units().write_record(11, ""), 0);
  units().rewind(11);
  std::string rec;
  EXPECT_EQ(units().read_record(11, rec), 0);
  EXPECT_EQ(rec, "abc");
  EXPECT_EQ(units().read_record(11, rec), 0);
  EXPECT_EQ(rec, "");
  EXPECT_EQ(units().read_record(11, rec), kIoEnd);
  units().close(11);
  EXPECT_EQ(read_file("B.DAT"), std::string("\x03\0\0\0abc\x03\0\0\0\0\0\0\0\0\0\0\0", 19));
}

// A record read in parts lands in the caller's memory; a part longer than what is left of the record is
// refused, the rest of a record is skipped at its end, and records whose lengths lie or which the file
// cuts short are reported, never read past.
TEST_F(UnitsTest, UnformattedRecordsReadInParts) {
  auto length = [](std::uint32_t n) { return std::string(reinterpret_cast<const char*>(&n), 4); };
  // Little-endian lengths, as the file holds them (this test runs on little-endian machines).
  write_file("P.DAT", length(10) + "0123456789" + length(10) + length(3) + "abc" + length(3));
  OpenOptions o = sequential("P.DAT", "OLD");
  o.form = Form::unformatted;
  o.action = Action::read;
  ASSERT_EQ(units().open(11, o), 0);
  std::size_t n = 0;
  ASSERT_EQ(units().begin_record(11, n), 0);
  EXPECT_EQ(n, 10u);
  char head[4];
  ASSERT_EQ(units().read_part(11, head), 0);
  EXPECT_EQ(std::string(head, 4), "0123");
  char too_many[7];
  EXPECT_EQ(units().read_part(11, too_many), kIoRecordLength);  // 6 are left
  char next[2];
  ASSERT_EQ(units().read_part(11, next), 0);  // the refused part moved nothing
  EXPECT_EQ(std::string(next, 2), "45");
  EXPECT_EQ(units().end_record(11), 0);  // "6789" skipped
  std::string rec;
  ASSERT_EQ(units().read_record(11, rec), 0);
  EXPECT_EQ(rec, "abc");
  EXPECT_EQ(units().begin_record(11, n), kIoEnd);
  EXPECT_EQ(units().read_part(11, next), kIoWrongAccess);  // no record begun
  EXPECT_EQ(units().end_record(11), kIoWrongAccess);
  units().close(11);

  struct Case {
    const char* what;
    std::string file;
    int begin, part, end;  // the status of each step (the later ones are not taken after a failure)
  };
  const Case cases[] = {
      {"whole", length(4) + "WXYZ" + length(4), 0, 0, 0},
      {"closing length differs", length(4) + "WXYZ" + length(5), 0, 0, kIoRecordLength},
      {"closing length cut short", length(4) + "WXYZ" + "\x04\0", 0, 0, kIoEnd},
      {"no closing length", length(4) + "WXYZ", 0, 0, kIoEnd},
      // A length beyond the end of the file is found before any memory is obtained for the record.
      {"data cut short in the part", length(400) + "WX", kIoEnd, 0, 0},
      {"data cut short after the part", length(400) + "WXYZ", kIoEnd, 0, 0},
      {"length of a gigabyte in a file of 12 bytes", length(0x3FFFFFF0u) + "WXYZ" + length(0x3FFFFFF0u),
       kIoEnd, 0, 0},
      {"opening length cut short", "\x04\0", kIoEnd, 0, 0},
      {"length beyond any record", length(0xFFFFFFF0u) + "WXYZ", kIoEnd, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file("C.DAT", c.file);
    OpenOptions co = sequential("C.DAT", "OLD");
    co.form = Form::unformatted;
    ASSERT_EQ(units().open(12, co), 0);
    int status = units().begin_record(12, n);
    EXPECT_EQ(status, c.begin);
    if (status == 0) {
      char data[4];
      status = units().read_part(12, data);
      EXPECT_EQ(status, c.part);
      if (status == 0) {
        EXPECT_EQ(std::string(data, 4), "WXYZ");
        EXPECT_EQ(units().end_record(12), c.end);
      }
    }
    units().rewind(12);
    const int whole = units().read_record(12, rec);  // the same through the one-call read
    EXPECT_EQ(whole, c.begin != 0 ? c.begin : c.part != 0 ? c.part : c.end);
    units().close(12);
  }

  // A length above 2^30 is refused even where the file would hold it (a sparse file here).
  write_file("G.DAT", length((1u << 30) + 4));
  std::filesystem::resize_file("G.DAT", (std::uintmax_t{1} << 30) + 16);
  OpenOptions go = sequential("G.DAT", "OLD");
  go.form = Form::unformatted;
  ASSERT_EQ(units().open(12, go), 0);
  EXPECT_EQ(units().begin_record(12, n), kIoRecordLength);
  units().close(12);
  std::filesystem::remove("G.DAT");
}

// Many direct-access records in one read, straight into the caller's memory; short only at the end.
TEST_F(UnitsTest, DirectRecordsReadInBlocks) {
  write_file("B.DAT", "aaaabbbbccccdd");
  ASSERT_EQ(units().open(11, direct("B.DAT", "OLD", 4, Form::unformatted)), 0);
  char block[8];
  std::size_t got = 0;
  ASSERT_EQ(units().read_direct_block(11, 2, block, got), 0);
  EXPECT_EQ(std::string(block, got), "bbbbcccc");
  ASSERT_EQ(units().read_direct_block(11, 3, block, got), 0);
  EXPECT_EQ(std::string(block, got), "ccccdd");  // the file ends in record 4
  ASSERT_EQ(units().read_direct_block(11, 5, block, got), 0);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(units().read_direct_block(11, 0, block, got), kIoBadRecord);
  EXPECT_EQ(units().write_direct(11, 4, "DDDD"), 0);  // a write is seen by the next block read
  ASSERT_EQ(units().read_direct_block(11, 3, block, got), 0);
  EXPECT_EQ(std::string(block, got), "ccccDDDD");
  EXPECT_EQ(units().read_direct_block(14, 1, block, got), kIoNotOpen);
  ASSERT_EQ(units().open(12, sequential("B.DAT", "OLD")), 0);
  EXPECT_EQ(units().read_direct_block(12, 1, block, got), kIoWrongAccess);
}

}  // namespace
