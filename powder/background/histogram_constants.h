// The diffractometer constants and the refined background model of a powder histogram, read from its
// experiment-file records the same way by every program that evaluates the background.
//
// Constants by column 3 of the type code:
//   time of flight: bank ("HST  n BANK "), bank two-theta ("HST  nBNKPAR"), DIFC, DIFA and zero
//     ("HST  n ICONS", each divided by 1000 so that with positions in milliseconds DIFC is in
//     ms/angstrom), TMAX ("HST  nI ITYP", milliseconds) and the cosine-series scale 180/TMAX;
//   constant wavelength: wavelength (ICONS columns 1-10) and zero point (columns 21-30, centidegrees,
//     held in degrees);
//   energy dispersive: the detector two-theta (ICONS columns 1-10).
// Missing records read as zeros; a scale without TMAX is 0.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "powder/background/calcbak.h"

namespace powder {

struct DiffractometerConstants {
  char geometry = ' ';     // 'T', 'C' or 'E'
  int bank = 0;            // time of flight
  float bank_twotheta = 0; // time of flight, degrees
  float difc = 0, difa = 0;  // time of flight, divided by 1000
  float zero = 0;          // time of flight: milliseconds; constant wavelength: degrees
  float tmax = 0;          // time of flight: the largest time of flight, milliseconds
  float tofscale = 0;      // time of flight: 180 / TMAX (0 without TMAX)
  float wavelength = 0;    // constant wavelength, angstrom
  float twotheta = 0;      // energy dispersive: detector two-theta, degrees
  // The constant the background's Q needs: the wavelength or the detector two-theta.
  float wavlen() const { return geometry == 'E' ? twotheta : wavelength; }
};

// The edits of the range and TMAX fields: the plotting program reads them with F10.0 and F10.4, the CIF
// writer with F10.5 (they differ only for a field typed without a decimal point).
struct HistogramEdits {
  std::string_view range;
  std::string_view tmax;
};
inline constexpr HistogramEdits kPlotEdits{"(2F10.0)", "(15X,F10.4)"};
inline constexpr HistogramEdits kCifEdits{"(2F10.5)", "(15X,F10.5)"};

DiffractometerConstants read_diffractometer_constants(int unit, int histogram, std::string_view htype,
                                                      const HistogramEdits& edits = kPlotEdits);

// The background model of the histogram and the constants it is evaluated with.
struct HistogramBackground {
  bool present = false;    // "HST  nBAKGD " exists
  bool refined = false;    // its column 15 is "Y"
  char use_all = ' ';      // its column 25
  bool range_read = false; // "HST  n TRNGE" exists (else the range is 1 to 100)
  BackgroundModel model;   // type 0 when the record is missing
  BackgroundConstants constants;
};

// Reads "HST  nBAKGD ", its coefficient records and "HST  n TRNGE" (1.0 to 100.0 when missing).
HistogramBackground read_histogram_background(int unit, int histogram, const DiffractometerConstants& constants,
                                              const HistogramEdits& edits = kPlotEdits);

}  // namespace powder
