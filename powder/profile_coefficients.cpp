/*
 * Reads, from the keyed records of an experiment file, what the profile arithmetic of a histogram
 * needs, stores it in the shared Darvcomi block and lists it on the listing unit. The stored data
 * is each phase's cell metric and orientation axis, the histogram's diffractometer constants, each
 * phase's profile type, coefficients and cut-off, and any lookup tables with their spline second
 * derivatives. inpprcf drives the loading: phase cells are read only on its first call after
 * inpprcf_reset, the rest on every call. Values the profile arithmetic cannot take stop the run
 * through profile_fault, check_constant or bad_table. chkicons reads the constants that inpprcf
 * stored, so it belongs after inpprcf for the same histogram.
 */
#include "powder/profile_coefficients.h"

#include <cmath>
#include <string>
#include <vector>

#include "cryst/cell.h"
#include "powder/profile_errors.h"
#include "powder/spline.h"
#include "runtime/fio.h"
#include "runtime/records/format.h"
#include "runtime/records/keyed_store.h"
#include "runtime/records/shared_records.h"
#include "runtime/stop.h"
#include "runtime/files/system.h"
#include "runtime/trig.h"
#include "runtime/files/units.h"

namespace powder {

namespace {

// Width of the text handed to readexp; a default for a missing record is padded to it, so a fixed
// format never reads past the text.
constexpr int kValueLength = 68;
// The wavelengths a constant-wavelength histogram may have, in angstrom.
constexpr float kLowestWavelength = 0.001f;
constexpr float kHighestWavelength = 100.0f;

// Set by the first inpprcf and cleared only by inpprcf_reset; the cell data does not depend on the
// histogram.
bool phases_loaded = false;

// Reads a record; a missing one leaves the value blank (numbers read as 0) or gives the default text.
std::string value_of(int unit, const std::string& key, std::string_view missing = "") {
  std::string value(kValueLength, ' ');
  if (runtime::readexp(unit, key, value) != 0) {
    value = std::string(missing);
    value.resize(kValueLength, ' ');
  }
  return value;
}

void decode(const std::string& value, std::string_view format, std::initializer_list<runtime::InItem> items) {
  // Any read_format status other than kIoOk goes to badfield with the text and its format.
  if (runtime::read_format(format, value, items) != runtime::kIoOk) runtime::badfield(value, format);
}

void load_phase(int exp_unit, int list_unit, int phase, Darvcomi& dc) {
  const auto ip = static_cast<std::size_t>(phase - 1);
  const std::string crs = runtime::crskey(phase);
  cryst::Vec3 edges{};
  cryst::Vec3 angles{};
  decode(value_of(exp_unit, crs + "ABC   "), "(3F10.0)", {edges[0], edges[1], edges[2]});
  decode(value_of(exp_unit, crs + "ANGLES"), "(3F10.0)", {angles[0], angles[1], angles[2]});
  float volume = 0;
  // celvol fills the phase's metric, which tgvmnor and the subcell matrix below use, and gives the
  // volume that is only listed.
  cryst::celvol(edges, angles, dc.metric[ip], volume);
  runtime::write_unit(
      list_unit,
      "(' Lattice parameters for phase ',I1,' are:'/2X,'a,b,c  =',3F11.6,2X,'angles =',3F11.3/"
      "2X,'volume =',F12.3)",
      {phase, edges[0], edges[1], edges[2], angles[0], angles[1], angles[2], volume});

  cryst::Vec3 axis{};
  cryst::Vec3 u{};
  cryst::Vec3 v{};
  std::string flag(1, ' ');
  // The default is read as the axis (0,0,1) with a flag other than "Y", so a phase without the
  // record keeps the identity subcell matrix.
  decode(value_of(exp_unit, crs + "SPAXIS", "    0    0    1   N"), "(3F5.0,4X,A,6F5.0)",
         {axis[0], axis[1], axis[2], flag, u[0], u[1], u[2], v[0], v[1], v[2]});
  tgvmnor(axis, dc.metric[ip], dc.axis[ip]);
  dc.subcell[ip] = cryst::Mat3::identity();
  // With "Y", the columns of m are u, v and the normalised axis; its inverse becomes the subcell
  // matrix.
  if (flag == "Y") {
    cryst::Mat3 m;
    for (int i = 1; i <= 3; ++i) {
      const auto k = static_cast<std::size_t>(i - 1);
      m(i, 1) = u[k];
      m(i, 2) = v[k];
      m(i, 3) = dc.axis[ip][k];
    }
    cryst::inv(m);
    dc.subcell[ip] = m;
  }
}

// A diffractometer constant outside what the position arithmetic can take stops the run, naming the
// record: positions, d-spacing limits and index ranges all come from these constants.
void check_constant(int histogram, std::string_view record, std::string_view what, float v, bool ok,
                    std::string_view range) {
  // NaN and infinities fail isfinite, so they stop the run even when ok holds.
  if (std::isfinite(v) && ok) return;
  runtime::write_unit(runtime::kUnitOut, "(A,A,A,I0,4A,1P,G12.5,A,/,A,A)",
                      {" **** The ", what, " of histogram ", histogram, " (record \"", runtime::hstkey(histogram),
                       record, "\") is", v, " ****", " Possible: ", range});
  runtime::stop("Program terminated in INPPRCF", runtime::kStopFailed);
}

void load_instrument(int exp_unit, int histogram, char geometry, Darvcomi& dc) {
  // Only T, C and E fill fields; any other geometry leaves the block as the previous histogram
  // left it.
  const std::array<float, 3> icons = runtime::read_icons(exp_unit, histogram);
  if (geometry == 'T') {
    dc.difc = icons[0];
    dc.difa = icons[1];
    dc.zero = icons[2];
    dc.tth = runtime::read_bnkpar_twotheta(exp_unit, histogram);
  } else if (geometry == 'C') {
    dc.lam[0] = icons[0];
    dc.lam[1] = icons[1];
    dc.zero = icons[2];
  } else if (geometry == 'E') {
    dc.tth = icons[0];
  }
  // Half the bank angle, e.g. tth = 90 gives sinth = sin 45 = 0.7071.
  if (geometry == 'T' || geometry == 'E') dc.sinth = runtime::sind(dc.tth / 2.0f);
}

// Reads the profile record and the coefficient records of a phase and lists them.
void load_coefficients(int exp_unit, int list_unit, int phase, int histogram, char geometry, Darvcomi& dc) {
  const auto ip = static_cast<std::size_t>(phase - 1);
  const std::string hap = runtime::hapkey(phase, histogram);
  Pcof& pcof = dc.pcof[ip];
  pcof.fill(0.0f);
  decode(value_of(exp_unit, hap + "PRCF  "), "(2I5,F10.0)", {dc.iptyp[ip], dc.ncoef[ip], dc.cutoff[ip]});
  const int n = dc.ncoef[ip];
  // Checked before any coefficient record is read, so the four-at-a-time reads below stay inside
  // pcof.
  if (n < 0 || n > kProfileCoefficients) {
    runtime::write_unit(runtime::kUnitOut, "(A,I0,A,I0,A,I0,A)",
                        {" **** Phase ", phase, " in histogram ", histogram, " gives ", n,
                         " profile coefficients; at most 36 can be handled ****"});
    runtime::stop("", runtime::kStopFailed);
  }
  // Four coefficients a record: n = 36 reads 9 records, n = 5 reads 2; n = 0 still reads record 1,
  // since (0 - 1) / 4 truncates to 0.
  const int records = (n - 1) / 4 + 1;
  for (int k = 1; k <= records; ++k) {
    const auto base = static_cast<std::size_t>(4 * (k - 1));
    decode(value_of(exp_unit, runtime::fmt("(A,A,I1)", {hap, "PRCF ", k})), "(4E15.6)",
           {pcof[base], pcof[base + 1], pcof[base + 2], pcof[base + 3]});
  }
  // The type chooses a profile function and, when negative, a lookup table; the coefficients and the
  // cut-off enter every profile value.
  profile_site() = ProfileSite{phase, histogram};
  const int type = dc.iptyp[ip];
  const int highest = geometry == 'E' ? 1 : 4;
  // Types 1 to 4 (only 1 for E) are known, and -1 to -4 only for T, e.g. type -2 on a C histogram
  // is a fault; geometries other than T, C and E are not checked.
  const bool known = (type >= 1 && type <= highest) || (geometry == 'T' && type <= -1 && type >= -4);
  if (!known && (geometry == 'T' || geometry == 'C' || geometry == 'E')) {
    profile_fault(runtime::fmt("(A,I0)", {"type ", type}),
                  runtime::fmt("(3A,I1,A)", {"(record \"", hap, "PRCF  \") is not known: 1 to ", highest,
                                             geometry == 'T' ? ", or -1 to -4 with a lookup table" : ""}));
  }
  for (int k = 1; k <= n; ++k) {
    if (!std::isfinite(pcof[static_cast<std::size_t>(k - 1)]))
      profile_fault(runtime::fmt("(A,I0)", {"coefficient p", k}), "is not a finite number");
  }
  if (!std::isfinite(dc.cutoff[ip])) profile_fault("cut-off", "is not a finite number");
  runtime::write_unit(list_unit,
                      "(' Profile function ',I2,' for phase no. ',I1,' has the coefficients p1-p',I2,':')",
                      {dc.iptyp[ip], phase, n});
  if (n > 0) {
    // Only the n coefficients read are listed, four a line by the format.
    std::vector<runtime::OutItem> items(pcof.begin(), pcof.begin() + n);
    runtime::write_unit(list_unit, runtime::Format::cached("(1X,4E15.6)"), items);
  }
  runtime::write_unit(list_unit, "(' cutoff on the wings at ',F5.3,' of maximum'/)", {dc.cutoff[ip]});
}

[[noreturn]] void bad_table(int table, int histogram, std::string_view why) {
  runtime::write_unit(runtime::kUnitOut, "(A,I0,A,I0,1X,A,A)",
                      {" **** Lookup table ", table, " of histogram ", histogram, why, " ****"});
  runtime::stop("", runtime::kStopFailed);
}

void load_table(int exp_unit, int list_unit, int table, int histogram, Darvcomi& dc) {
  const auto it = static_cast<std::size_t>(table - 1);
  const std::string prefix = runtime::fmt("(A,A,I1)", {runtime::hstkey(histogram), "PAB", table});
  int npab = 0;
  decode(value_of(exp_unit, prefix + "  "), "(I5)", {npab});
  // The count is checked before the points are read, so the table arrays are never overrun.
  if (npab < 2 || npab > kMaxTablePoints) bad_table(table, histogram, "needs 2 to 99 points");
  dc.npab[it] = npab;
  LookupTable& t = dc.table[it];
  for (int j = 1; j <= npab; ++j) {
    const auto k = static_cast<std::size_t>(j - 1);
    decode(value_of(exp_unit, runtime::fmt("(A,I2)", {prefix, j})), "(5F10.0)",
           {t.x[k], t.y[0][k], t.y[1][k], t.y[2][k], t.y[3][k]});
    for (float v : {t.x[k], t.y[0][k], t.y[1][k], t.y[2][k], t.y[3][k]})
      if (!std::isfinite(v)) bad_table(table, histogram, "has a value that is not a finite number");
    // Spline fitting needs strictly ascending d-spacings; a repeated value fails as well as a
    // smaller one.
    if (j > 1 && !(t.x[k] > t.x[k - 1])) bad_table(table, histogram, "has d-spacings that do not ascend");
  }
  for (int c = 0; c < kTableColumns; ++c) {
    const auto ic = static_cast<std::size_t>(c);
    // Each of the kTableColumns columns gets its second derivatives from the same x values.
    spline(npab, t.x, t.y[ic], t.y2[ic]);
  }
  runtime::write_unit(list_unit, "(A,I2)", {" Lookup table for profile function no.", table});
  for (int j = 1; j <= npab; ++j) {
    const auto k = static_cast<std::size_t>(j - 1);
    runtime::write_unit(list_unit, "(I5,F10.5,F10.2,3F10.6)",
                        {j, t.x[k], t.y[0][k], t.y[1][k], t.y[2][k], t.y[3][k]});
  }
}

// Tabulated coefficients that divide by zero at a table point.
void check_table(int iptyp, const Darvcomi& dc, const Pcof& pcof) {
  // Type -1 uses table 1, type -4 table 4; callers pass only -1 to -kTables.
  const auto it = static_cast<std::size_t>(-iptyp - 1);
  const LookupTable& t = dc.table[it];
  for (int j = 0; j < dc.npab[it]; ++j) {
    const auto k = static_cast<std::size_t>(j);
    // Type -2 divides by columns 2 and 3 separately; types -3 and -4 divide by their sum with p3,
    // so only all three at 0 is a fault.
    if (iptyp == -2) {
      if (t.y[1][k] == 0.0f) profile_fault("table column 2 (p1)", "is 0 at a table point (alpha = 1/0)");
      if (t.y[2][k] == 0.0f) profile_fault("table column 3 (p3)", "is 0 at a table point (beta = 1/0)");
    } else if (iptyp == -3 || iptyp == -4) {
      if (t.y[1][k] == 0.0f && t.y[2][k] == 0.0f && pcof[2] == 0.0f) {
        profile_fault("table columns 2 and 3 and coefficient p3",
                      "are 0 at a table point (alpha + beta = 0)");
      }
    }
  }
}

}  // namespace

Darvcomi& darvcomi() {
  static Darvcomi block;
  return block;
}

void inpprcf_reset() {
  // The next inpprcf reads and lists every phase's cell again.
  phases_loaded = false;
}

// Scales v, multiplied by the metric g built from the six terms, by 1 / sqrt(v g v); a
// non-positive or NaN length gives the zero vector.
void tgvmnor(const cryst::Vec3& v, const cryst::Six& metric, cryst::Vec3& w) {
  cryst::Mat3 g;
  cryst::t6tom33(metric, g, 2);
  cryst::Vec3 vg{};
  cryst::prodvm(v, g, vg);
  const float q = cryst::prodvv(vg, v);
  if (!(q > 0.0f)) {
    w = {0.0f, 0.0f, 0.0f};
    return;
  }
  const float len = std::sqrt(q);
  for (std::size_t i = 0; i < 3; ++i) w[i] = vg[i] / len;
}

void chkpcof(std::string_view htype, int iptyp, const Pcof& pcof, int phase, int histogram) {
  // Only time-of-flight histograms, by the third character of the type, are checked.
  if (runtime::type_char(htype, 3) != 'T') return;
  profile_site() = ProfileSite{phase, histogram};
  if (iptyp == 2) {
    // For type 2 the division is by p1 and p2 together, so only both at 0 is a fault; p3 is a
    // divisor on its own.
    if (pcof[0] == 0.0f && pcof[1] == 0.0f) profile_fault("coefficients p1 and p2", "are 0 (alpha = 1/0)");
    if (pcof[2] == 0.0f) profile_fault("coefficient p3", "is 0 (beta = 1/0)");
  } else if (iptyp == 3 || iptyp == 4) {
    if (pcof[0] == 0.0f && pcof[1] == 0.0f && pcof[2] == 0.0f) {
      profile_fault("coefficients p1, p2 and p3", "are 0 (alpha + beta = 0)");
    }
  }
}

void chkicons(int histogram, std::string_view htype) {
  const Darvcomi& dc = darvcomi();
  const char geometry = runtime::type_char(htype, 3);
  if (geometry == 'T') {
    check_constant(histogram, " ICONS", "DIFC", dc.difc, dc.difc > 0.0f, "a number above 0");
    check_constant(histogram, " ICONS", "DIFA", dc.difa, true, "a finite number");
    check_constant(histogram, " ICONS", "zero offset", dc.zero, true, "a finite number");
    check_constant(histogram, "BNKPAR", "bank 2-theta", dc.tth, dc.tth > 0.0f && dc.tth < 360.0f,
                   "above 0 and below 360 degrees");
  } else if (geometry == 'C') {
    // Inclusive bounds, so 0.001 and 100 are usable; a second wavelength of exactly 0 means none.
    const auto usable = [](float lam) { return lam >= kLowestWavelength && lam <= kHighestWavelength; };
    check_constant(histogram, " ICONS", "wavelength", dc.lam[0], usable(dc.lam[0]), "0.001 to 100 A");
    check_constant(histogram, " ICONS", "second wavelength", dc.lam[1], dc.lam[1] == 0.0f || usable(dc.lam[1]),
                   "0 (none) or 0.001 to 100 A");
    check_constant(histogram, " ICONS", "zero offset", dc.zero, true, "a finite number");
  } else if (geometry == 'E') {
    check_constant(histogram, " ICONS", "detector 2-theta", dc.tth, dc.tth > 0.0f && dc.tth < 360.0f,
                   "above 0 and below 360 degrees");
  }
}

void inpprcf(int exp_unit, int list_unit, const runtime::PhaseFlags& exp_types,
             const runtime::PhaseFlags& hist_flags, int histogram, std::string_view htype) {
  Darvcomi& dc = darvcomi();
  if (!phases_loaded) {
    phases_loaded = true;
    for (int p = 1; p <= kPhases; ++p) {
      if (exp_types[static_cast<std::size_t>(p - 1)] > 0) load_phase(exp_unit, list_unit, p, dc);
    }
  }
  load_instrument(exp_unit, histogram, runtime::type_char(htype, 3), dc);

  // A table used by several phases, e.g. phases 1 and 3 both of type -2, is loaded once.
  std::array<bool, kTables> wanted{};
  for (int p = 1; p <= kPhases; ++p) {
    const auto ip = static_cast<std::size_t>(p - 1);
    if (hist_flags[ip] <= 0) continue;
    load_coefficients(exp_unit, list_unit, p, histogram, runtime::type_char(htype, 3), dc);
    profile_site() = ProfileSite{p, histogram};
    // NaN fails this test as well as zero and negative cut-offs.
    if (!(dc.cutoff[ip] > 0.0f)) profile_fault("cut-off", "is not above 0");
    const int t = -dc.iptyp[ip];
    if (t >= 1 && t <= kTables) wanted[static_cast<std::size_t>(t - 1)] = true;
    // Negative types are not checked here, since their values come from tables that are loaded
    // only after this loop.
    if (dc.iptyp[ip] > 0) chkpcof(htype, dc.iptyp[ip], dc.pcof[ip], p, histogram);
  }
  for (int t = 1; t <= kTables; ++t) {
    if (wanted[static_cast<std::size_t>(t - 1)]) load_table(exp_unit, list_unit, t, histogram, dc);
  }
  // check_table reads dc.table, so it runs after every wanted table is loaded.
  if (runtime::type_char(htype, 3) == 'T') {
    for (int p = 1; p <= kPhases; ++p) {
      const auto ip = static_cast<std::size_t>(p - 1);
      if (hist_flags[ip] <= 0 || dc.iptyp[ip] >= 0 || dc.iptyp[ip] < -kTables) continue;
      profile_site() = ProfileSite{p, histogram};
      check_table(dc.iptyp[ip], dc, dc.pcof[ip]);
    }
  }
}

}  // namespace powder
