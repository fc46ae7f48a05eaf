#include "plotprogs/brendix/histogram.h"

#include <cmath>

#include "powder/prffile/prffile.h"
#include "runtime/dialogue/dialogue.h"
#include "plotprogs/brendix/terminal.h"
#include "runtime/fio.h"
#include "runtime/records/keys.h"
#include "runtime/records/shared_records.h"
#include "runtime/files/system.h"
#include "runtime/trig.h"
#include "runtime/files/units.h"

namespace plotprogs {

namespace {

constexpr float kHc = 12.398f;  // keV * angstrom

// Columns 1-40 of title line 2: the histogram's geometry and, after a refinement, its last cycle.
std::string histogram_text(const powder::DiffractometerConstants& k, bool refined, int cycle) {
  std::string text;
  switch (k.geometry) {
    case 'T':
      text = runtime::fmt("('Bank ',I2,', 2-Theta ',F7.1)", {k.bank, k.bank_twotheta});
      break;
    case 'C':
      text = runtime::fmt("('Lambda ',F6.4,' A')", {k.wavelength});
      break;
    case 'E':
      // F6.4 would print a detector angle of 10 degrees or more as asterisks: F7.3 fills the two
      // columns that follow it instead.
      text = runtime::fmt("('2-Theta ',F7.3)", {k.twotheta});
      break;
    default:
      break;
  }
  if (refined) text += runtime::fmt("(', L-S cycle ',I4)", {cycle});
  text.resize(kHistogramTextLength, ' ');
  return text;
}

}  // namespace

bool dspacing(const powder::DiffractometerConstants& k, float position, float& d) {
  switch (k.geometry) {
    case 'T': {
      const float t = position - k.zero;
      if (k.difa == 0.0f) {
        d = t / k.difc;
      } else {
        const float root = k.difc * k.difc + 4.0f * k.difa * t;
        if (root < 0.0f) return false;
        d = 2.0f * t / (k.difc + std::sqrt(root));
      }
      break;
    }
    case 'C':
      d = k.wavelength / (2.0f * runtime::sind((position - k.zero) / 2.0f));
      break;
    case 'E':
      d = kHc / (2.0f * position * runtime::sind(k.twotheta / 2.0f));
      break;
    default:
      return false;
  }
  return std::isfinite(d) && d > 0.0f;
}

bool load_histogram(int iuexp, int ihst, std::string_view htype, std::string_view exp_title, LoadedHistogram& h) {
  const int npts = runtime::read_chans_points(iuexp, ihst);
  if (npts <= 0) {
    runtime::write_unit(runtime::kUnitOut, "(A,I3,A)",
                        {" **** Histogram", ihst, " has no points (HST nn CHANS) - not selected"});
    return false;
  }
  int iunit = 0;
  powder::opnprf(iuexp, ihst, 0, "READ", 0, iunit);

  LoadedHistogram fresh;
  fresh.number = ihst;
  fresh.htype = std::string(htype.substr(0, 4));
  fresh.htype.resize(4, ' ');
  std::string title(exp_title.substr(0, 57));
  title.resize(57, ' ');
  fresh.title1 = runtime::fmt("(A,' Hist ',1X,I2)", {title, ihst});

  fresh.constants = powder::read_diffractometer_constants(iuexp, ihst, fresh.htype);
  const bool refined = runtime::has_mrdx_run(iuexp);
  const int cycle = refined ? runtime::read_mrdx_cycles(iuexp) : 0;
  fresh.histogram_text = histogram_text(fresh.constants, refined, cycle);
  // The refine flag of the background record decides the weights of points without reflections even
  // before a refinement; the model itself is used only after one.
  fresh.background = powder::read_histogram_background(iuexp, ihst, fresh.constants);
  if (!refined) {
    fresh.background.model = powder::BackgroundModel{};
  } else {
    const std::string problem = powder::check_background(fresh.background.model, fresh.background.constants);
    if (!problem.empty()) {
      runtime::write_unit(runtime::kUnitOut, "(A,I3,2A)", {" **** Background of histogram", ihst, " not used: ", problem});
      fresh.background.model = powder::BackgroundModel{};
    }
  }

  say(" Reading histogram - please wait");
  // The last point first, before anything is allocated for the points: a profile file that ends before
  // it (empty, cut, fewer points than "HST nn CHANS" counts) ends the run inside readprf, naming the file
  // and where it ends. The record stays in the read buffer for gethist.
  powder::ProfilePoint last;
  powder::readprf(iunit, npts, last);
  fresh.npts = npts;
  const auto n = static_cast<std::size_t>(npts);
  fresh.code.assign(n, 0);
  for (auto* v : {&fresh.pos, &fresh.yo, &fresh.yc, &fresh.yi, &fresh.w}) v->assign(n, 0.0f);
  gethist(iunit, fresh);
  runtime::units().close(iunit);
  h = std::move(fresh);
  return true;
}

void gethist(int iunit, LoadedHistogram& h) {
  const bool refined_background = h.background.present && h.background.refined;
  const char g = h.constants.geometry;
  h.mask = 0;
  h.calc = false;
  for (int j = h.npts; j >= 1; --j) {
    powder::ProfilePoint p;
    powder::readprf(iunit, j, p);
    const auto i = static_cast<std::size_t>(j - 1);
    float position = p.position;
    if (g == 'T') position /= 1000.0f;
    if (g == 'C') position /= 100.0f;
    h.code[i] = p.code;
    h.pos[i] = position;
    h.yo[i] = p.observed;
    h.yc[i] = p.calculated;
    h.yi[i] = p.incident;
    h.w[i] = p.weight;
    if (p.calculated > 0.0f) h.calc = true;
    if (p.code & powder::kPointExcluded) {
      h.yo[i] = h.yc[i] = h.yi[i] = h.w[i] = 0.0f;
    } else {
      h.yc[i] += p.background;
    }
    if ((p.code & powder::kPointNoReflection) && !refined_background) h.w[i] = 0.0f;
    h.mask |= p.code;
  }
}

PlotArrays plotproc(const LoadedHistogram& h, bool dflag, bool iflag, bool bflag) {
  PlotArrays a;
  const auto n = static_cast<std::size_t>(h.npts);
  for (auto* v : {&a.x, &a.y, &a.yc}) v->reserve(n);
  a.code.reserve(n);
  a.point.reserve(n);
  const powder::BackgroundModel& model = h.background.model;
  const powder::BackgroundConstants& bk = h.background.constants;
  for (std::size_t j = 0; j < n; ++j) {
    float x = h.pos[j];
    if (dflag && !dspacing(h.constants, h.pos[j], x)) {
      ++a.left_out;
      continue;
    }
    // The background at the position (not at x); a model of no type gives 0.
    const float ybg = bflag ? powder::background_at(model, bk, h.pos[j]) : 0.0f;
    float y = 0.0f, yc = 0.0f;
    if (h.yi[j] > 0.0f) {
      y = h.yo[j] - ybg;
      yc = h.yc[j] - ybg;
      if (!iflag) {
        y *= h.yi[j];
        yc *= h.yi[j];
      }
    }
    a.x.push_back(x);
    a.y.push_back(y);
    a.yc.push_back(yc);
    a.code.push_back(h.code[j]);
    a.point.push_back(static_cast<int>(j));
  }
  if (!a.x.empty()) {
    a.xmin = a.x.front();
    a.xmax = a.x.back();
    if (dflag && (h.constants.geometry == 'C' || h.constants.geometry == 'E')) std::swap(a.xmin, a.xmax);
  }
  return a;
}

void newphst(int nhst, std::span<const std::string> htype, int& ihst) {
  bool any = false;
  for (int i = 0; i < nhst && static_cast<std::size_t>(i) < htype.size(); ++i) any = any || runtime::is_powder(htype[static_cast<std::size_t>(i)]);
  if (!any) {
    // Asking would never end: no number names a powder histogram.
    say(" No powder histograms in this experiment");
    ihst = 0;
    return;
  }
  for (;;) {
    runtime::newhst(nhst, htype, ihst);
    if (ihst == 0 || runtime::is_powder(htype[static_cast<std::size_t>(ihst - 1)])) return;
    say(" Not a powder histogram - try again");
  }
}

}  // namespace plotprogs
