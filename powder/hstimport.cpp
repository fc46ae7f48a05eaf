/*
 * Turns one bank of a raw data file, or the binning of a dummy histogram, into the points of a
 * histogram's profile file. hstread reads the bank, and for a measured spectrum the same bank of
 * the spectrum file, into shared per-channel arrays. It sums CLUMP channels into each point with
 * add_channel and writes the points below the data end. hstgen takes positions and widths from
 * timemap and cntotof instead. Both rewrite "HST n CHANS" so that its third field is the point
 * count hstproc reads back.
 */
#include "powder/hstimport.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "runtime/records/record_values.h"
#include "powder/prffile/prffile.h"
#include "powder/rawdata.h"
#include "powder/timemap.h"
#include "runtime/fio.h"
#include "runtime/records/keyed_store.h"
#include "runtime/records/keys.h"
#include "runtime/records/shared_records.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/files/units.h"

namespace powder {

namespace {

constexpr int kOut = runtime::kUnitOut;
constexpr char kReadStop[] = "Error in HSTREAD";
constexpr char kGenStop[] = "Error in HSTGEN";

// The point arrays of the import, one entry per raw channel; they live for the run.
struct ImportArrays {
  // Channel c of the data sits at index c-1; the spectrum arrays are filled only for a measured
  // incident spectrum.
  std::vector<float> position, intensity, variance, spectrum, spectrum_variance, spectrum_position;
  ImportArrays()
      : position(kMaxRawPoints),
        intensity(kMaxRawPoints),
        variance(kMaxRawPoints),
        spectrum(kMaxRawPoints),
        spectrum_variance(kMaxRawPoints),
        spectrum_position(kMaxRawPoints) {}
};
// A function-local static, so the six arrays are built on first use and reused by every later
// call.
ImportArrays& arrays() {
  static ImportArrays a;
  return a;
}

std::string first_word(std::string_view s) {
  return std::string(s.substr(0, std::min(s.find(' '), s.size())));
}

[[noreturn]] void refuse(std::string_view line1, std::string_view line2, std::string_view stop_text) {
  runtime::write_unit(kOut, "(A)", {line1});
  if (!line2.empty()) runtime::write_unit(kOut, "(A)", {line2});
  runtime::stop(stop_text, runtime::kStopFailed);
}

// Reads one bank into the arrays; stops with a message when the bank cannot be imported.
void read_bank_or_stop(int unit, int bank, const std::string& type, const std::string& file,
                       std::string& title, int& npoints, std::span<float> pos, std::span<float> y,
                       std::span<float> v) {
  int status = 0;
  readhst(unit, bank, type, title, npoints, pos, y, v, status);
  runtime::units().close(unit);
  if (status == kRawOk) return;
  if (status == kRawNoBank)
    runtime::write_unit(kOut, "(A,I3,2A)", {" **** ERROR - Bank", bank, " not found in file ", file});
  else
    runtime::write_unit(kOut, "(A,I3,2A)", {" **** ERROR - Bank", bank, " cannot be read from file ", file});
  runtime::stop(kReadStop, runtime::kStopFailed);
}

// The channel sums of one point: observed (y, v) and spectrum (yi, vi).
struct Sums {
  float y = 0, v = 0, yi = 0, vi = 0;
};

// Adds channel c to a point's sums. For time-of-flight data the intensity is multiplied by the
// channel width wc and the variance by wc squared, so dividing by the summed width later gives a
// width-weighted mean; other data are plain sums.
void add_channel(Sums& s, const ImportArrays& a, std::size_t c, float wc, bool tof, bool measured) {
  const float y = a.intensity[c], v = a.variance[c];
  if (y > 0.0f) {
    s.y += tof ? y * wc : y;
    s.v += tof ? v * wc * wc : v;
  } else {
    // A channel with no positive count adds nothing to the intensity but a variance of 1, so the
    // point's variance stays positive.
    s.v += 1.0f;
  }
  if (!measured) return;
  const float yi = a.spectrum[c], vi = a.spectrum_variance[c];
  if (yi > 0.0f) {
    s.yi += tof ? yi * wc : yi;
    s.vi += tof ? vi * wc * wc : vi;
  } else {
    s.vi += 1.0f;
  }
}

}  // namespace

// The raw bank must be read before the spectrum, whose positions are checked channel by channel
// against it. The count written back to CHANS is the number of points kept, not (nch - offset) /
// clump.
void hstread(int experiment_unit, int listing_unit, int histogram, std::string& type, int& profile_unit) {
  const int eu = experiment_unit;
  const std::string pre = runtime::hstkey(histogram);
  const char kind = runtime::type_char(type, 3);
  const bool tof = kind == 'T';

  const int bank = runtime::read_bank(eu, histogram);
  int offset = 0, clump = 0, np = 0, fourth = 0, nch = 0, step = 0;
  // The np read here is replaced below; all six fields are written back at the end, with np as the
  // number of points kept.
  runtime::read_value(eu, pre + " CHANS", "(5I10,I5)", {offset, clump, np, fourth, nch, step});
  // A step of 0 is written back as 1.
  if (step == 0) step = 1;
  std::string file = runtime::read_hfil(eu, histogram);
  file.resize(66, ' ');
  int nexc = 0;
  runtime::read_value(eu, pre + " NEXC ", "(I5)", {nexc});
  if (nexc <= 0)
    refuse(runtime::fmt("(A,I3)", {" **** ERROR - No excluded regions are given for histogram", histogram}),
           " The start of the last excluded region marks the end of the data that are used", kReadStop);
  if (clump < 1 || offset < 0)
    refuse(runtime::fmt("(A,I3,A,2I10)",
                        {" **** ERROR - Histogram", histogram,
                         " needs an offset of 0 or more and CLUMP of 1 or more:", offset, clump}),
           "", kReadStop);
  float tmax = 0;
  // The data end is the first value of the last excluded region, in display units. Multiplying by
  // 100 for 2-theta and by 1000 for time of flight turns it into profile-position units, the same
  // factors hstproc divides positions by.
  runtime::read_value(eu, pre + runtime::fmt("(A,I3)", {"EXC", nexc}), "(F10.0)", {tmax});
  if (kind == 'C') tmax *= 100.0f;
  if (tof) tmax *= 1000.0f;

  ImportArrays& a = arrays();
  int unit = 0;
  opnraw(unit, file);
  std::string title;
  {
    // The first 66 characters of the raw file's first record become the histogram name, prefixed
    // by two blanks to fill the 68-character record.
    std::string rec1(80, ' ');
    runtime::read_rec(unit, 1, "(A80)", {rec1});
    runtime::writexp(eu, pre + "  HNAM", "  " + rec1.substr(0, 66));
  }
  read_bank_or_stop(unit, bank, type, first_word(file), title, nch, a.position, a.intensity, a.variance);
  runtime::write_unit(listing_unit, "(A,I2,2A)",
                      {" Data for bank ", bank, " read from file ", first_word(file)});

  int inctyp = 0;
  runtime::read_value(eu, pre + "I ITYP", "(I5)", {inctyp});
  // A type above 9 means a spectrum measured in its own file; type 0 means none, and the points
  // then get an incident value of 1.
  const bool measured = inctyp > 9;
  if (measured) {
    std::string mfil = runtime::read_mfil(eu, histogram);
    mfil.resize(66, ' ');
    if (runtime::rtrim(mfil).empty())
      refuse(runtime::fmt("(A,I3,A)",
                          {" **** ERROR - Histogram", histogram, " uses a measured incident spectrum"}),
             " but names no incident spectrum file", kReadStop);
    const std::string mname = first_word(mfil);
    if (!runtime::file_exists(mname)) {
      runtime::write_unit(kOut, "(2A)", {" File ", mname});
      runtime::write_unit(kOut, "(A)", {" not found"});
      runtime::stop(kReadStop, runtime::kStopFailed);
    }
    runtime::write_unit(kOut, "(A)", {" Incident spectrum read from file:"});
    runtime::write_unit(kOut, "(2A)", {" ", mname});
    opnraw(unit, mfil);
    std::string rec1(80, ' ');
    runtime::read_rec(unit, 1, "(A80)", {rec1});
    runtime::writexp(eu, pre + "  INAM", "  " + rec1.substr(0, 66));
    int nspec = 0;
    std::string spectrum_title;
    read_bank_or_stop(unit, bank, type, mname, spectrum_title, nspec, a.spectrum_position, a.spectrum,
                      a.spectrum_variance);
    // The spectrum must cover every channel of the data at the same positions.
    if (nspec < nch)
      refuse(runtime::fmt("(A,I6,A,I6,A)", {" **** ERROR - The incident spectrum has", nspec,
                                            " channels; the data have", nch, ""}),
             "", kReadStop);
    for (int c = 0; c < nch; ++c) {
      const float pd = a.position[static_cast<std::size_t>(c)],
                  ps = a.spectrum_position[static_cast<std::size_t>(c)];
      // Positions must agree to a relative 1e-5 plus 1e-6; at 1000 the allowed gap is about 0.01.
      if (std::fabs(pd - ps) > 1.0e-5f * std::max(std::fabs(pd), std::fabs(ps)) + 1.0e-6f)
        refuse(runtime::fmt("(A,I6,A,2G15.7)", {" **** ERROR - The incident spectrum's channel", c + 1,
                                                " lies elsewhere than the data's:", ps, pd}),
               "", kReadStop);
    }
  }

  // Only whole groups count: nch 1000, offset 10 and clump 3 give 330 points and drop the leftover
  // channel. Fewer channels than the offset give 0.
  np = std::max((nch - offset) / clump, 0);
  if (profile_unit <= 0) opnprf(eu, histogram, np, "NEW", 1, profile_unit);
  int written = 0;
  int c = offset;  // channel pointer, from 1
  auto position_of = [&](int ch) { return a.position[static_cast<std::size_t>(ch - 1)]; };
  for (int candidate = 1; candidate < np; ++candidate) {
    ++c;
    // A channel's width is the gap to the next channel's position, so each point also reads the
    // position just after its last channel.
    float w = position_of(c + 1) - position_of(c);
    float start = position_of(c);
    Sums s;
    add_channel(s, a, static_cast<std::size_t>(c - 1), w, tof, measured);
    // 2-theta positions are channel centres, so the point starts half a channel lower; other
    // positions are lower edges. With clump 2 at positions 10, 12, 14, 2-theta gives start 9,
    // width 4 and a point at 11; other data give a point at 12.
    if (kind == 'C') start -= w / 2.0f;
    for (int k = 1; k < clump; ++k) {
      ++c;
      const float wc = position_of(c + 1) - position_of(c);
      add_channel(s, a, static_cast<std::size_t>(c - 1), wc, tof, measured);
      w += wc;
    }
    const float p = start + w / 2.0f;
    float y = s.y, v = s.v;
    float yi = s.yi, vi = s.vi;
    if (tof) {
      if (!(w > 0.0f))
        refuse(
            runtime::fmt("(A,I6,A)", {" **** ERROR - Point", candidate, " has a width that is not positive"}),
            "", kReadStop);
      y /= w;
      yi /= w;
      v /= w * w;
      vi /= w * w;
    }
    if (inctyp == 0) yi = 1.0f;
    // Points at or past the data end, or whose position is not a number, are left out; written
    // counts only the points kept.
    if (!(p < tmax)) continue;
    ProfilePoint point;
    point.position = p;
    point.observed = y;
    // The spectrum variance travels in the background word, where hstproc reads it back for a
    // measured spectrum; the point's variance goes in the weight word.
    point.incident = measured || inctyp == 0 ? yi : 0.0f;
    point.background = measured ? vi : 0.0f;
    point.weight = v;
    point.width = w;
    writprf(profile_unit, ++written, point);
  }
  writprf(profile_unit, 0, ProfilePoint{});
  // hstproc reads the third field as the number of points, so it must be the count kept here.
  runtime::write_value(eu, pre + " CHANS", "(5I10,I5)", {offset, clump, written, fourth, nch, step}, kReadStop);
  // This is reached only when no stop occurred, so a failed import leaves the type code as it was.
  // The code is padded to four characters first.
  if (type.size() < 4) type.resize(4, ' ');
  type[3] = ' ';
}

void hstgen(int experiment_unit, int listing_unit, int histogram, const std::string& type,
            int& profile_unit) {
  const int eu = experiment_unit;
  const std::string pre = runtime::hstkey(histogram);
  runtime::write_unit(listing_unit, "(A,I3)", {" Generate dummy data set for histogram ", histogram});
  int offset = 0, clump = 0;
  runtime::read_value(eu, pre + " CHANS", "(3I10)", {offset, clump});
  int nch = 0;
  std::string btype(8, ' ');
  std::array<float, 4> coef{};
  runtime::read_value(eu, pre + " DUMMY", "(I10,2X,A,4F10.0)", {nch, btype, coef[0], coef[1], coef[2], coef[3]});
  if (clump < 1 || offset < 0 || nch > kMaxRawPoints)
    refuse(runtime::fmt("(A,I3,A,3I10)",
                        {" **** ERROR - Dummy histogram", histogram,
                         " needs offset >= 0, CLUMP >= 1, at most 90000 channels:", offset, clump, nch}),
           "", kGenStop);
  if (btype.compare(0, 4, "RALF") == 0)
    refuse(" **** ERROR - The binning RALF gives no positions for a dummy histogram", "", kGenStop);
  int status = 0;
  timemap(btype, coef, nch, status);
  if (status != 0) runtime::stop(kGenStop, runtime::kStopFailed);

  const int np = std::max((nch - offset) / clump, 0);
  if (profile_unit <= 0) opnprf(eu, histogram, np, "NEW", 1, profile_unit);
  const bool centre = runtime::rtrim(type) == "PNTD" || type.substr(0, 4) == "PNTD";
  for (int i = 1; i <= np; ++i) {
    // The first channel of each clump: offset 10 and clump 3 give channels 11, 14, 17, and so on.
    const int c = offset + 1 + (i - 1) * clump;
    float pos = 0, width = 0;
    int st = 0;
    cntotof(c, pos, width, st);
    // For type PNTD the position is moved up by half the channel width.
    if (centre) pos += width / 2.0f;
    writprf(profile_unit, i, ProfilePoint{0, pos, 1.0f, 0.0f, 1.0f, 1.0f, 1.0f, width, 0, 0});
  }
  writprf(profile_unit, 0, ProfilePoint{});
  // The fourth field gets the histogram number here, where hstread keeps the value it read;
  // hstproc reads only the second and third fields.
  runtime::write_value(eu, pre + " CHANS", "(5I10)", {offset, clump, np, histogram, nch}, kGenStop);
}

}  // namespace powder
