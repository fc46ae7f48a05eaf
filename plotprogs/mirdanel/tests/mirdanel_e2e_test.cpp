// MIRDANEL run as a user runs it, on the bundled MnF2 time-of-flight sample in a scratch copy with a
// texture model and eight histograms added: terminal text, exit status, NAME.AXI, NAME.GPF and NAME.wrl
// against an independent evaluation of the model (scripts/gen_mirdanel_fixtures.py), the VRML file
// read by tovrmlx3d, the hardcopy files by ghostscript and hp2xx, and NAME.EXP unchanged by every run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_experiment.h"
#include "runtime/records/format.h"
#include "testsupport/renderers.h"
#include "testsupport/testsupport.h"

namespace {

using namespace mirdanel_test;
using testsupport::tool_path;

struct Session {
  testsupport::RunResult r;
  Lines out;  // terminal lines, carriage returns taken as line ends
};

Session run(const std::string& input, const std::vector<std::string>& args = {"MNF2"}) {
  Session s;
  s.r = testsupport::run(MIRDANEL_PROGRAM, args, input, fs::current_path(), {}, 60);
  std::string text = s.r.out;
  std::replace(text.begin(), text.end(), '\r', '\n');
  s.out = split_lines(text);
  return s;
}

bool has_line(const Session& s, const std::string& line) {
  return std::find(s.out.begin(), s.out.end(), line) != s.out.end();
}

// The lines after the first one that contains `marker`.
Lines after(const Session& s, const std::string& marker, std::size_t n, std::size_t skip = 0) {
  for (std::size_t i = 0; i < s.out.size(); ++i) {
    if (s.out[i].find(marker) != std::string::npos) {
      if (skip-- > 0) continue;
      return Lines(s.out.begin() + static_cast<long>(i) + 1,
                   s.out.begin() + static_cast<long>(std::min(s.out.size(), i + 1 + n)));
    }
  }
  return {};
}

std::string levels_text(const std::vector<float>& cv) {
  std::vector<runtime::OutItem> items;
  for (float v : cv) items.emplace_back(v);
  return runtime::fmt(runtime::Format("(' Contours will be drawn at:',/,1X,8F7.2,/,1X,8F7.2)"), items);
}

// The level listing lines that follow "Contours will be drawn at:" number `skip`.
void expect_levels(const Session& s, std::size_t skip, const std::vector<float>& cv) {
  const Lines want = split_lines(levels_text(cv));
  const Lines got = after(s, " Contours will be drawn at:", want.size() - 1, skip);
  EXPECT_EQ(got, Lines(want.begin() + 1, want.end())) << "listing " << skip;
}

constexpr const char* kPrompt = " Enter MIRDANEL command (<?>,A,C,F,G,H,I,K,L,M,N,O,P,Q,S,W) >";

// Answers of the start-up (no screen, the hardcopy type) and of the listing that follows F: one
// <CR> before the histogram table and one before the terms.
std::string start(const std::string& hardcopy) {
  return "Z\n" + hardcopy + "\n\n\n";
}

TEST(MirdanelSession, ListingPoleFiguresContoursAndFiles) {
  testsupport::ScratchDir dir;
  const std::string exp = write_experiment();
  const E2E& d = e2e();
  const std::string input = start("B") +
                            "C\n"
                            "L\n\n\n"
                            "P\nY\n"
                            "I 0.3\n"
                            "M 0.3\nI 0.25\n"
                            "M 0.41\nI 5\n"
                            "I 1.8\n"
                            "I 1e-30\n"
                            "K\n"
                            "N 3\n2 0.5 1\n"
                            "A 370\n\nY\n\nY\n"
                            "A -30\n\nN\nY\n"
                            "O\n"
                            "H 1 1 1\n"
                            "O\n"
                            "W\n"
                            "S\nC\nP\nN\n"
                            "G\nG\n"
                            "H 0 0 0\n"
                            "Q\n";
  const Session s = run(input);
  ASSERT_EQ(s.r.status, 0) << s.r.out << s.r.err;
  EXPECT_EQ(s.r.err, "");
  EXPECT_EQ(testsupport::read_file("MNF2.EXP"), exp);

  // Start-up, F and L.
  EXPECT_TRUE(has_line(s, " Phase no.1"));
  EXPECT_TRUE(has_line(s, " Phase name: Manganese fluoride, textured" + std::string(32, ' ')));
  EXPECT_TRUE(has_line(s, " Order of spherical harmonic is:  6"));
  EXPECT_TRUE(has_line(s, " Total number of spherical harmonic terms is:   7"));
  EXPECT_TRUE(has_line(s, " The sample symmetry is: mmm (rolling texture)"));
  EXPECT_TRUE(has_line(s, " Sample orientation angles are:     10.000    20.000    30.000"));
  EXPECT_TRUE(has_line(s, " Sample angles will be marked on pole figure"));
  // The histogram table: the "PNT " histograms only, directions and strains as computed apart.
  const Lines table = after(s, "  Hist.   Psi      Gamma   mustr(i)  mustr(a)    str(i)    str(a)    str(c)",
                            d.listed.size());
  ASSERT_EQ(table.size(), d.listed.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto w = words(table[i]);
    ASSERT_EQ(w.size(), 8u) << table[i];
    EXPECT_EQ(std::stoi(w[0]), d.listed[i].number);
    EXPECT_NEAR(std::stod(w[1]), d.listed[i].psi, 0.011) << table[i];
    EXPECT_NEAR(std::remainder(std::stod(w[2]) - d.listed[i].gamma, 360.0), 0.0, 0.011) << table[i];
    for (std::size_t k = 0; k < 5; ++k) EXPECT_NEAR(std::stod(w[3 + k]), d.listed[i].strain[k], 0.051) << table[i];
  }
  EXPECT_EQ(after(s, " Enter <CR> to continue >", 1, 1),
            Lines{" (Index(1)=harm. order, index(2)=m(samp) & index(3)=n(crys))"});
  EXPECT_TRUE(has_line(s, " Index  :    2   0   0   2   2   0   4   0   0   4   2   4   4   4   0   6   0   4"));
  EXPECT_TRUE(has_line(s, " Coeff  :       0.8500     -0.4000      0.3000      0.2500     -0.2000      0.1500"));
  EXPECT_TRUE(has_line(s, " Index  :    6   6   0"));
  EXPECT_TRUE(has_line(s, " Coeff  :       0.1000"));
  // J = 1 + sum C^2 / (2l + 1), S(l/2) per order.
  double j = 1, s1 = 0, s2 = 0, s3 = 0;
  for (const auto& t : d.terms) {
    const double q = t[3] * t[3] / (2 * t[0] + 1);
    j += q;
    (t[0] == 2 ? s1 : t[0] == 4 ? s2 : s3) += q;
  }
  EXPECT_TRUE(has_line(s, runtime::fmt("(A,F10.4)", {" Texture index = ", j})));
  EXPECT_TRUE(has_line(s, runtime::fmt("(A,9F7.2)", {" Index terms = ", s1, s2, s3, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0})));
  EXPECT_TRUE(has_line(s, " Pole figure HKL =    0   0   1 Crystal angle phi & beta =    0.000   0.000"));
  EXPECT_TRUE(has_line(s, " Sterographic projection selected"));

  // C: the default contours from the grid's extremes.
  const Grid g = d.poles[0].grid.at('S');
  const float mrd_max = static_cast<float>(g.mrd_max), mrd_min = static_cast<float>(g.mrd_min);
  const float ci = std::max(0.125f * mrd_max, 0.1f), low = std::max(mrd_min, 0.0f);
  const int ncont = std::clamp(static_cast<int>((mrd_max - low) / ci) + 1, 1, 16);
  EXPECT_EQ(ncont, 8);
  const Lines summary = split_lines(runtime::fmt(
      "(' ',I3,' contours will be drawn between ',F6.2,' and ',F6.2,/,' with an interval of ',F6.2,/,"
      "' Error range is from ',F6.3,' to ',F6.3)",
      {ncont, mrd_min, mrd_max, ci, static_cast<float>(g.sd_min), static_cast<float>(g.sd_max)}));
  // After the row counter (each row overwrites the last with a carriage return).
  EXPECT_EQ(after(s, " Calculating pole figure - please wait", 52).back(), summary[0]);
  EXPECT_EQ(after(s, " Calculating pole figure - please wait", 1), Lines{" Row  1 of 51 finished"});
  EXPECT_EQ(after(s, summary[0], 2), Lines(summary.begin() + 1, summary.end()));
  std::vector<float> cv;
  for (int i = 0; i < ncont; ++i) cv.push_back(low + ci * static_cast<float>(i));
  expect_levels(s, 0, cv);
  // L after C: the summary with the lowest level as its first bound.
  EXPECT_TRUE(has_line(s, runtime::fmt("(' ',I3,' contours will be drawn between ',F6.2,' and ',F6.2)",
                                       {ncont, low, mrd_max})));
  expect_levels(s, 1, cv);
  // I 0.3 with LOW = MRDmin: from the largest multiple of 0.3 not above LOW.
  expect_levels(s, 2, {0.0f, 0.3f, 0.6f, 0.9f, 1.2f, 1.5f, 1.8f});
  // M 0.3, I 0.25: the levels start at 0.25.
  expect_levels(s, 3, {0.25f, 0.5f, 0.75f, 1.0f, 1.25f, 1.5f, 1.75f, 2.0f});
  // M 0.41, I 5: one level, the mean of LOW and MRDmax; I 1.8: the interval itself.
  expect_levels(s, 4, {(0.41f + mrd_max) / 2});
  expect_levels(s, 5, {1.8f});
  // A tiny interval: 16 levels, no overflow.
  expect_levels(s, 6, std::vector<float>(16, 0.0f));
  expect_levels(s, 7, {0.25f, 0.5f, 1.0f, 2.0f, 4.0f, 8.0f, 16.0f, 32.0f});
  EXPECT_TRUE(has_line(s, kPrompt + std::string(" Enter values for contours  1 to  3 > Contours will be drawn at:")));
  EXPECT_EQ(after(s, "Enter values for contours  1 to  3", 1), Lines{"    0.50   1.00   2.00"});

  // A: the axial tables, gamma 370 taken as 10 and -30 kept.
  const Lines axi = split_lines(testsupport::read_file("MNF2.AXI"));
  ASSERT_EQ(axi.size(), 94u);
  EXPECT_EQ(axi[0], "Axial distribution for    0   0   1 at gamma =   10.00" + std::string(12, ' '));
  EXPECT_EQ(axi[47], "Axial distribution for    0   0   1 at gamma =  -30.00" + std::string(12, ' '));
  for (int t = 0; t < 2; ++t) {
    const auto& want = d.poles[0].axial.at(t == 0 ? 10.0 : -30.0);
    for (int i = 0; i < 46; ++i) {
      const std::string& line = axi[static_cast<std::size_t>(47 * t + 1 + i)];
      ASSERT_EQ(line.size(), 20u);
      EXPECT_EQ(line.substr(0, 10), runtime::fmt("(F10.4)", {2.0f * static_cast<float>(i)}));
      EXPECT_NEAR(std::stod(line.substr(10)), want[static_cast<std::size_t>(i)], 1.5e-4) << line;
    }
  }

  // O: two pole figures in one file.
  const Lines gpf = split_lines(testsupport::read_file("MNF2.GPF"));
  ASSERT_EQ(gpf.size(), 2u * 79u);
  for (int f = 0; f < 2; ++f) {
    const std::size_t base = 79u * static_cast<std::size_t>(f);
    const PoleData& p = d.poles[static_cast<std::size_t>(f)];
    EXPECT_EQ(gpf[base], "Manganese fluoride, textured" + std::string(38, ' '));
    EXPECT_EQ(gpf[base + 1], (f == 0 ? " 001" : " 111") + std::string("   5.0 90.0  5.0360.0 1 1 2 1 3  100    1"));
    EXPECT_EQ(gpf[base + 78], "");
    for (int row = 0; row < 19; ++row) {
      for (int part = 0; part < 4; ++part) {
        const std::string& line = gpf[base + 2 + static_cast<std::size_t>(4 * row + part)];
        ASSERT_EQ(line.size(), 73u) << line;
        for (int v = 0; v < 18; ++v) {
          const int got = std::stoi(line.substr(static_cast<std::size_t>(1 + 4 * v), 4));
          const double mrd = std::clamp(p.rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(18 * part + v)], 0.0, 99.99);
          EXPECT_NEAR(got, std::floor(100 * mrd), 1.0) << "psi " << 5 * row;
        }
      }
    }
  }

  // W (pole 1 1 1): 2664 points, 2592 faces, the head, the axes.
  const Lines wrl = split_lines(testsupport::read_file("MNF2.wrl"));
  ASSERT_GE(wrl.size(), 26u + 2664u + 2592u);
  EXPECT_EQ(wrl[0], "#VRML V1.0 ascii");
  EXPECT_EQ(wrl[1], " Info{string \"MNF2.WRL written by MIRDANEL\"}");
  EXPECT_EQ(wrl[4], " DEF BackgroundColor Info { string \"0.9 0.9 0.9\" }");
  const auto& rows = d.poles[1].rows;
  const std::array<double, 3> axis{std::max(3 * rows[18][0], 1.0), std::max(3 * rows[18][18], 1.0),
                                   std::max(3 * rows[0][0], 1.0)};
  for (int a = 0; a < 3; ++a) {
    const std::string& line = wrl[static_cast<std::size_t>(8 + 4 * a)];
    ASSERT_EQ(line.substr(0, 30), "   Cylinder{radius 0.02 height") << line;
    EXPECT_NEAR(std::stod(line.substr(30, 5)), axis[static_cast<std::size_t>(a)], 0.051);
    EXPECT_EQ(line.substr(35), "}}");
  }
  EXPECT_EQ(wrl[22], "       Coordinate3{point[");
  for (int row = 0; row < 37; ++row) {
    for (int jg = 0; jg < 72; ++jg) {
      const std::string& line = wrl[static_cast<std::size_t>(23 + 72 * row + jg)];
      ASSERT_EQ(line.size(), 40u) << line;
      const double r = rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(jg)];
      const double psi = 5.0 * row * M_PI / 180, gam = 5.0 * jg * M_PI / 180;
      EXPECT_NEAR(std::stod(line.substr(9, 10)), r * std::sin(psi) * std::cos(gam), 2e-5) << line;
      EXPECT_NEAR(std::stod(line.substr(19, 10)), r * std::sin(psi) * std::sin(gam), 2e-5) << line;
      EXPECT_NEAR(std::stod(line.substr(29, 10)), r * std::cos(psi), 2e-5) << line;
      EXPECT_EQ(line.back(), ',');
    }
  }
  EXPECT_EQ(wrl[23 + 2664], "       ]}");
  EXPECT_EQ(wrl[24 + 2664], "       IndexedFaceSet{coordIndex[");
  for (int band = 1; band <= 36; ++band) {
    for (int jg = 0; jg < 72; ++jg) {
      const int p = 72 * (band - 1) + jg, pn = 72 * (band - 1) + (jg + 1) % 72;
      EXPECT_EQ(wrl[static_cast<std::size_t>(25 + 2664 + 72 * (band - 1) + jg)],
                runtime::fmt("(9X,5(I5,A))", {p, ",", p + 72, ",", pn + 72, ",", pn, ",", p, ",-1,"}));
    }
  }
  EXPECT_EQ(wrl[25 + 2664 + 2592], "       ]}}");
  EXPECT_EQ(wrl.size(), 26u + 2664u + 2592u);
  EXPECT_TRUE(has_line(s, " The VRML .wrl file has been written, you may"));
  EXPECT_TRUE(has_line(s, " now view it with your favorite viewer."));
  if (!tool_path("tovrmlx3d").empty()) {
    const auto v = testsupport::run(tool_path("tovrmlx3d"), {"MNF2.wrl"}, "", fs::current_path(), {}, 60);
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.err, "");
    EXPECT_NE(v.out.find("IndexedFaceSet"), std::string::npos);
  }

  // S, C with the equal-area grid of pole 1 1 1; G twice; H 0 0 0 refused.
  EXPECT_TRUE(has_line(s, " Pole figure HKL =    0   0   1 Crystal angle phi & beta =    0.000   0.000"));
  const Grid ge = d.poles[1].grid.at('E');
  const float emax = static_cast<float>(ge.mrd_max), emin = static_cast<float>(ge.mrd_min);
  const float eci = std::max(0.125f * emax, 0.1f);
  EXPECT_TRUE(has_line(s, runtime::fmt("(' ',I3,' contours will be drawn between ',F6.2,' and ',F6.2)",
                                       {static_cast<int>((emax - emin) / eci) + 1, emin, emax})));
  EXPECT_TRUE(has_line(s, runtime::fmt("(' Error range is from ',F6.3,' to ',F6.3)",
                                       {static_cast<float>(ge.sd_min), static_cast<float>(ge.sd_max)})));
  EXPECT_TRUE(has_line(s, kPrompt + std::string(" Equal area projection selected")));
  EXPECT_NE(s.r.out.find(kPrompt + std::string(" Sample orientations will not be marked\n")), std::string::npos);
  EXPECT_TRUE(has_line(s, kPrompt + std::string(" Sample orientations will be marked")));
  EXPECT_TRUE(has_line(s, " Enter new H,K & L for pole figure plot > **** 0 0 0 is not a pole - the pole is kept ****") ||
              has_line(s, kPrompt + std::string(" **** 0 0 0 is not a pole - the pole is kept ****")));
  // The hardcopy file is named once, when it has its name at the end of the graphics (the session's
  // last prompt, answered by the end of the answers).
  EXPECT_EQ(s.out.back(), kPrompt + std::string(" Plot written to MNF2.PS"));
  EXPECT_EQ(std::count(s.out.begin(), s.out.end(), std::string(" Plot written to MNF2.PS")), 0);

  // The PostScript file: the map and its error map, three axial plots (one of errors), the equal-area map.
  if (!tool_path("gs").empty()) {
    const testsupport::Rendered r = testsupport::render("MNF2.PS");
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_EQ(r.log.find("Error"), std::string::npos) << r.log;
    EXPECT_EQ(r.pages, 6) << r.log;
    EXPECT_EQ(r.stack_left, 0) << r.log;
    ASSERT_EQ(r.boxes.size(), 6u);
    for (const auto& b : r.boxes) EXPECT_GT(b[2] - b[0], 100.0);  // something drawn on every page
  }
}

TEST(MirdanelSession, HpglHardcopyReadByHp2xx) {
  testsupport::ScratchDir dir;
  const std::string exp = write_experiment();
  const Session s = run(start("A") + "C\nP\nN\nQ\n");
  ASSERT_EQ(s.r.status, 0) << s.r.out << s.r.err;
  EXPECT_EQ(testsupport::read_file("MNF2.EXP"), exp);
  const std::string hgl = testsupport::read_file("MNF2.HGL");
  ASSERT_GT(hgl.size(), 1000u);
  if (tool_path("hp2xx").empty()) GTEST_SKIP() << "hp2xx is not installed";
  const auto r = testsupport::run(tool_path("hp2xx"), {"-m", "eps", "-f", "out.eps", "MNF2.HGL"}, "", fs::current_path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_GT(testsupport::number_after(r.out + r.err, "HPGL commands read:"), 300) << r.out << r.err;
  EXPECT_EQ(testsupport::number_after(r.out + r.err, "HPGL command(s) ignored:"), 0) << r.out << r.err;
  EXPECT_GT(fs::file_size("out.eps"), 1000u);
}

// In a folder where no new file can be made, the hardcopy file that is there (and may be written) is
// written in place; a run that then stops, here because the pole figure file cannot be written, leaves it
// complete (its old bytes went with its open): a PostScript file with its trailer and page count, an
// HP-GL/2 file with its page ended. Run by an unprivileged user when the tests run as the superuser (who
// may make files in any folder).
TEST(MirdanelSession, HardcopyWrittenInPlaceIsCompleteWhenTheRunStops) {
  const bool root = ::geteuid() == 0;
  if (root && !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "no setpriv to run as an unprivileged user";
  struct Case {
    const char* type;
    const char* file;
    std::string end;  // what the file ends with
  } cases[] = {
      {"B", "MNF2TX.PS", "%%Trailer\n%%Pages: 2\n"},
      {"A", "MNF2TX.HGL", "\x1b%0A\x1b" "E\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    testsupport::ScratchDir dir;
    const fs::path run_dir = fs::current_path() / "run";
    fs::copy(fs::path(SAMPLES_DIR) / "textured", run_dir);
    for (const char* name : {c.file, "PLOTFL.TMP", "MNF2TX.GPF"}) testsupport::write_file(run_dir / name, "old\n");
    for (const auto& e : fs::directory_iterator(run_dir)) fs::permissions(e.path(), fs::perms(0666));
    fs::permissions(run_dir, fs::perms(0555));
    // The pole figure of pole 1 1 0 and its error map plotted, then written into MNF2TX.GPF.
    const std::string input = start(c.type) + "H 1 1 0\nC\nP\nY\nO\nW\nA 0\n\nN\nY\nQ\n";
    const testsupport::RunResult r =
        root ? testsupport::run("/usr/bin/setpriv",
                                {"--reuid=65534", "--regid=65534", "--clear-groups", MIRDANEL_PROGRAM, "MNF2TX"}, input,
                                run_dir, {}, 60)
             : testsupport::run(MIRDANEL_PROGRAM, {"MNF2TX"}, input, run_dir, {}, 60);
    fs::permissions(run_dir, fs::perms(0755));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(" Cannot write MNF2TX.GPF: Permission denied\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(std::string(" Plot written to ") + c.file + "\n"), std::string::npos) << r.out;
    const std::string hardcopy = testsupport::read_file(run_dir / c.file);
    ASSERT_GT(hardcopy.size(), c.end.size());
    EXPECT_EQ(hardcopy.substr(hardcopy.size() - c.end.size()), c.end) << hardcopy.size() << " bytes";
    if (c.type[0] == 'B' && !tool_path("gs").empty()) {
      const testsupport::Rendered shown = testsupport::render((run_dir / c.file).string());
      EXPECT_EQ(shown.status, 0) << shown.log;
      EXPECT_EQ(shown.pages, 2) << shown.log;
    }
  }
}

TEST(MirdanelSession, HelpIllegalLettersAndEndOfInput) {
  testsupport::ScratchDir dir;
  const std::string exp = write_experiment();
  const Session s = run(start("B") + "?\nx C\nP\nC\nP\nN\n");
  EXPECT_EQ(s.r.status, 1);
  EXPECT_EQ(testsupport::read_file("MNF2.EXP"), exp);
  const Lines help = {" MIRDANEL commands:",
                      "  <?>   - Type this help listing",
                      "  A a   - Plot axial distribution at gamma angle \"a\"",
                      "  C     - Compute pole figure",
                      "  F p   - Select new phase \"p\"",
                      "  G     - Mark pole figure with goniometer settings",
                      "  H h   - Select hkl for pole figure",
                      "  I v   - Select contour interval \"v\"",
                      "  K     - Select log contours",
                      "  L     - List current settings",
                      "  M v   - Select minimum value \"v\" (default = 0.0)",
                      "  N n   - Select number of contours \"n\" and assign their values",
                      "  O     - Output pole figure in Quarn format",
                      "  P     - Plot pole figure",
                      "  Q     - Quit MIRDANEL",
                      "  S     - Projection method toggle",
                      "  W     - Write .wrl file with pole distribution figure"};
  EXPECT_EQ(after(s, kPrompt + std::string(" MIRDANEL commands:"), 16), Lines(help.begin() + 1, help.end()));
  // The illegal letter: its line, the help, and the rest of its input line dropped (C is not run).
  EXPECT_EQ(after(s, kPrompt + std::string(" *** Illegal option - X - try again ***"), 17), help);
  EXPECT_FALSE(has_line(s, " Calculating pole figure - please wait"));
  EXPECT_TRUE(has_line(s, kPrompt + std::string(" Pole figure not current - use 'C' option first")));
  // The input ends at the next prompt: the run stops unfinished, and the hardcopy file is complete.
  const std::string ps = testsupport::read_file("MNF2.PS");
  EXPECT_NE(ps.find("%%Trailer"), std::string::npos);
  EXPECT_NE(ps.find("%%Pages: 1"), std::string::npos);
  if (!tool_path("gs").empty()) {
    const testsupport::Rendered r = testsupport::render("MNF2.PS");
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_EQ(r.log.find("Error"), std::string::npos) << r.log;
    EXPECT_EQ(r.pages, 1) << r.log;
  }
}

// MIRDANEL only reads the experiment: an older version is reported, not converted, and the file stays
// byte for byte.
TEST(MirdanelSession, OldExperimentIsOnlyRead) {
  testsupport::ScratchDir dir;
  const std::string exp = write_experiment({{"     VERSION", "    5"}});
  const Session s = run(start("B") + "Q\n");
  EXPECT_EQ(s.r.status, 0) << s.r.out;
  EXPECT_TRUE(has_line(s, " **** WARNING *****   This is an old EXP file")) << s.r.out;
  EXPECT_EQ(s.r.out.find("converted"), std::string::npos) << s.r.out;
  EXPECT_EQ(testsupport::read_file("MNF2.EXP"), exp);
}

// Pole indices are integers of at most three digits: larger ones (down to the most negative integer)
// are refused and the pole is kept.
TEST(MirdanelSession, PoleIndicesOutOfRange) {
  for (const char* h : {"-2147483648 1 1", "2147483647 0 0", "1 1000 0", "0 0 -1000"}) {
    SCOPED_TRACE(h);
    testsupport::ScratchDir dir;
    const std::string exp = write_experiment();
    const Session s = run(start("B") + "H " + h + "\nQ\n");
    EXPECT_EQ(s.r.status, 0) << s.r.out;
    EXPECT_TRUE(has_line(s, kPrompt + std::string(" **** Indices run from -999 to 999 - the pole is kept ****")))
        << s.r.out;
    EXPECT_EQ(testsupport::read_file("MNF2.EXP"), exp);
  }
}

TEST(MirdanelModels, FaultyOrMissingModelsAreRefusedCleanly) {
  struct Case {
    const char* name;
    std::vector<Change> changes;
    std::string input;
    std::vector<std::string> lines;  // lines the terminal must show
    int status;
    std::string err = "";                 // the error stream
    std::vector<std::string> absent = {};  // texts the terminal must not show
  };
  const std::string no_terms = " No spherical harmonic terms";
  const std::vector<Case> cases = {
      {"no ODF record", {{"CRS1  ODF   ", "", true}}, "Z\nB\n\nC\nO\nW\nL\n\nQ\n",
       {no_terms, " Total number of spherical harmonic terms is:   0", " The sample symmetry is: cylindrical (fiber texture)",
        kPrompt + std::string(" Pole figure not possible - no ODF coefficients")}, 0},
      {"odd order", {{"CRS1  ODF 2A", "   7  6  0"}}, "Z\nB\n\nQ\n",
       {" **** Texture term out of range in record CRS1  ODF 2A (l, m, n =    7    6    0) - the phase has no texture terms ****",
        no_terms}, 0},
      {"m beyond l", {{"CRS1  ODF 1A", "   2  4  0"}}, "Z\nB\n\nQ\n",
       {" **** Texture term out of range in record CRS1  ODF 1A (l, m, n =    2    4    0) - the phase has no texture terms ****"},
       0},
      {"order above 34", {{"CRS1  ODF 1A", "  36  0  0"}}, "Z\nB\n\nQ\n",
       {" **** Texture term out of range in record CRS1  ODF 1A (l, m, n =   36    0    0) - the phase has no texture terms ****"},
       0},
      {"cubic harmonic number", {{"CRS1  SG SYM", "P m 3 m"}, {"CRS1  ODF 1A", "   4  0  4"}}, "Z\nB\n\nQ\n",
       {" **** Texture term out of range in record CRS1  ODF 1A (l, m, n =    4    0    4) - the phase has no texture terms ****"},
       0},
      {"too many terms", {{"CRS1  ODF   ", "    6  700    3"}}, "Z\nB\n\n\n\nQ\n",
       {" **** The ODF record announces   700 terms; the first 594 are used ****",
        " **** Texture term out of range in record CRS1  ODF 2A (l, m, n =    0    0    0) - the phase has no texture terms ****"},
       0},
      {"bad symbol", {{"CRS1  SG SYM", "Q 9 9 9"}}, "Z\nB\n\nQ\n",
       {" **** The space group symbol cannot be interpreted - the phase has no texture terms ****", no_terms}, 0},
      {"no cell", {{"CRS1  ABC   ", "", true}}, "Z\nB\n\nQ\n",
       {" **** The cell of the phase cannot be set up - the phase has no texture terms ****", no_terms}, 0},
      {"no phase", {{" EXPR NPHAS ", "    0    0    0    0    0    0    0    0    0"}}, "Z\nB\n",
       {" **** No phases available ****"}, 1, "STOP No phase to draw - MIRDANEL terminated statement executed\n"},
      {"unreadable coefficient", {{"CRS1  ODF 1B", "    0.8x00"}}, "Z\nB\n", {}, 1},
      {"unknown sample symmetry", {{"CRS1  ODF   ", "    6    7    7"}}, "Z\nB\n\n\nC\nQ\n",
       {" Total number of spherical harmonic terms is:   7", " Error range is from  0.004 to  0.032"}, 0, "",
       {" The sample symmetry is:", " No sample symmetry"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScratchDir dir;
    const std::string exp = write_experiment(c.changes);
    const Session s = run(c.input);
    EXPECT_EQ(s.r.status, c.status) << s.r.out << s.r.err;
    EXPECT_EQ(testsupport::read_file("MNF2.EXP"), exp);
    for (const std::string& line : c.lines) {
      EXPECT_TRUE(has_line(s, line) || s.r.out.find(line) != std::string::npos) << line << "\n" << s.r.out;
    }
    for (const std::string& text : c.absent) EXPECT_EQ(s.r.out.find(text), std::string::npos) << text;
    if (c.status == 0 || !c.err.empty()) {
      EXPECT_EQ(s.r.err, c.err);
    }
    EXPECT_FALSE(fs::exists("MNF2.GPF"));
    EXPECT_FALSE(fs::exists("MNF2.wrl"));
  }
}

TEST(MirdanelModels, StrongTextureFieldsAndLargeIndices) {
  testsupport::ScratchDir dir;
  // One term (2, 0, 0): MRD(psi) = 1 + C (3 cos^2 psi - 1) / 2 for the pole 0 0 1, so C = 120 gives 121
  // at the centre (the axis 363, too wide for its field) and -59 at the rim.
  const std::string exp = write_experiment({{"CRS1  ODF   ", "    2    1    0"},
                                            {"CRS1  ODF 1A", "   2  0  0"},
                                            {"CRS1  ODF 1B", "  120.0000"},
                                            {"CRS1  ODF 1C", "", true},
                                            {"CRS1  ODF 2A", "", true},
                                            {"CRS1  ODF 2B", "", true}});
  const Session s = run("Z\nB\n\n\nO\nW\nH 10 0 1\nO\nQ\n");
  ASSERT_EQ(s.r.status, 0) << s.r.out << s.r.err;
  EXPECT_EQ(testsupport::read_file("MNF2.EXP"), exp);
  const Lines gpf = split_lines(testsupport::read_file("MNF2.GPF"));
  ASSERT_EQ(gpf.size(), 79u);  // the second O (index 10) wrote nothing
  EXPECT_EQ(gpf[2].substr(0, 9), " 99999999");
  EXPECT_EQ(gpf[74].substr(0, 5), "    0");  // psi 90: MRD -59 written as 0
  EXPECT_NE(s.r.out.find(kPrompt + std::string(" **** Indices of 10 or more do not fit the pole-figure file - nothing written ****")),
            std::string::npos);
  const Lines wrl = split_lines(testsupport::read_file("MNF2.wrl"));
  EXPECT_EQ(wrl[8], "   Cylinder{radius 0.02 height  1.0}}");
  EXPECT_EQ(wrl[16], "   Cylinder{radius 0.02 height 363.0}}");
  EXPECT_EQ(wrl[23].substr(0, 29), "            0.00000   0.00000");
  EXPECT_NEAR(std::stod(wrl[23].substr(29, 10)), 121.0, 1e-4);
  if (!tool_path("tovrmlx3d").empty()) {
    const auto v = testsupport::run(tool_path("tovrmlx3d"), {"MNF2.wrl"}, "", fs::current_path(), {}, 60);
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.err, "");
  }
}

TEST(MirdanelModels, SecondPhaseChosenByNumber) {
  testsupport::ScratchDir dir;
  const std::string exp =
      write_experiment({{" EXPR NPHAS ", "    1    0    1    0    0    0    0    0    0"},
                        {"CRS3    PNAM", "  Cubic phase"},
                        {"CRS3  SG SYM", "F m 3 m"},
                        {"CRS3  ABC   ", "    5.4300    5.4300    5.4300"},
                        {"CRS3  ANGLES", "   90.0000   90.0000   90.0000"},
                        {"CRS3  ODF   ", "    4    1    0"},
                        {"CRS3  ODF 1A", "   4  0  1"},
                        {"CRS3  ODF 1B", "    0.5000"}});
  const Session s = run("Z\nB\n\n\nF\n2\n3\n\n\nO\nQ\n");
  ASSERT_EQ(s.r.status, 0) << s.r.out << s.r.err;
  EXPECT_EQ(testsupport::read_file("MNF2.EXP"), exp);
  EXPECT_TRUE(has_line(s, kPrompt + std::string(" Enter phase number > Phase not found. Enter a new phase number > New phase selected")) ||
              s.r.out.find(" Phase not found. Enter a new phase number") != std::string::npos);
  EXPECT_TRUE(has_line(s, " Phase no.3"));
  EXPECT_TRUE(has_line(s, " Total number of spherical harmonic terms is:   1"));
  EXPECT_TRUE(has_line(s, " Pole figure HKL =    0   0   1 Crystal angle phi & beta =    0.000   0.000"));
  const Lines gpf = split_lines(testsupport::read_file("MNF2.GPF"));
  ASSERT_EQ(gpf.size(), 79u);
  EXPECT_EQ(gpf[0], "Cubic phase" + std::string(55, ' '));
}

// Orders of ten and up give m and n of -10 and below, a strong texture index terms of 100 and more and
// pole figures of 100 MRD and more: every number of the listings keeps a blank before it.
TEST(MirdanelListing, LargeIndicesTermsAndLevelsAreNotGlued) {
  testsupport::ScratchDir dir;
  const E2E& d = e2e();
  write_experiment({{"CRS1  ODF   ", runtime::fmt("(2I5,I5,15X,3F10.3)", {12, 2, 1, d.sample[0], d.sample[1], d.sample[2]})},
                    {"CRS1  ODF 1A", "   2  0  0  12-10-11"},
                    {"CRS1  ODF 1B", "    1.0000   60.0000"},
                    {"CRS1  ODF 1C", "", true}});
  const Session s = run(start("B") + "N 3\n100 0.5 250\nQ\n");
  ASSERT_EQ(s.r.status, 0) << s.r.out << s.r.err;
  EXPECT_TRUE(has_line(s, " Index  :    2   0   0  12 -10 -11")) << s.r.out;
  EXPECT_TRUE(has_line(s, " Coeff  :       1.0000     60.0000")) << s.r.out;
  // 1^2/5 for order 2, 60^2/25 = 144 for order 12.
  EXPECT_TRUE(has_line(s, " Index terms =    0.20   0.00   0.00   0.00   0.00 144.00   0.00   0.00   0.00")) << s.r.out;
  EXPECT_EQ(after(s, "Enter values for contours  1 to  3", 1), Lines{"    0.50 100.00 250.00"}) << s.r.out;
}

TEST(MirdanelModels, UniformModelAndTheReplacedPoleFigureFile) {
  testsupport::ScratchDir dir;
  // Every coefficient 0: MRD 1 everywhere, no variance.
  const std::string exp = write_experiment({{"CRS1  ODF 1B", "    0.0000    0.0000    0.0000    0.0000    0.0000    0.0000"},
                                            {"CRS1  ODF 2B", "    0.0000"},
                                            {"CRS1  ODF 1C", "", true}});
  const Session s = run(start("B") + "C\nS\nP\nO\nO\nF\n\n\nO\nQ\n");
  ASSERT_EQ(s.r.status, 0) << s.r.out << s.r.err;
  EXPECT_EQ(s.r.err, "");
  EXPECT_EQ(testsupport::read_file("MNF2.EXP"), exp);
  EXPECT_TRUE(has_line(s, "   1 contours will be drawn between   1.00 and   1.00"));
  EXPECT_TRUE(has_line(s, " Error range is from ****** to ******"));
  EXPECT_EQ(after(s, " Contours will be drawn at:", 1), Lines{"    1.00"});
  EXPECT_TRUE(has_line(s, kPrompt + std::string(" Pole figure not current - use 'C' option first")));
  // Two O after one F made two figures; the F in between replaced the file at the next O.
  const Lines gpf = split_lines(testsupport::read_file("MNF2.GPF"));
  ASSERT_EQ(gpf.size(), 79u);
  std::string ones = " ";
  for (int v = 0; v < 18; ++v) ones += " 100";
  for (std::size_t i = 2; i < 78; ++i) EXPECT_EQ(gpf[i], ones);
  for (const auto& e : fs::directory_iterator("."))
    EXPECT_FALSE(e.path().filename().string().starts_with("MNF2.GPF."));
}

// The pole figure of the README's example (MnF2 of samples/textured, pole 1 1 0, stereographic) and its
// error map on every kind of paper: the rim is as wide as it is high (it was 5 % higher), no piece of a
// contour runs along the rim (they turned along it in steps of the grid), and the files read cleanly.
TEST(MirdanelSession, PoleFigureRimIsRoundOnEveryPaper) {
  struct Paper {
    std::string answers;
    std::vector<std::string> files;
  };
  const std::string pole = "H 1 1 0\nC\nP\n";
  const Paper papers[] = {
      {start("A") + pole + "Y\nQ\n", {"MNF2TX.HGL"}},
      {start("B") + pole + "Y\nQ\n", {"MNF2TX.PS"}},
      {start("C") + pole + "Pole figure\nPF\nY\nError map\nPFERR\nQ\n", {"PF.EPS", "PFERR.EPS"}},
  };
  for (const Paper& paper : papers) {
    SCOPED_TRACE(paper.files[0]);
    testsupport::ScratchDir dir;
    fs::copy_file(fs::path(SAMPLES_DIR) / "textured" / "MNF2TX.EXP", "MNF2TX.EXP");
    const Session s = run(paper.answers, {"MNF2TX"});
    ASSERT_EQ(s.r.status, 0) << s.r.out << s.r.err;
    std::vector<std::string> pages;
    for (const std::string& file : paper.files) {
      const std::string text = testsupport::read_file(file);
      const auto more = file.ends_with(".HGL") ? testsupport::hpgl_page_texts(text)
                                               : testsupport::postscript_page_texts(text);
      pages.insert(pages.end(), more.begin(), more.end());
    }
    ASSERT_EQ(pages.size(), 2u);  // the pole figure and its error map
    for (std::size_t k = 0; k < pages.size(); ++k) {
      SCOPED_TRACE("page " + std::to_string(k + 1));
      const auto drawn = testsupport::drawn_polylines(pages[k]);
      const testsupport::DrawnRim rim = testsupport::drawn_rim(drawn);
      ASSERT_TRUE(rim.found);
      EXPECT_NEAR(rim.width() / rim.height(), 1.0, 0.005) << rim.width() << " x " << rim.height();
      // One step of the 51-point grid, 25 steps to the radius.
      const auto along = testsupport::pieces_along_rim(drawn, rim, rim.radius() / 25.0);
      EXPECT_TRUE(along.empty()) << along.size() << " pieces along the rim, the first from " << along[0][0][0]
                                 << " " << along[0][0][1];
      if (paper.files[0].ends_with(".HGL")) {
        if (tool_path("hp2xx").empty()) continue;
        // hp2xx stops reading at a page's end: each page is read on its own.
        testsupport::write_file("page.hgl", pages[k]);
        const auto r = testsupport::run(tool_path("hp2xx"), {"-m", "eps", "-f", "page.eps", "page.hgl"}, "",
                                        fs::current_path(), {}, 60);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_GT(testsupport::number_after(r.out + r.err, "HPGL commands read:"), 300) << r.out << r.err;
        EXPECT_EQ(testsupport::number_after(r.out + r.err, "HPGL command(s) ignored:"), 0) << r.out << r.err;
      }
    }
    if (!paper.files[0].ends_with(".HGL") && !tool_path("gs").empty()) {
      for (const std::string& file : paper.files) {
        const testsupport::Rendered r = testsupport::render(file);
        EXPECT_EQ(r.status, 0) << r.log;
        EXPECT_EQ(r.log.find("Error"), std::string::npos) << r.log;
        EXPECT_EQ(r.stack_left, 0) << r.log;
      }
    }
  }
}

}  // namespace
