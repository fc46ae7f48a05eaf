/*
 * Matches an ordered reflection list to the points of a powder profile and writes the reflection
 * file for the histogram. hstmach reads the histogram's counts and constants from the experiment
 * file and computes each reflection's peak position from its d-spacing according to the geometry
 * character. fill_refp packs each record's words, and RecordBlock gathers them and writes them as
 * consecutive direct records. point_of turns positions into point numbers through toftocn
 * channels. Each point's lowest and highest covering reflection and its phase bits collect in
 * PointArrays, and one pass then rewrites the profile file through readprf and writprf, with ran0
 * giving each point its sampling draw and a final point-0 writprf flushing the writes.
 */
#include "powder/matching.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include "runtime/records/record_values.h"
#include "powder/prffile/prffile.h"
#include "powder/timemap.h"
#include "runtime/fio.h"
#include "runtime/records/keys.h"
#include "runtime/stop.h"
#include "runtime/files/system.h"
#include "runtime/timing.h"
#include "runtime/trig.h"
#include "runtime/files/units.h"

namespace powder {

namespace {

// Bits 0 to 15 all set: fill_refp takes the indices and every one of words[3..17] from the caller.
constexpr int kAllPowderWords = 0x0000FFFF;
constexpr int kWidePeakPoints = 500;

// Turns a one-based index into the zero-based element, so point or reflection j is element j - 1;
// index1 must be at least 1.
std::size_t at(int index1) {
  return static_cast<std::size_t>(index1 - 1);
}

// Integer division rounding toward minus infinity: a channel below the first one of the data can never
// fall into point 1.
int floor_div(int a, int b) {
  int q = a / b;
  // The quotient is lowered when the remainder is nonzero and the signs differ; e.g. floor_div(-3,
  // 2) gives q = -1 at first, then -2.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// The platform's uniform source, reseeded by ran0.
struct Source {
  std::mt19937 engine{1};
  // The top 24 bits of a 32-bit draw are scaled by 2^-24, so the value lies in [0, 1) and is exact
  // as a float.
  float next() { return static_cast<float>(engine() >> 8) * (1.0f / 16777216.0f); }
};

// The shuffle table of ran0: 97 stored draws and the last value returned, which chooses the next
// slot.
struct Ran0State {
  bool initialised = false;
  Source source;
  std::array<float, 97> v{};
  float y = 0;
};
Ran0State& ran0_state() {
  static Ran0State s;
  return s;
}

[[noreturn]] void refuse(std::string_view line1, std::string_view line2) {
  runtime::write_unit(runtime::kUnitOut, "(A,/,A)", {line1, line2});
  runtime::stop("Program terminated in HSTMACH", runtime::kStopFailed);
}

}  // namespace

void isamulock(int) {}

float ran0(int& seed) {
  Ran0State& s = ran0_state();
  // A negative seed or the first call reseeds the engine with |seed|, discards 97 draws and
  // refills the table; setting seed to 1 lets later calls continue the same sequence.
  if (seed < 0 || !s.initialised) {
    s.initialised = true;
    s.source.engine.seed(static_cast<std::uint32_t>(std::abs(static_cast<long long>(seed))));
    seed = 1;
    for (int i = 0; i < 97; ++i) s.source.next();
    for (float& x : s.v) x = s.source.next();
    s.y = s.source.next();
  }
  // The previous result picks the slot; e.g. y = 0.004 gives 97 * y = 0.388, which rounds to 0 and
  // is clamped to slot 1. That slot's value is returned, becomes the next selector, and is
  // replaced by a fresh draw.
  int j = static_cast<int>(std::lround(97.0f * s.y));
  j = std::clamp(j, 1, 97);
  const float result = s.v[at(j)];
  s.y = result;
  s.v[at(j)] = s.source.next();
  return result;
}

namespace {

// wrtrefp up to the write: the file selected, the fields put in the shared buffer; returns the record.
int fill_refp(int iuexp, int iref, int mask, const cryst::Vec3& hkl, const cryst::RefWords& words,
              int new_file) {
  // The record goes into the shared buffer, so any word whose mask bit is clear keeps what the
  // buffer last held.
  const int rec = cryst::refs_select(iuexp, iref, cryst::RefFileKind::powder, new_file);
  cryst::RefWords& buf = cryst::refs_file_open().buf;
  if ((mask & 1) != 0)
    for (std::size_t i = 0; i < 3; ++i) buf[i] = cryst::RefWord(static_cast<int>(hkl[i]));
  for (int b = 1; b <= 15; ++b)
    if ((mask & (1 << b)) != 0) buf[static_cast<std::size_t>(b + 2)] = words[static_cast<std::size_t>(b + 2)];
  return rec;
}

// Consecutive records of the reflection file gathered and written in blocks of about 64 kB: the file
// is written whole before it takes its name, so a record need not reach it on its own.
class RecordBlock {
 public:
  // The buffer as record rec; returns the status of a block written to make room (0 when none was).
  int add(int rec) {
    int status = runtime::kIoOk;
    // A record that does not follow the block, or a block of 64 kB or more, writes the block
    // first, and the new record then starts a block of its own.
    if (count_ > 0 && (rec != first_ + count_ || bytes_.size() >= kBlockBytes)) status = flush();
    if (count_ == 0) first_ = rec;
    // The unit is taken on every add, so flush writes to the file that is open at that moment.
    unit_ = cryst::refs_file_open().iunit;
    cryst::refs_append_buffer(bytes_);
    ++count_;
    return status;
  }
  int flush() {
    if (count_ == 0) return runtime::kIoOk;
    // All gathered records go out in one write starting at first_. On failure first_ is kept for
    // the message; the block is emptied either way.
    const int status = runtime::units().write_direct_records(unit_, first_, bytes_);
    failed_at_ = status == runtime::kIoOk ? 0 : first_;
    bytes_.clear();
    count_ = 0;
    return status;
  }
  // The first record of the block whose write failed last.
  int failed_at() const { return failed_at_; }

 private:
  static constexpr std::size_t kBlockBytes = std::size_t{1} << 16;
  int unit_ = 0, first_ = 0, count_ = 0, failed_at_ = 0;
  std::string bytes_;
};

}  // namespace

int wrtrefp(int iuexp, int iref, int mask, const cryst::Vec3& hkl, const cryst::RefWords& words,
            int new_file) {
  return cryst::refs_write_buffer(fill_refp(iuexp, iref, mask, hkl, words, new_file));
}

void hstmach(int iuexp, int iulist, int ihst, std::string& htype, int prf_unit, PointArrays& points,
             ReflectionArrays& refs) {
  const std::string hst = runtime::hstkey(ihst);
  int nref = 0;
  float dmin = 0;
  runtime::read_value(iuexp, hst + " NREF ", "(I5,F10.0)", {nref, dmin});
  int offset = 0, clump = 0, np = 0, sampling = 0;
  runtime::read_value(iuexp, hst + " CHANS", "(3I10,20X,I5)", {offset, clump, np, sampling});
  // A sampling of 0 becomes 1, so sampling * ran0 truncates to 0 and no point is sampled out.
  if (sampling == 0) sampling = 1;
  const char geometry = runtime::type_char(htype, 3);
  float c1 = 0, c2 = 0, c3 = 0;
  // Geometry E needs only the single constant that sinth uses; every other geometry reads three.
  if (geometry == 'E')
    runtime::read_value(iuexp, hst + " ICONS", "(F10.0)", {c1});
  else
    runtime::read_value(iuexp, hst + " ICONS", "(3F10.0)", {c1, c2, c3});

  if (nref < 0 || nref > static_cast<int>(refs.word.size()) || nref > kMaxProfileReflections)
    refuse(
        runtime::fmt("(A,I6,A,I3)", {" **** The reflection count", nref, " does not fit histogram", ihst}),
        runtime::fmt("(A,I5,A)", {" At most", kMaxProfileReflections, " reflections can be matched ****"}));
  if (clump < 1 || np < 0 || np > static_cast<int>(points.lowest.size()))
    refuse(runtime::fmt("(A,I3,A)",
                        {" **** The point count or CLUMP of histogram", ihst, " is not usable ****"}),
           " Import the histogram again");

  // The point of a position: channel 100000 (beyond the map) is NP + 1, or NP for a high limit.
  auto point_of = [&](float x, bool high, bool& beyond, int& channel) {
    // E.g. with offset 10 and clump 2, channels 11 and 12 both give point 1, and channel 15 gives
    // floor_div(4, 2) + 1 = 3.
    int status = 0;
    toftocn(x, channel, status);
    beyond = channel == kChannelBeyondMap;
    if (beyond) return high ? np : np + 1;
    return floor_div(channel - offset - 1, clump) + 1;
  };

  int first_usable = 1;
  // For geometry T the position of dmin bounds the first usable point, and points below it get no
  // reflection ranges. A position before the map can give point 0 or less, hence the max with 1.
  if (geometry == 'T') {
    bool beyond = false;
    int channel = 0;
    first_usable = std::max(point_of(c1 * dmin + c2 * dmin * dmin + c3, false, beyond, channel), 1);
  }

  isamulock(iuexp);
  // Lowest starts at kNoReflection and highest at 0, so the first min and max below take the first
  // covering reflection.
  for (int j = 1; j <= np; ++j) {
    points.lowest[at(j)] = kNoReflection;
    points.highest[at(j)] = 0;
    points.phase_bits[at(j)] = 0;
  }
  float start = 0, elapsed = 0;
  runtime::cputim(start, elapsed);

  bool warned = false;
  RecordBlock written;
  auto refuse_unwritten = [&](int record, int status) {
    refuse(runtime::fmt("(A,I6,A,I3,2A)", {" **** Reflection record", record, " of histogram", ihst,
                                            " cannot be written: ", runtime::io_error_text(status)}),
           " The reflection file is incomplete ****");
  };
  const float sinth = geometry == 'E' ? runtime::sind(c1 / 2.0f) : 0.0f;
  for (int i = 1; i <= nref; ++i) {
    // Reflections are visited in the order given by refs.order. i numbers the record and is what
    // the points store; e only indexes the arrays.
    const int e = refs.order[at(i)];
    int jlam = 0, phase = 0, mult = 0;
    cryst::Vec3 hkl{};
    hklupak(refs.word[at(e)], jlam, phase, mult, hkl);
    const float d = refs.dsp[at(e)];
    float peak = 0;
    if (geometry == 'T') {
      peak = c1 * d + c2 * d * d + c3;
    } else if (geometry == 'C') {
      // jlam 0 takes c1 and any other value takes c2. For s >= 1 the arcsine does not exist, so
      // the position is the fixed 18000.
      const float s = (jlam == 0 ? c1 : c2) / (2.0f * d);
      peak = s >= 1.0f ? 18000.0f : 200.0f * runtime::asind(s) + c3;
    } else {
      peak = 12.398f / (2.0f * d * sinth);
    }
    cryst::RefWords w{};
    // Because w starts as zeros and every mask bit is on, the words not set here are written as
    // zero.
    w[3] = cryst::RefWord(2 * mult);
    w[4] = cryst::RefWord(1000 * phase + 100 * jlam + refs.code[at(e)]);
    w[6] = cryst::RefWord(d);
    w[10] = cryst::RefWord(refs.low[at(e)]);
    w[11] = cryst::RefWord(peak);
    w[12] = cryst::RefWord(refs.high[at(e)]);
    w[17] = cryst::RefWord(peak);
    const int status = written.add(fill_refp(iuexp, ihst * cryst::kRefIdBase + i, kAllPowderWords, hkl, w, 1));
    if (status != 0) refuse_unwritten(written.failed_at(), status);

    bool beyond = false;
    int channel = 0;
    // The peak's point gets the phase bit only inside the usable range; a peak beyond the map
    // gives np + 1 and gets none.
    const int k = point_of(peak, false, beyond, channel);
    if (k >= first_usable && k <= np) points.phase_bits[at(k)] |= point_phase_bit(phase);
    int l = 0;
    // l stays 0 when the peak itself lies below first_usable.
    if (k >= first_usable) l = std::max(point_of(refs.low[at(e)], false, beyond, channel), first_usable);
    if (l > np) continue;
    const int h_point = point_of(refs.high[at(e)], true, beyond, channel);
    // A high limit at or before channel 0 means the whole profile lies before the data.
    if (!beyond && channel <= 0) continue;
    const int h = std::min(h_point, np);
    // The peak was below first_usable but the profile's tail reaches it, so the range starts at
    // first_usable.
    if (h >= first_usable && l == 0) l = first_usable;
    if (h >= first_usable && l <= np) {
      // The warning is given only once per call, on the listing and on standard output, and only
      // once when those are the same unit.
      if (h - l > kWidePeakPoints && !warned) {
        warned = true;
        for (int u : {iulist, runtime::kUnitOut}) {
          runtime::write_unit(u, "(A,A,/,A,A,I3)",
                              {" Some peaks are more than 500 profile points", " wide - ",
                               " check your profile coefficients", " for histogram", ihst});
          if (iulist == runtime::kUnitOut) break;
        }
      }
      // Because i rises through the loop, lowest keeps the first covering reflection and highest
      // the last.
      for (int v = l; v <= h; ++v) {
        int& lo = points.lowest[at(v)];
        int& hi = points.highest[at(v)];
        lo = std::min(lo, i);
        hi = std::max(hi, i);
      }
    }
  }
  if (const int status = written.flush(); status != 0) refuse_unwritten(written.failed_at(), status);
  int maxrf = 0;
  for (int j = 1; j <= np; ++j)
    if (points.highest[at(j)] > 0) maxrf = std::max(maxrf, points.highest[at(j)] - points.lowest[at(j)] + 1);
  runtime::cputim(start, elapsed);
  runtime::write_unit(iulist, "(A,F6.2,A,A)",
                      {" CPU time = ", elapsed, " sec. to match reflection ranges", " to powder pattern"});

  // A seed of -1 restarts ran0 with seed 1, so every call draws the same sampling pattern.
  int seed = -1;
  ran0(seed);
  for (int j = 1; j <= np; ++j) {
    ProfilePoint pt;
    readprf(prf_unit, j, pt);
    // The flag is cleared first so that it reflects only this match.
    pt.code &= ~kPointNoReflection;
    if (points.lowest[at(j)] == kNoReflection) {
      pt.code |= kPointNoReflection;
    } else {
      pt.first = points.lowest[at(j)];
      pt.last = points.highest[at(j)];
    }
    pt.code |= points.phase_bits[at(j)];
    pt.calculated = 0.0f;
    // With sampling n, s = int(n * u) is 0 only for u < 1/n; e.g. with n = 4, u = 0.3 gives s = 1
    // and the point is sampled out.
    const int s = static_cast<int>(static_cast<float>(sampling) * ran0(seed));
    if (s != 0) pt.code |= kPointSampledOut;
    writprf(prf_unit, j, pt);
  }
  writprf(prf_unit, 0, ProfilePoint{});
  runtime::write_value(iuexp, hst + " MAXRF", "(I5)", {maxrf}, "Program terminated in HSTMACH");
  runtime::write_unit(
      iulist, "(A,A,I4)",
      {" The maximum number of reflections contributing", " to any profile point is ", maxrf});
  runtime::cputim(start, elapsed);
  runtime::write_unit(iulist, "(A,F6.2,A)", {" CPU time = ", elapsed, " sec. to update file "});
  if (runtime::type_char(htype, 4) != runtime::kStatusDummy) {
    // resize pads a shorter code with blanks so that index 3 exists.
    htype.resize(4, ' ');
    htype[3] = ' ';
  }
}

}  // namespace powder
