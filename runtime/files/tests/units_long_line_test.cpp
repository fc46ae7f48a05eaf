// Lines without end: what a record needs of a line is kept and the rest skipped, so memory stays
// bounded whatever the input; a file whose line runs on past the limit ends the run, naming it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "runtime/stop.h"
#include "runtime/files/units.h"
#include "testsupport/testsupport.h"

namespace {

using namespace runtime;
using testsupport::write_file;

OpenOptions reading(const std::string& file) {
  OpenOptions o;
  o.file = file;
  o.status = "OLD";
  o.action = Action::read;
  return o;
}

class UnitsLongLine : public ::testing::Test {
 protected:
  void TearDown() override {
    units().set_terminal(nullptr, nullptr);
    if (out_) std::fclose(out_);
    std::free(text_);
    units().close(11);
  }
  // Standard output goes to memory; output() is what was written.
  void capture() { out_ = open_memstream(&text_, &size_); }
  std::string output() {
    units().flush(kUnitOut);
    std::fflush(out_);
    return std::string(text_, size_);
  }
  testsupport::ScratchDir dir_;
  std::FILE* out_ = nullptr;
  char* text_ = nullptr;
  std::size_t size_ = 0;
};

// Lines of a file and of the terminal: the kept beginning, and the next line read whole after it.
TEST_F(UnitsLongLine, LongLinesKeepTheirBeginning) {
  struct Case {
    std::size_t length;
    bool terminal;
  };
  const Case cases[] = {{255, false},
                        {kKeptLineBytes, false},
                        {kKeptLineBytes + 1, false},
                        {kMaxLineBytes - 1, false},
                        {3 * kMaxLineBytes, true},
                        {kKeptLineBytes + 7, true}};
  for (const Case& c : cases) {
    std::string line(c.length, 'x');
    line[0] = 'A';
    const std::string text = line + "\r\nnext\n";
    std::FILE* in = nullptr;
    if (c.terminal) {
      in = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
      ASSERT_NE(in, nullptr);
      units().set_terminal(in, nullptr);
    } else {
      write_file("LINES.TXT", text);
      ASSERT_EQ(units().open(11, reading("LINES.TXT")), 0);
    }
    const int unit = c.terminal ? kUnitIn : 11;
    std::string got;
    ASSERT_EQ(units().read_line(unit, got), 0) << c.length;
    const std::size_t kept = std::min(c.length + 1, kKeptLineBytes);  // the CR counts while kept
    EXPECT_EQ(got.size(), c.length < kKeptLineBytes ? c.length : kept) << c.length;
    EXPECT_EQ(got.substr(0, 2), c.length > 1 ? "Ax" : "A");
    EXPECT_LE(got.capacity(), 2 * kKeptLineBytes) << c.length;
    ASSERT_EQ(units().read_line(unit, got), 0);
    EXPECT_EQ(got, "next");
    if (c.terminal) {
      units().set_terminal(nullptr, nullptr);
      std::fclose(in);
    } else {
      units().close(11);
    }
  }
}

// A file whose line runs past the limit (a file without a line end) ends the run with a message that
// names the file and the line; nothing of the line is held beyond the kept beginning.
TEST_F(UnitsLongLine, LineOfAFileRunningPastTheLimitEndsTheRun) {
  capture();
  units().set_terminal(nullptr, out_);
  write_file("MACRO.MAC", "first\n" + std::string(kMaxLineBytes + 10, '\0'));
  ASSERT_EQ(units().open(11, reading("MACRO.MAC")), 0);
  std::string line;
  ASSERT_EQ(units().read_line(11, line), 0);
  EXPECT_EQ(line, "first");
  try {
    units().read_line(11, line);
    ADD_FAILURE() << "the run went on with a line of " << line.size() << " characters";
  } catch (const Stop& s) {
    EXPECT_EQ(s.status(), kStopFailed);
  }
  EXPECT_LE(line.capacity(), 2 * kKeptLineBytes);
  const std::string said = output();
  EXPECT_NE(said.find(" Line 2 of MACRO.MAC runs past 1048576 characters\n"), std::string::npos) << said;
  EXPECT_NE(said.find(" Input/output error #5011 on unit 11\n"), std::string::npos) << said;
}

}  // namespace
