/*
 * Sets up the shared timemapcom binning and converts channels to positions and back through it.
 * timemap builds the segment table for CONS and LOG6 or only stores the coefficients for formula
 * types, and redtmap loads a TIME_MAP table from the raw file. cntotof and toftocn then read
 * btype, bcoef, clock and itmap, so one of the two setup calls must run before any conversion. A
 * failed setup leaves ntmap at 0, so later map-branch conversions report status 1. The "EDS "
 * branch of toftocn also keeps the last converged channel in a function-local static between
 * calls.
 */
#include "powder/timemap.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "powder/rawdata.h"
#include "runtime/fio.h"
#include "runtime/files/system.h"
#include "runtime/trig.h"

namespace powder {

// The one binning every conversion reads. Each timemap or redtmap call overwrites it, and only the
// most recent bank's binning is ever current.
Timemapcom timemapcom;

namespace {

constexpr float kPi = 3.14159265f;
// Caps the fixed-point search in toftocn's "EDS " branch, so a cubic that does not settle cannot
// loop forever.
constexpr int kMaxEdsIterations = 200;
// The farthest a constant-step (CONS) position may lie from 0, in ticks: 2^30 - 1, so that the difference
// of two positions always fits an integer. CONS serves angles (centidegrees) and times of flight
// (microseconds) alike: 107374 units either way, far beyond one turn and beyond the longest flight time.
constexpr long long kMaxConsTicks = (1LL << 30) - 1;

// The integer part (truncation toward zero) of v, when v is a number that an int holds.
bool to_int(double v, int& out) {
  // Written as a negated range test so that NaN fails too. The bounds are one past each int limit,
  // so truncation toward zero still lands inside int; for example -2147483648.9 truncates to
  // INT_MIN.
  if (!(v > -2147483649.0 && v < 2147483648.0)) return false;
  out = static_cast<int>(v);
  return true;
}
// The nearest integer, halves away from zero.
bool to_nearest(double v, int& out) {
  // std::round rounds halves away from zero before the same range test, so 2.5 gives 3 and -2.5
  // gives -3.
  return to_int(std::round(v), out);
}

// Truncates or pads the type to exactly four characters, so "EDS" becomes "EDS " and "TIME_MAP"
// becomes "TIME"; every type comparison below relies on this width.
std::string type4(std::string_view btype) {
  std::string t(btype.substr(0, std::min<std::size_t>(4, btype.size())));
  t.resize(4, ' ');
  return t;
}

void unusable(std::string_view type, int& status) {
  runtime::write_unit(runtime::kUnitOut, "(3A)",
                      {" *** Unusable coefficients for binning scheme: ", type, "  ***"});
  // No binning is current: every conversion reports a channel outside it.
  timemapcom.btype = "    ";
  timemapcom.ntmap = 0;
  status = 1;
}

// The table index of the segment holding channel ch: the last entry whose first channel is at most ch.
int segment_of_channel(int ch) {
  const auto begin = timemapcom.itmap.begin();
  const auto end = begin + timemapcom.ntmap;
  const auto it = std::upper_bound(begin, end, ch, [](int c, const TimeMapEntry& e) { return c < e.first; });
  return static_cast<int>(it - begin) - 1;
}

}  // namespace

// A function-local static: it starts at 0 and lives for the whole run, and only toftocn's "EDS "
// branch reads or changes it.
int& toftocn_eds_channel() {
  static int last = 0;
  return last;
}

void timemap(std::string_view btype, const std::array<float, 4>& coef, int nch, int& status) {
  status = 0;
  Timemapcom& m = timemapcom;
  const std::string type = type4(btype);
  m.btype = type;
  m.bcoef = coef;
  // 100 ns a tick is the default, so 10 ticks make a microsecond (ticks = 1000 / clock in the
  // converters); only CONS changes it.
  m.clock = 100.0f;
  m.itmap.fill(TimeMapEntry{});
  m.ntmap = 0;
  const float b1 = coef[0], b2 = coef[1], b3 = coef[2], b4 = coef[3];

  if (type == "CONS") {
    // At 0.1 ns a tick there are 10000 ticks a unit, which is why the coefficients below are
    // scaled by 10000.
    m.clock = 0.1f;
    int start = 0, width = 0, end = 0;
    // Positions within kMaxConsTicks either way: the differences of two positions in ticks then stay
    // inside an integer (a start of -200000 centidegrees is -2E9 ticks).
    if (!to_int(b1 * 10000.0f, start) || !to_int(b2 * 10000.0f, width) ||
        !to_int((b1 + b2 * static_cast<float>(nch + 1)) * 10000.0f, end) || width <= 0 ||
        std::abs(static_cast<long long>(start)) > kMaxConsTicks ||
        std::abs(static_cast<long long>(end)) > kMaxConsTicks)
      return unusable(type, status);
    // Two entries: channel 1 at the start, and an end marker at channel nch+1. For b1 = 10, b2 =
    // 0.5 and nch = 100 they are {1, 100000, 5000} and {101, 605000, 5000}.
    m.itmap[0] = {1, start, width};
    m.itmap[1] = {nch + 1, end, width};
    m.ntmap = 2;
  } else if (type == "LOG6") {
    int divisor = 0;
    // The factor is matched by exact float equality, so only those two literal values are
    // accepted.
    if (b2 == 102.4f) {
      divisor = 1024;
    } else if (b2 == 409.6f) {
      divisor = 4096;
    } else {
      runtime::write_unit(runtime::kUnitOut, "(2A,1P,E9.2,A)",
                          {"  ***  Unrecognized lograthimic factor for ", "Model 6 clock: ", b2, "  ***"});
      status = 1;
      return;
    }
    int t0 = 0;
    // 10 * b1 turns microseconds into 100 ns ticks; a negative start is refused.
    if (!to_int(10.0f * b1, t0) || t0 < 0) return unusable(type, status);
    std::int64_t t = t0;
    // Each channel's width in ticks grows with the time reached, t / divisor + 1, so the table
    // gets a new segment each time the width steps up.
    std::int64_t w = t / divisor + 1;
    std::int64_t c = w;
    int n = 0;
    // The first segment's first channel and its width are both t0 / divisor + 1.
    m.itmap[n++] = {static_cast<int>(w), static_cast<int>(t), static_cast<int>(w)};
    bool appended = false;
    while (c <= nch) {
      t += w;
      const std::int64_t j = t / divisor + 1;
      ++c;
      appended = false;
      if (j > c) {
        ++c;
        w = c;
        // When the table is full the loop stops with status 1, but ntmap is still set to the
        // entries already written, so the partial table stays in use.
        if (n == kMaxTimeMapEntries) {
          runtime::write_unit(runtime::kUnitOut, "(A)",
                              {" *** The LOG6 time map needs more segments than the table holds  ***"});
          status = 1;
          break;
        }
        m.itmap[n++] = {static_cast<int>(c), static_cast<int>(t), static_cast<int>(w)};
        appended = true;
      }
      if (t > 2000000000) return unusable(type, status);  // beyond what the table's ticks hold
    }
    // Closes the table with an end entry at the final channel and time, unless the last loop step
    // has just appended one.
    if (!appended && n < kMaxTimeMapEntries)
      m.itmap[n++] = {static_cast<int>(c), static_cast<int>(t), static_cast<int>(w)};
    m.ntmap = n;
  } else if (type == "SLOG") {
    // Each formula type only checks its coefficients here: a zero that a cntotof or toftocn
    // formula divides by, or a non-positive value that one takes a log of. Nothing is tabulated
    // for these types.
    if (!(b1 > 0.0f) || b3 == 0.0f) return unusable(type, status);
  } else if (type == "RALF") {
    if (b2 == 0.0f || !(b3 > 0.0f) || b4 == 0.0f) return unusable(type, status);
  } else if (type == "LPSD") {
    if (b3 == 0.0f) return unusable(type, status);
  } else if (type == "CONQ" || type == "COND") {
    if (b2 == 0.0f || b3 == 0.0f) return unusable(type, status);
  } else if (type == "EDS ") {
    if (b2 == 0.0f) return unusable(type, status);
  } else {
    // btype keeps the unknown type while ntmap is 0, so both converters fall into their map branch
    // and report status 1.
    runtime::write_unit(runtime::kUnitOut, "(3A)", {" *** Unrecognized binning scheme: ", type, "  ***"});
    status = 1;
  }
}

// Headers are visited in order. Each one parsed by extrbnk gives nrec, and the next header lies
// nrec + 1 records further on.
void redtmap(int unit, int first_header, int map_number, int& end_channel, int& status) {
  Timemapcom& m = timemapcom;
  std::array<float, 4> coef{};
  int rec = first_header;
  int nval = 0, nrec = 0;
  while (true) {
    std::string line(80, ' ');
    const int st = runtime::read_rec(unit, rec, "(A80)", {line});
    // Reaching the end of the file before a matching TIME_MAP header means no such map exists
    // (status 2).
    if (st == runtime::kIoEnd) {
      status = 2;
      return;
    }
    if (st != runtime::kIoOk) runtime::flgchk(st, unit);
    int number = 0, hstatus = 0;
    std::string btype(8, ' '), layout(4, ' ');
    extrbnk(line, number, nval, nrec, btype, coef, hstatus, layout);
    if (hstatus != 0) {
      hdrerr(line);
      status = 1;
      return;
    }
    if (line.compare(0, 8, "TIME_MAP") == 0 && number == map_number) break;
    rec += nrec + 1;
  }

  // The data holds nseg triples (first channel, start tick, width) plus one final end time. Up to
  // kMaxTimeMapEntries - 1 segments are allowed so that the end marker still fits, which gives the
  // 4 to 3070 values the message names.
  const int nseg = nval / 3;
  if (nseg < 1 || nseg > kMaxTimeMapEntries - 1) {
    runtime::write_unit(runtime::kUnitOut, "(A,I5,A,I8,A)",
                        {" *** Time map", map_number, " has", nval, " values: it needs 4 to 3070  ***"});
    m.ntmap = 0;
    status = 1;
    return;
  }
  std::vector<int> values(static_cast<std::size_t>(3 * nseg + 1), 0);
  std::vector<runtime::InItem> items(values.begin(), values.end());
  const int st = runtime::read_rec(unit, rec + 1, runtime::Format::cached("(10I8)"), items);
  if (st != runtime::kIoOk) runtime::flgchk(st, unit);

  // A usable map needs a positive clock, positive widths, strictly rising first channels and start
  // ticks, and an end time past the last segment's start.
  bool usable = coef[0] > 0.0f;
  for (int k = 0; k < nseg && usable; ++k) {
    const int* v = &values[static_cast<std::size_t>(3 * k)];
    if (v[2] <= 0) usable = false;
    if (k > 0 && (v[0] <= v[-3] || v[1] <= v[-2])) usable = false;
  }
  const int* last = &values[static_cast<std::size_t>(3 * (nseg - 1))];
  const int tend = values.back();
  if (usable && tend <= last[1]) usable = false;
  std::int64_t e = 0;
  if (usable) {
    // This is a ceiling division. For a last segment {500, 10000, 8} and an end time of 10100,
    // (100 + 7) / 8 = 13, so e = 513: channel 512 starts at 10096 and reaches past the end time.
    e = (static_cast<std::int64_t>(tend) - last[1] + last[2] - 1) / last[2] + last[0];
    // A channel count that cannot be stored as an int, since end_channel and the marker's first
    // channel hold it.
    if (e >= 2147483647) usable = false;
  }
  if (!usable) {
    runtime::write_unit(
        runtime::kUnitOut, "(A,I5,A)",
        {" *** Time map", map_number, " is not usable: clock, widths or times out of order  ***"});
    m.ntmap = 0;
    status = 1;
    return;
  }
  m.itmap.fill(TimeMapEntry{});
  for (int k = 0; k < nseg; ++k) {
    const std::size_t i = static_cast<std::size_t>(3 * k);
    m.itmap[static_cast<std::size_t>(k)] = {values[i], values[i + 1], values[i + 2]};
  }
  end_channel = static_cast<int>(e);
  // The end marker has width 0, so toftocn never converts a position that lands in it.
  m.itmap[static_cast<std::size_t>(nseg)] = {end_channel + 1, tend, 0};
  m.ntmap = nseg + 1;
  // The file's first coefficient is the tick length in nanoseconds.
  m.clock = coef[0];
  m.btype = "TIME";
  m.bcoef = coef;
  status = 0;
}

void cntotof(int ch, float& position, float& width, int& status) {
  status = 0;
  const Timemapcom& m = timemapcom;
  const std::string& type = m.btype;
  const float b1 = m.bcoef[0], b2 = m.bcoef[1], b3 = m.bcoef[2], b4 = m.bcoef[3];
  const float c = static_cast<float>(ch);
  if (type == "RALF") {
    status = 1;
  } else if (type == "SLOG") {
    // SLOG grows exponentially with the channel. The width is the derivative b3 * t, and position
    // is set half a width below t.
    const float t = b1 * std::exp(b3 * c);
    width = b3 * t;
    position = t - width / 2.0f;
    if (position > b2) status = 1;
  } else if (type == "CONQ" || type == "COND") {
    float sin_theta, d = 0;
    if (type == "CONQ") {
      const float q = b1 + static_cast<float>(ch - 1) * b2;
      // Under CONQ, q rises linearly from b1 at channel 1 in steps of b2.
      sin_theta = q * b3 / (4.0f * kPi);
    } else {
      d = b1 - static_cast<float>(ch - 1) * b2;
      sin_theta = b3 / (2.0f * d);
    }
    // A |sin theta| of 1 or more (or NaN) has no angle, so the fixed 17000 and 1 are returned with
    // status 1.
    if (!(std::fabs(sin_theta) < 1.0f)) {
      position = 17000.0f;
      width = 1.0f;
      status = 1;
      return;
    }
    const float theta = runtime::asind(sin_theta);
    // 200 * theta is two-theta in centidegrees.
    position = 200.0f * theta;
    const float cos_theta = runtime::cosd(theta);
    if (type == "CONQ")
      width = 36000.0f * b3 * b2 / (4.0f * kPi * kPi * cos_theta);
    else
      width = 36000.0f * b3 * b2 * sin_theta / (kPi * d * cos_theta);
  } else if (type == "LPSD") {
    const float a = kPi * b3 * (c - b2) / 18000.0f;
    position = 100.0f * runtime::atand(a) + b1;
    // Exactly the derivative of the position with respect to c, since d(100 atand(a))/dc = b3 / (1
    // + a^2).
    width = b3 / (1.0f + a * a);
  } else if (type == "EDS ") {
    position = b1 + b2 * c + b3 * c * c + b4 * c * c * c;
    // The width is the exact difference between channel c+1 and channel c of the cubic. For b2 =
    // 1, b3 = 0.5, b4 = 0 and c = 3 it is 1 + 0.5 * 7 = 4.5.
    width = b2 + b3 * (2.0f * c + 1.0f) + b4 * (3.0f * c * (c + 1.0f) + 1.0f);
  } else {
    position = 0.0f;
    width = 0.0f;
    // Channels are valid from the first entry up to the end marker's channel, inclusive.
    if (m.ntmap < 1 || !(m.clock > 0.0f) || ch < m.itmap[0].first ||
        ch > m.itmap[static_cast<std::size_t>(m.ntmap - 1)].first) {
      status = 1;
      return;
    }
    const float ticks = 1000.0f / m.clock;
    const TimeMapEntry& s = m.itmap[static_cast<std::size_t>(segment_of_channel(ch))];
    // The tick count is worked out in 64 bits, because a channel offset times a width can overflow
    // an int before being added to the start.
    const std::int64_t t = static_cast<std::int64_t>(ch - s.first) * s.width + s.start;
    position = static_cast<float>(t) / ticks;
    width = static_cast<float>(s.width) / ticks;
  }
}

void toftocn(float position, int& channel, int& status) {
  status = 0;
  const Timemapcom& m = timemapcom;
  const std::string& type = m.btype;
  const float b1 = m.bcoef[0], b2 = m.bcoef[1], b3 = m.bcoef[2], b4 = m.bcoef[3];
  auto none = [&]() {
    status = 1;
    channel = 0;
  };
  if (type == "RALF") {
    int p = 0, lower = 0, upper = 0;
    // RALF positions are rounded to 1/32 units; b1 and b3 bound the linear part of the table, and
    // p below b1 has no channel.
    if (!to_nearest(32.0f * position, p) || !to_int(b1, lower) || !to_int(b3, upper)) return none();
    if (p < lower) return none();
    const float fp = static_cast<float>(p);
    if (p <= upper) {
      if (!to_int((fp - b1) / b2 + 1.0f, channel)) return none();
    } else {
      int logpart = 0, linear = 0;
      // Above b3 the channels grow logarithmically with step b4, counted on from the linear
      // channels below b3.
      if (!to_nearest(std::log(fp / b3) / b4, logpart) || !to_int((b3 - b1) / b2, linear)) return none();
      channel = logpart + linear - 1;
    }
  } else if (type == "LPSD") {
    if (!to_int(runtime::tand((position - b1) / 100.0f) * 18000.0f / (kPi * b3) + b2, channel)) return none();
  } else if (type == "CONQ") {
    const float q = 4.0f * kPi * runtime::sind(position / 200.0f) / b3;
    if (!to_int((q - b1) / b2 + 1.0f, channel)) return none();
  } else if (type == "COND") {
    const float d = b3 / (2.0f * runtime::sind(position / 200.0f));
    if (!to_int((b1 - d) / b2 + 1.0f, channel)) return none();
  } else if (type == "EDS ") {
    int estimate = 0;
    // A first guess that treats the cubic as linear, used as is when it lies within one channel of
    // the last converged channel.
    if (!to_int((position - b1) / b2, estimate)) return none();
    int& last = toftocn_eds_channel();
    if (std::abs(static_cast<long long>(estimate) - last) <= 1) {
      channel = estimate;
      return;
    }
    int j = last;
    for (int it = 0; it < kMaxEdsIterations; ++it) {
      const float fj = static_cast<float>(j);
      int next = 0;
      // A fixed-point step: the quadratic and cubic terms are evaluated at the current j and moved
      // to the position's side, then divided by the linear coefficient.
      if (!to_nearest((position - b1 - (b3 + b4 * fj) * fj * fj) / b2, next)) break;
      if (std::abs(static_cast<long long>(next) - j) <= 1) {
        // The converged j is returned, and the next iterate is remembered as the start for the
        // next call.
        channel = j;
        last = next;
        return;
      }
      j = next;
    }
    // The iteration does not settle: the first estimate stands.
    channel = estimate;
    status = 1;
  } else if (type == "SLOG") {
    if (!(position > 0.0f) || !to_nearest((std::log(position) - std::log(b1)) / b3, channel)) return none();
  } else {
    if (m.ntmap < 1 || !(m.clock > 0.0f)) return none();
    const float ticks = 1000.0f / m.clock;
    const int start_last = m.itmap[static_cast<std::size_t>(m.ntmap - 1)].start;
    // Adding 0.5 rounds the position to the nearest tick before it is truncated.
    float r = position * ticks + 0.5f;
    const float limit = 1.1f * static_cast<float>(start_last);
    // The clamp to 1.1 times the last start keeps large positions finite; any value past the last
    // start is still reported as beyond the map further down.
    if (r > limit) r = limit;
    // Below the map (or not a number): no channel. A constant-step map may start below 0 (negative
    // angles); its positions there are taken as they are.
    if (!(r > -1.0f) && !(r >= static_cast<float>(m.itmap[0].start))) return none();
    // 2147483520 is the largest float below 2^31, so the cast below cannot overflow.
    if (r >= 2147483520.0f) {     // beyond what an int holds, so beyond any map
      status = 1;
      channel = kChannelBeyondMap;
      return;
    }
    const int p = static_cast<int>(r);
    if (p < m.itmap[0].start) return none();
    if (p > start_last) {
      status = 1;
      channel = kChannelBeyondMap;
      return;
    }
    // The first segment k whose successor starts at or after p: a time equal to a segment start belongs to
    // the segment before.
    const auto begin = m.itmap.begin();
    const auto end = begin + m.ntmap;
    const auto it =
        std::lower_bound(begin + 1, end, p, [](const TimeMapEntry& e, int t) { return e.start < t; });
    // it can only equal end for a one-entry table, and then the single entry serves. For a CONS
    // table {1, 100000, 5000}, {101, 605000, 5000}, position 12.34 gives p = 123400, segment 0 and
    // channel 23400 / 5000 + 1 = 5.
    const TimeMapEntry& s = it == end ? m.itmap[0] : *(it - 1);
    if (s.width <= 0) return none();
    const std::int64_t c = (static_cast<std::int64_t>(p) - s.start) / s.width + s.first;
    if (c > 2147483647 || c < -2147483647 - 1) return none();
    channel = static_cast<int>(c);
  }
}

}  // namespace powder
