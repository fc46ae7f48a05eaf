// Formatted input and output on units, on real files in a scratch directory.
#include "runtime/fio.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/testsupport.h"

namespace runtime {
namespace {

// Unit numbers for the two kinds of access; each test closes its unit by its end, so later tests
// can open the same number again.
constexpr int kSeq = 71;
constexpr int kDir = 72;

TEST(Fio, SequentialLinesWrittenAndReadBack) {
  testsupport::ScratchDir dir;
  ASSERT_EQ(units().open(kSeq, {.file = "lines.txt", .status = "NEW"}), 0);
  EXPECT_EQ(write_unit(kSeq, "(A,I4)", {" count", 12}), 0);
  // F6.2 rounds -0.125 to -0.12, so the read further down gets -0.12f back rather than the value
  // written.
  EXPECT_EQ(write_unit(kSeq, "(' values',3F6.2)", {1.0, 2.5f, -0.125}), 0);
  EXPECT_EQ(write_unit(kSeq, "(' ab',2X,$)", {}), 0);  // '$': the next write continues this line
  EXPECT_EQ(write_unit(kSeq, "(A)", {"cd"}), 0);
  // The slash ends the record, so 1 and 2 land on separate lines.
  EXPECT_EQ(write_unit(kSeq, "(I3/I3)", {1, 2}), 0);
  // Five items for a two-item format: after each pair the format starts over on a new line, giving
  // 1 2, then 3 4, then 5.
  std::vector<OutItem> many;
  for (int i = 1; i <= 5; ++i) many.emplace_back(i);
  EXPECT_EQ(write_unit(kSeq, Format::cached("(2I2)"), many), 0);  // reversion: three lines
  ASSERT_EQ(units().close(kSeq), 0);
  EXPECT_EQ(testsupport::read_file(dir.path() / "lines.txt"),
            " count  12\n"
            " values  1.00  2.50 -0.12\n"
            " ab  cd\n"
            "  1\n"
            "  2\n"
            " 1 2\n"
            " 3 4\n"
            " 5\n");

  ASSERT_EQ(units().open(kSeq, {.file = "lines.txt", .status = "OLD", .action = Action::read}), 0);
  std::string word(6, ' ');
  int n = 0;
  ASSERT_EQ(read_unit(kSeq, "(A6,I4)", {word, n}), 0);
  EXPECT_EQ(word, " count");
  EXPECT_EQ(n, 12);
  double a = 0, b = 0;
  float c = 0;
  // 7X skips the seven characters of " values", so each F6.2 field lines up with one written
  // above.
  ASSERT_EQ(read_unit(kSeq, "(7X,3F6.2)", {a, b, c}), 0);
  EXPECT_EQ(a, 1.0);
  EXPECT_EQ(b, 2.5);
  EXPECT_EQ(c, -0.12f);
  // A with no width takes the whole seven-character record and pads the rest of the ten-character
  // string with blanks, so no '#' is left.
  std::string line(10, '#');
  ASSERT_EQ(read_unit(kSeq, "(A)", {line}), 0);
  EXPECT_EQ(line, " ab  cd   ");
  int i = 0, j = 0;
  ASSERT_EQ(read_unit(kSeq, "(I3/I3)", {i, j}), 0);  // '/' takes the next line
  EXPECT_EQ(i, 1);
  EXPECT_EQ(j, 2);
  std::vector<int> v(5, 0);
  std::vector<InItem> in(v.begin(), v.end());
  ASSERT_EQ(read_unit(kSeq, Format::cached("(2I2)"), in), 0);
  EXPECT_EQ(v, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(read_unit(kSeq, "(I3)", {i}), kIoEnd);  // past the last line
  ASSERT_EQ(units().close(kSeq), 0);
}

TEST(Fio, ReadPastTheEndInsideAStatement) {
  testsupport::ScratchDir dir;
  testsupport::write_file(dir.path() / "two.txt", "  1\n  2\n");
  ASSERT_EQ(units().open(kSeq, {.file = "two.txt", .status = "OLD"}), 0);
  int a = 0, b = 0, c = 0;
  // Three items over two lines: the format starts over for c, needs a third line and meets the
  // end, leaving a and b read and c as it was.
  EXPECT_EQ(read_unit(kSeq, "(I3)", {a, b, c}), kIoEnd);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(c, 0);
  ASSERT_EQ(units().close(kSeq), 0);
}

TEST(Fio, DirectRecordsOf82Bytes) {
  testsupport::ScratchDir dir;
  // 82 is 80 characters of text plus a carriage return and a line feed, each written as an A1
  // field.
  ASSERT_EQ(units().open(kDir, {.file = "keyed.dat", .status = "NEW", .access = Access::direct, .recl = 82}),
            0);
  const std::string crlf[2] = {"\r", "\n"};
  // Texts are written as they are (Aw right-justifies a shorter one), so keys and values are padded to
  // their declared lengths first, as the records rely on.
  auto pad = [](std::string s, std::size_t n) {
    s.resize(n, ' ');
    return s;
  };
  const char* rec82 = "(A12,A68,2A1)";
  // Record 2 is written before record 1, since each write goes to the record it names.
  EXPECT_EQ(
      write_rec(kDir, 2, rec82, {pad("CRS1  CELL", 12), pad("   5.4300   5.4300", 68), crlf[0], crlf[1]}), 0);
  EXPECT_EQ(write_rec(kDir, 1, rec82, {"     VERSION", pad("   1", 68), crlf[0], crlf[1]}), 0);
  // '/' continues with the following record numbers
  EXPECT_EQ(write_rec(kDir, 3, "(A80,2A1/A80,2A1)",
                      {pad("third", 80), crlf[0], crlf[1], pad("fourth", 80), crlf[0], crlf[1]}),
            0);
  // Records 1 to 4 are present, so the file holds 4 * 82 = 328 bytes.
  EXPECT_EQ(units().size(kDir), 4 * 82);
  // An 83-byte field cannot fit an 82-byte record; the file still holds only four records, as the
  // byte count below checks.
  EXPECT_EQ(write_rec(kDir, 5, "(A83)", {"too long"}), kIoRecordLength);

  std::string key(12, ' '), value(68, ' ');
  ASSERT_EQ(read_rec(kDir, 2, "(A12,A68)", {key, value}), 0);
  EXPECT_EQ(key, "CRS1  CELL  ");
  EXPECT_EQ(value, "   5.4300   5.4300" + std::string(50, ' '));
  double x = 0, y = 0;
  // 12X skips the key, and each F9.4 reads one "   5.4300" from the value.
  ASSERT_EQ(read_rec(kDir, 2, "(12X,2F9.4)", {x, y}), 0);
  EXPECT_EQ(x, 5.43);
  EXPECT_EQ(y, 5.43);
  int version = 0;
  ASSERT_EQ(read_rec(kDir, 1, "(12X,I4)", {version}), 0);
  EXPECT_EQ(version, 1);
  std::string a(6, ' '), b(6, ' ');
  ASSERT_EQ(read_rec(kDir, 3, "(A/A)", {a, b}), 0);
  EXPECT_EQ(a, "third ");
  EXPECT_EQ(b, "fourth");
  EXPECT_EQ(read_rec(kDir, 4, "(A/A)", {a, b}), kIoEnd);  // record 5 does not exist
  EXPECT_EQ(read_rec(kDir, 9, "(A)", {a}), kIoEnd);
  ASSERT_EQ(units().close(kDir), 0);

  std::string bytes = testsupport::read_file(dir.path() / "keyed.dat");
  ASSERT_EQ(bytes.size(), 4u * 82);
  // The 12-character key "     VERSION" followed by the four-character value "   1".
  EXPECT_EQ(bytes.substr(0, 16), "     VERSION   1");
  EXPECT_EQ(bytes.substr(80, 2), "\r\n");
  EXPECT_EQ(testsupport::records_of(bytes)[1].substr(0, 30), "CRS1  CELL     5.4300   5.4300");
}

TEST(Fio, ErrorsComeBackAsStatus) {
  testsupport::ScratchDir dir;
  int i = 0;
  EXPECT_EQ(write_unit(kSeq, "(I3)", {1}), kIoNotOpen);
  EXPECT_EQ(read_unit(kSeq, "(I3)", {i}), kIoNotOpen);
  ASSERT_EQ(units().open(kSeq, {.file = "bad.txt", .status = "NEW"}), 0);
  // An unclosed parenthesis, and a text item under an integer edit, both count as bad formats.
  EXPECT_EQ(write_unit(kSeq, "(I3", {1}), kIoBadFormat);
  EXPECT_EQ(write_unit(kSeq, "(I3)", {"text"}), kIoBadFormat);
  EXPECT_EQ(write_unit(kSeq, "(A)", {"12x"}), 0);
  // After the rewind the unit reads what it just wrote, and "12x" is no integer under I3.
  EXPECT_EQ(units().rewind(kSeq), 0);
  EXPECT_EQ(read_unit(kSeq, "(I3)", {i}), kIoBadValue);
  // A record number on a sequential unit is refused.
  EXPECT_EQ(write_rec(kSeq, 1, "(I3)", {1}), kIoWrongAccess);
  ASSERT_EQ(units().close(kSeq, "DELETE"), 0);
}

}  // namespace
}  // namespace runtime
