/*
 * Checks the header lines write_vrml_head puts on a unit. Each test opens unit 21 on a scratch
 * file through the unit table, lets its body write, closes the unit and compares the whole text of
 * the file, so any byte of difference fails.
 */
#include "runtime/vrml_head.h"

#include <gtest/gtest.h>

#include <functional>

#include "runtime/files/units.h"
#include "testsupport/testsupport.h"

namespace {

// Closing the unit before reading makes what the body wrote reach the file; the relative name
// HEAD.wrl is read back from the scratch folder's path.
std::string write_head(const std::function<void(int)>& body) {
  testsupport::ScratchDir dir;
  runtime::OpenOptions o;
  o.file = "HEAD.wrl";
  EXPECT_EQ(runtime::units().open(21, o), 0);
  body(21);
  runtime::units().close(21);
  return testsupport::read_file(dir.path() / "HEAD.wrl");
}

const char* kCredits =
    " Info{string \"Crystal-structure analysis suite\"}\n"
    " Info{string \"Scene in VRML 1.0: open it in any VRML viewer\"}\n";

TEST(VrmlHead, ColourFormPutsTheClosingQuoteOnItsOwnLine) {
  std::string got = write_head([](int u) {
    // The colour form writes each of the three values as a fixed-point field with six decimals
    // (0.5 as "  0.500000") and ends the string with a line end inside the quotes.
    runtime::write_vrml_head(u, "GARNET", "NEMBRALT", std::array<float, 3>{0.0f, 0.5f, 1.0f});
  });
  EXPECT_EQ(got, std::string("#VRML V1.0 ascii\n Info{string \"GARNET.WRL written by NEMBRALT\"}\n") +
                     kCredits + " DEF BackgroundColor Info { string \"  0.000000  0.500000  1.000000\n\" }\n");
}

TEST(VrmlHead, TextFormIsOneLine) {
  std::string got =
      write_head([](int u) { runtime::write_vrml_head(u, "TEX", "MIRDANEL", "0.9 0.9 0.9"); });
  EXPECT_EQ(got, std::string("#VRML V1.0 ascii\n Info{string \"TEX.WRL written by MIRDANEL\"}\n") + kCredits +
                     " DEF BackgroundColor Info { string \"0.9 0.9 0.9\" }\n");
}

}  // namespace
