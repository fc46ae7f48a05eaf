// Atom records of a phase: redatm reads an atom's "A" and "B" records from an experiment file.
#include "cryst/atom_records.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "runtime/stop.h"
#include "runtime/tests/experiment_fixture.h"
#include "runtime/tests/terminal_fixture.h"

namespace {

using testsupport::record;

// Value columns counted from 1; the key takes columns 1-12 of the record.
//                        3-10    11-20     21-30     31-40     41-50     51-58   59-62 64-66
const std::string kA1 = "  Fe      0.125     -0.25     0.5       1.0       FE1      4.0 XYZ";
// Uses numbers written with a leading point and a one-letter flag field padded with blanks. The
// isotropic test expects these back as 0.3333 and as 'N', ' ', ' '.
const std::string kA2 = "  O        .3333     .6667    0.0812    0.5       O2       12. N  ";
// 1-60 U terms (anisotropic), 63-66 flags.
const std::string kB1 = "0.011     0.012     0.013     -0.001    0.002     -0.003      AUVW";
// Only U11 is meant to be read here, under flag 'I'. The 9.9 values in the other five U fields
// must come back as 0, never as 9.9.
const std::string kB2 = "0.025     9.9       9.9       9.9       9.9       9.9         I   ";

// Every field starts at a sentinel (-7 or '?'), so a test can tell which fields redatm wrote and
// which it left untouched.
struct Atom {
  std::string type = "????????";
  std::array<float, 3> xyz{-7, -7, -7};
  float frac = -7;
  std::string label = "????????";
  float mult = -7;
  std::array<float, 6> u{-7, -7, -7, -7, -7, -7};
  std::array<char, 4> bflags{'?', '?', '?', '?'};
  std::array<char, 3> aflags{'?', '?', '?'};
  int read(int unit, const std::string& key) {
    return cryst::redatm(unit, key, type, xyz, frac, label, mult, u, bflags, aflags);
  }
};

class AtomTest : public testing::Test {
 protected:
  // Phase 1 has atoms 1 and 12 with both records. Phase 2 has atom 3 with only an "A" record,
  // which gives the missing-"B" case. Atom numbers sit right-justified before the record letter.
  testsupport::ExperimentFile exp_{{record("CRS1  AT  1A", kA1), record("CRS1  AT  1B", kB1),
                                    record("CRS1  AT 12A", kA2), record("CRS1  AT 12B", kB2),
                                    record("CRS2  AT  3A", kA1), "ZZZZZZZZZZZZ"}};
};

TEST_F(AtomTest, AnisotropicAtom) {
  Atom a;
  EXPECT_EQ(a.read(exp_.unit(), "CRS1  AT  1A"), 0);
  EXPECT_EQ(a.type, "Fe      ");
  EXPECT_EQ(a.xyz, (std::array<float, 3>{0.125f, -0.25f, 0.5f}));
  EXPECT_EQ(a.frac, 1.0f);
  EXPECT_EQ(a.label, "FE1     ");
  EXPECT_EQ(a.mult, 4.0f);
  EXPECT_EQ(a.aflags, (std::array<char, 3>{'X', 'Y', 'Z'}));
  EXPECT_EQ(a.bflags, (std::array<char, 4>{'A', 'U', 'V', 'W'}));
  EXPECT_EQ(a.u, (std::array<float, 6>{0.011f, 0.012f, 0.013f, -0.001f, 0.002f, -0.003f}));
}

// The same Atom is read twice, so atom 1's six U terms are present when atom 12 is read. The
// second read must replace them rather than keep them.
TEST_F(AtomTest, IsotropicAtomAfterAnAnisotropicOneClearsTheOtherTerms) {
  Atom a;
  ASSERT_EQ(a.read(exp_.unit(), "CRS1  AT  1A"), 0);
  EXPECT_EQ(a.read(exp_.unit(), "CRS1  AT 12A"), 0);
  EXPECT_EQ(a.type, "O       ");
  EXPECT_EQ(a.xyz, (std::array<float, 3>{0.3333f, 0.6667f, 0.0812f}));
  EXPECT_EQ(a.frac, 0.5f);
  EXPECT_EQ(a.label, "O2      ");
  EXPECT_EQ(a.mult, 12.0f);
  EXPECT_EQ(a.aflags, (std::array<char, 3>{'N', ' ', ' '}));
  EXPECT_EQ(a.bflags, (std::array<char, 4>{'I', ' ', ' ', ' '}));
  EXPECT_EQ(a.u, (std::array<float, 6>{0.025f, 0, 0, 0, 0, 0}));
}

TEST_F(AtomTest, AnyLastLetterOfTheKeyIsAccepted) {
  for (const char* key : {"CRS1  AT  1A", "CRS1  AT  1B", "CRS1  AT  1M", "CRS1  AT  1x"}) {
    SCOPED_TRACE(key);
    Atom a;
    // Only the "A" key's own record decides the first part; with another letter that record is read.
    const int status = a.read(exp_.unit(), key);
    // key[11] is the twelfth and last key character, the record letter. 'A' and 'B' both reach
    // atom 1's records (U11 = 0.011); any other letter gives kAtomNoA.
    if (key[11] == 'A' || key[11] == 'B') {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(a.u[0], 0.011f);
    } else {
      EXPECT_EQ(status, cryst::kAtomNoA);
    }
  }
}

TEST_F(AtomTest, MissingRecordsHaveTheirOwnResults) {
  Atom a;
  // No "B" record: the "A" fields are read, the displacement fields stay as they were.
  EXPECT_EQ(a.read(exp_.unit(), "CRS2  AT  3A"), cryst::kAtomNoB);
  EXPECT_EQ(a.label, "FE1     ");
  EXPECT_EQ(a.u, (std::array<float, 6>{-7, -7, -7, -7, -7, -7}));
  EXPECT_EQ(a.bflags, (std::array<char, 4>{'?', '?', '?', '?'}));
  // No "A" record: a result of its own, nothing changed.
  Atom b;
  EXPECT_EQ(b.read(exp_.unit(), "CRS1  AT  7A"), cryst::kAtomNoA);
  // The two results must differ so a caller can tell which of the two records was absent.
  EXPECT_NE(cryst::kAtomNoA, cryst::kAtomNoB);
  EXPECT_EQ(b.type, "????????");
  EXPECT_EQ(b.xyz, (std::array<float, 3>{-7, -7, -7}));
  EXPECT_EQ(b.u, (std::array<float, 6>{-7, -7, -7, -7, -7, -7}));
}

TEST(AtomFields, ValueThatDoesNotFitItsFieldStops) {
  // Atom 1's y field holds "0.1x", and atom 2's "B" record has "0.0a1" as U11. The first fails on
  // the "A" record and the second on the "B" record.
  testsupport::ExperimentFile exp({record("CRS1  AT  1A", "  C       0.1x      0.2       0.3       1.0"),
                                   record("CRS1  AT  2A", kA1), record("CRS1  AT  2B", "0.0a1     1"),
                                   "ZZZZZZZZZZZZ"});
  for (const char* key : {"CRS1  AT  1A", "CRS1  AT  2A"}) {
    SCOPED_TRACE(key);
    // A fresh Terminal for each key, so the "Cannot read" line checked below comes from this read
    // alone.
    testsupport::Terminal term("");
    Atom a;
    std::optional<runtime::Stop> s;
    // A field that cannot be read throws runtime::Stop rather than returning a status. Holding it
    // in an optional lets the test assert that it was thrown and check its status of 1.
    try {
      a.read(exp.unit(), key);
    } catch (const runtime::Stop& e) {
      s = e;
    }
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->status(), 1);
    EXPECT_NE(term.output().find("Cannot read"), std::string::npos);
  }
}

}  // namespace
