/*
 * Tests for scimport::profset on a small experiment file built by base: three histograms of types
 * PXC, PNT and SNC, with profile records on histograms 1 and 2 only. The first test checks the
 * phase-histogram (HAP) records and the histogram defaults that one phase receives. The second
 * checks that a second phase takes over the preferred-orientation type of an existing pair, that
 * existing records are kept, and that a repeated call overwrites nothing. The third checks that a
 * bad profile stops the run with status 1 before any profile record is written.
 */
#include "scimport/profset.h"

#include "scimport_fixture.h"

namespace {

using scimporttest::Editors;
using scimporttest::record;
using scimporttest::value_of;

class Profset : public Editors {};

// Two powder histograms (constant wavelength with the newer profile header, time of flight with the
// older one) and one single-crystal neutron histogram.
std::vector<std::string> base(const std::string& phases) {
  // The tests reach records by their position in this list: index 4 is HST 1PRCF1, index 9 is HST
  // 2PRCF 1, and index 2 is where extra records are inserted, ahead of NHST.
  return {record("     VERSION", "    6"),
          record(" EXPR NPHAS ", phases),
          record(" EXPR  NHST ", "    3"),
          record(" EXPR  HTYP1", "  PXC  PNT  SNC "),
          record("HST  1PRCF1 ", "    2    6   0.01000"),
          record("HST  1PRCF11", "   1.000000E+00   2.000000E+00   3.000000E+00   4.000000E+00"),
          record("HST  1PRCF12", "   5.000000E+00   6.000000E+00"),
          record("HST  1 ICONS", "  1.540500  0.000000"),
          record("HST  2PRCF  ", "    1    3   0.00100"),
          record("HST  2PRCF 1", "   7.000000E+00   8.000000E+00   9.000000E+00"),
          record("ZZZZZZZZZZZZ", "  Last EXP file record")};
}

// Histogram 1's header gives 6 coefficients, which fill one line of four and one of two, so HAP1
// 1PRCF 3 must not exist. Histogram 2's 3 coefficients take one line. Histogram 3 has no profile,
// so it gets no HAP or BAKGD records.
TEST_F(Profset, NewPhaseGetsPairAndHistogramRecords) {
  testsupport::ExperimentFile exp(base("    1    0    0    0    0    0    0    0    0"));
  scimport::profset(exp.unit());
  const int u = exp.unit();
  struct Case {
    const char* key;
    const char* value;
  };
  // "<missing>" means no record could be read, while an empty string means the record exists but
  // is blank, as with HST 2 ICONR.
  const Case cases[] = {
      {"HAP1 1PRCF  ", "    2    6   0.01000"},
      {"HAP1 1PRCF 1", "   1.000000E+00   2.000000E+00   3.000000E+00   4.000000E+00"},
      {"HAP1 1PRCF 2", "   5.000000E+00   6.000000E+00"},
      {"HAP1 1PRCF 3", "<missing>"},
      {"HAP1 1PHSFR ", "     1.0000        N    0"},
      {"HAP1 1EXTPOW", "    0.00000E+00    N    0"},
      {"HAP1 1RADDAM", "    0.00000E+00    N    0      0.00"},
      {"HAP1 1NAXIS ", "    1"},
      {"HAP1 1PREFO1", "   1.00000   1.00000   0.00000   0.00000   1.00000   NN    0"},
      {"HAP1 1 ZONE ", "    0    0    0    0"},
      {"HAP1 2PRCF  ", "    1    3   0.00100"},
      {"HAP1 2PRCF 1", "   7.000000E+00   8.000000E+00   9.000000E+00"},
      {"HAP1 3PRCF  ", "<missing>"},
      {"HST  1BAKGD ", "    2    3    Y    0    Y"},
      {"HST  2BAKGD ", "    4    4    Y    0    Y"},
      {"HST  3BAKGD ", "<missing>"},
      {"HST  1BAKGD1", "   0.100000E+01"},
      {"HST  1ABSCOR", "   0.000000E+00   0.000000E+00    N    0"},
      {"HST  1HSCALE", "   1.000000E+00    Y    0"},
      {"HST  1 NPHAS", "    1    0    0    0    0    0    0    0    0"},
      {"HST  1 EPHAS", "    0    0    0    0    0    0    0    0    0    Y"},
      {"HST  1CHI   ", "   90.0000"},
      {"HST  1PHI   ", "    0.0000"},
      {"HST  1OMEGA ", "    0.0000    Y"},
      {"HST  2OMEGA ", "    0.0000"},
      {"HST  1 ICONR", "  1.540500  0.000000"},
      {"HST  2 ICONR", ""},
      {"HST  3MNREF ", "<missing>"},
  };
  // The key is streamed so that a failure names the case.
  for (const Case& c : cases) EXPECT_EQ(value_of(u, c.key), c.value) << c.key;
  // This checks that the record reached the file itself and not only the live store.
  EXPECT_EQ(exp.value_on_disk("HAP1 1PRCF 2"), "   5.000000E+00   6.000000E+00");
}

TEST_F(Profset, PreferredOrientationTypeCarriesOverAndSecondCallWritesNothingNew) {
  auto lines = base("    1    2    0    0    0    0    0    0    0");
  // Each insertion at index 2 goes before the previous one, so all three records come ahead of
  // NHST. The existing phase 1 pair carries preferred-orientation type 2.
  lines.insert(lines.begin() + 2, record("HAP1 1PRCF  ", "    2    6   0.01000"));
  lines.insert(lines.begin() + 2,
               record("HAP1 1PREFO1", "   1.00000   1.00000   0.00000   0.00000   1.00000   NN    2"));
  lines.insert(lines.begin() + 2, record("HST  3MNREF ", "   12   0.75000"));
  testsupport::ExperimentFile exp(lines);
  const int u = exp.unit();
  scimport::profset(u);
  EXPECT_EQ(value_of(u, "HAP2 1PREFO1"), "   1.00000   1.00000   0.00000   0.00000   1.00000   NN    2");
  EXPECT_EQ(value_of(u, "HAP1 1PHSFR "), "<missing>");  // the existing pair is left alone
  EXPECT_EQ(value_of(u, "HST  3MNREF "), "   12   0.75000");
  EXPECT_EQ(value_of(u, "HST  1MNREF "), "<missing>");  // X-ray
  EXPECT_EQ(value_of(u, "HST  2MNREF "), "    0   1.00000");
  // The value is changed between the two calls, so the second call is shown not to reset a record
  // that already exists.
  runtime::writexp(u, "HAP2 1PHSFR ", "     0.5000        Y    3");
  scimport::profset(u);
  EXPECT_EQ(value_of(u, "HAP2 1PHSFR "), "     0.5000        Y    3");
  EXPECT_EQ(value_of(u, "HST  2MNREF "), "    0   1.00000");
}

TEST_F(Profset, MissingProfileAndTooManyCoefficientsStopBeforeWriting) {
  {
    auto lines = base("    1    0    0    0    0    0    0    0    0");
    // Histogram 2's header still announces 3 coefficients but no coefficient line follows.
    lines.erase(lines.begin() + 9);  // HST  2PRCF 1
    testsupport::ExperimentFile exp(lines);
    try {
      scimport::profset(exp.unit());
      FAIL();
    } catch (const runtime::Stop& s) {
      // The stop status is 1, the failure status.
      EXPECT_EQ(s.status(), 1);
    }
    // Not even histogram 1's pair, which is complete, is written, so the check runs before any
    // write.
    EXPECT_EQ(value_of(exp.unit(), "HAP1 2PRCF  "), "<missing>");
  }
  {
    auto lines = base("    1    0    0    0    0    0    0    0    0");
    // 37 coefficients in the header of histogram 1.
    lines[4] = record("HST  1PRCF1 ", "    2   37   0.01000");
    testsupport::ExperimentFile exp(lines);
    testsupport::Terminal term("");
    EXPECT_THROW(scimport::profset(exp.unit()), runtime::Stop);
    // The message on the terminal names the count that was refused.
    EXPECT_NE(term.output().find("37 profile coefficients"), std::string::npos) << term.output();
    EXPECT_EQ(value_of(exp.unit(), "HAP1 1PRCF  "), "<missing>");
  }
}

}  // namespace
