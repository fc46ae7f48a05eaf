// redsctf and readatdat: the records an atom type brings into an experiment from the installation's
// data file, the messages for types that cannot be used, the ends of a run for a missing or wrong
// installation directory, and the numbers of the data file against Debian's tables (a fixture written
// by scripts/gen_scattering_fixture.py).
#include "runtime/scattering.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "runtime/records/format.h"
#include "runtime/records/keyed_store.h"
#include "runtime/stop.h"
#include "runtime/files/units.h"
#include "testsupport/testsupport.h"

namespace {

using testsupport::keyed_file;
using testsupport::read_file;
using testsupport::records_of;
using testsupport::ScratchDir;
using testsupport::write_file;

// The unit the test experiment file is opened on; every redsctf call and the destructor's closes
// use it.
constexpr int kExp = 20;

// Blank-pads to n characters and cuts longer text; builds the 12-column keys and fixed-width
// values compared below.
std::string pad(std::string s, std::size_t n) {
  s.resize(n, ' ');
  return s;
}

// An empty or all-blank text gives "".
std::string rtrimmed(const std::string& s) {
  const std::size_t n = s.find_last_not_of(' ');
  return n == std::string::npos ? "" : s.substr(0, n + 1);
}

// Sets (or unsets, for nullptr) an environment variable for the life of the object.
class EnvVar {
 public:
  // The old value is saved before any change so the destructor can put it back; a null value
  // unsets the name, which is how the tests give an unset installation directory.
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // Restores the saved value, or unsets the name when it had none at construction.
  ~EnvVar() {
    if (had_)
      setenv(name_.c_str(), old_.c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  // Not copyable, so each saved value is restored by one destructor only.
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool had_ = false;
};

// The installation directory: zelm as given, ZELM (read when zelm is unset or blank) as given.
class Zelm {
 public:
  // Members are built in declaration order and destroyed in reverse, so zelm is set first and
  // restored last; a null argument leaves that variable unset.
  explicit Zelm(const char* lower, const char* upper = nullptr)
      : lower_("zelm", lower), upper_("ZELM", upper) {}

 private:
  EnvVar lower_;
  EnvVar upper_;
};

// An experiment file in a scratch directory on unit kExp, unit 6 captured.
class Experiment {
 public:
  // A keyed file holding a VERSION record and a ZZZZZZZZZZZZ record is written and opened OLD with
  // direct access at the keyed record length, so redsctf works on an existing store; terminal
  // output goes to a temporary file that output() reads back.
  Experiment() {
    write_file(dir_.path() / "TEST.EXP", keyed_file({pad("     VERSION", 12) + "    6", "ZZZZZZZZZZZZ"}));
    runtime::OpenOptions o;
    o.file = "TEST.EXP";
    o.status = "OLD";
    o.access = runtime::Access::direct;
    o.recl = runtime::kKeyedRecordLength;
    EXPECT_EQ(runtime::units().open(kExp, o), 0);
    out_ = std::tmpfile();
    runtime::units().set_terminal(nullptr, out_);
  }
  // The keyed store on kExp is closed with KEEP before the unit itself, and the terminal is
  // detached before its temporary file is closed, so the units no longer hold the stream when it
  // goes.
  ~Experiment() {
    runtime::closeisam(kExp, "KEEP");
    runtime::units().close(kExp);
    runtime::units().set_terminal(nullptr, nullptr);
    std::fclose(out_);
  }
  Experiment(const Experiment&) = delete;
  Experiment& operator=(const Experiment&) = delete;

  const ScratchDir& dir() const { return dir_; }
  // The " AFAC " records on disk, key -> value without trailing blanks, in file order.
  std::vector<std::pair<std::string, std::string>> afac() const {
    // Buffered records are flushed first, or the file read back would lack what redsctf just
    // wrote.
    runtime::units().flush_all();
    std::vector<std::pair<std::string, std::string>> r;
    for (const std::string& rec : records_of(read_file(dir_.path() / "TEST.EXP"))) {
      if (rec.rfind(" AFAC ", 0) == 0) r.emplace_back(rec.substr(0, 12), rtrimmed(rec.substr(12)));
    }
    return r;
  }
  // Flushes the output unit, takes the size from the current end position and reads the whole
  // capture from the start, which leaves the position at the end again.
  std::string output() {
    runtime::units().flush(runtime::kUnitOut);
    std::string text(static_cast<std::size_t>(std::ftell(out_)), '\0');
    std::rewind(out_);
    const std::size_t got = std::fread(text.data(), 1, text.size(), out_);
    text.resize(got);
    return text;
  }

 private:
  ScratchDir dir_;
  std::FILE* out_ = nullptr;
};

// The data file's records by key (columns 1-12 -> value without trailing blanks); the first of equal
// keys, as the lookup takes it.
std::map<std::string, std::string> data_file(const std::string& path) {
  // A short line is padded to 80 columns so the value substring exists; emplace keeps the first of
  // equal keys.
  std::map<std::string, std::string> m;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    line = pad(line, 80);
    m.emplace(line.substr(0, 12), rtrimmed(line.substr(12)));
  }
  return m;
}

// SOURCE_DIR comes from the build; tests that set zelm to SOURCE_DIR read this same file.
const std::string kData = std::string(SOURCE_DIR) + "/data/atmdata.dat";

// ---- the records of a table of atom types --------------------------------------------------------
struct Case {
  const char* type;
  // 1 when the type cannot be used, with the message below.
  int error;
  // Experiment key -> data-file key whose value it must carry ("" for a blank value), in the order
  // written.
  std::vector<std::pair<std::string, std::string>> records;
  const char* message;  // the line on unit 6, "" for none
};

// Each case gets a fresh experiment, with error preset to -1 and summary to "unchanged" so both
// show whether redsctf set them. Written records are compared by count, order and key, and each
// value with the data file's value under the mapped key: D's and T's records take H's values
// except their "_" record, which takes "1  H_2" or "1  H_3". A failing type may still write
// records first, as CF and FE_99 write their X-ray record.
TEST(Redsctf, WritesTheRecordsOfEachAtomType) {
  Zelm zelm(SOURCE_DIR);
  const auto data = data_file(kData);
  const std::vector<Case> cases = {
      {"FE+3",
       0,
       {{" AFAC FE+3  ", "26 FE+3"},
        {" AFAC FE_   ", "26 FE_"},
        {" AFAC FE+3 M", "26 FE+3 M"},
        {" AFAC FE+3 N", "26 FE+3 N"},
        {" AFAC FE_XAB", "26 FE_XAB"},
        {" AFAC FE_XAN", "26 FE_XAN"},
        {" AFAC FE_SIZ", "26 FE_SIZ"}},
       ""},
      {"C",
       0,
       {{" AFAC  C    ", " 6  C"},
        {" AFAC  C_   ", " 6  C_"},
        {" AFAC  C_XAB", " 6  C_XAB"},
        {" AFAC  C_XAN", " 6  C_XAN"},
        {" AFAC  C_SIZ", " 6  C_SIZ"}},
       ""},
      {"CV",
       0,
       {{" AFAC  CV   ", " 6  CV"},
        {" AFAC  C_   ", " 6  C_"},
        {" AFAC  C_XAB", " 6  C_XAB"},
        {" AFAC  C_XAN", " 6  C_XAN"},
        {" AFAC  C_SIZ", " 6  C_SIZ"}},
       ""},
      {"SIV",
       0,
       {{" AFAC SIV   ", "14 SIV"},
        {" AFAC SI_   ", "14 SI_"},
        {" AFAC SI_XAB", "14 SI_XAB"},
        {" AFAC SI_XAN", "14 SI_XAN"},
        {" AFAC SI_SIZ", "14 SI_SIZ"}},
       ""},
      {"O-1",
       0,
       {{" AFAC  O-1  ", " 8  O-1"},
        {" AFAC  O_   ", " 8  O_"},
        {" AFAC  O_XAB", " 8  O_XAB"},
        {" AFAC  O_XAN", " 8  O_XAN"},
        {" AFAC  O_SIZ", " 8  O_SIZ"}},
       ""},
      {"O_17",
       0,
       {{" AFAC  O    ", " 8  O"},
        {" AFAC  O_17 ", " 8  O_17"},
        {" AFAC  O_XAB", " 8  O_XAB"},
        {" AFAC  O_XAN", " 8  O_XAN"},
        {" AFAC  O_SIZ", " 8  O_SIZ"}},
       ""},
      {"H",
       0,
       {{" AFAC  H    ", " 1  H"},
        {" AFAC  H_   ", " 1  H_"},
        {" AFAC  H_XAB", " 1  H_XAB"},
        {" AFAC  H_XAN", " 1  H_XAN"},
        {" AFAC  H_SIZ", " 1  H_SIZ"}},
       ""},
      {"D",
       0,
       {{" AFAC  D    ", " 1  H"},
        {" AFAC  D_   ", " 1  H_2"},
        {" AFAC  D_XAB", " 1  H_XAB"},
        {" AFAC  D_XAN", " 1  H_XAN"},
        {" AFAC  D_SIZ", " 1  H_SIZ"}},
       ""},
      {"T",
       0,
       {{" AFAC  T    ", " 1  H"},
        {" AFAC  T_   ", " 1  H_3"},
        {" AFAC  T_XAB", " 1  H_XAB"},
        {" AFAC  T_XAN", " 1  H_XAN"},
        {" AFAC  T_SIZ", " 1  H_SIZ"}},
       ""},
      {"GD+3",
       0,
       {{" AFAC GD+3  ", "64 GD+3"},
        {" AFAC GD_   ", "64 GD_"},
        {" AFAC GD+3 M", "64 GD+3 M"},
        {" AFAC GD+3 N", "64 GD+3 N"},
        {" AFAC GD_XAB", "64 GD_XAB"},
        {" AFAC GD_XAN", "64 GD_XAN"},
        {" AFAC GD_SIZ", "64 GD_SIZ"}},
       ""},
      // The last element of the file; no neutron data exists for it.
      {"CF", 1, {{" AFAC CF    ", "98 CF"}}, " **** No neutron data available for isotope CF_    ****\n"},
      {"FE_99", 1, {{" AFAC FE    ", "26 FE"}}, " **** No neutron data available for isotope FE_99  ****\n"},
      {"FE+4", 1, {}, " **** No X-ray scattering factors available for FE+4****\n"},
      {"12", 1, {}, " **** Atom type 12 improperly given ****\n"},
      {"FEX", 1, {}, " **** Atom type FEX improperly given ****\n"},
      {"NV", 1, {}, " **** Atom type NV improperly given ****\n"},
      {"XX", 1, {}, " **** Unknown element symbol XX ****\n"},
      {"J", 1, {}, " **** Unknown element symbol  J ****\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    Experiment exp;
    int error = -1;
    std::string summary = "unchanged";
    runtime::redsctf(kExp, c.type, error, summary);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(exp.output(), c.message);
    const auto written = exp.afac();
    ASSERT_EQ(written.size(), c.records.size());
    for (std::size_t i = 0; i < written.size(); ++i) {
      EXPECT_EQ(written[i].first, c.records[i].first);
      // The mapped key is padded to 12 columns, as data_file keyed the file.
      const auto found = data.find(pad(c.records[i].second, 12));
      ASSERT_NE(found, data.end()) << c.records[i].second;
      EXPECT_EQ(written[i].second, found->second) << written[i].first;
    }
    if (c.error == 0) {
      // In every success case the last expected record is the _SIZ one, and the summary must be
      // its data value padded to 53.
      const std::string siz = data.at(pad(c.records.back().second, 12));
      EXPECT_EQ(summary, pad(siz, 53));
    } else {
      // A failing type leaves the summary untouched.
      EXPECT_EQ(summary, "unchanged");
    }
  }
}

// Unset and blank alike, in either variable, end the run with Stop status 1 and a text naming
// ZELM, before any record is written.
TEST(Redsctf, StopsWithoutTheInstallationDirectory) {
  struct Case {
    const char* lower;
    const char* upper;
  };
  for (const Case c : {Case{nullptr, nullptr}, Case{"   ", nullptr}, Case{nullptr, "  "}, Case{" ", " "}}) {
    SCOPED_TRACE(std::string(c.lower ? c.lower : "(unset)") + "/" + (c.upper ? c.upper : "(unset)"));
    Zelm zelm(c.lower, c.upper);
    Experiment exp;
    int error = 0;
    std::string summary;
    try {
      runtime::redsctf(kExp, "FE", error, summary);
      ADD_FAILURE() << "no stop";
    } catch (const runtime::Stop& s) {
      EXPECT_EQ(s.text(), "ERROR - Environment variable ZELM is undefined");
      EXPECT_EQ(s.status(), 1);
    }
    EXPECT_TRUE(exp.afac().empty());
  }
}

// ZELM, the name the stop text gives, names the installation when zelm is unset or blank; zelm wins
// when both are set.
TEST(Redsctf, ReadsZelmInCapitalsWhenZelmIsUnset) {
  struct Case {
    const char* lower;
    const char* upper;
  };
  // The third case gives ZELM a directory that does not exist, so success there shows zelm was the
  // one read.
  for (const Case c :
       {Case{nullptr, SOURCE_DIR}, Case{"  ", SOURCE_DIR}, Case{SOURCE_DIR, "/nonexistent/zelm"}}) {
    SCOPED_TRACE(std::string(c.lower ? c.lower : "(unset)") + "/" + c.upper);
    Zelm zelm(c.lower, c.upper);
    Experiment exp;
    int error = -1;
    std::string summary;
    runtime::redsctf(kExp, "FE", error, summary);
    EXPECT_EQ(error, 0) << exp.output();
    EXPECT_EQ(exp.output(), "");
    EXPECT_FALSE(exp.afac().empty());
  }
}

// A directory without the data file stops with status 1 after a message on the terminal naming the
// path tried, data/atmdata.dat under the directory.
TEST(Redsctf, StopsOnAWrongInstallationDirectory) {
  Zelm zelm("/nonexistent/zelm");
  Experiment exp;
  int error = 0;
  std::string summary;
  try {
    runtime::redsctf(kExp, "FE", error, summary);
    ADD_FAILURE() << "no stop";
  } catch (const runtime::Stop& s) {
    EXPECT_EQ(s.status(), 1);
  }
  // rfind at position 0 returns 0 only when the output starts with the text, so this checks a
  // prefix and leaves the error number after "#" unchecked.
  EXPECT_EQ(exp.output().rfind(" **** Cannot open the scattering-factor data file "
                               "/nonexistent/zelm/data/atmdata.dat ****\n Input/output error #",
                               0),
            0u);
  EXPECT_TRUE(exp.afac().empty());
}

// A data file of our own: an element group far longer than any real one, and the last element of the
// file with no record after it.
TEST(Redsctf, ReadsLongGroupsAndTheLastElement) {
  // Its own installation: a header line, FE with 40 filler records between its group line and its
  // records, then CF as the last element, whose final record has no line end.
  ScratchDir install;
  std::filesystem::create_directory(install.path() / "data");
  auto line = [](const std::string& key, const std::string& value) { return pad(key, 12) + value + "\n"; };
  std::string text = line(" 0", "header") + line("26", "FE");
  for (int i = 1; i <= 40; ++i) text += line("26 FE+9 " + std::to_string(i + 10), "filler");
  text += line("26 FE", "     1.0") + line("26 FE_", "  55.85  9.45") + line("26 FE_SIZ", "     1.320");
  text += line("98", "CF") + line("98 CF", "     2.0") + line("98 CF_", " 251.0  5.0");
  text += pad("98 CF_SIZ", 12) + "     1.680     1.630        93";  // no line end after the last record
  write_file(install.path() / "data" / "atmdata.dat", text);
  Zelm zelm(install.path().c_str());
  struct Last {
    const char* type;
    std::string xray, siz;
  };
  for (const Last& c :
       {Last{"FE", "     1.0", "     1.320"}, Last{"CF", "     2.0", "     1.680     1.630        93"}}) {
    SCOPED_TRACE(c.type);
    Experiment exp;
    int error = -1;
    std::string summary;
    runtime::redsctf(kExp, c.type, error, summary);
    EXPECT_EQ(error, 0);
    const auto w = exp.afac();
    // Five records are written though the file has no _XAB or _XAN record; w[2], the _XAB one,
    // gets a blank value.
    ASSERT_EQ(w.size(), 5u);
    EXPECT_EQ(w[0].second, c.xray);
    EXPECT_EQ(w[2].first.substr(8), "_XAB");
    EXPECT_EQ(w[2].second, "");
    EXPECT_EQ(w[4].second, c.siz);
    // The summary is the _SIZ value padded to 53, the final unterminated record included.
    EXPECT_EQ(summary, pad(c.siz, 53));
  }
}

// An element the data file lacks stops the run, naming the file and where it ends.
TEST(Redsctf, ElementMissingFromTheDataFileNamesTheFile) {
  // A data file holding only FE: asking for SI, element 14, stops with status 1, and the output
  // opens with the element message and error -1 and ends naming the file and its last line, 3.
  ScratchDir install;
  std::filesystem::create_directory(install.path() / "data");
  const std::string data = (install.path() / "data" / "atmdata.dat").string();
  write_file(data, pad(" 0", 12) + "header\n" + pad("26", 12) + "FE\n" + pad("26 FE", 12) + "     1.0\n");
  Zelm zelm(install.path().c_str());
  Experiment exp;
  int error = 0;
  std::string summary;
  try {
    runtime::redsctf(kExp, "SI", error, summary);
    ADD_FAILURE() << "no stop";
  } catch (const runtime::Stop& s) {
    EXPECT_EQ(s.status(), 1);
  }
  const std::string out = exp.output();
  EXPECT_EQ(out.rfind(" **** Element 14 is not in the scattering-factor data file ****\n Input/output error #  -1", 0),
            0u)
      << out;
  EXPECT_TRUE(out.ends_with("\n Cannot read " + data + ": the file ends after line 3\n")) << out;
}

// count limits the search to the first count records: with 2, "26 FE_" in the third is not found,
// readatdat returns 1 and value becomes 68 blanks (the preset "x" shows it was set). A found value
// is the record past its 12-column key, padded to 68; of equal keys the first wins.
TEST(Readatdat, FindsTheFirstRecordOfAKeyAmongCount) {
  const std::vector<std::string> records = {pad("26 FE", 12) + "first", pad("26 FE", 12) + "second",
                                            pad("26 FE_", 12) + "beyond"};
  std::string value = "x";
  EXPECT_EQ(runtime::readatdat(records, 3, "26 FE", value), 0);
  EXPECT_EQ(value, pad("first", 68));
  EXPECT_EQ(runtime::readatdat(records, 2, "26 FE_", value), 1);
  EXPECT_EQ(value, std::string(68, ' '));
  EXPECT_EQ(runtime::readatdat(records, 3, pad("26 FE_", 12), value), 0);
  EXPECT_EQ(value, pad("beyond", 68));
}

// H, D and T take positions 1 to 3, so an element of atomic number Z from helium on sits at Z + 2:
// FE, 26, at 28 and CF, 98, at 100; ES is not held and gives 0.
TEST(ElementTable, HoldsHDTAndHeliumToCalifornium) {
  EXPECT_EQ(runtime::element_position(" H"), 1);
  EXPECT_EQ(runtime::element_position(" D"), 2);
  EXPECT_EQ(runtime::element_position(" T"), 3);
  EXPECT_EQ(runtime::element_position("HE") - 2, 2);
  EXPECT_EQ(runtime::element_position("FE") - 2, 26);
  EXPECT_EQ(runtime::element_position(" U") - 2, 92);
  EXPECT_EQ(runtime::element_position("CF") - 2, 98);
  EXPECT_EQ(runtime::element_position("ES"), 0);
}

// ---- the numbers against Debian's tables ---------------------------------------------------------
std::vector<std::string> split(const std::string& line, char sep) {
  // An empty text gives no parts, and a trailing separator gives no empty last part.
  std::vector<std::string> parts;
  std::stringstream ss(line);
  for (std::string p; std::getline(ss, p, sep);) parts.push_back(p);
  return parts;
}

// The records redsctf writes for a type, as key -> value (CF stops after its X-ray record: the tables
// hold no neutron data for it).
std::map<std::string, std::string> records_for(const std::string& type) {
  // A fresh experiment per type; CF is the one type expected to end with error 1.
  Experiment exp;
  int error = -1;
  std::string summary;
  runtime::redsctf(kExp, type, error, summary);
  EXPECT_EQ(error, type == "CF" ? 1 : 0) << type;
  std::map<std::string, std::string> m;
  for (const auto& [k, v] : exp.afac()) m[k] = v;
  return m;
}

// Each fixture line is split on "|". A RES line names a type, a record and the two expected
// results; any other line names a type, a record, a format and the expected numbers, separated by
// spaces.
TEST(AtmdataValues, AgreeWithTheDebianTables) {
  Zelm zelm(SOURCE_DIR);
  std::ifstream in(std::string(FIXTURE_DIR) + "/scattering_expected.txt");
  ASSERT_TRUE(in.good());
  int checked = 0;
  for (std::string line; std::getline(in, line);) {
    const auto f = split(line, '|');
    if (f[0] == "RES") {
      // The reader's treatment of a resonance record at 1 A (neutron energy 81.80703 meV).
      const auto m = records_for(f[1]);
      const std::string value = m.at(" AFAC " + f[2]);
      // c[0] stays unused so c[1] to c[8] carry the record's fields by number.
      float w = 0, b = 0, c[9] = {};
      ASSERT_EQ(runtime::read_format("(F7.0,2F6.0,F7.0,6F6.0)", value,
                                     {w, b, c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8]}),
                0);
      // Columns 65 and 66 of the 68-column value must not be blank.
      EXPECT_NE(pad(value, 68).substr(64, 2), "  ") << f[1];
      // Three terms at e0 less c[3], c[6] and c[8], weighted 1, c[5] and c[7]; each divides by t²
      // + c[4]², sb summing weight·t/d and sa weight/d.
      const double e0 = 81.80703, t[3] = {e0 - c[3], e0 - c[6], e0 - c[8]}, wk[3] = {1, c[5], c[7]};
      double sb = 0, sa = 0;
      for (int k = 0; k < 3; ++k) {
        const double d = t[k] * t[k] + double(c[4]) * c[4];
        sb += wk[k] * t[k] / d;
        sa += wk[k] / d;
      }
      const double bexp = std::stod(f[3]), aexp = std::stod(f[4]);
      // b corrected by c[1]·sb must lie within 1.0 of the table, and 20000·c[2]·sa within 3
      // percent of it.
      EXPECT_NEAR(b + c[1] * sb, bexp, 1.0) << f[1];
      EXPECT_NEAR(20000 * c[2] * sa, aexp, 0.03 * aexp) << f[1];
      ++checked;
      continue;
    }
    // A missing record fails the whole test, since the fixture names only records redsctf writes.
    const auto m = records_for(f[0]);
    const auto found = m.find(" AFAC " + f[1]);
    ASSERT_NE(found, m.end()) << line;
    std::vector<double> expected;
    for (const std::string& x : split(f[3], ' ')) expected.push_back(std::stod(x));
    std::vector<float> got(expected.size());
    std::vector<runtime::InItem> items(got.begin(), got.end());
    ASSERT_EQ(
        runtime::read_format(runtime::Format::cached(f[2]), std::vector<std::string>{found->second}, items),
        0)
        << line;
    // For an expected 100 the bound is 0.0011 + 0.005 = 0.0061.
    for (std::size_t i = 0; i < expected.size(); ++i) {
      // Every field keeps at least three decimals or five significant digits.
      EXPECT_NEAR(got[i], expected[i], 1.1e-3 + 5e-5 * std::fabs(expected[i])) << line << " item " << i;
    }
    ++checked;
  }
  // More than 30 checked lines show the fixture was read rather than passing on an empty file.
  EXPECT_GT(checked, 30);
}

}  // namespace
