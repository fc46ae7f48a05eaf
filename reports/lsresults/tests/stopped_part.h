// The table part of a report run that stopped on bad input, for the tests of the programs that write
// tables.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testsupport/testsupport.h"

namespace lsresults_test {

// r stopped with status 1 on bad input, its terminal ending with a message that begins with the line
// message and names names. The table file keeps what it held (earlier) and the run's part after it,
// with the program's banner, and the part ends with that message, as the terminal does.
inline void expect_part_ends_with_stop(const testsupport::RunResult& r, const std::string& message,
                                       const std::string& names, const std::filesystem::path& table,
                                       const std::string& earlier, const std::string& program) {
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  const std::size_t at = r.out.find(message);
  ASSERT_NE(at, std::string::npos) << r.out;
  const std::string said = r.out.substr(at);
  EXPECT_NE(said.find(names), std::string::npos) << said;
  const std::string part = testsupport::read_file(table);
  EXPECT_TRUE(part.starts_with(earlier)) << part;
  EXPECT_NE(part.find(program, earlier.size()), std::string::npos) << part;
  EXPECT_TRUE(part.ends_with(said)) << part;
}

}  // namespace lsresults_test
