/*
 * Drives the form-factor editors with scripted terminal answers against a temporary experiment
 * file of AFAC records, then checks the records as rewritten and the text shown. Each test builds
 * its records with record(), feeds its answers through a Terminal and calls one editor with the
 * experiment's unit. It then reads values back with value_of. A run that stops arrives as a
 * runtime::Stop, which the test catches.
 */
#include "scimport/ffedit.h"

#include <cmath>
#include <filesystem>

#include "runtime/stop.h"
#include "scimport_fixture.h"
#include "testsupport/testsupport.h"

namespace {

using scimporttest::Editors;
using scimporttest::record;
using scimporttest::value_of;

class FormFactorEditors : public Editors {};

TEST_F(FormFactorEditors, Atfftyp) {
  struct Case {
    const char* name;
    const char* tttt;
    const char* neutron;
  };
  // The x-ray type is four characters: the charge is kept, any isotope suffix is dropped, and a
  // one-letter element is shifted right by a blank (" O-2", " H  "). The neutron type is six
  // characters: the element, "_" and the isotope digits.
  const Case cases[] = {{"FE", "FE  ", "FE_   "}, {"FE+3", "FE+3", "FE_   "}, {"O-2", " O-2", " O_   "},
                        {"H", " H  ", " H_   "},  {"H_2", " H  ", " H_2  "},  {"FE_57", "FE  ", "FE_57 "}};
  for (const Case& c : cases) {
    std::string t, n;
    scimport::atfftyp(c.name, t, n);
    EXPECT_EQ(t, c.tttt) << c.name;
    EXPECT_EQ(n, c.neutron) << c.name;
  }
}

TEST_F(FormFactorEditors, XrayChangeUpdateAndNeutronLength) {
  testsupport::ExperimentFile exp(
      {record(" AFAC FE    ", "11.7695 4.7611 7.3573 0.3072 3.5222 15.354 2.3045 76.881 1.0369"),
       record(" AFAC FE_   ", "55.845  9.45  11.62 1.426          R 1")});
  const int u = exp.unit();
  // The script ends with the x-ray record holding 1 to 9 and the neutron length at 9.5 in place of
  // 9.45, as checked below.
  testsupport::Terminal term("R FE\nC 1 2 3 4 5 6 7 8 9\nU\nX\nN\nFE\n9.5\nX\n");
  const runtime::PhaseFlags flags{};
  scimport::edtff(u, flags);
  EXPECT_EQ(value_of(u, " AFAC FE    "), " 1.0000 2.0000 3.0000 4.0000 5.0000 6.0000 7.0000 8.0000 9.0000");
  // Rewriting the neutron record reformats the whole line: the mass 55.845 becomes 55.85, while
  // the text after the numbers stays.
  EXPECT_EQ(value_of(u, " AFAC FE_   "), "  55.85 9.500 11.62 1.426          R 1");
  const std::string out = term.output();
  EXPECT_NE(out.find(" X-ray form-factor coeffs.  for FE are\n A1,B1,A2,B2  =  11.76950   4.76110   7.35730"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(" ff(0) = "), std::string::npos);
  EXPECT_NE(out.find(" The current neutron scattering length is 9.450"), std::string::npos) << out;
}

TEST_F(FormFactorEditors, DataPointsFileFitAndPlot) {
  testsupport::ExperimentFile exp(
      {record(" AFAC  O    ", " 3.0485 13.277 2.2868 5.7011 1.5463 0.3239 0.8670 32.909 0.2508")});
  // 120 pairs of the oxygen curve: read to the first 100.
  std::string data;
  // The points follow the record's own formula, f = sum of a exp(-b s^2) plus c, for s from 0 to
  // 1.19. At s = 0 the sum is 7.9994, the first item listed below.
  for (int i = 0; i < 120; ++i) {
    const double s = 0.01 * i;
    const double q = s * s;
    const double f = 3.0485 * std::exp(-13.277 * q) + 2.2868 * std::exp(-5.7011 * q) +
                     1.5463 * std::exp(-0.3239 * q) + 0.8670 * std::exp(-32.909 * q) + 0.2508;
    data += std::to_string(s) + " " + std::to_string(f) + "\n";
  }
  testsupport::write_file("O.DAT", data);
  // NOFILE is missing, item 200 is refused as outside 1 to 100, and "I 0.005 7.9" adds the point
  // listed as item 2.
  testsupport::Terminal term("O\nR\nNOFILE\nO.DAT\nE\nD 200\n100\nI 0.005 7.9\nL\nX\nF\n\nN\nP\nZ\nB\n\nX\n");
  scimport::edtxff(exp.unit());
  const std::string out = term.output();
  EXPECT_NE(out.find(" File does not exist\n"), std::string::npos) << out;
  EXPECT_NE(out.find("100 points in file.\n Only the first 100 points were read.\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find(" *** Item number must be between 1 and 100"), std::string::npos) << out;
  EXPECT_NE(out.find("  1           0.0000           7.9994\n  2           0.0050           7.9000\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(" Least squares fit for 4 terms"), std::string::npos);
  // After the fit the record still holds its old coefficients.
  EXPECT_EQ(value_of(exp.unit(), " AFAC  O    "),
            " 3.0485 13.277 2.2868 5.7011 1.5463 0.3239 0.8670 32.909 0.2508");
  bool plotted = false;
  // The plot file is looked for both before and after endgrf closes the graphics, so it counts
  // whether it appears at once or only on closing.
  for (const auto& e : std::filesystem::directory_iterator("."))
    plotted = plotted || e.path().extension() == ".PS";
  plot::endgrf();
  for (const auto& e : std::filesystem::directory_iterator("."))
    plotted = plotted || e.path().extension() == ".PS";
  EXPECT_TRUE(plotted);
}

// A read of the points file that fails is no end of the file: the points before it are not fitted or
// plotted as if they were all, the run stops naming the file. (Reading /proc/self/mem from its start
// fails with EIO.)
TEST_F(FormFactorEditors, FailedReadOfThePointsFileStopsTheRun) {
  testsupport::ExperimentFile exp(
      {record(" AFAC  O    ", " 3.0485 13.277 2.2868 5.7011 1.5463 0.3239 0.8670 32.909 0.2508")});
  testsupport::Terminal term("O\nR\n/proc/self/mem\nF\nX\n");
  try {
    scimport::edtxff(exp.unit());
    ADD_FAILURE() << "no stop";
  } catch (const runtime::Stop& stop) {
    EXPECT_EQ(stop.status(), runtime::kStopFailed);
  }
  const std::string out = term.output();
  EXPECT_NE(out.find(" Cannot read /proc/self/mem: Input/output error\n"), std::string::npos) << out;
  // A file whose read failed shows neither a point count nor a fit.
  EXPECT_EQ(out.find("points in file"), std::string::npos) << out;
  EXPECT_EQ(out.find("Least squares"), std::string::npos) << out;
}

TEST_F(FormFactorEditors, MagneticFitResetsJ2AndGIsChecked) {
  testsupport::ExperimentFile exp(
      {record(" AFAC FE+3  ", " 11.1764 4.6147 7.3863 0.3005 3.3948 11.672 0.0724 38.557 0.9707"),
       record(" AFAC FE+3 M", " 0.3972 13.244 0.6295  4.903-0.0314  0.350 0.0000  0.000 0.0044")});
  // 2.5 is typed for g first and 1.5 second; only 1.5 is reported and stored.
  testsupport::Terminal term("FE+3\nG 2.5\n1.5\nX\n");
  scimport::edtmff(exp.unit());
  const std::string out = term.output();
  EXPECT_NE(out.find(" No <j2> form factor information for FE+3 is present."), std::string::npos) << out;
  EXPECT_NE(out.find(" Lande g factor =  0.000"), std::string::npos);
  EXPECT_NE(out.find(" New Lande g factor =  1.500"), std::string::npos) << out;
  // The g factor is written from column 63 of a new "N" record, and the M record is left
  // unchanged.
  EXPECT_EQ(value_of(exp.unit(), " AFAC FE+3 N").substr(63), "1.500");
  EXPECT_EQ(value_of(exp.unit(), " AFAC FE+3 M"),
            " 0.3972 13.244 0.6295  4.903-0.0314  0.350 0.0000  0.000 0.0044");
}

}  // namespace
