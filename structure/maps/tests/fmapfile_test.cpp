// Opening a map file and checking its header: which types are offered, the prompt, QUIT, failed opens
// asked again, no map at all, the other modes; maps whose header or records cannot be trusted.
#include "structure/maps/fmapfile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>

#include "experiment_fixture.h"
#include "map_fixture.h"
#include "runtime/records/format.h"
#include "runtime/files/units.h"
#include "terminal_fixture.h"

namespace {

namespace fs = std::filesystem;
using maptest::experiment;
using maptest::fixture_bytes;
using maptest::record_words;
using testsupport::ExperimentFile;
using testsupport::Terminal;
using testsupport::write_file;

// The outcome of one opnfmp call: the terminal output, the type returned, the unit (30 is
// getunit's start value), and the stop if the run stopped.
struct Opened {
  std::string output;
  std::string type = "    ";
  int unit = 30;
  std::optional<runtime::Stop> stop;
};

// Feeds input to the terminal and catches the stop, so a QUIT or a failure is recorded instead of
// ending the test.
Opened open_old(int exp, const std::string& input, const std::string& mode = "OLD") {
  Opened o;
  Terminal term(input);
  try {
    structure::opnfmp(exp, mode, o.type, o.unit);
  } catch (const runtime::Stop& s) {
    o.stop = s;
  }
  o.output = term.output();
  return o;
}

TEST(Permut, ForwardAndBackwardRotations) {
  std::array<int, 3> v = {1, 2, 3};
  // A direction of 0 counts as forward (idir >= 0), giving (c, a, b).
  structure::permut(v, 0);
  EXPECT_EQ(v, (std::array<int, 3>{3, 1, 2}));
  structure::permut(v, -1);
  EXPECT_EQ(v, (std::array<int, 3>{1, 2, 3}));
  std::array<float, 3> f = {1.5f, 2.5f, 3.5f};
  structure::permut(f, -1);
  EXPECT_EQ(f, (std::array<float, 3>{2.5f, 3.5f, 1.5f}));
  // The table of section axes: msect 1 takes x from s3, y from s1, z from s2.
  struct Case {
    int msect;
    std::array<int, 3> crystal;
  } cases[] = {{1, {3, 1, 2}}, {2, {2, 3, 1}}, {3, {1, 2, 3}}};
  for (const Case& c : cases) {
    EXPECT_EQ(structure::to_crystal(std::array<int, 3>{1, 2, 3}, c.msect), c.crystal) << c.msect;
    // to_storage must exactly undo to_crystal for each msect.
    EXPECT_EQ(structure::to_storage(c.crystal, c.msect), (std::array<int, 3>{1, 2, 3})) << c.msect;
  }
}

TEST(Opnfmp, OnlyOneTypeIsTakenWithoutAQuestion) {
  ExperimentFile e(experiment("P 1", "", "", {{"DELF", record_words("delf")}}));
  write_file("TEST.DEL", fixture_bytes("delf.map"));
  Opened o = open_old(e.unit(), "");
  ASSERT_FALSE(o.stop);
  EXPECT_EQ(o.type, "DELF");
  // No prompt is printed when only one file exists and it opens.
  EXPECT_EQ(o.output, " A DELF file has been opened\n");
  EXPECT_TRUE(runtime::units().is_open(o.unit));
  // Opened for reading only.
  EXPECT_NE(runtime::units().write_direct(o.unit, 1, "x"), 0);
  runtime::units().close(o.unit);
}

TEST(Opnfmp, EveryTypeNamesItsFile) {
  const char* ext[13] = {"FOB", "FCL", "DEL", "PTS", "DPT", "2FD", "3FD",
                         "4FD", "5FD", "6FD", "7FD", "8FD", "9FD"};
  ASSERT_EQ(structure::map_types().size(), 13u);
  for (int t = 0; t < 13; ++t) {
    const std::string type = structure::map_types()[static_cast<std::size_t>(t)];
    // Each type gets its own record-length entry of 527 words, and its file under the three-letter
    // suffix.
    ExperimentFile e(experiment("P 1", "", "", {{type, 527}}));
    write_file(std::string("TEST.") + ext[t], fixture_bytes("p1_full_m3.map"));
    Opened o = open_old(e.unit(), "");
    ASSERT_FALSE(o.stop) << type;
    EXPECT_EQ(o.type, type);
    EXPECT_EQ(o.output, " A " + type + " file has been opened\n");
    runtime::units().close(o.unit);
  }
  // Checks the positions of the first and last digit-led types in the offered order.
  EXPECT_EQ(structure::map_types()[5], "2FDF");
  EXPECT_EQ(structure::map_types()[12], "9FDF");
}

TEST(Opnfmp, SeveralTypesAreOfferedInTheirOrderAndQuitStops) {
  // The files are written in reverse order, yet the prompt lists FOBS before 2FDF, following
  // map_types.
  ExperimentFile e(experiment("P 1", "", "", {{"FOBS", 527}, {"2FDF", 527}}));
  write_file("TEST.2FD", fixture_bytes("p1_full_m3.map"));
  write_file("TEST.FOB", fixture_bytes("p1_full_m3.map"));
  // A lower-case "quit" works because the answer is upper-cased.
  Opened o = open_old(e.unit(), "quit\n");
  ASSERT_TRUE(o.stop);
  EXPECT_EQ(o.stop->text(), "Run terminated in OPNFMP");
  EXPECT_EQ(o.stop->status(), 1);
  EXPECT_EQ(o.output, " Enter map type wanted (FOBS,2FDF,QUIT) >");
}

TEST(Opnfmp, AFailedOpenOrAnUnknownTypeAsksAgain) {
  // FCLC has no record-length record: its open fails; "NOPE" is no type.
  ExperimentFile e(experiment("P 1", "", "", {{"FOBS", 527}}));
  write_file("TEST.FOB", fixture_bytes("p1_full_m3.map"));
  write_file("TEST.FCL", fixture_bytes("p1_full_m3.map"));
  Opened o = open_old(e.unit(), "fclc\nnope\nfobs\n");
  ASSERT_FALSE(o.stop);
  EXPECT_EQ(o.type, "FOBS");
  const std::string prompt = " Enter map type wanted (FOBS,FCLC,QUIT) >";
  EXPECT_EQ(o.output, prompt + prompt + prompt + " A FOBS file has been opened\n");
  runtime::units().close(o.unit);
}

// A map file that is there but cannot be opened (a directory of its name, a link that leads nowhere or
// to itself: no missing file) says why before the type is asked again.
TEST(Opnfmp, AMapFileThatCannotBeOpenedIsNamedWithItsError) {
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* cause;
    const char* words = "";  // the line after the cause
  };
  // Each case makes TEST.FOB something that exists by name but cannot be opened; words is the
  // extra line the folder case prints.
  const Case cases[] = {
      {"folder", [] { fs::create_directory("TEST.FOB"); }, "Is a directory", " TEST.FOB is a folder, not a file; it stays as it is\n"},
      {"dangling link", [] { fs::create_symlink("GONE.FOB", "TEST.FOB"); }, "No such file or directory"},
      {"link to itself", [] { fs::create_symlink("TEST.FOB", "TEST.FOB"); }, "Too many levels of symbolic links"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExperimentFile e(experiment("P 1", "", "", {{"FOBS", 527}}));
    c.make();
    Opened o = open_old(e.unit(), "QUIT\n");
    // The entry is removed before the checks, so a failed assertion does not leave it for the next
    // case.
    fs::remove("TEST.FOB");
    ASSERT_TRUE(o.stop);
    EXPECT_EQ(o.stop->status(), runtime::kStopFailed);
    // The single type is tried first without a question, its failure is named, and only then does
    // the prompt appear, which QUIT answers.
    EXPECT_EQ(o.output,
              " Cannot read TEST.FOB: " + std::string(c.cause) + "\n" + c.words + " Enter map type wanted (FOBS,QUIT) >");
  }
}

TEST(Opnfmp, ARecordLengthOutOfRangeIsNamedAndAskedAgain) {
  // 4 x 2147483647 bytes overflows; 0 and negative lengths name no record either.
  for (const int words : {2147483647, 536870912, 0, -5}) {
    ExperimentFile e(experiment("P 1", "", "", {{"FOBS", words}}));
    write_file("TEST.FOB", fixture_bytes("p1_full_m3.map"));
    Opened o = open_old(e.unit(), "QUIT\n");
    ASSERT_TRUE(o.stop) << words;
    EXPECT_EQ(o.stop->status(), runtime::kStopFailed);
    EXPECT_EQ(o.output, runtime::fmt("(A,I11,A)", {" **** Record \" EXPR FOBSRL\" of TEST.EXP: record length",
                                                   words, " words out of range ****"}) +
                            "\n Enter map type wanted (FOBS,QUIT) >")
        << words;
  }
  // The writer's side stops rather than create a file of no record length.
  ExperimentFile e(experiment("P 1", "", "", {{"DELF", 2147483647}}));
  std::string type = "DELF";
  int unit = 30;
  Terminal term("");
  try {
    structure::opnfmp(e.unit(), "NEW", type, unit);
    ADD_FAILURE() << "no stop";
  } catch (const runtime::Stop& stop) {
    EXPECT_EQ(stop.status(), runtime::kStopFailed);
  }
  // The stop on the writer's side comes before any file is made.
  EXPECT_FALSE(fs::exists("TEST.DEL"));
}

TEST(Opnfmp, ASingleTypeThatCannotBeOpenedIsAskedFor) {
  // No length entries at all: the one PTSN file fails its silent try, so the prompt follows.
  ExperimentFile e(experiment("P 1", "", "", {}));
  write_file("TEST.PTS", fixture_bytes("ptsn.map"));
  Opened o = open_old(e.unit(), "QUIT\n");
  ASSERT_TRUE(o.stop);
  EXPECT_EQ(o.output, " Enter map type wanted (PTSN,QUIT) >");
}

TEST(Opnfmp, NoMapFileAtAllOpensNothing) {
  // A length entry without a file is not offered, so nothing is found and the unit comes back 0.
  ExperimentFile e(experiment("P 1", "", "", {{"FOBS", 527}}));
  Opened o = open_old(e.unit(), "");
  ASSERT_FALSE(o.stop);
  EXPECT_EQ(o.unit, 0);
  EXPECT_EQ(o.output.find("has been opened"), std::string::npos);
  EXPECT_NE(o.output.find("No Fourier map file"), std::string::npos);
}

TEST(Opnfmp, OtherModesDoNothingAndNewCreatesTheFile) {
  ExperimentFile e(experiment("P 1", "", "", {{"DELF", 100}}));
  write_file("TEST.DEL", "old contents");
  // Any mode other than OLD or NEW leaves the unit at its start value, opens nothing and prints
  // nothing.
  Opened o = open_old(e.unit(), "", "ODD");
  EXPECT_EQ(o.unit, 30);
  EXPECT_FALSE(runtime::units().is_open(30));
  EXPECT_EQ(o.output, "");
  std::string type = "DELF";
  int unit = 30;
  structure::opnfmp(e.unit(), "NEW", type, unit);
  ASSERT_TRUE(runtime::units().is_open(unit));
  // 100 words give a record length of 400.
  EXPECT_EQ(runtime::units().recl(unit), 400);
  EXPECT_EQ(runtime::units().write_direct(unit, 2, std::string(8, 'a')), 0);
  runtime::units().close(unit);
  // Two records of 400 bytes mean the old 12-byte contents were deleted, not kept.
  EXPECT_EQ(fs::file_size("TEST.DEL"), 800u);
}

// A fixture map with one word of record 2 changed, opened on unit 31 with the map's record length.
struct Damage {
  const char* what;
  std::function<void(std::string&, int&)> change;  // bytes, record length in words
  const char* message;
};

TEST(MapHeader, DamagedMapsAreRefusedNamingTheFile) {
  const int words = record_words("p1_full_m3");
  // Records are words long, so record 2 starts at word index words; the cases below change
  // ndiv(2), npts(3), msect, nrho and rhomax there.
  const std::size_t r2 = 4 * static_cast<std::size_t>(words) / 4;  // word index of record 2
  const Damage cases[] = {
      {"ndiv 0", [&](std::string& b, int&) { maptest::put_int(b, r2 + 1, 0); }, "grid divisions below 1"},
      {"npts 0", [&](std::string& b, int&) { maptest::put_int(b, r2 + 8, 0); }, "grid point count below 1"},
      {"msect 4", [&](std::string& b, int&) { maptest::put_int(b, r2 + 9, 4); },
       "section axis not 1, 2 or 3"},
      {"small nrho", [&](std::string& b, int&) { maptest::put_int(b, r2 + 10, 100); }, "section size"},
      {"nan extreme", [&](std::string& b, int&) { maptest::put_float(b, r2 + 11, std::nanf("")); },
       "extremes"},
      // Records read at the wrong places: refused on what record 2 then holds.
      {"short records", [&](std::string&, int& w) { w = 300; }, "TEST.FOB"},
      {"truncated", [&](std::string& b, int&) { b.resize(b.size() - 4 * static_cast<std::size_t>(words)); },
       "shorter than its header"},
  };
  for (const Damage& c : cases) {
    std::string bytes = fixture_bytes("p1_full_m3.map");
    int w = words;
    c.change(bytes, w);
    testsupport::ScratchDir dir;
    write_file("TEST.FOB", bytes);
    // Each case reopens unit 31 in a fresh scratch folder, with its own record length.
    ASSERT_EQ(maptest::open_map(31, "TEST.FOB", w), 0);
    std::optional<runtime::Stop> stop;
    const std::string out = testsupport::capture([] { structure::read_map_header(31); }, &stop);
    runtime::units().close(31);
    ASSERT_TRUE(stop) << c.what;
    EXPECT_EQ(stop->status(), 1) << c.what;
    EXPECT_NE(out.find("TEST.FOB"), std::string::npos) << c.what << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.what << out;
  }
}

TEST(MapHeader, AValueThatIsNoNumberStopsTheSectionRead) {
  const int words = record_words("p1_full_m3");
  std::string bytes = fixture_bytes("p1_full_m3.map");
  // Word 17 of record 3 is a value in the first record of section 1, which read_map_section checks
  // for being finite.
  maptest::put_float(bytes, 2 * static_cast<std::size_t>(words) + 17, std::numeric_limits<float>::infinity());
  testsupport::ScratchDir dir;
  write_file("TEST.FOB", bytes);
  ASSERT_EQ(maptest::open_map(31, "TEST.FOB", words), 0);
  std::optional<runtime::Stop> stop;
  const std::string out = testsupport::capture(
      [] {
        const structure::MapHeader h = structure::read_map_header(31);
        std::vector<float> v(static_cast<std::size_t>(h.nrho));
        structure::read_map_section(31, h, 1, v);
      },
      &stop);
  runtime::units().close(31);
  ASSERT_TRUE(stop);
  EXPECT_NE(out.find("not a number"), std::string::npos) << out;
}

}  // namespace
