#include "reports/farnovek/cif_reflections.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "cryst/reflection_files.h"
#include "reports/farnovek/cif_format.h"
#include "runtime/fio.h"
#include "runtime/records/format.h"
#include "runtime/records/keyed_store.h"
#include "runtime/records/keys.h"
#include "runtime/records/shared_records.h"
#include "runtime/stop.h"
#include "runtime/files/system.h"
#include "runtime/files/units.h"

namespace reports {

namespace {

float bigfo(int iuexp, int ihst) {
  std::string value(68, ' ');
  float scale = 0;
  if (runtime::readexp(iuexp, runtime::hstkey(ihst) + " BIGFO", value) == 0 &&
      runtime::read_format("(F15.0)", value, {scale}) != runtime::kIoOk) {
    runtime::badfield(value, "(F15.0)");
  }
  return scale > 0 ? scale : 1.0f;
}

// An index in a field of four, always with a blank before it, appended to out. (The digits of an int
// as (I12) writes them, which always fit: the index needs no edit descriptor of its own.)
void append_index(std::string& out, int h) {
  char digits[12];
  const auto end = std::to_chars(digits, digits + sizeof digits, h).ptr;
  const auto n = static_cast<std::size_t>(end - digits);
  out.append(n < 4 ? 4 - n : 1, ' ');
  out.append(digits, n);
}

// A small integer as (I2) writes it (codes of one digit, or 10).
std::string code_text(int v) {
  char digits[12];
  const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
  const auto n = static_cast<std::size_t>(end - digits);
  if (n > 2) return "**";
  std::string t(2 - n, ' ');
  return t.append(digits, n);
}

}  // namespace

void wrreflist(int iuexp, int iucif, int ihst, std::string_view htype, float lam2) {
  const bool powder = runtime::is_powder(htype);
  const bool two_lambda = powder && lam2 != 0.0f;
  int count = 0;
  if (powder) {
    count = runtime::read_nref(iuexp, ihst).count;
  } else {
    count = runtime::has_nrefm(iuexp, ihst) ? runtime::read_nrefm(iuexp, ihst).count
                                            : runtime::read_nref(iuexp, ihst).count;
  }
  const float scale = powder ? bigfo(iuexp, ihst) : 1.0f;
  const bool reverse = powder && htype.substr(0, 3) == "PNT";

  int hmin[3] = {999, 999, 999};
  int hmax[3] = {-999, -999, -999};
  float dmin = 9999.0f, dmax = 0.0f;
  int observed = 0;
  // The columns: the indices, the wavelength and phase (powder), the status, F squared measured, its
  // su (single crystal), calculated, the phase, the intensity on the scale of 100 (powder).
  const int columns = powder ? (two_lambda ? 8 : 7) : 6;
  PackedColumns table(columns);
  table.reserve(static_cast<std::size_t>(std::max(count, 0)));
  std::string indices;
  const auto add_row = [&](int, const cryst::RefWords& f) {
    int hkl[3];
    for (int i = 0; i < 3; ++i) {
      hkl[i] = static_cast<int>(std::lround(f[static_cast<std::size_t>(i)].real()));
      hmin[i] = std::min(hmin[i], hkl[i]);
      hmax[i] = std::max(hmax[i], hkl[i]);
    }
    if (powder && !(f[16].real() > 0.5f)) return;
    const float d = f[6].real();
    dmin = std::min(dmin, d);
    dmax = std::max(dmax, d);
    const int code = f[4].integer();
    indices.clear();
    for (int i = 0; i < 3; ++i) append_index(indices, hkl[i]);
    table.text(indices);
    if (two_lambda) table.text(code_text(code / 100 % 10 + 1));
    if (powder) table.text(code_text(code / 1000 % 10));
    const bool obs = powder || f[16].real() > 0.0f;
    if (obs) ++observed;
    table.text(obs ? "o" : "<");
    const float fo = f[10].real();
    const float fc = f[12].real();
    float su = 0.01f;
    if (!powder && f[8].real() > 0.0f) {
      // The su of a measured F squared has its own column: the value carries none in parentheses.
      su = f[9].real() * fo / f[8].real();
      table.fesd(fo, -su, true);
      table.fesd(su, -su, true);
    } else {
      table.fesd(fo, -su, true);
      if (!powder) table.text("?");
    }
    table.fesd(fc, -std::fabs(su), true);
    table.fesd(f[13].real(), -0.1f, true);
    if (powder) table.fesd(f[9].real() * 100.0f / scale, -0.1f, true);
  };
  // The file read once, in large blocks.
  int failed = 0;
  const auto kind = powder ? cryst::RefFileKind::powder : cryst::RefFileKind::single_crystal;
  const int mask = powder ? 0x0000FFFF : 0x00006FFD;
  if (const int status = cryst::redref_list(iuexp, ihst, count, reverse, mask, kind, add_row, failed);
      status != 0) {
    // A read that failed is no missing record: the run stops naming the file.
    if (status != runtime::kIoEnd && status != runtime::kIoShortRecord) runtime::flgchk(status, 0);
    runtime::write_unit(
        runtime::kUnitOut, "(A,I3,A,I6,A)",
        {" **** ERROR - The reflection file of histogram", ihst, " has no record", failed, " ****"});
    runtime::name_io_failure(runtime::kIoEnd);
    runtime::stop("", runtime::kStopFailed);
  }

  if (table.rows() > 0) {
    put(iucif, "");
    put(iucif, "loop_");
    // Powder and single-crystal reflections share the core's index names; a powder row adds its
    // wavelength and phase.
    std::vector<std::string> names = {"_refln_index_h", "_refln_index_k", "_refln_index_l"};
    if (powder) {
      if (two_lambda) names.push_back("_pd_refln_wavelength_id");
      names.push_back("_pd_refln_phase_id");
    }
    names.push_back("_refln_observed_status");
    names.push_back("_refln_F_squared_meas");
    if (!powder) names.push_back("_refln_F_squared_sigma");
    names.push_back("_refln_F_squared_calc");
    names.push_back("_refln_phase_calc");
    if (powder) names.push_back("_pd_refln_i100_meas");
    for (const std::string& n : names) put(iucif, "      " + n);
    table.write(iucif);
  }

  put(iucif, "");
  wrval(iucif, "_reflns_number_observed", runtime::fmt("(I8)", {observed}));
  static constexpr const char* kLimits[3][2] = {{"_reflns_limit_h_min", "_reflns_limit_h_max"},
                                                {"_reflns_limit_k_min", "_reflns_limit_k_max"},
                                                {"_reflns_limit_l_min", "_reflns_limit_l_max"}};
  for (int i = 0; i < 3; ++i) {
    wrval(iucif, kLimits[i][0], runtime::fmt("(I5)", {hmin[i]}));
    wrval(iucif, kLimits[i][1], runtime::fmt("(I5)", {hmax[i]}));
  }
  wrval(iucif, "_reflns_d_resolution_high", runtime::fmt("(F8.3)", {dmin}));
  wrval(iucif, "_reflns_d_resolution_low", runtime::fmt("(F8.3)", {dmax}));
}

}  // namespace reports
