#include "screduce/psi_scans.h"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "runtime/fio.h"
#include "runtime/records/format.h"
#include "runtime/records/keys.h"
#include "runtime/dialogue/listing.h"
#include "runtime/records/record_values.h"
#include "runtime/stop.h"
#include "runtime/files/units.h"
#include "screduce/orientation.h"

namespace screduce {

namespace {

[[noreturn]] void refuse(const std::string& message) {
  runtime::write_unit(runtime::kUnitOut, "(A)", {message});
  runtime::stop("", runtime::kStopFailed);
}

// Indices are listed as I3.
constexpr float kMaxPsiIndex = 999.0f;

std::string scan_text(int q) {
  return runtime::fmt("(A,I1)", {" *** ERROR - Psi scan ", q});
}

// The values of one "PSIA"/"PSIV" record; false when the record is missing.
bool read_values(int iuexp, const std::string& key, std::string_view format, float v[9]) {
  for (int i = 0; i < 9; ++i) v[i] = 0.0f;
  return runtime::read_value(iuexp, key, format, {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]});
}

}  // namespace

void psi_tables(int iuexp, int ilst, int ihst, float lambda, const cryst::Mat3& ubt, const cryst::Mat3& rot,
                PsiTables& t) {
  const std::string hp = runtime::hstkey(ihst);
  // The Bragg angle of every scan comes from the wavelength: without one above 0 the angles are no
  // numbers and the scans cannot be ordered by them.
  if (!(lambda > 0.0f) || !std::isfinite(lambda))
    refuse(runtime::fmt("(4A,1PG12.4,A)", {" *** ERROR - Record ", hp, "LAMBDA", ": the wavelength", lambda,
                                           " is not a number above 0; the psi scans need one ***"}));
  int nscan = 1;
  runtime::read_value(iuexp, hp + " NPSIS", "(I5)", {nscan});
  if (nscan < 1 || nscan > kMaxPsiScans)
    refuse(runtime::fmt("(A,I6,A)", {" *** ERROR - The number of psi scans is", nscan,
                                      "; 1 to 9 are possible ***"}));
  t.nscan = nscan;
  float step = 0;
  int per_record = 0;
  runtime::read_value(iuexp, hp + "PSIINT", "(F10.0,I5)", {step, per_record});
  if (per_record < 1) per_record = 5;
  if (per_record > kMaxPsiValuesPerRecord)
    refuse(runtime::fmt("(A,I6,A)", {" *** ERROR - Psi scan records hold", per_record,
                                      " values; at most 9 are possible ***"}));

  for (int q = 1; q <= nscan; ++q) {
    PsiScan& s = t.scan[static_cast<std::size_t>(q - 1)];
    s = PsiScan{};
    int base = q;
    if (!runtime::read_value(iuexp, hp + runtime::fmt("(A,I1)", {" NPSI", q}), "(I5,3F5.0)",
                             {s.n, s.h[0], s.h[1], s.h[2]})) {
      base = 0;
      runtime::read_value(iuexp, hp + " NPSI ", "(I5,3F5.0)", {s.n, s.h[0], s.h[1], s.h[2]});
    }
    if (s.n < 1 || s.n > kMaxPsiPoints)
      refuse(scan_text(q) + runtime::fmt("(A,I6,A)", {" has", s.n, " points; 1 to 73 are possible ***"}));
    for (const float hi : s.h)
      if (!(std::fabs(hi) <= kMaxPsiIndex))
        refuse(scan_text(q) + " reflection indices are not numbers within +-999 ***");
    const int n = s.n;
    const int nrec = (n + per_record - 1) / per_record;
    if (10 * base + nrec > 99)
      refuse(scan_text(q) + " needs record numbers above 99 ***");
    // Scan q numbers its records 10q + 1 onwards: a tenth record would be the next scan's first.
    if (base > 0 && nrec > 9 && nscan > 1)
      refuse(scan_text(q) + runtime::fmt("(A,I3,A)", {" needs", nrec, " records of each kind; 9 are possible"
                                                      " beside other scans ***"}));
    int lncount_new = 0;
    runtime::lncount(ilst, 2, lncount_new);
    runtime::write_unit(ilst, "(/A,I2,A,3I4)",
                        {" Psi scan", q, " using ", static_cast<int>(std::lround(s.h[0])),
                         static_cast<int>(std::lround(s.h[1])), static_cast<int>(std::lround(s.h[2]))});

    // Azimuths: each record fills the points from its first one on; a missing record gives its points
    // the running azimuth.
    float running = 0;
    for (int r = 1; r <= nrec; ++r) {
      const int first = (r - 1) * per_record;
      float v[9];
      if (read_values(iuexp, hp + runtime::fmt("(A,I2)", {"PSIA", 10 * base + r}), "(9F7.0)", v)) {
        for (int k = 0; k < 9 && first + k < kMaxPsiPoints; ++k) s.psi[static_cast<std::size_t>(first + k)] = v[k];
      } else {
        for (int k = 0; k < per_record && first + k < kMaxPsiPoints; ++k) {
          s.psi[static_cast<std::size_t>(first + k)] = running;
          running += step;
        }
      }
    }
    // Intensities, then their reciprocals.
    for (int r = 1; r <= nrec; ++r) {
      const int first = (r - 1) * per_record;
      float v[9];
      read_values(iuexp, hp + runtime::fmt("(A,I2)", {"PSIV", 10 * base + r}),
                  per_record == 5 ? "(5F10.0)" : "(9F7.0)", v);
      for (int k = 0; k < 9 && first + k < kMaxPsiPoints; ++k) s.corr[static_cast<std::size_t>(first + k)] = v[k];
    }
    for (int i = 0; i < n; ++i) {
      const float v = s.corr[static_cast<std::size_t>(i)];
      if (!std::isfinite(v) || !std::isfinite(s.psi[static_cast<std::size_t>(i)]))
        refuse(scan_text(q) + runtime::fmt("(A,I3,A)", {" point", i + 1, " has an azimuth or intensity that is"
                                                                           " not a number ***"}));
      if (v == 0.0f)
        refuse(scan_text(q) + runtime::fmt("(A,I3,A)", {" point", i + 1, " has no intensity ***"}));
      s.corr[static_cast<std::size_t>(i)] = 1.0f / v;
    }

    // Setting of every point.
    for (int i = 0; i < n; ++i) {
      float dstar, theta, phi, chi, omega, rays[6];
      if (angles(s.h, s.psi[static_cast<std::size_t>(i)], lambda, ubt, rot, dstar, theta, phi, chi, omega, rays) !=
          kAnglesOk)
        refuse(scan_text(q) + " reflection has no Bragg angle at this wavelength ***");
      s.theta = theta;
      s.phi[static_cast<std::size_t>(i)] = phi;
    }
    // The table must ascend in phi. Which way phi turns as psi advances depends on the sign of chi and
    // on the senses of the chi and phi axes together, so it is read from the points themselves: the
    // steps between neighbours, each taken the short way round, add up to the turn of the scan.
    float turn = 0;
    for (int i = 1; i < n; ++i) {
      float step = s.phi[static_cast<std::size_t>(i)] - s.phi[static_cast<std::size_t>(i - 1)];
      step = std::fmod(step + 540.0f, 360.0f) - 180.0f;
      turn += step;
    }
    if (turn < 0.0f) {
      for (int i = 0; i < n / 2; ++i) {
        std::swap(s.phi[static_cast<std::size_t>(i)], s.phi[static_cast<std::size_t>(n - 1 - i)]);
        std::swap(s.corr[static_cast<std::size_t>(i)], s.corr[static_cast<std::size_t>(n - 1 - i)]);
      }
    }
    // Unwrap: the points before the last fall in phi lose a turn.
    int i = n;
    while (i > 1 && s.phi[static_cast<std::size_t>(i - 1)] > s.phi[static_cast<std::size_t>(i - 2)]) --i;
    for (int j = 1; j < i; ++j) s.phi[static_cast<std::size_t>(j - 1)] -= 360.0f;
    for (int j = 2; j <= n; ++j) {
      if (s.phi[static_cast<std::size_t>(j - 1)] == s.phi[static_cast<std::size_t>(j - 2)])
        refuse(scan_text(q) + runtime::fmt("(A,I3,A,I3,A)", {" points", j - 1, " and", j,
                                                              " have the same phi ***"}));
    }

    runtime::lncount(ilst, 2 * ((n - 1) / 16), lncount_new);
    runtime::write_unit(ilst, "(A,F6.2)", {"  Theta =", s.theta});
    runtime::write_unit(ilst, "(A)", {" The Psi angles were"});
    std::vector<runtime::OutItem> items;
    for (int j = 0; j < n; ++j) items.emplace_back(s.phi[static_cast<std::size_t>(j)]);
    // Unwrapped phi runs down to -540: eight columns keep a blank before three-digit negative angles,
    // and the corrections below keep to the same columns.
    runtime::write_unit(ilst, runtime::Format::cached("(1X,16F8.2)"), items);
    runtime::write_unit(ilst, "(A)", {"  The Psi corrections are"});
    items.clear();
    for (int j = 0; j < n; ++j) items.emplace_back(s.corr[static_cast<std::size_t>(j)]);
    runtime::write_unit(ilst, runtime::Format::cached("(1X,16F8.3)"), items);
  }
}

float psi_scan_correction(const PsiScan& s, float& phi) {
  const int n = s.n;
  const auto at = [&](const std::array<float, kMaxPsiPoints>& a, int i) { return a[static_cast<std::size_t>(i - 1)]; };
  if (phi < at(s.phi, 1)) phi += 360.0f;
  if (phi > at(s.phi, n)) phi -= 360.0f;
  int i = 1;
  while (i < n && at(s.phi, i) < phi) ++i;
  // At or below the first point there is no lower neighbour: the first point's correction.
  if (i == 1) return at(s.corr, 1);
  return at(s.corr, i) + (at(s.phi, i) - phi) / (at(s.phi, i) - at(s.phi, i - 1)) * (at(s.corr, i - 1) - at(s.corr, i));
}

float psi_factor(const PsiTables& t, float theta, float& phi) {
  const int m = t.nscan;
  const auto& first = t.scan[0];
  const auto& last = t.scan[static_cast<std::size_t>(m - 1)];
  // Written so that an angle that is no number takes the first scan rather than a scan before it.
  if (!(theta > first.theta)) return psi_scan_correction(first, phi);
  if (!(theta < last.theta)) return psi_scan_correction(last, phi);
  int u = 2;
  while (u < m && t.scan[static_cast<std::size_t>(u - 1)].theta < theta) ++u;
  const PsiScan& su = t.scan[static_cast<std::size_t>(u - 1)];
  const PsiScan& sl = t.scan[static_cast<std::size_t>(u - 2)];
  const float f = (theta - sl.theta) / (su.theta - sl.theta);
  const float cl = psi_scan_correction(sl, phi);
  const float cu = psi_scan_correction(su, phi);
  return cl + f * (cu - cl);
}

}  // namespace screduce
