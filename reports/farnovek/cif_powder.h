// The powder histogram part of the CIF file: the refined background of every powder histogram with its
// terminal listing (backinp), its value at a point (backcal), and the histogram block with radiation,
// R factors, ranges and the table of profile points (wrpowdhist).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "reports/farnovek/cif_dates.h"

namespace reports {

// Reads the background model, holds and constraint cards of every powder histogram (type "P", status
// blank or "D") and lists them on iterm. A model of a type outside 1-9 or with more than 36
// coefficients stops the run (status 1).
void backinp(int iuexp, int iterm, int nhst, std::span<const std::string> htype);

// The background of histogram ihst at the profile position x (microseconds, centidegrees or keV);
// 0 for a histogram without a model.
float backcal(int ihst, std::string_view htype, float x);

// d-spacing of time of flight t: 2(t - zero)/(difc + sqrt(difc^2 + 4 difa (t - zero))), deriv := 1/sqrt(...).
// Not a number when difc^2 + 4 difa (t - zero) is 0 or below.
float toftod(std::string_view htype, float difc, float difa, float zero, float tth, float t, float& deriv);

// Lists the constraint cards of background coefficient code ("BK" + I2) on iterm.
void ovcnsth(int iuexp, int iterm, std::string_view code, int nhst, std::span<const int> refined);

// For each of the n parameter names that is among the hold names with a positive index: the index
// becomes 0 and the higher indices move down by one.
void holdchk(std::span<const std::string> holds, std::span<const std::string> parnam, std::span<int> indx);

// The histogram block after its identifier; lam2 := the second wavelength (0 with one, or time of
// flight). The profile file is opened for reading on a unit from iuprf and closed again.
void wrpowdhist(int iucif, int iuexp, int iterm, int ihst, std::string_view htype, int iuprf, float& lam2,
                const CifDates& date);

}  // namespace reports
