// The small system helpers: units, errors, hexadecimal, environment, renaming, sorting, work arrays,
// timing and degree trigonometry.
#include "runtime/files/system.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <random>

#include "runtime/fio.h"
#include "runtime/records/format.h"
#include "runtime/hex.h"
#include "runtime/memory.h"
#include "runtime/sort.h"
#include "runtime/stop.h"
#include "runtime/timing.h"
#include "runtime/trig.h"
#include "runtime/files/units.h"
#include "testsupport/testsupport.h"

namespace {

using namespace runtime;

void open_scratch(int unit) {
  OpenOptions o;
  o.status = "SCRATCH";
  ASSERT_EQ(units().open(unit, o), 0);
}

TEST(Getunit, FirstFreeUnitFromTheStart) {
  open_scratch(40);
  open_scratch(41);
  struct Case {
    int from, want;
  };
  for (const Case c : {Case{0, 11}, Case{40, 42}, Case{41, 42}, Case{95, 11}, Case{90, 90}, Case{-3, 11}}) {
    int unit = c.from;
    getunit(unit);
    EXPECT_EQ(unit, c.want) << "from " << c.from;
  }
  units().close(40);
  units().close(41);
}

TEST(Flgchk, PrintsTheCodeAndUnitAndStopsWithoutText) {
  testing::internal::CaptureStdout();
  try {
    flgchk(2, 11);
    FAIL() << "no stop";
  } catch (const Stop& s) {
    EXPECT_EQ(s.text(), "");
    EXPECT_EQ(s.status(), 1);
  }
  units().flush_all();
  const std::string out = testing::internal::GetCapturedStdout();
  // (A,I4,A,I3): a 21-character text, the code, " on unit", the unit.
  ASSERT_EQ(out.size(), 21u + 4 + 8 + 3 + 1);
  EXPECT_EQ(out.substr(21), "   2 on unit 11\n");
}

// A file that ends where a record or line is wanted, or holds a value its format cannot read, is named
// after the error line with where: the unit alone tells the user nothing.
TEST(Flgchk, FileThatEndsTooSoonOrHoldsABadValueIsNamedWithWhere) {
  testsupport::ScratchDir dir;
  const std::string unformatted_record = std::string("\x04\0\0\0", 4) + "abcd" + std::string("\x04\0\0\0", 4);
  struct Case {
    const char* name;
    std::string bytes;
    Access access;
    Form form;
    int recl;                   // direct access
    std::function<int()> read;  // the reads on unit 40; the status of the last
    std::string said;           // the lines after the error line
  } cases[] = {
      {"direct, empty", "", Access::direct, Form::formatted, 8,
       [] { std::string r; return units().read_direct(40, 1, r); }, "F.DAT: the file is empty"},
      {"direct, two whole records", "aaaaaaa\nbbbbbbb\n", Access::direct, Form::formatted, 8,
       [] { std::string r; return units().read_direct(40, 5, r); }, "F.DAT: the file ends after record 2"},
      {"direct, cut inside record 3", "aaaaaaa\nbbbbbbb\ncccc", Access::direct, Form::formatted, 8,
       [] { std::string r; return units().read_direct(40, 3, r); }, "F.DAT: the file ends inside record 3"},
      {"text, empty", "", Access::sequential, Form::formatted, 0,
       [] { std::string r; return units().read_line(40, r); }, "F.DAT: the file is empty"},
      {"text, two lines", "a\nb\n", Access::sequential, Form::formatted, 0,
       [] {
         std::string r;
         int status = kIoOk;
         for (int i = 0; i < 3 && status == kIoOk; ++i) status = units().read_line(40, r);
         return status;
       },
       "F.DAT: the file ends after line 2"},
      {"records, the second cut", unformatted_record + std::string("\x04\0\0\0ab", 6), Access::sequential,
       Form::unformatted, 0,
       [] {
         std::string r;
         const int status = units().read_record(40, r);
         return status == kIoOk ? units().read_record(40, r) : status;
       },
       "F.DAT: the file ends before record 2 is complete"},
      {"direct, a value its format cannot read", "   12\n  x3 \n", Access::direct, Form::formatted, 6,
       [] {
         int v = 0;
         const int status = read_rec(40, 1, "(I5)", {v});
         return status == kIoOk ? read_rec(40, 2, "(I5)", {v}) : status;
       },
       "F.DAT: record 2 holds a value that its format cannot read"},
      {"text, a value its format cannot read", "   12\n  x3\n", Access::sequential, Form::formatted, 0,
       [] {
         int v = 0;
         const int status = read_unit(40, "(I5)", {v});
         return status == kIoOk ? read_unit(40, "(I5)", {v}) : status;
       },
       "F.DAT: line 2 holds a value that its format cannot read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::write_file("F.DAT", c.bytes);
    OpenOptions o;
    o.file = "F.DAT";
    o.status = "OLD";
    o.access = c.access;
    o.form = c.form;
    o.recl = c.recl;
    o.action = Action::read;
    ASSERT_EQ(units().open(40, o), kIoOk);
    const int status = c.read();
    testing::internal::CaptureStdout();
    try {
      flgchk(status, 40);
      ADD_FAILURE() << "no stop";
    } catch (const Stop& s) {
      EXPECT_EQ(s.status(), 1);
    }
    units().flush_all();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              fmt("(A,I4,A,I3)", {" Input/output error #", status, " on unit", 40}) + "\n Cannot read " + c.said +
                  "\n");
    units().close(40);
    // An end of the file, or a value that cannot be read, is bad input: no read failed.
    EXPECT_FALSE(input_failed());
  }
}

// A failed read is told apart from a failed write: the run may put back what it changed on the
// strength of a file it could not read, while a file that is missing, or cannot be opened to be read, is
// neither. Any failure of a file the run writes, its open as much as a write, is an output failure.
TEST(NoteIoFailure, ReadFailureIsInputNotOutput) {
  for (int missing : {ENOENT, EISDIR, EACCES}) note_io_failure(missing, 0, "A.DAT", "read");
  EXPECT_FALSE(input_failed());
  EXPECT_FALSE(output_failed());
  note_io_failure(EIO, 12, "A.DAT", "read");
  EXPECT_TRUE(input_failed());
  EXPECT_FALSE(output_failed());
  note_io_failure(ENOSPC, 12, "B.DAT", "write");
  EXPECT_TRUE(input_failed());
  EXPECT_TRUE(output_failed());
}

// The answers are no file name to correct: a standard input that cannot be read at all (a folder) fails
// the run as a read that fails on the way does.
TEST(NoteIoFailure, AnyFailedReadOfTheStandardInputIsInput) {
  note_io_failure(EISDIR, kUnitIn, "the standard input", "read");
  EXPECT_TRUE(input_failed());
  EXPECT_FALSE(output_failed());
}

TEST(NoteIoFailure, FailedOpenOfAFileWrittenIsOutput) {
  note_io_failure(ENOENT, 0, "A.DAT", "read");
  // A name that is a folder, or in a folder that is missing, is an answer to correct.
  for (int misnamed : {ENOENT, ENOTDIR, EISDIR}) note_io_failure(misnamed, 0, "A.P01", "write");
  EXPECT_FALSE(output_failed());
  note_io_failure(EDQUOT, 0, "A.TBL", "open");
  EXPECT_FALSE(input_failed());
  EXPECT_TRUE(output_failed());
}

// A cause is said in words, never as a number: the system's text of an error, the meaning of each of the
// run-time library's own codes, and where a failure was noted with its own cause (where a file ends),
// that cause.
TEST(CauseInWords, ErrorsAndTheLibrarysOwnCodes) {
  struct Case {
    int code;
    const char* words;
  };
  const Case cases[] = {{ENOSPC, "No space left on device"},
                        {EOPNOTSUPP, "Operation not supported"},
                        {kIoEnd, "the end of the file"},
                        {kIoShortRecord, "a record cut short by the end of the file"},
                        {kIoBadValue, "a value that cannot be read with its format"}};
  for (const Case& c : cases) EXPECT_EQ(io_error_text(c.code), c.words) << c.code;
  for (int code : {kIoEnd, kIoBadValue, kIoRecordLength, kIoNotOpen, kIoBadRecord, kIoWrongAccess, kIoBadFormat,
                   kIoBadStatus, kIoUnitInUse, kIoShortRecord, kIoNotDurable}) {
    const std::string words = io_error_text(code);
    EXPECT_TRUE(std::none_of(words.begin(), words.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
        << code << ": " << words;
  }
  note_io_failure(kIoEnd, 0, "A.P01", "read", "the file is empty");
  EXPECT_EQ(cause_in_words(kIoEnd), "the file is empty");
  EXPECT_EQ(cause_in_words(EIO), "Input/output error");
  note_io_failure(ENOSPC, 0, "A.P01", "write");
  EXPECT_EQ(cause_in_words(ENOSPC), "No space left on device");
}

TEST(Hex, ConversionsBothWays) {
  EXPECT_EQ(hextoint("00086FF5"), 552949);
  EXPECT_EQ(hextoint("0000000F"), 15);
  EXPECT_EQ(hextoint("FFFFFFFF"), -1);
  EXPECT_EQ(hextoint("7fffffff"), 2147483647);
  EXPECT_EQ(i4toz4(255), "00FF");
  EXPECT_EQ(i4toz4(256), "0100");
  EXPECT_EQ(i4toz4(0), "0000");
  EXPECT_EQ(i4toz4(65535), "FFFF");
  EXPECT_EQ(i4toz4(65536 + 10), "000A");  // only the low 16 bits count
  testing::internal::CaptureStdout();
  EXPECT_THROW(hextoint("0008XYZ5"), Stop);
  units().flush_all();
  EXPECT_NE(testing::internal::GetCapturedStdout().find("0008XYZ5"), std::string::npos);
}

TEST(Zlgetenv, SetBlankAndUnset) {
  setenv("ZELM_TEST_VAR", "/opt/zelm", 1);
  setenv("ZELM_TEST_BLANK", "   ", 1);
  unsetenv("ZELM_TEST_UNSET");
  std::string value(12, '?');
  EXPECT_EQ(zlgetenv("ZELM_TEST_VAR", value), 12);
  EXPECT_EQ(value, "/opt/zelm   ");
  std::string shorter(4, '?');
  EXPECT_EQ(zlgetenv("ZELM_TEST_VAR  ", shorter), 4);  // trailing blanks of the name are ignored
  EXPECT_EQ(shorter, "/opt");
  EXPECT_EQ(zlgetenv("ZELM_TEST_BLANK", value), 0);
  EXPECT_EQ(zlgetenv("ZELM_TEST_UNSET", value), 0);
  EXPECT_EQ(value, std::string(12, ' '));
}

// The temporary folder is TMPDIR where it names a folder the run may write in, /tmp otherwise, named
// without a trailing '/'.
TEST(TemporaryFolder, TmpdirWhereItIsAFolder) {
  testsupport::ScratchDir dir;
  const std::string here = dir.path().string();
  testsupport::write_file(dir.path() / "file", "");
  const char* const saved = std::getenv("TMPDIR");
  const std::string kept = saved ? saved : "";
  struct Case {
    const char* tmpdir;  // nullptr: not set
    std::string folder;
  };
  const std::string slash = here + "/";
  const std::string file = here + "/file";
  const std::string missing = here + "/missing";
  for (const Case& c : {Case{nullptr, "/tmp"}, Case{"", "/tmp"}, Case{here.c_str(), here}, Case{slash.c_str(), here},
                        Case{file.c_str(), "/tmp"}, Case{missing.c_str(), "/tmp"}, Case{"/", "/"}}) {
    SCOPED_TRACE(c.tmpdir ? c.tmpdir : "(not set)");
    if (c.tmpdir) {
      setenv("TMPDIR", c.tmpdir, 1);
    } else {
      unsetenv("TMPDIR");
    }
    EXPECT_EQ(temporary_folder(), c.folder);
  }
  if (saved) {
    setenv("TMPDIR", kept.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

TEST(Zlrename, RenamesAndReportsFailure) {
  testsupport::ScratchDir dir;
  testsupport::write_file("OLD.TXT", "x");
  EXPECT_TRUE(zlrename("OLD.TXT   ", "NEW.TXT  "));
  EXPECT_TRUE(file_exists("NEW.TXT"));
  EXPECT_FALSE(file_exists("OLD.TXT"));
  EXPECT_FALSE(zlrename("MISSING.TXT", "OTHER.TXT"));
  EXPECT_EQ(reclen(128), 512);
}

std::vector<int> sorted_index(const std::vector<float>& v) {
  std::vector<int> index(v.size());
  sortr(static_cast<int>(v.size()), v, index);
  return index;
}

TEST(Sortr, WorkedExamples) {
  EXPECT_EQ(sorted_index({3, 1, 2}), (std::vector<int>{2, 3, 1}));
  EXPECT_EQ(sorted_index({5}), (std::vector<int>{1}));
  EXPECT_EQ(sorted_index({2, 1}), (std::vector<int>{2, 1}));
  EXPECT_EQ(sorted_index({1, 2}), (std::vector<int>{1, 2}));
  EXPECT_TRUE(sorted_index({}).empty());
}

TEST(Sortr, OrdersAnyInputIncludingLongAndTiedOnes) {
  std::mt19937 rng(7);
  std::vector<std::vector<float>> inputs;
  for (int n : {3, 4, 5, 10, 100, 1000}) {
    std::vector<float> v(n);
    for (auto& x : v) x = static_cast<float>(rng() % 1000) - 500.0f;
    inputs.push_back(v);
  }
  std::vector<float> ramp(200000);
  std::iota(ramp.begin(), ramp.end(), 0.0f);
  inputs.push_back(ramp);                             // already in order
  inputs.emplace_back(ramp.rbegin(), ramp.rend());    // reversed
  inputs.push_back(std::vector<float>(20000, 1.5f));  // all equal
  std::vector<float> few(20000);
  for (auto& x : few) x = static_cast<float>(rng() % 3);  // many ties
  inputs.push_back(few);
  for (const auto& v : inputs) {
    const auto index = sorted_index(v);
    std::vector<int> seen(v.size(), 0);
    for (int k : index) {
      ASSERT_GE(k, 1);
      ASSERT_LE(k, static_cast<int>(v.size()));
      ++seen[k - 1];
    }
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int c) { return c == 1; })) << "not a permutation";
    for (std::size_t k = 1; k < index.size(); ++k) ASSERT_LE(v[index[k - 1] - 1], v[index[k] - 1]);
    EXPECT_EQ(sorted_index(v), index) << "the same input sorts the same way";
  }
}

// A NaN compares false both ways: the partition must still advance, and the NaNs come last.
TEST(Sortr, EndsOnNaNsAndPutsThemLast) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<std::vector<float>> cases = {
      {nan, 0.6f, 0.2f},        // NaN first, as read from a file
      {0.3f, nan, 0.1f, 0.2f},  // NaN as the middle pivot
      {nan, nan, nan, nan, nan},
      {0.5f, nan},
      {nan, 0.5f},
      {2.0f, nan, 1.0f, nan, 0.0f, nan, -1.0f},
  };
  for (const auto& v : cases) {
    const auto index = sorted_index(v);
    std::size_t numbers = 0;
    for (float x : v) numbers += std::isnan(x) ? 0 : 1;
    for (std::size_t k = 0; k < index.size(); ++k) {
      const float x = v[static_cast<std::size_t>(index[k] - 1)];
      EXPECT_EQ(std::isnan(x), k >= numbers) << "position " << k;
      if (k > 0 && k < numbers) {
        EXPECT_LE(v[static_cast<std::size_t>(index[k - 1] - 1)], x);
      }
    }
    std::vector<int> sorted(index);
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t k = 0; k < sorted.size(); ++k) EXPECT_EQ(sorted[k], static_cast<int>(k + 1));
  }
}

TEST(WorkArray, ObtainedZeroedAndReturned) {
  WorkArray a;
  getvm(a, 4 * 1000);
  ASSERT_EQ(a.as<int>().size(), 1000u);
  EXPECT_TRUE(std::all_of(a.as<int>().begin(), a.as<int>().end(), [](int x) { return x == 0; }));
  a.as<float>()[999] = 2.5f;
  EXPECT_EQ(a.as<float>()[999], 2.5f);
  getvm(a, 8);  // obtaining again replaces the block
  EXPECT_EQ(a.bytes(), 8u);
  freevm(a);
  EXPECT_TRUE(a.empty());
  getvm(a, 0);
  EXPECT_TRUE(a.empty());
}

// Large blocks (advised onto large pages) come zeroed too, also where a dirty block was just freed.
TEST(WorkArray, LargeBlocksComeZeroed) {
  for (int bytes : {5 << 20, (6 << 20) + 12}) {
    WorkArray a;
    getvm_for_overwrite(a, bytes);
    std::fill(a.as<unsigned char>().begin(), a.as<unsigned char>().end(), 0xFF);
    freevm(a);
    getvm(a, bytes);
    ASSERT_EQ(a.bytes(), static_cast<std::size_t>(bytes));
    const auto b = a.as<const unsigned char>();
    EXPECT_EQ(std::count(b.begin(), b.end(), 0), bytes) << bytes;
  }
}

// A freed block of some megabytes stays with the program for its next blocks.
TEST(WorkArray, FreedMemoryIsKept) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer has its own allocator";
#else
  keep_freed_memory();
  constexpr std::size_t kBlock = 8u << 20;
  auto* block = new std::byte[kBlock];
  std::memset(block, 1, kBlock);
  delete[] block;
  EXPECT_GE(mallinfo2().fordblks, kBlock);  // free in the heap, neither unmapped nor trimmed
#endif
}

// Runs a program whose address space is too small for the work array it asks for.
[[noreturn, maybe_unused]] void exhaust_memory() {
  rlimit limit{512L << 20, 512L << 20};
  setrlimit(RLIMIT_AS, &limit);
  char name[] = "test";
  char* argv[] = {name, nullptr};
  std::exit(run_program(1, argv, [] {
    WorkArray a;
    getvm(a, 2000000000);
  }));
}

TEST(WorkArray, FailedAllocationStopsWithAMessage) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address-space limit cannot be set under the address sanitizer";
#else
  EXPECT_EXIT(exhaust_memory(), testing::ExitedWithCode(1),
              "STOP Unable to obtain work memory statement executed");
#endif
}

TEST(Cputim, MeasuresTheTimeBetweenCalls) {
  float start = 0, elapsed = -1;
  cputim(start, elapsed);
  const float first = start;
  volatile double sink = 0;
  for (int i = 0; i < 20000000; ++i) sink = sink + std::sqrt(static_cast<double>(i));
  cputim(start, elapsed);
  EXPECT_GT(elapsed, 0.0f);
  EXPECT_NEAR(start - first, elapsed, 1e-6f);
  EXPECT_GE(first, 0.0f);
}

TEST(Trig, DegreesInSinglePrecision) {
  struct Case {
    const char* what;
    float got, want;
  };
  const Case cases[] = {
      {"sind 30", sind(30), 0.5f},
      {"sind 90", sind(90), 1.0f},
      {"sind -90", sind(-90), -1.0f},
      {"cosd 60", cosd(60), 0.5f},
      {"cosd 0", cosd(0), 1.0f},
      {"cosd 180", cosd(180), -1.0f},
      {"tand 45", tand(45), 1.0f},
      {"tand -45", tand(-45), -1.0f},
      {"asind 1", asind(1), 90.0f},
      {"asind 0.5", asind(0.5f), 30.0f},
      {"acosd 0", acosd(0), 90.0f},
      {"acosd -1", acosd(-1), 180.0f},
      {"atand 1", atand(1), 45.0f},
      {"atan2d 1 0", atan2d(1, 0), 90.0f},
      {"atan2d -1 -1", atan2d(-1, -1), -135.0f},
      {"atan2d 0 -1", atan2d(0, -1), 180.0f},
  };
  for (const auto& c : cases) EXPECT_NEAR(c.got, c.want, 4e-6f * std::max(1.0f, std::fabs(c.want))) << c.what;
  EXPECT_EQ(atan2d(0, 0), 0.0f);
  EXPECT_EQ(atan2d(-0.0f, -0.0f), 0.0f);
  EXPECT_EQ(kDegToRad, 0.0174532925f);
}

}  // namespace
