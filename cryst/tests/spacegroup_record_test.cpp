// The phase space-group record: symminp reads "CRSp  SG SYM" and fills a phase's description silently.
#include "cryst/spacegroup_record.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "runtime/records/keyed_store.h"
#include "runtime/stop.h"
#include "runtime/files/units.h"
#include "testsupport/terminal.h"
#include "testsupport/testsupport.h"

namespace {

// Unit that SetUp opens the keyed file on and TearDown closes; each test reads its records through
// it.
constexpr int kUnit = 21;

using testsupport::capture;

class SymminpTest : public testing::Test {
 protected:
  void SetUp() override {
    // Records exist for phases 1, 2, 3 and 9 only, so phase 4 has none; the file is written before
    // the open because the open uses status OLD.
    testsupport::write_file(
        dir_.path() / "T.EXP",
        testsupport::keyed_file({"CRS1  SG SYM  P 21/c", "CRS2  SG SYM  R -3 m", "CRS3  SG SYM  P 3 2",
                                 "CRS9  SG SYM  f d -3 m              xx", "ZZZZZZZZZZZZ"}));
    runtime::OpenOptions o;
    o.file = "T.EXP";
    o.status = "OLD";
    o.access = runtime::Access::direct;
    o.recl = runtime::kKeyedRecordLength;
    ASSERT_EQ(runtime::units().open(kUnit, o), 0);
  }
  void TearDown() override { runtime::closeisam(kUnit, "KEEP"); }
  testsupport::ScratchDir dir_;
};

TEST_F(SymminpTest, FillsTheDescriptionSilently) {
  cryst::Spgcomi& b = cryst::spgcomi();
  cryst::Spgchri& s = cryst::spgchri();
  EXPECT_EQ(capture([&] { cryst::symminp(kUnit, 1, b, s); }), "");
  // An empty capture means nothing was printed; the symbol comes back blank-padded to 20
  // characters.
  EXPECT_EQ(s.symbol, "P 21/c              ");
  EXPECT_EQ(b.naxis, 2);
  EXPECT_EQ(b.laue, 2);
  EXPECT_EQ(b.ncent, 1);
  EXPECT_EQ(b.nsym, 2);
  EXPECT_EQ(b.lcent, 1);
  EXPECT_EQ(b.ncv, 1);
  EXPECT_EQ(b.npol, 0);
  // Row 2, column 4 of operator 2 is its y translation in twelfths (the fixtures divide it by 12),
  // so 6 is the half step of the 21 axis.
  EXPECT_EQ(b.jrt(2, 4, 2), 6);

  // Nine phases side by side.
  cryst::Spgcom& nine = cryst::spgcom();
  cryst::Spgchr& names = cryst::spgchr();
  // Phase p lands at index p - 1, so phase 2 is read into entry 1 and phase 9 into entry 8.
  cryst::symminp(kUnit, 2, nine, names);
  cryst::symminp(kUnit, 9, nine, names);
  EXPECT_EQ(names.symbol[1], "R -3 m              ");
  EXPECT_EQ(nine.lcent[1], 7);
  EXPECT_EQ(nine.naxis[1], -1);
  EXPECT_EQ(nine.laue[1], 9);
  EXPECT_EQ(nine.ncv[1], 3);
  // The symbol is the 20 characters after the two blanks; what follows is not part of it.
  EXPECT_EQ(names.symbol[8], "f d -3 m            ");
  EXPECT_EQ(nine.nsym[8], 24);
  EXPECT_EQ(nine.ncv[8], 4);
  EXPECT_EQ(nine.laue[8], 14);
  EXPECT_EQ(nine.nsym[0], 0);  // phase 1 untouched
}

TEST_F(SymminpTest, RejectedSymbolShowsOnlyAsCodeFour) {
  cryst::Spgcomi b;
  cryst::Spgchri s;
  cryst::symminp(kUnit, 1, b, s);
  // A copy of phase 1's operators, to show that the rejected symbol leaves them as they were.
  const cryst::OperatorTable before = b.jrt;
  EXPECT_EQ(capture([&] { cryst::symminp(kUnit, 3, b, s); }), "");
  EXPECT_EQ(s.symbol, "P 3 2               ");
  // Only naxis marks the rejection; nsym and jrt keep phase 1's values.
  EXPECT_EQ(b.naxis, cryst::kSymbolRejected);
  EXPECT_EQ(b.nsym, 2);
  EXPECT_EQ(b.jrt.v, before.v);
}

TEST_F(SymminpTest, MissingRecordStops) {
  cryst::Spgcomi b;
  cryst::Spgchri s;
  // Receives the stop that ends symminp when the record is missing; it must carry status 1 and no
  // text.
  std::optional<runtime::Stop> stop;
  EXPECT_EQ(capture([&] { cryst::symminp(kUnit, 4, b, s); }, &stop),
            " ISAM record with KEY = \"CRS4  SG SYM\" has problems.\n");
  ASSERT_TRUE(stop.has_value());
  EXPECT_EQ(stop->status(), 1);
  EXPECT_EQ(stop->text(), "");
}

}  // namespace
