// Point processing of a powder histogram after its import: points marked unusable (no intensity, inside
// an excluded region, outside the range of the incident spectrum), the fixed background interpolated,
// intensities divided by the incident spectrum (measured, or computed from a fitted function), variances
// turned into weights, and the records "HST  n TRNGE" (range in use) and "HST  n WREXP" (the smallest
// weighted residual the data allow) written.
#pragma once

#include <array>
#include <string>

namespace powder {

inline constexpr int kMaxFixedBackground = 100;
inline constexpr int kMaxExcludedRegions = 50;
inline constexpr int kSpectrumCoefficients = 12;
inline constexpr int kSpectrumCorrelations = 78;  // the upper triangle of 12 x 12, diagonal included

// One pass over the profile file of histogram n open on profile_unit; npoints := the point count of
// "HST  n CHANS". Tables that are too small for the records, a histogram without a usable point and
// values that cannot be written stop the run with a message and the stop text "Error in HSTPROC".
void hstproc(int experiment_unit, int listing_unit, int histogram, const std::string& type, int profile_unit,
             int& npoints);

// The incident spectrum y at display position x and its variance from the coefficients a, their
// standard deviations s and correlations r (upper triangle row by row). Outside tmin <= x <= tmax it
// prints its message on the listing unit and leaves y and variance as they were; returns whether x lies
// inside.
bool inawcal(int listing_unit, int inctyp, const std::array<float, kSpectrumCoefficients>& a,
             const std::array<float, kSpectrumCoefficients>& s,
             const std::array<float, kSpectrumCorrelations>& r, float x, float tmin, float tmax, float& y,
             float& variance);

// The incident-spectrum function of the type at x: its value y and its derivatives d by a1..a12.
void ifunadv(int inctyp, float x, const std::array<float, kSpectrumCoefficients>& a,
             std::array<float, kSpectrumCoefficients>& d, float& y);

}  // namespace powder
