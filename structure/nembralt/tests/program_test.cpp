// NEMBRALT's dialogue end to end: the real program on experiments built here, answers on standard
// input; the lines it prints, the stop text, the exit status and the experiment file afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;

// Pads or cuts the key to 12 characters before the value is appended, so " EXPR NPHAS" (11
// characters) gains one blank and a longer key would lose its tail.
std::string rec(std::string key, const std::string& value) {
  key.resize(12, ' ');
  return key + value;
}

// A size record: radius (F10.6 here) in value columns 1-10, colour number as I5 in columns 26-30.
std::string size_rec(const std::string& key, const std::string& radius, int colour) {
  // Eight bytes hold the five-digit field and its terminator; colour 240 becomes "  240".
  char c[8];
  std::snprintf(c, sizeof c, "%5d", colour);
  // A 10-character radius plus 15 blanks fills value columns 1-25, so the colour lands in columns
  // 26-30; the whole record is then blank-padded to 80 characters.
  std::string r = rec(key, radius + std::string(15, ' ') + c);
  r.resize(80, ' ');
  return r;
}

// %10.6f gives 0.12 as "  0.120000". Values of 1000 or more need 11 characters and widen the
// field.
std::string f10(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%10.6f", v);
  return b;
}

// An atom's "A" and "B" records (isotropic).
void atom(std::vector<std::string>& r, int phase, int k, const std::string& type, double x, double y, double z,
          const std::string& label, double uiso = 0.01) {
  // For a one-digit phase and k up to 999 the key is exactly 12 characters ("CRS1  AT  1A"), so
  // key[11] is the trailing record letter.
  char key[32];
  std::snprintf(key, sizeof key, "CRS%d  AT%3dA", phase, k);
  std::string t = type;
  t.resize(8, ' ');
  std::string l = label;
  l.resize(8, ' ');
  // The A record value: two blanks, the type in 8 columns, x, y, z and an occupancy of 1 as F10
  // fields, the label in 8 columns, then a fixed tail.
  r.push_back(rec(key, "  " + t + f10(x) + f10(y) + f10(z) + f10(1.0) + l + "   1   0 I"));
  // The B record reuses the same key with its last letter changed to 'B'.
  key[11] = 'B';
  std::string b = f10(uiso);
  // Uiso fills the first 10 value columns; padding to 62 puts the closing "I" in value column 63.
  b.resize(62, ' ');
  r.push_back(rec(key, b + "I"));
}

std::vector<std::string> head(const std::string& phases) {
  // The NPHAS value holds nine I5 fields, one per phase slot. In these tests 1 gives an ordinary
  // phase, 0 leaves the slot unused, and 4 (in the macromolecular test) gives a macromolecular
  // phase.
  return {rec("     VERSION", "    6"), rec("      DESCR", "  dialogue test"), rec(" EXPR NPHAS", phases)};
}

void phase(std::vector<std::string>& r, int p, const std::string& sg, const std::string& abc,
           const std::string& angles, int natom, const std::string& name = "test phase") {
  // "CRS" + digit + two blanks is 6 characters, so each 6-character suffix makes a 12-character
  // key.
  const std::string c = "CRS" + std::to_string(p) + "  ";
  r.push_back(rec(c + "SG SYM", "  " + sg));
  r.push_back(rec(c + "  PNAM", "  " + name));
  r.push_back(rec(c + "ABC   ", abc));
  r.push_back(rec(c + "ANGLES", angles));
  char n[8];
  // NATOM is written as I5; the bad-input test replaces this field with text to make it
  // unreadable.
  std::snprintf(n, sizeof n, "%5d", natom);
  r.push_back(rec(c + " NATOM", n));
}

// wrl stays empty when the run left no TEST.wrl, which lets tests check that no scene was written.
struct Outcome {
  testsupport::RunResult r;
  std::string exp_before, exp_after, wrl;
};

// The records are taken by value, so appending the end record does not change the caller's list,
// and the same list can be run again.
Outcome run(std::vector<std::string> records, const std::string& answers) {
  records.push_back(rec("ZZZZZZZZZZZZ", "  Last EXP file record"));
  // Each run gets a fresh scratch directory, so the EXP file and any scene from an earlier run
  // cannot leak in. Both files are read back before the directory goes out of scope.
  testsupport::ScratchDir dir;
  Outcome out;
  out.exp_before = testsupport::keyed_file(records);
  testsupport::write_file(dir.path() / "TEST.EXP", out.exp_before);
  // The program gets the experiment name TEST and reads the answers from standard input.
  out.r = testsupport::run(NEMBRALT_PROGRAM, {"TEST"}, answers, dir.path());
  out.exp_after = testsupport::read_file(dir.path() / "TEST.EXP");
  if (fs::exists(dir.path() / "TEST.wrl")) out.wrl = testsupport::read_file(dir.path() / "TEST.wrl");
  return out;
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}
// The search restarts one character past each match, so overlapping matches are counted too.
int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

// P 21/c with three atoms: FE, O, O.
std::vector<std::string> mono() {
  // Only phase 1 is present, so the program asks no phase number.
  auto r = head("    1    0    0    0    0    0    0    0    0");
  phase(r, 1, "P 21/c", "    5.1000    6.2000    7.3000", "   90.0000  105.0000   90.0000", 3);
  atom(r, 1, 1, "FE", 0.12, 0.21, 0.33, "FE1");
  atom(r, 1, 2, "O", 0.31, 0.05, 0.44, "O1");
  atom(r, 1, 3, "O", 0.05, 0.38, 0.12, "O2");
  // FE has colour 5 and O has 240, which lies above the table's 120; the colour test shows 240 is
  // read as 120.
  r.push_back(size_rec(" AFAC FE_SIZ", "  1.260000", 5));
  r.push_back(size_rec(" AFAC  O_SIZ", "  0.730000", 240));
  return r;
}

// The full command list for an ordinary phase. A macromolecular phase lists a shorter one without
// A, B, C or P.
const char kHelp[] =
    " NEMBRALT commands:\n"
    "  <?>   - Type this help listing\n"
    "  A     - Select atoms for drawing\n"
    "  B     - Select bonds for drawing\n"
    "  C     - Modify atom colors\n"
    "  E     - Toggle plot of space filling atoms or ellipsoids\n"
    "  F     - Setup plot of Fourier contours\n"
    "  H     - Toggle of hkl plane plot\n"
    "  L     - List structure data\n"
    "  M     - Change ellipsoid probability or atom radius multiplier\n"
    "  N n   - Select a new phase n\n"
    "  P     - Select polyhedra for drawing\n"
    "  U     - Toggle plot of unit cell edges\n"
    "  W     - Write VRML plot file\n"
    "  Q     - Quit NEMBRALT\n";

TEST(Nembralt, StartListsThePhaseAndHelpDropsTheRestOfTheLine) {
  // The two empty answers get past the start-up prompts. "Z W Q" is one line: the unknown Z makes
  // the rest of that line be dropped.
  const Outcome x = run(mono(), "\n\nZ W Q\n?\nQ\n");
  EXPECT_EQ(x.r.status, 0);
  EXPECT_EQ(x.r.err, "STOP NEMBRALT has finished statement executed\n");
  const std::string& o = x.r.out;
  EXPECT_TRUE(has(o, " Phase name: test phase"));
  EXPECT_TRUE(has(o, " a,b,c            =     5.1000    6.2000    7.3000\n"));
  EXPECT_TRUE(has(o, " alpha,beta,gamma =     90.000   105.000    90.000\n"));
  EXPECT_TRUE(has(o, " Atomic coordinates (Uij*100):\n ser.   x       y       z     name      U11    U22    U33    U12"
                     "    U13    U23\n   1  0.1200  0.2100  0.3300 FE1        1.00   0.00   0.00   0.00   0.00   0.00\n"));
  EXPECT_TRUE(has(o, " Space filling atoms will not be plotted\n Thermal ellipsoids will be plotted\n"
                     " The ellipsoid probability is    0.500\n Unit cell edges will not be plotted\n"));
  // Z is unknown: error line and help; W and Q on that line are dropped.
  EXPECT_TRUE(has(o, "**** ERROR - Unknown command - ****\n" + std::string(kHelp)));
  // Help is printed twice: once after the error and once for "?".
  EXPECT_EQ(count(o, " NEMBRALT commands:"), 2);
  EXPECT_FALSE(has(o, "VRML .wrl file"));
  // No command wrote anything, so the experiment file must be byte-for-byte unchanged.
  EXPECT_EQ(x.exp_after, x.exp_before);
}

TEST(Nembralt, MacromolecularPhaseOffersTheShortMenu) {
  auto r = head("    4    0    0    0    0    0    0    0    0");
  phase(r, 1, "P 1", "    5.0000    5.0000    5.0000", "   90.0000   90.0000   90.0000", 0);
  // A is refused here because the short menu has no atom selection.
  const Outcome x = run(r, "\n\nA\n?\nQ\n");
  EXPECT_EQ(x.r.status, 0);
  const std::string& o = x.r.out;
  EXPECT_TRUE(has(o, " Macromolecular phase not allowed\n"));
  EXPECT_TRUE(has(o, "   ser.   x       y       z     name      Uiso\n"));
  EXPECT_TRUE(has(o, " Enter NEMBRALT command (<?>,E,F,H,L,M,N,U,W,Q) >"));
  EXPECT_TRUE(has(o, "**** ERROR - Unknown command - ****\n NEMBRALT commands:\n  <?>   - Type this help listing\n"
                     "  E     - Toggle"));
  EXPECT_FALSE(has(o, "  A     - Select atoms"));
}

TEST(Nembralt, PhaseTwoChosenOnOneLine) {
  auto r = head("    1    1    0    0    0    0    0    0    0");
  phase(r, 1, "P 1", "    5.0000    5.0000    5.0000", "   90.0000   90.0000   90.0000", 1, "first");
  atom(r, 1, 1, "C", 0.1, 0.2, 0.3, "C1");
  phase(r, 2, "P -1", "    6.0000    6.0000    6.0000", "   90.0000   90.0000   90.0000", 1, "second");
  atom(r, 2, 1, "N", 0.1, 0.2, 0.3, "N1");
  // The answer 1 picks the first phase at start; "N 2" carries its phase number on the same line,
  // so the phase question appears only once.
  const Outcome x = run(r, "\n1\n\nN 2\n\nQ\n");
  EXPECT_EQ(x.r.status, 0) << x.r.out;
  const std::string& o = x.r.out;
  EXPECT_TRUE(has(o, " Phase name: first"));
  EXPECT_TRUE(has(o, " New phase selected\n"));
  EXPECT_TRUE(has(o, " Phase name: second"));
  EXPECT_EQ(count(o, " Enter phase number"), 1);
}

TEST(Nembralt, TheOnlyPhaseNeedNotBePhaseOne) {
  // Only the third NPHAS slot is set, so phase 3 is loaded directly and no phase number is asked.
  auto r = head("    0    0    1    0    0    0    0    0    0");
  phase(r, 3, "P 1", "    5.0000    5.0000    5.0000", "   90.0000   90.0000   90.0000", 1, "third");
  atom(r, 3, 1, "C", 0.1, 0.2, 0.3, "C1");
  const Outcome x = run(r, "\n\nQ\n");
  EXPECT_EQ(x.r.status, 0) << x.r.out;
  EXPECT_TRUE(has(x.r.out, " Phase name: third"));
  EXPECT_FALSE(has(x.r.out, "Enter phase number"));
}

TEST(Nembralt, TwentyFiveAtomsListInPagesAndDuplicatesAreSkipped) {
  auto r = head("    1    0    0    0    0    0    0    0    0");
  // NATOM says 26, but the duplicate of atom 3 is skipped, so 25 atoms are listed.
  phase(r, 1, "P 1", "    9.0000    9.0000    9.0000", "   90.0000   90.0000   90.0000", 26);
  for (int k = 1; k <= 25; ++k) atom(r, 1, k, "C", 0.01 * k, 0.5, 0.5, "C" + std::to_string(k));
  atom(r, 1, 26, "C", 0.03, 0.5, 0.5, "DUP");  // same place as atom 3
  const Outcome x = run(r, "\n\n\nL\n\nQ\n");
  const std::string& o = x.r.out;
  EXPECT_TRUE(has(o, " Duplicate atom position for C        26 skipped\n"));
  EXPECT_EQ(count(o, "Enter <CR> to continue, Q to quit"), 2);
  EXPECT_TRUE(has(o, "  25  0.2500  0.5000  0.5000 C25"));
  EXPECT_FALSE(has(o, "DUP"));
  // Q after the first page ends the listing: atom 21 is listed once (first L) only.
  EXPECT_EQ(count(o, "  21  0.2100"), 1);
}

TEST(Nembralt, ColoursAreReadModuloAndCWritesOnlyTheSizeRecords) {
  // FE's colour 5 is kept, O's 240 is read as 120.
  const Outcome x = run(mono(), "\n\nC\n0\n\n121\n1\n7\nQ\n");
  EXPECT_EQ(x.r.status, 0) << x.r.out;
  const std::string& o = x.r.out;
  EXPECT_TRUE(has(o, " The color number for atom type FE       is   5 (BlueViolet        )\n"));
  EXPECT_TRUE(has(o, " The color number for atom type O        is 120 (YellowGreen       )\n"));
  EXPECT_TRUE(has(o, "   1 Aquamarine           2 BakersChoc           3 Black             \n"));
  EXPECT_TRUE(has(o, "  61 IndianRed           62 Khaki               63 LightBlue         \n"));
  EXPECT_EQ(count(o, "Enter new atom color number (1-120, 0 for list)"), 4);
  // The record count and every record other than the two size records must be unchanged; only the
  // colour columns of those two may differ.
  const auto before = testsupport::records_of(x.exp_before);
  const auto after = testsupport::records_of(x.exp_after);
  ASSERT_EQ(before.size(), after.size());
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (before[i].substr(0, 12) == " AFAC FE_SIZ") {
      EXPECT_EQ(after[i], size_rec(" AFAC FE_SIZ", "  1.260000", 1));
    } else if (before[i].substr(0, 12) == " AFAC  O_SIZ") {
      EXPECT_EQ(after[i], size_rec(" AFAC  O_SIZ", "  0.730000", 7));
    } else {
      EXPECT_EQ(after[i], before[i]);
    }
  }
}

TEST(Nembralt, MissingSizeRecordGetsTheDefaultColourAndCCreatesIt) {
  auto r = mono();
  // Removes the two size records that mono appended last.
  r.pop_back();
  r.pop_back();
  // Each "," keeps the offered colour, so FE keeps 96 and O keeps 4, and C writes new size records
  // with a blank radius field.
  const Outcome x = run(r, "\n\nC\n,\n,\nQ\n");
  EXPECT_EQ(x.r.status, 0) << x.r.out;
  EXPECT_TRUE(has(x.r.out, " The color number for atom type FE       is  96 (Red               )\n"));
  EXPECT_TRUE(has(x.r.out, " The color number for atom type O        is   4 (Blue              )\n"));
  EXPECT_TRUE(has(x.exp_after, size_rec(" AFAC FE_SIZ", "          ", 96)));
  EXPECT_TRUE(has(x.exp_after, size_rec(" AFAC  O_SIZ", "          ", 4)));
}

TEST(Nembralt, DrawingModeProbabilityAndRadius) {
  // M with an empty answer keeps probability 0.5, and "M 0.9" sets it on one line. After E
  // switches to space-filling atoms, M sets the radius factor instead: 2 is refused as too large,
  // then 0.3 is accepted.
  const Outcome x = run(mono(), "\n\nM\n\nM 0.9\nE\nM\n0.5\nM 2\n0.3\nQ\n");
  EXPECT_EQ(x.r.status, 0) << x.r.out;
  const std::string& o = x.r.out;
  EXPECT_TRUE(has(o, " The new ellipsoid probablility is  0.500\n"));
  EXPECT_TRUE(has(o, " The new ellipsoid probablility is  0.900\n"));
  EXPECT_TRUE(has(o, " Thermal ellipsoids will not be plotted\n Space filling atoms will be plotted\n"
                     " Atom radius factor is    1.000\n"));
  EXPECT_TRUE(has(o, " The new atom radius factor is   0.50\n"));
  EXPECT_TRUE(has(o, " Value 2.000 too large\n"));
  EXPECT_TRUE(has(o, " The new atom radius factor is   0.30\n"));
}

TEST(Nembralt, AtomDescriptorsRangesAndErrors) {
  auto r = head("    1    0    0    0    0    0    0    0    0");
  phase(r, 1, "C 2/c", "    9.0000    6.0000    5.0000", "   90.0000  100.0000   90.0000", 8);
  for (int k = 1; k <= 8; ++k) atom(r, 1, k, "C", 0.01 + 0.1 * k, 0.2, 0.3, "C" + std::to_string(k));
  const std::string answers =
      "\n\nA\nA\n?\n5(2 1 0 0) -7(2 1 0 0)\n5(2 0 0 0) -7(-2 0 0 0)\n1(203 0 0 0)\n1(0 0 0 0)\n1(100 0 0 0)\n"
      "1(1 10000 0 0)\n9\n-3\n0\nD\n3:5\nD\n20:30\nX\nQ\n";
  const Outcome x = run(r, answers);
  EXPECT_EQ(x.r.status, 0) << x.r.out;
  const std::string& o = x.r.out;
  EXPECT_TRUE(has(o, " Atom descriptor nnn(ssss aa bb cc); where nnn is atom seq. no.,\n"
                     " ssss aa bb cc is the symmetry and unit cell identifier listed by WENTOR\n"));
  EXPECT_TRUE(has(o, " ERROR - Requested lattice centering operator does not exist\n"));
  EXPECT_EQ(count(o, " ERROR - Requested symmetry operator number 0 does not exist\n"), 2);
  EXPECT_TRUE(has(o, " ERROR - Requested unit cell translation out of range (-999 to 9999)\n"));
  EXPECT_TRUE(has(o, " ERROR - Atom sequence no. too large.\n"));
  // 3 + 3 (5..7 with code 2, translated) + 5..7 with 2 and -2 (5(2 0 0 0) is then already there)
  EXPECT_TRUE(has(o, "      1    5(   2  1  0  0)      2    6(   2  1  0  0)      3    7(   2  1  0  0)\n"
                     "      4    5(   2  0  0  0)      5    5(  -2  0  0  0)      6    6(   2  0  0  0)\n"
                     "      7    6(  -2  0  0  0)      8    7(   2  0  0  0)      9    7(  -2  0  0  0)\n"));
  // D 3:5 leaves 6 entries, the former 6..9 now 3..6; D 20:30 reaches past the end and removes nothing.
  EXPECT_EQ(count(o, "      1    5(   2  1  0  0)      2    6(   2  1  0  0)      3    6(   2  0  0  0)\n"
                      "      4    6(  -2  0  0  0)      5    7(   2  0  0  0)      6    7(  -2  0  0  0)\n"),
            2);
}

TEST(Nembralt, NegativeCodeInANoncentrosymmetricGroup) {
  auto r = head("    1    0    0    0    0    0    0    0    0");
  phase(r, 1, "P 21", "    5.0000    6.0000    7.0000", "   90.0000   95.0000   90.0000", 1);
  atom(r, 1, 1, "C", 0.1, 0.2, 0.3, "C1");
  // P 21 has no inversion, so the code -1 is refused and atom 1 is never added.
  const Outcome x = run(r, "\n\nA\nA\n1(-1 0 0 0)\n0\nX\nQ\n");
  EXPECT_TRUE(has(x.r.out, " ERROR - No inversion allowed in noncentrosymmetric space group\n"));
  EXPECT_TRUE(has(x.r.out, " No atoms in drawing array\n"));
}

// An answer as long as the longest line (255 characters) or longer is taken as a shorter one is: at the
// atom selection control, then at the atom descriptor question.
TEST(Nembralt, LongestAnswersAreTakenAsShorterOnes) {
  auto r = head("    1    0    0    0    0    0    0    0    0");
  phase(r, 1, "P 21", "    5.0000    6.0000    7.0000", "   90.0000   95.0000   90.0000", 1);
  atom(r, 1, 1, "C", 0.1, 0.2, 0.3, "C1");
  struct Question {
    const char* what;
    std::string before, after;
    char fill;
  };
  // Each question is first answered with 20 fill characters as a baseline, then with lines around
  // the 255-character limit; the three fills give a selection letter, a number and a name.
  for (const Question& q : {Question{"selection control", "\n\nA\n", "\n0\nX\nQ\n", 'A'},
                            Question{"atom descriptor", "\n\nA\nA\n", "\n0\nX\nQ\n", '1'},
                            Question{"atom descriptor, a name", "\n\nA\nA\n", "\n0\nX\nQ\n", 'C'}}) {
    SCOPED_TRACE(q.what);
    const Outcome shorter = run(r, q.before + std::string(20, q.fill) + q.after);
    ASSERT_EQ(shorter.r.status, 0) << shorter.r.out;
    for (const std::size_t length : {253u, 254u, 255u, 256u, 1000u}) {
      SCOPED_TRACE(length);
      const Outcome x = run(r, q.before + std::string(length, q.fill) + q.after);
      EXPECT_EQ(x.r.status, 0) << x.r.out << x.r.err;
      EXPECT_FALSE(has(x.r.err, "INTERNAL ERROR")) << x.r.err;
      // A refused number shows what it read: its first 132 characters, as far as the line reaches.
      std::string out = x.r.out;
      // An echoed refusal shows at most 132 characters. Replacing that run with the 20-character
      // one turns each long-answer output into the baseline text; the shorter replacement cannot
      // match the 132-character run again, so the loop ends.
      const std::string shown(std::min<std::size_t>(length, 132), q.fill);
      for (std::size_t at; (at = out.find(shown)) != std::string::npos;)
        out.replace(at, shown.size(), std::string(20, q.fill));
      EXPECT_EQ(out, shorter.r.out);
    }
  }
}

TEST(Nembralt, BondsAndPolyhedraOfAnOctahedron) {
  // Rock salt in P 1 (a = 4): every Na has six Cl at 2.0.
  auto r = head("    1    0    0    0    0    0    0    0    0");
  // Cl sits half a cell along x from each Na, at 2.0 A in a 4 A cell.
  phase(r, 1, "P 1", "    4.0000    4.0000    4.0000", "   90.0000   90.0000   90.0000", 8);
  const double na[4][3] = {{0, 0, 0}, {0.5, 0.5, 0}, {0.5, 0, 0.5}, {0, 0.5, 0.5}};
  for (int k = 0; k < 4; ++k) atom(r, 1, k + 1, "NA", na[k][0], na[k][1], na[k][2], "NA" + std::to_string(k + 1));
  for (int k = 0; k < 4; ++k)
    atom(r, 1, k + 5, "CL", na[k][0] + 0.5, na[k][1], na[k][2], "CL" + std::to_string(k + 1));
  const std::string answers =
      "\n\nB\nB\n1\nCL\n2.0\n0.05\n0.1\nB\nNA\nCL\n2.0\n0.05\n0.1\nB\n1\nCL\n2.0\n0.05\n0.1\nD\n2:3\nX\n"
      "P\nB\n1\nCL\n2.0\n0.05\nB\n1\nCL\n2.0\n0.05\nX\nA\nA\n1\n0\nX\nW\n54\nQ\n";
  const Outcome x = run(r, answers);
  EXPECT_EQ(x.r.status, 0) << x.r.out;
  const std::string& o = x.r.out;
  EXPECT_TRUE(has(o, "     6 bonds added to drawing list\n"));
  // All four Na: 24 bonds, of which Na1's six are already there.
  EXPECT_TRUE(has(o, "    18 bonds added to drawing list\n"));
  EXPECT_TRUE(has(o, " No bonds added to drawing list\n"));
  EXPECT_TRUE(
      has(o, " List of bonds to be plotted\n No. Ori. Tar. Dist.         Vector          No. Ori. Tar. Dist."));
  // Negative components keep a blank before them.
  EXPECT_TRUE(has(o, "   1   1   5  2.0000 -0.5000  0.0000  0.0000   2   1   5  2.0000  0.5000  0.0000  0.0000\n"));
  EXPECT_EQ(count(o, "Enter <CR> to continue"), 2);  // start-up, phase listing (22 bonds fit a page)
  EXPECT_TRUE(has(o, "     6 polyhedra added to drawing list\n"));
  EXPECT_TRUE(has(o, " No polyhedra added to drawing list\n"));
  // The scene: Na1 is drawn as its octahedron (8 faces, each twice: PL and PLR).
  EXPECT_EQ(count(x.wrl, ",-1,\n"), 16);
  EXPECT_TRUE(has(x.wrl, " USE SYM01 USE AP00001 USE PL00001 }"));
  EXPECT_FALSE(has(x.wrl, "USE BN00001"));
  // Na2's bonds are in the list, but no drawing atom places Na2: no definitions for it.
  EXPECT_FALSE(has(x.wrl, "DEF BN00002"));
  EXPECT_FALSE(has(x.wrl, "DEF AP00002"));
}

TEST(Nembralt, LatticePlaneNeedsTheCellEdges) {
  // The plane is given with colour 66 (LightWood). Cell edges stay off, so the scene has no
  // transparent plane or line set, only the Gray85 background from W 54.
  const Outcome x = run(mono(), "\n\nH 1 0 0 0 N\n66\nW\n54\nQ\n");
  EXPECT_EQ(x.r.status, 0) << x.r.out;
  EXPECT_TRUE(has(x.r.out, " The color number for HKL planes is  66 (LightWood         )\n"));
  EXPECT_FALSE(has(x.wrl, "transparency"));
  EXPECT_FALSE(has(x.wrl, "IndexedLineSet"));
  EXPECT_TRUE(has(x.wrl, " DEF BackgroundColor Info { string \"  0.850000  0.850000  0.850000\n\" }\n"));
}

struct Failure {
  const char* what;
  std::vector<std::string> records;
  const char* answers;
  const char* message;
};

TEST(Nembralt, BadInputStopsWithStatusOne) {
  auto no_abc = mono();
  // Removing the ABC record makes the cell lookup fail; "xyz" cannot be read as the I5 atom count.
  std::erase_if(no_abc, [](const std::string& s) { return s.substr(0, 12) == "CRS1  ABC   "; });
  auto bad_field = mono();
  for (auto& s : bad_field)
    if (s.substr(0, 12) == "CRS1   NATOM") s = rec("CRS1   NATOM", "  xyz");
  const Failure cases[] = {
      {"missing cell record", no_abc, "\n", " ISAM record with KEY = \"CRS1  ABC\" has problems."},
      {"unreadable field", bad_field, "\n", "(I5)"},
      {"no phases", head("    0    0    0    0    0    0    0    0    0"), "\n", "No phases"},
      {"input ends in a dialogue", mono(), "\n\nW\n", "Input/output error"},
      {"input ends at the atom prompt", mono(), "\n\nA\nA\n", "Input/output error"},
  };
  // Every case must stop with status 1, print its message and leave no scene.
  for (const Failure& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome x = run(c.records, c.answers);
    EXPECT_EQ(x.r.status, 1) << x.r.out;
    EXPECT_TRUE(has(x.r.out, c.message)) << x.r.out;
    EXPECT_EQ(x.wrl, "");
  }
}

TEST(Nembralt, UnwritableSceneStopsWithStatusOne) {
  testsupport::ScratchDir dir;
  auto r = mono();
  r.push_back(rec("ZZZZZZZZZZZZ", "  Last EXP file record"));
  testsupport::write_file(dir.path() / "TEST.EXP", testsupport::keyed_file(r));
  // A directory with the scene's name makes opening the scene fail.
  fs::create_directory(dir.path() / "TEST.wrl");
  const auto x = testsupport::run(NEMBRALT_PROGRAM, {"TEST"}, "\n\nW\n54\nQ\n", dir.path());
  EXPECT_EQ(x.status, 1);
  EXPECT_TRUE(has(x.out, "error")) << x.out;
  EXPECT_TRUE(fs::is_directory(dir.path() / "TEST.wrl"));
  // Nothing half-written is left beside it.
  int files = 0;
  // Counts every entry but the EXP file; only the directory itself may remain.
  for (const auto& e : fs::directory_iterator(dir.path())) files += e.path().filename() != "TEST.EXP" ? 1 : 0;
  EXPECT_EQ(files, 1);
}

TEST(Nembralt, RejectedSymbolAndTooManyTypesLeaveThePhaseEmpty) {
  auto bad = mono();
  for (auto& s : bad)
    if (s.substr(0, 12) == "CRS1  SG SYM") s = rec("CRS1  SG SYM", "  Q 99/z");
  // With the symbol refused the phase is empty, so A is an unknown command.
  const Outcome x = run(bad, "\n\nA\nQ\n");
  EXPECT_EQ(x.r.status, 0);
  EXPECT_TRUE(has(x.r.out, " *** ERROR - The space group symbol of phase 1 cannot be interpreted; phase not loaded ***"));
  EXPECT_TRUE(has(x.r.out, "**** ERROR - Unknown command - ****"));

  auto many = head("    1    0    0    0    0    0    0    0    0");
  phase(many, 1, "P 1", "    9.0000    9.0000    9.0000", "   90.0000   90.0000   90.0000", 10);
  // Ten distinct types exceed the limit of 9, so the phase is not loaded and the short menu is
  // offered.
  const char* types[] = {"H", "C", "N", "O", "F", "NA", "MG", "AL", "SI", "P"};
  for (int k = 1; k <= 10; ++k) atom(many, 1, k, types[k - 1], 0.05 * k, 0.1, 0.1, types[k - 1]);
  const Outcome y = run(many, "\n\nQ\n");
  EXPECT_TRUE(has(y.r.out, " *** ERROR - More than 9 atom types in this phase; phase not loaded ***"));
  EXPECT_TRUE(has(y.r.out, " Enter NEMBRALT command (<?>,E,F,H,L,M,N,U,W,Q) >"));
}

// A cell that is not one is refused before any search or grid is sized from it; an atom whose
// position or values are no numbers is skipped with its record named. Bond searches then run on what
// is left (the B command of each case would meet the cell or the position).
TEST(Nembralt, UnusableCellsAndAtomsAreRefusedByRecord) {
  struct Case {
    const char* what;
    const char* abc;
    const char* angles;
    const char* x;  // the x field of atom 2 (F10 text)
    const char* message;
    int natom;  // atoms loaded
  } cases[] = {
      {"negative angle", "    5.1000    6.2000    7.3000", "   90.0000   -1.0000   90.0000", "      0.31",
       " *** ERROR - Record CRS1  ANGLES: a cell angle is not between 0 and 180 degrees; phase not loaded ***", 0},
      {"angle of 180", "    5.1000    6.2000    7.3000", "   90.0000  180.0000   90.0000", "      0.31",
       " *** ERROR - Record CRS1  ANGLES: a cell angle is not between 0 and 180 degrees; phase not loaded ***", 0},
      {"NaN angle", "    5.1000    6.2000    7.3000", "   90.0000       NaN   90.0000", "      0.31",
       " *** ERROR - Record CRS1  ANGLES: a cell angle is not between 0 and 180 degrees; phase not loaded ***", 0},
      {"zero length", "    5.1000    0.0000    7.3000", "   90.0000  105.0000   90.0000", "      0.31",
       " *** ERROR - Record CRS1  ABC   : a cell length is not a number above 0; phase not loaded ***", 0},
      {"infinite length", "    5.1000      1E39    7.3000", "   90.0000  105.0000   90.0000", "      0.31",
       " *** ERROR - Record CRS1  ABC   : a cell length is not a number above 0; phase not loaded ***", 0},
      {"no volume", "    5.1000    6.2000    7.3000", "  120.0000  120.0000  120.0000", "      0.31",
       " *** ERROR - The cell of this phase has no volume; phase not loaded ***", 0},
      {"NaN coordinate", "    5.1000    6.2000    7.3000", "   90.0000  105.0000   90.0000", "       NaN",
       " *** WARNING - Record CRS1  AT  2A: a coordinate is not a number within +-1000; atom skipped ***", 2},
      {"huge coordinate", "    5.1000    6.2000    7.3000", "   90.0000  105.0000   90.0000", "      1E30",
       " *** WARNING - Record CRS1  AT  2A: a coordinate is not a number within +-1000; atom skipped ***", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = head("    1    0    0    0    0    0    0    0    0");
    phase(r, 1, "P 21/c", c.abc, c.angles, 3);
    atom(r, 1, 1, "FE", 0.12, 0.21, 0.33, "FE1");
    atom(r, 1, 2, "O", 0.31, 0.05, 0.44, "O1");
    atom(r, 1, 3, "O", 0.05, 0.38, 0.12, "O2");
    for (auto& s : r)
      if (s.substr(0, 12) == "CRS1  AT  2A") s.replace(22, 10, c.x);
    // B tries an FE-O search in each case, so an unloaded cell or a skipped atom is met by the
    // search.
    const Outcome x = run(r, "\n\nB\nB FE O 2.4 0.05 0.1\nX\nQ\n");
    EXPECT_EQ(x.r.status, 0) << x.r.out << x.r.err;
    EXPECT_EQ(x.r.err, "STOP NEMBRALT has finished statement executed\n");
    EXPECT_TRUE(has(x.r.out, c.message)) << x.r.out;
    EXPECT_EQ(x.exp_after, x.exp_before);
    if (c.natom > 0) {
      // With atom 2 skipped, O2 is listed as atom 2.
      EXPECT_TRUE(has(x.r.out, "   2  0.0500  0.3800  0.1200 O2")) << x.r.out;
    } else {
      EXPECT_TRUE(has(x.r.out, " Enter NEMBRALT command (<?>,E,F,H,L,M,N,U,W,Q) >"));
    }
  }
}

// Designators typed at the limits of an integer are refused, not negated past them.
TEST(Nembralt, DesignatorsAtTheIntegerLimitsAreRefused) {
  // -2147483648 cannot be negated in a 32-bit int; both it and 2147483647 must be refused by
  // range.
  const Outcome x = run(mono(), "\n\nA\nA\n-2147483648\n1(-2147483648 0 0 0)\n2147483647\n0\nX\nQ\n");
  EXPECT_EQ(x.r.status, 0) << x.r.out << x.r.err;
  EXPECT_TRUE(has(x.r.out, " ERROR - Atom sequence no. too large.")) << x.r.out;
  EXPECT_TRUE(has(x.r.out, " ERROR - Requested symmetry operator number too large")) << x.r.out;
}

TEST(Nembralt, AtomsPastFiveHundredAreDropped) {
  auto r = head("    1    0    0    0    0    0    0    0    0");
  phase(r, 1, "P 1", "   30.0000   30.0000   30.0000", "   90.0000   90.0000   90.0000", 503);
  // Positions 0.001 apart keep all 503 atoms distinct, so only the 500 limit drops any.
  for (int k = 1; k <= 503; ++k) atom(r, 1, k, "C", 0.001 * k, 0.5, 0.5, "C");
  // The 24 extra empty answers page through the long atom listing.
  const Outcome x = run(r, "\n\n" + std::string(24, '\n') + "Q\n");
  EXPECT_TRUE(has(x.r.out, " **** WARNING - Only the first 500 atoms of the phase are kept ****"));
  EXPECT_TRUE(has(x.r.out, " 500  0.5000  0.5000  0.5000 C"));
  EXPECT_FALSE(has(x.r.out, " 501  0.5010"));
}

}  // namespace

namespace {

TEST(Nembralt, AtomMenuBondSearchesRepeatUntilNothingIsNew) {
  // One atom in a 2 A cube: every lattice point within the -3..3 window is reached step by step.
  auto r = head("    1    0    0    0    0    0    0    0    0");
  phase(r, 1, "P 1", "    2.0000    2.0000    2.0000", "   90.0000   90.0000   90.0000", 1);
  atom(r, 1, 1, "C", 0.0, 0.0, 0.0, "C1");
  const std::string answers = "\n\nA\nA\n1 ! the atom itself\n0\nB\n1 1 2.05\nR\nC\nC\n2.05\n" +
                              std::string(5, '\n') + "X\nQ\n";
  const Outcome x = run(r, answers);
  EXPECT_EQ(x.r.status, 0) << x.r.out;
  const std::string& o = x.r.out;
  EXPECT_TRUE(has(o, "     6 atoms added to drawing list\n List of atoms"));
  // The next shell: 6 along the axes and 12 face diagonals, each reached from two atoms, added once.
  EXPECT_TRUE(has(o, "    18 atoms added to drawing list\n"));
  EXPECT_TRUE(has(o, " No atoms added to drawing list\n List of atoms"));
  // Translations -3..3 on each axis give 7 x 7 x 7 = 343 atoms, and entry 344 never appears.
  EXPECT_TRUE(has(o, "    343    1(   1  3  3  3)"));
  EXPECT_FALSE(has(o, "    344 "));
  EXPECT_TRUE(has(o, " Enter atom selection control (<?>,A,B,D,L,R,U,X) >"));
}

TEST(Nembralt, BondListPagesAndDeletion) {
  auto r = head("    1    0    0    0    0    0    0    0    0");
  phase(r, 1, "P 1", "    4.0000    4.0000    4.0000", "   90.0000   90.0000   90.0000", 8);
  const double na[4][3] = {{0, 0, 0}, {0.5, 0.5, 0}, {0.5, 0, 0.5}, {0, 0.5, 0.5}};
  for (int k = 0; k < 4; ++k) atom(r, 1, k + 1, "NA", na[k][0], na[k][1], na[k][2], "NA");
  for (int k = 0; k < 4; ++k) atom(r, 1, k + 5, "CL", na[k][0] + 0.5, na[k][1], na[k][2], "CL");
  // 24 Na-Cl bonds and 42 Na-Na bonds (48 found, 6 of them twice); D 42:66 leaves 41.
  const Outcome x = run(r, "\n\nB\nB NA CL 2 0.05 0.1\nB NA NA 2.83 0.01 0.05\n\nD\n42:66\n\nX\nQ\n");
  EXPECT_EQ(x.r.status, 0) << x.r.out;
  const std::string& o = x.r.out;
  EXPECT_TRUE(has(o, "    24 bonds added to drawing list\n"));
  EXPECT_TRUE(has(o, "    42 bonds added to drawing list\n"));
  EXPECT_TRUE(has(o, "  65"));
  // The last listing: 40 bonds, the prompt, then bond 41 alone on its line.
  const std::size_t last = o.rfind("\n  41 ");
  ASSERT_NE(last, std::string::npos);
  const std::size_t end = o.find('\n', last + 1);
  // One bond takes 3 x 4 + 4 x 8 = 44 characters.
  EXPECT_EQ(end - last - 1, 44u);  // one bond: 3I4,4F8.4
  EXPECT_EQ(o.substr(end + 1, 12), " Atom names:");
  const std::string header = " No. Ori. Tar. Dist.         Vector          No. Ori. Tar. Dist.         Vector";
  // The header follows the 25-character prompt with no line break, because the prompt line ends at
  // the typed answer.
  EXPECT_EQ(o.substr(last - header.size() - 25, header.size() + 25), " Enter <CR> to continue >" + header);
  EXPECT_EQ(count(o, " Enter <CR> to continue >"), 4);  // start-up, listing, the two long bond lists
}

TEST(Nembralt, MagneticPhaseListing) {
  testsupport::ScratchDir dir;
  // The fixture holds a magnetic phase; the listing adds spin-flip operators and a moment line
  // under each atom.
  fs::copy_file(std::string(FIXTURE_DIR) + "/MAGC.EXP", dir.path() / "MAGC.EXP");
  const auto x = testsupport::run(NEMBRALT_PROGRAM, {"MAGC"}, "\n\nQ\n", dir.path());
  EXPECT_EQ(x.status, 0);
  EXPECT_TRUE(has(x.out, " Spin flip operators:  1. -1.  1.\n"));
  EXPECT_TRUE(has(x.out, "        Mx      My      Mz\n   1  0.1000  0.2000  0.3000 MN1        1.00   0.00   0.00"
                         "   0.00   0.00   0.00\n       0.000   1.500   0.000\n"));
}

}  // namespace

namespace {

TEST(Nembralt, OneRangeStopsAtTheFullList) {
  auto r = head("    1    0    0    0    0    0    0    0    0");
  phase(r, 1, "P 1", "    3.0000    3.0000    3.0000", "   90.0000   90.0000   90.0000", 1);
  atom(r, 1, 1, "C", 0.0, 0.0, 0.0, "C1");
  // 13 x 13 x 13 = 2197 translations asked for in one range.
  const Outcome x = run(r, "\n\nA\nA\n1(1 0 0 0) -1(1 12 12 12)\n1(1 20 20 20)\n0\n" + std::string(40, '\n') + "X\nQ\n");
  EXPECT_EQ(x.r.status, 0) << x.r.out.substr(0, 2000);
  EXPECT_EQ(count(x.r.out, " **** The drawing list is full ( 2000 atoms); no more atoms added ****\n"), 2);
  // Entry 2000 is translation (11, 10, 10): index 1999 = 11 x 169 + 10 x 13 + 10, with z varying
  // fastest.
  EXPECT_TRUE(has(x.r.out, "   2000    1(   1 11 10 10)"));
  EXPECT_FALSE(has(x.r.out, "   2001 "));
}

}  // namespace
