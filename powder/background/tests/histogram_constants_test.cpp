// Reading the diffractometer constants and the background model of a histogram from its records.
#include "powder/background/histogram_constants.h"

#include <gtest/gtest.h>

#include "experiment_fixture.h"

namespace {

using testsupport::ExperimentFile;
using testsupport::record;

const std::string kDescr = record("      DESCR ", "  Background records");
const std::string kEnd = record("ZZZZZZZZZZZZ", "  Last EXP file record");

TEST(HistogramConstants, EachGeometryReadsItsOwnFields) {
  ExperimentFile exp({kDescr, record("HST  1 BANK ", "    3"), record("HST  1BNKPAR", "     1.500    90.000"),
                      record("HST  1 ICONS", "  5000.000    -1.000     5.000"),
                      record("HST  1I ITYP", "    0       2.0      19.9"),
                      record("HST  2 ICONS", "  1.540560  1.544390    -2.500"), record("HST  3 ICONS", "   10.0000"),
                      record("HST  4I ITYP", "    0       2.0        20"), kEnd});
  // The type string picks the geometry: for "PNT " the ICONS values are divided by 1000 (5000
  // gives difc 5, -1 gives difa -0.001, 5 gives zero 0.005), and tofscale is 180 / tmax, so 180 /
  // 19.9.
  const auto t = powder::read_diffractometer_constants(exp.unit(), 1, "PNT ");
  EXPECT_EQ(t.bank, 3);
  EXPECT_FLOAT_EQ(t.bank_twotheta, 90.0f);
  EXPECT_FLOAT_EQ(t.difc, 5.0f);
  EXPECT_FLOAT_EQ(t.difa, -0.001f);
  EXPECT_FLOAT_EQ(t.zero, 0.005f);
  EXPECT_FLOAT_EQ(t.tmax, 19.9f);
  EXPECT_FLOAT_EQ(t.tofscale, 180.0f / 19.9f);
  // For constant wavelength only the zero is divided by 100 (-2.5 gives -0.025), and wavlen()
  // returns the first wavelength.
  const auto c = powder::read_diffractometer_constants(exp.unit(), 2, "PXC ");
  EXPECT_FLOAT_EQ(c.wavelength, 1.54056f);
  EXPECT_FLOAT_EQ(c.zero, -0.025f);
  EXPECT_FLOAT_EQ(c.wavlen(), 1.54056f);
  // In the energy-dispersive case the single ICONS value is the two-theta, and wavlen() returns
  // that value.
  const auto e = powder::read_diffractometer_constants(exp.unit(), 3, "PXE ");
  EXPECT_FLOAT_EQ(e.twotheta, 10.0f);
  EXPECT_FLOAT_EQ(e.wavlen(), 10.0f);
  // TMAX typed without a point: the plotting edit (F10.4) and the CIF edit (F10.5) differ.
  EXPECT_FLOAT_EQ(powder::read_diffractometer_constants(exp.unit(), 4, "PNT ").tmax, 0.002f);
  // The field "        20" has no point, so F10.4 reads it as 0.0020 and F10.5 as 0.00020.
  EXPECT_FLOAT_EQ(powder::read_diffractometer_constants(exp.unit(), 4, "PNT ", powder::kCifEdits).tmax, 0.0002f);
  // Nothing at all: zeros, and no scale.
  const auto none = powder::read_diffractometer_constants(exp.unit(), 9, "PNT ");
  // Histogram 9 has no records, and tofscale stays 0 rather than 180 divided by a zero tmax.
  EXPECT_EQ(none.difc, 0.0f);
  EXPECT_EQ(none.tofscale, 0.0f);
}

TEST(HistogramConstants, BackgroundModelAndRange) {
  ExperimentFile exp(
      {kDescr, record("HST  1 ICONS", "  1.540560  0.000000     0.000"),
       record("HST  1BAKGD ", "    9    7    Y    0    Y    1120000000000"),
       record("HST  1BAKGD1", "   0.100000E+01   0.200000E+01   0.300000E+01   0.400000E+01"),
       record("HST  1BAKGD2", "   0.500000E+01   0.600000E+01   0.700000E+01   0.800000E+01"),
       record("HST  1 TRNGE", "     5.000   150.000"),
       // N above 36: nine coefficient records at most, the model reported unusable.
       record("HST  2BAKGD ", "    1   40    N"), record("HST  2BAKGD9", "   0.900000E+01"), kEnd});
  const auto k = powder::read_diffractometer_constants(exp.unit(), 1, "PXC ");
  const auto b = powder::read_histogram_background(exp.unit(), 1, k);
  EXPECT_TRUE(b.present);
  EXPECT_TRUE(b.refined);
  EXPECT_EQ(b.use_all, 'Y');
  EXPECT_EQ(b.model.type, 9);
  EXPECT_EQ(b.model.nterms, 7);
  EXPECT_EQ(b.model.npow, 1);
  EXPECT_EQ(b.model.kinds, (std::array<int, 12>{1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Coefficients arrive four per record, but only N = 7 are kept, so the eighth value read from
  // BAKGD2 is dropped.
  EXPECT_EQ(b.model.coef[6], 7.0f);
  EXPECT_EQ(b.model.coef[7], 0.0f);  // past N
  EXPECT_FLOAT_EQ(b.constants.xmin, 5.0f);
  EXPECT_FLOAT_EQ(b.constants.xmax, 150.0f);
  EXPECT_FLOAT_EQ(b.constants.wavlen, 1.54056f);
  EXPECT_TRUE(powder::check_background(b.model, b.constants).empty());

  const auto b2 = powder::read_histogram_background(exp.unit(), 2, k);
  EXPECT_FALSE(b2.refined);
  EXPECT_FALSE(b2.range_read);
  // With no TRNGE record, the range defaults to 1 through 100.
  EXPECT_EQ(b2.constants.xmin, 1.0f);
  EXPECT_EQ(b2.constants.xmax, 100.0f);
  // At four coefficients per record, BAKGD9 fills indices (9 - 1) x 4 = 32 onward, so 9.0 lands in
  // coef[32].
  EXPECT_EQ(b2.model.coef[32], 9.0f);
  EXPECT_FALSE(powder::check_background(b2.model, b2.constants).empty());

  // Histogram 3 has no BAKGD record, so present is false and the model type stays 0.
  const auto missing = powder::read_histogram_background(exp.unit(), 3, k);
  EXPECT_FALSE(missing.present);
  EXPECT_EQ(missing.model.type, 0);
}

}  // namespace
