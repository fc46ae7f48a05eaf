// The shared histogram and phase records: each reader with its own edit, each writer leaving the rest of
// the value blank.
#include "runtime/records/shared_records.h"

#include <gtest/gtest.h>

#include "runtime/tests/experiment_fixture.h"
#include "runtime/stop.h"
#include "runtime/tests/terminal_fixture.h"

namespace {

using namespace runtime;
using testsupport::ExperimentFile;
using testsupport::record;

// Every fixture here lies between this description record and the end record.
const std::string kDescr = record("      DESCR ", "  Shared records");
const std::string kEnd = record("ZZZZZZZZZZZZ", "  Last EXP file record");

// Each reader returns zero, blank or false when its record is absent, instead of stopping the run.
// File names read back as 66 blanks.
TEST(SharedRecords, MissingRecordsReadAsZeroAndBlank) {
  ExperimentFile exp({kDescr, kEnd});
  const int u = exp.unit();
  EXPECT_EQ(read_bank(u, 1), 0);
  EXPECT_EQ(read_bnkpar_twotheta(u, 1), 0.0f);
  EXPECT_EQ(read_icons(u, 1), (std::array<float, 3>{0, 0, 0}));
  EXPECT_EQ(read_hfil(u, 1), std::string(66, ' '));
  EXPECT_EQ(read_mfil(u, 1), std::string(66, ' '));
  EXPECT_EQ(read_nref(u, 1).count, 0);
  EXPECT_FALSE(has_nrefm(u, 1));
  EXPECT_EQ(read_spnflp(u, 1), (std::array<float, 12>{}));
  EXPECT_EQ(read_mrdx_cycles(u), 0);
  EXPECT_EQ(read_angle(u, 1, Angle::omega), 0.0f);
}

TEST(SharedRecords, ReadersKeepTheirEdits) {
  ExperimentFile exp(
      {kDescr, record("HST  3  HFIL", "  raw/run42.dat"), record("HST  3  MFIL", "  vanadium.dat"),
       record("HST  3 BANK ", "    4"), record("HST  3BNKPAR", "    1234.5    145.25    ignored"),
       record("HST  3 ICONS", "  7500.125     -1.50      2.25"),
       // Count 123, minimum d-spacing typed without a point, flags in columns 20 and 25.
       record("HST  3 NREF ", "  123     12345    R    Y"), record("HST  3MNREF ", "   40    1.5000"),
       record("HST  3 NREFM", "  300    0.8000    M"), record("HST  3CHI   ", "   45.0000"),
       record("HST  3OMEGA ", "   12.5000    Y"), record("CRS2  SPNFLP", "  1. -1.  1. -1"),
       record("  MRDX  RUN ", std::string(43, ' ') + "  17"), kEnd});
  const int u = exp.unit();
  // The name after the two leading value blanks comes back padded to 66 characters.
  EXPECT_EQ(read_hfil(u, 3), "raw/run42.dat" + std::string(53, ' '));
  EXPECT_EQ(read_mfil(u, 3).substr(0, 12), "vanadium.dat");
  EXPECT_EQ(read_bank(u, 3), 4);
  // The two-theta is the second BNKPAR field, and the text past the two fields is ignored.
  EXPECT_FLOAT_EQ(read_bnkpar_twotheta(u, 3), 145.25f);
  const auto icons = read_icons(u, 3);
  EXPECT_FLOAT_EQ(icons[0], 7500.125f);
  EXPECT_FLOAT_EQ(icons[1], -1.5f);
  EXPECT_FLOAT_EQ(icons[2], 2.25f);

  // A field without a decimal point: F10.0 takes it whole, F10.5 with five implied decimals.
  const NrefRecord plain = read_nref(u, 3);
  EXPECT_EQ(plain.count, 123);
  EXPECT_FLOAT_EQ(plain.dmin, 12345.0f);
  EXPECT_FLOAT_EQ(read_nref_dmin(u, 3), 12345.0f);
  // read_nref_flag reads the minimum d-spacing with five implied decimals, so 12345 becomes
  // 0.12345, and it also returns the R flag. read_nref_extract is true for the Y.
  const NrefRecord flagged = read_nref_flag(u, 3);
  EXPECT_EQ(flagged.count, 123);
  EXPECT_FLOAT_EQ(flagged.dmin, 0.12345f);
  EXPECT_EQ(flagged.flag, 'R');
  EXPECT_TRUE(read_nref_extract(u, 3));

  EXPECT_EQ(read_mnref(u, 3).count, 40);
  EXPECT_FLOAT_EQ(read_mnref_dmin(u, 3), 1.5f);
  EXPECT_TRUE(has_nrefm(u, 3));
  EXPECT_EQ(read_nrefm(u, 3).count, 300);
  EXPECT_EQ(read_nrefm(u, 3).flag, 'M');
  EXPECT_FLOAT_EQ(read_angle(u, 3, Angle::chi), 45.0f);
  EXPECT_FLOAT_EQ(read_angle(u, 3, Angle::omega), 12.5f);
  // The four SPNFLP values fill the first four of twelve slots, and the rest are zero.
  EXPECT_EQ(read_spnflp(u, 2), (std::array<float, 12>{1, -1, 1, -1, 0, 0, 0, 0, 0, 0, 0, 0}));
  // The cycle count is the field that follows the first 43 value columns of the MRDX RUN record.
  EXPECT_EQ(read_mrdx_cycles(u), 17);
}

// Each writer replaces the whole value. After write_nref, the R and Y flags of the old NREF record
// are gone, which the final check shows through a blank flag.
TEST(SharedRecords, WritersLeaveTheRestBlank) {
  ExperimentFile exp({kDescr, record("HST  3 NREF ", "  123     12345    R    Y"),
                      record("HST  3 NREFM", "   10"), record("HST  3 NREFS", "   10"), kEnd});
  const int u = exp.unit();
  struct Case {
    std::string key, want;
  };
  // write_nref writes the count as I5 and the d-spacing with four decimals. write_mnref_default
  // and write_nref_fine use five decimals, and write_nref_count writes the count alone.
  write_nref(u, 3, 150, 1.2345f);
  write_mnref(u, 3, 20, 2.5f);
  write_mnref_default(u, 4, 0, 1.0f);
  write_nref_count(u, 4, 77);
  write_nref_fine(u, 5, 250, 0.71234f);
  write_hfil(u, 4, "data.hkl");
  write_bank(u, 4, 2);
  write_angle(u, 4, Angle::chi, 90.0f);
  write_angle(u, 4, Angle::phi, 0.0f);
  // The trailing true adds a Y in the fifteenth value column after the angle.
  write_angle(u, 4, Angle::omega, 0.0f, true);
  // A deleted record is absent on disk, and has_nrefm then reports false.
  delete_nrefm(u, 3);
  delete_nrefs(u, 3);
  for (const Case& c :
       {Case{"HST  3 NREF ", "  150    1.2345"}, Case{"HST  3MNREF ", "   20    2.5000"},
        Case{"HST  4MNREF ", "    0   1.00000"}, Case{"HST  4 NREF ", "   77"}, Case{"HST  5 NREF ", "  250   0.71234"},
        Case{"HST  4  HFIL", "  data.hkl"}, Case{"HST  4 BANK ", "    2"}, Case{"HST  4CHI   ", "   90.0000"},
        Case{"HST  4PHI   ", "    0.0000"}, Case{"HST  4OMEGA ", "    0.0000    Y"},
        Case{"HST  3 NREFM", "<missing>"}, Case{"HST  3 NREFS", "<missing>"}}) {
    EXPECT_EQ(exp.value_on_disk(c.key), c.want) << c.key;
  }
  EXPECT_FALSE(has_nrefm(u, 3));
  EXPECT_EQ(read_nref_flag(u, 3).flag, ' ');
}

// A field that does not fit its edit stops the run with status 1, and the message names the
// format.
TEST(SharedRecords, UnreadableFieldStopsTheRun) {
  ExperimentFile exp({kDescr, record("HST  1 BANK ", "  two"), kEnd});
  testsupport::Terminal term("");
  try {
    read_bank(exp.unit(), 1);
    ADD_FAILURE() << "an unreadable bank number was accepted";
  } catch (const Stop& s) {
    EXPECT_EQ(s.status(), 1);
  }
  EXPECT_NE(term.output().find("(I5)"), std::string::npos) << term.output();
}

TEST(SharedRecords, RefinementRecordsOfAPowderHistogram) {
  ExperimentFile exp({kDescr, record("  MRDX  RUN ", std::string(43, ' ') + "  17"),
                      record("HST  2 CHANS", "         0         1      4321"),
                      record("HST  2 TRNGE", "     5.000     15000"), record("HST  2I ITYP", "    0       2.0        20"),
                      record("HST  2BAKGD ", "    2    6    Y    0    N    3120000000000"),
                      record("HST  2BAKGD1", "   0.100000E+01  -0.250000E+00   0.000000E+00   0.400000E+01"),
                      record("HST  2BAKGD2", "   0.500000E+01   0.600000E+01"), kEnd});
  const int u = exp.unit();
  EXPECT_TRUE(has_mrdx_run(u));
  EXPECT_EQ(read_mrdx_cycles(u), 17);
  EXPECT_EQ(read_chans_points(u, 2), 4321);
  EXPECT_EQ(read_chans_points(u, 1), 0);
  // The range is prefilled with -1 so that the check proves both values are overwritten.
  std::array<float, 2> range{-1, -1};
  EXPECT_TRUE(read_trnge(u, 2, "(2F10.0)", range));
  EXPECT_EQ(range, (std::array<float, 2>{5.0f, 15000.0f}));
  // Read as F10.5, the second field 15000 has no decimal point and becomes 0.15.
  EXPECT_TRUE(read_trnge(u, 2, "(2F10.5)", range));
  EXPECT_FLOAT_EQ(range[1], 0.15f);
  // With no TRNGE record for histogram 1, read_trnge returns false and leaves the earlier values
  // in place.
  EXPECT_FALSE(read_trnge(u, 1, "(2F10.0)", range));
  EXPECT_FLOAT_EQ(range[1], 0.15f);  // untouched
  // The reader skips 15 columns, so "    0       2.0" is passed over and F10.4 reads "        20"
  // as 20 × 10⁻⁴ = 0.002.
  EXPECT_FLOAT_EQ(read_ityp_max(u, 2, "(15X,F10.4)"), 0.002f);
  // BAKGD gives type 2, six terms, the refine flag Y and the flag N. The first digit after N gives
  // npow 3 and the next digits give the kinds 1 and 2.
  const BakgdRecord b = read_bakgd(u, 2);
  EXPECT_TRUE(b.present);
  EXPECT_EQ(b.type, 2);
  EXPECT_EQ(b.nterms, 6);
  EXPECT_EQ(b.npow, 3);
  EXPECT_EQ(b.refine, 'Y');
  EXPECT_EQ(b.use_all, 'N');
  EXPECT_EQ(b.kinds[0], 1);
  EXPECT_EQ(b.kinds[1], 2);
  // BAKGD1 supplies four coefficients and BAKGD2 two. The seventh slot was prefilled with -9 and
  // ends as 0, so read_bakgd_coefficients zeroes the slots past the coefficients it reads.
  std::array<float, 7> c{};
  c.fill(-9);
  read_bakgd_coefficients(u, 2, c);
  EXPECT_EQ(c, (std::array<float, 7>{1, -0.25f, 0, 4, 5, 6, 0}));
  EXPECT_FALSE(read_bakgd(u, 1).present);
}

}  // namespace
