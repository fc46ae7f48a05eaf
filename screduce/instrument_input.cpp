/*
 * Reads a phase's cell and crystal offsets, a histogram's instrument items and its time-channel
 * table from keyed experiment-file records into the blocks inst, all, cryst::cell and
 * cryst::set_angs. Small helpers read single items and fall back to a default when a record is
 * missing. Bad axis senses, pixel counts, or channel and crystal counts end the run with a
 * message. instdat places crystals using the counts and offsets phasdat stores, and it calls
 * gettimtbl itself once the histogram number is settled.
 */
#include "screduce/instrument_input.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "cryst/cell.h"
#include "cryst/goniometer.h"
#include "cryst/instrument.h"
#include "runtime/dialogue/dialogue.h"
#include "runtime/fio.h"
#include "runtime/records/keyed_store.h"
#include "runtime/records/keys.h"
#include "runtime/numparse.h"
#include "runtime/records/record_values.h"
#include "runtime/stop.h"
#include "runtime/files/system.h"
#include "runtime/text.h"
#include "runtime/files/units.h"
#include "screduce/all.h"
#include "screduce/inst.h"
#include "screduce/orientation.h"

namespace screduce {

namespace {

constexpr int kValueLength = 68;

[[noreturn]] void fail(const std::string& message) {
  runtime::write_unit(runtime::kUnitOut, "(A)", {message});
  runtime::stop("", runtime::kStopFailed);
}

// One real of a record read with the edit; dflt when the record is missing.
float item(int iuexp, const std::string& key, std::string_view format, float dflt) {
  float v = dflt;
  runtime::read_value(iuexp, key, format, {v});
  return v;
}

// The first token of a record's value, "" when the record is missing.
std::string first_token(int iuexp, const std::string& key) {
  // readexp returns nonzero when the record is absent. extract takes the first token from position
  // 1 and reports its length, which trims the copy.
  std::string value(kValueLength, ' ');
  if (runtime::readexp(iuexp, key, value) != 0) return "";
  int pos = 1, length = 0;
  std::string token;
  runtime::extract(value, pos, token, length);
  return token.substr(0, static_cast<std::size_t>(length));
}

// The first token read as an integer (In, n its length); dflt when missing or empty.
int first_int(int iuexp, const std::string& key, int dflt) {
  const std::string token = first_token(iuexp, key);
  if (token.empty()) return dflt;
  // The edit width matches the token, e.g. "128" is read with (I3).
  const std::string format = runtime::fmt("(A,I0,A)", {"(I", static_cast<int>(token.size()), ")"});
  int v = 0;
  if (runtime::read_format(format, token, {v}) != runtime::kIoOk) runtime::badfield(token, format);
  return v;
}

// The first token through the number parser; dflt when missing.
float first_real(int iuexp, const std::string& key, float dflt) {
  const std::string token = first_token(iuexp, key);
  if (token.empty()) return dflt;
  int start = 1, error = 0;
  // The token is parsed from position 1 to its end; a nonzero error names the field through
  // badfield.
  const float v = runtime::sgflot(token, start, static_cast<int>(token.size()), 0, dflt, error);
  if (error != 0) runtime::badfield(token, "number");
  return v;
}

// A detector's pixel count (64 when missing), whole pixels. A count that is no number or beyond a
// million ends the run with its record named: it would not fit the integer it becomes.
int pixel_count(int iuexp, const std::string& key) {
  const float v = first_real(iuexp, key, 64.0f);
  if (!(v >= 0.0f && v <= 1.0e6f)) {
    runtime::write_unit(runtime::kUnitOut, "(3A,1PG12.4,A)",
                        {" *** ERROR - Record ", key, ": the pixel count", v, " is not 0 to 1000000 ***"});
    runtime::stop("", runtime::kStopFailed);
  }
  // The cast truncates, so 63.7 gives 63.
  return static_cast<int>(v);
}

// An axis sense: +1 or -1, anything else (a missing record reads 0) ends the run.
float axis_sense(int iuexp, const std::string& key) {
  float v = 0;
  if (!runtime::read_value(iuexp, key, "(F10.0)", {v}))
    fail(" *** ERROR - The instrument record \"" + key + "\" (sense of an axis) is missing ***");
  if (v != 1.0f && v != -1.0f)
    fail(" *** ERROR - The instrument record \"" + key + "\" (sense of an axis) is " +
         runtime::fmt("(G12.5)", {v}) + "; it must be 1 or -1 ***");
  return v;
}

// Only the rotation r is returned; the second matrix makmatd fills is dropped.
cryst::Mat3 turn(float t, int axis) {
  cryst::Mat3 r, dr;
  cryst::makmatd(t, axis, r, dr);
  return r;
}

// True only for a listed histogram (1..count) whose type has the single-crystal mark as its first
// character; it checks answers typed at the terminal.
bool is_single_crystal_histogram(int iuexp, int n) {
  int count = 0;
  std::vector<std::string> types(runtime::kTypeTableSize, std::string(4, ' '));
  runtime::rdhtyp(iuexp, count, types);
  return n >= 1 && n <= count && runtime::type_char(types[static_cast<std::size_t>(n - 1)], 1) == runtime::kSingleCrystal;
}

}  // namespace

void phasdat(int iuexp, int iphas) {
  const std::string pp = runtime::crskey(iphas);
  cryst::Cell& c = cryst::cell();
  // iphas must be 1..9, since it indexes the per-phase arrays. Lengths of 1 and angles of 90 are
  // set first, so a phase without ABC or ANGLES records keeps a unit cubic cell.
  const auto p = static_cast<std::size_t>(iphas - 1);
  c.lengths[p] = {1.0f, 1.0f, 1.0f};
  c.angles[p] = {90.0f, 90.0f, 90.0f};
  runtime::read_value(iuexp, pp + "ABC   ", "(3F10.0)", {c.lengths[p][0], c.lengths[p][1], c.lengths[p][2]});
  float sig[3] = {0, 0, 0};
  runtime::read_value(iuexp, pp + "ABCSIG", "(3F10.0)", {sig[0], sig[1], sig[2]});
  runtime::read_value(iuexp, pp + "ANGLES", "(3F10.0)", {c.angles[p][0], c.angles[p][1], c.angles[p][2]});
  runtime::read_value(iuexp, pp + "ANGSIG", "(3F10.0)", {sig[0], sig[1], sig[2]});

  Inst& in = inst();
  std::array<int, kMaxPhases>& n = in.nmxtls;
  // Counts are cleared first, so phases absent from NMXTLS have zero crystals and instdat places
  // none for them.
  n.fill(0);
  runtime::read_value(iuexp, " EXPR NMXTLS", "(9I5)", {n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7], n[8]});
  const int crystals = n[p];
  if (crystals < 0 || crystals > kMaxCrystals)
    fail(runtime::fmt("(A,I1,A,I5,A)", {" *** ERROR - Phase ", iphas, " has", crystals,
                                         " crystals; at most 9 are possible ***"}));
  for (int x = 1; x <= crystals; ++x) {
    std::string prefix = pp;
    // Character 5 of the phase key becomes the crystal digit, so crystal 3 reads the XD0 record
    // with 3 in that place.
    prefix[4] = static_cast<char>('0' + x);
    cryst::Vec3& v = in.xd0[p][static_cast<std::size_t>(x - 1)];
    v = {0, 0, 0};
    runtime::read_value(iuexp, prefix + "XD0   ", "(3F10.0)", {v[0], v[1], v[2]});
  }
}

void gettimtbl(int iuexp, int ihst) {
  Inst& in = inst();
  All& a = all();
  const std::string hp = runtime::hstkey(ihst);
  const std::string& ip = in.instpfx;
  // The histogram's TBIN takes precedence; the instrument's is read only when the histogram has
  // none.
  in.timdly = item(iuexp, hp + "TIMDLY", "(F10.5)", 1000.0f);
  if (!runtime::read_value(iuexp, hp + "TBIN  ", "(F10.5)", {in.tbin}))
    in.tbin = item(iuexp, ip + "TBIN  ", "(F10.5)", 0.0f);
  a.nchan = first_int(iuexp, hp + "WLNUM ", 2);
  if (a.nchan > kMaxTimeChannels)
    fail(runtime::fmt("(A,I2,A,I8,A,I4,A)", {" *** ERROR - Histogram", ihst, " has", a.nchan,
                                              " time channels; at most", kMaxTimeChannels, " are possible ***"}));
  in.wlbox = first_int(iuexp, ip + "WLBOX ", 0);
  // A negative channel count is treated as zero, so no entries are filled.
  const int n = std::max(a.nchan, 0);
  switch (in.wlbox) {
    case 0:
      for (int i = 1; i <= n; ++i) in.timtbl[static_cast<std::size_t>(i - 1)] = static_cast<float>(i);
      break;
    case 1: {
      // Type 1 fixes 128 channels regardless of nchan: steps of 1, 2, 4 and 8 over four runs of
      // 32, so the times reach 32, 96, 224 and 480.
      in.tbin = 12.8f;
      float t = 0;
      for (int i = 1; i <= 128; ++i) {
        t += i <= 32 ? 1.0f : i <= 64 ? 2.0f : i <= 96 ? 4.0f : 8.0f;
        in.timtbl[static_cast<std::size_t>(i - 1)] = t;
      }
      break;
    }
    case 2: {
      // Type 2 reads TIME records of ten values each from the histogram TMPLOC names, or this
      // histogram by default. For example, 25 channels read records 1 to 3, the last giving 5
      // values.
      int tmploc = ihst;
      runtime::read_value(iuexp, hp + "TMPLOC", "(I5)", {tmploc});
      const std::string tp = runtime::hstkey(tmploc);
      for (int r = 1; 10 * (r - 1) < n; ++r) {
        float v[10] = {};
        runtime::read_value(iuexp, tp + runtime::fmt("(A,I2)", {"TIME", r}), "(10F6.0)",
                            {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9]});
        for (int k = 0; k < 10 && 10 * (r - 1) + k < n; ++k) in.timtbl[static_cast<std::size_t>(10 * (r - 1) + k)] = v[k];
      }
      break;
    }
    case 3: {
      const float tmin = first_real(iuexp, hp + "TMIN  ", 0.0f);
      const float tmax = first_real(iuexp, hp + "TMAX  ", 0.0f);
      for (int r = 1; 8 * (r - 1) < n; ++r) {
        float v[8] = {};
        runtime::read_value(iuexp, hp + runtime::fmt("(A,I2)", {"TOF ", r}), "(8F8.0)",
                            {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]});
        for (int k = 0; k < 8 && 8 * (r - 1) + k < n; ++k) in.timtbl[static_cast<std::size_t>(8 * (r - 1) + k)] = v[k];
      }
      in.timdly = tmin;
      // The table shifts down one place, less tmin, with the last entry set to tmax - tmin;
      // ascending i reads entry i before overwriting it. Example: read 10, 20, 30 with tmin 5 and
      // tmax 40 gives 15, 25, 35. tmin becomes the delay, and the type becomes 2 so later use
      // treats it as a read table.
      for (int i = 1; i < n; ++i)
        in.timtbl[static_cast<std::size_t>(i - 1)] = in.timtbl[static_cast<std::size_t>(i)] - tmin;
      if (n >= 1) in.timtbl[static_cast<std::size_t>(n - 1)] = tmax - tmin;
      in.wlbox = 2;
      break;
    }
    default:
      // An unknown type is reported but does not stop the run, and the table keeps its earlier
      // contents.
      runtime::write_unit(runtime::kUnitOut, "(A)", {" **** INSTDAT ERROR ****  ILLEGAL VALUE FOR WLBOX"});
      runtime::write_unit(runtime::kUnitOut, "(A,I5)", {" *      WLBOX =", in.wlbox});
      break;
  }
}

void instdat(int iuexp, int& ihst) {
  Inst& in = inst();
  All& a = all();
  cryst::SetAngs& g = cryst::set_angs();

  // 1. Instrument number and prefix.
  std::string hp = runtime::hstkey(ihst);
  int number = 0;
  // Without the histogram's INST record, the number is found by zlginst from the histogram type
  // table.
  if (!runtime::read_value(iuexp, hp + "  INST", "(I5)", {number})) {
    int count = 0;
    std::vector<std::string> types(runtime::kTypeTableSize, std::string(4, ' '));
    runtime::rdhtyp(iuexp, count, types);
    cryst::zlginst(iuexp, count, "LOCATE  ", number);
  }
  in.instno = number;
  in.instpfx = runtime::fmt("(A,I2)", {"INST", number});

  // 2. Instrument type; without it and without a chi sense the histogram carries its own items.
  std::string type = "UNKNOWN ";
  std::string value(kValueLength, ' ');
  // FILTYP gives the type as characters 3 to 10 of its value. Without FILTYP the type stays
  // UNKNOWN and steps 4 and 5 are skipped. If CHIR is also absent, the prefix becomes the
  // histogram key, so the instrument items below come from the histogram's own records.
  if (runtime::readexp(iuexp, in.instpfx + "FILTYP", value) == 0) {
    type = value.substr(2, 8);
  } else if (runtime::readexp(iuexp, in.instpfx + "CHIR  ", value) != 0) {
    in.instpfx = hp;
  }
  const std::string ip = in.instpfx;

  // 3. Offsets, axis senses, dead time.
  in.bchi = item(iuexp, ip + "BCHI  ", "(F10.0)", 0.0f);
  in.bdeta = item(iuexp, ip + "BDETA ", "(F10.0)", 0.0f);
  in.bomga = item(iuexp, ip + "BOMGA ", "(F10.0)", 0.0f);
  g.chir = axis_sense(iuexp, ip + "CHIR  ");
  g.omgr = axis_sense(iuexp, ip + "OMGR  ");
  g.phir = axis_sense(iuexp, ip + "PHIR  ");
  float dead = 0;
  // DEDTIM is in microseconds: a value of 10 gives 1.0e-5 seconds.
  in.dedtim = runtime::read_value(iuexp, ip + "DEDTIM", "(F10.0)", {dead}) ? dead * 1.0e-6f : 1.2e-05f;

  if (type != "UNKNOWN ") {
    // 4. Detector geometry and the histogram's goniometer.
    in.bdetd = item(iuexp, ip + "BDETD ", "(F10.0)", 0.0f);
    runtime::read_value(iuexp, ip + "CUBERX", "(F10.5)", {in.cuberx});
    runtime::read_value(iuexp, ip + "CUBERY", "(F10.5)", {in.cubery});
    in.l1 = item(iuexp, ip + "L1    ", "(F10.0)", 0.0f);
    in.phid = item(iuexp, ip + "PHID  ", "(F10.0)", 0.0f);
    in.tzero = item(iuexp, ip + "TZERO ", "(F10.0)", 0.0f);
    in.xbias = item(iuexp, ip + "XBIAS ", "(F10.0)", 0.0f);
    in.xwdth = item(iuexp, ip + "XWDTH ", "(F10.0)", 0.0f);
    in.ybias = item(iuexp, ip + "YBIAS ", "(F10.0)", 0.0f);
    in.yhgt = item(iuexp, ip + "YHGT  ", "(F10.0)", 0.0f);
    // Only a histogram number of 1 or more supplies goniometer angles; otherwise the instrument's
    // detector items and a 64 by 64 detector are used.
    if (ihst >= 1) {
      float chi = 0;
      // While CHI is missing, a histogram number is asked for until a single-crystal one is given.
      // The key is then rebuilt so that CHI is tried again under it, and ihst returns the accepted
      // number.
      while (!runtime::read_value(iuexp, hp + "CHI   ", "(F10.0)", {chi})) {
        const std::string file(runtime::rtrim(runtime::units().name(iuexp)));
        runtime::write_unit(runtime::kUnitOut, "(A,I3,2A)",
                            {" No data present for Histogram ", ihst, " in ", file.substr(0, std::min<std::size_t>(file.size(), 66))});
        int answer = ihst;
        do {
          runtime::redtrmi("Enter new Histogram number", 0, answer);
        } while (!is_single_crystal_histogram(iuexp, answer));
        ihst = answer;
        hp = runtime::hstkey(ihst);
      }
      g.chi = chi;
      in.detd = item(iuexp, hp + "DETD  ", "(F10.5)", 0.0f);
      if (!runtime::read_value(iuexp, hp + "CHID  ", "(F10.5)", {in.chid}))
        in.chid = item(iuexp, ip + "CHID  ", "(F10.5)", 0.0f);
      if (!runtime::read_value(iuexp, hp + "DETA  ", "(F10.5)", {in.deta}))
        in.deta = item(iuexp, ip + "DETA  ", "(F10.5)", 0.0f);
      g.omega = item(iuexp, hp + "OMEGA ", "(F10.5)", 0.0f);
      float omegad = 0;
      // An OMEGAD record is an offset added to the omega just read.
      if (runtime::read_value(iuexp, hp + "OMEGAD", "(F10.0)", {omegad})) g.omega += omegad;
      g.phi = item(iuexp, hp + "PHI   ", "(F10.5)", 0.0f);
      a.xnum = pixel_count(iuexp, hp + "XNUM  ");
      a.ynum = pixel_count(iuexp, hp + "YNUM  ");
      // Each angle is multiplied by its axis sense, and chi and omega are also shifted by the
      // instrument offsets. Phi and omega turn about axis 3 and chi about axis 1, and the inverse
      // is kept as well.
      const cryst::Mat3 rphi = turn(g.phir * g.phi, 3);
      const cryst::Mat3 rchi = turn(g.chir * (g.chi + in.bchi), 1);
      const cryst::Mat3 romg = turn(g.omgr * (g.omega + in.bomga), 3);
      prodmmm(romg, rchi, rphi, g.gonmat);
      cryst::invrt(g.gonmat, g.goninv);
    } else {
      in.deta = item(iuexp, ip + "DETA  ", "(F10.5)", 0.0f);
      in.detd = item(iuexp, ip + "DETD  ", "(F10.5)", 0.0f);
      in.chid = item(iuexp, ip + "CHID  ", "(F10.5)", 0.0f);
      a.xnum = a.ynum = 64;
    }
    // 5. Detector centre and pixels, corrected distance, channel table.
    in.xcent = static_cast<float>(a.xnum + 1) / 2.0f;
    in.xpix = a.xnum != 0 ? in.xwdth / static_cast<float>(a.xnum) : 0.0f;
    in.ycent = static_cast<float>(a.ynum + 1) / 2.0f;
    in.ypix = a.ynum != 0 ? in.yhgt / static_cast<float>(a.ynum) : 0.0f;
    // The offset is added after either branch has read DETD, so detd includes bdetd in both cases.
    in.detd += in.bdetd;
    in.detd2 = in.detd * in.detd;
    // It uses ihst as it may have been changed by the prompt above.
    gettimtbl(iuexp, ihst);
  }

  // 6. Detector matrix.
  prodmmm(turn(in.phid, 1), turn(in.deta + 180.0f + in.bdeta, 3), turn(in.chid, 1), in.detmat);
  cryst::invrt(in.detmat, in.detinv);

  // 7. Crystal positions in the goniometer and the detector frames.
  for (std::size_t p = 0; p < kMaxPhases; ++p) {
    // Counts are clamped to 0..9 because phasdat checks only the count of its own phase. Each
    // offset is turned into the goniometer frame and then into the detector frame.
    for (std::size_t x = 0; x < static_cast<std::size_t>(std::clamp(in.nmxtls[p], 0, kMaxCrystals)); ++x) {
      cryst::prodmv(g.gonmat, in.xd0[p][x], in.xtlgon[p][x]);
      cryst::prodmv(in.detmat, in.xtlgon[p][x], in.xtldet[p][x]);
    }
  }
}

}  // namespace screduce
