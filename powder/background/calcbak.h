// The refined background of a powder histogram: one of nine functions of the point position, chosen by
// a type number 1-9 and defined by up to 36 coefficients (and, for type 9, up to 12 Debye-term kinds).
//
// Positions are in milliseconds (time of flight), degrees two-theta (constant wavelength) or keV (energy
// dispersive), or in the profile file's own units (microseconds, centidegrees, keV) when the caller says
// so. Q, the momentum transfer, comes from DIFC (time of flight), the wavelength (constant wavelength)
// or the detector two-theta (energy dispersive).
//
// Every function is defined everywhere and never gives NaN or infinity for a model that
// check_background accepts:
//  - types 7 and 8 take the end values outside xmin..xmax (c(1) below, c(N) above);
//  - sin(u)/u takes its limit 1 at u = 0, and the type-9 derivative terms theirs (kind 2: 0, kind 3:
//    -Q^2/3);
//  - at Q = 0 the inverse powers of types 5 and 6 have no value and are left out (back = c(1) + the
//    even terms of type 6, which vanish there);
//  - a coefficient past N reads as 0, whatever index a function forms.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace powder {

inline constexpr int kMaxBackgroundCoefficients = 36;
inline constexpr int kMaxDebyeTerms = 12;

// The background model of one histogram.
struct BackgroundModel {
  int type = 0;    // 1-9; anything else: no background
  int nterms = 0;  // N, the number of coefficients
  int npow = 0;    // Np, type 9: the power-series coefficients before the Debye terms
  std::array<int, kMaxDebyeTerms> kinds{};               // type 9: kind 1, 2 or 3 of each Debye term
  std::array<float, kMaxBackgroundCoefficients> coef{};  // c(1..36), zero beyond N
};

// The histogram constants the functions use.
struct BackgroundConstants {
  char geometry = ' ';  // column 3 of the type code: 'T', 'C' or 'E'
  float tofscale = 0;   // time of flight: degrees per millisecond (180 / TMAX)
  float difc = 0;       // time of flight: DIFC / 1000
  float wavlen = 0;     // wavelength (constant wavelength) or detector two-theta (energy dispersive)
  float xmin = 1, xmax = 100;  // the data range ("HST  n TRNGE")
};

enum class PositionUnits {
  plot,     // milliseconds, degrees, keV
  profile,  // the profile file's microseconds, centidegrees, keV
};

enum class DebyeSelection {
  within_count,  // a type-9 Debye term counts when its first coefficient m lies below N and its kind is 1-3
  by_kind,       // the kind alone decides
};

struct BackgroundOptions {
  PositionUnits units = PositionUnits::plot;
  DebyeSelection debye = DebyeSelection::within_count;
  // When not empty: derivatives(i-1) := d back / d c(i) for i = 1..min(N, size); the rest is zeroed.
  std::span<float> derivatives = {};
};

// The background of the model at position x.
float background_at(const BackgroundModel& model, const BackgroundConstants& constants, float x,
                    const BackgroundOptions& options = {});

// The momentum transfer (1/angstrom) at position x (plot units); 0 where it has no finite value.
float background_q(const BackgroundConstants& constants, float x);

// Why the model cannot be evaluated with these constants, or empty when it can: N outside 0..36, Np
// outside 0..N (type 9), a range with xmax <= xmin or an infinite end (types 1, 7, 8; type 8 also needs
// xmin > 0), TMAX missing for the cosine series of time-of-flight data, or the constant Q needs (DIFC,
// wavelength, detector two-theta) read as 0 for types 3, 4, 5, 6 and 9.
std::string check_background(const BackgroundModel& model, const BackgroundConstants& constants);

// The routine as the plotting program calls it: back := the background at x (plot units) for a type
// 1-9; for any other type back is left as it is. htype column 3 selects the geometry; coef holds 36
// values and kinds 12.
void calcbak(std::string_view htype, float tofscale, float difc, float wavlen, float xmin, float xmax,
             int type, int nterms, std::span<const float> coef, int npow, std::span<const int> kinds, float x,
             float& back);

}  // namespace powder
