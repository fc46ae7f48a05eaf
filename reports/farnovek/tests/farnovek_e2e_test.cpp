// FARNOVEK end to end: the real program on the fixture experiment (scripts/gen_farnovek_fixtures.py) in
// a scratch directory, answers on standard input; the terminal lines, the stop text, the exit status,
// the experiment file (only INAME records added), the side files (unchanged) and NAME.cif, read back by
// gemmi and PyCifRW in cif_check.py against the fixture's expectations.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "reports/lsresults/tests/damaged_cmt.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::read_file;

const fs::path kFixture = fs::path(FIXTURE_DIR) / "cift";
const std::vector<std::string> kSideFiles = {"CIFT.CMT", "CIFT.P01", "CIFT.P02", "CIFT.P03", "CIFT.P08",
                                             "CIFT.R01", "CIFT.R02", "CIFT.R03", "CIFT.S04", "CIFT.M05"};
// Diffractometer names for histograms 2, 3, 4, 5 and 8 (1 has one; 6 is marked '*'; 7 holds restraints).
const std::string kNames = "HRPD\nPOLARIS bank 2\n_underscore\n#hash\nit's \"odd\" name\n";

std::map<std::string, std::string> records(const fs::path& p) {
  std::map<std::string, std::string> m;
  for (const std::string& r : testsupport::records_of(read_file(p))) m[r.substr(0, 12)] = r.substr(12);
  return m;
}

class Farnovek : public testing::Test {
 protected:
  // Replaces the value of one record of the scratch experiment (adds the record when missing).
  void set_record(const std::string& key, const std::string& value) {
    std::vector<std::string> lines;
    bool found = false;
    for (const std::string& r : testsupport::records_of(read_file(dir_.path() / "CIFT.EXP"))) {
      if (r.compare(0, 12, key) == 0) {
        lines.push_back(key + value);
        found = true;
      } else if (r.compare(0, 12, "ZZZZZZZZZZZZ") == 0 && !found) {
        lines.push_back(key + value);
        lines.push_back(r);
      } else {
        lines.push_back(r);
      }
    }
    testsupport::write_file(dir_.path() / "CIFT.EXP", testsupport::keyed_file(lines));
  }
  void remove_record(const std::string& key) {
    std::vector<std::string> lines;
    for (const std::string& r : testsupport::records_of(read_file(dir_.path() / "CIFT.EXP"))) {
      if (r.compare(0, 12, key) != 0) lines.push_back(r);
    }
    testsupport::write_file(dir_.path() / "CIFT.EXP", testsupport::keyed_file(lines));
  }
  void SetUp() override {
    for (const auto& e : fs::directory_iterator(kFixture)) {
      if (e.path().filename() != "expect.json") fs::copy_file(e.path(), dir_.path() / e.path().filename());
    }
  }
  // The names of the files in the scratch directory.
  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.path())) names.insert(e.path().filename().string());
    return names;
  }
  std::set<std::string> original_files_and(std::initializer_list<std::string> more) const {
    std::set<std::string> names(more);
    names.erase(".away");
    for (const auto& e : fs::directory_iterator(kFixture)) {
      if (e.path().filename() != "expect.json") names.insert(e.path().filename().string());
    }
    for (const std::string& n : more) {
      if (n.size() > 5 && n.ends_with(".away")) names.erase(n.substr(0, n.size() - 5));
    }
    return names;
  }
  testsupport::RunResult run(const std::string& input) {
    return testsupport::run(FARNOVEK_PROGRAM, {"cift"}, input, dir_.path());
  }
  // cif_check.py's verdict on the CIF file.
  // The values of items of one data block as gemmi reads them: "TAG VALUE" lines (cif_check.py --values).
  testsupport::RunResult values(const std::string& block, const std::vector<std::string>& tags) {
    std::vector<std::string> args = {CIF_CHECK, (dir_.path() / "CIFT.cif").string(), "--values", block};
    args.insert(args.end(), tags.begin(), tags.end());
    return testsupport::run("/usr/bin/python3", args, "", dir_.path());
  }
  testsupport::RunResult check(bool read_only = false) {
    std::vector<std::string> args = {CIF_CHECK, (dir_.path() / "CIFT.cif").string(),
                                     (kFixture / "expect.json").string(), "CIFT"};
    if (read_only) args = {CIF_CHECK, (dir_.path() / "CIFT.cif").string(), "--read"};
    return testsupport::run("/usr/bin/python3", args, "", dir_.path());
  }
  testsupport::ScratchDir dir_;
};

TEST_F(Farnovek, WholeExperiment) {
  const auto before = records(dir_.path() / "CIFT.EXP");
  std::map<std::string, std::string> side;
  for (const std::string& f : kSideFiles) side[f] = read_file(dir_.path() / f);

  const testsupport::RunResult r = run(kNames);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "STOP FARNOVEK completed successfully statement executed\n");
  // Progress lines in order.
  std::size_t at = 0;
  for (const std::string& line : std::vector<std::string>{" Preparing publ block\n", " Publ block completed\n", " Histogram no.   2", "This histogram has no diffractometer name\n",
        " Begin processing phase 1 data\n", " Begin processing phase 9 data\n",
        " Constraint no.  1 for type BK 1:   1 1.0 2 1.0" + std::string(55, ' ') + "\n",
        " Background coefficients for powder data:\n", " Histogram no.:    1 Damping factor:    3 Use all points: N\n",
        " Shifted Chebyshev function of first kind\n",
        " Param.  :          1   pn          2   pn          3   pn          4   pn\n",
        " Coeff.  : 0.10000E+02   1-0.25000E+01   0 0.75000E+00   3 0.12500E+00   5\n",
        " Histogram no.:    3 Damping factor:    0 Use all points: N\n", " Cosine Fourier series\n",
        " Coeff.  : 0.70000E+01   2 0.15000E+01   0-0.50000E+00   4\n",
        " Begin processing histogram  1 data\n", " Begin processing histogram  1 reflection data\n",
        " Begin processing histogram  6 data\n", " Begin processing histogram  8 reflection data\n"}) {
    const std::size_t found = r.out.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << r.out;
    at = found;
  }
  EXPECT_EQ(r.out.find("histogram  6 reflection"), std::string::npos);
  EXPECT_EQ(r.out.find(" Histogram no.   1 "), std::string::npos);  // it has a name: no question

  // Only the INAME records are new; the side files are as they were.
  auto after = records(dir_.path() / "CIFT.EXP");
  std::map<std::string, std::string> added;
  for (const auto& [k, v] : after) {
    if (!before.count(k)) added[k] = v;
    else EXPECT_EQ(before.at(k), v) << k;
  }
  EXPECT_EQ(after.size(), before.size() + 5);
  auto name = [](const std::string& n) {
    std::string v = "  " + n;
    v.resize(68, ' ');
    return v;
  };
  EXPECT_EQ(added, (std::map<std::string, std::string>{{"HST  2 INAME", name("HRPD")},
                                                        {"HST  3 INAME", name("POLARIS bank 2")},
                                                        {"HST  4 INAME", name("_underscore")},
                                                        {"HST  5 INAME", name("#hash")},
                                                        {"HST  8 INAME", name("it's \"odd\" name")}}));
  for (const std::string& f : kSideFiles) EXPECT_EQ(read_file(dir_.path() / f), side[f]) << f;
  EXPECT_EQ(files(), original_files_and({"CIFT.cif", "CIFT.LST"}));

  const testsupport::RunResult c = check();
  EXPECT_EQ(c.status, 0) << c.out << c.err;
  EXPECT_EQ(c.out, "CIF OK\n") << c.err;

  const std::string cif = read_file(dir_.path() / "CIFT.cif");
  const std::string last = "#--" + [] {
    std::string s;
    for (int i = 0; i < 15; ++i) s += "eof--";
    return s;
  }() + "#\n";
  ASSERT_GE(cif.size(), last.size());
  EXPECT_EQ(cif.substr(cif.size() - last.size()), last);
  EXPECT_NE(cif.find("\n_pd_block_id\n     'Dec"), std::string::npos);  // quoted: the name holds `" `
  EXPECT_NE(cif.find("|POWSET_03||POLARIS bank 2\"\n"), std::string::npos);
  EXPECT_NE(cif.find("loop_  _pd_phase_id  _pd_phase_block_id\n     1  \""), std::string::npos);

  // A second run asks nothing and writes the same file apart from the dates.
  const testsupport::RunResult again = run("");
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(again.out.find("diffractometer name"), std::string::npos);
  auto undated = [](const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) out += (s[i] >= '0' && s[i] <= '9') ? '9' : s[i];
    return out;
  };
  EXPECT_EQ(undated(read_file(dir_.path() / "CIFT.cif")), undated(cif));
}

TEST_F(Farnovek, EarlyStopsLeaveThePreviousFileWhole) {
  testsupport::write_file(dir_.path() / "CIFT.cif", "previous\n");
  struct Case {
    const char* what;
    std::string input;
    std::string remove;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"input ends at the name question", "HRPD\n", "", "Input/output error"},
      {"a profile file is missing", kNames, "CIFT.P02", "error"},
      {"a reflection file is missing", kNames, "CIFT.R03", "error"},
      {"a background of type 12", kNames, "", " **** ERROR - Background of histogram  2 has function type   12 and    3 coefficients ****"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.message.find("type   12") != std::string::npos) set_record("HST  2BAKGD ", "   12    3    N    0    Y");
    if (!c.remove.empty()) fs::rename(dir_.path() / c.remove, dir_.path() / (c.remove + ".away"));
    const testsupport::RunResult r = run(c.input);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << r.out << r.err;
    EXPECT_EQ(read_file(dir_.path() / "CIFT.cif"), "previous\n");
    // The listing the run created is gone again: it stopped before it listed anything.
    EXPECT_EQ(files(), original_files_and({"CIFT.cif", c.remove + ".away"}));
    if (!c.remove.empty()) fs::rename(dir_.path() / (c.remove + ".away"), dir_.path() / c.remove);
  }
}

// A reflection file with fewer records than its histogram lists stops the run naming the first record
// the list misses in its own order (time-of-flight lists go from the last record to the first); the
// previous CIF file stays.
TEST_F(Farnovek, ReflectionFileShorterThanItsListStops) {
  struct Case {
    const char* what;
    std::string key, nref;  // the count the experiment gives
    std::string file;
    std::size_t keep_bytes;  // what is left of the file
    std::string message;
    std::string named;  // the line naming the file and where it ends
  };
  const std::vector<Case> cases = {
      {"powder list past the end", "HST  1 NREF ", "    8", "CIFT.R01", 360,
       " **** ERROR - The reflection file of histogram  1 has no record     6 ****",
       " Cannot read CIFT.R01: the file ends after record 5"},
      {"powder list with its last record cut short", "HST  1 NREF ", "    5", "CIFT.R01", 330,
       " **** ERROR - The reflection file of histogram  1 has no record     5 ****",
       " Cannot read CIFT.R01: the file ends inside record 5"},
      {"empty powder file", "HST  1 NREF ", "    5", "CIFT.R01", 0,
       " **** ERROR - The reflection file of histogram  1 has no record     1 ****",
       " Cannot read CIFT.R01: the file is empty"},
      {"time-of-flight list, read from its end", "HST  3 NREF ", "    5", "CIFT.R03", 216,
       " **** ERROR - The reflection file of histogram  3 has no record     5 ****",
       " Cannot read CIFT.R03: the file ends after record 3"},
      {"single-crystal list past the end", "HST  4 NREF ", "    4", "CIFT.S04", 3 * 144,
       " **** ERROR - The reflection file of histogram  4 has no record     4 ****",
       " Cannot read CIFT.S04: the file ends after record 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::write_file(dir_.path() / "CIFT.cif", "previous\n");
    const std::string exp = read_file(dir_.path() / "CIFT.EXP");
    const std::string file = read_file(dir_.path() / c.file);
    set_record(c.key, c.nref);
    testsupport::write_file(dir_.path() / c.file, file.substr(0, c.keep_bytes));
    const testsupport::RunResult r = run(kNames);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.message + "\n" + c.named + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(dir_.path() / "CIFT.cif"), "previous\n");
    testsupport::write_file(dir_.path() / "CIFT.EXP", exp);
    testsupport::write_file(dir_.path() / c.file, file);
  }
}

// A read of a reflection file that fails is no missing record: the run stops naming the file and the
// error, and the previous CIF file stays.
TEST_F(Farnovek, FailedReadOfAReflectionFileNamesIt) {
  if (testsupport::tool_path("strace").empty()) GTEST_SKIP() << "strace is not installed";
  testsupport::write_file(dir_.path() / "CIFT.cif", "previous\n");
  // The traced run changes the experiment (its records of the run): the injected one starts alike.
  std::map<std::string, std::string> before;
  for (const std::string& name : files()) before[name] = read_file(dir_.path() / name);
  const std::vector<int> reads =
      testsupport::traced_calls("pread64", "CIFT.R01>", FARNOVEK_PROGRAM, {"cift"}, kNames, dir_.path());
  ASSERT_FALSE(reads.empty());
  for (const std::string& name : files()) fs::remove(dir_.path() / name);
  for (const auto& [name, bytes] : before) testsupport::write_file(dir_.path() / name, bytes);
  const testsupport::RunResult r =
      testsupport::run_injected("pread64", reads.front(), "error=EIO", FARNOVEK_PROGRAM, {"cift"}, kNames, dir_.path());
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find(" Cannot read CIFT.R01: Input/output error\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("has no record"), std::string::npos) << r.out;
  EXPECT_EQ(read_file(dir_.path() / "CIFT.cif"), "previous\n");
}

// The text with every digit made a 9: runs compared apart from their dates.
std::string undated(const std::string& s) {
  std::string out = s;
  for (char& c : out) {
    if (c >= '0' && c <= '9') c = '9';
  }
  return out;
}

// A write into the CIF file that a signal interrupts is made again: the run ends as the clean run does,
// with the same CIF file (the date of the run aside).
TEST_F(Farnovek, InterruptedWriteOfTheCifFileIsMadeAgain) {
  if (testsupport::tool_path("strace").empty()) GTEST_SKIP() << "strace is not installed";
  std::map<std::string, std::string> before;
  for (const std::string& name : files()) before[name] = read_file(dir_.path() / name);
  auto set_up = [&] {
    for (const std::string& name : files()) fs::remove(dir_.path() / name);
    for (const auto& [name, bytes] : before) testsupport::write_file(dir_.path() / name, bytes);
  };
  const testsupport::RunResult clean = run(kNames);
  ASSERT_EQ(clean.status, 0) << clean.out;
  const std::string cif = undated(read_file(dir_.path() / "CIFT.cif"));
  set_up();
  // The new CIF file is written beside the old one (CIFT.cif.newPID_N) and renamed into place.
  const std::vector<int> writes =
      testsupport::traced_calls("write", "CIFT.cif.new", FARNOVEK_PROGRAM, {"cift"}, kNames, dir_.path());
  ASSERT_FALSE(writes.empty());
  set_up();
  const testsupport::RunResult r = testsupport::run_injected("write", writes.front(), "error=EINTR", FARNOVEK_PROGRAM,
                                                             {"cift"}, kNames, dir_.path());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(undated(r.out), undated(clean.out));
  EXPECT_EQ(r.err, clean.err);
  EXPECT_EQ(undated(read_file(dir_.path() / "CIFT.cif")), cif);
}

using lsresults_test::with_word;
using lsresults_test::word_at;
using lsresults_test::word_bytes;

// A covariance file that is there but damaged is named as damaged, never called missing. Its su are
// not to be had, so the run ends normally and writes the values without su, exactly as a run without
// the file does; the lengths the file declares are checked against its size before any memory is
// obtained for them.
TEST_F(Farnovek, DamagedCovarianceFileIsNamed) {
  const fs::path cmt = dir_.path() / "CIFT.CMT";
  const std::string exp = read_file(dir_.path() / "CIFT.EXP");
  const std::string good = read_file(cmt);
  const std::size_t len1 = word_at(good, 0);
  const std::size_t rec2 = 4 + len1 + 4;
  const std::size_t len2 = word_at(good, rec2);
  const std::size_t rec3 = rec2 + 4 + len2 + 4;
  const std::size_t npar = word_at(good, 8);
  const std::size_t nvar_at = 4 + 8 + 8 * npar;
  ASSERT_EQ(word_at(good, rec3 - 4), len2);
  ASSERT_EQ(rec3 + 4 + word_at(good, rec3) + 4, good.size());

  // The run without the file.
  fs::rename(cmt, dir_.path() / "CIFT.CMT.away");
  const testsupport::RunResult missing = run(kNames);
  ASSERT_EQ(missing.status, 0) << missing.out;
  EXPECT_NE(missing.out.find("\n The CMT file for this cycle was not found.\n\n This file must be available\n"),
            std::string::npos);
  const std::string without_su = undated(read_file(dir_.path() / "CIFT.cif"));
  fs::rename(dir_.path() / "CIFT.CMT.away", cmt);

  struct Case {
    const char* what;
    std::string bytes;
    std::string message;  // FARNOVEK's lines on the terminal
    std::string loader = "";  // and the loader's line before them
  };
  const std::string damaged = "\n The CMT file CIFT.CMT is damaged";
  const std::string after = "\n\n The values are written without su\n";
  const std::vector<Case> cases = {
      {"empty file", "", damaged + ": the file is empty." + after},
      {"thirty bytes declaring a record of a gigabyte", word_bytes(0x3FFFFFF0u) + good.substr(4, 26),
       damaged + ": the file ends before record 1 is complete." + after},
      {"cut after record 1", good.substr(0, rec2), damaged + ": the file ends before record 2 is complete." + after},
      {"cut in the matrix", good.substr(0, rec2 + 20), damaged + ": the file ends before record 2 is complete." + after},
      {"cut in the last closing length", good.substr(0, good.size() - 2),
       damaged + ": the file ends before record 3 is complete." + after},
      {"matrix length beyond the file", with_word(good, rec2, 0x3FFFFFF0u),
       damaged + ": the file ends before record 2 is complete." + after},
      {"closing length of the matrix lies", with_word(good, rec3 - 4, static_cast<std::uint32_t>(len2 - 4)),
       damaged + ": the lengths before and after record 2 differ." + after},
      {"NVAR that does not fit record 1", with_word(good, nvar_at, word_at(good, nvar_at) - 1),
       damaged + ": the length of record 1 does not fit its counts." + after},
      {"MATSIZ that does not fit record 2", with_word(good, rec2 + 4, word_at(good, rec2 + 4) + 1),
       damaged + ": the length of record 2 does not fit its counts." + after},
      {"NPAR above the limit", with_word(good, 8, 15001), damaged + "." + after,
       " The .CMT file cannot be used: NPAR is 15001, the limit is 15000\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::write_file(dir_.path() / "CIFT.EXP", exp);
    testsupport::write_file(cmt, c.bytes);
    const testsupport::RunResult r = run(kNames);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.err, "STOP FARNOVEK completed successfully statement executed\n");
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.loader), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("not found"), std::string::npos);
    EXPECT_EQ(read_file(cmt), c.bytes);
    EXPECT_EQ(undated(read_file(dir_.path() / "CIFT.cif")), without_su);
  }

  // A name that is there but cannot be opened is not missing either: its su may be what the report is
  // for, so the run stops, naming the file and the error, and the CIF of the last run stays.
  fs::remove(cmt);
  fs::create_directory(cmt);
  testsupport::write_file(dir_.path() / "CIFT.EXP", exp);
  const std::string cif = read_file(dir_.path() / "CIFT.cif");
  const testsupport::RunResult r = run(kNames);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("\n The CMT file CIFT.CMT cannot be opened.\n Input/output error #  21 on unit"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\n Cannot read CIFT.CMT: Is a directory\n"), std::string::npos) << r.out;
  EXPECT_EQ(read_file(dir_.path() / "CIFT.cif"), cif);
}

// Without the refinement's ICONR record the diffractometer constants come from ICONS, which ICONR copies:
// the wavelengths and zero of constant-wavelength data (both wavelengths, each reflection marked with
// its own), DIFC, DIFA and ZERO of time of flight. The polarisation ratio, which only the refinement
// gives, is written as "?". The terminal says so for each histogram.
TEST_F(Farnovek, WithoutIconrTheConstantsComeFromIcons) {
  for (const char* key : {"HST  1 ICONR", "HST  2 ICONR", "HST  3 ICONR"}) remove_record(key);
  const testsupport::RunResult r = run(kNames);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const char* lines : {
           " Histogram  1 has no ICONR record: the wavelengths are taken from ICONS\n"
           " The polarisation ratio is written as ?\n",
           " Histogram  2 has no ICONR record: the wavelengths are taken from ICONS\n"
           " The polarisation ratio is written as ?\n",
           " Histogram  3 has no ICONR record: DIFC, DIFA and ZERO are taken from ICONS\n"
           " Begin processing histogram  3 reflection data\n"}) {
    EXPECT_NE(r.out.find(lines), std::string::npos) << lines << r.out;
  }
  EXPECT_EQ(r.out.find("Histogram  8 has no ICONR"), std::string::npos);
  // Wavelengths, zero, d-spacings and wavelength ids as the fixture expects them with ICONR.
  const testsupport::RunResult c = check();
  EXPECT_EQ(c.out, "CIF OK\n") << c.err;
  const std::string pola = "_diffrn_radiation_polarisn_ratio";
  EXPECT_EQ(values("CIFT_p_01", {pola, "_diffrn_radiation_wavelength_id", "_diffrn_radiation_wavelength"}).out,
            pola + " ?\n_diffrn_radiation_wavelength_id 1 2\n_diffrn_radiation_wavelength 1.540560 1.544390\n");
  EXPECT_EQ(values("CIFT_p_02", {pola, "_diffrn_radiation_wavelength"}).out,
            pola + " ?\n_diffrn_radiation_wavelength 1.5\n");
  EXPECT_EQ(values("CIFT_p_08", {pola}).out, pola + " 0.0\n");  // its ICONR is there

  // Neither record: no wavelength to be had.
  remove_record("HST  2 ICONS");
  const testsupport::RunResult none = run("");
  ASSERT_EQ(none.status, 0) << none.out << none.err;
  EXPECT_NE(none.out.find(" Histogram  2 has no ICONR record: there is no ICONS record either\n"
                          " The wavelength and the polarisation ratio are written as ?\n"),
            std::string::npos)
      << none.out;
  EXPECT_EQ(values("CIFT_p_02", {pola, "_diffrn_radiation_wavelength"}).out,
            pola + " ?\n_diffrn_radiation_wavelength ?\n");
}

// Phases without atoms and histograms without points write no empty loops.
TEST_F(Farnovek, NothingToListWritesNoLoop) {
  set_record("CRS7   NATOM", "    0");
  set_record("HST  2 CHANS", std::string(20, ' ') + "         0");
  set_record("HST  2 NREF ", "    0");
  const testsupport::RunResult r = run(kNames);
  ASSERT_EQ(r.status, 0) << r.out;
  const testsupport::RunResult c = check(true);
  EXPECT_EQ(c.out, "CIF OK\n") << c.err;
  const std::string cif = read_file(dir_.path() / "CIFT.cif");
  const std::size_t p7 = cif.find("data_CIFT_phase_7"), p8 = cif.find("data_CIFT_phase_8");
  EXPECT_EQ(cif.substr(p7, p8 - p7).find("loop_ _atom"), std::string::npos);
  const std::size_t h2 = cif.find("data_CIFT_p_02"), h3 = cif.find("data_CIFT_p_03");
  const std::string block = cif.substr(h2, h3 - h2);
  EXPECT_EQ(block.find("_pd_meas_intensity_total"), std::string::npos);
  EXPECT_EQ(block.find("_refln_index"), std::string::npos);
  EXPECT_NE(block.find("_pd_meas_2theta_range_inc              ?\n"), std::string::npos);
  EXPECT_NE(block.find("_reflns_d_resolution_high              9999.000\n"), std::string::npos);
}

}  // namespace

// The radiation probe of a powder histogram is the core dictionary's item; a histogram whose type names
// neither X-rays nor neutrons gets none, and the terminal says so with the item's name.
TEST_F(Farnovek, RadiationProbeIsTheCoreItem) {
  const testsupport::RunResult r = run(kNames);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string probe = "_diffrn_radiation_probe";
  for (const auto& [block, value] : {std::pair{"CIFT_p_01", "x-ray"},
                                     {"CIFT_p_02", "neutron"},
                                     {"CIFT_p_03", "neutron"},
                                     {"CIFT_p_08", "x-ray"}}) {
    EXPECT_EQ(values(block, {probe, "_pd_instr_radiation_probe"}).out,
              probe + " " + value + "\n_pd_instr_radiation_probe -\n")
        << block;
  }
  // Histogram 2 of an unknown radiation: "PGC ".
  set_record(" EXPR  HTYP1", "  PXC  PGC  PNT  SNC  SXC  PXC* RSN  PXC  ");
  const testsupport::RunResult odd = run(kNames);
  ASSERT_EQ(odd.status, 0) << odd.out << odd.err;
  EXPECT_NE(odd.out.find("Unexpected data type for _diffrn_radiation_probe histogram #  2\n"),
            std::string::npos)
      << odd.out;
  EXPECT_EQ(values("CIFT_p_02", {probe}).out, probe + " -\n");
}

// Files read by record number (a profile file, the covariance file) that are a FIFO or a device, and a
// covariance or CIF file that is a link to itself (no missing file): the run ends at once with status 1
// and a line naming the file, never waiting for a writer nor taking a device's zeros for records, and the
// name stays what it was.
TEST_F(Farnovek, RecordFilesThatAreNoFilesAreRefusedNamingThem) {
  struct Case {
    const char* file;
    mode_t kind;
    const char* cause;
  };
  const Case cases[] = {
      {"CIFT.P01", S_IFIFO, "Operation not supported"},
      {"CIFT.CMT", S_IFIFO, "Operation not supported"},
      {"CIFT.P01", S_IFCHR, "Operation not supported"},
      {"CIFT.CMT", S_IFLNK, "Too many levels of symbolic links"},
      {"CIFT.cif", S_IFLNK, "Too many levels of symbolic links"},
  };
  for (const Case& c : cases) {
    if (c.kind == S_IFCHR && ::geteuid() != 0) continue;  // mknod needs root
    SCOPED_TRACE(c.file);
    const fs::path at = dir_.path() / c.file;
    fs::remove(at);
    const int made = c.kind == S_IFIFO   ? ::mkfifo(at.c_str(), 0666)
                     : c.kind == S_IFCHR ? ::mknod(at.c_str(), S_IFCHR | 0666, ::makedev(1, 5))
                                         : ::symlink(c.file, at.c_str());
    ASSERT_EQ(made, 0);
    const testsupport::RunResult r = testsupport::run(FARNOVEK_PROGRAM, {"cift"}, kNames, dir_.path(), {}, 30);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const std::string verb = std::string(c.file) == "CIFT.cif" ? "write" : "read";
    EXPECT_NE(r.out.find(" Cannot " + verb + " " + c.file + ": " + c.cause + "\n"), std::string::npos) << r.out;
    struct stat st {};
    ASSERT_EQ(::lstat(at.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IFMT, c.kind);
    fs::remove(at);
    if (fs::exists(kFixture / c.file)) fs::copy_file(kFixture / c.file, at);
  }
}

// What is no file where only a file will do (a record file, the CIF file written whole) is said, on a line
// of its own after the message naming the failure, for what it is, and it stays as it was.
TEST_F(Farnovek, WhatIsNoFileWhereOnlyAFileWillDoIsSaidForWhatItIs) {
  struct Case {
    const char* file;
    mode_t kind;
    const char* said;
  };
  const Case cases[] = {
      {"CIFT.P01", S_IFIFO, " Cannot read CIFT.P01: Operation not supported\n CIFT.P01 is a named pipe (FIFO), not a file"},
      {"CIFT.P01", S_IFCHR, " Cannot read CIFT.P01: Operation not supported\n CIFT.P01 is a character device, not a file"},
      {"CIFT.P01", S_IFSOCK, " Cannot read CIFT.P01: No such device or address\n CIFT.P01 is a socket, not a file"},
      {"CIFT.cif", S_IFSOCK, " Cannot write CIFT.cif: No such device or address\n CIFT.cif is a socket, not a file"},
      {"CIFT.cif", S_IFDIR, " Cannot write CIFT.cif: Is a directory\n CIFT.cif is a folder, not a file"},
  };
  for (const Case& c : cases) {
    if (c.kind == S_IFCHR && ::geteuid() != 0) continue;  // mknod needs root
    SCOPED_TRACE(c.said);
    const fs::path at = dir_.path() / c.file;
    fs::remove(at);
    const bool made = c.kind == S_IFIFO   ? ::mkfifo(at.c_str(), 0666) == 0
                      : c.kind == S_IFCHR ? ::mknod(at.c_str(), S_IFCHR | 0666, ::makedev(1, 5)) == 0
                      : c.kind == S_IFSOCK ? testsupport::make_socket(at.string())
                                           : ::mkdir(at.c_str(), 0700) == 0;
    ASSERT_TRUE(made);
    const testsupport::RunResult r = testsupport::run(FARNOVEK_PROGRAM, {"cift"}, kNames, dir_.path(), {}, 30);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(std::string(c.said) + "; it stays as it is\n"), std::string::npos) << r.out;
    struct stat st {};
    ASSERT_EQ(::lstat(at.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IFMT, c.kind);
    fs::remove(at);
    if (fs::exists(kFixture / c.file)) fs::copy_file(kFixture / c.file, at);
  }
}

// A CIF file that is a link to a device is written into the device where it stands: a write there that
// fails (a full device) leaves what went out before, and the run says it is cut short there, never that
// a new file is not put in place. The link stays.
TEST_F(Farnovek, OutputWrittenInPlaceThatFailsIsSaidAsCutShort) {
  ASSERT_EQ(::symlink("/dev/full", (dir_.path() / "CIFT.cif").c_str()), 0);
  const testsupport::RunResult r = run(kNames);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find(" Cannot write CIFT.cif: No space left on device\n"), std::string::npos) << r.out;
  // (The experiment, which took the diffractometer names, keeps them: said before, as of any stop.)
  EXPECT_TRUE(r.out.ends_with(" CIFT.cif is cut short where it stands: what this run wrote into it before the "
                              "failure stays\n"))
      << r.out;
  EXPECT_EQ(r.out.find("put in place"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::is_symlink(dir_.path() / "CIFT.cif"));
}

// In a shared folder (sticky, writable by all, as /tmp), another user's file at the CIF file's name is
// neither written nor replaced: the run stops naming it, says whose it is and that it stays.
TEST_F(Farnovek, OthersFileInASharedFolderIsSaidAsTheirs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make another user's file";
  fs::permissions(dir_.path(), fs::perms::all | fs::perms::sticky_bit);
  testsupport::write_file(dir_.path() / "CIFT.cif", "theirs\n");
  ASSERT_EQ(::chown((dir_.path() / "CIFT.cif").c_str(), 65534, 65534), 0);
  const struct passwd* nobody = ::getpwuid(65534);
  const std::string who = nobody ? nobody->pw_name : "uid 65534";
  const testsupport::RunResult r = run(kNames);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find(" Cannot write CIFT.cif: Operation not permitted\n CIFT.cif is another user's file (" + who +
                       ") in a shared folder; it stays as it is\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(read_file(dir_.path() / "CIFT.cif"), "theirs\n");
}
