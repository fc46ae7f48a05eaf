// Loading a phase with the su of its parameters: ordinary and macromolecular atoms, number gaps, the
// parameter-name matching, the cell in cosines, and the stops for records and limits.
#include "reports/lsresults/phase_loader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "cmt_fixture.h"
#include "cryst/cell.h"
#include "cryst/spacegroup_record.h"
#include "reports/lsresults/covariance.h"
#include "runtime/records/format.h"
#include "runtime/tests/experiment_fixture.h"
#include "testsupport/terminal.h"

namespace {

using lsresults_test::cmt_expect;
using lsresults_test::install_cmt;
using testsupport::record;

// The string is padded with blanks or cut to 8 characters, the width of the A8 fields below.
std::string pad8(std::string s) {
  s.resize(8, ' ');
  return s;
}
std::string atom_a(const std::string& type, float x, float y, float z, float frac, const std::string& label) {
  return runtime::fmt("(2X,A8,4F10.5,A8,F4.0,1X,A3)", {pad8(type), x, y, z, frac, pad8(label), 4.0f, "   "});
}
// This builds the second record of an ordinary atom. Each U value takes 10 columns (one value for
// isotropic, six for anisotropic). Padding to 62 places the flags from column 63 on, wherever the
// U values stop.
std::string atom_b(const std::string& flags, const std::vector<float>& u) {
  std::string v;
  for (float x : u) v += runtime::fmt("(F10.5)", {x});
  v.resize(62, ' ');
  return v + flags;
}
// This builds one record for a macromolecular atom. Of the six one-character items after residue
// 12, Redpatm reads the first three as the flags "XYZ" and the last three as damp "DEF".
std::string macro_atom(const std::string& type, float frac, float x, float y, float z, float uiso,
                       const std::string& label) {
  return runtime::fmt("(2X,A8,F6.4,3F8.5,F6.4,A8,A2,I4,6A1)",
                      {pad8(type), frac, x, y, z, uiso, pad8(label), "AB", 12, "X", "Y", "Z", "D", "E", "F"});
}

// The experiment has types numbered 1, 3 and 4. Phase 1 has atoms numbered 1, 2 and 5, with gaps,
// and phase 2 has two macromolecular atoms. Passing natom lets a case declare more atoms than
// there are records.
std::vector<std::string> phase_records(const std::string& natom = "    3") {
  return {
      record(" EXPR  NATYP", "    3"),
      record(" EXPR ATYP 1", "  O            1.50      0.73"),
      record(" EXPR ATYP 3", "  FE           2.10      1.20"),
      record(" EXPR ATYP 4", "  C            1.70      0.77"),
      record("CRS1    PNAM", "  Test phase one"),
      record("CRS1   NATOM", natom),
      record("CRS1  ABC   ", "    5.4300    6.2100    7.1000"),
      record("CRS1  ABCSIG", "    0.0010    0.0020    0.0030"),
      record("CRS1  ANGLES", "   90.0000  101.5000   90.0000"),
      record("CRS1  ANGSIG", "    0.0000    0.0200    0.0000"),
      record("CRS1  SG SYM", "  P 21/c"),
      record("CRS1  AT  1A", atom_a("FE", 0.1f, 0.2f, 0.3f, 0.9f, "FE1")),
      record("CRS1  AT  1B", atom_b("A   ", {0.011f, 0.012f, 0.013f, 0.001f, 0.002f, 0.003f})),
      record("CRS1  AT  2A", atom_a("O", 0.4f, 0.5f, 0.6f, 1.0f, "O2")),
      record("CRS1  AT  2B", atom_b("I   ", {0.025f})),
      record("CRS1  AT  5A", atom_a("N", 0.7f, 0.8f, 0.9f, 0.5f, "N5")),
      record("CRS1  AT  5B", atom_b("A   ", {0.021f, 0.022f, 0.023f, 0.0f, 0.0f, 0.0f})),
      record("CRS2   NATOM", "    2"),
      record("CRS2  ABC   ", "   50.0000   60.0000   70.0000"),
      record("CRS2  ANGLES", "   90.0000   90.0000   90.0000"),
      record("CRS2  SG SYM", "  P 1"),
      record("CRS2  AT0001", macro_atom("C", 0.5f, 0.12345f, 0.23456f, 0.34567f, 0.0312f, "CA1")),
      record("CRS2  AT000A", macro_atom("O", 0.25f, 0.5f, 0.5f, 0.5f, 0.0456f, "OB10")),
      record("  MRDX  RUN ", runtime::fmt("(43X,I4,2X,F15.4)", {7, 100.0f})),
      "ZZZZZZZZZZZZ"};
}

struct Outcome {
  std::string terminal;
  std::optional<runtime::Stop> stopped;
};

// Loads phase iphas of the experiment with CMT fixture `cmt` (empty: none).
Outcome load(const std::vector<std::string>& records, const std::string& cmt, int iphas, int itype) {
  // A fresh experiment file is built for each load. A covariance fixture is installed only when
  // named, so "" loads with no covariance file at all.
  testsupport::ExperimentFile exp(records);
  if (!cmt.empty()) install_cmt(cmt);
  // The array is static, so every load in the process shares it. rdcovar fills it, together with
  // npar, mbw and the parameter names, and wntread then reads it as floats in the same capture.
  static runtime::WorkArray matrx;
  int npar = 0, mbw = 0;
  Outcome r;
  r.terminal = testsupport::capture(
      [&] {
        // rdcovar has to run first, because wntread takes the npar, bandwidth and matrix that
        // rdcovar produced.
        reports::rdcovar(6, exp.unit(), npar, reports::wntccom().parnam, mbw, matrx);
        reports::wntread(exp.unit(), 6, iphas, itype, "NOFA", npar, mbw, matrx.as<const float>());
      },
      &r.stopped);
  return r;
}

// The su is the square root of the variance that the fixture lists for parameter m of that file.
float su(const std::string& file, int m) {
  return static_cast<float>(std::sqrt(cmt_expect().variance.at({file, m})));
}

TEST(Wntread, OrdinaryAtomsWithTheirSu) {
  Outcome r = load(phase_records(), "full", 1, 1);
  ASSERT_FALSE(r.stopped);
  const reports::Wntrcom& w = reports::wntrcom();
  const reports::Wntccom& c = reports::wntccom();
  EXPECT_EQ(w.natyp, 3);
  EXPECT_EQ(c.typnam[1], "FE      ");
  EXPECT_FLOAT_EQ(w.radii[1][0], 2.10f);
  EXPECT_EQ(c.pnam.substr(0, 16), "Test phase one  ");
  EXPECT_EQ(c.pnam.size(), 66u);
  ASSERT_EQ(w.natom, 3);
  // Atom numbers 1, 2 and 5 fill slots 0, 1 and 2; the numbering gaps leave no empty slots.
  EXPECT_EQ(c.atlab[2], "N5      ");  // atom number 5 lands in slot 3
  // ityp is the 1-based position of the atom's type among the experiment's types (O=1, FE=2, C=3),
  // or 0 when the type is absent.
  EXPECT_EQ(w.ityp[0], 2);
  EXPECT_EQ(w.ityp[1], 1);
  EXPECT_EQ(w.ityp[2], 0);  // N is not an atom type of the experiment
  EXPECT_NE(r.terminal.find(" **** Atom N5       has the type N       , which is not among the atom types;"),
            std::string::npos);

  // Atom 1, anisotropic: FRAC 1, X Y Z 2-4, U11..U23 5-10.
  EXPECT_NEAR(w.fracsig[0], su("full", 1), 1e-6);
  // Each parameter index points into the covariance file, and the su beside it is the square root
  // of that index's variance.
  EXPECT_EQ(w.ixyzp[0], (std::array<int, 3>{2, 3, 4}));
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(w.xyzsig[0][i], su("full", 2 + i), 1e-6);
  EXPECT_EQ(w.iup[0], (std::array<int, 6>{5, 6, 7, 8, 9, 10}));
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(w.usig[0][i], su("full", 5 + i), 1e-6);
  EXPECT_FLOAT_EQ(w.u[0][5], 0.003f);
  EXPECT_EQ(c.aflag[0], "A   ");

  // Atom 2, isotropic: X is the first of two equal names (11, not 16); UISO 12 fills slots 1-3.
  EXPECT_EQ(w.ixyzp[1], (std::array<int, 3>{11, 0, 0}));
  // FRAC of atom 2 has no parameter, so its su stays 0.
  EXPECT_EQ(w.fracsig[1], 0.0f);
  EXPECT_EQ(w.iup[1], (std::array<int, 6>{12, 12, 12, 0, 0, 0}));
  EXPECT_NEAR(w.usig[1][0], su("full", 12), 1e-6);
  for (int i = 1; i < 6; ++i) EXPECT_EQ(w.usig[1][i], 0.0f);
  // A single isotropic U is copied into the three diagonal slots, and the off-diagonal slots stay
  // 0.
  EXPECT_EQ(w.u[1], (cryst::Six{0.025f, 0.025f, 0.025f, 0, 0, 0}));

  // Atom 5: FRAC matches "1  5FRAX" on 7 characters; Z is a parameter without variables.
  EXPECT_NEAR(w.fracsig[2], su("full", 17), 1e-6);
  // Z has parameter 22 but an su of 0, because that parameter carries no variables.
  EXPECT_EQ(w.ixyzp[2], (std::array<int, 3>{13, 14, 22}));
  EXPECT_EQ(w.xyzsig[2][2], 0.0f);
  EXPECT_EQ(w.iup[2], (std::array<int, 6>{15, 0, 0, 0, 0, 0}));

  // The cell: cosines in place of the angles, the su of the cosines.
  const cryst::Cell& cell = cryst::cell();
  EXPECT_FLOAT_EQ(cell.lengths[0][1], 6.21f);
  // An angle of 90° is stored as its cosine, about 0.
  EXPECT_NEAR(cell.angles[0][0], 0.0f, 1e-7);
  EXPECT_NEAR(cell.angles[0][1], std::cos(101.5 * M_PI / 180), 1e-6);
  // The su of the cosine is sin(angle) times the angle's su in radians: sin 101.5° × 0.02 × π/180
  // ≈ 0.98 × 3.49e-4 ≈ 3.42e-4.
  EXPECT_NEAR(w.angsig[1], std::sin(101.5 * M_PI / 180) * 0.02 * M_PI / 180, 1e-8);
  EXPECT_EQ(w.angsig[0], 0.0f);
  EXPECT_FLOAT_EQ(w.abcsig[2], 0.003f);
  EXPECT_NEAR(cell.a_mat[0](1, 1), 5.43f, 1e-5);

  // For P 21/c the loaded space group has laue 2 and nsym 2.
  EXPECT_EQ(cryst::spgcomi().laue, 2);
  EXPECT_EQ(cryst::spgcomi().nsym, 2);
  EXPECT_EQ(cryst::spgchri().symbol, "P 21/c              ");
  EXPECT_NE(r.terminal.find("monoclinic"), std::string::npos);  // the description went to the unit
}

TEST(Wntread, MacromolecularAtoms) {
  // Phase 2 is loaded with itype 4, which reads the macromolecular atom records.
  Outcome r = load(phase_records(), "full", 2, 4);
  ASSERT_FALSE(r.stopped);
  const reports::Wntrcom& w = reports::wntrcom();
  const reports::Wntccom& c = reports::wntccom();
  ASSERT_EQ(w.natom, 2);
  EXPECT_EQ(c.atlab[1], "OB10    ");
  EXPECT_EQ(w.frac[0], 1.0f);  // whatever the record holds
  EXPECT_EQ(c.aflag[0], "XYZ ");
  EXPECT_EQ(w.u[1], (cryst::Six{0.0456f, 0.0456f, 0.0456f, 0, 0, 0}));
  EXPECT_EQ(w.ixyzp[0], (std::array<int, 3>{18, 0, 0}));
  // UISO parameter 19 fills the three diagonal slots, the same way an isotropic U does for an
  // ordinary atom.
  EXPECT_EQ(w.iup[0], (std::array<int, 6>{19, 19, 19, 0, 0, 0}));
  EXPECT_NEAR(w.usig[0][0], su("full", 19), 1e-6);
  EXPECT_EQ(w.ixyzp[1], (std::array<int, 3>{20, 0, 0}));
  EXPECT_NEAR(w.fracsig[1], su("full", 21), 1e-6);
  EXPECT_EQ(w.natyp, 3);
}

// With no covariance file, every parameter index and su stays 0 and no NCYCLE line is printed.
TEST(Wntread, WithoutCovarianceFileEverySuIsZero) {
  Outcome r = load(phase_records(), "", 1, 1);
  ASSERT_FALSE(r.stopped);
  const reports::Wntrcom& w = reports::wntrcom();
  for (int k = 0; k < w.natom; ++k) {
    EXPECT_EQ(w.fracsig[k], 0.0f);
    EXPECT_EQ(w.ixyzp[k], (std::array<int, 3>{}));
    EXPECT_EQ(w.iup[k], (std::array<int, 6>{}));
    EXPECT_EQ(w.usig[k], (cryst::Six{}));
  }
  EXPECT_EQ(r.terminal.find("NCYCLE"), std::string::npos);
}

TEST(Wntread, NegativeVarianceGivesSuZeroAndAMessage) {
  Outcome r = load(phase_records(), "banded", 1, 1);
  ASSERT_FALSE(r.stopped);
  // In the banded fixture parameter 13 has a negative variance. Its index is still kept, but its
  // su is set to 0 and a message is printed, and the load goes on.
  EXPECT_EQ(reports::wntrcom().xyzsig[2][0], 0.0f);  // parameter 13 = var1 - var2
  EXPECT_EQ(reports::wntrcom().ixyzp[2][0], 13);
  EXPECT_NE(r.terminal.find(" **** Negative variance of parameter 1  5X    - its su is set to 0 ****"),
            std::string::npos);
  EXPECT_NEAR(reports::wntrcom().xyzsig[0][0], su("banded", 2), 1e-6);
}

TEST(Wntread, Stops) {
  // "with" replaces the value of every record that has the key, and "without" removes those
  // records. Each Stops case changes one record of an otherwise good phase.
  auto with = [](std::vector<std::string> recs, const std::string& key, const std::string& value) {
    for (std::string& r : recs) {
      if (r.compare(0, 12, key) == 0) r = record(key, value);
    }
    return recs;
  };
  auto without = [](std::vector<std::string> recs, const std::string& key) {
    std::erase_if(recs, [&](const std::string& r) { return r.compare(0, 12, key) == 0; });
    return recs;
  };
  struct Case {
    const char* what;
    std::vector<std::string> records;
    int phase;
    int itype;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"atom records run out", phase_records("    4"), 1, 1, " ISAM record with KEY = \"CRS1  AT999A\" has problems."},
      {"macromolecular records run out", with(phase_records(), "CRS2   NATOM", "    3"), 2, 4,
       " ISAM record with KEY = \"CRS2  ATFFFF\" has problems."},
      {"no NATYP", without(phase_records(), " EXPR  NATYP"), 1, 1, "KEY = \" EXPR  NATYP\""},
      {"no NATOM", without(phase_records(), "CRS1   NATOM"), 1, 1, "KEY = \"CRS1   NATOM\""},
      {"no ABC", without(phase_records(), "CRS1  ABC   "), 1, 1, "KEY = \"CRS1  ABC\""},
      {"no ANGLES", without(phase_records(), "CRS1  ANGLES"), 1, 1, "KEY = \"CRS1  ANGLES\""},
      {"no SG SYM", without(phase_records(), "CRS1  SG SYM"), 1, 1, "KEY = \"CRS1  SG SYM\""},
      {"too many atoms", phase_records(" 5001"), 1, 1,
       " **** ERROR - Phase 1 has  5001 atoms; at most 5000 can be loaded ****"},
      {"too many types", with(phase_records(), " EXPR  NATYP", "   37"), 1, 1,
       " **** ERROR - The experiment has   37 atom types; at most 36 can be loaded ****"},
      {"rejected symbol", with(phase_records(), "CRS1  SG SYM", "  P 7"), 1, 1,
       " **** ERROR - The space group symbol of phase 1 cannot be interpreted ****"},
      {"unreadable NATOM", with(phase_records(), "CRS1   NATOM", "  x3"), 1, 1, "Cannot read"},
  };
  // No covariance file is installed here, so every stop comes from the experiment records alone.
  // Each stop must have status 1 and print its message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome r = load(c.records, "", c.phase, c.itype);
    ASSERT_TRUE(r.stopped);
    EXPECT_EQ(r.stopped->status(), 1);
    EXPECT_NE(r.terminal.find(c.message), std::string::npos) << r.terminal;
  }
}

TEST(Redpatm, LayoutAndMissingRecord) {
  testsupport::ExperimentFile exp(phase_records());
  // The outputs start as '?' strings and -1 values, so each field the call writes shows up as
  // changed.
  std::string type(8, '?'), label(8, '?'), group(2, '?'), flags(3, '?'), damp(3, '?');
  float frac = -1, uiso = -1;
  cryst::Vec3 xyz{-1, -1, -1};
  int resno = -1;
  EXPECT_EQ(reports::redpatm(exp.unit(), "CRS2  AT0001", type, frac, xyz, uiso, label, group, resno, flags, damp), 0);
  EXPECT_EQ(type, "C       ");
  EXPECT_FLOAT_EQ(frac, 0.5f);
  EXPECT_EQ(xyz, (cryst::Vec3{0.12345f, 0.23456f, 0.34567f}));
  EXPECT_FLOAT_EQ(uiso, 0.0312f);
  EXPECT_EQ(label, "CA1     ");
  EXPECT_EQ(group, "AB");
  EXPECT_EQ(resno, 12);
  EXPECT_EQ(flags, "XYZ");
  EXPECT_EQ(damp, "DEF");
  // A missing key returns 1 and leaves the outputs as the previous call left them, so the label is
  // still CA1.
  EXPECT_EQ(reports::redpatm(exp.unit(), "CRS2  AT0002", type, frac, xyz, uiso, label, group, resno, flags, damp), 1);
  EXPECT_EQ(label, "CA1     ");
}

}  // namespace
