/*
 * Checks the raw histogram reader end to end. extrbnk splits one header line into a bank number,
 * point count, record count, binning type, up to four coefficients, a layout and a status. readhst
 * finds a bank in a file opened on a unit and fills positions, values, variances, a title and a
 * point count. opnraw opens the file through a terminal dialogue and keeps the last accepted name
 * as a default. The RawFile fixture writes the lines as 82-byte records, opens them on unit 40,
 * reads them and closes the unit again. Terminal captures printed text and supplies typed answers.
 */
#include "powder/rawdata.h"

#include <gtest/gtest.h>

#include <vector>

#include "powder/tests/raw_fixture.h"
#include "powder/timemap.h"
#include "runtime/records/format.h"
#include "runtime/stop.h"
#include "runtime/tests/terminal_fixture.h"
#include "runtime/text.h"
#include "testsupport/testsupport.h"

namespace {

using powder::extrbnk;

// An STD data record of counter numbers and counts.
std::string std_record(const std::vector<std::pair<int, float>>& points) {
  std::string rec;
  // Each point is an I2 counter number followed by an F6.0 count, 8 characters, so ten points fill
  // one 80-character record.
  for (const auto& [c, y] : points) rec += runtime::fmt("(I2,F6.0)", {c, y});
  return rec;
}

// Successful rows show several rules. Tabs and commas separate fields, and "2-9" reads as 2e-9. A
// missing layout becomes "STD ", and the type is cut to 8 characters. A header must begin with
// BANK or TIME_MAP in upper case. Rows with status 1 cover: ESD after only two CONS coefficients,
// a non-numeric or negative field, lower case, and a line with no keyword.
TEST(Extrbnk, HeaderFieldsCoefficientsAndLayout) {
  struct Case {
    const char* header;
    int status, number, count, nrec;
    const char* btype;
    std::array<float, 4> coef;
    const char* layout;
  } cases[] = {
      {"BANK 2 1000 200 CONS 2000 10 0 0 ESD", 0, 2, 1000, 200, "CONS    ", {2000, 10, 0, 0}, "ESD "},
      {"BANK\t3,40,4,EDS\t0.5,0.02,1E-7,2-9,ALT",
       0,
       3,
       40,
       4,
       "EDS     ",
       {0.5f, 0.02f, 1e-7f, 2e-9f},
       "ALT "},
      {"BANK 1 10 1 CONS 1000 5", 0, 1, 10, 1, "CONS    ", {1000, 5, -1, -1}, "STD "},
      {"BANK 1 10 1 TIME_MAPPED 7 ESD", 0, 1, 10, 1, "TIME_MAP", {7, -1, -1, -1}, "ESD "},
      {"TIME_MAP 7 4 1 TIME_MAP 100", 0, 7, 4, 1, "TIME_MAP", {100, -1, -1, -1}, "STD "},
      {"BANK 1 10 1 CONS 1000 5 ESD", 1, 0, 0, 0, "", {}, ""},
      {"BANK one 10 1 CONS 1 2 3 4", 1, 0, 0, 0, "", {}, ""},
      {"BANK 1 10 -1 CONS 1 2 3 4", 1, 0, 0, 0, "", {}, ""},
      {"Bank 1 10 1 CONS 1 2 3 4", 1, 0, 0, 0, "", {}, ""},
      {"100 200 300", 1, 0, 0, 0, "", {}, ""},
  };
  for (const Case& c : cases) {
    int number = 0, count = 0, nrec = 0, status = -1;
    std::string btype(8, ' '), layout(4, ' ');
    // Preset to -1: the successful rows expect -1 wherever the header gives fewer than four
    // coefficients.
    std::array<float, 4> coef{-1, -1, -1, -1};
    extrbnk(c.header, number, count, nrec, btype, coef, status, layout);
    EXPECT_EQ(status, c.status) << c.header;
    // After a failed parse, only the status is checked.
    if (c.status != 0) continue;
    EXPECT_EQ(number, c.number) << c.header;
    EXPECT_EQ(count, c.count) << c.header;
    EXPECT_EQ(nrec, c.nrec) << c.header;
    EXPECT_EQ(btype, c.btype) << c.header;
    for (std::size_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(coef[i], c.coef[i]) << c.header;
    EXPECT_EQ(layout, c.layout) << c.header;
  }
}

class RawFile : public ::testing::Test {
 protected:
  // Each buffer holds kMaxRawPoints entries; y and v are copies of pos's size.
  std::vector<float> pos = std::vector<float>(powder::kMaxRawPoints), y = pos, v = pos;
  std::string title = std::string(66, ' ');
  int n = 0;
  // Writes the lines to DATA.RAW, reads the requested bank and type on unit 40, then closes the
  // unit before returning readhst's status.
  int read(const std::vector<std::string>& lines, int bank, const char* type) {
    EXPECT_TRUE(powdertest::open_raw("DATA.RAW", lines, 40));
    int status = -1;
    powder::readhst(40, bank, type, title, n, pos, y, v, status);
    runtime::units().close(40);
    return status;
  }
  testsupport::ScratchDir dir;
};

// Bank 1 has two ESD records and is read past. Bank 2 uses the STD layout with CONS 1000 5, so
// point i sits at 1000 + 5*(i-1), and point 12 is at 1055. In these cases the variance is the
// count divided by the counter number, and counter 0 gives the count itself: 400 over 4 is 100.
TEST_F(RawFile, ConstantWavelengthCountsSkipTheOtherBank) {
  const std::vector<std::string> lines = {
      "X-ray pattern",
      "Instrument parameter file: X.PRM",
      "BANK 1 12 2 CONS 500 2 0 0 ESD",
      runtime::fmt("(10F8.0)", {1.f, 1.f, 2.f, 1.f, 3.f, 1.f, 4.f, 1.f, 5.f, 1.f}),
      runtime::fmt("(10F8.0)", {1.f, 1.f, 2.f, 1.f, 3.f, 1.f, 4.f, 1.f, 5.f, 1.f}),
      "BANK 2 12 2 CONS 1000 5 0 0",
      std_record({{0, 9}, {4, 400}, {1, 0}, {2, 50}, {1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}, {1, 6}}),
      std_record({{1, 7}, {3, 99}}),
  };
  ASSERT_EQ(read(lines, 2, "PXC "), powder::kRawOk);
  EXPECT_EQ(runtime::rtrim(title), "X-ray pattern");
  ASSERT_EQ(n, 12);
  struct Case {
    int i;
    float pos, y, v;
  } cases[] = {{1, 1000, 9, 9}, {2, 1005, 400, 100}, {3, 1010, 0, 0}, {4, 1015, 50, 25}, {12, 1055, 99, 33}};
  for (const Case& c : cases) {
    EXPECT_EQ(pos[static_cast<std::size_t>(c.i - 1)], c.pos) << c.i;
    EXPECT_EQ(y[static_cast<std::size_t>(c.i - 1)], c.y) << c.i;
    EXPECT_EQ(v[static_cast<std::size_t>(c.i - 1)], c.v) << c.i;
  }
}

// ESD records pair a value with a deviation. A deviation of 2 gives variance 4. A deviation of 0
// gives |y|, so -25 gives 25, and 1 when y is 0. With coefficients 0.5 0.02, the first position is
// 0.52.
TEST_F(RawFile, DeviationsGiveVariances) {
  const std::vector<std::string> lines = {
      "ESD pattern",
      "BANK 1 3 1 EDS 0.5 0.02 0 0 ESD",
      runtime::fmt("(10F8.0)", {10.f, 2.f, -25.f, 0.f, 0.f, 0.f}),
  };
  ASSERT_EQ(read(lines, 1, "PXE "), powder::kRawOk);
  EXPECT_EQ(v[0], 4.0f);
  EXPECT_EQ(v[1], 25.0f);
  EXPECT_EQ(v[2], 1.0f);
  EXPECT_FLOAT_EQ(pos[0], 0.52f);
}

// Each width is the gap to the next position, for example 1004 - 1000 = 4, and the last point
// reuses the previous width of 12. Counts are divided by the width and variances by its square,
// and positions come back in microseconds.
TEST_F(RawFile, TimeOfFlightAltWidthsComeFromTheNextPoint) {
  // Positions in 1/32 microsecond: 1000, 1004, 1010, 1018 | 1028, 1040.
  auto alt = [](std::vector<std::array<float, 3>> pts) {
    std::string rec;
    // 8 + 7 + 5 = 20 characters per point, so four points fill one record.
    for (const auto& p : pts) rec += runtime::fmt("(F8.0,F7.4,F5.4)", {p[0] * 32, p[1], p[2]});
    return rec;
  };
  const std::vector<std::string> lines = {
      "TOF ALT",
      "BANK 1 6 2 RALF 32000 32 64000 0.0005 ALT",
      alt({{1000, 4, 0.2f}, {1004, 6, 0}, {1010, 8, 0.4f}, {1018, 10, 0.5f}}),
      alt({{1028, 12, 0.1f}, {1040, 14, 0.1f}}),
  };
  ASSERT_EQ(read(lines, 1, "PNT "), powder::kRawOk);
  const float widths[] = {4, 6, 8, 10, 12, 12};
  const float vars[] = {0.04f, 1, 0.16f, 0.25f, 0.01f, 0.01f};  // deviation 0 gives variance 1
  const float ys[] = {4, 6, 8, 10, 12, 14};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_FLOAT_EQ(y[i], ys[i] / widths[i]) << i;
    EXPECT_FLOAT_EQ(v[i], vars[i] / (widths[i] * widths[i])) << i;
  }
  EXPECT_EQ(pos[4], 1028.0f);
}

// Time map 3 holds four integers on one record. The bank of 10 points references it, but the map
// covers only 8, so readhst prints the warning and cuts n to 8.
TEST_F(RawFile, ShortTimeMapCutsTheBankWithAWarning) {
  testsupport::Terminal term("");
  std::vector<std::string> lines = {
      "TOF map", "TIME_MAP 3 4 1 TIME_MAP 100", runtime::fmt("(4I8)", {1, 10000, 10, 10080}),
      "BANK 1 10 1 TIME_MAP 3 ESD",
      runtime::fmt("(10F8.0)", {1.f, 1.f, 2.f, 1.f, 3.f, 1.f, 4.f, 1.f, 5.f, 1.f})};
  // Duplicates the data line and then sets the header to two records, so the bank's 10 points lie
  // on two records of 5.
  lines.push_back(lines.back());
  lines[3] = "BANK 1 10 2 TIME_MAP 3 ESD";
  ASSERT_EQ(read(lines, 1, "PNT "), powder::kRawOk);
  EXPECT_EQ(n, 8);
  EXPECT_EQ(term.output(),
            " ******     WARNING       ******\a\n"
            " This time map is smaller than the data set\n"
            " There are    10 data points\n"
            " The time map can handle only     8 data points\a\n"
            " The last    2 points will be ignored\a\n"
            " ******     WARNING       ******\a\n");
  EXPECT_EQ(pos[0], 1000.0f);
  EXPECT_EQ(y[1], 2.0f);  // per microsecond: the width is 1
}

// Every case asks for bank 2. In "bad header", the echoed record is padded to 80 columns. In "zero
// widths", both ALT points sit at the same position, so the width between them is 0.
TEST_F(RawFile, FailuresReturnTheirStatus) {
  testsupport::Terminal term("");
  const std::string garbage = " garbage" + std::string(72, ' ');
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    int status;
    std::string message;
  } cases[] = {
      {"no such bank", {"t", "BANK 1 1 1 CONS 1 1 0 0", " 1    5"}, powder::kRawNoBank, ""},
      {"bad header",
       {"t", "BANK 1 1 1 CONS 1 1 0 0", " 1    5", "garbage"},
       powder::kRawBadHeader,
       " **** ERROR *****\n Translation of the header record failed. Record read was\n" + garbage +
           "\n **** ERROR *****\n\n"},
      {"too many points", {"t", "BANK 2 90001 9001 CONS 1 1 0 0"}, powder::kRawUnusable, "at most 90000"},
      {"unknown binning",
       {"t", "BANK 2 10 1 WAVE 1 1 0 0"},
       powder::kRawUnusable,
       "Unrecognized binning scheme: WAVE"},
      {"zero widths",
       {"t", "BANK 2 2 1 ALT 0 0 0 0 ALT", "   32000 1.0000    1   32000 1.0000    1"},
       powder::kRawUnusable,
       "width that is not positive"},
  };
  for (const Case& c : cases) {
    // Only output printed by this case is searched. An empty message matches anywhere, so the "no
    // such bank" case checks only the status.
    const std::size_t before = term.output().size();
    EXPECT_EQ(read(c.lines, 2, "PNT "), c.status) << c.name;
    EXPECT_NE(term.output().substr(before).find(c.message), std::string::npos) << c.name << term.output();
  }
}

// The header promises two records but only one follows. readhst throws runtime::Stop with status 1
// and names record 4: title, header, first data record, then the missing one.
TEST_F(RawFile, MissingDataRecordStops) {
  testsupport::Terminal term("");
  try {
    read({"t", "BANK 1 20 2 CONS 1 1 0 0", std_record({{1, 1}})}, 1, "PXC ");
    ADD_FAILURE() << "no stop";
  } catch (const runtime::Stop& s) {
    EXPECT_EQ(s.status(), 1);
  }
  // The exception skips the close inside read, so the unit is closed here.
  runtime::units().close(40);
  EXPECT_NE(term.output().find(" The record requested was     4"), std::string::npos) << term.output();
}

// The three physical forms of a raw file read alike through opnraw.
TEST(Opnraw, EveryRecordFormReadsAlikeAndTheDialogueRemembersTheName) {
  // The same three lines are written as 82-byte keyed records, as bare 80-column records with no
  // line ends, and as newline-ended text.
  testsupport::ScratchDir dir;
  const std::vector<std::string> lines = {"Energy dispersive", "BANK 1 2 1 EDS 1 0.5 0 0 ESD",
                                          runtime::fmt("(10F8.0)", {7.f, 1.f, 8.f, 2.f})};
  std::string flat, text;
  for (std::string l : lines) {
    text += l + "\n";
    l.resize(80, ' ');
    flat += l;
  }
  testsupport::write_file("A82.RAW", testsupport::keyed_file(lines));
  testsupport::write_file("A80.RAW", flat);
  testsupport::write_file("ATXT.RAW", text);
  for (const char* file : {"A82.RAW", "A80.RAW", "ATXT.RAW"}) {
    testsupport::Terminal term("");
    std::string name = file;
    int unit = 30;
    powder::opnraw(unit, name);
    std::vector<float> pos(4), y(4), v(4);
    std::string title(66, ' ');
    int n = 0, status = -1;
    powder::readhst(unit, 1, "PXE ", title, n, pos, y, v, status);
    runtime::units().close(unit);
    EXPECT_EQ(status, 0) << file;
    EXPECT_EQ(n, 2) << file;
    EXPECT_EQ(y[1], 8.0f) << file;
    EXPECT_EQ(v[1], 4.0f) << file;
    // With coefficients 1 0.5, the second position is 2.0. A deviation of 2 gives variance 4.
    EXPECT_EQ(pos[1], 2.0f) << file;
    EXPECT_NE(term.output().find(" Header on file:\n Energy dispersive"), std::string::npos) << file;
  }

  // With no default, the first prompt offers no "/" choice.
  powder::opnraw_default().clear();
  // Scripted answers: "?" prints the help, NOPE.RAW is missing, A82.RAW is rejected with N, and
  // A80.RAW is accepted with Y. Both the name and the default become A80.RAW.
  testsupport::Terminal term("?\nNOPE.RAW\nA82.RAW\nN\nA80.RAW\nY\n");
  std::string name(66, ' ');
  int unit = 30;
  powder::opnraw(unit, name);
  EXPECT_EQ(runtime::rtrim(name), "A80.RAW");
  EXPECT_EQ(runtime::rtrim(powder::opnraw_default()), "A80.RAW");
  const std::string out = term.output();
  EXPECT_NE(out.find(" Enter raw histogram input file name (<?>,$,QUIT)"), std::string::npos);
  EXPECT_NE(out.find(" This file must be in standard ZELM powder data format\n  $    - to enter DCL command\n"
                     "  /    - for default (if any)\n  QUIT - to quit program\n *** No file name given ***"),
            std::string::npos);
  EXPECT_NE(out.find(" ***** File NOPE.RAW does not exist *****"), std::string::npos);
  EXPECT_NE(out.find("Is this the correct file (<Y>/N/Q)?"), std::string::npos);
  runtime::units().close(unit);

  // "/" picks the remembered default, and the empty line accepts the confirmation.
  testsupport::Terminal again("/\n\n");
  name.assign(66, ' ');
  powder::opnraw(unit, name);
  EXPECT_EQ(runtime::rtrim(name), "A80.RAW");
  EXPECT_NE(again.output().find(
                " Default filename:\n A80.RAW\n Enter raw histogram input file name (<?>,$,/,QUIT)"),
            std::string::npos);
  runtime::units().close(unit);

  // QUIT at the name prompt and Q at the confirmation both throw runtime::Stop with status 1, each
  // with its own text.
  struct Stop {
    const char* input;
    const char* text;
  } stops[] = {{"QUIT\n", "Program stopped in OPNRAW"}, {"A82.RAW\nQ\n", "TARVEK aborted"}};
  for (const Stop& s : stops) {
    testsupport::Terminal t(s.input);
    name.assign(66, ' ');
    try {
      powder::opnraw(unit, name);
      ADD_FAILURE() << s.input;
    } catch (const runtime::Stop& e) {
      EXPECT_EQ(e.text(), s.text);
      EXPECT_EQ(e.status(), 1);
    }
    runtime::units().close(unit);
  }
}

}  // namespace
