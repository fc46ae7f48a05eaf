/*
 * Runs an interactive session that fits sums of Gaussian terms to a 1-D or 2-D angular
 * distribution typed at the terminal. quelsom owns a single Quelsom value and reads a distribution
 * into it. It then dispatches one-letter commands that edit terms, set damping, fit, list, plot or
 * write results on that value. read_distribution fills points, log-transformed counts and contour
 * levels, and insert_term and erase_term edit par and sig. fit repeats fit_cycle, which evaluates
 * model1 or model2 with derivatives at each point, sums packed normal equations, solves them and
 * applies damped shifts to par.
 */
#include "plotprogs/quelsom/quelsom.h"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "cryst/lsq.h"
#include "plot/contour_map.h"
#include "plot/device.h"
#include "plot/graphics_guard.h"
#include "plot/xyplot.h"
#include "runtime/records/compact.h"
#include "runtime/dialogue/dialogue.h"
#include "runtime/fio.h"
#include "runtime/dialogue/listing.h"
#include "runtime/stop.h"
#include "runtime/files/system.h"
#include "runtime/files/units.h"

namespace plotprogs {

namespace {

using runtime::kUnitOut;
using runtime::write_unit;

// The letters here match the cases of the switch in quelsom; any other first letter leads to the
// help listing.
constexpr char kCommandPrompt[] = "Enter QUELSOM command (<?>,D,E,F,I,L,O,P,R,X)";
constexpr char kOutputFile[] = "QUEL.TXT";

void say(std::string_view text) {
  write_unit(kUnitOut, "(A)", {text});
}

void help() {
  for (const char* line :
       {" QUELSOM commands:", "  <?> - Type this help listing", "  D   - Set damping factor",
        "  E   - Erase phi/psi term", "  F   - Fit phi/psi distribution", "  I   - Insert new phi/psi term",
        "  L   - List current parameters", "  O   - Output obsd & calcd distribution", "  P   - Plot distribution",
        "  R   - Read new phi/psi distribution", "  X   - Exit DRELMOK"}) {
    say(line);
  }
}

// 1-D terms use only the first 3 of the kSlots slots (A, chi0, sx), so variable counts and slot
// copies follow this number.
int params_per_term(const Quelsom& q) {
  return q.two_d ? kSlots : 3;
}

// Packed position (from 0) of element (i, j), i <= j, of the full upper triangle of an n x n matrix.
std::size_t packed(int n, int i, int j) {
  // Row i holds n-i+1 elements, so the rows before it take (i-1)(2n-i)/2 places; example n = 3:
  // (1,1)->0, (1,3)->2, (2,2)->3, (3,3)->5. This is the order in which fit_cycle fills a, row by
  // row.
  return static_cast<std::size_t>(j + (i - 1) * (2 * n - i) / 2 - 1);
}

// ln((2 count + 1) / N) of each count, rescaled to 0..3 (not when all are equal).
void log_transform(std::span<const int> counts, float total, std::span<float> y, float& ymin, float& ymax) {
  // ymin and ymax arrive already set by the caller and widen from there. The +1 keeps a zero count
  // finite: counts {0, 1, 4} with total 5 give ln(0.2), ln(0.6), ln(1.8) = -1.609, -0.511, 0.588.
  for (std::size_t u = 0; u < counts.size(); ++u) {
    y[u] = std::log((2.0f * static_cast<float>(counts[u]) + 1.0f) / total);
    ymin = std::min(ymin, y[u]);
    ymax = std::max(ymax, y[u]);
  }
  // Equal values would make the divisor below zero, so y stays unscaled and ymin equals ymax.
  if (!(ymax > ymin)) {
    say(" *** All values are equal - they are not rescaled ***");
    return;
  }
  // Continuing the example, the range 2.197 maps the three values to 0, 1.5 and 3.
  for (std::size_t u = 0; u < counts.size(); ++u) y[u] = (y[u] - ymin) * 3.0f / (ymax - ymin);
  ymax = 3.0f;
  ymin = 0.0f;
}

// R: reads a new distribution. A point count or counts that cannot be used are refused before the
// distribution is replaced.
void read_distribution(Quelsom& q) {
  // Every refusal below returns before the final move, so q keeps its previous distribution and
  // contour levels. The copy also carries the current terms over to the new points.
  Quelsom d = q;  // the new distribution, taken over only when complete
  // The extremes start far outside the data so that the first value replaces them.
  d.ymin = 100000.0f;
  d.ymax = -100000.0f;
  runtime::redtrmc("Enter 3 letter peptide code", 0, d.code);
  runtime::redtrmi("Enter peptide number", 1, d.pepno);
  runtime::redtrmi("Enter distribution number", 1, d.distno);
  runtime::redtrmi("Enter number of points to be read", 1, d.npts);
  int nobs = 0;
  runtime::redtrmi("Enter number of observations", 1, nobs);
  std::string type(1, ' ');
  runtime::redtrmc("Enter distribution type flag (T=2-D/F=1-D)", 1, type);
  runtime::upcase(type);
  // Any flag other than T, after upcasing, is taken as 1-D.
  d.two_d = type[0] == 'T';
  // Only 1-D point counts are range-checked here; the 2-D branch checks its own range and
  // squareness below.
  if (!d.two_d && (d.npts < 1 || d.npts > kMaxPoints1)) {
    say(" *** A 1-D distribution has 1 to 100 points - none read ***");
    return;
  }
  if (d.two_d) {
    // The range first: the side of the square and its product stay small integers.
    bool square = d.npts >= 4 && d.npts <= kMaxPoints2;
    if (square) {
      // The float square root may land one off. The two loops settle ng as the largest side with
      // ng*ng <= npts: 4900 gives 70, and 4901 also gives 70, which then fails the equality.
      d.ng = static_cast<int>(std::sqrt(static_cast<float>(d.npts)));
      while (d.ng * d.ng > d.npts) --d.ng;
      while ((d.ng + 1) * (d.ng + 1) <= d.npts) ++d.ng;
      square = d.ng * d.ng == d.npts;
    }
    if (!square) {
      say(" *** A 2-D distribution has a square number of points, 4 to 4900 - none read ***");
      return;
    }
  } else {
    // A 1-D grid is a single line of npts angles.
    d.ng = d.npts;
  }
  // Example: ng 36 gives a 10-degree step.
  d.step = 360.0f / static_cast<float>(d.ng);
  std::vector<int> counts(static_cast<std::size_t>(d.npts));
  if (!d.two_d) {
    d.ymin = 100000.0f;
    d.ymax = -100000.0f;
    write_unit(kUnitOut, "(I6,A)", {d.npts, " chi distribution points found"});
    write_unit(kUnitOut, "(3(A,I4))", {" for a ", d.ng, " point array"});
    float chi1 = 0;
    runtime::redtrmr("Enter chi for first point", 0, chi1);
    // Only the first chi is read; angle_grid lays out the rest.
    angle_grid(chi1, d.ng, d.chi);
    runtime::redtrmi("Enter first ROBS value", 1, counts[0]);
  } else {
    write_unit(kUnitOut, "(I6,A)", {d.npts, " phi/psi distribution points found"});
    write_unit(kUnitOut, "(3(A,I4))", {" for a ", d.ng, " X ", d.ng, " array"});
    float phi1 = 0, psi1 = 0;
    runtime::redtrmr("Enter phi & psi for first point", 0, phi1);
    runtime::redtrmr("Enter psi for first point", 1, psi1);
    // One axis of angles each, expanded below into the full grid. phi varies along j, the faster
    // index, and psi along i, matching k = i*ng + j.
    std::vector<float> phis(static_cast<std::size_t>(d.ng)), psis(phis);
    angle_grid(phi1, d.ng, phis);
    angle_grid(psi1, d.ng, psis);
    for (int i = 0; i < d.ng; ++i) {
      for (int j = 0; j < d.ng; ++j) {
        const std::size_t k = static_cast<std::size_t>(i * d.ng + j);
        d.phi[k] = phis[static_cast<std::size_t>(j)];
        d.psi[k] = psis[static_cast<std::size_t>(i)];
      }
    }
    runtime::redtrmi("Enter first ROBS value", 0, counts[0]);
  }
  // The remaining counts come in grid order, so 2-D counts arrive with phi running fastest.
  for (int u = 1; u < d.npts; ++u) runtime::redtrmi("Enter next ROBS value", 1, counts[static_cast<std::size_t>(u)]);
  d.total = 0.0f;
  bool negative = false;
  for (int c : counts) {
    d.total += static_cast<float>(c);
    negative = negative || c < 0;
  }
  // 1-D distributions are always treated as statistical; only 2-D asks.
  bool statistical = true;
  if (d.two_d) {
    std::string answer(1, ' ');
    runtime::redtrmc("Was this a statistical distribution (<Y>/N)?", 0, answer);
    runtime::upcase(answer);
    statistical = answer[0] != 'N';
  }
  // Only statistical counts are checked, because log_transform divides by total and takes logs of
  // the counts; {0, 0} and {-1, 3} are both refused.
  if (statistical && (negative || !(d.total > 0.0f))) {
    say(" *** Counts must not be negative and must not all be 0 - distribution not used ***");
    return;
  }
  // Views of the arrays for the chosen dimension, so the steps after fill y, yc and w without
  // branching again.
  std::span<float> y = d.two_d ? std::span<float>(d.y2) : std::span<float>(d.y1);
  std::span<float> yc = d.two_d ? std::span<float>(d.yc2) : std::span<float>(d.yc1);
  std::span<float> w = d.two_d ? std::span<float>(d.w2) : std::span<float>(d.w1);
  // Calculated values are reset to 0 and every weight is set to 1; nothing else in this file
  // writes the weights.
  for (int u = 0; u < d.npts; ++u) {
    yc[static_cast<std::size_t>(u)] = 0.0f;
    w[static_cast<std::size_t>(u)] = 1.0f;
  }
  if (statistical) {
    log_transform(counts, d.total, y, d.ymin, d.ymax);
  } else {
    for (int u = 0; u < d.npts; ++u) {
      const float v = static_cast<float>(counts[static_cast<std::size_t>(u)]) + 100000.0f;
      y[static_cast<std::size_t>(u)] = v;
      d.ymin = std::min(d.ymin, v);
      d.ymax = std::max(d.ymax, v);
    }
  }
  if (d.two_d) {
    // kLevels contour levels span ymin to ymax inclusive; after rescaling to 0..3 they run 0, 0.2,
    // ..., 3.
    for (int i = 1; i <= kLevels; ++i) {
      d.cv[static_cast<std::size_t>(i - 1)] =
          d.ymin + (d.ymax - d.ymin) * static_cast<float>(i - 1) / static_cast<float>(kLevels - 1);
    }
  }
  // Echoes the first ng values, which for 2-D is the first row, five per line.
  std::vector<runtime::OutItem> first;
  for (int u = 0; u < d.ng; ++u) first.emplace_back(y[static_cast<std::size_t>(u)]);
  write_unit(kUnitOut, runtime::Format::cached("(5F10.2)"), first);
  // The new distribution is committed only after every check has passed.
  q = std::move(d);
}

void insert_term(Quelsom& q) {
  // The new term takes the slot after the last one; 1-D allows 3 terms and 2-D allows 9, the size
  // of par.
  if (!q.two_d && q.nt >= kMaxTerms1) {
    say(" There are 3 terms already, no more can be added");
    return;
  }
  if (q.two_d && q.nt >= kMaxTerms2) {
    say(" There are 9 terms already, no more can be added");
    return;
  }
  Term& t = q.par[static_cast<std::size_t>(q.nt)];
  ++q.nt;
  if (!q.two_d) {
    const char* prompts[] = {"Enter A, chi0 & sx", "Enter chi0 & sx", "Enter sx"};
    // One prompt per used slot, in slot order A, chi0, sx.
    for (int p = 0; p < 3; ++p) runtime::redtrmr(prompts[p], 1, t[static_cast<std::size_t>(p)]);
  } else {
    const char* prompts[] = {"Enter A, phi0, psi0, sx, sy & sxy", "Enter phi0, psi0, sx, sy & sxy",
                             "Enter psi0, sx, sy & sxy", "Enter sx, sy & sxy", "Enter sy & ", "Enter sxy"};
    // All six slots are read in the order A, phi0, psi0, sx, sy, sxy.
    for (int p = 0; p < kSlots; ++p) runtime::redtrmr(prompts[p], 1, t[static_cast<std::size_t>(p)]);
  }
}

// E: the terms after the erased one move down with their uncertainties.
void erase_term(Quelsom& q) {
  if (q.nt == 0) {
    say(" No terms present, none deleted");
    return;
  }
  int it = 0;
  runtime::redtrmi("Enter term to be deleted", 1, it);
  // Term numbers are 1-based, as list_terms prints them.
  if (it < 1 || it > q.nt) {
    say(" Invalid term number, none deleted");
    return;
  }
  const int np = params_per_term(q);
  // Terms after the erased one each move down by one: erasing 2 of 4 copies 3 to 2 and 4 to 3,
  // then clears slot 4.
  for (int t = it; t < q.nt; ++t) {
    for (int p = 0; p < np; ++p) {
      q.par[static_cast<std::size_t>(t - 1)][static_cast<std::size_t>(p)] = q.par[static_cast<std::size_t>(t)][static_cast<std::size_t>(p)];
      q.sig[static_cast<std::size_t>(t - 1)][static_cast<std::size_t>(p)] = q.sig[static_cast<std::size_t>(t)][static_cast<std::size_t>(p)];
    }
  }
  // Clearing the vacated last slot leaves unused terms at zero for a later insert.
  for (int p = 0; p < np; ++p) {
    q.par[static_cast<std::size_t>(q.nt - 1)][static_cast<std::size_t>(p)] = 0.0f;
    q.sig[static_cast<std::size_t>(q.nt - 1)][static_cast<std::size_t>(p)] = 0.0f;
  }
  --q.nt;
}

void list_terms(const Quelsom& q) {
  if (q.nt == 0) {
    say(" No terms to print");
    return;
  }
  write_unit(kUnitOut, "(3A,I5)", {" Peptide ", q.code, " Distribution no.", q.distno});
  const int np = params_per_term(q);
  say(q.two_d ? "   No.       A      phi-0     psi-0        sx        sy       sxy"
              : "   No.       A      chi-0        sx");
  // Formats are chosen by dimension to print np values. Each term gets one line of parameters with
  // its number, then a line of uncertainties under them.
  const runtime::Format& values = runtime::Format::cached(q.two_d ? "(I5,6F10.4)" : "(I5,3F10.4)");
  const runtime::Format& errors = runtime::Format::cached(q.two_d ? "(5X,6F10.4)" : "(5X,3F10.4)");
  for (int t = 0; t < q.nt; ++t) {
    // a starts with the 1-based term number; b holds the matching sig values.
    std::vector<runtime::OutItem> a = {t + 1}, b;
    for (int p = 0; p < np; ++p) {
      a.emplace_back(q.par[static_cast<std::size_t>(t)][static_cast<std::size_t>(p)]);
      b.emplace_back(q.sig[static_cast<std::size_t>(t)][static_cast<std::size_t>(p)]);
    }
    write_unit(kUnitOut, values, a);
    write_unit(kUnitOut, errors, b);
  }
}

void set_damping(Quelsom& q) {
  runtime::redtrmr("Enter damping factor (0-1)", 1, q.damp);
  // Clamped into 0..1: 1.5 becomes 1 and -0.2 becomes 0. A value of 0 makes fit_cycle report
  // agreement without shifting.
  q.damp = std::min(1.0f, std::max(0.0f, q.damp));
}

void fit(Quelsom& q) {
  if (q.nt == 0) {
    say(" No terms present, no fitting done");
    return;
  }
  // A cycle count below 1 becomes 1, and one above kMaxCycles becomes kMaxCycles.
  int ncyc = 1;
  runtime::redtrmi("Enter number of cycles", 1, ncyc);
  ncyc = std::max(ncyc, 1);
  if (ncyc > kMaxCycles) {
    write_unit(kUnitOut, "(A,I4,A)", {" *** At most", kMaxCycles, " cycles are run at a time ***"});
    ncyc = kMaxCycles;
  }
  // The variables are the used slots of all terms; 9 2-D terms give 54.
  const int nv = params_per_term(q) * q.nt;
  // fit_cycle divides by npts - nv for CHISQ, so at least nv + 1 points are needed: 54 variables
  // need 55 points.
  if (q.npts <= nv) {
    write_unit(kUnitOut, "(A,I5,A,I5,A)",
               {" *** ", q.npts, " points are too few to fit", nv, " variables - no fitting done ***"});
    return;
  }
  // Cycles run in sequence on the updated q. A singular or non-finite cycle ends the loop, while a
  // reported cycle (damping 0) leaves par unchanged, so the next cycle repeats the same sums.
  for (int c = 1; c <= ncyc; ++c) {
    Agreement a;
    const CycleEnd end = fit_cycle(q, c, a);
    if (end == CycleEnd::singular || end == CycleEnd::not_finite) break;
  }
}

// O: observed and calculated values of every 2-D point, written beside QUEL.TXT and put in its place.
// A file that cannot be written ends the run unfinished; QUEL.TXT stays as it was.
void write_output(const Quelsom& q) {
  runtime::OpenOptions o;
  // The lambda writes one line per point and stops at the first write that fails, returning that
  // status.
  const int status = runtime::write_beside(kOutputFile, "", o, [&](int unit) {
    for (int k = 0; k < q.npts; ++k) {
      const std::size_t u = static_cast<std::size_t>(k);
      // Each line holds phi, psi, the observed value, the calculated value and their difference.
      const int st = write_unit(unit, "(2F10.3,3F10.4)", {q.phi[u], q.psi[u], q.y2[u], q.yc2[u], q.y2[u] - q.yc2[u]});
      if (st != runtime::kIoOk) return st;
    }
    return runtime::kIoOk;
  });
  // Written and in place, its folder not durable: said as such, never as a file not written.
  if (status == runtime::kIoNotDurable) runtime::flgchk(status, 0);
  if (status != runtime::kIoOk) {
    write_unit(kUnitOut, "(5A)",
               {" **** ERROR - Cannot write ", kOutputFile, " (", runtime::cause_in_words(status), ") ****"});
    // The explanation lines for this file, status and action follow the one-line cause.
    for (const std::string& line : runtime::refusal_in_words(kOutputFile, status, "write"))
      write_unit(kUnitOut, "(A)", {line});
    runtime::stop("", runtime::kStopFailed);
  }
}

std::string line66(std::string text) {
  // Pads or truncates to exactly 66 characters, the title width handed to the plot calls.
  text.resize(66, ' ');
  return text;
}

void plot_distribution(const Quelsom& q, std::optional<plot::GraphicsGuard>& guard) {
  // npts stays 0 until a distribution is accepted, because read_distribution commits only on
  // success and refuses fewer than 1 or 4 points.
  if (q.npts == 0) {
    say(" *** No distribution has been read - nothing to plot ***");
    return;
  }
  plot::strtgr("QUEL");
  // The guard is created on the first plot and kept by quelsom across commands, so later plots
  // reuse it.
  if (!guard) guard.emplace();
  if (!q.two_d) {
    const std::array<std::string, 2> title = {line66(" CHI Distribution for " + q.code), line66(" Obsd & Calcd")};
    const std::span<const float> chi(q.chi.data(), static_cast<std::size_t>(q.ng));
    // Observed y1 and calculated yc1 are drawn over the chi axis, with the x range from the first
    // to the last grid angle. For a downward grid the first angle is the larger.
    plot::plothst(q.ng, chi, q.y1, q.chi[0], q.chi[static_cast<std::size_t>(q.ng - 1)], q.ng, chi, q.yc1, 12, title,
                  " Chi", " log(distribution)", 0, {});
    return;
  }
  // distno 1 is titled phi/psi, and any other number chi-1/chi-2.
  std::array<std::string, 2> title = {
      line66((q.distno == 1 ? " PHI/PSI Distribution for " : " CHI-1/CHI-2 Distribution for ") + q.code),
      line66(" Observed")};
  const std::size_t n = static_cast<std::size_t>(q.ng * q.ng);
  // The observed and calculated maps share cv, ymin and ymax, so equal contours mean equal values;
  // only the ng*ng used points are passed.
  plot::odfplt(title, ' ', q.ng, kLevels, q.cv, q.ymin, q.ymax, std::span<const float>(q.y2.data(), n), 0, 0, {}, {},
               {}, {});
  title[1] = line66(" Calculated");
  plot::odfplt(title, ' ', q.ng, kLevels, q.cv, q.ymin, q.ymax, std::span<const float>(q.yc2.data(), n), 0, 0, {},
               {}, {}, {});
}

}  // namespace

// Shifts by 360 at most once, so results lie in -180..180 only for inputs in -540..540. For
// example, 190 becomes -170 and -200 becomes 160.
float wrap180(float d) {
  if (d > 180.0f) d -= 360.0f;
  if (d < -180.0f) d += 360.0f;
  return d;
}

// Example: first 10 with ng 36 gives 10, 0, ..., -340, and first -10 gives -10, 0, ..., 340. A
// first angle of 0 is not positive, so it runs upward.
void angle_grid(float first, int ng, std::span<float> angles) {
  const float step = 360.0f / static_cast<float>(ng);
  for (int u = 0; u < ng; ++u) {
    const float offset = step * static_cast<float>(u);
    angles[static_cast<std::size_t>(u)] = first > 0.0f ? first - offset : first + offset;
  }
}

// Each term is A*exp(-sx*dx^2/1000), with dx the wrapped distance from chi0. dv receives 3
// derivatives per term, starting at index 3t. The chi0 derivative is positive for positive dx
// because dx falls as chi0 rises, and the wrap is given slope 1.
float model1(float chi, int nt, std::span<const Term> par, std::span<float> dv) {
  float sum = 0.0f;
  for (int t = 0; t < nt; ++t) {
    const Term& p = par[static_cast<std::size_t>(t)];
    const float dx = wrap180(chi - p[1]);
    const float g = std::exp(-p[2] * dx * dx / 1000.0f);
    sum += p[0] * g;
    float* d = &dv[static_cast<std::size_t>(3 * t)];
    d[0] = g;
    d[1] = 2.0f * p[0] * g * p[2] * dx / 1000.0f;
    d[2] = -p[0] * g * dx * dx / 1000.0f;
  }
  return sum;
}

// Each term is A*exp(-Q/1000) with Q = sx dp^2 + sy dq^2 + 2 sxy dp dq over wrapped distances. dv
// gets 6 derivatives per term, starting at kSlots*t. The centre derivatives are -dQ/dphi0 and
// -dQ/dpsi0, hence the 2A g (sx dp + sxy dq)/1000 form.
float model2(float phi, float psi, int nt, std::span<const Term> par, std::span<float> dv) {
  float sum = 0.0f;
  for (int t = 0; t < nt; ++t) {
    const Term& p = par[static_cast<std::size_t>(t)];
    const float dp = wrap180(phi - p[1]);
    const float dq = wrap180(psi - p[2]);
    const float g = std::exp(-(p[3] * dp * dp + p[4] * dq * dq + 2.0f * p[5] * dp * dq) / 1000.0f);
    sum += p[0] * g;
    float* d = &dv[static_cast<std::size_t>(kSlots * t)];
    d[0] = g;
    d[1] = 2.0f * p[0] * g * (p[3] * dp + p[5] * dq) / 1000.0f;
    d[2] = 2.0f * p[0] * g * (p[4] * dq + p[5] * dp) / 1000.0f;
    d[3] = -p[0] * g * dp * dp / 1000.0f;
    d[4] = -p[0] * g * dq * dq / 1000.0f;
    d[5] = -2.0f * p[0] * g * dp * dq / 1000.0f;
  }
  return sum;
}

// At each point the model fills dv. The upper triangle of J'WJ is summed into a in packed order
// and J'Wr into v. The same loop gives RP = 100 sum|r| / sum y, RPW = 100 sqrt(sum w r^2 / sum w
// y^2) and CHISQ = sum w r^2 / (npts - nv).
CycleEnd fit_cycle(Quelsom& q, int cycle, Agreement& agreement) {
  const int np = params_per_term(q);
  const int nv = np * q.nt;
  const std::size_t nvu = static_cast<std::size_t>(nv);
  // a holds nv(nv+1)/2 entries, 1485 for 54 variables. ic has one extra entry: ic[0] is read as
  // the count of singular variables and ic[1..] as the solver's pivot swaps.
  std::vector<float> a(nvu * (nvu + 1) / 2, 0.0f), v(nvu, 0.0f), dv(nvu, 0.0f), scale(nvu), work(nvu);
  std::vector<int> ic(nvu + 1, 0);
  float sy = 0.0f, swy2 = 0.0f, sr = 0.0f, swr2 = 0.0f;
  for (int k = 0; k < q.npts; ++k) {
    const std::size_t u = static_cast<std::size_t>(k);
    float y = 0.0f, w = 0.0f, yc = 0.0f;
    if (q.two_d) {
      yc = model2(q.phi[u], q.psi[u], q.nt, q.par, dv);
      // yc is stored for every point before any check, so output and plots show this cycle's curve
      // even when the cycle ends early.
      q.yc2[u] = yc;
      y = q.y2[u];
      w = q.w2[u];
    } else {
      yc = model1(q.chi[u], q.nt, q.par, dv);
      q.yc1[u] = yc;
      y = q.y1[u];
      w = q.w1[u];
    }
    const float r = y - yc;
    // The normal matrix row by row from this point's derivative vector.
    std::size_t at = 0;
    // at walks a in the same order that packed() computes, row i from column i.
    for (std::size_t i = 0; i < nvu; ++i) {
      const float wd = w * dv[i];
      v[i] += wd * r;
      for (std::size_t j = i; j < nvu; ++j) a[at++] += wd * dv[j];
    }
    sy += y;
    swy2 += w * y * y;
    sr += std::fabs(r);
    swr2 += w * r * r;
  }
  agreement.rp = 100.0f * sr / sy;
  agreement.rpw = 100.0f * std::sqrt(swr2 / swy2);
  agreement.chisq = swr2 / static_cast<float>(q.npts - nv);
  write_unit(kUnitOut, "(A,I4,3(A,G10.3),A,F6.4)",
             {" Cycle", cycle, " RP=", agreement.rp, " RPW=", agreement.rpw, " CHISQ=", agreement.chisq, " DAMP=",
              q.damp});
  auto finite = [](std::span<const float> x) {
    for (float e : x)
      if (!std::isfinite(e)) return false;
    return true;
  };
  const auto not_finite = [&] {
    say(" *** The sums of this cycle are not finite numbers - no shifts applied; fitting ended ***");
    return CycleEnd::not_finite;
  };
  // Non-finite sums are caught before solving, so nothing is shifted.
  if (!std::isfinite(swr2) || !finite(a) || !finite(v)) return not_finite();

  float lndet = 0.0f;
  // The system is scaled before solving and unscaled after, with scale shared by both calls.
  // Afterward v holds the shifts and the diagonal of a feeds the uncertainties below.
  cryst::matscl(nv, 0, 1.0f, a, v, scale);
  cryst::lsss(nv, a, v, lndet, ic, 1, work, 0);
  cryst::matuscl(nv, 0, 1.0f, scale, a, v);
  // A positive ic[0] ends the cycle with par and sig unchanged.
  if (ic[0] > 0) {
    // The variables in the order the solver pivoted them; the last ic[0] were found singular.
    std::vector<int> order(nvu + 1);
    // Replaying each recorded swap p <-> ic[p] on the identity order gives the variable number at
    // each pivot position. With nv 3 and ic[1] = 3, position 1 holds variable 3 and position 3
    // holds variable 1.
    for (int j = 1; j <= nv; ++j) order[static_cast<std::size_t>(j)] = j;
    for (int p = 1; p < nv; ++p) {
      if (ic[static_cast<std::size_t>(p)] != 0) {
        std::swap(order[static_cast<std::size_t>(p)], order[static_cast<std::size_t>(ic[static_cast<std::size_t>(p)])]);
      }
    }
    for (int j = nv - ic[0] + 1; j <= nv; ++j) {
      write_unit(kUnitOut, "(9X,A,I2,2A,I4)",
                 {"Variable A(", order[static_cast<std::size_t>(j)], ") was deleted from", " the L.S.", j});
    }
    say(" Refinement terminated because of problems");
    return CycleEnd::singular;
  }
  // The solution can still overflow, so it is checked again before anything is applied.
  if (!finite(v) || !finite(a)) return not_finite();
  // With no damping the cycle reports agreement only; par and sig keep their previous values.
  if (!(q.damp > 0.0f)) return CycleEnd::reported;
  const float sigma = std::sqrt(agreement.chisq);
  // Variable i maps to term (i-1)/np and slot (i-1)%np. With np 6, i = 14 is term index 2, slot 1,
  // the phi0 of the third term.
  for (int i = 1; i <= nv; ++i) {
    const std::size_t t = static_cast<std::size_t>((i - 1) / np);
    const std::size_t p = static_cast<std::size_t>((i - 1) % np);
    q.par[t][p] += q.damp * v[static_cast<std::size_t>(i - 1)];
    // Each uncertainty is the square root of its diagonal entry times sqrt(CHISQ), the form the
    // fit test compares with sqrt(diag((J'J)^-1) CHISQ).
    q.sig[t][p] = std::sqrt(a[packed(nv, i, i)]) * sigma;
  }
  return CycleEnd::shifted;
}

void quelsom() {
  runtime::prognam(kUnitOut, "QUELSOM", "Program to fit torsional distributions with 1 and 2-D Gaussians");
  Quelsom q;
  std::optional<plot::GraphicsGuard> graphics;
  // mode is passed to the prompt; it is 0 just after the help listing and 1 otherwise.
  int mode = 1;
  // A distribution is asked for once before the first command; a refused one leaves npts at 0
  // until R succeeds.
  read_distribution(q);
  for (;;) {
    std::string command(1, ' ');
    runtime::redtrmc(kCommandPrompt, mode, command);
    runtime::upcase(command);
    mode = 1;
    // Only the first character counts after upcasing, so "fit" acts as F.
    switch (command[0]) {
      case 'D':
        set_damping(q);
        break;
      case 'E':
        erase_term(q);
        break;
      case 'F':
        fit(q);
        break;
      case 'I':
        insert_term(q);
        break;
      case 'L':
        list_terms(q);
        break;
      case 'P':
        plot_distribution(q, graphics);
        break;
      case 'R':
        read_distribution(q);
        break;
      case 'X':
        plot::endgrf();
        runtime::stop("", runtime::kStopNormal);
      // O writes only 2-D results. For 1-D it falls into the default branch, which prints the
      // unknown-command line and then the help.
      case 'O':
        if (q.two_d) {
          write_output(q);
          break;
        }
        [[fallthrough]];
      default:
        // A blank or ? shows the help without the complaint.
        if (command[0] != '?' && command[0] != ' ') say(" *** Unknown command - try again ***");
        help();
        mode = 0;
        break;
    }
  }
}

}  // namespace plotprogs
