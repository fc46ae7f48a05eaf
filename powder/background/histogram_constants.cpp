/*
 * Reads a histogram's diffractometer constants and its background model from the experiment-file
 * records, converting units along the way. read_diffractometer_constants fills the fields for each
 * geometry from the ICONS record, and for time of flight also from the bank records and TMAX.
 * read_histogram_background copies from those constants only what the background's Q needs, then
 * adds the data range and the BAKGD record with its coefficients, so it takes the first call's
 * result as input.
 */
#include "powder/background/histogram_constants.h"

#include <algorithm>
#include <span>

#include "runtime/records/keys.h"
#include "runtime/records/shared_records.h"

namespace powder {

DiffractometerConstants read_diffractometer_constants(int unit, int histogram, std::string_view htype,
                                                      const HistogramEdits& edits) {
  DiffractometerConstants k;
  k.geometry = runtime::type_char(htype, 3);
  const std::array<float, 3> icons = runtime::read_icons(unit, histogram);
  switch (k.geometry) {
    case 'T':
      k.bank = runtime::read_bank(unit, histogram);
      k.bank_twotheta = runtime::read_bnkpar_twotheta(unit, histogram);
      k.difc = icons[0] / 1000.0f;
      k.difa = icons[1] / 1000.0f;
      k.zero = icons[2] / 1000.0f;
      k.tmax = runtime::read_ityp_max(unit, histogram, edits.tmax);
      // Without a positive TMAX the scale stays 0, which check_background reports for the type-2
      // cosine series.
      k.tofscale = k.tmax > 0.0f ? 180.0f / k.tmax : 0.0f;
      break;
    case 'C':
      k.wavelength = icons[0];
      k.zero = icons[2] / 100.0f;
      break;
    case 'E':
      k.twotheta = icons[0];
      break;
    default:
      break;
  }
  return k;
}

HistogramBackground read_histogram_background(int unit, int histogram, const DiffractometerConstants& constants,
                                              const HistogramEdits& edits) {
  HistogramBackground b;
  b.constants.geometry = constants.geometry;
  b.constants.tofscale = constants.tofscale;
  b.constants.difc = constants.difc;
  b.constants.wavlen = constants.wavlen();
  // The range starts as 1..100 before it is passed to read_trnge, so that default stands when the
  // record is missing.
  std::array<float, 2> range{1.0f, 100.0f};
  b.range_read = runtime::read_trnge(unit, histogram, edits.range, range);
  b.constants.xmin = range[0];
  b.constants.xmax = range[1];
  const runtime::BakgdRecord r = runtime::read_bakgd(unit, histogram);
  b.present = r.present;
  if (!r.present) return b;
  b.refined = r.refine == 'Y';
  b.use_all = r.use_all;
  b.model.type = r.type;
  b.model.nterms = r.nterms;
  b.model.npow = r.npow;
  b.model.kinds = r.kinds;
  // The count is clamped to 0..36 so the span handed to the reader never exceeds the coefficient
  // array. An out-of-range N stays in the model for check_background to report.
  const int n = std::clamp(r.nterms, 0, kMaxBackgroundCoefficients);
  runtime::read_bakgd_coefficients(unit, histogram, std::span<float>(b.model.coef.data(), static_cast<std::size_t>(n)));
  return b;
}

}  // namespace powder
