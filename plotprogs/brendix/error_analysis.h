// Error analysis of a refined powder pattern: the weighted residuals (yo - yc) sqrt(w) along the pattern,
// and their sorted values against those expected for a normal distribution (normal probability plot)
// with the slope and intercept of a straight line over a chosen range.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "plotprogs/brendix/histogram.h"

namespace plotprogs {

// r(j) = (yo(j) - yc(j)) sqrt(w(j)), 0 where w(j) = 0; the nonzero-weight residuals appended to
// list(count+1 ...) in point order, count increased for each.
void normerr(int n, std::span<const float> yo, std::span<const float> yc, std::span<const float> w,
             std::span<float> r, std::span<float> list, int& count);

// The expected values of the count order statistics of a standard normal sample, from the rational
// approximation of the normal quantile at p = i/(count+1) (Abramowitz and Stegun 26.2.23); the middle
// one of an odd count exactly 0.
void expected_normal(int count, std::span<float> expected);

// The least-squares line y = a + b x through the points with xmin <= x <= xmax; a = b = 0 without
// points; all x in range equal: a = 0 and b their mean.
void slpint(int n, float xmin, float xmax, std::span<const float> x, std::span<const float> y, float& a, float& b);

// The normal probability plot and the line fit: list holds the residuals on entry and the expected
// values on return; sorted receives the residuals in ascending order; index is work space.
void analyze(std::array<std::string, 2>& title, int count, std::span<float> list, std::span<float> sorted,
             std::span<int> index);

// The whole analysis after a profile plot: residual plot along the pattern (the plot's x axis and
// range), then analyze. Prints " No data available for error analysis" when no point has a weight.
void error_analysis(const LoadedHistogram& h, const PlotArrays& plotted, std::array<std::string, 2>& title,
                    std::string_view xlab, int iopt);

// Title line 2: the histogram's columns 1-40 and the 26-character kind of plot.
std::array<std::string, 2> plot_title(const LoadedHistogram& h, std::string_view kind);

}  // namespace plotprogs
