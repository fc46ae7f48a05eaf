/*
 * Computes the weighted residuals of a loaded histogram, plots them along the profile plot's own
 * axis, then plots them in sorted order against normal expected values and fits a line over a
 * range the user chooses. error_analysis calls normerr, draws the residual plot and then calls
 * analyze, which uses expected_normal and slpint. The list buffer is reused: it first holds the
 * nonzero-weight residuals and is then overwritten with the expected values.
 */
#include "plotprogs/brendix/error_analysis.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "plot/xyplot.h"
#include "runtime/dialogue/dialogue.h"
#include "plotprogs/brendix/terminal.h"
#include "runtime/fio.h"

namespace plotprogs {

namespace {

}  // namespace

// The kind text is appended after the 40-column histogram text and the result is padded or cut to
// 66, so columns 41 to 66 hold the 26-character kind that analyze and error_analysis later
// overwrite.
std::array<std::string, 2> plot_title(const LoadedHistogram& h, std::string_view kind) {
  std::string line2 = h.histogram_text + std::string(kind);
  line2.resize(kTitleLength, ' ');
  return {h.title1, line2};
}

void normerr(int n, std::span<const float> yo, std::span<const float> yc, std::span<const float> w,
             std::span<float> r, std::span<float> list, int& count) {
  for (std::size_t j = 0; j < static_cast<std::size_t>(n); ++j) {
    // Zero-weight points get residual 0 and are not appended, so count grows only for weighted
    // points and list needs room for count plus n entries.
    if (w[j] == 0.0f) {
      r[j] = 0.0f;
      continue;
    }
    r[j] = (yo[j] - yc[j]) * std::sqrt(w[j]);
    list[static_cast<std::size_t>(count)] = r[j];
    ++count;
  }
}

// The negative half is folded onto p at or below 0.5, and the sign is restored afterwards. Example
// with count 3: p = 0.25 gives t = 1.6651 and z = 0.6742, so the values are -0.674, 0 and +0.674.
void expected_normal(int count, std::span<float> expected) {
  for (int i = 1; i <= count; ++i) {
    float p = static_cast<float>(i) / static_cast<float>(count + 1);
    float sign = -1.0f;
    if (p > 0.5f) {
      p = 1.0f - p;
      sign = 1.0f;
    }
    const float t = std::sqrt(std::log(1.0f / (p * p)));
    const float z = t - (2.515517f + 0.802853f * t + 0.010328f * t * t) /
                            (1.0f + 1.432788f * t + 0.189269f * t * t + 0.001308f * t * t * t);
    expected[static_cast<std::size_t>(i - 1)] = sign * std::abs(z);
  }
  // The approximation does not give exactly 0 at p = 0.5, so the middle value of an odd count is
  // set to 0 directly.
  if (count % 2 == 1) expected[static_cast<std::size_t>((count + 1) / 2 - 1)] = 0.0f;
}

void slpint(int n, float xmin, float xmax, std::span<const float> x, std::span<const float> y, float& a, float& b) {
  // Sums in double: a pattern holds up to some 10^5 residuals.
  double sn = 0, sx = 0, sy = 0, sxy = 0, sxx = 0;
  for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
    if (x[i] < xmin || x[i] > xmax) continue;
    sn += 1;
    sx += x[i];
    sy += y[i];
    sxy += static_cast<double>(x[i]) * y[i];
    sxx += static_cast<double>(x[i]) * x[i];
  }
  a = b = 0.0f;
  if (sn == 0) return;
  // det is 0 when every x in range is equal, for example a single point; the mean then goes into b
  // as the header states.
  const double det = sn * sxx - sx * sx;
  if (det == 0.0) {
    b = static_cast<float>(sx / sn);
    return;
  }
  a = static_cast<float>((sxx * sy - sxy * sx) / det);
  // Same as (sn sxy - sx sy) / det, with both signs negated.
  b = static_cast<float>((sx * sy - sn * sxy) / (sx * sx - sn * sxx));
}

void analyze(std::array<std::string, 2>& title, int count, std::span<float> list, std::span<float> sorted,
             std::span<int> index) {
  const auto n = static_cast<std::size_t>(count);
  // Any n log n order will do: equal residuals are interchangeable.
  std::iota(index.begin(), index.begin() + static_cast<std::ptrdiff_t>(n), 0);
  std::sort(index.begin(), index.begin() + static_cast<std::ptrdiff_t>(n),
            [&](int l, int r) { return list[static_cast<std::size_t>(l)] < list[static_cast<std::size_t>(r)]; });
  // Both axes are ascending after this, so the i-th smallest residual is paired with the i-th
  // expected value once expected_normal overwrites list.
  for (std::size_t i = 0; i < n; ++i) sorted[i] = list[static_cast<std::size_t>(index[i])];
  expected_normal(count, list);

  // Offset 40 and length 26 match the kind field that plot_title reserved.
  title[1].replace(kHistogramTextLength, 26, "  Normal Probability Plot ");
  plot::plothst(count, list, sorted, -5.0f, 5.0f, 0, {}, {}, plot::kPlusMarkers, title, "Expected Delta/Sigma",
                "Observed Delta/Sigma", 0, {});
  // The default range -2 to 2 is printed first; each bound can then be replaced at the prompt.
  float lo = -2.0f, hi = 2.0f;
  runtime::write_unit(runtime::kUnitOut,
                      "(' Range of expected deltas to be used for slope/','intercept calculation:',2F6.2)", {lo, hi});
  runtime::redtrmr("New values ?(/ to accept)", 0, lo);
  runtime::redtrmr("New XMAX?", 1, hi);
  float a = 0, b = 0;
  slpint(count, lo, hi, list, sorted, a, b);
  // Prints b, the slope, before a, the intercept.
  runtime::write_unit(runtime::kUnitOut, "(' The slope & intercept of the normal probability plot',' are',2F10.4)",
                      {b, a});
}

void error_analysis(const LoadedHistogram& h, const PlotArrays& plotted, std::array<std::string, 2>& title,
                    std::string_view xlab, int iopt) {
  const auto n = static_cast<std::size_t>(h.npts);
  std::vector<float> r(n), list(n);
  int count = 0;
  normerr(h.npts, h.yo, h.yc, h.w, r, list, count);
  if (count == 0) {
    say(" No data available for error analysis");
    return;
  }
  // The residuals of the points the profile plot showed, on its axis.
  std::vector<float> shown(plotted.point.size());
  // point maps each plotted point back to its loaded index, so the residuals match the plotted x;
  // points dropped for lack of a d-spacing are skipped.
  for (std::size_t i = 0; i < shown.size(); ++i) shown[i] = r[static_cast<std::size_t>(plotted.point[i])];
  title[1].replace(kHistogramTextLength, 26, " Normalized Error Distr.  ");
  // Adds kObservedAsLine to the caller's plot word.
  plot::plothst(plotted.n(), plotted.x, shown, plotted.xmin, plotted.xmax, 0, {}, {}, iopt | plot::kObservedAsLine,
                title, xlab, "Observed Delta/Sigma", h.mask, plotted.code);
  std::vector<float> sorted(static_cast<std::size_t>(count));
  std::vector<int> index(static_cast<std::size_t>(count));
  analyze(title, count, list, sorted, index);
}

}  // namespace plotprogs
