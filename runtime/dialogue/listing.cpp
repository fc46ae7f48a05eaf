/*
 * Writes a program's listing: the boxed start-up banner, page headers and line counts kept per
 * output unit. The globals heads and headi hold the header texts and the per-unit page and line
 * counters. prognam sets the name, version and page length, writes the banner and counts its lines
 * through lncount. lncount starts a new page through prthed whenever the counted lines would pass
 * the page length, and prthed resets that unit's count to the two lines of its header. Every write
 * goes through put, which hands a failing status to flgchk.
 */
#include "runtime/dialogue/listing.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <initializer_list>
#include <vector>

#include "runtime/args.h"
#include "runtime/fio.h"
#include "runtime/stop.h"
#include "runtime/files/system.h"
#include "runtime/text.h"
#include "runtime/files/units.h"

namespace runtime {

// Shared state: prognam fills both, prthed reads the texts, and prthed and lncount update the
// per-unit counters.
Heads heads;
Headi headi;

namespace {

constexpr int kDefaultPageLength = 60;
constexpr int kMinBoxWidth = 39;
constexpr int kMaxBoxWidth = 75;
constexpr std::size_t kMaxPartLength = 76;
constexpr int kCreditWidth = 63;

// The credit block: three lines, a line holding only its bars, one more line.
constexpr std::string_view kCredits[4] = {
    "ZELM: programs for crystal-structure analysis",
    "from powder and single-crystal diffraction data",
    "built on the ZELM run-time and crystallographic libraries",
    "Provided as is, without warranty of any kind",
};

// Cuts text to length or pads it with blanks, so the result is exactly length characters:
// fitted("Linux6", 8) gives "Linux6  ".
std::string fitted(std::string_view text, std::size_t length) {
  std::string s(text.substr(0, length));
  s.resize(length, ' ');
  return s;
}

// Builds a run-time format from its pieces; a skip of n <= 0 columns is left out.
class FormatText {
 public:
  // skip(3).text(2).next_record() builds "(3X,A,A,/)"; a centring gap that works out to zero or
  // less adds no piece at all.
  FormatText& skip(int n) {
    if (n > 0) add(std::to_string(n) + "X");
    return *this;
  }
  FormatText& text(int count = 1) {
    for (int i = 0; i < count; ++i) add("A");
    return *this;
  }
  FormatText& next_record() {
    add("/");
    return *this;
  }
  std::string str() const { return "(" + body_ + ")"; }

 private:
  void add(const std::string& piece) {
    if (!body_.empty()) body_ += ",";
    body_ += piece;
  }
  std::string body_;
};

// Units outside 1..99 have no counters, so the run stops with a failure instead of indexing past
// the table; unit 1 maps to element 0.
int& counter(std::array<int, kListingUnits>& table, int unit) {
  if (unit < 1 || unit > kListingUnits) {
    write_unit(kUnitOut, "(A,I0,A)", {" *** ERROR - Unit ", unit, " has no listing page counters ***"});
    stop("", kStopFailed);
  }
  return table[static_cast<std::size_t>(unit - 1)];
}

// A status other than kIoOk goes to flgchk with the unit; nothing is returned to the caller.
void put(int unit, const std::string& format, std::initializer_list<OutItem> items) {
  const int st = write_unit(unit, format, items);
  if (st != kIoOk) flgchk(st, unit);
}

int read_page_length() {
  std::string value(3, ' ');
  // When zlgetenv reports 0 the page is 60 lines; otherwise only the first two characters are
  // read, as an I2 field.
  if (zlgetenv("LENPAGE", value) == 0) return kDefaultPageLength;
  const std::string first = value.substr(0, 2);
  int length = 0;
  if (read_format("(I2)", first, {length}) != kIoOk) {
    // The text comes from outside the program: the message names the variable and its whole value.
    value.assign(80, ' ');
    zlgetenv("LENPAGE", value);
    write_unit(kUnitOut, "(5A)",
               {" *** ERROR - Cannot read \"", first, "\" of the environment variable LENPAGE=\"",
                rtrim(value), "\" with the format (I2) ***"});
    stop("", kStopFailed);
  }
  return length;
}

std::string ctime_text(std::time_t t) {
  char buffer[32] = {};
  // ctime_r writes 24 characters of date and time followed by a newline; fitted keeps the 24 and
  // drops the newline. A failed conversion gives 24 blanks, the same width.
  if (!ctime_r(&t, buffer)) return std::string(24, ' ');
  return fitted(buffer, 24);
}

}  // namespace

std::string prgvrsn() {
  return "Linux6";
}

std::string zldate() {
  // Characters 4 to 23 of the ctime text leave out the weekday and its blank.
  return ctime_text(std::time(nullptr)).substr(4, 20);
}

std::string loadate() {
  const std::string program = getarg(0);
  struct stat info {};
  // An empty argument 0 or a failed stat gives 24 blanks, so the banner's date field keeps its
  // width.
  if (program.empty() || ::stat(program.c_str(), &info) != 0) return std::string(24, ' ');
  return ctime_text(info.st_mtime);
}

void name_listing(std::string_view program) {
  heads.program_name = fitted(program, 8);
  heads.version = fitted(prgvrsn(), 6);
}

void prognam(int unit, std::string_view program, std::string_view description) {
  name_listing(program);
  headi.page_length = read_page_length();
  const std::string date = loadate();

  // Each '|' ends a part: "a|b" gives "a" and "b", "a|" gives "a" and an empty part, and a
  // description with no bar is a single part.
  std::vector<std::string_view> parts;
  for (std::string_view rest = description;;) {
    const std::size_t bar = rest.find('|');
    parts.push_back(rest.substr(0, bar));
    if (bar == std::string_view::npos) break;
    rest.remove_prefix(bar + 1);
  }
  int width = 0;
  for (const std::string_view p : parts) width = std::max(width, static_cast<int>(p.size()));
  // The box is as wide as the longest part, held to 39..75 columns; indent is (77 - width) / 2
  // blanks, so width 39 gives 19 and width 75 gives 1.
  width = std::clamp(width, kMinBoxWidth, kMaxBoxWidth);
  const int indent = (77 - width) / 2;
  const std::string border(static_cast<std::size_t>(width + 2), '-');
  int new_page = 0;

  const int n = static_cast<int>(program.size());
  // l1 and l2 centre the n + 23 characters of "Program ", the name, " Version " and the
  // six-character version in width + 2 columns: width 39 and a name of 6 give l1 = 6, l2 = 6, and
  // 6 + 29 + 6 = 41.
  const int l1 = (width - n - 24) / 2 + 2;
  const int l2 = width - l1 - n - 21;
  put(unit,
      FormatText()
          .next_record()
          .skip(indent)
          .text(3)
          .next_record()
          .skip(indent)
          .text()
          .skip(l1)
          .text(4)
          .skip(l2)
          .text()
          .str(),
      {"|", border, "|", "|", "Program ", program, " Version ", heads.version, "|"});

  for (const std::string_view whole : parts) {
    const std::string_view part = whole.substr(0, kMaxPartLength);
    const int m = static_cast<int>(part.size());
    // p1 and p2 centre a part of m characters in width + 2 columns, the odd blank going left:
    // width 39 and m = 10 give p1 = 16 and p2 = 15. Each part's line is counted before it is
    // written, so a page break comes ahead of it.
    const int p1 = (width - m + 1) / 2 + 1;
    const int p2 = width + 2 - p1 - m;
    lncount(unit, 1, new_page);
    put(unit, FormatText().skip(indent).text().skip(p1).text().skip(p2).text().str(), {"|", part, "|"});
  }

  // d1 and d2 centre the 39 characters of "Distributed on " and the 24-character date; at width 39
  // both are 1.
  const int d1 = (width - 39) / 2 + 1;
  const int d2 = width - d1 - 37;
  put(unit,
      FormatText()
          .skip(indent)
          .text()
          .skip(d1)
          .text(2)
          .skip(d2)
          .text()
          .next_record()
          .skip(indent)
          .text(3)
          .str(),
      {"|", "Distributed on ", date, "|", "|", border, "|"});
  // The lines of the two box writes around the parts are counted here, only after both have been
  // written.
  lncount(unit, 6, new_page);

  // The credit block: its own fixed frame of 63 columns between bars, 8 blanks in.
  const std::string rule(kCreditWidth, '-');
  const std::string empty(kCreditWidth, ' ');
  std::vector<std::string> lines;
  for (const std::string_view c : kCredits) {
    const int m = static_cast<int>(c.size());
    // Each credit line is centred in 63 columns, the odd blank going right, then resized to
    // exactly 63 so the closing bar lines up.
    const int left = (kCreditWidth - m) / 2;
    lines.push_back(fmt(FormatText().skip(left).text().skip(kCreditWidth - m - left).str(), {c}));
    lines.back().resize(kCreditWidth, ' ');
  }
  // A blank record, then seven rows of 8 blanks, a bar, 63 columns and a bar: the rule, three
  // credit lines, the empty line, the last credit line and the rule. The lncount of 8 below counts
  // all eight records.
  put(unit, "(/,7(8X,3A,/))", {"|", rule, "|",   "|", lines[0], "|",      "|", lines[1], "|",  "|", lines[2],
                               "|", "|",  empty, "|", "|",      lines[3], "|", "|",      rule, "|"});
  lncount(unit, 8, new_page);
}

void prthed(int unit) {
  int& page = counter(headi.page, unit);
  int& lines = counter(headi.lines, unit);
  ++page;
  // The new page starts with two counted lines, the header and the blank record after it.
  lines = 2;
  put(unit, "(A,A,1X,A,1X,'Version ',A,1X,A,1X,'Page',I4,/)",
      {"1", fitted(heads.title, 66), fitted(heads.program_name, 8), fitted(heads.version, 6), zldate(),
       page});
}

void lncount(int unit, int n, int& new_page) {
  new_page = 0;
  // The check comes before counting: with 60 lines per page and 58 counted, n = 3 gives 61 > 60,
  // so a header is written and the count becomes 2 + 3 = 5; n = 2 reaches exactly 60 and stays on
  // the page.
  if (counter(headi.lines, unit) + n > headi.page_length) {
    prthed(unit);
    new_page = 1;
  }
  counter(headi.lines, unit) += n;
}

}  // namespace runtime
