/*
 * Turns one reflection record into F^2 and sigma(F^2). The record's indices are first turned into
 * a scattering vector through UB transposed. Time-of-flight and constant-wavelength records then
 * go separate ways to get theta, the Lorentz-polarisation factor and the two beam directions.
 * Those directions are left in rayscom, set_angs and spherecom for absorption_correct, so they
 * must be set before it is called. After that come the d* limit, the instrument error, the
 * absorption and F, then the words written back, the optional listing line and the totals. A
 * record that cannot be reduced goes to unusable, which restores the words as read.
 */
#include "screduce/reflection_reduction.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "cryst/goniometer.h"
#include "runtime/fio.h"
#include "runtime/records/format.h"
#include "runtime/dialogue/listing.h"
#include "runtime/trig.h"
#include "runtime/files/units.h"
#include "screduce/abscofcom.h"
#include "screduce/absorption_dispatch.h"
#include "screduce/holmacom.h"
#include "screduce/orientation.h"
#include "screduce/rayscom.h"
#include "screduce/spherecom.h"

namespace screduce {

namespace {

// Word n counted from 1, as the masks and the status digit number them.
float real(const cryst::RefWords& w, int n) {
  return w[static_cast<std::size_t>(n - 1)].real();
}
void set_real(cryst::RefWords& w, int n, float v) {
  w[static_cast<std::size_t>(n - 1)] = cryst::RefWord(v);
}

// Replaces only the last decimal digit of word 5; for example code 47 with digit 6 becomes 47 - 7
// + 6 = 46.
void set_digit(cryst::RefWords& w, int digit) {
  const int code = w[4].integer();
  w[4] = cryst::RefWord(code - code % 10 + digit);
}

// Listing layouts by absorption type and kind of histogram.
struct Layout {
  std::vector<const char*> header;
  const char* format;
};

// Indices of two digits and angles of three keep a blank before their minus sign; LP, which reaches
// three digits on time of flight at short wavelengths, keeps one after D-star; so do T-bar of 10 mm and
// more (large neutron crystals), cold-neutron wavelengths of 10 A and mu of 100 per mm on strong absorbers.
// Each heading ends in the last column of its field, where the numbers under it end; over the
// exponent fields of F**2 and the intensity it ends with their mantissa.
const Layout& layout(bool tof) {
  // Time-of-flight layouts add the wavelength and absorption-coefficient columns. The
  // constant-wavelength layouts share their format string but are given no items for those
  // columns.
  static const Layout none{{"    H   K   L   F**2    ", " Sigma F**2    Int       D-star  ",
                            "      LP     Theta   Omega      ", " Chi       Phi"},
                           "(' ',3I4,1P,3E11.3,0P,F9.4,F10.4,F10.2,F8.2,2F10.2)"};
  static const Layout faces_tof{
      {"    H   K   L   F**2    ", " Sigma F**2    Int    Trnsmsn  ", "D-star       LP  Theta   Omega    ",
       " Chi     Phi     Tbar", "     Lamdba   AbsCof"},
      "(' ',3I4,1P,3E11.3,0P,F7.4,F8.4,F9.4,F7.2,F8.2,2F8.2,F9.5,3X,F8.3,F9.4)"};
  static const Layout faces_cw{{"    H   K   L   F**2    ", " Sigma F**2    Int    Trnsmsn  ",
                                "D-star       LP  Theta   Omega    ", " Chi     Phi     Tbar"},
                               faces_tof.format};
  static const Layout other_tof{
      {"   H   K   L   F**2    ", " Sigma F**2    Int     Trnsmsn ",
       "PhiCor  D-star       LP   Theta   Omega", "     Chi     Phi     Tbar", " Lamdba   AbsCof"},
      "(I4,2I4,1P,3E11.3,0P,F8.4,F7.4,F8.5,F9.4,F8.2,F8.2,2F8.2,F9.5,F7.3,F9.4)"};
  static const Layout other_cw{{"   H   K   L   F**2    ", " Sigma F**2    Int     Trnsmsn ",
                                "PhiCor  D-star       LP   Theta   Omega", "     Chi     Phi     Tbar"},
                               other_tof.format};
  switch (absorption_current()) {
    case Absorption::none:
      return none;
    case Absorption::analytic:
    case Absorption::gauss:
      return tof ? faces_tof : faces_cw;
    default:
      return tof ? other_tof : other_cw;
  }
}

struct Line {
  float fsq, sig_fsq, intensity, trans, psif, dstar, lp, theta, omega, chi, phi, tbar, lambda, mu;
};

void list_reflection(ReductionRun& run, bool tof, const cryst::Vec3& h, const Line& l) {
  int new_page = 0;
  runtime::lncount(run.ilst, 1, new_page);
  const Layout& lay = layout(tof);
  // The heading is written before the run's first line and after every page break that lncount
  // reports; the second lncount call counts the heading line itself.
  if (new_page != 0 || run.first_line) {
    runtime::lncount(run.ilst, 1, new_page);
    std::string header;
    for (const char* part : lay.header) header += part;
    runtime::write_unit(run.ilst, "(A)", {header});
    run.first_line = false;
  }
  // Indices are cast to int, so any fractional part is dropped in the listing.
  std::vector<runtime::OutItem> items = {static_cast<int>(h[0]), static_cast<int>(h[1]), static_cast<int>(h[2]),
                                         l.fsq, l.sig_fsq, l.intensity};
  const Absorption kind = absorption_current();
  if (kind == Absorption::none) {
    items.insert(items.end(), {l.dstar, l.lp, l.theta, l.omega, l.chi, l.phi});
  } else if (kind == Absorption::analytic || kind == Absorption::gauss) {
    items.insert(items.end(), {l.trans, l.dstar, l.lp, l.theta, l.omega, l.chi, l.phi, l.tbar});
    if (tof) items.insert(items.end(), {l.lambda, l.mu});
  } else {
    items.insert(items.end(), {l.trans, l.psif, l.dstar, l.lp, l.theta, l.omega, l.chi, l.phi, l.tbar});
    if (tof) items.insert(items.end(), {l.lambda, l.mu});
  }
  runtime::write_unit(run.ilst, runtime::Format::cached(lay.format), items);
}

// Sets the record aside as unusable: status digit 6, the measured words as they were read, no
// transmission or path, and a message naming the reflection.
void unusable(ReductionRun& run, const HistogramContext& hc, int rec, const cryst::RefWords& as_read,
              float dstar, const char* why, cryst::RefWords& w) {
  // The record goes back to its words as read, so a half-reduced F^2 is never written. Word 7 gets
  // 1/d* only when that is finite, otherwise 0. Callers return this void call directly.
  w = as_read;
  set_digit(w, kRejected);
  set_real(w, 7, dstar > 0.0f && std::isfinite(1.0f / dstar) ? 1.0f / dstar : 0.0f);
  set_real(w, 15, 0.0f);
  set_real(w, 22, 0.0f);
  for (int n = 31; n <= 33; ++n) set_real(w, n, 0.0f);
  ++run.totals.unusable;
  runtime::write_unit(run.iterm, "(A,I3,A,I6,A,3F8.2,3A)",
                      {" *** WARNING - Histogram", hc.ihst, " record", rec, " (", real(w, 1), real(w, 2), real(w, 3),
                       "): ", why, "; set aside with status 6 ***"});
}

// Only these words are checked; F and sigma(F) are not stored, so reduce_reflection tests them on
// their own.
bool finite_words(const cryst::RefWords& w) {
  for (int n : {7, 9, 10, 15, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30})
    if (!std::isfinite(real(w, n))) return false;
  return true;
}

}  // namespace

void reduce_reflection(ReductionRun& run, const HistogramContext& hc, int rec, cryst::RefWords& w) {
  // Kept so that a later rejection can restore the measured words.
  const cryst::RefWords as_read = w;
  cryst::SetAngs& g = cryst::set_angs();
  Rayscom& rays = rayscom();
  Abscofcom& ab = abscofcom();
  for (int n = 31; n <= 33; ++n) set_real(w, n, 0.0f);

  // 1. Scattering vector.
  const cryst::Vec3 h{real(w, 1), real(w, 2), real(w, 3)};
  cryst::Vec3 e;
  cryst::prodmtv(run.ubt, h, e);
  float dstar = cryst::vctrmag(e);
  const float s = (dstar / 2.0f) * (dstar / 2.0f);
  float lambda = real(w, 8);
  holmacom().lambda = lambda;
  float intensity = 0, sig_i = 0, lp = 0, theta = 0;

  // Written with ! so that a NaN length is also rejected.
  if (!(dstar > 0.0f)) return unusable(run, hc, rec, as_read, 0.0f, "no scattering vector", w);
  if (hc.tof) {
    // 2. Time of flight.
    if (real(w, 23) < run.pkfrn) {
      set_digit(w, kBelowBinFraction);
      set_real(w, 15, 0.0f);
      set_real(w, 22, 0.0f);
      set_real(w, 7, 1.0f / dstar);
      return;
    }
    set_digit(w, kReduced);
    cryst::Vec3 diffracted{real(w, 28), real(w, 29), real(w, 30)};
    float length = 0;
    // Normalises the stored direction in place and returns its length. A warning is printed when
    // the length is off 1 by more than 1.0E-4, but the record is still reduced.
    cryst::norma(diffracted, length);
    if (!(length > 0.0f) || !std::isfinite(length))
      return unusable(run, hc, rec, as_read, dstar, "no diffracted beam direction", w);
    if (std::fabs(length - 1.0f) > 0.0001f)
      runtime::write_unit(run.iterm, "(A)", {" Diffracted ray not normalized"});
    for (int i = 0; i < 3; ++i) {
      set_real(w, 28 + i, diffracted[static_cast<std::size_t>(i)]);
      rays.incid[static_cast<std::size_t>(i)] = real(w, 25 + i);
      rays.diffr[static_cast<std::size_t>(i)] = -diffracted[static_cast<std::size_t>(i)];
    }
    intensity = real(w, 21) * real(w, 6) * hc.scale;
    sig_i = real(w, 24) * real(w, 6) * hc.scale;
    if (!(lambda > 0.0f)) return unusable(run, hc, rec, as_read, dstar, "wavelength not above 0", w);
    // The absorption coefficient is linear in the wavelength; dmu is kept at 1.0E-6 or more.
    ab.mu = run.mu0 + run.mu1 * lambda;
    ab.dmu = std::max(0.001f * ab.mu, 1.0e-6f);
    lp = s / (lambda * lambda);
    const float sin_theta = lambda * dstar / 2.0f;
    // The negated test also rejects a NaN sine.
    if (!(sin_theta <= 1.0f)) return unusable(run, hc, rec, as_read, dstar, "d* times lambda above 2", w);
    theta = runtime::asind(sin_theta);
  } else {
    // 3. Constant wavelength. A wavelength not above 0 is taken as 1.0 before the setting is found, so
    // that the angles, the beams and the Lorentz factor agree.
    set_digit(w, kReduced);
    // The substituted 1.0 also reaches the listing line.
    if (!(lambda > 0.0f)) lambda = 1.0f;
    float phi = 0, chi = 0, omega = 0, r[6];
    // Word 6 goes to angles as the azimuth of the setting.
    const int st = angles(h, real(w, 6), lambda, run.ubt, run.rot, dstar, theta, phi, chi, omega, r);
    if (st == kAnglesNoTheta) return unusable(run, hc, rec, as_read, dstar, "d* times lambda above 2", w);
    if (phi < 0.0f) phi += 360.0f;
    const float sin2 = (lambda * dstar / 2.0f) * (lambda * dstar / 2.0f);
    // sin2 - sin2^2 is sin^2(theta)cos^2(theta), so lp = sin(2 theta). For example theta = 30
    // gives sin2 = 0.25 and sqrt(0.1875) * 2 = 0.866.
    lp = 2.0f * std::sqrt(std::max(0.0f, sin2 - sin2 * sin2));
    // For X-rays the factor becomes 2 sin(2 theta) / (cos2tm + cos^2(2 theta)).
    if (hc.xray) lp = 2.0f * lp / (run.cos2tm + 1.0f - lp * lp);
    if (!std::isfinite(lp)) return unusable(run, hc, rec, as_read, dstar, "no Lorentz-polarisation factor", w);
    // A negative word 23 marks a record not reduced before. Words 21 and 24 get the raw intensity
    // and sigma from words 9 and 10 divided by lp, and word 23 becomes 1. Later runs start from
    // words 21 and 24, not from the F^2 now stored in 9 and 10.
    if (real(w, 23) < 0.0f) {
      if (lp == 0.0f)
        return unusable(run, hc, rec, as_read, dstar, "Lorentz-polarisation factor 0 at the first reduction", w);
      set_real(w, 21, real(w, 9) / lp);
      set_real(w, 24, real(w, 10) / lp);
      set_real(w, 23, 1.0f);
    }
    intensity = real(w, 21);
    sig_i = real(w, 24);
    set_real(w, 18, phi);
    set_real(w, 19, chi);
    set_real(w, 20, omega);
    g.phi = phi;
    g.chi = chi;
    g.omega = omega;
    for (int i = 0; i < 3; ++i) {
      rays.incid[static_cast<std::size_t>(i)] = r[i];
      rays.diffr[static_cast<std::size_t>(i)] = r[3 + i];
      set_real(w, 25 + i, r[i]);
      // Words 28-30 keep the diffracted beam itself, while rays.diffr holds it reversed; the
      // time-of-flight branch reads these words the same way.
      set_real(w, 28 + i, -r[3 + i]);  // the diffracted beam itself
    }
  }
  spherecom().theta = theta;
  set_real(w, 7, 1.0f / dstar);

  // 4. The d* limit.
  if (s > run.slimit) {
    set_digit(w, kRejected);
    set_real(w, 9, real(as_read, 9));
    set_real(w, 10, real(as_read, 10));
    set_real(w, 15, 0.0f);
    set_real(w, 22, 0.0f);
    if (!finite_words(w)) return unusable(run, hc, rec, as_read, dstar, "values not finite", w);
    return;
  }

  // 5. Instrument error.
  const Settings& st = run.settings;
  // The counting sigma is added in quadrature to p times the intensity, and c is added to the
  // variance. For example sigma 30, p = 0.02, I = 1000 and c = 0 give sqrt(900 + 400) = 36.06.
  sig_i = std::sqrt(sig_i * sig_i + (st.p * intensity) * (st.p * intensity) + st.c);

  // 6-8. Absorption.
  float trans = 1.0f, psif = 1.0f;
  // absorption_correct is given a copy of the phi setting, and the listing shows that copy;
  // set_angs keeps the phi found for the setting.
  float phi_listed = g.phi;
  absorption_correct(theta, phi_listed, hc.tof, trans, run.tbar, psif);
  run.trans = trans;
  if (!(trans > 0.0f)) return unusable(run, hc, rec, as_read, dstar, "transmission not above 0", w);

  // 9. F^2, F and their uncertainties.
  const float factor = psif / trans * lp;
  const float sig_fsq = sig_i * factor;
  const float fsq = intensity * factor;
  // A weak or negative F^2 gets a negative F from a tenth of its sigma; for example fsq = -5 and
  // sig_fsq = 40 give f = -2.
  const float f = fsq >= 0.1f * sig_fsq ? std::sqrt(fsq) : -std::sqrt(0.1f * sig_fsq);
  // sigma(F) = sigma(F^2) / (2|F|), with |F| taken as at least 0.01.
  const float sig_f = 0.5f * sig_fsq / std::max(std::fabs(f), 0.01f);
  // The transmission divided by the psi factor goes into word 15 and into the transmission
  // extremes.
  const float t = trans / psif;
  set_real(w, 9, fsq);
  set_real(w, 10, sig_fsq);
  set_real(w, 15, t);
  set_real(w, 22, run.tbar);
  if (!finite_words(w) || !std::isfinite(f) || !std::isfinite(sig_f))
    return unusable(run, hc, rec, as_read, dstar, "values not finite", w);

  // 10. Listing.
  if (st.list)
    list_reflection(run, hc.tof, h,
                    Line{fsq, sig_fsq, intensity, trans, psif, dstar, lp, theta, g.omega, g.chi, phi_listed,
                         run.tbar, lambda, ab.mu});

  // 11. Statistics.
  RunTotals& tot = run.totals;
  HistogramTotals& ht = run.hist;
  // Only records that reach this point add to the totals and the histogram maxima.
  tot.smax = std::max(tot.smax, s);
  ht.smax = std::max(ht.smax, s);
  tot.sum_i += intensity;
  tot.sum_sig_i += sig_i;
  tot.sum_fsq += fsq;
  tot.sum_sig_fsq += sig_fsq;
  tot.sum_f += std::fabs(f);
  tot.sum_sig_f += sig_f;
  tot.trans_max = std::max(tot.trans_max, t);
  tot.trans_min = std::min(tot.trans_min, t);
  ht.trans_max = std::max(ht.trans_max, t);
  ht.trans_min = std::min(ht.trans_min, t);
  if (fsq > 0.0f) tot.patterson += fsq;
  ht.fsq_max = std::max(ht.fsq_max, fsq);
}

}  // namespace screduce
