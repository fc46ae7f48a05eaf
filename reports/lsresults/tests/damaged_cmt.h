// Damaged covariance files, for the tests of the programs that read them: the words of the file's
// framing, and damaged copies of a good file with the fault each is named with.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"

namespace lsresults_test {

// A 4-byte little-endian word, as the file's record lengths and integers are written.
inline std::string word_bytes(std::uint32_t v) {
  return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
}
inline std::uint32_t word_at(const std::string& b, std::size_t at) {
  return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8 |
         static_cast<unsigned char>(b[at + 2]) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
inline std::string with_word(std::string b, std::size_t at, std::uint32_t v) { return b.replace(at, 4, word_bytes(v)); }

struct DamagedCmt {
  const char* what;
  std::string bytes;
  std::string fault;  // what follows "is damaged" in the message: ": the fault." or "." alone
};

// Damaged copies of the good file: cut short, declaring more than it holds, and breaking the limits
// (which the loader explains on its own line, so the file is called damaged without a fault).
inline std::vector<DamagedCmt> damaged_cmts(const std::string& good) {
  const std::size_t rec2 = 4 + word_at(good, 0) + 4;
  return {
      {"empty file", "", ": the file is empty."},
      {"thirty bytes declaring a record of a gigabyte", word_bytes(0x3FFFFFF0u) + good.substr(4, 26),
       ": the file ends before record 1 is complete."},
      {"cut after record 1", good.substr(0, rec2), ": the file ends before record 2 is complete."},
      {"NPAR above the limit", with_word(good, 8, 15001), "."},
  };
}

// A covariance file that is there but cannot be opened (a directory of its name) stops program, run on
// experiment R in dir, with status 1, naming the file and the error.
inline void expect_unopenable_cmt_stops(const std::string& program, const std::filesystem::path& dir) {
  std::filesystem::remove(dir / "R.CMT");
  std::filesystem::create_directory(dir / "R.CMT");
  const testsupport::RunResult r = testsupport::run(program, {"R"}, "", dir);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find(" The CMT file R.CMT cannot be opened.\n Input/output error #  21 on unit"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\n Cannot read R.CMT: Is a directory\n"), std::string::npos) << r.out;
}

// Each seek of the covariance file (asking where a record begins) that fails stops program, run on
// experiment R in dir, with status 1, naming the file and the error: the length of a record is never
// taken on trust instead.
inline void expect_failed_cmt_seek_stops(const std::string& program, const std::filesystem::path& dir) {
  if (testsupport::tool_path("strace").empty()) GTEST_SKIP() << "strace is not installed";
  const std::vector<int> seeks = testsupport::traced_calls("lseek", "R.CMT>", program, {"R"}, "", dir);
  ASSERT_FALSE(seeks.empty());
  for (const int nth : seeks) {
    SCOPED_TRACE(nth);
    const testsupport::RunResult r = testsupport::run_injected("lseek", nth, "error=EIO", program, {"R"}, "", dir);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("\n Cannot read R.CMT: Input/output error\n"), std::string::npos) << r.out;
  }
}

}  // namespace lsresults_test
