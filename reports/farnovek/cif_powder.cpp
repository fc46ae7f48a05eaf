/*
 * Writes the block of one powder histogram to the CIF file. It covers placeholder measurement
 * items, the phases present, radiation probe and wavelengths, R factors, 2θ ranges and the loop of
 * profile points. wrpowdhist takes keyed records from the experiment file through value_of and
 * decode, and reads points by channel number from the profile file, which it opens at the start
 * and closes at the end. For time-of-flight data, toftod turns each point's time into a d-spacing.
 * The second wavelength goes back to the caller through lam2 so that the reflection list can add a
 * wavelength column.
 */
#include "reports/farnovek/cif_powder.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "powder/prffile/prffile.h"
#include "reports/farnovek/cif_format.h"
#include "runtime/fio.h"
#include "runtime/records/format.h"
#include "runtime/records/keyed_store.h"
#include "runtime/records/keys.h"
#include "runtime/stop.h"
#include "runtime/files/system.h"
#include "runtime/files/units.h"

namespace reports {

namespace {

}  // namespace

// The expression is the root of difa d² + difc d = t − zero written as 2τ/(difc + √disc), which
// stays finite when difa is 0. For example, difc 1000, difa 0, zero 0 and t 2000 give root 1000
// and d = 4000/2000 = 2, with deriv = 1/root = 0.001.
float toftod(std::string_view /*htype*/, float difc, float difa, float zero, float /*tth*/, float t, float& deriv) {
  const float tau = t - zero;
  const float disc = difc * difc + 4.0f * difa * tau;
  // The negated test also sends a NaN discriminant to the not-a-number result.
  if (!(disc > 0.0f)) {
    deriv = std::nanf("");
    return std::nanf("");
  }
  const float root = std::sqrt(disc);
  deriv = 1.0f / root;
  return 2.0f * tau / (difc + root);
}

// Output order is placeholders, phase loop, probe, wavelengths, R factors, 2θ ranges, the point
// loop and the point counts.
void wrpowdhist(int iucif, int iuexp, int iterm, int ihst, std::string_view htype, int iuprf, float& lam2,
                const CifDates& date) {
  const std::string h = runtime::hstkey(ihst);
  std::string value;
  int nchans = 0, second = 0;
  // The channel count is in columns 21–30 of CHANS; the second field is decoded but not used here.
  // A negative count is clamped to 0, which skips every readprf below.
  if (value_of(iuexp, h + " CHANS", value)) decode(value, "(20X,I10,10X,I10)", {nchans, second});
  nchans = std::max(nchans, 0);
  int unit = iuprf;
  powder::opnprf(iuexp, ihst, nchans, "READ", 0, unit);
  std::array<int, 9> phases{};
  // NPHAS holds nine flags, and a positive entry p means phase p contributes to this histogram.
  if (value_of(iuexp, h + " NPHAS", value)) {
    decode(value, "(9I5)", {phases[0], phases[1], phases[2], phases[3], phases[4], phases[5], phases[6], phases[7], phases[8]});
  }

  // Each unknown item is commented out with '#', padded to column 40 and given the value '?'.
  for (const char* item : {"#_pd_meas_datetime_initiated", "#_pd_meas_info_author_name", "#_pd_meas_info_author_email",
                           "#_pd_meas_info_author_address", "#_pd_meas_info_author_telephone",
                           "#_diffrn_ambient_temperature", "#_diffrn_ambient_environment", "#_diffrn_ambient_pressure",
                           "#_diffrn_radiation_source", "#_diffrn_radiation_detector"}) {
    std::string line(item);
    line.resize(39, ' ');
    put(iucif, line + "?");
  }

  // The phases of the histogram with the identifiers of their blocks.
  std::vector<int> present;
  for (int p = 1; p <= 9; ++p) {
    if (phases[static_cast<std::size_t>(p - 1)] > 0) present.push_back(p);
  }
  if (!present.empty()) {
    put(iucif, "");
    put(iucif, "loop_  _pd_phase_id  _pd_phase_block_id");
    for (int p : present) {
      // The phase number is formatted with I1 inside the block identifier, so only phases 1–9 fit,
      // matching the nine NPHAS flags.
      put(iucif, runtime::fmt("(I6,2X,A)", {p, cif_token(runtime::fmt("(2A,I1,A)", {date.block, "|PHASE_", p, "||"}))}));
    }
    put(iucif, "");
  }

  // The second character of the histogram type selects the probe; any other character writes no
  // probe item, only a terminal message.
  const char probe = runtime::type_char(htype, 2);
  if (probe == 'X') {
    wrval(iucif, "_diffrn_radiation_probe", "x-ray");
  } else if (probe == 'N') {
    wrval(iucif, "_diffrn_radiation_probe", "neutron");
  } else {
    runtime::write_unit(iterm, "(A,I3)",
                        {"Unexpected data type for _diffrn_radiation_probe histogram #", ihst});
  }

  // A type that is neither time of flight ('T') nor constant wavelength ('C') reads no ICONS
  // record and has no wavelength source.
  const bool tof = runtime::type_char(htype, 3) == 'T';
  const bool cw = runtime::type_char(htype, 3) == 'C';
  float difc = 0, difa = 0, zero = 0, lam1 = 0, pola = 0;
  // lam2 is reset first, so the caller sees 0 for time of flight or when no record supplies it.
  lam2 = 0;
  const bool have_iconr = value_of(iuexp, h + " ICONR", value);
  // Without the refined constants the wavelength is unknown unless the diffractometer constants give it.
  bool wavelength_known = have_iconr;
  if (have_iconr) {
    if (tof) {
      decode(value, "(3F10.0)", {difc, difa, zero});
    } else {
      decode(value, "(3F10.0,10X,F10.0)", {lam1, lam2, zero, pola});
    }
  } else {
    // ICONR is a copy of the diffractometer constants that the refinement brings up to date; before
    // it exists they are still in ICONS, which holds no polarisation ratio (and no wavelength for
    // energy-dispersive data).
    const bool have_icons = (tof || cw) && value_of(iuexp, h + " ICONS", value);
    std::string source = "there is no ICONS record either";
    if (have_icons && tof) {
      decode(value, "(3F10.0)", {difc, difa, zero});
      source = "DIFC, DIFA and ZERO are taken from ICONS";
    } else if (have_icons) {
      decode(value, "(3F10.0)", {lam1, lam2, zero});
      wavelength_known = true;
      source = "the wavelengths are taken from ICONS";
    } else if (!tof && !cw) {
      source = "there is no wavelength";
    }
    runtime::write_unit(iterm, "(A,I2,2A)", {" Histogram ", ihst, " has no ICONR record: ", source});
    if (!tof) {
      put(iterm, wavelength_known ? " The polarisation ratio is written as ?"
                                  : " The wavelength and the polarisation ratio are written as ?");
    }
  }
  if (!tof) {
    // Only ICONR carries the polarisation ratio, so it is '?' whenever the values came from ICONS.
    wrval(iucif, "_diffrn_radiation_polarisn_ratio", have_iconr ? fesd(pola, -0.01f) : "?");
    // Two wavelengths are written as a loop with fixed weights 1.0 and 0.5 and ids 1 and 2.
    if (lam2 != 0.0f) {
      put(iucif, "");
      // A looped wavelength needs its id, which _pd_refln_wavelength_id refers to; the radiation type
      // is one value of the block and cannot be looped, so the line names go into the details.
      put(iucif, "loop_ _diffrn_radiation_wavelength_id");
      put(iucif, "      _diffrn_radiation_wavelength");
      put(iucif, "      _diffrn_radiation_wavelength_wt");
      put(iucif, "      _diffrn_radiation_wavelength_details");
      runtime::write_unit(iucif, "(5X,I1,14X,F10.6,5X,F6.3,3X,A)", {1, lam1, 1.0f, "K\\a~1~"});
      runtime::write_unit(iucif, "(5X,I1,14X,F10.6,5X,F6.3,3X,A)", {2, lam2, 0.5f, "K\\a~2~"});
    } else {
      wrval(iucif, "_diffrn_radiation_wavelength", wavelength_known ? fesd(lam1, -0.00001f) : "?");
      wrval(iucif, "#_diffrn_radiation_type", "?");
    }
  }

  if (value_of(iuexp, h + " RPOWD", value)) {
    // RPOWD holds wR in columns 1–10 and R in columns 11–20.
    wrval(iucif, "_pd_proc_ls_prof_R_factor", value.substr(10, 10));
    wrval(iucif, "_pd_proc_ls_prof_wR_factor", value.substr(0, 10));
  } else {
    wrval(iucif, "_pd_proc_ls_prof_R_factor", "?");
    wrval(iucif, "_pd_proc_ls_prof_wR_factor", "?");
  }
  wrval(iucif, "_pd_proc_ls_prof_wR_expected", value_of(iuexp, h + " WREXP", value) ? value.substr(0, 10) : "?");
  wrval(iucif, "_pd_proc_info_datetime", date.datetime);
  wrval(iucif, "_pd_calc_method", "Rietveld Refinement");

  powder::ProfilePoint pt;
  if (!tof) {
    std::string items[6] = {"?", "?", "?", "?", "?", "?"};
    // The ranges come from the first and last channel. The step is (t3 − t1)/(nchans − 1) in
    // centidegrees, rounded to 0.001°. For example, t1 1000, t3 11000 and 5001 channels give 2
    // centidegrees, round(20)/1000 = 0.02°, and a precision of −0.0002.
    if (nchans >= 1) {
      powder::readprf(unit, 1, pt);
      const float t1 = pt.position;
      powder::readprf(unit, nchans, pt);
      const float t3 = pt.position;
      float inc = 0.0f;
      // A single channel has no step, so both increment items stay '?'.
      bool have_inc = nchans >= 2;
      if (have_inc) inc = std::round(10.0f * (t3 - t1) / static_cast<float>(nchans - 1)) / 1000.0f;
      const float prec = -inc / 100.0f;
      items[0] = fesd(t1 / 100.0f, prec, true);
      items[1] = fesd(t3 / 100.0f, prec, true);
      // The processed range removes the zero-point shift, which is in the same centidegree units
      // as the positions.
      items[3] = fesd((t1 - zero) / 100.0f, prec, true);
      items[4] = fesd((t3 - zero) / 100.0f, prec, true);
      if (have_inc) items[2] = items[5] = fesd(inc, prec, true);
    }
    wrval(iucif, "_pd_meas_2theta_range_min", items[0]);
    wrval(iucif, "_pd_meas_2theta_range_max", items[1]);
    wrval(iucif, "_pd_meas_2theta_range_inc", items[2]);
    wrval(iucif, "_pd_proc_2theta_range_min", items[3]);
    wrval(iucif, "_pd_proc_2theta_range_max", items[4]);
    wrval(iucif, "_pd_proc_2theta_range_inc", items[5]);
  }

  // Time-of-flight data puts time and d-spacing before the four intensity columns, so the table
  // has 6 or 4 columns.
  if (nchans > 0) {
    put(iucif, "");
    put(iucif, "loop_");
    if (tof) {
      put(iucif, "      _pd_meas_time_of_flight");
      put(iucif, "      _pd_proc_d_spacing");
    }
    for (const char* n : {"_pd_meas_intensity_total", "_pd_proc_ls_weight", "_pd_proc_intensity_bkg_calc",
                          "_pd_calc_intensity_total"}) {
      put(iucif, std::string("      ") + n);
    }
    PackedColumns table(tof ? 6 : 4);
    table.reserve(static_cast<std::size_t>(nchans));
    for (int j = 1; j <= nchans; ++j) {
      powder::readprf(unit, j, pt);
      if (tof) {
        table.fesd(pt.position, -0.01f);
        float deriv = 0;
        // tth is passed as 0 because toftod ignores it.
        const float d = toftod(htype, difc, difa, zero, 0.0f, pt.position, deriv);
        // The d-spacing precision is relative, one part in 10⁴ of d.
        table.fesd(d, -d * 0.0001f, true);
      }
      // A weight of 0 or below gives su 0 instead of dividing by zero.
      const float su = pt.weight > 0.0f ? 1.0f / std::sqrt(pt.weight) : 0.0f;
      table.fesd(pt.observed, pt.weight > 0.0f ? su : 0.0f, true);
      // Excluded points are still listed, with weight "0.0" and calculated intensity '?'.
      const bool excluded = (pt.code & powder::kPointExcluded) != 0;
      if (excluded) {
        table.text("0.0");
      } else {
        table.fesd(pt.weight, -pt.weight / 100.0f, true);
      }
      // The total background adds the profile file's background to the refined model from backcal,
      // which backinp must have loaded already.
      table.fesd(pt.background + backcal(ihst, htype, pt.position), -su / 10.0f, true);
      if (excluded) {
        table.text("?");
      } else {
        table.fesd(pt.calculated, -su / 10.0f, true);
      }
    }
    table.write(iucif);
  }
  put(iucif, "");
  wrval(iucif, "_pd_meas_number_of_points", runtime::fmt("(I10)", {nchans}));
  wrval(iucif, "_pd_proc_number_of_points", runtime::fmt("(I10)", {nchans}));
  // The unit that opnprf used is closed here, so the next histogram can open its own profile file
  // on it.
  runtime::units().close(unit);
}

}  // namespace reports
