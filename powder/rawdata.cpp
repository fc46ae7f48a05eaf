/*
 * Reads raw powder data files. opnraw asks for the file and opens it. readhst walks the header
 * records to the requested bank and sets up that bank's channel binning, either a time map read
 * from the file or a binning built from the header's coefficients. It then pulls each point
 * through getrawpt and scales it to one counter and, for time-of-flight data, to unit channel
 * width. getrawpt keeps the current data record and a restart flag in one file-level state, and
 * rereads a record only at a record's first point or after a restart; readhst restarts it and then
 * asks for points 1 to nchan in turn. extrbnk parses each header record, and hdrerr reports one
 * that it cannot parse.
 */
#include "powder/rawdata.h"

#include <algorithm>
#include <cmath>

#include "powder/timemap.h"
#include "runtime/records/compact.h"
#include "runtime/dialogue/dialogue.h"
#include "runtime/fio.h"
#include "runtime/numparse.h"
#include "runtime/stop.h"
#include "runtime/files/system.h"
#include "runtime/text.h"
#include "runtime/files/units.h"

namespace powder {

namespace {

constexpr int kOut = runtime::kUnitOut;
const char kBell[] = "\a";

// True for an empty view as well as for an all-blank one.
bool blank(std::string_view s) {
  return s.find_first_not_of(' ') == std::string_view::npos;
}

// The text up to its first blank.
std::string first_word(std::string_view s) {
  // find returns npos when there is no blank, and min then takes the whole text; "abc def" gives
  // "abc".
  return std::string(s.substr(0, std::min(s.find(' '), s.size())));
}

// One record of a raw file (80 characters); fatal unless it reads or the file ends.
int read_line80(int unit, int rec, std::string& line) {
  // The line is blank-filled first, so a short record reads as 80 characters padded with blanks.
  line.assign(80, ' ');
  const int st =
      runtime::read_rec(unit, rec, runtime::Format::cached("(A80)"), std::array<runtime::InItem, 1>{line});
  // End of file goes back to the caller, and readhst uses it to learn that no bank is left. Any
  // other status goes to flgchk.
  if (st != runtime::kIoOk && st != runtime::kIoEnd) runtime::flgchk(st, unit);
  return st;
}

// The state getrawpt keeps between calls: the data record in hand and the restart flag.
struct RawPointState {
  // Starts true, so the first call reads a record whatever slot it asks for.
  bool restart = true;
  // STD layout only: the counter number of each of the record's ten points.
  int counters[10] = {};
  float values[10] = {};  // STD counts; ESD intensity, deviation pairs; ALT position, intensity, deviation
  // ALT layout only: the deviations and the raw positions of the record's four points, before the
  // division by 32.
  float deviations[4] = {};
  float positions[4] = {};
};
// Shared by every getrawpt call, so moving from one bank to another needs the restart call (point
// 0) between them.
RawPointState raw_state;

// An ESD record holds five (intensity, deviation) pairs in ten fields, an ALT record four
// triplets, and an STD record ten (counter, count) pairs. Any layout other than ESD or ALT is read
// as STD.
int points_per_record(std::string_view layout) {
  if (layout.substr(0, 3) == "ESD") return 5;
  if (layout.substr(0, 3) == "ALT") return 4;
  return 10;
}

// Fills raw_state from data record rec in the layout's format. Each branch looks up its format
// once, on first use, through a function static. Only the fields of the layout being read are
// refreshed; the others keep their earlier values.
void read_data_record(int unit, std::string_view layout, int rec) {
  RawPointState& s = raw_state;
  int st = runtime::kIoOk;
  if (layout.substr(0, 3) == "ESD") {
    static const runtime::Format& f = runtime::Format::cached("(10F8.0)");
    std::array<runtime::InItem, 10> items{s.values[0], s.values[1], s.values[2], s.values[3], s.values[4],
                                          s.values[5], s.values[6], s.values[7], s.values[8], s.values[9]};
    st = runtime::read_rec(unit, rec, f, items);
  } else if (layout.substr(0, 3) == "ALT") {
    static const runtime::Format& f = runtime::Format::cached("(4(F8.0,F7.4,F5.4))");
    std::array<runtime::InItem, 12> items{s.positions[0],  s.values[0],     s.deviations[0], s.positions[1],
                                          s.values[1],     s.deviations[1], s.positions[2],  s.values[2],
                                          s.deviations[2], s.positions[3],  s.values[3],     s.deviations[3]};
    st = runtime::read_rec(unit, rec, f, items);
  } else {
    static const runtime::Format& f = runtime::Format::cached("(10(I2,F6.0))");
    std::array<runtime::InItem, 20> items{s.counters[0], s.values[0], s.counters[1], s.values[1],
                                          s.counters[2], s.values[2], s.counters[3], s.values[3],
                                          s.counters[4], s.values[4], s.counters[5], s.values[5],
                                          s.counters[6], s.values[6], s.counters[7], s.values[7],
                                          s.counters[8], s.values[8], s.counters[9], s.values[9]};
    st = runtime::read_rec(unit, rec, f, items);
  }
  if (st != runtime::kIoOk) {
    // A bank whose data records are missing or unreadable cannot be imported.
    runtime::write_unit(kOut, "(A,I5)", {" The record requested was ", rec});
    runtime::flgchk(st, unit);
  }
}

// The position of the first point of the ALT record rec (the point after the last of the record before).
float first_alt_position(int unit, int rec) {
  // Reads only the first triplet. Its position is divided by 32, as getrawpt divides the positions
  // it holds, so the width of a record's last point compares like with like.
  float t = 0, y = 0, s = 0;
  const int st = runtime::read_rec(unit, rec, "(F8.0,F7.4,F5.4)", {t, y, s});
  if (st != runtime::kIoOk) {
    runtime::write_unit(kOut, "(A,I5)", {" The record requested was ", rec});
    runtime::flgchk(st, unit);
  }
  return t / 32.0f;
}

// A header number as an integer (its integer part); false when it is not a number an int holds.
bool header_int(float v, int& out) {
  // Both comparisons fail for NaN, so a NaN field is refused. A value in range is truncated toward
  // zero: 7.9 gives 7 and -7.9 gives -7.
  if (!(v > -2147483649.0f && v < 2147483648.0f)) return false;
  out = static_cast<int>(v);
  return true;
}

}  // namespace

// A function-local static, so the default lasts the whole run.
std::string& opnraw_default() {
  static std::string name;
  return name;
}

void opnraw(int& unit, std::string& name) {
  // Names are handled as 66 blank-padded characters; a longer name is kept as it is.
  if (name.size() < 66) name.resize(66, ' ');
  std::string& dflt = opnraw_default();
  // Set once the user has typed a name. Only then is the header confirmed and the name remembered
  // as the default; a name passed in by the caller opens without the question.
  bool asked = false;
  while (true) {
    while (blank(name)) {
      if (!blank(dflt)) {
        runtime::write_unit(kOut, "(A)", {" Default filename:"});
        runtime::write_unit(kOut, "(2A)", {" ", runtime::rtrim(dflt)});
        runtime::write_unit(kOut, "(A)", {" Enter raw histogram input file name (<?>,$,/,QUIT)"});
      } else {
        runtime::write_unit(kOut, "(A)", {" Enter raw histogram input file name (<?>,$,QUIT)"});
      }
      std::string answer(66, ' ');
      runtime::redtrmc(" ", 0, answer);
      // $ runs a command and then asks again, because the cleared answer leaves the name blank.
      if (answer[0] == '$') {
        runtime::vmsdcl();
        answer.assign(66, ' ');
      } else if (blank(answer) || answer[0] == '?') {
        runtime::write_unit(kOut, "(A)", {" This file must be in standard ZELM powder data format"});
        runtime::write_unit(kOut, "(A)", {"  $    - to enter DCL command"});
        runtime::write_unit(kOut, "(A)", {"  /    - for default (if any)"});
        runtime::write_unit(kOut, "(A)", {"  QUIT - to quit program"});
        answer.assign(66, ' ');
      } else if (answer[0] == '/' && !blank(dflt)) {
        answer = dflt;
      } else if (runtime::rtrim(answer) == "QUIT") {
        runtime::stop("Program stopped in OPNRAW", runtime::kStopFailed);
      }
      name = answer;
      name.resize(66, ' ');
      if (blank(name)) runtime::write_unit(kOut, "(A)", {" *** No file name given ***"});
      asked = true;
    }
    // The file is the name up to its first blank; anything after the blank is ignored.
    const std::string file = first_word(name);
    // A link that leads nowhere (a dangling link, a loop of links) is no missing file: its open below
    // names it and why.
    if (!runtime::name_exists(file)) {
      runtime::write_unit(kOut, "(3A)", {" ***** File ", file, " does not exist *****"});
      name.assign(66, ' ');
      continue;
    }
    runtime::getunit(unit);
    int error = 0;
    runtime::opnda(unit, file, error);
    // A nonzero error sends the user back for another name instead of ending the run.
    if (error != 0) {
      runtime::write_unit(kOut, "(2A)", {" There are problems with ", file});
      runtime::write_unit(kOut, "(A)", {" ***** A new file name is needed *****"});
      // Why, in words: a folder, a socket, a file the user may not read.
      for (const std::string& line : runtime::refusal_in_words(file, error, "read"))
        runtime::write_unit(kOut, "(A)", {line});
      name.assign(66, ' ');
      continue;
    }
    std::string header;
    // Record 1 is the file's title, shown so the user can judge whether this is the right file.
    read_line80(unit, 1, header);
    runtime::write_unit(kOut, "(A)", {" Header on file:"});
    runtime::write_unit(kOut, "(2A)", {" ", header});
    if (asked) {
      std::string answer(1, ' ');
      // The default answer is Y: anything other than N or Q, a blank included, accepts the file.
      runtime::redtrmc("Is this the correct file (<Y>/N/Q)?", 0, answer);
      runtime::upcase(answer);
      if (answer[0] == 'N') {
        // The rejected file is closed before another name is asked for.
        runtime::units().close(unit);
        name.assign(66, ' ');
        continue;
      }
      if (answer[0] == 'Q') runtime::stop("TARVEK aborted", runtime::kStopFailed);
      // Only a confirmed name becomes the default.
      dflt = name;
    }
    return;
  }
}

void extrbnk(std::string_view header, int& number, int& count, int& nrec, std::string& btype,
             std::array<float, 4>& coef, int& status, std::string& layout) {
  // Status stays 1 on every early return below. number, count and nrec are written only after all
  // three parse, but btype and the leading coefficients may already have changed when a later
  // field fails.
  status = 1;
  int pos;
  if (header.substr(0, 4) == "BANK") {
    // The token scan starts past the keyword: at 5 for BANK and at 9 for TIME_MAP.
    pos = 5;
  } else if (header.substr(0, 8) == "TIME_MAP") {
    pos = 9;
  } else {
    return;
  }
  std::string token(runtime::kTermLineLength, ' ');
  int length = 0;
  // The next token as a number; false when it is not one.
  auto number_token = [&](float& v, bool& present) {
    runtime::extract(header, pos, token, length);
    present = length > 0;
    int err = 0;
    v = runtime::sgflotx(token, length, err);
    return err == 0;
  };
  float v[3];
  // The bank number, the point count and the data-record count come first, in that order.
  for (float& x : v) {
    bool present;
    if (!number_token(x, present)) return;
  }
  int n = 0, c = 0, r = 0;
  // The counts must not be negative; the bank number may be any int.
  if (!header_int(v[0], n) || !header_int(v[1], c) || !header_int(v[2], r) || c < 0 || r < 0) return;
  number = n;
  count = c;
  nrec = r;
  runtime::extract(header, pos, token, length);
  btype = token.substr(0, static_cast<std::size_t>(std::min(length, 8)));
  btype.resize(8, ' ');
  // A TIME_MAP binning carries one coefficient, the map number that readhst looks up; other
  // binnings carry up to four. Example: "BANK 2 1000 100 X 10 5 0 0 ESD" gives number 2, count
  // 1000, nrec 100, btype X padded to 8 characters, four coefficients and layout ESD.
  const int ncoef = btype == "TIME_MAP" ? 1 : 4;
  for (int i = 0; i < ncoef; ++i) {
    float x;
    bool present;
    if (!number_token(x, present)) return;
    if (!present) break;
    coef[static_cast<std::size_t>(i)] = x;
  }
  runtime::extract(header, pos, token, length);
  // Only the first three characters decide the layout; any other token, a blank one included,
  // means STD.
  if (token.compare(0, 3, "ALT") == 0)
    layout = "ALT ";
  else if (token.compare(0, 3, "ESD") == 0)
    layout = "ESD ";
  else
    layout = "STD ";
  status = 0;
}

void hdrerr(std::string_view record) {
  // At most 79 characters of the record are echoed.
  std::string rec(record.substr(0, std::min<std::size_t>(79, record.size())));
  runtime::write_unit(kOut, "(A)", {" **** ERROR *****"});
  runtime::write_unit(kOut, "(2A)", {" Translation of the header record failed.", " Record read was"});
  runtime::write_unit(kOut, "(2A)", {" ", rec});
  runtime::write_unit(kOut, "(A)", {" **** ERROR *****"});
  runtime::write_unit(kOut, "(A)", {""});
}

void getrawpt(int unit, std::string_view layout, int first_record, int ich, int nchan, float& position,
              float& intensity, float& variance, float& width, int& counters) {
  RawPointState& s = raw_state;
  // A point of 0 or less only marks the held record as stale; no output changes.
  if (ich <= 0) {
    s.restart = true;
    return;
  }
  const int k = points_per_record(layout);
  // Example for STD (10 points per record): point 13 is slot 2 of record first_record + 1. For
  // ESD, point 7 is slot 1 of first_record + 1, and its pair is in values[2] and values[3].
  const int slot = (ich - 1) % k;  // from 0
  const int rec = first_record + (ich - 1) / k;
  // A record is read at the first point of each record, and after a restart even in mid-record.
  // Between those reads, points must follow in turn from where the last read left off.
  if (slot == 0 || s.restart) {
    read_data_record(unit, layout, rec);
    s.restart = false;
  }
  const std::string_view kind = layout.substr(0, 3);
  if (kind == "ALT") {
    const float y = s.values[slot];
    const float sd = s.deviations[slot];
    position = s.positions[slot] / 32.0f;
    intensity = y;
    // A deviation of zero or less gives variance 1.
    variance = sd > 0.0f ? sd * sd : 1.0f;
    counters = 1;
    // The width is the gap to the next point's position, which comes from the next record when
    // this is the record's last slot. The bank's last point leaves width as the caller passed it.
    if (ich < nchan) {
      const float next = slot < k - 1 ? s.positions[slot + 1] / 32.0f : first_alt_position(unit, rec + 1);
      width = next - position;
    }
    return;
  }
  int st = 0;
  // Positions and widths of STD and ESD points come from cntotof; when it returns a nonzero
  // status, the width falls back to 1.
  cntotof(ich, position, width, st);
  if (st != 0) width = 1.0f;
  if (kind == "ESD") {
    const float y = s.values[2 * slot];
    const float sd = s.values[2 * slot + 1];
    intensity = y;
    // Without a positive deviation, the variance is |y|, or 1 when y is 0; y = -4 with sd = 0
    // gives 4.
    variance = sd > 0.0f ? sd * sd : (y != 0.0f ? std::fabs(y) : 1.0f);
    counters = 1;
  } else {
    // A counter number below 1 counts as 1. The value is scaled up by the counters and, being
    // counts, serves as its own variance; readhst divides back. So value 100 on 4 counters gives
    // 400 and 400 here, then 100 with variance 25 there.
    const int c = std::max(s.counters[slot], 1);
    intensity = s.values[slot] * static_cast<float>(c);
    variance = intensity;
    counters = c;
  }
}

void readhst(int unit, int bank, std::string_view htype, std::string& title, int& npoints,
             std::span<float> position, std::span<float> intensity, std::span<float> variance, int& status) {
  std::string line;
  // Header records start at record 2, or at 3 when record 2 is the instrument-parameter line.
  int first_header = 2;
  if (read_line80(unit, 2, line) == runtime::kIoOk && line.compare(0, 20, "Instrument parameter") == 0)
    first_header = 3;
  std::string file_title;
  read_line80(unit, 1, file_title);

  // Static, because extrbnk overwrites only the coefficients a header gives; the others carry over
  // from earlier headers, including those read in earlier calls.
  static std::array<float, 4> coef{};
  std::string btype(8, ' '), layout(4, ' ');
  int number = 0, nchan = 0, nrec = 0;
  int rec = first_header;
  while (true) {
    // Each pass reads one header. Reaching end of file before the wanted bank means the bank is
    // absent.
    if (read_line80(unit, rec, line) == runtime::kIoEnd) {
      status = kRawNoBank;
      return;
    }
    int hstatus = 0;
    extrbnk(line, number, nchan, nrec, btype, coef, hstatus, layout);
    if (hstatus != 0) {
      hdrerr(line);
      status = kRawBadHeader;
      return;
    }
    // TIME_MAP blocks and other banks are skipped, header and nrec data records together. Once the
    // bank is found, rec is its header and its data begin at rec + 1.
    if (line.compare(0, 4, "BANK") == 0 && number == bank) break;
    rec += nrec + 1;
  }
  const std::size_t capacity = std::min({position.size(), intensity.size(), variance.size()});
  if (static_cast<std::size_t>(nchan) > capacity) {
    runtime::write_unit(kOut, "(A,I3,A,I8,A,I6,A)",
                        {" **** ERROR - Bank", bank, " has", nchan, " points; at most",
                         static_cast<int>(capacity), " can be read"});
    status = kRawUnusable;
    return;
  }

  int st = 0;
  if (btype == "TIME_MAP") {
    int map = 0, end = 0;
    // The map number is the first coefficient; a value no int can hold means map 0.
    if (!header_int(coef[0], map)) map = 0;
    redtmap(unit, first_header, map, end, st);
    if (st != 0) {
      if (st == 2)
        runtime::write_unit(kOut, "(A,I5,A)", {" **** ERROR - Time map", map, " not found in the file"});
      status = kRawUnusable;
      return;
    }
    // A map ending at end handles end - 1 points. For example, end = 1001 with 1200 points keeps
    // 1000 points and drops the last 200.
    if (end - 1 < nchan) {
      runtime::write_unit(kOut, "(2A)", {" ******     WARNING       ******", kBell});
      runtime::write_unit(kOut, "(A)", {" This time map is smaller than the data set"});
      runtime::write_unit(kOut, "(A,I5,A)", {" There are ", nchan, " data points"});
      runtime::write_unit(kOut, "(A,I5,2A)",
                          {" The time map can handle only ", end - 1, " data points", kBell});
      runtime::write_unit(kOut, "(A,I4,2A)",
                          {" The last ", nchan - (end - 1), " points will be ignored", kBell});
      runtime::write_unit(kOut, "(2A)", {" ******     WARNING       ******", kBell});
      nchan = std::max(end - 1, 0);
    }
  } else {
    timemap(btype, coef, nchan, st);
    // ALT points carry their own positions; every other layout needs the binning.
    if (st != 0 && layout != "ALT ") {
      status = kRawUnusable;
      return;
    }
  }

  // The third character of the histogram type marks time of flight; a code shorter than three
  // characters never does.
  const bool tof = htype.size() >= 3 && htype[2] == 'T';
  float pos = 0, y = 0, v = 0, w = 0;
  int counters = 1;
  // Restarts first, so the first point rereads its record instead of using whatever raw_state
  // holds from an earlier walk.
  getrawpt(unit, layout, rec + 1, 0, nchan, pos, y, v, w, counters);
  for (int i = 1; i <= nchan; ++i) {
    getrawpt(unit, layout, rec + 1, i, nchan, pos, y, v, w, counters);
    const float c = static_cast<float>(counters);
    // Back to one counter: intensity is divided by c, variance by c squared.
    y /= c;
    v /= c * c;
    if (tof) {
      // Written as a negated test so that a NaN width is refused as well.
      if (!(w > 0.0f)) {
        runtime::write_unit(
            kOut, "(A,I6,A,I3,A)",
            {" **** ERROR - Point", i, " of bank", bank, " has a width that is not positive"});
        status = kRawUnusable;
        return;
      }
      // Per unit width: y = 50 over w = 5 gives 10, and the variance is divided by 25.
      y /= w;
      v /= w * w;
    }
    const std::size_t j = static_cast<std::size_t>(i - 1);
    position[j] = pos;
    intensity[j] = y;
    variance[j] = v;
  }
  // The title is the first 66 characters of record 1, read before the bank search.
  title = file_title.substr(0, 66);
  npoints = nchan;
  status = kRawOk;
}

}  // namespace powder
