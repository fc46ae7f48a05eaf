/*
 * Checks the form-factor formula and the least-squares fitter against tabulated curves. table()
 * takes a fixture's values of f at s = 0, 0.05, and so on for one type. It pairs them with the
 * nine coefficients that redsctf loads into the experiment for that type, read back from the AFAC
 * record. The fit tests start from altered coefficients and script the fitter's questions through
 * a Terminal.
 */
#include "scimport/fffit.h"

#include <fstream>
#include <sstream>

#include "runtime/records/format.h"
#include "runtime/scattering.h"
#include "scimport_fixture.h"

namespace {

using scimporttest::Editors;
using scimporttest::value_of;

class FormFactorFit : public Editors {};

// The tabulated curve of a type (gemmi) and its coefficients from the installation's data file.
struct Table {
  std::vector<float> s, f;
  scimport::FormFactor c{};
};
Table table(const std::string& type, testsupport::ExperimentFile& exp) {
  Table t;
  std::ifstream in(FIXTURE_DIR "/formfactor.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string name;
    ls >> name;
    if (name != type) continue;
    float v = 0;
    for (int i = 0; ls >> v; ++i) {
      t.s.push_back(0.05f * static_cast<float>(i));
      t.f.push_back(v);
    }
  }
  int error = 0;
  std::string summary(53, ' ');
  runtime::redsctf(exp.unit(), type, error, summary);
  std::string key = " AFAC " + type;
  key.resize(12, ' ');
  // One-letter types take a second blank before the name: "O" gives " AFAC  O    " and "FE" gives
  // " AFAC FE    ", both 12 characters.
  if (type.size() == 1) key = " AFAC  " + type + "    ";
  const std::string v = value_of(exp.unit(), key);
  auto& c = t.c;
  // Nine fields of seven columns each.
  runtime::read_format("(9F7.0)", v, {c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8]});
  return t;
}

TEST_F(FormFactorFit, TabulatedCoefficientsGiveTheCurve) {
  testsupport::ExperimentFile exp({});
  for (const char* type : {"C", "O", "FE", "CU", "BA"}) {
    const Table t = table(type, exp);
    // 31 points cover s = 0 to 1.5 in steps of 0.05.
    ASSERT_EQ(t.s.size(), 31u) << type;
    for (std::size_t i = 0; i < t.s.size(); ++i) {
      // The tolerance is 0.2% of the value plus 0.002, so points near zero are not held to a
      // purely relative bound.
      EXPECT_NEAR(scimport::form_factor(t.c, t.s[i]), t.f[i], 2e-3f * t.f[i] + 2e-3f)
          << type << " " << t.s[i];
    }
  }
}

TEST_F(FormFactorFit, PerturbedStartReproducesTheTable) {
  testsupport::ExperimentFile exp({});
  const Table t = table("FE", exp);
  scimport::FormFactor c = t.c;
  // Even indices are the amplitudes, raised by 8%, and odd indices the exponents, lowered by 7%;
  // c[8], the constant, is left as it is.
  for (int j = 0; j < 4; ++j) {
    c[static_cast<std::size_t>(2 * j)] *= 1.08f;
    c[static_cast<std::size_t>(2 * j + 1)] *= 0.93f;
  }
  std::string input;
  // 39 empty answers and a final N script the fitter's questions.
  for (int k = 0; k < 39; ++k) input += "\n";
  input += "N\n";
  testsupport::Terminal term(input);
  scimport::fitff(static_cast<int>(t.s.size()), t.s, t.f, c);
  for (std::size_t i = 0; i < t.s.size(); ++i) {
    EXPECT_NEAR(scimport::form_factor(c, t.s[i]), t.f[i], 0.02f) << t.s[i];
  }
  EXPECT_NE(term.output().find(" Least squares fit for 4 terms\n Cycle   1 RP= "), std::string::npos);
}

TEST_F(FormFactorFit, FitsTheNonzeroTermsAndRefusesTooFewPoints) {
  testsupport::ExperimentFile exp({});
  const Table t = table("O", exp);
  // Only term 2 has an amplitude: C, A2 and B2 are fitted; term 1 stays as it was.
  scimport::FormFactor c{0, 7.0f, 6.0f, 12.0f, 0, 3.0f, 0, 5.0f, 1.0f};
  testsupport::Terminal term("\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\nN\n");
  scimport::fitff(static_cast<int>(t.s.size()), t.s, t.f, c);
  EXPECT_EQ(c[0], 0.0f);
  EXPECT_EQ(c[1], 7.0f);
  EXPECT_EQ(c[5], 3.0f);
  EXPECT_NE(c[2], 6.0f);
  EXPECT_NE(c[3], 12.0f);
  EXPECT_NE(term.output().find(" Least squares fit for 1 terms"), std::string::npos);
  EXPECT_NE(term.output().find("      3  "), std::string::npos);
  EXPECT_EQ(term.output().find("      4  "), std::string::npos);  // three parameters only

  scimport::FormFactor d{1, 2, 1, 2, 0, 0, 0, 0, 0};
  const scimport::FormFactor before = d;
  testsupport::Terminal t2("");
  scimport::fitff(5, t.s, t.f, d);  // five points for five parameters
  EXPECT_EQ(d, before);
  EXPECT_NE(t2.output().find(" Insufficient no. of data points"), std::string::npos) << t2.output();
  // With no nonzero amplitude there is no term to fit, and the fitter says so.
  scimport::FormFactor z{};
  scimport::fitff(31, t.s, t.f, z);
  EXPECT_NE(t2.output().find(" Insufficient no. of terms\n"), std::string::npos);
}

}  // namespace
