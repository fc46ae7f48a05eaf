// The banner, page headers and line counting, written on a scripted terminal.
#include "runtime/dialogue/listing.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <vector>

#include "runtime/args.h"
#include "runtime/stop.h"
#include "runtime/tests/terminal_fixture.h"
#include "testsupport/testsupport.h"

namespace {

using runtime::headi;
using runtime::heads;
using testsupport::Terminal;

// Tests the listing routines against a scripted terminal: prognam's boxed banner and credit block,
// the page length it reads from LENPAGE, prthed's page header and lncount's line counting. Each
// test captures the terminal's output, splits it into lines with lines_of, and checks both the
// text and the shared counters heads and headi, which the fixture resets before and after every
// test along with the command line. Dates that follow the clock are checked only by their shape
// with is_date20. The one fixed date comes from a file's set times read under TZ=UTC.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Month, day, time and year as ctime gives them: "Jan  1 00:00:00 1971".
bool is_date20(const std::string& s) {
  // 'A' takes an upper-case letter, 'a' a lower-case one, '9' a digit, and '#' a blank or 1 to 3
  // (the tens of the day); any other character must match itself. So "Jan  1 00:00:00 1971"
  // passes, with its blank at '#'.
  const std::string shape = "Aaa #9 99:99:99 9999";
  if (s.size() != shape.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    bool ok = false;
    switch (shape[i]) {
      case 'A':
        ok = c >= 'A' && c <= 'Z';
        break;
      case 'a':
        ok = c >= 'a' && c <= 'z';
        break;
      case '9':
        ok = c >= '0' && c <= '9';
        break;
      case '#':
        ok = c == ' ' || (c >= '1' && c <= '3');
        break;
      default:
        ok = c == shape[i];
        break;
    }
    if (!ok) return false;
  }
  return true;
}

// Makes path argv[0] of a one-argument command line; the Dates test shows loadate reporting the
// time of that file.
void set_program_file(const std::string& path) {
  std::vector<std::string> storage = {path};
  std::vector<char*> argv = {storage[0].data()};
  runtime::set_command_line(1, argv.data());
}

// The environment variable for the life of the object (unset when value is null).
class EnvSetting {
 public:
  // The old value and had_ are kept apart so that a variable set to an empty string comes back as
  // set, not unset.
  EnvSetting(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Puts back the value seen at construction, or removes the variable when there was none.
  ~EnvSetting() {
    if (had_) {
      ::setenv(name_.c_str(), old_.c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_, old_;
  bool had_ = false;
};

// Each test starts from empty counters and a program file that does not exist, so loadate yields
// 24 blanks (as Dates checks), and leaves no command line behind.
class Listing : public testing::Test {
 protected:
  void SetUp() override {
    heads = runtime::Heads{};
    headi = runtime::Headi{};
    set_program_file("/nonexistent/program");
  }
  void TearDown() override {
    heads = runtime::Heads{};
    headi = runtime::Headi{};
    runtime::set_command_line(0, nullptr);
  }
};

TEST_F(Listing, BannerOfOneShortPart) {
  // With LENPAGE unset the page length falls back to 60 (checked below).
  EnvSetting lenpage("LENPAGE", nullptr);
  Terminal term("");
  runtime::prognam(6, "DARVILO", "Powder preparation!!");  // 20 characters: box width 39
  const std::vector<std::string> lines = lines_of(term.output());
  const std::string in(19, ' ');
  const std::string sp = " ";
  const std::vector<std::string> box = {
      "",
      in + "|" + std::string(41, '-') + "|",
      in + "|" + std::string(6, ' ') + "Program DARVILO Version Linux6" + std::string(5, ' ') + "|",
      in + "|" + std::string(11, ' ') + "Powder preparation!!" + std::string(10, ' ') + "|",
      in + "|" + sp + "Distributed on " + std::string(24, ' ') + sp + "|",
      in + "|" + std::string(41, '-') + "|",
  };
  // Six box lines plus the nine-line credit block: blank, border, three texts, bars only, one
  // text, border, blank.
  ASSERT_EQ(lines.size(), box.size() + 9);
  for (std::size_t i = 0; i < box.size(); ++i) EXPECT_EQ(lines[i], box[i]) << "line " << i;
  // The credit block: blank, border, three texts, bars only, one text, border, blank.
  const std::string border = std::string(8, ' ') + "|" + std::string(63, '-') + "|";
  EXPECT_EQ(lines[6], "");
  EXPECT_EQ(lines[7], border);
  EXPECT_EQ(lines[11], std::string(8, ' ') + "|" + std::string(63, ' ') + "|");
  EXPECT_EQ(lines[13], border);
  EXPECT_EQ(lines[14], "");
  for (int i : {8, 9, 10, 12}) {
    ASSERT_EQ(lines[i].size(), 73u) << lines[i];
    EXPECT_EQ(lines[i].substr(0, 9), std::string(8, ' ') + "|");
    EXPECT_EQ(lines[i].back(), '|');
    EXPECT_NE(lines[i].find_first_not_of(' ', 9), 72u) << "credit line " << i << " is empty";
  }
  // Unit 6 counts in index 5; the banner adds 14 fixed lines plus one per description part (1 + 14
  // = 15 here; 3 + 14 in the wide test). It starts no page.
  EXPECT_EQ(headi.lines[5], 1 + 14);
  EXPECT_EQ(headi.page[5], 0);
  EXPECT_EQ(headi.page_length, 60);
  // The name is padded with blanks to 8 characters.
  EXPECT_EQ(heads.program_name, "DARVILO ");
  EXPECT_EQ(heads.version, "Linux6");
}

TEST_F(Listing, BannerOfAWidePartAndSeveralParts) {
  Terminal term("");
  const std::string wide(80, 'w');
  runtime::prognam(6, "KESTRAVO", "one|" + wide + "|three");
  const std::vector<std::string> lines = lines_of(term.output());
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[1], " |" + std::string(77, '-') + "|");
  // L1 = (75 - 8 - 24) / 2 + 2 = 23, L2 = 75 - 23 - 8 - 21 = 23.
  EXPECT_EQ(lines[2],
            " |" + std::string(23, ' ') + "Program KESTRAVO Version Linux6" + std::string(23, ' ') + "|");
  // P1 = (75 - 3 + 1) / 2 + 1 = 37, P2 = 77 - 37 - 3 = 37.
  EXPECT_EQ(lines[3], " |" + std::string(37, ' ') + "one" + std::string(37, ' ') + "|");
  // A part too wide for the box is cut to 76 characters after one leading blank.
  EXPECT_EQ(lines[4], " | " + std::string(76, 'w') + "|");
  // D1 = (75 - 39) / 2 + 1 = 19, D2 = 75 - 19 - 37 = 19.
  EXPECT_EQ(lines[6], " |" + std::string(19, ' ') + "Distributed on " + std::string(24, ' ') +
                          std::string(19, ' ') + "|");
  EXPECT_EQ(headi.lines[5], 3 + 14);
}

TEST_F(Listing, PageLengthFromLenpage) {
  struct Case {
    const char* value;
    int want;
  };
  // LENPAGE is read with the format I2, so only its first two characters count: "120" gives 12, "
  // 7" gives 7. Unset, empty or blank gives 60.
  for (const Case c : {Case{nullptr, 60}, Case{"", 60}, Case{"   ", 60}, Case{"72", 72}, Case{"5", 5},
                       Case{"120", 12}, Case{" 7", 7}}) {
    EnvSetting lenpage("LENPAGE", c.value);
    Terminal term("");
    runtime::prognam(6, "X", "d");
    EXPECT_EQ(headi.page_length, c.want) << (c.value ? c.value : "(unset)");
  }
}

// A page length that does not read stops the run with a message that names the variable and its value,
// so that the user knows where the text came from.
TEST_F(Listing, UnreadableLenpageIsNamed) {
  struct Case {
    const char* value;
    const char* message;
  };
  // The message quotes the two characters read as well as the whole value, e.g. "7x" from "7x0".
  for (const Case c : {Case{"ab",
                            " *** ERROR - Cannot read \"ab\" of the environment variable LENPAGE=\"ab\" with "
                            "the format (I2) ***\n"},
                       Case{"abc",
                            " *** ERROR - Cannot read \"ab\" of the environment variable LENPAGE=\"abc\" "
                            "with the format (I2) ***\n"},
                       Case{"7x0",
                            " *** ERROR - Cannot read \"7x\" of the environment variable LENPAGE=\"7x0\" "
                            "with the format (I2) ***\n"}}) {
    SCOPED_TRACE(c.value);
    EnvSetting lenpage("LENPAGE", c.value);
    Terminal term("");
    try {
      runtime::prognam(6, "X", "d");
      ADD_FAILURE() << "LENPAGE=" << c.value << " accepted";
    } catch (const runtime::Stop& s) {
      EXPECT_EQ(s.status(), 1);
    }
    EXPECT_EQ(term.output(), c.message);
  }
}

// The start-up names the listing, so a page header written before the banner names the program.
TEST_F(Listing, NamedListingHeaderBeforeAnyBanner) {
  heads.title = "T";
  runtime::name_listing("SARPINE");
  Terminal term("");
  runtime::prthed(6);
  const std::string h = lines_of(term.output())[0];
  // The name from name_listing is padded to 8, giving two blanks before "Version".
  EXPECT_EQ(h.substr(67, 25), " SARPINE  Version Linux6 ");
}

TEST_F(Listing, PageHeaderLayout) {
  heads.title = "MY TITLE";
  heads.program_name = "LUNDRIVE";
  heads.version = "Linux6";
  // The header moves the page from 2 to 3 and restarts the line count at 2: the header line and
  // the blank after it.
  headi.page[5] = 2;
  Terminal term("");
  runtime::prthed(6);
  const std::string out = term.output();
  const std::vector<std::string> lines = lines_of(out);
  ASSERT_EQ(lines.size(), 2u) << out;
  const std::string& h = lines[0];
  // Carriage control "1", title field of 66, a 25-character name and version block, a 20-character
  // date, then " Page" and a 4-wide number: 121 in all.
  ASSERT_EQ(h.size(), 1u + 66 + 1 + 8 + 1 + 8 + 6 + 1 + 20 + 1 + 4 + 4) << h;
  EXPECT_EQ(h.substr(0, 1), "1");
  EXPECT_EQ(h.substr(1, 66), "MY TITLE" + std::string(58, ' '));
  EXPECT_EQ(h.substr(67, 25), " LUNDRIVE Version Linux6 ");
  EXPECT_TRUE(is_date20(h.substr(92, 20))) << h.substr(92, 20);
  EXPECT_EQ(h.substr(112), " Page   3");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(headi.page[5], 3);
  EXPECT_EQ(headi.lines[5], 2);
}

TEST_F(Listing, LineCounting) {
  struct Case {
    int before, n, new_page, after, pages;
  };
  // Traced with a page of 60: 59+2=61 overflows, so a header (2 lines) precedes the block and the
  // count becomes 4. 59+1=60 still fits. 0+61 puts the whole block on one new page, giving 63.
  // 99+0 already exceeds the page, so even zero lines start a page, giving 2.
  for (const Case c : {Case{59, 2, 1, 4, 1}, Case{59, 1, 0, 60, 0}, Case{0, 60, 0, 60, 0},
                       Case{0, 61, 1, 63, 1}, Case{99, 0, 1, 2, 1}}) {
    headi = runtime::Headi{};
    headi.page_length = 60;
    headi.lines[5] = c.before;
    Terminal term("");
    int new_page = -1;
    runtime::lncount(6, c.n, new_page);
    EXPECT_EQ(new_page, c.new_page) << c.before << "+" << c.n;
    EXPECT_EQ(headi.lines[5], c.after) << c.before << "+" << c.n;
    EXPECT_EQ(headi.page[5], c.pages);
    // A new page shows as the carriage-control "1" at the start of the output.
    EXPECT_EQ(term.output().substr(0, 1), c.new_page ? "1" : "");
  }
}

// Units 100 and 0 have no counters, so both routines stop the run.
TEST_F(Listing, UnitWithoutCountersIsRefused) {
  Terminal term("");
  int new_page = 0;
  EXPECT_THROW(runtime::lncount(100, 1, new_page), runtime::Stop);
  EXPECT_THROW(runtime::prthed(0), runtime::Stop);
}

TEST_F(Listing, Dates) {
  EXPECT_TRUE(is_date20(runtime::zldate())) << runtime::zldate();
  EXPECT_EQ(runtime::prgvrsn(), "Linux6");
  // The fixture's program file does not exist, so the load date is blank.
  EXPECT_EQ(runtime::loadate(), std::string(24, ' '));

  testsupport::ScratchDir dir;
  const std::string file = (dir.path() / "prog").string();
  testsupport::write_file(file, "x");
  const struct timeval times[2] = {{365 * 86400, 0}, {365 * 86400, 0}};  // 1971-01-01 00:00:00 UTC
  ASSERT_EQ(::utimes(file.c_str(), times), 0);
  // TZ=UTC makes the ctime text midnight; tzset makes the C library read the new TZ.
  EnvSetting tz("TZ", "UTC");
  ::tzset();
  set_program_file(file);
  EXPECT_EQ(runtime::loadate(), "Fri Jan  1 00:00:00 1971");
  // A program file that cannot be found gives blanks again.
  set_program_file("prog-not-here");
  EXPECT_EQ(runtime::loadate(), std::string(24, ' '));
  ::tzset();
}

}  // namespace
