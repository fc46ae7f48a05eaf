// Radial distribution functions of a refined powder pattern: intensities converted to momentum transfer
// Q, multiplied by a modification function, averaged onto 512 equal Q bins, smoothed by a Fourier
// low-pass filter and sine-transformed into D(r). Either the observed and calculated patterns (each with
// the smooth part of the refined background removed) or the residual pattern yo - yc.
#pragma once

#include <span>
#include <vector>

#include "plotprogs/brendix/histogram.h"
#include "plotprogs/brendix/options.h"

namespace plotprogs {

inline constexpr int kRadialBins = 512;

// Q (1/angstrom) of a position; false where it has none (time of flight without a d-spacing, or a
// value that is not finite).
bool qvalue(const powder::DiffractometerConstants& k, float position, float& q);

// The per-point and binned values of one curve: q and y ascending in Q, qgrid the bin centres, bins the
// smoothed bin averages.
struct QCurve {
  std::vector<float> q, y;
  std::vector<float> qgrid, bins;
  int left_out = 0;  // points without a Q
};

// Modified, background-subtracted intensities of y (observed or calculated): model is the background
// with the reduced coefficient count, pts the smoothing factor (the R command asks for it first). false
// (with a message) when fewer than two points have a Q or they span no Q range.
bool modint(const LoadedHistogram& h, std::span<const float> y, const powder::BackgroundModel& model, float pts,
            QCurve& out);
// The same for the residuals yo - yc, without background.
bool resint(const LoadedHistogram& h, float pts, QCurve& out);

// Averages the step curve f (value f(m) on [q(m), q(m+1)]) over nb equal bins from q(1) to q(n): the
// exact overlap average, walking the intervals once.
void qrebin(int n, std::span<const float> q, std::span<const float> f, int nb, std::span<float> out);

// Low-pass smoothing of n values in place with smoothing factor pts (padded to a power of two).
void smooft(std::span<float> y, int n, float pts);
// The padded length smooft uses: the smallest power of two not below truncate(n + 2 pts), at least 2.
int smooft_length(int n, float pts);

// Real transform of 2n values (data holds 2n + 2): isign +1 forward, packed as zero frequency, Nyquist,
// then real and imaginary parts of frequencies 1 .. n-1; isign -1 inverse, times n.
void realfft(std::span<float> data, int n, int isign);
// In-place complex transform of n points (2n reals), kernel exp(isign 2 pi i jk/n), not normalised.
void ffourt(std::span<float> data, int n, int isign);

// Sine transform of the binned f on the grid q into D(r) at nb radii from 0 to rmax: q := radii, f :=
// D(r), rmin := 0.
void raddis(float& rmin, float rmax, int nb, std::span<float> q, std::span<float> f);

// The R command.
void radial_command(const LoadedHistogram& h, bool selected, const PlotOptions& options);

// The answers remembered at the smoothing prompts (0 = none given yet), for tests.
void reset_radial_answers();

}  // namespace plotprogs
