// The import program end to end: answers on standard input in a scratch directory with our own
// instrument and data files; the terminal text, the stop text, the exit status, the records of
// TEST.EXP and the words of TEST.S01 are checked.
#ifdef KESTRAVO_PROGRAM

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "runtime/files/experiment_lock.h"
#include "runtime/files/units.h"
#include "testsupport/no_file.h"
#include "testsupport/renderers.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::keyed_file;
using testsupport::read_file;
using testsupport::write_file;

std::string rec(std::string key, const std::string& value) {
  key.resize(12, ' ');
  return key + value;
}

// Our diffractometer: chi and phi turn the other way, omega as usual.
const std::vector<std::string> kInstrument = {
    rec("INS   CHIR  ", "        -1"), rec("INS   OMGR  ", "         1"), rec("INS   PHIR  ", "        -1"),
    rec("INS   TYPE  ", "P3R3 test instrument")};

// Three reflections: a plain one, one with implied decimals in I and sigma(I), one with a non-integer
// index; then the terminating 0 0 0 line and junk that is never read.
const char kData[] =
    "   1   0   0 1234.50   12.30\n"
    "   0   2   0  123450    1230\n"
    " 1.5   1  -2   55.00    2.50\n"
    "   0   0   0\n"
    "junk after the end\n";

// UB of silicon (a = 5.431) turned by phi 30, chi 40, omega 20 (scripts/gen_orientation_fixture.py).
const char kUb[] =
    "0.125722034 -0.120810401 0.0591776477 0.128290783 0.083298678 -0.102498693 0.0404798951 "
    "0.111217598 0.141050349\n";

// The keyed records of a file: key -> value with trailing blanks cut (later duplicates win).
std::map<std::string, std::string> records(const fs::path& p) {
  std::map<std::string, std::string> m;
  for (const std::string& r : testsupport::records_of(read_file(p))) {
    std::string v = r.substr(12);
    v.erase(v.find_last_not_of(' ') + 1);
    m[r.substr(0, 12)] = v;
  }
  return m;
}

struct Outcome {
  testsupport::RunResult result;
  std::map<std::string, std::string> exp;
  std::string s01;
};

class Kestravo : public ::testing::Test {
 protected:
  testsupport::ScratchDir dir;
  void SetUp() override {
    write_file(dir.path() / "p3.ins", keyed_file(kInstrument));
    write_file(dir.path() / "refl.dat", kData);
  }
  // The files of the directory that are the experiment file or a scratch file of it.
  std::vector<std::string> experiment_files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) {
      const std::string name = e.path().filename().string();
      if (name.rfind("TEST.EXP", 0) == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  Outcome run(const std::string& input, const std::vector<std::string>& env = {}) {
    Outcome r;
    r.result = testsupport::run(KESTRAVO_PROGRAM, {"TEST"}, input, dir.path(), env, 30);
    if (fs::exists(dir.path() / "TEST.EXP")) r.exp = records(dir.path() / "TEST.EXP");
    if (fs::exists(dir.path() / "TEST.S01")) r.s01 = read_file(dir.path() / "TEST.S01");
    return r;
  }
  // An experiment that already holds phase 1 and single-crystal histogram 1 (instrument 1, data file
  // refl.dat), with an old reflection file, a merged file and their records.
  void existing_experiment(const std::string& hfil = "refl.dat",
                           const std::map<std::string, std::string>& changed = {}) {
    std::vector<std::string> lines = {rec("     VERSION", "    6     Sat Dec 12 10:00:00 2026"),
             rec("      DESCR ", "  Old experiment"), rec("    HSTRY  1", " KESTRAV Linux6 old"),
             rec(" EXPR NPHAS ", "    1    0    0    0    0    0    0    0    0"),
             rec("CRS1    PNAM", "  Silicon"), rec("CRS1   NATOM", "    0"),
             rec("CRS1  SG SYM", "  F d -3 m"), rec(" EXPR  NHST ", "    1"), rec(" EXPR  HTYP1", "  SXC*"),
             rec("INST  NINSTS", "    1"), rec("INST 1  IFIL", "  p3.ins"), rec("INST 1CHIR  ", "         1"),
             rec("INST 1OMGR  ", "         1"), rec("HST  1  INST", "    1"),
             rec("HST  1  HFIL", "  " + hfil), rec("HST  1 NREFS", "  999"), rec("HST  1 NREFM", "  500"),
             rec("HST  1 NREF ", "  999")};
    // Records replaced or added, for the hostile cases.
    for (const auto& [key, value] : changed) {
      bool found = false;
      for (std::string& line : lines) {
        if (line.compare(0, 12, key) == 0) {
          line = rec(key, value);
          found = true;
        }
      }
      if (!found) lines.push_back(rec(key, value));
    }
    lines.push_back(rec("ZZZZZZZZZZZZ", "  Last EXP file record"));
    write_file(dir.path() / "TEST.EXP", keyed_file(lines));
    write_file(dir.path() / "TEST.S01", std::string(36 * 4 * 5, 'x'));
    write_file(dir.path() / "TEST.M01", std::string(22 * 4 * 2, 'y'));
  }
};

float word_f(const std::string& bytes, int record, int word) {
  return runtime::get_float_word(bytes, static_cast<std::size_t>(36 * (record - 1) + word - 1));
}
int word_i(const std::string& bytes, int record, int word) {
  return runtime::get_int_word(bytes, static_cast<std::size_t>(36 * (record - 1) + word - 1));
}

// Every word of the reflection file: the three reflections of kData with the first wavelength.
void expect_reflection_file(const std::string& s, float lambda1) {
  ASSERT_EQ(s.size(), 3u * 36u * 4u);
  struct Refl {
    float h, k, l, i, sigma;
  };
  const Refl expected[] = {{1, 0, 0, 1234.5f, 12.3f}, {0, 2, 0, 1234.5f, 12.3f}, {1.5f, 1, -2, 55.0f, 2.5f}};
  for (int r = 1; r <= 3; ++r) {
    const Refl& e = expected[r - 1];
    SCOPED_TRACE(r);
    EXPECT_EQ(word_f(s, r, 1), e.h);
    EXPECT_EQ(word_f(s, r, 2), e.k);
    EXPECT_EQ(word_f(s, r, 3), e.l);
    EXPECT_EQ(word_i(s, r, 4), 0);
    EXPECT_EQ(word_i(s, r, 5), 11011);
    EXPECT_EQ(word_i(s, r, 6), 0);
    EXPECT_EQ(word_i(s, r, 7), 0);
    EXPECT_FLOAT_EQ(word_f(s, r, 8), lambda1);  // as the number parser reads the typed value
    EXPECT_EQ(word_f(s, r, 9), e.i);
    EXPECT_EQ(word_f(s, r, 10), e.sigma);
    for (int w = 11; w <= 22; ++w) EXPECT_EQ(word_i(s, r, w), 0) << w;
    EXPECT_EQ(word_f(s, r, 23), -1.0f);
    for (int w = 24; w <= 36; ++w) EXPECT_EQ(word_i(s, r, w), 0) << w;
  }
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

const char kNewExperiment[] =
    "y\nTest experiment\n"               // create it, its title
    "p3.ins\n"                           // instrument file
    "refl.dat\ny\n"                      // data file and its confirmation
    "I\nSilicon\nF d -3 m\n5.431\nX\n";  // one phase

TEST_F(Kestravo, NewExperiment) {
  const Outcome r = run(std::string(kNewExperiment) + kUb + "y\nMo\n");
  EXPECT_EQ(r.result.status, 0) << r.result.out << r.result.err;
  EXPECT_EQ(r.result.err, "STOP KESTRAVI run ended successfully statement executed\n");
  const std::string& out = r.result.out;
  EXPECT_TRUE(has(out, "Program KESTRAVOR Version Linux6")) << out;
  EXPECT_TRUE(has(out, "Program for converting P3R3 data to a standard form"));
  EXPECT_TRUE(has(out, " First record:    1   0   0 1234.50   12.30"));
  EXPECT_TRUE(has(out, " Enter the orientation matrix\n  UB(1,1) >"));
  EXPECT_TRUE(has(out,
                  " Lattice constants    5.4310   5.4310   5.4310\n            angles     90.00    90.00    90.00\n"
                  "\n Orientation angles   330.00   -40.00    20.00\n"))
      << out;
  EXPECT_TRUE(has(out, " What radiation was used? (Cu,Mo,Other) >"));
  EXPECT_TRUE(has(out, " <sigma(I)>/<I> =  0.011"));  // (12.3 + 12.3 + 2.5) / (1234.5 + 1234.5 + 55)
  EXPECT_FALSE(has(out, "Shall we replace it?"));

  std::map<std::string, std::string> exp = r.exp;
  ASSERT_TRUE(exp.count("    HSTRY  1"));
  EXPECT_EQ(exp["    HSTRY  1"].substr(0, 16), " KESTRAV Linux6 ");
  EXPECT_EQ(exp["    HSTRY  1"].size(), 36u);
  EXPECT_EQ(exp["     VERSION"].substr(0, 5), "    6");
  for (const char* k : {"    HSTRY  1", "     VERSION"}) exp.erase(k);
  const std::map<std::string, std::string> expected = {
      {"ZZZZZZZZZZZZ", "  Last EXP file record"},
      {"      DESCR ", "  Test experiment"},
      {"INST  NINSTS", "    1"},
      {"INST 1  IFIL", "  p3.ins"},
      {"INST 1CHIR  ", "        -1"},
      {"INST 1OMGR  ", "         1"},
      {"INST 1PHIR  ", "        -1"},
      {"INST 1TYPE  ", "P3R3 test instrument"},
      {"HST  1  INST", "    1"},
      {" EXPR NPHAS ", "    1    0    0    0    0    0    0    0    0"},
      {"CRS1    PNAM", "  Silicon"},
      {"CRS1   NATOM", "    0"},
      {"CRS1  SG SYM", "  F d -3 m"},
      {"CRS1  ABC   ", "  5.431000  5.431000  5.431000    N    0"},
      {"CRS1  ANGLES", "   90.0000   90.0000   90.0000"},
      {"CRS1  CELVOL", "   160.191"},
      {"CRS1  SPAXIS", "    0    0    1"},
      {"  WNTR CDAT1", "  DRAD ARAD NOFO"},
      {"HST  1LAMBDA", "  0.710730  0.709300  0.713590"},
      {"HST  1O-PHI ", "   330.000"},
      {"HST  1O-CHI ", "   -40.000"},
      {"HST  1O-OMG ", "    20.000"},
      {"HST  1  HFIL", "  refl.dat"},
      {" EXPR  NHST ", "    1"},
      {" EXPR  HTYP1", "  SXC"},
      {"HST  1REFLEN", "   36"},
      {"HST  1 NREF ", "    3"},
  };
  EXPECT_EQ(exp, expected);
  // Readers see the records in the order of their first writing: the run's order, the length record of
  // the reflection file where that file is created, after the type codes.
  std::vector<std::string> order;
  for (const std::string& record : testsupport::records_of(read_file(dir.path() / "TEST.EXP")))
    order.push_back(record.substr(0, 12));
  const std::vector<std::string> expected_order = {
      "     VERSION", "ZZZZZZZZZZZZ", "      DESCR ", "    HSTRY  1", "INST  NINSTS", "INST 1  IFIL",
      "INST 1CHIR  ", "INST 1OMGR  ", "INST 1PHIR  ", "INST 1TYPE  ", "HST  1  INST", " EXPR NPHAS ",
      "CRS1    PNAM", "CRS1   NATOM", "CRS1  SG SYM", "CRS1  ABC   ", "CRS1  ANGLES", "CRS1  CELVOL",
      "CRS1  SPAXIS", "  WNTR CDAT1", "HST  1LAMBDA", "HST  1O-PHI ", "HST  1O-CHI ", "HST  1O-OMG ",
      "HST  1  HFIL", " EXPR  NHST ", " EXPR  HTYP1", "HST  1REFLEN", "HST  1 NREF "};
  EXPECT_EQ(order, expected_order);
  expect_reflection_file(r.s01, 0.71073f);
  EXPECT_TRUE(has(read_file(dir.path() / "TEST.LST"), " P3R3 file = refl.dat"));
  EXPECT_TRUE(has(read_file(dir.path() / "TEST.LST"), " <sigma(I)>/<I> =  0.011"));
}

// A new experiment made through a link into another folder (where no file is yet): the experiment is
// the file the link leads to, and its reflection file and listing are beside the link, under its name,
// where the later runs look for them (as for an existing experiment reached through a link).
TEST_F(Kestravo, NewExperimentThroughALinkHasItsSideFilesBesideTheLink) {
  fs::create_directory(dir.path() / "store");
  fs::create_symlink("store/REAL.EXP", dir.path() / "TEST.EXP");
  const Outcome r = run(std::string(kNewExperiment) + kUb + "y\nMo\n");
  EXPECT_EQ(r.result.status, 0) << r.result.out << r.result.err;
  EXPECT_TRUE(fs::is_symlink(dir.path() / "TEST.EXP"));
  EXPECT_EQ(r.exp.at(" EXPR  HTYP1"), "  SXC");
  std::vector<std::string> store;
  for (const auto& e : fs::directory_iterator(dir.path() / "store")) store.push_back(e.path().filename().string());
  EXPECT_EQ(store, std::vector<std::string>{"REAL.EXP"});
  EXPECT_FALSE(fs::is_symlink(dir.path() / "TEST.S01"));
  expect_reflection_file(r.s01, 0.71073f);
  EXPECT_TRUE(fs::exists(dir.path() / "TEST.LST"));
}

// The variants: what is typed, and what must come out.
struct Variant {
  const char* what;
  bool existing;     // start from existing_experiment()
  std::string hfil;  // its data file record
  std::string input;
  int status;
  std::string stop_line;  // standard error
  std::vector<std::string> shown;
  std::map<std::string, std::string> records;  // "<missing>" for a record that must not exist
  bool reflections;                            // TEST.S01 holds the three reflections
  bool old_files_kept;                         // the old TEST.S01 and TEST.M01 are still there
  float lambda1;
};

TEST_F(Kestravo, Variants) {
  const std::string ok = "STOP KESTRAVI run ended successfully statement executed\n";
  const std::string ub = kUb;
  const Variant variants[] = {
      {"replacing a histogram: no instrument or file question",
       true,
       "refl.dat",
       "y\nX\n" + ub + "y\ncu\n",
       0,
       ok,
       {" Histogram  1 is single crystal\n constant wave length\n Shall we replace it? (<Y>,N) >",
        " There is phase information present"},
       {{"HST  1LAMBDA", "  1.540000  1.500000  0.000000"},
        {" EXPR  HTYP1", "  SXC"},
        {" EXPR  NHST ", "    1"},
        {"HST  1 NREFS", "<missing>"},
        {"HST  1 NREFM", "<missing>"},
        {"HST  1 NREF ", "    3"},
        {"    HSTRY  2", "*"},
        {"INST  NINSTS", "    1"}},
       true,
       false,
       1.54f},
      {"neutron data",
       false,
       "",
       std::string(kNewExperiment) + ub + "y\nOther\nN\n1.2\n",
       0,
       ok,
       {" Is this x-ray data? (<Y>,N) >", " Enter the value of Lambda used >"},
       {{"HST  1LAMBDA", "  1.200000  0.000000  0.000000"}, {" EXPR  HTYP1", "  SNC"}},
       true,
       false,
       1.2f},
      {"COPPER is other radiation",
       false,
       "",
       std::string(kNewExperiment) + ub + "y\nCOPPER\ny\n1.25\n",
       0,
       ok,
       {" Is this x-ray data? (<Y>,N) >"},
       {{"HST  1LAMBDA", "  1.250000  0.000000  0.000000"}, {" EXPR  HTYP1", "  SXC"}},
       true,
       false,
       1.25f},
      {"rejecting the cell once, then the same matrix kept with commas",
       false,
       "",
       std::string(kNewExperiment) + "1 0 0 0 1 0 0 0 1\nN\n" + ub + "N\n,,,,,,,,,\ny\nMo\n",
       0,
       ok,
       {" Lattice constants    1.0000   1.0000   1.0000",
        " Orientation angles   330.00   -40.00    20.00\n Is this correct? (<Y>,N) > Enter the orientation "
        "matrix\n"
        "  UB(1,1) > Lattice constants    5.4310"},
       {{"HST  1O-PHI ", "   330.000"}, {"HST  1O-CHI ", "   -40.000"}, {"HST  1O-OMG ", "    20.000"}},
       true,
       false,
       0.71073f},
      {"a cell of 100 A keeps a blank between its constants",
       false,
       "",
       std::string(kNewExperiment) + "0.01 0 0 0 0.01 0 0 0 0.01\nN\n" + ub + "y\nMo\n",
       0,
       ok,
       {" Lattice constants  100.0000 100.0000 100.0000\n            angles     90.00    90.00    90.00\n"},
       {{"HST  1O-PHI ", "   330.000"}, {"HST  1O-CHI ", "   -40.000"}, {"HST  1O-OMG ", "    20.000"}},
       true,
       false,
       0.71073f},
      {"a singular matrix is refused and asked again",
       false,
       "",
       std::string(kNewExperiment) + "1 2 3 2 4 6 0 0 1\n" + ub + "y\nMo\n",
       0,
       ok,
       {" *** ERROR - The orientation matrix is singular or nearly so - enter it again ***"},
       {{"HST  1O-PHI ", "   330.000"}},
       true,
       false,
       0.71073f},
      {"QUIT at the data-file prompt",
       false,
       "",
       "y\nTest experiment\np3.ins\nQUIT\n",
       1,
       "STOP Program stopped in OPNCAD4 statement executed\n",
       {},
       {{"ZZZZZZZZZZZZ", "<missing>"}},
       false,
       false,
       0},
      {"QUIT at the instrument file prompt",
       false,
       "",
       "y\nTest experiment\nQUIT\n",
       1,
       "STOP Program stopped in OPNINST statement executed\n",
       {" The new experiment - TEST - has been created."},
       {{"ZZZZZZZZZZZZ", "<missing>"}},
       false,
       false,
       0},
      {"QUIT while replacing leaves the old histogram's data",
       true,
       "gone.dat",
       "y\nQUIT\n",
       1,
       "STOP Program stopped in OPNCAD4 statement executed\n",
       {" ***** File gone.dat does not exist *****"},
       {{"HST  1 NREFS", "  999"},
        {"HST  1 NREFM", "  500"},
        {" EXPR  HTYP1", "  SXC*"},
        {"HST  1 NREF ", "  999"},
        {"    HSTRY  2", "*"}},
       false,
       true,
       0},
      {"input that ends too early",
       false,
       "",
       "y\nTest experiment\np3.ins\nrefl.dat\n",
       1,
       "",
       {" Input/output error #"},
       {{"ZZZZZZZZZZZZ", "<missing>"}},
       false,
       false,
       0},
      {"input that ends in the orientation matrix",
       false,
       "",
       std::string(kNewExperiment) + "1 0 0\n",
       1,
       "",
       {" Input/output error #"},
       {{"ZZZZZZZZZZZZ", "<missing>"}},
       false,
       false,
       0},
      {"N moves on, a new histogram is appended",
       true,
       "refl.dat",
       "n\n\nrefl.dat\ny\nX\n" + ub + "y\nMo\n",
       0,
       ok,
       {" Use the last of these instrument parameter files? (<Y>,N) >"},
       {{" EXPR  NHST ", "    2"},
        {" EXPR  HTYP1", "  SXC* SXC"},
        {"HST  2  INST", "    1"},
        {"HST  1 NREFS", "  999"},
        {"HST  2 NREF ", "    3"}},
       false,
       true,
       0},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.what);
    for (const char* f : {"TEST.EXP", "TEST.LST", "TEST.S01", "TEST.S02", "TEST.M01"})
      fs::remove(dir.path() / f);
    if (v.existing) existing_experiment(v.hfil);
    const Outcome r = run(v.input);
    EXPECT_EQ(r.result.status, v.status) << r.result.out << r.result.err;
    EXPECT_EQ(r.result.err, v.stop_line) << r.result.out;
    for (const std::string& s : v.shown) EXPECT_TRUE(has(r.result.out, s)) << s << "\n" << r.result.out;
    std::map<std::string, std::string> exp = r.exp;
    for (const auto& [key, value] : v.records) {
      if (key.empty()) continue;
      if (value == "<missing>") {
        EXPECT_EQ(exp.count(key), 0u) << key;
      } else if (value == "*") {
        EXPECT_EQ(exp.count(key), 1u) << key;
      } else {
        EXPECT_EQ(exp[key], value) << key;
      }
    }
    // A new experiment whose run stops on the way is not kept at all, and the run says so once, at its
    // end, after the announcement of its creation.
    const std::string not_kept = " The new experiment - TEST - was not kept.\n";
    const std::size_t said = r.result.out.find(not_kept);
    if (!v.existing && v.status != 0) {
      EXPECT_EQ(experiment_files(), std::vector<std::string>{});
      ASSERT_NE(said, std::string::npos) << r.result.out;
      EXPECT_EQ(said + not_kept.size(), r.result.out.size()) << r.result.out;
      EXPECT_LT(r.result.out.find(" The new experiment - TEST - has been created."), said);
      // The run's part of the listing is kept, ending with the message of the stop, as the terminal.
      ASSERT_TRUE(fs::exists(dir.path() / "TEST.LST"));
      const std::string lst = read_file(dir.path() / "TEST.LST");
      EXPECT_TRUE(lst.ends_with(not_kept)) << lst;
      EXPECT_NE(lst.find("KESTRAVOR"), std::string::npos) << lst;
    } else {
      EXPECT_EQ(said, std::string::npos) << r.result.out;
    }
    if (v.reflections) expect_reflection_file(r.s01, v.lambda1);
    if (v.old_files_kept) {
      EXPECT_EQ(read_file(dir.path() / "TEST.S01").size(), 36u * 4u * 5u);
      EXPECT_TRUE(fs::exists(dir.path() / "TEST.M01"));
    } else if (v.existing) {
      EXPECT_FALSE(fs::exists(dir.path() / "TEST.M01"));
    }
  }
}

TEST_F(Kestravo, ReplacingWithoutReflectionsStillDropsTheOldFiles) {
  write_file(dir.path() / "zero.dat", "   0   0   0\n   1   1   1   10.00    1.00\n");
  existing_experiment("zero.dat");
  const Outcome r = run("y\nX\n" + std::string(kUb) + "y\nMo\n");
  EXPECT_EQ(r.result.status, 0) << r.result.out << r.result.err;
  EXPECT_TRUE(has(r.result.out, " <sigma(I)>/<I> =  0.000"));
  std::map<std::string, std::string> exp = r.exp;
  EXPECT_EQ(exp["HST  1 NREF "], "    0");
  EXPECT_EQ(exp.count("HST  1 NREFS"), 0u);
  EXPECT_EQ(exp.count("HST  1 NREFM"), 0u);
  EXPECT_EQ(exp[" EXPR  HTYP1"], "  SXC");
  EXPECT_FALSE(fs::exists(dir.path() / "TEST.S01"));
  EXPECT_FALSE(fs::exists(dir.path() / "TEST.M01"));
}

// A corrupt length record of the old reflection file does not stop the import: the new file takes 36
// words whatever the record said, and the record is rewritten.
TEST_F(Kestravo, CorruptLengthRecordOfTheReplacedFileIsRewritten) {
  for (const char* reflen : {"  ABC", "99999", "   -7"}) {
    SCOPED_TRACE(reflen);
    existing_experiment("refl.dat", {{"HST  1REFLEN", reflen}});
    const Outcome r = run("y\nX\n" + std::string(kUb) + "y\nMo\n");
    EXPECT_EQ(r.result.status, 0) << r.result.out << r.result.err;
    std::map<std::string, std::string> exp = r.exp;
    EXPECT_EQ(exp["HST  1REFLEN"], "   36");
    EXPECT_EQ(exp["HST  1 NREF "], "    3");
    expect_reflection_file(r.s01, 0.71073f);
    EXPECT_FALSE(fs::exists(dir.path() / "TEST.M01"));
  }
}

// The old reflection file, the merged file and the histogram's records stay as they were until the new
// file is complete: a run killed just before the new file takes its name leaves them all.
TEST_F(Kestravo, ReplacedReflectionFileStaysWholeUntilTheNewOneIsComplete) {
  existing_experiment();
  const std::string old_s01 = read_file(dir.path() / "TEST.S01");
  const std::string old_m01 = read_file(dir.path() / "TEST.M01");
  const Outcome r = run("y\nX\n" + std::string(kUb) + "y\nMo\n", {"ZELM_TEST_CRASH_AT=1"});
  EXPECT_EQ(r.result.status, 128 + 9) << r.result.out << r.result.err;
  EXPECT_EQ(r.s01, old_s01);
  EXPECT_EQ(read_file(dir.path() / "TEST.M01"), old_m01);
  EXPECT_EQ(r.exp.at("HST  1 NREFM"), "  500");
  EXPECT_EQ(r.exp.at("HST  1 NREFS"), "  999");
  EXPECT_EQ(r.exp.at(" EXPR  HTYP1"), "  SXC*");
}

// A first import killed at a step that changes a file (before or after the reflection file takes its
// name, before or after the experiment file does) leaves no TEST.EXP until the new experiment is
// complete; the next run with the same answers then ends as a clean run does and leaves no scratch file.
TEST_F(Kestravo, KilledFirstImportLeavesNoExperimentOrACompleteOne) {
  const std::string input = std::string(kNewExperiment) + kUb + "y\nMo\n";
  const auto without_history = [](std::map<std::string, std::string> exp) {
    exp.erase("    HSTRY  1");
    return exp;
  };
  const Outcome clean = run(input);
  ASSERT_EQ(clean.result.status, 0) << clean.result.out << clean.result.err;
  for (const int at : {1, 2, 3, 4}) {
    SCOPED_TRACE(at);
    for (const char* f : {"TEST.EXP", "TEST.LST", "TEST.S01"}) fs::remove(dir.path() / f);
    const Outcome killed = run(input, {"ZELM_TEST_CRASH_AT=" + std::to_string(at)});
    EXPECT_EQ(killed.result.status, 128 + 9) << killed.result.out << killed.result.err;
    if (at == 4) {
      EXPECT_EQ(without_history(killed.exp), without_history(clean.exp));
      continue;
    }
    EXPECT_FALSE(fs::exists(dir.path() / "TEST.EXP"));
    const Outcome again = run(input);
    EXPECT_EQ(again.result.status, 0) << again.result.out << again.result.err;
    EXPECT_EQ(again.result.err, clean.result.err);
    EXPECT_EQ(without_history(again.exp), without_history(clean.exp));
    EXPECT_EQ(again.s01, clean.s01);
    EXPECT_EQ(experiment_files(), std::vector<std::string>{"TEST.EXP"});
  }
}

// A reflection file that cannot be put in place (its rename fails, as on a failing disk) stops the run
// with the cause in words, and what stays is said: a new experiment is not kept, a replaced histogram is
// left as it was, an added one is not added.
TEST_F(Kestravo, ReflectionFileThatCannotBePutInPlace) {
  if (testsupport::tool_path("strace").empty()) GTEST_SKIP() << "strace is not installed";
  struct Case {
    const char* what;
    bool existing;
    std::string input;
    const char* blocked;
    std::string message;
  };
  const auto cause = [](const char* file) {
    return " *** ERROR - The reflection file " + std::string(file) +
           " could not be put in place (Input/output error)";
  };
  const auto in_words = [](const char* file) {
    return " Cannot write " + std::string(file) + ": Input/output error\n";
  };
  const Case cases[] = {
      {"new experiment", false, std::string(kNewExperiment) + kUb + "y\nMo\n", "TEST.S01",
       cause("TEST.S01") + "; the new experiment is not kept ***\n" + in_words("TEST.S01")},
      {"replacing histogram 1", true, "y\nX\n" + std::string(kUb) + "y\nMo\n", "TEST.S01",
       cause("TEST.S01") + "; histogram 1 is left as it was ***\n" + in_words("TEST.S01")},
      {"appending histogram 2", true, "n\n\nrefl.dat\ny\nX\n" + std::string(kUb) + "y\nMo\n", "TEST.S02",
       cause("TEST.S02") + "; no histogram is added ***\n" + in_words("TEST.S02")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto arrange = [&] {
      for (const char* f : {"TEST.EXP", "TEST.LST", "TEST.S01", "TEST.S02", "TEST.M01"})
        fs::remove_all(dir.path() / f);
      if (c.existing) existing_experiment();
    };
    arrange();
    // The rename that puts the reflection file in place.
    const std::vector<int> renames = testsupport::traced_calls(
        "renameat", "\"" + std::string(c.blocked) + "\"", KESTRAVO_PROGRAM, {"TEST"}, c.input, dir.path());
    ASSERT_FALSE(renames.empty());
    arrange();
    std::map<std::string, std::string> before;
    if (c.existing) before = records(dir.path() / "TEST.EXP");
    const std::string s01 = c.existing ? read_file(dir.path() / "TEST.S01") : "";
    const testsupport::RunResult r = testsupport::run_injected(
        "renameat", renames.front(), "error=EIO", KESTRAVO_PROGRAM, {"TEST"}, c.input, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(has(r.out, c.message)) << r.out;
    EXPECT_FALSE(has(r.out, "(error")) << r.out;
    if (!c.existing) {
      EXPECT_EQ(experiment_files(), std::vector<std::string>{});
      EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / c.blocked)));
      // Said once, by the message of the cause.
      EXPECT_FALSE(has(r.out, " was not kept.")) << r.out;
      continue;
    }
    std::map<std::string, std::string> after = records(dir.path() / "TEST.EXP");
    EXPECT_EQ(after.count("    HSTRY  2"), 1u);
    after.erase("    HSTRY  2");
    after.erase("HST  2  INST");  // the instrument of the histogram that was not added
    EXPECT_EQ(after, before);
    EXPECT_EQ(experiment_files(), std::vector<std::string>{"TEST.EXP"});
    EXPECT_EQ(read_file(dir.path() / "TEST.S01"), s01);
    EXPECT_FALSE(fs::exists(dir.path() / "TEST.S02"));
    EXPECT_TRUE(fs::exists(dir.path() / "TEST.M01"));
  }
}

// What stands at the reflection file's name and is no file (a FIFO, a device, a folder, a socket) is
// refused as soon as the histogram is chosen: before the instrument and the data are asked for, with the
// cause and what it is in words; it stays as it was, a new experiment is not kept and an existing one is
// as it was.
TEST_F(Kestravo, ReflectionFileNameTakenByWhatIsNoFileIsRefusedAtOnce) {
  struct Case {
    const char* kind;  // as make_no_file makes it and the run says it
    const char* cause;
    bool existing;  // an experiment with histogram 1, else a new one
    std::string input;
    const char* file;
    int prompts;  // shown before the refusal: the new experiment's two, or the choice of the histogram
  };
  const std::string new_one = std::string(kNewExperiment) + kUb + "y\nMo\n";
  const std::string replace_1 = "y\nX\n" + std::string(kUb) + "y\nMo\n";
  const std::string add_2 = "n\n\nrefl.dat\ny\nX\n" + std::string(kUb) + "y\nMo\n";
  const Case cases[] = {
      {"a named pipe (FIFO)", "Operation not supported", false, new_one, "TEST.S01", 2},
      {"a character device", "Operation not supported", false, new_one, "TEST.S01", 2},
      {"a folder", "Is a directory", false, new_one, "TEST.S01", 2},
      {"a socket", "No such device or address", false, new_one, "TEST.S01", 2},
      {"a named pipe (FIFO)", "Operation not supported", true, replace_1, "TEST.S01", 1},
      {"a folder", "Is a directory", true, add_2, "TEST.S02", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + (c.existing ? " in an existing experiment" : ""));
    // (A device node of its own only root may make.)
    if (std::string(c.kind) == "a character device" && ::geteuid() != 0) continue;
    for (const char* f : {"TEST.EXP", "TEST.LST", "TEST.S01", "TEST.S02", "TEST.M01"})
      fs::remove_all(dir.path() / f);
    if (c.existing) existing_experiment();
    if (c.existing && std::string(c.file) == "TEST.S01") fs::remove(dir.path() / c.file);
    const std::string name = (dir.path() / c.file).string();
    ASSERT_TRUE(testsupport::make_no_file(name, c.kind));
    const testsupport::Node node = testsupport::node_at(name);
    const std::string exp = c.existing ? read_file(dir.path() / "TEST.EXP") : "";
    // (Run without the fixture's read of the reflection file afterwards, which a FIFO would hold up.)
    const testsupport::RunResult r =
        testsupport::run(KESTRAVO_PROGRAM, {"TEST"}, c.input, dir.path(), {}, 30);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    const std::string refusal = " Cannot write " + std::string(c.file) + ": " + c.cause + "\n " + c.file +
                                " is " + c.kind + ", not a file; it stays as it is\n";
    const std::size_t at = r.out.find(refusal);
    ASSERT_NE(at, std::string::npos) << r.out;
    std::size_t prompts = 0;
    for (std::size_t p = r.out.find(" >"); p < at; p = r.out.find(" >", p + 1)) ++prompts;
    EXPECT_EQ(prompts, static_cast<std::size_t>(c.prompts)) << r.out;
    for (const char* asked : {"instrument", "data file", "UB(1,1)", "radiation"})
      EXPECT_FALSE(has(r.out, asked)) << asked << "\n" << r.out;
    EXPECT_FALSE(has(r.out, "(error")) << r.out;
    EXPECT_TRUE(testsupport::node_at(name) == node);
    // The listing's part ends with the message that stopped the run, as the terminal does (a socket is
    // bad input as a FIFO or a folder is, no output that failed).
    const std::string last = c.existing ? refusal : refusal + " The new experiment - TEST - was not kept.\n";
    EXPECT_TRUE(r.out.ends_with(last)) << r.out;
    EXPECT_TRUE(read_file(dir.path() / "TEST.LST").ends_with(last)) << read_file(dir.path() / "TEST.LST");
    if (c.existing) {
      EXPECT_EQ(read_file(dir.path() / "TEST.EXP"), exp);
      EXPECT_EQ(experiment_files(), std::vector<std::string>{"TEST.EXP"});
    } else {
      EXPECT_EQ(experiment_files(), std::vector<std::string>{});
    }
  }
}

// Numbers of the experiment file that become counts and indices: out of range, a clear stop (status 1)
// before anything of the histogram is changed, instead of a question no answer satisfies or an index
// outside the phase table.
TEST_F(Kestravo, RecordsOutOfRangeStopTheImport) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> changed;
    std::string input;
    std::string message;
  };
  const Case cases[] = {
      {"instrument count -1", {{"INST  NINSTS", "   -1"}}, "N\n1\nY\nN\n/\n",
       " *** ERROR - The record \"INST  NINSTS\" gives -1 instruments; 0 to 99 are possible ***"},
      {"instrument count 100", {{"INST  NINSTS", "  100"}}, "N\n",
       " *** ERROR - The record \"INST  NINSTS\" gives 100 instruments; 0 to 99 are possible ***"},
      {"instrument of the histogram 0", {{"HST  1  INST", "    0"}}, "y\n",
       " *** ERROR - The record \"HST  1  INST\" names instrument 0; 1 to 99 are possible ***"},
      {"every phase type -1",
       {{" EXPR NPHAS ", "   -1   -1   -1   -1   -1   -1   -1   -1   -1"}},
       "y\nI\nQuartz\n",
       " *** ERROR - The record \" EXPR NPHAS \" gives the type -1 to phase 1; 0 to 3 (phase 1: 0 to 4) are "
       "possible ***"},
      {"macromolecular phase 2",
       {{" EXPR NPHAS ", "    1    4    0    0    0    0    0    0    0"}},
       "y\n",
       " *** ERROR - The record \" EXPR NPHAS \" gives the type 4 to phase 2; 0 to 3 (phase 1: 0 to 4) are "
       "possible ***"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    existing_experiment("refl.dat", c.changed);
    const std::string old_s01 = read_file(dir.path() / "TEST.S01");
    const Outcome r = run(c.input);
    EXPECT_EQ(r.result.status, 1) << r.result.out << r.result.err;
    EXPECT_TRUE(has(r.result.out, c.message)) << r.result.out;
    EXPECT_EQ(r.s01, old_s01);
    EXPECT_EQ(r.exp.at("HST  1 NREFM"), "  500");
  }
}

// A typed wavelength that is not a usable number is asked again (each time on a new line); the end of
// the input then ends the run with status 1.
TEST_F(Kestravo, UnusableLambdaIsAskedAgain) {
  existing_experiment();
  const std::string head = "y\nX\n" + std::string(kUb) + "y\nOther\nN\n";
  const Outcome good = run(head + "0\n-1.5\n1E39\n-0\n1E-30\n1.2\n");
  EXPECT_EQ(good.result.status, 0) << good.result.out << good.result.err;
  std::size_t refusals = 0;
  for (std::size_t at = good.result.out.find("Lambda must be"); at != std::string::npos;
       at = good.result.out.find("Lambda must be", at + 1))
    ++refusals;
  // 1E39 is no float at all: the terminal reader refuses it before the range check sees it.
  EXPECT_EQ(refusals, 4u) << good.result.out;
  const std::size_t bad = good.result.out.find("Error in the string:");
  ASSERT_NE(bad, std::string::npos) << good.result.out;
  EXPECT_EQ(good.result.out.find(" 1E39", bad), good.result.out.find("\n", bad) + 1) << good.result.out;
  EXPECT_EQ(good.exp.at("HST  1LAMBDA"), "  1.200000  0.000000  0.000000");

  existing_experiment();
  const std::string old_s01 = read_file(dir.path() / "TEST.S01");
  const Outcome ended = run(head + "0\n");
  EXPECT_EQ(ended.result.status, 1) << ended.result.out << ended.result.err;
  EXPECT_EQ(ended.s01, old_s01);
}

// Form-factor points read from a file must be finite: reading ends before a "nan" or "inf" line with a
// message, and the points taken sort and list (a NaN among them made the sort run for ever).
TEST_F(Kestravo, FormFactorPointsThatAreNotNumbersEndTheFile) {
  for (const char* bad : {"nan 12.5", "0.1 inf", "-INFINITY 3", "0.1 NaN"}) {
    SCOPED_TRACE(bad);
    existing_experiment();
    write_file(dir.path() / "FF.DAT", std::string("0.0 14.0\n") + bad + "\n0.2 10.1\n");
    const Outcome r = run("y\nF\nF\nR\nSI\nR\nFF.DAT\nE\nI\n0.6 4.1\nL\nX\nX\nX\nX\nX\n" +
                          std::string(kUb) + "y\nMo\n");
    EXPECT_EQ(r.result.status, 0) << r.result.out << r.result.err;
    const std::string& out = r.result.out;
    EXPECT_TRUE(has(out, " *** Line 2 of FF.DAT holds a value that is not a finite number - the points end "
                         "before it ***"))
        << out;
    EXPECT_TRUE(has(out, "  1 points in file."));
    EXPECT_TRUE(has(out, "  1           0.0000          14.0000\n  2           0.6000           4.1000\n"))
        << out;
  }
}

// A data file or form-factor file that is there but cannot be read (its open fails with EACCES) is
// named with the error before the name is asked again, never called missing; the same name given again
// then opens, and the run ends as a clean one does.
TEST_F(Kestravo, FileThatCannotBeOpenedIsNamedBeforeItIsAskedAgain) {
  if (testsupport::tool_path("strace").empty()) GTEST_SKIP() << "strace is not installed";
  struct Case {
    const char* file;
    std::string input;
    std::string said;
  };
  const Case cases[] = {
      {"refl.dat", "y\nrefl.dat\ny\nX\n" + std::string(kUb) + "y\nMo\n",
       " There are problems with refl.dat\n Cannot read refl.dat: Permission denied\n"
       " ***** A new file name is needed *****\n"},
      {"FF.DAT",
       "y\nF\nF\nR\nSI\nR\nFF.DAT\nFF.DAT\nE\nI\n0.6 4.1\nL\nX\nX\nX\nX\nX\n" + std::string(kUb) + "y\nMo\n",
       " Cannot read FF.DAT: Permission denied\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    existing_experiment();
    write_file(dir.path() / "FF.DAT", "0.0 14.0\n0.1 12.5\n0.2 10.1\n");
    const std::vector<int> opens = testsupport::traced_calls("openat", "\"" + std::string(c.file) + "\"",
                                                             KESTRAVO_PROGRAM, {"TEST"}, c.input, dir.path());
    ASSERT_FALSE(opens.empty());
    existing_experiment();
    const testsupport::RunResult r = testsupport::run_injected(
        "openat", opens.front(), "error=EACCES", KESTRAVO_PROGRAM, {"TEST"}, c.input, dir.path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, c.said)) << r.out;
    EXPECT_FALSE(has(r.out, "does not exist")) << r.out;
  }
}

// A file that KESTRAVO asks for and that is a link leading nowhere, or a loop of links, is named with the
// reason and never called missing: the data file and a form-factor file are then asked for again (the
// next name, a file, goes on to a clean end), an experiment to copy a phase from is passed over. (The
// instrument file's links: InstrumentFileThatCannotBeReadIsNamedAndEndsTheRun.)
TEST_F(Kestravo, LinkThatLeadsNowhereIsNamedWithTheReason) {
  const std::string ub = std::string(kUb) + "y\nMo\n";
  struct Question {
    const char* file;     // the name given first, made a link
    std::string input;    // then a file that is there
    std::string said;     // after the line naming the file and the reason
  };
  const Question questions[] = {
      {"refl.dat", "y\nrefl.dat\ndata.dat\ny\nX\n" + ub, " ***** A new file name is needed *****\n"},
      {"FF.DAT", "y\nF\nF\nR\nSI\nR\nFF.DAT\nFF2.DAT\nE\nI\n0.6 4.1\nL\nX\nX\nX\nX\nX\n" + ub,
       " Reading from data file: FF2.DAT"},
      {"OTHER.EXP", "y\nR\nOTHER.EXP\nX\n" + ub, " Enter phase edit command"},
  };
  const struct Link {
    const char* what;
    const char* leads_to;  // "" for the link's own name
    const char* reason;
  } links[] = {{"dangling link", "gone", "No such file or directory"},
               {"link to itself", "", "Too many levels of symbolic links"}};
  for (const Question& q : questions) {
    for (const Link& l : links) {
      SCOPED_TRACE(std::string(q.file) + ", " + l.what);
      existing_experiment();
      fs::remove(dir.path() / "refl.dat");
      write_file(dir.path() / "refl.dat", kData);
      write_file(dir.path() / "data.dat", kData);
      write_file(dir.path() / "FF2.DAT", "0.0 14.0\n0.1 12.5\n0.2 10.1\n");
      fs::remove(dir.path() / q.file);
      fs::create_symlink(*l.leads_to ? l.leads_to : q.file, dir.path() / q.file);
      const testsupport::RunResult r = run(q.input).result;
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      const std::string named = " Cannot read " + std::string(q.file) + ": " + l.reason + "\n";
      const std::size_t at = r.out.find(named);
      ASSERT_NE(at, std::string::npos) << r.out;
      EXPECT_NE(r.out.find(q.said, at), std::string::npos) << r.out;
      EXPECT_FALSE(has(r.out, "does not exist")) << r.out;
      EXPECT_TRUE(fs::is_symlink(dir.path() / q.file));
    }
  }
}

// A read or a seek of the data file or a read of the instrument file that fails is no end of either:
// the run ends with status 1 and a line naming the file and the error, and keeps no new experiment. (A
// failed first read of the data file names it too, and asks for another; the answers then run out.) The
// data file is larger than one block of reading, so that the count of its reflections and the import
// each read it.
TEST_F(Kestravo, FailedReadOrSeekOfTheInputFilesNamesThem) {
  if (testsupport::tool_path("strace").empty()) GTEST_SKIP() << "strace is not installed";
  std::string data;
  for (int i = 0; i < 4000; ++i) data += "   1   0   0 1234.50   12.30\n";
  data += "   0   0   0\n";
  write_file(dir.path() / "refl.dat", data);
  const std::string input = std::string(kNewExperiment) + kUb + "y\nMo\n";
  struct Case {
    const char* call;
    const char* file;
  };
  const Case cases[] = {{"read", "refl.dat"}, {"lseek", "refl.dat"}, {"read", "p3.ins"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " " + c.file);
    const std::vector<int> calls =
        testsupport::traced_calls(c.call, std::string(c.file) + ">", KESTRAVO_PROGRAM, {"TEST"}, input, dir.path());
    ASSERT_FALSE(calls.empty());
    for (const int nth : calls) {
      SCOPED_TRACE(nth);
      for (const char* f : {"TEST.EXP", "TEST.LST", "TEST.S01"}) fs::remove(dir.path() / f);
      const testsupport::RunResult r =
          testsupport::run_injected(c.call, nth, "error=EIO", KESTRAVO_PROGRAM, {"TEST"}, input, dir.path());
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_TRUE(has(r.out, " Cannot read " + std::string(c.file) + ": Input/output error\n")) << r.out;
      EXPECT_FALSE(fs::exists(dir.path() / "TEST.EXP"));
      EXPECT_FALSE(fs::exists(dir.path() / "TEST.S01"));
    }
  }
}

TEST_F(Kestravo, MissingAxisSenseIsReported) {
  write_file(dir.path() / "p3.ins",
             keyed_file({rec("INS   OMGR  ", "         1"), rec("INS   PHIR  ", "        -1")}));
  const Outcome r = run(std::string(kNewExperiment) + kUb + "y\nMo\n");
  EXPECT_EQ(r.result.status, 1);
  EXPECT_EQ(r.result.err, "");
  EXPECT_TRUE(has(r.result.out,
                  " *** ERROR - The instrument record \"INST 1CHIR  \" (sense of an axis) is missing ***"))
      << r.result.out;
  EXPECT_FALSE(has(r.result.out, "Enter the orientation matrix"));
  EXPECT_EQ(r.exp.count(" EXPR  NHST "), 0u);
}

TEST_F(Kestravo, UnreadableRecordEndsTheListWithAWarning) {
  write_file(dir.path() / "refl.dat",
             "   1   0   0   10.00    1.00\n  x1   0   0   10.00    1.00\n   2   0   0    5.00    1.00\n");
  const Outcome r = run(std::string(kNewExperiment) + kUb + "y\nMo\n");
  EXPECT_EQ(r.result.status, 0) << r.result.out;
  EXPECT_TRUE(has(r.result.out,
                  " **** WARNING ***** Line     2 of the data file cannot be read; the list ends there with  "
                  "   1 reflections"))
      << r.result.out;
  std::map<std::string, std::string> exp = r.exp;
  EXPECT_EQ(exp["HST  1 NREF "], "    1");
  EXPECT_EQ(r.s01.size(), 36u * 4u);
  EXPECT_TRUE(has(r.result.out, " <sigma(I)>/<I> =  0.100"));
}

TEST_F(Kestravo, MoreThan99999ReflectionsAreRefused) {
  std::string big;
  big.reserve(100000 * 29);
  for (int i = 0; i < 100000; ++i) big += "   1   1   1   10.00    1.00\n";
  write_file(dir.path() / "refl.dat", big);
  const Outcome r = run(std::string(kNewExperiment) + kUb + "y\nMo\n");
  EXPECT_EQ(r.result.status, 1);
  EXPECT_TRUE(
      has(r.result.out,
          " *** ERROR - The data file holds more than 99999 reflections: too many for one histogram ***"))
      << r.result.out.substr(0, 2000);
  EXPECT_FALSE(has(r.result.out, "Enter phase edit command"));
  EXPECT_EQ(r.exp.count(" EXPR  NHST "), 0u);
  EXPECT_FALSE(fs::exists(dir.path() / "TEST.S01"));
}

// With a new instrument registered in this run, the phase editor can still open another experiment
// and copy a phase from it, with the columns a copy must not carry blanked.
TEST_F(Kestravo, CopyPhaseAfterRegisteringAnInstrument) {
  write_file(
      dir.path() / "OTHER.EXP",
      keyed_file(
          {rec("     VERSION", "    6     Sat Dec 12 10:00:00 2026"), rec("      DESCR ", "  Quartz study"),
           rec(" EXPR NPHAS ", "    1    0    0    0    0    0    0    0    0"),
           rec("CRS1    PNAM", "  Quartz"), rec("CRS1   NATOM", "    1"), rec("CRS1  SG SYM", "  P 32 2 1"),
           rec("CRS1  ABC   ", "  4.913000  4.913000  5.405000KEEPNOTHINtail"),
           rec("CRS1  ANGLES", "   90.0000   90.0000  120.0000"),
           rec("CRS1  AT  1A", "  SI      0.46970   0.00000   0.33333   1.00000SI1"),
           rec("CRS1  AT  1B", std::string(63, '0') + "XYZok"),
           rec("CRS1  AT  1M", std::string(31, 'm') + "QQrest"), rec("CRS1  EXTSN ", "1234567890abc"),
           rec("CRS11 OTHER ", "crystal 1 record"), rec("ZZZZZZZZZZZZ", "  Last EXP file record")}));
  const std::string input =
      "y\nTest experiment\np3.ins\nrefl.dat\ny\nR\nOTHER.EXP\n1\nX\n" + std::string(kUb) + "y\nMo\n";
  const Outcome r = run(input, {std::string("zelm=") + SOURCE_DIR});
  EXPECT_EQ(r.result.status, 0) << r.result.out << r.result.err;
  const std::string& out = r.result.out;
  EXPECT_TRUE(has(out, " Input experiment title is:\n  Quartz study")) << out;
  EXPECT_TRUE(has(out, " Phase name of copied phase:\n   Quartz"));
  EXPECT_TRUE(has(out, " Copied records:\nCRS1    PNAM  Quartz"));
  std::map<std::string, std::string> exp = r.exp;
  EXPECT_EQ(exp["CRS1    PNAM"], "  Quartz");
  EXPECT_EQ(exp["CRS1  ABC   "], "  4.913000  4.913000  5.405000          tail");
  EXPECT_EQ(exp["CRS1  AT  1A"], "  SI      0.46970   0.00000   0.33333   1.00000SI1");
  EXPECT_EQ(exp["CRS1  AT  1B"], std::string(63, '0') + "   ok");
  EXPECT_EQ(exp["CRS1  AT  1M"], std::string(31, 'm') + "  rest");
  EXPECT_EQ(exp["CRS1  EXTSN "], "1234567   abc");
  EXPECT_EQ(exp.count("CRS11 OTHER "), 0u);
  EXPECT_EQ(exp[" EXPR NPHAS "], "    1    0    0    0    0    0    0    0    0");
  EXPECT_EQ(exp.count(" EXPR  NATYP"), 1u);
  EXPECT_EQ(exp["INST 1  IFIL"], "  p3.ins");
}

// A form-factor plot copied to the PostScript printer file "Form Factor.PS" (the editors' fixed base
// name, blank included): the terminal names that file once, and the file is complete - trailer and page
// count - and renders, whether the run ends normally or input ends at a later question.
TEST_F(Kestravo, FormFactorPlotHardcopyIsCompleteAndNamed) {
  const std::string plot =
      "y\nTest experiment\np3.ins\nrefl.dat\ny\n"
      "I\nSilicon\nF d -3 m\n5.431\n"       // one phase
      "F\nC\nSI 8\n\n"                     // its composition
      "F\nR\nSI\nP\nZ\nB\n\nX\nX\nX\nX\n";  // plot the X-ray form factor of Si, no second plot
  struct Case {
    const char* what;
    std::string rest;
    int status;
  };
  const Case cases[] = {{"normal end", std::string(kUb) + "y\nMo\n", 0}, {"input ends", "", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* f : {"TEST.EXP", "TEST.LST", "TEST.S01", "Form Factor.PS"}) fs::remove(dir.path() / f);
    const Outcome r = run(plot + c.rest, {std::string("zelm=") + SOURCE_DIR});
    EXPECT_EQ(r.result.status, c.status) << r.result.out << r.result.err;
    const std::string& out = r.result.out;
    std::size_t named = 0;
    for (std::size_t at = out.find(" Plot written to "); at != std::string::npos;
         at = out.find(" Plot written to ", at + 1)) {
      ++named;
    }
    EXPECT_EQ(named, 1u) << out;
    EXPECT_TRUE(has(out, " Plot written to Form Factor.PS\n")) << out;
    const fs::path ps = dir.path() / "Form Factor.PS";
    ASSERT_TRUE(fs::exists(ps));
    const std::string text = read_file(ps);
    EXPECT_TRUE(text.ends_with("\nshowpage\n%%Trailer\n%%Pages: 1\n")) << text.substr(text.size() > 80 ? text.size() - 80 : 0);
    EXPECT_FALSE(fs::exists(dir.path() / "PLOTFL.TMP"));
    if (testsupport::tool_path("gs").empty()) continue;
    const testsupport::Rendered g = testsupport::render(ps.string());
    EXPECT_EQ(g.status, 0) << g.log;
    EXPECT_EQ(g.pages, 1) << g.log;
    EXPECT_EQ(g.stack_left, 0) << g.log;
    EXPECT_EQ(g.log.find("Error"), std::string::npos) << g.log;
  }
}

#ifdef DARVILO_PROGRAM
// The powder preparation program still prepares the powder histogram of an experiment into which a
// single-crystal histogram was imported, and leaves the single-crystal histogram alone.
TEST_F(Kestravo, DarviloPreparesThePowderHistogramBesideIt) {
  write_file(dir.path() / "TEST.EXP",
             keyed_file({rec("     VERSION", "    6     Sat Dec 12 10:00:00 2026"),
                         rec("      DESCR ", "  Powder and crystal"),
                         rec(" EXPR NPHAS ", "    1    0    0    0    0    0    0    0    0"),
                         rec("CRS1    PNAM", "  Silicon"),
                         rec("CRS1   NATOM", "    0"),
                         rec("CRS1  SG SYM", "  F d -3 m"),
                         rec("CRS1  ABC   ", "  5.431000  5.431000  5.431000    N    0"),
                         rec("CRS1  ANGLES", "   90.0000   90.0000   90.0000"),
                         rec(" EXPR  NHST ", "    1"),
                         rec(" EXPR  HTYP1", "  PXC "),
                         rec("HST  1 NPHAS", "    1    0    0    0    0    0    0    0    0"),
                         rec("HST  1  HFIL", "  raw.dat"),
                         rec("HST  1 BANK ", "    1"),
                         rec("HST  1 CHANS", "         0         1"),
                         rec("HST  1 NEXC ", "    1"),
                         rec("HST  1EXC  1", "     29.00    180.00"),
                         rec("HST  1I ITYP", "    0      10.0     150.0"),
                         rec("HST  1 ICONS", "  1.540600  0.000000  0.000000"),
                         rec("HST  1 NREF ", "    0    1.0000"),
                         rec("HST  1PRCF1 ", "    2    6   0.01000"),
                         rec("HST  1PRCF11", "   0.100000E+01   0.000000E+00   0.100000E+01   0.100000E+01"),
                         rec("HST  1PRCF12", "   0.000000E+00   0.000000E+00   0.000000E+00   0.000000E+00"),
                         rec("ZZZZZZZZZZZZ", "  Last EXP file record")}));
  // 200 points from 20 degrees in steps of 0.05, five (intensity, sigma) pairs a record.
  std::string raw = "Silicon test pattern\nBANK 1 200 40 CONS 2000.0 5.0 0 0 ESD\n";
  for (int r = 0; r < 40; ++r)
    raw += "   100.0    10.0   100.0    10.0   100.0    10.0   100.0    10.0   100.0    10.0\n";
  write_file(dir.path() / "raw.dat", raw);

  const Outcome k = run("p3.ins\nrefl.dat\ny\nX\n" + std::string(kUb) + "y\nMo\n");
  ASSERT_EQ(k.result.status, 0) << k.result.out << k.result.err;
  std::map<std::string, std::string> before = k.exp;
  EXPECT_EQ(before[" EXPR  HTYP1"], "  PXC  SXC");
  EXPECT_EQ(before["HST  2 NREF "], "    3");
  const std::string s02 = read_file(dir.path() / "TEST.S02");
  expect_reflection_file(s02, 0.71073f);

  const testsupport::RunResult d = testsupport::run(DARVILO_PROGRAM, {"TEST"}, "", dir.path(), {}, 60);
  EXPECT_EQ(d.status, 0) << d.out << d.err;
  EXPECT_EQ(d.err, "STOP DARVILO terminated successfully statement executed\n");
  std::map<std::string, std::string> after = records(dir.path() / "TEST.EXP");
  EXPECT_EQ(after[" EXPR  HTYP1"], "  PXC  SXC");  // the powder histogram finished, the crystal untouched
  EXPECT_TRUE(after.count("HST  1 TRNGE"));
  EXPECT_NE(after["HST  1 NREF "].substr(0, 5), "    0");
  EXPECT_TRUE(fs::exists(dir.path() / "TEST.P01"));
  EXPECT_TRUE(fs::exists(dir.path() / "TEST.R01"));
  EXPECT_EQ(read_file(dir.path() / "TEST.S02"), s02);
  for (const auto& [key, value] : before) {
    if (key.rfind("HST  2", 0) == 0) {
      EXPECT_EQ(after[key], value) << key;
    }
  }
}
#endif  // DARVILO_PROGRAM

// Adding histogram 2 writes its type code and the count as two records. A run killed on entry to the
// write of either leaves every counted histogram with its code (the old count, or the new one complete);
// the same answers then add histogram 2 once, as a clean run does.
TEST_F(Kestravo, KilledBetweenTheTypeCodesAndTheCountLeavesNoUntypedHistogram) {
  if (testsupport::tool_path("strace").empty()) GTEST_SKIP() << "strace is not installed";
  const std::string input = "n\n\nrefl.dat\ny\nX\n" + std::string(kUb) + "y\nMo\n";
  const auto fresh = [&] {
    for (const char* f : {"TEST.EXP", "TEST.LST", "TEST.S01", "TEST.S02", "TEST.M01"})
      fs::remove(dir.path() / f);
    existing_experiment();
  };
  std::vector<int> writes;
  for (const char* key : {"\" EXPR  NHST ", "\" EXPR  HTYP1"}) {
    fresh();  // each traced run adds histogram 2
    const std::vector<int> found =
        testsupport::traced_calls("pwrite64", key, KESTRAVO_PROGRAM, {"TEST"}, input, dir.path());
    ASSERT_EQ(found.size(), 1u) << key;
    writes.push_back(found.front());
  }
  for (const int nth : writes) {
    SCOPED_TRACE(nth);
    fresh();
    const testsupport::RunResult killed = testsupport::run_injected(
        "pwrite64", nth, "error=EIO:signal=KILL", KESTRAVO_PROGRAM, {"TEST"}, input, dir.path());
    EXPECT_EQ(killed.status, 128 + 9) << killed.out;
    std::map<std::string, std::string> left = records(dir.path() / "TEST.EXP");
    const std::string count = left[" EXPR  NHST "];
    ASSERT_TRUE(count == "    1" || count == "    2") << count;
    // Codes of 4 characters and a blank each, after 2 blanks: histogram n has its code at 2 + 5 (n - 1).
    const std::size_t last = 2 + 5 * static_cast<std::size_t>(std::stoi(count) - 1);
    EXPECT_GT(left[" EXPR  HTYP1"].size(), last) << left[" EXPR  HTYP1"];

    const Outcome again = run(input);
    EXPECT_EQ(again.result.status, 0) << again.result.out << again.result.err;
    EXPECT_EQ(again.exp.at(" EXPR  NHST "), "    2");
    EXPECT_EQ(again.exp.at(" EXPR  HTYP1"), "  SXC* SXC");
    EXPECT_TRUE(fs::exists(dir.path() / "TEST.S02"));
    EXPECT_FALSE(fs::exists(dir.path() / "TEST.S03"));
    EXPECT_EQ(again.exp.count("HST  3  INST"), 0u);
  }
}

// Another program holds the experiment: the import stops before it changes or creates anything.
TEST_F(Kestravo, ExperimentInUseIsLeftAlone) {
  for (const bool existing : {true, false}) {
    SCOPED_TRACE(existing ? "existing experiment" : "new experiment");
    for (const char* f : {"TEST.EXP", "TEST.LST", "TEST.S01", "TEST.M01"}) fs::remove(dir.path() / f);
    if (existing) existing_experiment();
    const std::string before = existing ? read_file(dir.path() / "TEST.EXP") : "";
    runtime::ExperimentLock other;
    ASSERT_EQ(other.take((dir.path() / "TEST.EXP").string(), runtime::ExperimentUse::read), 0);
    const Outcome r = run(existing ? "y\nX\n" + std::string(kUb) + "y\nMo\n"
                                   : std::string(kNewExperiment) + kUb + "y\nMo\n");
    EXPECT_EQ(r.result.status, 1);
    EXPECT_EQ(r.result.out, " The experiment TEST is in use by another program\n");
    EXPECT_EQ(r.result.err, "");
    if (existing) {
      EXPECT_EQ(read_file(dir.path() / "TEST.EXP"), before);
    }
    EXPECT_EQ(experiment_files(),
              existing ? std::vector<std::string>{"TEST.EXP"} : std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(dir.path() / "TEST.LCK"));  // the other program's
    EXPECT_FALSE(fs::exists(dir.path() / "TEST.LST"));
  }
}

// An instrument file that is there but cannot be read (a folder, a file without read permission, a link
// that leads nowhere or to itself) or holds nothing (an empty file, a device that gives nothing) is
// named with the reason, never called missing, and ends the run as a failed open does: the answers
// after its name are taken for no other question, and no new experiment is kept. The runs without read
// permission are made by an unprivileged user when the tests run as the superuser; the device (a
// private null device) is made only by the superuser.
TEST_F(Kestravo, InstrumentFileThatCannotBeReadIsNamedAndEndsTheRun) {
  const bool root = ::geteuid() == 0;
  struct Case {
    std::string what;
    const char* reason;
  };
  std::vector<Case> cases = {{"folder", "Is a directory"},
                             {"no read permission", "Permission denied"},
                             {"dangling link", "No such file or directory"},
                             {"link to itself", "Too many levels of symbolic links"},
                             {"empty file", "the file is empty"}};
  if (root) cases.push_back({"null device", "the file is empty"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* f : {"TEST.EXP", "TEST.LST", "p3.ins"}) fs::remove_all(dir.path() / f);
    const std::string input = std::string(kNewExperiment) + kUb + "y\nMo\n";
    const fs::path ins = dir.path() / "p3.ins";
    testsupport::RunResult r;
    if (c.what == "folder") {
      fs::create_directory(ins);
      r = run(input).result;
    } else if (c.what == "dangling link") {
      fs::create_symlink("gone.ins", ins);
      r = run(input).result;
    } else if (c.what == "link to itself") {
      fs::create_symlink("p3.ins", ins);
      r = run(input).result;
    } else if (c.what == "empty file") {
      write_file(ins, "");
      r = run(input).result;
    } else if (c.what == "null device") {
      ASSERT_EQ(::mknod(ins.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
      r = run(input).result;
    } else {
      if (root && !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "no setpriv to run as another user";
      write_file(dir.path() / "p3.ins", keyed_file(kInstrument));
      fs::permissions(dir.path() / "p3.ins", fs::perms::owner_write);
      if (root) {
        for (const char* name : {".", "p3.ins", "refl.dat"}) ASSERT_EQ(::chown(name, 65534, 65534), 0);
        r = testsupport::run("/usr/bin/setpriv",
                             {"--reuid=65534", "--regid=65534", "--clear-groups", KESTRAVO_PROGRAM, "TEST"},
                             input, dir.path(), {}, 30);
      } else {
        r = run(input).result;
      }
    }
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(has(r.out, " Cannot read p3.ins: " + std::string(c.reason) + "\n")) << r.out;
    EXPECT_FALSE(has(r.out, "The file was not found")) << r.out;
    // The data file's name was never asked for, nor taken for the instrument file's.
    EXPECT_FALSE(has(r.out, "single crystal data file")) << r.out;
    EXPECT_FALSE(has(r.out, "refl.dat")) << r.out;
    EXPECT_EQ(experiment_files(), std::vector<std::string>{});
  }
}

// A reflection file that the run is to replace and that the user may not write (read-only, in a folder the
// user may write) is named with the cause once the histogram is chosen, before the experiment changes:
// no new experiment is kept and the file stays as it was. Run by an unprivileged user when the tests run
// as the superuser (who passes permission checks).
TEST_F(Kestravo, ReflectionFileTheUserMayNotWriteIsRefusedBeforeTheExperimentChanges) {
  const bool root = ::geteuid() == 0;
  if (root && !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "no setpriv to run as another user";
  for (const char* f : {"TEST.EXP", "TEST.LST", "TEST.S01"}) fs::remove(dir.path() / f);
  write_file(dir.path() / "TEST.S01", "kept\n");
  fs::permissions(dir.path() / "TEST.S01", fs::perms(0444));
  const std::string input = std::string(kNewExperiment) + kUb + "y\nMo\n";
  testsupport::RunResult r;
  if (root) {
    for (const auto& e : fs::directory_iterator(dir.path())) ASSERT_EQ(::chown(e.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
    r = testsupport::run("/usr/bin/setpriv",
                         {"--reuid=65534", "--regid=65534", "--clear-groups", KESTRAVO_PROGRAM, "TEST"}, input,
                         dir.path(), {}, 30);
  } else {
    r = run(input).result;
  }
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(has(r.out, " Cannot write TEST.S01: Permission denied\n")) << r.out;
  EXPECT_FALSE(has(r.out, "single crystal data file")) << r.out;
  EXPECT_EQ(experiment_files(), std::vector<std::string>{});
  EXPECT_EQ(read_file(dir.path() / "TEST.S01"), "kept\n");
}

// An instrument or data file that is a FIFO is read once as a stream of lines, as a raw data file is:
// the import goes on with what its writer gave (the data file is read more than once, from a copy), and
// the FIFO stays a FIFO.
TEST_F(Kestravo, InputFilesThatAreFifosAreReadAsStreams) {
  for (const char* file : {"p3.ins", "refl.dat"}) {
    SCOPED_TRACE(file);
    for (const char* f : {"TEST.EXP", "TEST.LST", "TEST.S01"}) fs::remove(dir.path() / f);
    const fs::path fifo = dir.path() / file;
    const std::string content = read_file(fifo);
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      const int fd = ::open(fifo.c_str(), O_WRONLY);
      const bool written =
          fd >= 0 && ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
      ::_exit(written ? 0 : 1);
    }
    const Outcome r = run(std::string(kNewExperiment) + kUb + "y\nMo\n");
    // A run that never opened the FIFO lets the writer go here.
    const int unblock = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    int status = 0;
    EXPECT_EQ(::waitpid(writer, &status, 0), writer);
    if (unblock >= 0) ::close(unblock);
    EXPECT_EQ(r.result.status, 0) << r.result.out << r.result.err;
    EXPECT_FALSE(has(r.result.out, "The file was not found")) << r.result.out;
    EXPECT_EQ(r.exp.count("INST 1CHIR  ") ? r.exp.at("INST 1CHIR  ") : "", "        -1");
    EXPECT_EQ(r.exp.count("HST  1 NREF ") ? r.exp.at("HST  1 NREF ") : "", "    3");
    expect_reflection_file(r.s01, 0.71073f);
    struct stat st {};
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    fs::remove(fifo);
    write_file(fifo, content);
  }
}

}  // namespace

#endif  // KESTRAVO_PROGRAM

// The folder cannot be made durable after a new file has taken its name (its sync fails after the
// rename of the reflection file or of the new experiment): the file is in place, the experiment names it
// as any, and the run says that it is in place but may not survive a crash of the system, status 1.
// Nothing says that the experiment or the histogram is not kept (the listing the run made goes, as any
// listing of a run that ends unfinished).
TEST_F(Kestravo, FileInPlaceWhoseFolderIsNotDurableIsSaidAsSuch) {
  if (testsupport::tool_path("strace").empty()) GTEST_SKIP() << "strace is not installed";
  struct Case {
    const char* what;
    bool existing;
    std::string input;
    const char* renamed;  // the file whose rename the failed sync follows
    std::string said;
    const char* count;  // the record that counts the new histogram's reflections
  };
  const std::string in_place = " is in place, but may not survive a crash of the system\n";
  const Case cases[] = {
      {"new experiment, after its reflection file", false, std::string(kNewExperiment) + kUb + "y\nMo\n", "TEST.S01",
       " Cannot sync the folder of TEST.S01: Input/output error\n The file TEST.S01" + in_place, "HST  1 NREF "},
      {"new experiment, after its own name", false, std::string(kNewExperiment) + kUb + "y\nMo\n", "TEST.EXP",
       " Cannot sync the folder of TEST.EXP: Input/output error\n"
       " The new experiment TEST.EXP is created, but may not survive a crash of the system\n",
       "HST  1 NREF "},
      {"appending histogram 2", true, "n\n\nrefl.dat\ny\nX\n" + std::string(kUb) + "y\nMo\n", "TEST.S02",
       " Cannot sync the folder of TEST.S02: Input/output error\n The file TEST.S02" + in_place, "HST  2 NREF "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto set_up = [&] {
      for (const char* f : {"TEST.EXP", "TEST.LST", "TEST.S01", "TEST.S02", "TEST.M01"}) fs::remove_all(dir.path() / f);
      if (c.existing) existing_experiment();
    };
    set_up();
    const int nth = testsupport::folder_sync_after_rename(c.renamed, KESTRAVO_PROGRAM, {"TEST"}, c.input, dir.path());
    ASSERT_GT(nth, 0);
    set_up();
    const testsupport::RunResult r =
        testsupport::run_injected("fsync", nth, "error=EIO", KESTRAVO_PROGRAM, {"TEST"}, c.input, dir.path());
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(has(r.out, c.said)) << r.out;
    // The listing the run made goes with a run that ends unfinished, and says so; nothing else.
    const std::string listing_gone = " TEST.LST, made by this run, is not kept\n";
    std::string rest = r.out;
    ASSERT_TRUE(has(rest, listing_gone)) << r.out;
    rest.erase(rest.find(listing_gone), listing_gone.size());
    for (const char* denial : {"not kept", "could not", "no histogram is added"})
      EXPECT_FALSE(has(rest, denial)) << r.out;
    const std::map<std::string, std::string> exp = records(dir.path() / "TEST.EXP");
    EXPECT_EQ(exp.at(c.count), "    3");
    const std::string refs = c.existing ? "TEST.S02" : "TEST.S01";
    expect_reflection_file(read_file(dir.path() / refs), 0.71073f);
    EXPECT_EQ(experiment_files(), std::vector<std::string>{"TEST.EXP"});
  }
}

// A first import whose standard output fails after it said that the new experiment was created keeps no
// experiment, and the line that takes the creation back goes to the standard error, beside the
// standard output's failure, since the standard output takes no more lines.
TEST_F(Kestravo, CreationTakenBackOnTheStandardErrorWhenTheStandardOutputFails) {
  if (testsupport::tool_path("strace").empty()) GTEST_SKIP() << "strace is not installed";
  const std::string input = std::string(kNewExperiment) + kUb + "y\nMo\n";
  // The first write of the standard output after the one that said the creation (strace shows the
  // first 32 bytes of a write).
  const std::vector<int> created =
      testsupport::traced_calls("write", "The new experiment - TEST - h", KESTRAVO_PROGRAM, {"TEST"}, input, dir.path());
  ASSERT_EQ(created.size(), 1u);
  for (const char* f : {"TEST.EXP", "TEST.LST", "TEST.S01"}) fs::remove(dir.path() / f);
  const std::vector<int> writes =
      testsupport::traced_calls("write", "write(1<", KESTRAVO_PROGRAM, {"TEST"}, input, dir.path());
  const auto next = std::find_if(writes.begin(), writes.end(), [&](int n) { return n > created.front(); });
  ASSERT_NE(next, writes.end());
  for (const char* f : {"TEST.EXP", "TEST.LST", "TEST.S01"}) fs::remove(dir.path() / f);
  const testsupport::RunResult r =
      testsupport::run_injected("write", *next, "error=EIO", KESTRAVO_PROGRAM, {"TEST"}, input, dir.path());
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(has(r.out, " The new experiment - TEST - has been created.\n")) << r.out;
  EXPECT_FALSE(has(r.out, "was not kept")) << r.out;
  EXPECT_TRUE(has(r.err, " The new experiment - TEST - was not kept.\n Cannot write the standard output: Input/output error\n"))
      << r.err;
  EXPECT_EQ(experiment_files(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(dir.path() / "TEST.S01"));
}
