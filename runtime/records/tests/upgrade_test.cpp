// The experiment-file version upgrade: each step on fixtures of old files built here, the message, the
// bad input that stops it, and runs killed part way through, which leave the old file whole.
#include "runtime/records/upgrade.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "runtime/tests/experiment_fixture.h"
#include "runtime/stop.h"
#include "runtime/tests/terminal_fixture.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::keyed_file;
using testsupport::read_file;
using testsupport::record;
using testsupport::records_of;
using testsupport::write_file;

using Records = std::map<std::string, std::string>;  // key -> value without trailing blanks

// Drops trailing blanks; an empty or all-blank string gives an empty string.
std::string trimmed(const std::string& s) {
  const std::size_t end = s.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : s.substr(0, end + 1);
}

// Maps each record key to its trimmed value, skipping deleted records, whose key is twelve tildes.
// A key seen twice keeps its later value.
Records live_records(const std::string& bytes) {
  Records r;
  for (const std::string& line : records_of(bytes)) {
    if (line.substr(0, 12) == std::string(12, '~')) continue;
    r[line.substr(0, 12)] = trimmed(line.size() > 12 ? line.substr(12) : "");
  }
  return r;
}

// A map iterates in key order, so fixture files are always written with their records sorted by
// key.
std::vector<std::string> lines_of(const Records& records) {
  std::vector<std::string> lines;
  for (const auto& [key, value] : records) lines.push_back(record(key, value));
  return lines;
}

// A small scattering-factor data file: oxygen and iron, closed by the opening record of cobalt.
const std::vector<std::string> kAtomData = {
    record(" 0", "Test data"),
    record(" 8", "O  OXYGEN"),
    record(" 8  O", "3.0485 13.277 2.2868 5.7011 1.5463 0.3239 0.8670 32.909 0.2508"),
    record(" 8  O_", "5.805 4.232 0.000"),
    record(" 8  O_XAN", "0.089 0.071"),
    record(" 8  O_XAB", "1003.8 605.5"),
    record(" 8  O_SIZ", "      0.660     1.520        96"),
    record("26", "FE  IRON"),
    record("26 FE", "11.769 4.7611 7.3573 0.3072 3.5222 15.354 2.3045 76.881 1.0369"),
    record("26 FE+3", "11.176 4.6147 7.3863 0.3005 3.3948 11.673 0.0724 38.557 0.9707"),
    record("26 FE+3 M", "0.3972 13.244 0.6295 4.9034"),
    record("26 FE+3 N", "1.3602 11.998 1.5188 5.0030"),
    record("26 FE_", "9.450 11.62 1.424"),
    record("26 FE_XAB", "10437. 6586."),
    record("26 FE_SIZ", "      1.320     1.260       102"),
    record("27", "CO  COBALT"),
};

// A value with the given texts at the given value columns.
std::string at_columns(std::initializer_list<std::pair<int, std::string>> terms) {
  // Starts from 68 blank columns and places each text at its 1-based column. For example, {3, "1
  // 5"} fills columns 3 to 5. Trailing blanks are then trimmed.
  std::string v(68, ' ');
  for (const auto& [column, text] : terms) v.replace(static_cast<std::size_t>(column - 1), text.size(), text);
  return trimmed(v);
}

// The upgrade cases point the environment variable zelm at this folder, so the scattering records
// they expect come from this data file.
void write_atom_data(const fs::path& zelm) {
  fs::create_directories(zelm / "data");
  std::string text;
  for (const auto& l : kAtomData) text += l + "\n";
  write_file(zelm / "data" / "atmdata.dat", text);
}

// What the scattering records of O and FE+3 become in the experiment file.
const Records kScattering = {
    {" AFAC  O    ", "3.0485 13.277 2.2868 5.7011 1.5463 0.3239 0.8670 32.909 0.2508"},
    {" AFAC  O_   ", "5.805 4.232 0.000"},
    {" AFAC  O_XAN", "0.089 0.071"},
    {" AFAC  O_XAB", "1003.8 605.5"},
    {" AFAC  O_SIZ", "      0.660     1.520        96"},
    {" AFAC FE+3  ", "11.176 4.6147 7.3863 0.3005 3.3948 11.673 0.0724 38.557 0.9707"},
    {" AFAC FE_   ", "9.450 11.62 1.424"},
    {" AFAC FE+3 M", "0.3972 13.244 0.6295 4.9034"},
    {" AFAC FE+3 N", "1.3602 11.998 1.5188 5.0030"},
    {" AFAC FE_XAN", ""},
    {" AFAC FE_XAB", "10437. 6586."},
    {" AFAC FE_SIZ", "      1.320     1.260       102"},
};

// Phases 1 and 3 are present.
const std::string kPhases = "    1    0    1    0    0    0    0    0    0";

struct Case {
  std::string name;
  int version;
  // Live records written to the file before the upgrade, in key order.
  Records before;
  Records after;  // every live record afterwards
  std::string out;
};

// Each case gives the starting version, the records before, every live record expected after, and
// the exact terminal output.
std::vector<Case> cases() {
  std::vector<Case> c;
  {
    // Version 0: atom types 1 and 3 (none numbered 2); the count of 5 finds only two.
    Case k{"version 0: atom types", 0, {}, {}, ""};
    const std::string tail51 = "ABCDEFGHIJKLMNOPQ";  // columns 51-67
    // In the old ATYP layout, columns 11 to 50 are dropped. Columns 51 to 61 move to 11 to 21, and
    // the rest moves to column 26, as the after-values show. The FFAC records are removed, and
    // scattering records for O and FE+3 come from the data file.
    k.before = {{" EXPR  NATYP", "    5"},
                {" EXPR ATYP 1", "O       12" + std::string(40, '-') + tail51},
                {" EXPR ATYP 3", "FE+3 x  34" + std::string(40, '=') + tail51 + "R"},
                {" EXPR FFAC1A", "old"},
                {" EXPR FFAC3 ", "old"},
                {"ZZZZZZZZZZZZ", "  Last EXP file record"}};
    k.after = kScattering;
    k.after[" EXPR  NATYP"] = "    5";
    k.after[" EXPR ATYP 1"] = "O       12ABCDEFGHIJK    LMNOPQ";
    k.after[" EXPR ATYP 3"] = "FE+3 x  34ABCDEFGHIJK    LMNOPQR";
    // Every upgrade that reaches the end record rewrites its value as shown.
    k.after["ZZZZZZZZZZZZ"] = "  Last record in the file";
    k.out = "The EXP file was converted to version 6\n";
    c.push_back(k);
  }
  {
    // Version 1: background, extinction, scale and preferred orientation of a powder histogram (1), a
    // powder histogram with four background terms (3) and a single-crystal histogram (2); phases 1, 3.
    Case k{"version 1: histograms", 1, {}, {}, ""};
    // Coefficients are repacked four to a BAKGD1 and two per continuation in E15.6, and the terms
    // count and flags move to a new BAKGD record. EXTPOW is copied to the HAP record of each
    // present phase, and is blank where the histogram had none. SCALE records become PHSFR for
    // powder and ELMFR for single crystal. PREFOR becomes PREFO1 plus NAXIS, with a default PREFO1
    // where none existed. The single-crystal histogram gains an INST record.
    k.before = {{" EXPR  NHST ", "    3"},
                {" EXPR  HTYP1", "  PNC  SXC  PXT "},
                {" EXPR NPHAS ", kPhases},
                {"HST  1BAKGD1", "   0.150000E+01  -0.225000E+01   0.300000E+01  6  Y    3    Q"},
                {"HST  1BAKGD2", "     0.4000E+01     0.5500E+01    -0.6000E+01"},
                {"HST  1EXTPOW", "  0.5 Y"},
                {"HAP1 1SCALE ", "  1.25"},
                {"HAP3 1SCALEX", "  2.5"},
                {"HAP1 1PREFOR", "AAAAAAAAAABBBBBBBBBBBBBBBBBBBBBBBBBBBBBBCCCCDEEEEEFF"},
                {"HST  2BAKGD1", "single crystal: left alone"},
                {"HAP1 2SCALEA", "  0.75"},
                {"HAP3 2SCALEB", "  0.25"},
                {"HST  3BAKGD1", "   0.100000E+01   0.200000E+01   0.300000E+01  4  N    0"},
                {"HST  3BAKGD2", "     0.4000E+01     0.0000E+00"},
                {"ZZZZZZZZZZZZ", "  Last EXP file record"}};
    k.after = {{" EXPR  NHST ", "    3"},
               {" EXPR  HTYP1", "  PNC  SXC  PXT"},
               {" EXPR NPHAS ", kPhases},
               {"HST  1BAKGD ", "    1    6    Y    3    Q"},
               {"HST  1BAKGD1", "   0.150000E+01  -0.225000E+01   0.300000E+01   0.400000E+01"},
               {"HST  1BAKGD2", "   0.550000E+01  -0.600000E+01"},
               {"HST  1EXTPOW", "  0.5 Y"},
               {"HAP1 1EXTPOW", "  0.5 Y"},
               {"HAP3 1EXTPOW", "  0.5 Y"},
               {"HAP1 1PHSFR ", "  1.25"},
               {"HAP3 1PHSFR ", "  2.5"},
               {"HAP1 1PREFO1", "AAAAAAAAAA   1.00000BBBBBBBBBBBBBBBBBBBBBBBBBBBBBB   DNEEEEE"},
               {"HAP1 1NAXIS ", "    1"},
               {"HAP3 1PREFO1", "   1.00000   1.00000   0.00000   0.00000   1.00000   NN    0"},
               {"HAP3 1NAXIS ", "    1"},
               {"HST  2BAKGD1", "single crystal: left alone"},
               {"HAP1 2ELMFRA", "  0.75"},
               {"HAP3 2ELMFRB", "  0.25"},
               {"HST  2  INST", "    1"},
               {"HST  3BAKGD ", "    1    4    N    0"},
               {"HST  3BAKGD1", "   0.100000E+01   0.200000E+01   0.300000E+01   0.400000E+01"},
               {"HST  3BAKGD2", "     0.4000E+01     0.0000E+00"},
               {"HAP1 3EXTPOW", ""},
               {"HAP3 3EXTPOW", ""},
               {"HAP1 3PREFO1", "   1.00000   1.00000   0.00000   0.00000   1.00000   NN    0"},
               {"HAP1 3NAXIS ", "    1"},
               {"HAP3 3PREFO1", "   1.00000   1.00000   0.00000   0.00000   1.00000   NN    0"},
               {"HAP3 3NAXIS ", "    1"},
               {"ZZZZZZZZZZZZ", "  Last record in the file"}};
    k.out = "The EXP file was converted to version 6\n";
    c.push_back(k);
  }
  {
    // Constraint terms are widened, so "1 5" becomes "1  5" and "27" becomes "2  7". PRFO keys
    // become POR1, SCAL keys become PHSFR keeping the last two characters, and INST 1 becomes INST
    // 11. SCAL2AB is deleted with a message.
    Case k{"version 3: end marker, constraint terms, moved constraint keys", 3, {}, {}, ""};
    k.before = {{" EXPR  NHST ", "    0"},
                {"LNCN   1    ", at_columns({{3, "1 5"}, {19, "2 12"}, {35, "x  1"}, {51, " 7"}})},
                {"LNCN   2    ", "  32              "},
                {"LEQV HOLD 01", at_columns({{3, "1 5"}, {11, "27"}, {19, "3  9"}, {27, "0 0"}, {59, "9"}})},
                {"LEQV HOLDX1 ", "  1 5 unchanged"},
                {"LEQV PRFO   ", "  prfo"},
                {"LEQV PRFO 1 ", "  prfo 1"},
                {"LEQV PRFOA  ", "  prfo A"},
                {"LEQV SCAL   ", "  scale"},
                {"LEQV SCAL123", "  scale 1"},
                {"LEQV SCAL2AB", "  scale 2"},
                {"INST  1ITYP ", "  type"},
                {"INST  1IRAD ", "  radiation"},
                {"ZZZZZZZZZZZZ", "  Last EXP file record"}};
    k.after = {
        {" EXPR  NHST ", "    0"},
        {"LNCN   1    ", at_columns({{3, "1  5"}, {19, "2 12"}, {35, "x  1"}, {51, "0  7"}})},
        {"LNCN   2    ", "  3  2"},
        {"LEQV HOLD 01", at_columns({{3, "1  5"}, {11, "2  7"}, {19, "3  9"}, {27, "0 0"}, {59, "9  0"}})},
        {"LEQV HOLDX1 ", "  1 5 unchanged"},
        {"LEQV POR1   ", "  prfo"},
        {"LEQV POR1 1 ", "  prfo 1"},
        {"LEQV POR1A  ", "  prfo A"},
        {"LEQV PHSFR  ", "  scale"},
        {"LEQV PHSFR23", "  scale 1"},
        {"INST 11ITYP ", "  type"},
        {"INST 11IRAD ", "  radiation"},
        {"ZZZZZZZZZZZZ", "  Last record in the file"}};
    // The deleted record is printed padded to 80 columns: a 12-character key, a 9-character value
    // and 59 blanks.
    k.out = std::string(" ***** Record: \nLEQV SCAL2AB  scale 2") + std::string(59, ' ') +
            "\n deleted *****\nThe EXP file was converted to version 6\n";
    c.push_back(k);
  }
  {
    // With no NHST record, a version-5 file keeps every record, even the end record's value, and
    // only the message is printed.
    Case k{"version 5 without histogram count: nothing but the message", 5, {}, {}, ""};
    k.before = {{"LEQV PRFO   ", "  prfo"}, {"HAP1 1SCALE ", "  1"}, {"ZZZZZZZZZZZZ", "  end"}};
    k.after = k.before;
    k.out = "The EXP file was converted to version 6\n";
    c.push_back(k);
  }
  return c;
}

// update runs in-process for each case on a file built from its records. Closing with KEEP comes
// before the bytes of TEST.EXP are read back and compared against every expected live record.
TEST(Update, EachStepOnOldFiles) {
  testsupport::ScratchDir zelm;
  write_atom_data(zelm.path());
  ASSERT_EQ(setenv("zelm", zelm.path().c_str(), 1), 0);
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    std::string bytes;
    {
      testsupport::ExperimentFile file(lines_of(c.before));
      ASSERT_TRUE(file.opened());
      testsupport::Terminal terminal("");
      int version = c.version;
      runtime::update(file.unit(), version);
      EXPECT_EQ(version, 6);
      EXPECT_EQ(terminal.output(), c.out);
      runtime::closeisam(file.unit(), "KEEP");
      bytes = read_file("TEST.EXP");
    }
    const Records got = live_records(bytes);
    EXPECT_EQ(got, c.after);
    // Names each missing key on its own, which the whole-map comparison above does not do.
    for (const auto& [key, value] : c.after) {
      if (!got.count(key)) ADD_FAILURE() << "missing " << key;
    }
  }
  unsetenv("zelm");
}

// ---- through the start-up: the copy, the version record, bad input, interruptions --------------------

const Records kVersionZero = {{" EXPR  NATYP", "    1"},
                              {" EXPR ATYP 1", "O         " + std::string(58, '.')},
                              {"      DESCR ", "  Old study"},
                              {"ZZZZZZZZZZZZ", "  Last EXP file record"}};

// Runs the start-up driver as a child in dir with the given environment, a limit of 20, and the
// listing on the terminal.
testsupport::RunResult start(const fs::path& dir, const std::vector<std::string>& env) {
  // ZELM stands in for an unset zelm: removed (putenv of a bare name) so that only zelm counts here.
  std::vector<std::string> all = {"ZELM_TEST_LISTING=TERM", "ZELM"};
  all.insert(all.end(), env.begin(), env.end());
  return testsupport::run(STARTUP_DRIVER, {"test"}, "", dir, all, 20);
}

// A version-0 file gets this warning before the upgrade message.
const std::string kWarning0 =
    " **** WARNING *****   This is an old EXP file\n  It is version   0 and current files are version   6\n"
    " Use TARVEK to convert it.\n";

// The file has no VERSION record and is treated as version 0. With NATYP at 1, only the O
// scattering records are added.
TEST(Update, ThroughStartupGivesVersionSixAndNoDate) {
  testsupport::ScratchDir zelm;
  write_atom_data(zelm.path());
  testsupport::ScratchDir dir;
  const std::string before = keyed_file(lines_of(kVersionZero));
  write_file(dir.path() / "TEST.EXP", before);
  const auto r = start(dir.path(), {"zelm=" + zelm.path().string()});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, kWarning0 +
                       "The EXP file was converted to version 6\n Listing line of the driver\n"
                       " Units 11 listing  6 terminal  6\n");
  const auto records = records_of(read_file(dir.path() / "TEST.EXP"));
  ASSERT_FALSE(records.empty());
  // The VERSION record comes last in the file, padded to 80 columns.
  EXPECT_EQ(records.back(), record("     VERSION", "    6") + std::string(63, ' '));
  // Dots in columns 11 to 68 become 11 dots, four blanks and 7 dots, as columns 51 to 61 and 62 to
  // 68 move to 11 to 21 and 26 to 32.
  Records want = {{" EXPR  NATYP", "    1"},
                  {" EXPR ATYP 1", "O         " + std::string(11, '.') + "    " + std::string(7, '.')},
                  {"      DESCR ", "  Old study"},
                  {"ZZZZZZZZZZZZ", "  Last record in the file"},
                  {"     VERSION", "    6"}};
  for (const auto& [key, value] : kScattering) {
    if (key.substr(0, 8) == " AFAC  O") want[key] = value;
  }
  EXPECT_EQ(live_records(read_file(dir.path() / "TEST.EXP")), want);
  EXPECT_FALSE(fs::exists(dir.path() / "TEST.UPG"));
}

// The upgraded file keeps the permission bits of the old one, and a link planted under the name of the
// working copy is neither written through nor put in the experiment file's place.
TEST(Update, ThroughStartupKeepsThePermissionsAndFollowsNoLink) {
  testsupport::ScratchDir zelm;
  write_atom_data(zelm.path());
  testsupport::ScratchDir dir;
  write_file(dir.path() / "TEST.EXP", keyed_file(lines_of(kVersionZero)));
  fs::permissions(dir.path() / "TEST.EXP", fs::perms(0640));
  write_file(dir.path() / "VICTIM.DAT", "not to be touched\n");
  // The planted link has the working copy's name and points at VICTIM.DAT.
  fs::create_symlink("VICTIM.DAT", dir.path() / "TEST.UPG");
  const auto r = start(dir.path(), {"zelm=" + zelm.path().string()});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(fs::is_symlink(dir.path() / "TEST.EXP"));
  EXPECT_EQ(fs::status(dir.path() / "TEST.EXP").permissions(), fs::perms(0640));
  EXPECT_EQ(records_of(read_file(dir.path() / "TEST.EXP")).back(),
            record("     VERSION", "    6") + std::string(63, ' '));
  EXPECT_EQ(read_file(dir.path() / "VICTIM.DAT"), "not to be touched\n");
  // symlink_status checks that the link itself is gone, not just that its target exists.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "TEST.UPG")));
}

// An old experiment file with another name (a hard link in another folder): the upgrade replaces the
// file under its own name only, and says that the other name keeps the old file.
TEST(Update, SaysThatAnotherNameKeepsTheOldFile) {
  testsupport::ScratchDir zelm;
  write_atom_data(zelm.path());
  testsupport::ScratchDir dir;
  const std::string before = keyed_file(lines_of(kVersionZero));
  write_file(dir.path() / "TEST.EXP", before);
  fs::create_directory(dir.path() / "other");
  // The hard link shares the old file's contents under a second name in another folder.
  fs::create_hard_link(dir.path() / "TEST.EXP", dir.path() / "other" / "TEST.EXP");
  const auto r = start(dir.path(), {"zelm=" + zelm.path().string()});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, kWarning0 +
                       "The EXP file was converted to version 6\n"
                       " **** WARNING - 1 other name (hard link) of TEST.EXP keeps the experiment as it was before"
                       " the upgrade\n Listing line of the driver\n Units 11 listing  6 terminal  6\n");
  EXPECT_EQ(records_of(read_file(dir.path() / "TEST.EXP")).back(),
            record("     VERSION", "    6") + std::string(63, ' '));
  // The other name keeps the old bytes, while TEST.EXP itself now holds the upgraded file.
  EXPECT_EQ(read_file(dir.path() / "other" / "TEST.EXP"), before);
}

// The rename that puts the upgraded copy in place fails: the message names what failed and says that
// the experiment is unchanged. And a file that is a link into another folder (another file system
// where there is one) is upgraded through the link, its copy made beside the file itself.
TEST(Update, FailedReplaceSaysTheFileIsUnchanged) {
  // strace is needed to find the rename call and to make it fail.
  if (testsupport::tool_path("strace").empty()) GTEST_SKIP() << "strace is not installed";
  testsupport::ScratchDir zelm;
  write_atom_data(zelm.path());
  testsupport::ScratchDir dir;
  const std::string before = keyed_file(lines_of(kVersionZero));
  const std::vector<std::string> env = {"ZELM_TEST_LISTING=TERM", "ZELM", "zelm=" + zelm.path().string()};
  const std::string renames = "renameat";
  write_file(dir.path() / "TEST.EXP", before);
  // A normal run is traced to find the renameat calls that name TEST.EXP, and exactly one is
  // expected.
  const std::vector<int> calls =
      testsupport::traced_calls(renames, "\"TEST.EXP\")", STARTUP_DRIVER, {"test"}, "", dir.path(), env);
  ASSERT_EQ(calls.size(), 1u);
  // The traced run upgraded the file, so the old bytes are written back before the failing run.
  write_file(dir.path() / "TEST.EXP", before);
  // That one rename is made to fail with EIO.
  const auto r = testsupport::run_injected(renames, calls.front(), "error=EIO", STARTUP_DRIVER, {"test"}, "",
                                           dir.path(), env);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.ends_with(" **** FATAL ERROR - Cannot replace TEST.EXP: Input/output error ****\n"
                              " The experiment file TEST.EXP is unchanged\n"))
      << r.out;
  EXPECT_EQ(read_file(dir.path() / "TEST.EXP"), before);
  EXPECT_FALSE(fs::exists(dir.path() / "TEST.UPG"));
}

TEST(Update, ThroughALinkIntoAnotherFileSystem) {
  testsupport::ScratchDir zelm;
  write_atom_data(zelm.path());
  testsupport::ScratchDir dir;
  // /dev/shm is used when it exists, and dir otherwise. mkdtemp rewrites the XXXXXX in place,
  // which is why a writable string is passed.
  std::string store = ((fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : dir.path()) / "upgrade-XXXXXX").string();
  ASSERT_NE(::mkdtemp(store.data()), nullptr);
  write_file(fs::path(store) / "TEST.EXP", keyed_file(lines_of(kVersionZero)));
  fs::create_symlink(fs::path(store) / "TEST.EXP", dir.path() / "TEST.EXP");
  const auto r = start(dir.path(), {"zelm=" + zelm.path().string()});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The name in dir is still a link after the run, and the upgraded records are in the target's
  // folder.
  EXPECT_TRUE(fs::is_symlink(dir.path() / "TEST.EXP"));
  EXPECT_EQ(records_of(read_file(fs::path(store) / "TEST.EXP")).back(),
            record("     VERSION", "    6") + std::string(63, ' '));
  EXPECT_FALSE(fs::exists(dir.path() / "TEST.UPG"));
  EXPECT_FALSE(fs::exists(fs::path(store) / "TEST.UPG"));
  fs::remove_all(store);
}

TEST(Update, BadInputStopsAndLeavesTheFileAsItWas) {
  testsupport::ScratchDir zelm;
  write_atom_data(zelm.path());
  Records bad_count = kVersionZero;
  bad_count[" EXPR  NATYP"] = "  two";
  // A version-1 file whose background coefficient cannot be read as E15.6.
  Records bad_background = {{" EXPR  NHST ", "    1"},
                            {" EXPR  HTYP1", "  PNC "},
                            {"HST  1BAKGD1", "   not a number"},
                            {"     VERSION", "    1"},
                            {"ZZZZZZZZZZZZ", "  end"}};
  struct BadCase {
    std::string name;
    Records file;
    std::vector<std::string> env;
    std::string out;
    std::string err;
  };
  // An unset or blank zelm stops the run with a message on the error stream. A bad field prints
  // the value padded to 68 columns together with its format.
  const std::vector<BadCase> bad = {
      {"zelm unset",
       kVersionZero,
       {},
       kWarning0,
       "STOP ERROR - Environment variable ZELM is undefined statement executed\n"},
      {"zelm blank",
       kVersionZero,
       {"zelm=  "},
       kWarning0,
       "STOP ERROR - Environment variable ZELM is undefined statement executed\n"},
      {"atom-type count not a number",
       bad_count,
       {"zelm=" + zelm.path().string()},
       kWarning0 + " *** ERROR - Cannot read \"  two" + std::string(63, ' ') +
           "\" with the format (I5) ***\n",
       ""},
      {"background not a number",
       bad_background,
       {},
       " **** WARNING *****   This is an old EXP file\n  It is version   1 and current files are version   "
       "6\n"
       " Use TARVEK to convert it.\n *** ERROR - Cannot read \"   not a number" +
           std::string(53, ' ') + "\" with the format (3E15.6,I3,2X,A1,4X,I1,4X,A) ***\n",
       ""},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    testsupport::ScratchDir dir;
    const std::string before = keyed_file(lines_of(c.file));
    write_file(dir.path() / "TEST.EXP", before);
    std::vector<std::string> env = c.env;
    if (env.empty()) env.push_back("zelm");  // putenv of a bare name removes the variable
    const auto r = start(dir.path(), env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    // Each stopped run leaves TEST.EXP byte for byte as it was, with no working copy left behind.
    EXPECT_EQ(read_file(dir.path() / "TEST.EXP"), before);
    EXPECT_FALSE(fs::exists(dir.path() / "TEST.UPG"));
  }
}

// Killed at each step of an upgrade, the file is the old one whole or the new one whole.
TEST(Update, SurvivesBeingKilledAtAnyStep) {
  testsupport::ScratchDir zelm;
  write_atom_data(zelm.path());
  const std::string before = keyed_file(lines_of(kVersionZero));
  std::string after;
  {
    testsupport::ScratchDir dir;
    write_file(dir.path() / "TEST.EXP", before);
    // A full run first gives the reference bytes of the upgraded file.
    ASSERT_EQ(start(dir.path(), {"zelm=" + zelm.path().string()}).status, 0);
    after = read_file(dir.path() / "TEST.EXP");
  }
  ASSERT_NE(after, before);
  int killed = 0;
  for (int k = 1; k <= 10; ++k) {
    SCOPED_TRACE("killed at step " + std::to_string(k));
    testsupport::ScratchDir dir;
    write_file(dir.path() / "TEST.EXP", before);
    // ZELM_TEST_CRASH_AT=k makes the run die at step k. Status 137 (128 + 9, for signal 9) marks a
    // killed run, and 0 a k past the last step.
    const auto r =
        start(dir.path(), {"zelm=" + zelm.path().string(), "ZELM_TEST_CRASH_AT=" + std::to_string(k)});
    ASSERT_TRUE(r.status == 128 + 9 || r.status == 0) << r.status;
    if (r.status != 0) ++killed;
    const std::string now = read_file(dir.path() / "TEST.EXP");
    // Whatever step it dies at, the file is either the old one whole or the new one whole.
    EXPECT_TRUE(now == before || now == after);
    if (r.status == 0) continue;
    // The next run upgrades the file all the same.
    EXPECT_EQ(start(dir.path(), {"zelm=" + zelm.path().string()}).status, 0);
    // Running again after a kill gives exactly the bytes of an uninterrupted upgrade.
    EXPECT_EQ(read_file(dir.path() / "TEST.EXP"), after);
  }
  // One kill after the copy, one after each of the six steps, after the copy is complete and after the
  // rename.
  EXPECT_EQ(killed, 9);
}

}  // namespace
