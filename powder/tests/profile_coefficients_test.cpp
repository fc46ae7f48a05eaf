// Loading the profile-coefficient block from an experiment file: what is read, the listing lines, the
// defaults and the refusals.
#include "powder/profile_coefficients.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "powder_test_support.h"
#include "runtime/records/format.h"
#include "runtime/records/keys.h"

namespace {

std::string rec(std::string key, const std::string& value) {
  // Pads the key to the 12 characters that the keyed records use, so the value starts in column
  // 13.
  key.resize(12, ' ');
  return key + value;
}

// A cubic cell of 5 Å, giving volume 125 and metric element 1/5² = 0.04.
std::vector<std::string> cubic_phase() {
  return {rec("CRS1  ABC   ", "    5.0000    5.0000    5.0000"),
          rec("CRS1  ANGLES", "   90.0000   90.0000   90.0000")};
}

struct Loaded {
  std::string out;
  std::optional<runtime::Stop> stopped;
};

Loaded load(const std::vector<std::string>& lines, const std::string& htype, int histogram = 1) {
  // Clears the state that earlier loads left behind, so each test starts from defaults.
  powder::inpprcf_reset();
  powder::darvcomi() = powder::Darvcomi{};
  // The experiment file lives only for this call; its destructor closes unit 21 before the next
  // load opens that unit again.
  powdertest::Experiment e(lines);
  Loaded l;
  // Only phase 1 is present.
  runtime::PhaseFlags types{1, 0, 0, 0, 0, 0, 0, 0, 0};
  // capture returns the printed text and keeps a stop in l.stopped instead of letting it end the
  // test.
  l.out =
      powdertest::capture([&] { powder::inpprcf(e.unit(), 6, types, types, histogram, htype); }, &l.stopped);
  return l;
}

TEST(Inpprcf, LoadsAndListsPhaseAndCoefficients) {
  std::vector<std::string> lines = cubic_phase();
  // For time of flight, ICONS gives difc, difa and zero. BNKPAR's second value is the bank's
  // two-theta, 150, so sinth = sin 75° = 0.9659258.
  lines.push_back(rec("HST  1 ICONS", "  10000.00     -2.50      3.10"));
  lines.push_back(rec("HST  1BNKPAR", "    1.0000  150.0000"));
  // Profile function 1 with 9 coefficients and a wing cut-off of 0.010.
  lines.push_back(rec("HAP1 1PRCF  ", "    1    9     0.010"));
  lines.push_back(rec("HAP1 1PRCF 1", runtime::fmt("(4E15.6)", {1.0f, 2.0f, 3.0f, 4.0f})));
  lines.push_back(rec("HAP1 1PRCF 2", runtime::fmt("(4E15.6)", {5.0f, 6.0f, 7.0f, 8.0f})));
  lines.push_back(rec("HAP1 1PRCF 3", runtime::fmt("(4E15.6)", {9.0f, 10.0f, 11.0f, 12.0f})));
  // Nine coefficients need three records of four, so the fourth record, holding 13 to 16, is never
  // read.
  lines.push_back(rec("HAP1 1PRCF 4", runtime::fmt("(4E15.6)", {13.0f, 14.0f, 15.0f, 16.0f})));
  const Loaded l = load(lines, "PNT ");
  ASSERT_FALSE(l.stopped.has_value()) << l.out;
  EXPECT_EQ(l.out,
            " Lattice parameters for phase 1 are:\n"
            "  a,b,c  =   5.000000   5.000000   5.000000  angles =     90.000     90.000     90.000\n"
            "  volume =     125.000\n"
            " Profile function  1 for phase no. 1 has the coefficients p1-p 9:\n"
            "    0.100000E+01   0.200000E+01   0.300000E+01   0.400000E+01\n"
            "    0.500000E+01   0.600000E+01   0.700000E+01   0.800000E+01\n"
            "    0.900000E+01\n"
            " cutoff on the wings at 0.010 of maximum\n"
            "\n");
  const powder::Darvcomi& dc = powder::darvcomi();
  EXPECT_FLOAT_EQ(dc.difc, 10000.0f);
  EXPECT_FLOAT_EQ(dc.difa, -2.5f);
  EXPECT_FLOAT_EQ(dc.zero, 3.1f);
  EXPECT_FLOAT_EQ(dc.tth, 150.0f);
  EXPECT_NEAR(dc.sinth, 0.9659258f, 1e-6f);
  // twelve values read, nine listed, the rest 0
  EXPECT_EQ(dc.pcof[0][11], 12.0f);
  EXPECT_EQ(dc.pcof[0][12], 0.0f);
  // no SPAXIS: axis (0 0 1) normalised with the metric, sub-cell the identity
  EXPECT_FLOAT_EQ(dc.axis[0][2], 0.2f);
  EXPECT_NEAR(dc.axis[0][0], 0.0f, 1e-6f);
  EXPECT_EQ(dc.subcell[0].v, cryst::Mat3::identity().v);
  EXPECT_FLOAT_EQ(dc.metric[0][0], 0.04f);
}

TEST(Inpprcf, NoCoefficientsStillReadsTheFirstRecord) {
  std::vector<std::string> lines = cubic_phase();
  // For constant wavelength, ICONS gives the wavelength 1.54056, a second wavelength of 0 and the
  // zero -1.
  lines.push_back(rec("HST  1 ICONS", "   1.54056   0.00000    -1.000"));
  lines.push_back(rec("HAP1 1PRCF  ", "    1    0     0.005"));
  lines.push_back(rec("HAP1 1PRCF 1", runtime::fmt("(4E15.6)", {1.0f, 2.0f, 3.0f, 4.0f})));
  const Loaded l = load(lines, "PXC ");
  ASSERT_FALSE(l.stopped.has_value()) << l.out;
  EXPECT_NE(l.out.find(" Profile function  1 for phase no. 1 has the coefficients p1-p 0:\n"
                       " cutoff on the wings at 0.005 of maximum\n\n"),
            std::string::npos);
  const powder::Darvcomi& dc = powder::darvcomi();
  // The first coefficient record is read even with 0 coefficients, so its fourth value lands in
  // pcof[0][3].
  EXPECT_EQ(dc.pcof[0][3], 4.0f);
  EXPECT_FLOAT_EQ(dc.lam[0], 1.54056f);
  EXPECT_EQ(dc.lam[1], 0.0f);
  EXPECT_FLOAT_EQ(dc.zero, -1.0f);
}

// Cells of 100 A and more (proteins, large macromolecular phases) keep a blank between their edges,
// and a volume of millions of cubic Angstroms keeps its digits.
TEST(Inpprcf, LargeCellIsListedWithBlanks) {
  // 100 × 120 × 150 = 1 800 000 cubic Å, with right angles.
  const Loaded l = load({rec("CRS1  ABC   ", "  100.0000  120.0000  150.0000"),
                         rec("CRS1  ANGLES", "   90.0000   90.0000   90.0000"),
                         rec("HST  1 ICONS", "   1.54056   0.00000    -1.000"), rec("HAP1 1PRCF  ", "    1    0     0.005"),
                         rec("HAP1 1PRCF 1", runtime::fmt("(4E15.6)", {1.0f, 2.0f, 3.0f, 4.0f}))},
                        "PXC ");
  ASSERT_FALSE(l.stopped.has_value()) << l.out;
  EXPECT_NE(l.out.find(" Lattice parameters for phase 1 are:\n"
                       "  a,b,c  = 100.000000 120.000000 150.000000  angles =     90.000     90.000     90.000\n"
                       "  volume = 1800000.000\n"),
            std::string::npos)
      << l.out;
}

TEST(Inpprcf, SubcellMatrix) {
  std::vector<std::string> lines = cubic_phase();
  // SPAXIS gives the axis (0 0 1), a letter and six numbers; the expected sub-cell has 1, 1 and 5
  // on its diagonal.
  lines.push_back(rec("CRS1  SPAXIS", runtime::fmt("(3F5.0,4X,A,6F5.0)", {0.0f, 0.0f, 1.0f, "Y", 1.0f, 0.0f,
                                                                          0.0f, 0.0f, 1.0f, 0.0f})));
  lines.push_back(rec("HAP1 1PRCF  ", "    3    0     0.010"));
  lines.push_back(rec("HAP1 1PRCF 1", runtime::fmt("(4E15.6)", {1.0f, 2.0f, 3.0f, 4.0f})));
  const Loaded l = load(lines, "PNC ");
  ASSERT_FALSE(l.stopped.has_value()) << l.out;
  const cryst::Mat3& m = powder::darvcomi().subcell[0];
  EXPECT_FLOAT_EQ(m(1, 1), 1.0f);
  EXPECT_FLOAT_EQ(m(2, 2), 1.0f);
  EXPECT_FLOAT_EQ(m(3, 3), 5.0f);
  EXPECT_NEAR(m(1, 3), 0.0f, 1e-6f);
}

TEST(Inpprcf, LookupTableLoadedAndListed) {
  std::vector<std::string> lines = cubic_phase();
  // Function -2 selects lookup table 2, read from the PAB2 records, whose header gives 3 rows of
  // five values.
  lines.push_back(rec("HAP1 1PRCF  ", "   -2    0     0.010"));
  lines.push_back(rec("HST  1PAB2  ", "    3"));
  lines.push_back(rec("HST  1PAB2 1", "    0.5000    1.0000    3.0000   20.0000   40.0000"));
  lines.push_back(rec("HST  1PAB2 2", "    1.0000    2.0000    2.5000   18.0000   40.0000"));
  lines.push_back(rec("HST  1PAB2 3", "    2.0000    2.5000    2.0000   16.0000   40.0000"));
  const Loaded l = load(lines, "PNT ");
  ASSERT_FALSE(l.stopped.has_value()) << l.out;
  EXPECT_NE(l.out.find(" Lookup table for profile function no. 2\n"
                       "    1   0.50000      1.00  3.000000 20.000000 40.000000\n"
                       "    2   1.00000      2.00  2.500000 18.000000 40.000000\n"
                       "    3   2.00000      2.50  2.000000 16.000000 40.000000\n"),
            std::string::npos)
      << l.out;
  // npab and table are indexed from 0, so table 2 sits at [1].
  EXPECT_EQ(powder::darvcomi().npab[1], 3);
  EXPECT_EQ(powder::darvcomi().table[1].y2[0][0], 0.0f);
  EXPECT_NE(powder::darvcomi().table[1].y2[0][1], 0.0f);
}

TEST(Inpprcf, Refusals) {
  struct Case {
    std::vector<std::string> records;
    std::string htype;
    std::string message;
  };
  // Each case gives the records added after the cubic phase, the histogram type, and the message
  // that must end the output.
  const Case cases[] = {
      {{rec("HAP1 1PRCF  ", "    1    0")},
       "PNC ",
       " **** Profile cut-off of phase 1 in histogram 1 is not above 0 ****\n"},
      {{rec("HAP1 1PRCF  ", "    1   40     0.010")},
       "PNC ",
       " **** Phase 1 in histogram 1 gives 40 profile coefficients; at most 36 can be handled ****\n"},
      {{rec("HAP1 1PRCF  ", "    2    3     0.010")},
       "PNT ",
       " **** Profile coefficients p1 and p2 of phase 1 in histogram 1 are 0 (alpha = 1/0) ****\n"},
      {{rec("HAP1 1PRCF  ", "    2    3     0.010"), rec("HAP1 1PRCF 1", runtime::fmt("(4E15.6)", {3.0f}))},
       "PNT ",
       " **** Profile coefficient p3 of phase 1 in histogram 1 is 0 (beta = 1/0) ****\n"},
      {{rec("HAP1 1PRCF  ", "    4    0     0.010")},
       "PNT ",
       " **** Profile coefficients p1, p2 and p3 of phase 1 in histogram 1 are 0 (alpha + beta = 0) ****\n"},
      {{rec("HAP1 1PRCF  ", "   -1    0     0.010"), rec("HST  1PAB1  ", "    1")},
       "PNT ",
       " **** Lookup table 1 of histogram 1 needs 2 to 99 points ****\n"},
      {{rec("HAP1 1PRCF  ", "   -1    0     0.010"), rec("HST  1PAB1  ", "    2"),
        rec("HST  1PAB1 1", "    1.0000"), rec("HST  1PAB1 2", "    1.0000")},
       "PNT ",
       " **** Lookup table 1 of histogram 1 has d-spacings that do not ascend ****\n"},
  };
  // The cases cover: a missing cut-off, which reads as 0; 40 coefficients against 36; function 2
  // without coefficient records, leaving p1 and p2 at 0; p3 left at 0; function 4 with p1 to p3
  // all 0; a table of 1 point; and two equal d-spacings.
  for (const auto& c : cases) {
    std::vector<std::string> lines = cubic_phase();
    lines.insert(lines.end(), c.records.begin(), c.records.end());
    const Loaded l = load(lines, c.htype);
    ASSERT_TRUE(l.stopped.has_value()) << c.message;
    EXPECT_EQ(l.stopped->status(), 1);
    // Compares the tail of the output with the message; the min keeps substr in range when the
    // output is shorter than the message.
    EXPECT_EQ(l.out.substr(l.out.size() - std::min(l.out.size(), c.message.size())), c.message);
  }
}

}  // namespace
