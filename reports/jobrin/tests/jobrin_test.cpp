// JOBRIN end to end: profile files written here word by word, the program run with scripted answers,
// every listed row read back against the words of the file.
#include "reports/jobrin/jobrin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"

namespace {

struct Point {
  int code;
  float position, observed, calculated, incident, background, weight, width;
  int first, last;
};

// Point j of a test profile: codes cycle through none, no reflection, excluded, excluded + phase 2,
// phase 3; the other words tell the point's number.
Point make_point(int j, float position) {
  static const int codes[] = {0, 1, 2, 2 | 8, 16};
  const float f = static_cast<float>(j);
  return {codes[j % 5], position, 10.5f * f, 9.25f * f, 1.0f + f, 0.5f * f, 1e-3f * f, 0.25f, j, j + 2};
}

void put_word(std::string& out, std::uint32_t u) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>(u >> (8 * k) & 0xff));
}
void put_int(std::string& out, int v) {
  put_word(out, static_cast<std::uint32_t>(v));
}
void put_real(std::string& out, float v) {
  std::uint32_t u;
  std::memcpy(&u, &v, 4);
  put_word(out, u);
}

// A profile file: 14 points of 9 little-endian words in each 512-byte record.
std::string profile_bytes(const std::vector<Point>& points) {
  std::string out;
  for (std::size_t r = 0; r < points.size(); r += 14) {
    std::string rec;
    for (std::size_t j = r; j < std::min(points.size(), r + 14); ++j) {
      const Point& p = points[j];
      put_int(rec, p.code);
      for (float v : {p.position, p.observed, p.calculated, p.incident, p.background, p.weight, p.width}) {
        put_real(rec, v);
      }
      put_int(rec, p.last * 16384 + p.first);
    }
    rec.resize(512, '\0');
    out += rec;
  }
  return out;
}

std::string rec(std::string key, const std::string& value) {
  key.resize(12, ' ');
  return key + value;
}

std::string chans(int n) {
  std::ostringstream s;
  s.width(10);
  s << 0;
  s.width(10);
  s << 1;
  s.width(10);
  s << n;
  return s.str();
}

// Histogram 1 constant wavelength (40 points), 2 time of flight (3), 3 energy dispersive (2), 4 of an
// unknown kind (2), 5 without a profile file.
class Jobrin : public ::testing::Test {
 protected:
  void SetUp() override {
    exp_ = testsupport::keyed_file(
        {rec("     VERSION", "    6"), rec("      DESCR", "  Profile listing test"),
         rec(" EXPR  NHST", "    5"), rec(" EXPR  HTYP1", "  PXC  PNT  PXE  PXQ  PXC "),
         rec("HST  1 CHANS", chans(40)), rec("HST  2 CHANS", chans(3)), rec("HST  3 CHANS", chans(2)),
         rec("HST  4 CHANS", chans(2)), rec("HST  5 CHANS", chans(2)),
         rec("ZZZZZZZZZZZZ", "  Last EXP file record")});
    testsupport::write_file(dir_.path() / "T.EXP", exp_);
    for (int j = 1; j <= 40; ++j) cw_.push_back(make_point(j, 2500.0f + 10.0f * static_cast<float>(j)));
    for (int j = 1; j <= 3; ++j) tof_.push_back(make_point(j, 1000.0f * static_cast<float>(j) + 0.5f));
    for (int j = 1; j <= 2; ++j) ed_.push_back(make_point(j, 20.0f + static_cast<float>(j)));
    testsupport::write_file(dir_.path() / "T.P01", profile_bytes(cw_));
    testsupport::write_file(dir_.path() / "T.P02", profile_bytes(tof_));
    testsupport::write_file(dir_.path() / "T.P03", profile_bytes(ed_));
    testsupport::write_file(dir_.path() / "T.P04", profile_bytes(ed_));
  }
  testsupport::RunResult run(const std::string& input) {
    auto r = testsupport::run(JOBRIN_PROGRAM, {"T"}, input, dir_.path());
    // The experiment and the profile files are only read.
    EXPECT_EQ(testsupport::read_file(dir_.path() / "T.EXP"), exp_);
    EXPECT_EQ(testsupport::read_file(dir_.path() / "T.P01"), profile_bytes(cw_));
    return r;
  }
  testsupport::ScratchDir dir_;
  std::string exp_;
  std::vector<Point> cw_, tof_, ed_;
};

// The rows of a listing: lines that begin with a point number in columns 2-6.
std::vector<std::string> rows(const std::string& text, std::size_t from = 0,
                              std::size_t to = std::string::npos) {
  std::vector<std::string> out;
  std::istringstream in(text.substr(from, to == std::string::npos ? std::string::npos : to - from));
  std::string line;
  while (std::getline(in, line)) {
    static const std::regex row(R"(^ [ 0-9]{4}[0-9] [.BE1-9] .*)");
    if (std::regex_match(line, row)) {
      out.push_back(line);
    }
  }
  return out;
}

// A row read back: number, code, position and the numbers after it agree with the point as stored
// (position divided by the unit's divisor) to the printed precision.
void expect_row(const std::string& row, const Point& p, float divisor, int j) {
  std::istringstream in(row);
  int number;
  std::string code;
  double pos, obs, cal, inc, bkg, wt, wd;
  int first, last;
  in >> number >> code >> pos >> obs >> cal >> inc >> bkg >> wt >> wd >> first >> last;
  ASSERT_FALSE(in.fail()) << row;
  EXPECT_EQ(number, j);
  EXPECT_EQ(code, std::string(1, reports::point_code(p.code)));
  const auto near = [&](double got, double want, double rel) {
    EXPECT_NEAR(got, want, rel * std::fabs(want) + 1e-9) << row;
  };
  near(pos, p.position / divisor, 1e-5);
  near(obs, p.observed, 5e-3);
  near(cal, p.calculated, 5e-3);
  near(inc, p.incident, 5e-3);
  near(bkg, p.background, 5e-3);
  near(wt, p.weight, 5e-3);
  near(wd, p.width, 1e-3);
  EXPECT_EQ(first, p.first);
  EXPECT_EQ(last, p.last);
}

TEST(JobrinCodes, PeakOfTheHighestPhaseWins) {
  struct Case {
    int code;
    char want;
  } cases[] = {{0, '.'},     {1, 'B'},     {2, 'E'},        {3, 'B'},
               {2 | 8, '2'}, {1 | 4, '1'}, {4 | 1024, '9'}, {32768, '.'}};
  for (const auto& c : cases) EXPECT_EQ(reports::point_code(c.code), c.want) << c.code;
}

TEST_F(Jobrin, OnlineRangesCountsAndNextTwenty) {
  // 1..5 (a count), then '/' (the next 20: 6..25), then 100 past the end from 30 (cut to 40), then
  // start 10 with 5 (a count: 10..14), with 30 (a last point: 10..30) and with 20 typed (a last point
  // too: 10..20), then time of flight 1..3.
  const auto r = run("O\n1\n1 5\n/\n30 100\n10 5\n10 30\n10 20\n0\n2\n1\n3\n0\n0\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const auto got = rows(r.out);
  std::vector<int> want;
  for (int j = 1; j <= 5; ++j) want.push_back(j);
  for (int j = 6; j <= 25; ++j) want.push_back(j);
  for (int j = 30; j <= 40; ++j) want.push_back(j);
  for (int j = 10; j <= 14; ++j) want.push_back(j);
  for (int j = 10; j <= 30; ++j) want.push_back(j);
  for (int j = 10; j <= 20; ++j) want.push_back(j);
  const std::size_t ncw = want.size();
  for (int j = 1; j <= 3; ++j) want.push_back(j);
  ASSERT_EQ(got.size(), want.size()) << r.out;
  for (std::size_t i = 0; i < got.size(); ++i) {
    const bool cw = i < ncw;
    const Point& p = cw ? cw_[want[i] - 1] : tof_[want[i] - 1];
    expect_row(got[i], p, cw ? 100.0f : 1000.0f, want[i]);
  }
  // A stored 2510 centidegrees prints as 25.100 in an F8.3 field; microseconds as milliseconds.
  EXPECT_EQ(got[0].substr(0, 16), "     1 B  25.100");
  EXPECT_EQ(got[ncw].substr(0, 16), "     1 B  1.0005");
  EXPECT_NE(r.out.find(" RecNo Code Theta  I(obs)    I(cal)   Incdnt      BkGnd    Weight   Chwdt   Rf1   Rf2\n"),
            std::string::npos);
  EXPECT_NE(r.out.find(" RecNo Code  Time  I(obs)    I(cal)   Incdnt      BkGnd    Weight   Chwdt   Rf1   Rf2\n"),
            std::string::npos);
}

TEST_F(Jobrin, HelpThenWholeProfilesIntoTheListing) {
  const auto r = run("?\nL\n1\n2\n3\n0\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(" The output options are\n  L - Copy the entire profile to the .LST file\n"
                       "  O - List selected portions of the profile online\n"),
            std::string::npos);
  const std::string lst = testsupport::read_file(dir_.path() / "T.LST");
  const auto got = rows(lst);
  ASSERT_EQ(got.size(), 45u) << lst;
  for (int j = 1; j <= 40; ++j) expect_row(got[j - 1], cw_[j - 1], 100.0f, j);
  for (int j = 1; j <= 3; ++j) expect_row(got[39 + j], tof_[j - 1], 1000.0f, j);
  for (int j = 1; j <= 2; ++j) expect_row(got[42 + j], ed_[j - 1], 1.0f, j);
  EXPECT_EQ(
      got[0],
      "     1 B  25.10000  10.500      9.2500      2.0000     0.50000     1.00000E-03  0.2500     1     3");
  // Each histogram starts a new page whose header precedes the rows; pages never pass their length.
  for (const char* head :
       {" RecNo Code Theta    I(obs)", " RecNo Code  Time    I(obs)", " RecNo Code keV      I(obs)"}) {
    const auto at = lst.find(head);
    ASSERT_NE(at, std::string::npos) << head;
    EXPECT_EQ(lst.substr(lst.rfind("Page", at) - 0, 4), "Page");
  }
  std::istringstream in(lst);
  std::string line;
  int on_page = 0, longest = 0;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '1') on_page = 0;
    longest = std::max(longest, ++on_page);
  }
  EXPECT_LE(longest, 60);
}

// Reflection numbers of four and five digits (the packed word holds up to 16383) keep a blank before
// them online and in the listing.
TEST_F(Jobrin, LargeReflectionNumbersAreSeparated) {
  std::vector<Point> wide = cw_;
  wide[0].first = 1234;
  wide[0].last = 16383;
  wide[1].first = 12345;
  wide[1].last = 12346;
  testsupport::write_file(dir_.path() / "T.P01", profile_bytes(wide));
  const auto online = testsupport::run(JOBRIN_PROGRAM, {"T"}, "O\n1\n1 2\n0\n0\n", dir_.path());
  ASSERT_EQ(online.status, 0) << online.err;
  const auto listed = testsupport::run(JOBRIN_PROGRAM, {"T"}, "L\n1\n0\n", dir_.path());
  ASSERT_EQ(listed.status, 0) << listed.err;
  for (const auto& got : {rows(online.out), rows(testsupport::read_file(dir_.path() / "T.LST"))}) {
    ASSERT_GE(got.size(), 2u);
    for (int j = 1; j <= 2; ++j) expect_row(got[static_cast<std::size_t>(j - 1)], wide[static_cast<std::size_t>(j - 1)], 100.0f, j);
  }
  EXPECT_NE(online.out.find("  0.25  1234 16383\n"), std::string::npos) << online.out;
}

TEST_F(Jobrin, UnknownKindFirstListsPositionsAsStored) {
  const auto r = run("O\n4\n1 2\n0\n0\n");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto got = rows(r.out);
  ASSERT_EQ(got.size(), 2u);
  for (int j = 1; j <= 2; ++j) expect_row(got[j - 1], ed_[j - 1], 1.0f, j);
  EXPECT_NE(r.out.find(" RecNo Code        I(obs)"), std::string::npos);
}

// Starts and counts at the largest integer list nothing past the profile and never wrap around: the
// start after them is the point after the profile's last, which "/" keeps.
TEST_F(Jobrin, RangesAtTheLargestIntegerListNothing) {
  const auto r = run("O\n1\n2147483647 5\n2147483647 /\n2147483647 2147483647\n/\n0\n0\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(rows(r.out).empty()) << r.out;
}

TEST_F(Jobrin, MissingProfileFileOrInputStops) {
  const auto missing = run("O\n5\n");
  EXPECT_EQ(missing.status, 1);
  const auto ended = run("O\n1\n");
  EXPECT_EQ(ended.status, 1);
}

}  // namespace
