// HOLMA end to end: experiments and reflection files built here, the real program run in a scratch
// directory, then its terminal text, stop line, exit status, experiment records and every word of the
// reflection records it writes checked.
#ifdef HOLMA_PROGRAM

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "cryst/goniometer.h"
#include "cryst/matrix.h"
#include "runtime/files/experiment_lock.h"
#include "runtime/trig.h"
#include "screduce/orientation.h"
#include "screduce/tests/holma_support.h"

namespace {

using namespace holmatest;
using testsupport::read_file;
using testsupport::write_file;

const char kDone[] = "STOP HOLMA completed successfully statement executed\n";

struct Outcome {
  testsupport::RunResult result;
  std::map<std::string, std::string> exp;
  std::string s01;
};

class Holma : public ::testing::Test {
 protected:
  testsupport::ScratchDir dir;
  void put(const Experiment& e, const std::vector<Words>& s01, const fs::path& where = {}) {
    const fs::path d = where.empty() ? dir.path() : where;
    write_file(d / "TEST.EXP", e.bytes());
    write_file(d / "TEST.S01", file_of(s01));
  }
  Outcome run(const std::string& input = "", const std::vector<std::string>& env = {}, const fs::path& where = {}) {
    const fs::path d = where.empty() ? dir.path() : where;
    Outcome r;
    r.result = testsupport::run(HOLMA_PROGRAM, {"TEST"}, input, d, env, 30);
    r.exp = records(d / "TEST.EXP");
    if (fs::exists(d / "TEST.S01")) r.s01 = read_file(d / "TEST.S01");
    return r;
  }
};

const std::vector<Words> kSilicon = {
    measured(1, 1, 1, 0.0f, 0.71073f, 1000.0f, 10.0f),
    measured(2, 2, 0, 35.0f, 0.71073f, 500.0f, 8.0f),
    measured(4, 4, 4, 0.0f, 0.71073f, 50.0f, 5.0f),      // beyond the d* limit of the settings
    measured(12, 12, 12, 0.0f, 0.71073f, 7.0f, 1.0f),  // d* lambda above 2: no Bragg angle
};

// UB of the silicon experiment, from the orientation routines (checked against numpy elsewhere).
cryst::Mat3 silicon_ub() {
  cryst::SetAngs& g = cryst::set_angs();
  g.chir = g.phir = g.omgr = 1.0f;
  cryst::Mat3 ub;
  screduce::ubmtrx({5.431f, 5.431f, 5.431f}, {90, 90, 90}, 40.0f, 30.0f, 20.0f, ub);
  return ub;
}

// Checks a reduced constant-wavelength record: its setting angles put UB h on +y, its beams are unit
// vectors whose difference is 2 sin(theta) along h (cubic cell: B h is along h), word 7 is 1/d*.
void expect_geometry(const std::string& s, int r, const cryst::Mat3& ub, float lambda) {
  SCOPED_TRACE(r);
  const cryst::Vec3 h{word_f(s, r, 1), word_f(s, r, 2), word_f(s, r, 3)};
  cryst::Vec3 e, t1, t2, t3;
  cryst::prodmv(ub, h, e);
  const float dstar = cryst::vctrmag(e);
  EXPECT_FLOAT_EQ(word_f(s, r, 7), 1.0f / dstar);
  cryst::Mat3 m, dm;
  cryst::makmatd(-word_f(s, r, 18), 3, m, dm);
  cryst::prodmv(m, e, t1);
  cryst::makmatd(-word_f(s, r, 19), 1, m, dm);
  cryst::prodmv(m, t1, t2);
  cryst::makmatd(-word_f(s, r, 20), 3, m, dm);
  cryst::prodmv(m, t2, t3);
  EXPECT_NEAR(t3[0], 0.0f, 2e-6);
  EXPECT_NEAR(t3[1], dstar, 2e-6);
  EXPECT_NEAR(t3[2], 0.0f, 2e-6);
  const float two_sin = lambda * dstar;
  const float hl = cryst::vctrmag(h);
  float inc2 = 0, dif2 = 0;
  for (int i = 0; i < 3; ++i) {
    inc2 += word_f(s, r, 25 + i) * word_f(s, r, 25 + i);
    dif2 += word_f(s, r, 28 + i) * word_f(s, r, 28 + i);
    EXPECT_NEAR(word_f(s, r, 28 + i) - word_f(s, r, 25 + i), two_sin * h[static_cast<std::size_t>(i)] / hl, 2e-6);
  }
  EXPECT_NEAR(inc2, 1.0f, 2e-6);
  EXPECT_NEAR(dif2, 1.0f, 2e-6);
}

// Inverse Lorentz-polarisation of an X-ray reflection, in double precision.
double xray_lp(double dstar, double lambda, double cos2tm) {
  const double sin2 = std::pow(lambda * dstar / 2.0, 2);
  const double s2t = 2.0 * std::sqrt(sin2 - sin2 * sin2);
  return 2.0 * s2t / (cos2tm + 1.0 - s2t * s2t);
}

TEST_F(Holma, ReducesConstantWavelengthXrayHistogram) {
  put(silicon(), kSilicon);
  const Outcome r = run();
  ASSERT_EQ(r.result.status, 0) << r.result.out << r.result.err;
  EXPECT_EQ(r.result.err, kDone);
  const std::string& out = r.result.out;
  EXPECT_TRUE(has(out, "\n Histogram  1  Silicon at room temperature")) << out;
  EXPECT_TRUE(has(out, " *** WARNING - Histogram  1 record     4 (   12.00   12.00   12.00): d* times lambda above 2;"
                       " set aside with status 6 ***"))
      << out;
  EXPECT_TRUE(has(out, " ***       1 reflections were set aside as unusable (status 6)"));
  EXPECT_TRUE(has(out, " <Sig(I)>/<I>     =")) << out;

  const cryst::Mat3 ub = silicon_ub();
  const std::string& s = r.s01;
  ASSERT_EQ(s.size(), 4u * 36u * 4u);
  const double cos2tm = 1.0 - std::pow(2.0 * 0.71073 / 6.7079, 2);
  const float in[4][2] = {{1000, 10}, {500, 8}, {50, 5}, {7, 1}};
  for (int rec = 1; rec <= 3; ++rec) {
    SCOPED_TRACE(rec);
    expect_geometry(s, rec, ub, 0.71073f);
    const double dstar = 1.0 / word_f(s, rec, 7);
    const double lp = xray_lp(dstar, 0.71073, cos2tm);
    EXPECT_NEAR(word_f(s, rec, 21), in[rec - 1][0] / lp, 2e-6 * in[rec - 1][0] / lp);
    EXPECT_NEAR(word_f(s, rec, 24), in[rec - 1][1] / lp, 2e-6 * in[rec - 1][1] / lp);
    EXPECT_EQ(word_f(s, rec, 23), 1.0f);
    EXPECT_EQ(word_f(s, rec, 8), 0.71073f);
    EXPECT_EQ(word_f(s, rec, 6), rec == 2 ? 35.0f : 0.0f);
    for (int w : {4, 11, 12, 13, 14, 16, 17, 31, 32, 33, 34, 35, 36}) EXPECT_EQ(word_i(s, rec, w), 0) << w;
  }
  for (int rec = 1; rec <= 2; ++rec) {
    EXPECT_EQ(word_i(s, rec, 5), 11011);
    // No absorption, no instrument error: F^2 = I LP^-1 gives back the measured value.
    EXPECT_NEAR(word_f(s, rec, 9), in[rec - 1][0], 2e-6 * in[rec - 1][0]);
    EXPECT_NEAR(word_f(s, rec, 10), in[rec - 1][1], 2e-6 * in[rec - 1][1]);
    EXPECT_EQ(word_f(s, rec, 15), 1.0f);
    EXPECT_EQ(word_f(s, rec, 22), 0.15f);
  }
  // Beyond the d* limit: status 6, F^2 words as read, no transmission or path.
  EXPECT_EQ(word_i(s, 3, 5), 11016);
  EXPECT_EQ(word_f(s, 3, 9), 50.0f);
  EXPECT_EQ(word_f(s, 3, 10), 5.0f);
  EXPECT_EQ(word_f(s, 3, 15), 0.0f);
  EXPECT_EQ(word_f(s, 3, 22), 0.0f);
  // No Bragg angle: status 6, every measured word as read.
  const std::string before = file_of(kSilicon);
  for (int w = 1; w <= 36; ++w) {
    if (w == 5 || w == 7) continue;
    EXPECT_EQ(word_i(s, 4, w), word_i(before, 4, w)) << w;
  }
  EXPECT_EQ(word_i(s, 4, 5), 11016);
  EXPECT_NEAR(word_f(s, 4, 7), 5.431f / std::sqrt(432.0f), 1e-6);

  // Records.
  const std::map<std::string, std::string>& e = r.exp;
  EXPECT_EQ(e.at(" EXPR  HTYP1"), "  SXC");
  EXPECT_EQ(e.at("HST  1 NREF ").substr(0, 13), "    4   1.920");  // 1/d* of 2 2 0
  EXPECT_EQ(e.at("HST  1COS2TM"), runtime::fmt("(F10.5)", {static_cast<float>(cos2tm)}));
  EXPECT_EQ(e.at("HST  1 IRAD "), "    4");
  EXPECT_NEAR(std::stod(e.at("HST  1FSQMAX")), 1000.0, 0.01);
  EXPECT_EQ(e.at("HST  1FSQMAX").size(), 15u);
  EXPECT_EQ(e.at("HST  1TRNSLM"), " Max. Transmission  1.00000 Min. Transmission  1.00000");
  EXPECT_EQ(e.at("    HSTRY  1").substr(0, 16), " HOLMA   Linux6 ");
  EXPECT_TRUE(e.at("    HSTRY  1").ends_with(" Finished"));
  EXPECT_FALSE(fs::exists(dir.path() / "TEST.O01"));
  EXPECT_FALSE(fs::exists(dir.path() / "TEST.NEW"));

  // The listing.
  const std::string lst = read_file(dir.path() / "TEST.LST");
  EXPECT_TRUE(has(lst, "HOLMA    Version Linux6 ")) << lst;  // the first page header names the program
  EXPECT_TRUE(has(lst, "  a =   5.4310  b =   5.4310  c =   5.4310\n  Alpha =  90.000  Beta =  90.000  Gamma =  90.000\n"
                       " Lambda= 0.71073 Cell volume=     160.2\n"))
      << lst;
  EXPECT_TRUE(has(lst, " a* =0.184128 b* =0.184128 c* =0.184128\n Alpha* =  90.000 Beta* =  90.000 Gamma* =  90.000\n"));
  EXPECT_TRUE(has(lst, " The B-matrix is\n   0.18413   0.00000   0.00000\n"));
  EXPECT_TRUE(has(lst, " The absorption coefficient is    0.00 + Lambda*    0.00 /cm\n")) << lst;
  EXPECT_TRUE(has(lst, " sig(I)**2 = I+( 0.00000*I)**2\n"));
  EXPECT_TRUE(has(lst, "\n No absorption corrections have been made\n"));
  EXPECT_TRUE(has(lst, "    H   K   L   F**2     Sigma F**2    Int       D-star        LP     Theta   Omega       Chi       Phi\n"));
  const float d1 = 1.0f / word_f(s, 1, 7);
  const float theta1 = runtime::asind(0.71073f * d1 / 2.0f);
  const std::string line1 = runtime::fmt("(' ',3I4,1P,3E11.3,0P,F9.4,F10.4,F10.2,F8.2,2F10.2)",
                                         {1, 1, 1, word_f(s, 1, 9), word_f(s, 1, 10), word_f(s, 1, 21), d1,
                                          static_cast<float>(xray_lp(d1, 0.71073, cos2tm)), theta1, word_f(s, 1, 20),
                                          word_f(s, 1, 19), word_f(s, 1, 18)});
  EXPECT_TRUE(has(lst, line1 + "\n")) << line1 << "\n" << lst;
  EXPECT_TRUE(has(lst, "\n TRNS MAX. =  1.00000   TRNS MIN. =  1.00000\n"));
  EXPECT_TRUE(has(lst, " Instrument  error =   0.00000\n"));
  EXPECT_TRUE(has(lst, " <Sig(I)>/<I>     =")) << lst;

  // A second run changes no word.
  const Outcome again = run();
  ASSERT_EQ(again.result.status, 0) << again.result.out;
  EXPECT_EQ(again.s01, r.s01);
  EXPECT_EQ(again.exp.at("HST  1 NREF "), e.at("HST  1 NREF "));
  EXPECT_TRUE(again.exp.at("    HSTRY  2").ends_with(" Finished"));
}

// A compaction that cannot write NAME.NEW ends the run with status 1 after the reduction is complete:
// the message says what is written (the reflection file and the records) and what is not.
TEST_F(Holma, FailedCompactionSaysWhatIsWritten) {
  put(silicon(), kSilicon);
  fs::create_directory(dir.path() / "TEST.NEW");
  const Outcome r = run();
  EXPECT_EQ(r.result.status, 1) << r.result.out << r.result.err;
  EXPECT_EQ(r.result.err, "");
  EXPECT_TRUE(r.result.out.ends_with(" **** FATAL ERROR - copy of experiment file failed ****\n"
                                     " Cannot create TEST.NEW: Is a directory\n"
                                     " TEST.NEW is a folder, not a file; it stays as it is\n"
                                     " The reduced reflections are written to TEST.S01 and their records to TEST.EXP\n"
                                     " The experiment file TEST.EXP is not compacted\n"))
      << r.result.out;
  EXPECT_FALSE(has(r.result.out, "unchanged"));
  EXPECT_EQ(r.exp.at(" EXPR  HTYP1"), "  SXC");
  EXPECT_EQ(r.exp.at("HST  1 NREF ").substr(0, 13), "    4   1.920");
  EXPECT_NE(r.exp.find("HST  1TRNSLM"), r.exp.end());
  EXPECT_TRUE(r.exp.at("    HSTRY  1").ends_with(" Finished"));
  EXPECT_EQ(word_i(r.s01, 1, 5), 11011);
  EXPECT_TRUE(fs::is_directory(dir.path() / "TEST.NEW"));
}

// NAME.NEW is the compaction's own name: a FIFO there is not removed (nor waited for); the run says so,
// naming it and what it is, and the FIFO stays.
TEST_F(Holma, FifoAtTheCompactionsNameStays) {
  put(silicon(), kSilicon);
  ASSERT_EQ(::mkfifo((dir.path() / "TEST.NEW").c_str(), 0666), 0);
  const Outcome r = run();
  EXPECT_EQ(r.result.status, 1) << r.result.out << r.result.err;
  EXPECT_TRUE(r.result.out.ends_with(" **** FATAL ERROR - copy of experiment file failed ****\n"
                                     " Cannot create TEST.NEW: File exists\n"
                                     " TEST.NEW is a named pipe (FIFO), not a file; it stays as it is\n"
                                     " The reduced reflections are written to TEST.S01 and their records to TEST.EXP\n"
                                     " The experiment file TEST.EXP is not compacted\n"))
      << r.result.out;
  EXPECT_TRUE(fs::is_fifo(dir.path() / "TEST.NEW"));
}

TEST_F(Holma, KilledRunIsRedoneToTheSameBytes) {
  const fs::path a = dir.path() / "a";
  const fs::path b = dir.path() / "b";
  fs::create_directories(a);
  fs::create_directories(b);
  put(silicon(), kSilicon, a);
  put(silicon(), kSilicon, b);
  const Outcome whole = run("", {}, a);
  ASSERT_EQ(whole.result.status, 0);
  const Outcome killed = run("", {"ZELM_TEST_CRASH_AT=2"}, b);
  EXPECT_EQ(killed.result.status, 128 + 9);
  EXPECT_EQ(killed.exp.at(" EXPR  HTYP1"), "  SXCX");
  EXPECT_EQ(killed.exp.at("HST  1 NREF "), "    4");
  EXPECT_EQ(killed.s01, file_of(kSilicon));
  const Outcome redone = run("", {}, b);
  ASSERT_EQ(redone.result.status, 0) << redone.result.out;
  EXPECT_EQ(redone.s01, whole.s01);
  for (const char* k : {" EXPR  HTYP1", "HST  1 NREF ", "HST  1FSQMAX", "HST  1TRNSLM", "HST  1COS2TM"})
    EXPECT_EQ(redone.exp.at(k), whole.exp.at(k)) << k;
}

// A run killed at any step leaves the reflection file as it was or reduced whole, never partly
// reduced; a histogram whose flag says it is unfinished is reduced again to the same bytes.
TEST_F(Holma, KilledAtAnyStepLeavesTheReflectionFileOldOrWhole) {
  const fs::path a = dir.path() / "a";
  fs::create_directories(a);
  put(silicon(), kSilicon, a);
  const Outcome whole = run("", {}, a);
  ASSERT_EQ(whole.result.status, 0);
  const std::string old = file_of(kSilicon);
  int killed = 0;
  for (int k = 1;; ++k) {
    SCOPED_TRACE(k);
    const fs::path b = dir.path() / ("k" + std::to_string(k));
    fs::create_directories(b);
    put(silicon(), kSilicon, b);
    const Outcome r = run("", {"ZELM_TEST_CRASH_AT=" + std::to_string(k)}, b);
    if (r.result.status == 0) break;
    ASSERT_EQ(r.result.status, 128 + 9) << r.result.out << r.result.err;
    ++killed;
    EXPECT_TRUE(r.s01 == old || r.s01 == whole.s01) << r.s01.size() << " bytes";
    // The flag is cleared only once the reduced file is in place.
    if (r.exp.at(" EXPR  HTYP1") == "  SXC") {
      EXPECT_EQ(r.s01, whole.s01);
    }
    const Outcome redone = run("", {}, b);
    ASSERT_EQ(redone.result.status, 0) << redone.result.out;
    EXPECT_EQ(redone.s01, whole.s01);
    for (const char* key : {" EXPR  HTYP1", "HST  1 NREF ", "HST  1FSQMAX", "HST  1TRNSLM"})
      EXPECT_EQ(redone.exp.at(key), whole.exp.at(key)) << key;
  }
  EXPECT_GE(killed, 6);  // a kill after each of the four records, around the rename, and beyond
}

// A reflection file that cannot be read at all (missing, a folder of that name) stops the run as a failed
// read does: the true cause is named, and the experiment, the file and the folder are as they were. A
// file without any permission (nor read, nor write) is one the run could not replace either: it is named
// at the start, before anything changes. A read-only one is refused so too.
TEST_F(Holma, ReflectionFileThatCannotBeReadStopsTheRun) {
  struct Case {
    const char* what;
    const char* reason;
  };
  const bool root = ::geteuid() == 0;
  const bool as_nobody = root && fs::exists("/usr/bin/setpriv");
  for (const Case& c : {Case{"folder", "Is a directory"}, Case{"missing", "No such file or directory"},
                        Case{"no permission", "Permission denied"}, Case{"read-only", "Permission denied"}}) {
    SCOPED_TRACE(c.what);
    const bool folder = std::string(c.what) == "folder";
    const bool missing = std::string(c.what) == "missing";
    const bool read_only = std::string(c.what) == "read-only";
    // Root reads any file: the program then runs as the user nobody (in a folder open to everyone).
    if (!folder && !missing && root && !as_nobody) continue;
    testsupport::ScratchDir d;
    put(silicon(), kSilicon, d.path());
    const std::string old_exp = silicon().bytes();
    if (missing) {
      fs::remove(d.path() / "TEST.S01");
    } else if (folder) {
      fs::remove(d.path() / "TEST.S01");
      fs::create_directory(d.path() / "TEST.S01");
    } else {
      fs::permissions(d.path(), fs::perms::all);
      fs::permissions(d.path() / "TEST.EXP", fs::perms::all & ~fs::perms::owner_exec &
                                                 ~fs::perms::group_exec & ~fs::perms::others_exec);
      fs::permissions(d.path() / "TEST.S01", read_only ? fs::perms(0444) : fs::perms::none);
    }
    const auto r =
        !folder && !missing && root
            ? testsupport::run("/usr/bin/setpriv",
                               {"--reuid=65534", "--regid=65534", "--clear-groups", HOLMA_PROGRAM, "TEST"},
                               "", d.path(), {}, 30)
            : testsupport::run(HOLMA_PROGRAM, {"TEST"}, "", d.path(), {}, 30);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    if (folder || missing) {
      EXPECT_TRUE(
          has(r.out, std::string(" *** ERROR - Histogram  1: the reflection file TEST.S01 cannot be read (") +
                         c.reason + ") ***\n"))
          << r.out;
      EXPECT_TRUE(r.out.ends_with(std::string(" Cannot read TEST.S01: ") + c.reason + "\n" +
                                  (folder ? " TEST.S01 is a folder, not a file; it stays as it is\n" : "") +
                                  " The experiment file TEST.EXP is unchanged\n"))
          << r.out;
    } else {
      EXPECT_TRUE(r.out.ends_with(std::string(" Cannot write TEST.S01: ") + c.reason + "\n")) << r.out;
      EXPECT_FALSE(has(r.out, "Histogram")) << r.out;
    }
    EXPECT_FALSE(has(r.out, "cannot replace")) << r.out;
    EXPECT_EQ(read_file(d.path() / "TEST.EXP"), old_exp);
    if (missing) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(d.path() / "TEST.S01")));
    } else if (folder) {
      EXPECT_TRUE(fs::is_directory(d.path() / "TEST.S01"));
    } else {
      fs::permissions(d.path() / "TEST.S01", fs::perms::owner_read | fs::perms::owner_write);
      EXPECT_EQ(read_file(d.path() / "TEST.S01"), file_of(kSilicon));
    }
    for (const auto& f : fs::directory_iterator(d.path())) {
      const std::string name = f.path().filename().string();
      EXPECT_TRUE(name == "TEST.EXP" || name == "TEST.S01" || name == "TEST.LST") << name;
    }
  }
}

// A full device stops the compaction's copy after the reduction changed the experiment record by record:
// the run says what the experiment now is (it keeps the records the run wrote), never that it is as it
// was, and no copy is left.
TEST_F(Holma, FullDeviceInTheCompactionSaysWhatTheExperimentKeeps) {
  if (testsupport::tool_path("strace").empty()) GTEST_SKIP() << "strace is not installed";
  put(silicon(), kSilicon);
  const std::vector<int> writes =
      testsupport::traced_calls("pwrite64", "TEST.NEW", HOLMA_PROGRAM, {"TEST"}, "", dir.path());
  ASSERT_FALSE(writes.empty());
  testsupport::ScratchDir d;
  put(silicon(), kSilicon, d.path());
  const auto r = testsupport::run_injected("pwrite64", writes.back(), "error=ENOSPC", HOLMA_PROGRAM, {"TEST"}, "", d.path());
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  // (Then the other files the run was writing, and the experiment, which failed, last.)
  EXPECT_TRUE(r.out.ends_with(" Cannot write TEST.EXP: No space left on device\n"
                              " TEST.LST, made by this run, is not kept\n"
                              " The new TEST.S01 is in place\n"
                              " TEST.EXP keeps the records this run wrote before it stopped\n"))
      << r.out;
  EXPECT_NE(read_file(d.path() / "TEST.EXP"), silicon().bytes());
  EXPECT_FALSE(fs::exists(d.path() / "TEST.NEW"));
}

// In a folder every user may write, where every removal fails, the reduced reflection file cannot take
// its name (what it replaces is moved aside and cannot be removed): the run stops, and the listing it
// made and could not remove is said as what it is, the run's own, empty.
TEST_F(Holma, ListingThatCannotBeRemovedIsSaidEmpty) {
  if (testsupport::tool_path("strace").empty()) GTEST_SKIP() << "strace is not installed";
  for (const char* f : {"SISC.EXP", "SISC.S01"})
    fs::copy_file(fs::path(SOURCE_DIR) / "samples" / "sc_xray" / f, dir.path() / f);
  fs::permissions(dir.path(), fs::perms::all);
  const auto r = testsupport::run_injected("unlinkat", 0, "error=EIO", HOLMA_PROGRAM, {"SISC"}, "", dir.path());
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find(" SISC.LST, made by this run, is left empty: it could not be removed\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Nothing of this run is added to SISC.LST"), std::string::npos) << r.out;
  ASSERT_TRUE(fs::exists(dir.path() / "SISC.LST"));
  EXPECT_EQ(fs::file_size(dir.path() / "SISC.LST"), 0U);
}

// A reduced reflection file that cannot be written stops the run with the cause in words, in the message
// and after it naming the reflection file, which stays as it was.
TEST_F(Holma, ReflectionRecordThatCannotBeWrittenIsNamedWithTheCause) {
  if (testsupport::tool_path("strace").empty()) GTEST_SKIP() << "strace is not installed";
  put(silicon(), kSilicon);
  const std::vector<int> writes =
      testsupport::traced_calls("pwrite64", "TEST.S01.new", HOLMA_PROGRAM, {"TEST"}, "", dir.path());
  ASSERT_FALSE(writes.empty());
  testsupport::ScratchDir d;
  put(silicon(), kSilicon, d.path());
  const std::string s01 = read_file(d.path() / "TEST.S01");
  const auto r = testsupport::run_injected("pwrite64", writes.front(), "error=EIO", HOLMA_PROGRAM, {"TEST"}, "", d.path());
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(
      r.out.find(
          " cannot replace TEST.S01 (Input/output error); the file is as it was and the histogram is left "
          "flagged X ***\n Cannot write TEST.S01: Input/output error\n"),
      std::string::npos)
      << r.out;
  EXPECT_EQ(read_file(d.path() / "TEST.S01"), s01);
}

// The experiment as it was, put back after a failed read, is the only copy of it: when the write that
// puts it back fails, it stays as the next numbered backup, which the run names.
TEST_F(Holma, CopyThatCannotBePutBackIsKept) {
  if (testsupport::tool_path("strace").empty()) GTEST_SKIP() << "strace is not installed";
  // The write that puts the experiment's flag back, the last into it in a run stopped by a reflection
  // file that is a folder.
  put(silicon(), kSilicon);
  fs::remove(dir.path() / "TEST.S01");
  fs::create_directory(dir.path() / "TEST.S01");
  const std::vector<int> writes =
      testsupport::traced_calls("pwrite64", "TEST.EXP>", HOLMA_PROGRAM, {"TEST"}, "", dir.path());
  ASSERT_FALSE(writes.empty());
  struct Case {
    const char* what;
    bool folder;          // TEST.S01 a folder; else its first read fails
    const char* backups;  // numbered backups there before the run
    const char* kept;
  };
  for (const Case& c : {Case{"folder", true, "", "TEST.O01"}, Case{"failed read", false, "", "TEST.O01"},
                        Case{"after a backup", true, "TEST.O01", "TEST.O02"}}) {
    SCOPED_TRACE(c.what);
    testsupport::ScratchDir d;
    put(silicon(), kSilicon, d.path());
    const std::string old_exp = silicon().bytes();
    if (c.folder) {
      fs::remove(d.path() / "TEST.S01");
      fs::create_directory(d.path() / "TEST.S01");
    }
    if (*c.backups) write_file(d.path() / c.backups, "an older backup");
    std::vector<testsupport::Injection> injections = {{"pwrite64", writes.back(), "error=EIO"}};
    if (!c.folder) {
      const std::vector<int> reads =
          testsupport::traced_calls("pread64", "TEST.S01", HOLMA_PROGRAM, {"TEST"}, "", d.path());
      ASSERT_FALSE(reads.empty());
      put(silicon(), kSilicon, d.path());
      fs::remove(d.path() / "TEST.LST");
      injections.insert(injections.begin(), {"pread64", reads.front(), "error=EIO"});
    }
    const auto r = testsupport::run_injected(injections, HOLMA_PROGRAM, {"TEST"}, "", d.path());
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // (Then the listing the run made, which goes: the experiment is said.)
    EXPECT_TRUE(r.out.ends_with(std::string(" Cannot write TEST.EXP: Input/output error\n"
                                            " The experiment file TEST.EXP cannot be put back as it was\n"
                                            " The experiment as it was is kept in ") +
                                c.kept + "\n TEST.LST, made by this run, is not kept\n"))
        << r.out;
    ASSERT_TRUE(fs::exists(d.path() / c.kept));
    EXPECT_EQ(read_file(d.path() / c.kept), old_exp);
    if (*c.backups) {
      EXPECT_EQ(read_file(d.path() / c.backups), "an older backup");
    }
    for (const auto& f : fs::directory_iterator(d.path()))
      EXPECT_EQ(f.path().filename().string().find(".new"), std::string::npos) << f.path();
  }
}

// Refusals: the message, status 1, and the histogram and its file as they were (or left 'X' once the
// histogram was marked).
struct Refusal {
  const char* what;
  std::vector<std::pair<std::string, std::string>> set;  // records set ("" erases)
  std::string message;
  std::string htyp;   // " EXPR  HTYP1" afterwards
  int s01_records;    // records of TEST.S01 written (-1: no file)
  int partial_words;  // words of a last partial record
};

TEST_F(Holma, RefusesBadInput) {
  const std::string psi = cdat1("MoKa", "PSI-SCAN", false, 0.0f, 0.0f, 1.2f, 0, 0.0f);
  const Refusal cases[] = {
      {"no settings", {{"HST  1 CDAT1", ""}}, " ISAM record with KEY = \"HST  1 CDAT1\" has problems.", "  SXCI", 4, 0},
      {"no absorption coefficients",
       {{"HST  1 CDAT1", psi}, {"CRS1   ABSCO", ""}},
       " ISAM record with KEY = \"CRS1   ABSCO\" has problems.",
       "  SXCI",
       4,
       0},
      // Psi scans need a wavelength above 0 (their Bragg angles order them) and numbers in their records.
      {"psi scans with a negative wavelength",
       {{"HST  1 CDAT1", psi}, {"HST  1LAMBDA", "      -9.0"}},
       " *** ERROR - Record HST  1LAMBDA: the wavelength  -9.000     is not a number above 0; the psi scans"
       " need one ***",
       "  SXCI",
       4,
       0},
      {"psi scans with a wavelength that is no number",
       {{"HST  1 CDAT1", psi}, {"HST  1LAMBDA", "       NaN"}},
       " *** ERROR - Record HST  1LAMBDA: the wavelength",
       "  SXCI",
       4,
       0},
      {"psi scans without a wavelength",
       {{"HST  1 CDAT1", psi}, {"HST  1LAMBDA", ""}},
       " *** ERROR - Record HST  1LAMBDA: the wavelength   0.000     is not a number above 0",
       "  SXCI",
       4,
       0},
      {"psi scan intensity that is no number",
       {{"HST  1 CDAT1", psi},
        {"HST  1 NPSI1", "    3    1    1    1"},
        {"HST  1PSIINT", "      45.0    5"},
        {"HST  1PSIV11", "      1.00       NaN      0.80"}},
       " *** ERROR - Psi scan 1 point  2 has an azimuth or intensity that is not a number ***",
       "  SXCI",
       4,
       0},
      {"psi scan indices beyond the listing",
       {{"HST  1 CDAT1", psi}, {"HST  1 NPSI1", "    3 1E30    1    1"}},
       " *** ERROR - Psi scan 1 reflection indices are not numbers within +-999 ***",
       "  SXCI",
       4,
       0},
      {"plane faces without faces",
       {{"HST  1 CDAT1", cdat1("MoKa", "ANALYTIC", false, 0.0f, 0.0f, 1.2f, 0, 0.0f)}},
       " The crystal has   0 faces; at least 4 are needed to bound it",
       "  SXCI",
       4,
       0},
      {"Gaussian grid without faces",
       {{"HST  1 CDAT1", cdat1("MoKa", "GAUSS   ", false, 0.0f, 0.0f, 1.2f, 0, 0.0f)}},
       " The crystal has   0 faces; at least 4 are needed to bound it",
       "  SXCI",
       4,
       0},
      {"sphere of radius 0",
       {{"HST  1 CDAT1", cdat1("MoKa", "SPHERE  ", false, 0.0f, 0.0f, 1.2f, 0, 0.0f)}},
       " *** ERROR - The sphere radius (settings record CDAT1) must be above 0 for a spherical crystal ***",
       "  SXCI",
       4,
       0},
      {"sphere and psi of radius 0",
       {{"HST  1 CDAT1", cdat1("MoKa", "SPHR+PSI", false, -0.2f, 0.0f, 1.2f, 0, 0.0f)}},
       " *** ERROR - The sphere radius (settings record CDAT1) must be above 0 for a spherical crystal ***",
       "  SXCI",
       4,
       0},
      {"74 psi points", {{"HST  1 CDAT1", psi}, {"HST  1 NPSI1", "   74    2    2    0"}}, " has    74 points; 1 to 73", "  SXCI", 4, 0},
      {"two scans, the first needing 15 records",
       {{"HST  1 CDAT1", psi}, {"HST  1 NPSIS", "    2"}, {"HST  1 NPSI1", "   73    2    2    0"},
        {"HST  1 NPSI2", "   10    1    1    1"}, {"HST  1PSIINT", "       5.0    5"}},
       " *** ERROR - Psi scan 1 needs 15 records of each kind; 9 are possible beside other scans ***",
       "  SXCI",
       4,
       0},
      {"10 psi values per record",
       {{"HST  1 CDAT1", psi}, {"HST  1 NPSI1", "    3    2    2    0"}, {"HST  1PSIINT", "      10.0   10"}},
       " *** ERROR - Psi scan records hold    10 values; at most 9 are possible ***",
       "  SXCI",
       4,
       0},
      {"no chi sense: the histogram's own records are looked at, and fail",
       {{"INST 1CHIR  ", ""}},
       " *** ERROR - The instrument record \"HST  1CHIR  \" (sense of an axis) is missing ***",
       "  SXCI",
       4,
       0},
      {"a sense of 2",
       {{"INST 1PHIR  ", "         2"}},
       " *** ERROR - The instrument record \"INST 1PHIR  \" (sense of an axis) is",
       "  SXCI",
       4,
       0},
      {"a cell without volume",
       {{"CRS1  ANGLES", "   90.0000   90.0000  180.0000"}},
       ") has no volume ***",
       "  SXCI",
       4,
       0},
      {"ten psi scans", {{"HST  1 CDAT1", psi}, {"HST  1 NPSIS", "   10"}}, "The number of psi scans is", "  SXCI", 4, 0},
      {"psi scan without intensities",
       {{"HST  1 CDAT1", psi}, {"HST  1 NPSI1", "    3    2    2    0"}, {"HST  1PSIINT", "      10.0    5"}},
       " *** ERROR - Psi scan 1 point  1 has no intensity ***",
       "  SXCI",
       4,
       0},
      {"psi scan points at one phi",
       {{"HST  1 CDAT1", psi},
        {"HST  1 NPSI1", "    3    2    2    0"},
        {"HST  1PSIV11", "     100.0     100.0     100.0"}},
       " *** ERROR - Psi scan 1 points  1 and  2 have the same phi ***",
       "  SXCI",
       4,
       0},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::ScratchDir d;
    Experiment e = silicon();
    for (const auto& [k, v] : c.set) {
      if (v.empty())
        e.erase(k);
      else
        e.set(k, v);
    }
    write_file(d.path() / "TEST.EXP", e.bytes());
    std::string s01 = file_of(kSilicon);
    if (c.s01_records >= 0) {
      s01.resize(static_cast<std::size_t>(4 * (36 * c.s01_records + c.partial_words)));
      write_file(d.path() / "TEST.S01", s01);
    }
    const Outcome r = run("", {}, d.path());
    EXPECT_EQ(r.result.status, 1) << r.result.out << r.result.err;
    EXPECT_TRUE(has(r.result.out, c.message)) << r.result.out;
    EXPECT_EQ(r.exp.at(" EXPR  HTYP1"), c.htyp);
    EXPECT_EQ(r.exp.at("HST  1 NREF "), "    4");
    EXPECT_EQ(r.exp.count("HST  1FSQMAX"), 0u);
    if (c.htyp == "  SXCI") {
      EXPECT_EQ(r.exp.count("HST  1COS2TM"), 0u);
    }
    // Also a stop half way through the reflections leaves the file as it was, and no copy beside it.
    if (c.s01_records >= 0) {
      EXPECT_EQ(r.s01, s01);
    }
    for (const auto& f : fs::directory_iterator(d.path()))
      EXPECT_EQ(f.path().filename().string().find(".new"), std::string::npos) << f.path();
    EXPECT_FALSE(has(r.result.out, "nan")) << r.result.out;
  }
}

// Which histograms a run visits: from the first flagged 'I' or 'X', only single-crystal ones with a
// blank, 'I' or 'X' flag.
TEST_F(Holma, VisitsFromTheFirstWaitingHistogram) {
  struct Case {
    const char* types;
    std::vector<int> reduced;
  };
  const Case cases[] = {
      {"  SXC  SXCI SXC ", {2, 3}},
      {"  SXCX SXCI SXC ", {1, 2, 3}},
      {"  PXC  SXC  SXCR", {2}},
      {"  SXC* SXCN SXC ", {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.types);
    testsupport::ScratchDir d;
    Experiment e = silicon();
    e.set(" EXPR  NHST ", "    3");
    e.set(" EXPR  HTYP1", c.types);
    for (int n = 1; n <= 3; ++n) {
      const std::string p = runtime::fmt("(A,I2)", {"HST ", n});
      e.set(p + " NREF ", "    2");
      e.set(p + "  INST", "    1");
      write_file(d.path() / runtime::fmt("(A,I2.2)", {"TEST.S", n}),
                 file_of({kSilicon[0], kSilicon[1]}));
    }
    // The settings come from the first single-crystal histogram.
    const int settings = c.types[2] == 'P' ? 2 : 1;
    if (settings == 2) {
      const std::string p = "HST  2";
      for (const char* k : {" CDAT1", "LAMBDA", "O-CHI ", "O-PHI ", "O-OMG "}) {
        e.set(p + k, e.rec.at("HST  1" + std::string(k)));
      }
      e.erase("HST  1 CDAT1");
    }
    write_file(d.path() / "TEST.EXP", e.bytes());
    const Outcome r = run("", {}, d.path());
    ASSERT_EQ(r.result.status, 0) << r.result.out;
    for (int n = 1; n <= 3; ++n) {
      const std::string s = read_file(d.path() / runtime::fmt("(A,I2.2)", {"TEST.S", n}));
      const bool reduced = std::find(c.reduced.begin(), c.reduced.end(), n) != c.reduced.end();
      EXPECT_EQ(word_f(s, 1, 23), reduced ? 1.0f : -1.0f) << n;
      EXPECT_EQ(r.exp.count(runtime::fmt("(A,I2,A)", {"HST ", n, "FSQMAX"})), reduced ? 1u : 0u) << n;
    }
  }
}

// The bundled sample reduces completely.
TEST_F(Holma, BundledSample) {
  for (const char* f : {"SISC.EXP", "SISC.S01"})
    fs::copy_file(fs::path(SOURCE_DIR) / "samples" / "sc_xray" / f, dir.path() / f);
  const testsupport::RunResult r = testsupport::run(HOLMA_PROGRAM, {"SISC"}, "", dir.path(), {}, 30);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, kDone);
  const std::string s = read_file(dir.path() / "SISC.S01");
  const int n = static_cast<int>(s.size() / (36 * 4));
  EXPECT_GT(n, 20);
  for (int rec = 1; rec <= n; ++rec) EXPECT_EQ(word_i(s, rec, 5), 11011) << rec;
  EXPECT_EQ(records(dir.path() / "SISC.EXP").at(" EXPR  HTYP1"), "  SXC");
}

// The settings histogram's merged file goes with its marker; another histogram with a merged file is
// reduced from its measured file, whose integer indices are written back as they were.
TEST_F(Holma, MergedFilesAndIntegerIndices) {
  Experiment e = silicon();
  e.set(" EXPR  NHST ", "    2");
  e.set(" EXPR  HTYP1", "  SXCI SXCI");
  e.set("HST  1 NREFM", "    2");
  e.set("HST  2 NREFM", "    1");
  e.set("HST  2  INST", "    1");
  e.set("HST  2 NREF ", "    2");
  put(e, kSilicon);
  Words a = kSilicon[0], b = kSilicon[1];
  for (Words* w : {&a, &b})
    for (int i = 0; i < 3; ++i) (*w)[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(static_cast<int>(word_f(file_of({*w}), 1, i + 1)));
  write_file(dir.path() / "TEST.S02", file_of({a, b}));
  write_file(dir.path() / "TEST.M01", std::string(88, 'm'));
  write_file(dir.path() / "TEST.M02", std::string(88, 'n'));
  const Outcome r = run();
  ASSERT_EQ(r.result.status, 0) << r.result.out;
  EXPECT_FALSE(fs::exists(dir.path() / "TEST.M01"));
  EXPECT_EQ(r.exp.count("HST  1 NREFM"), 0u);
  EXPECT_EQ(read_file(dir.path() / "TEST.M02"), std::string(88, 'n'));
  EXPECT_EQ(r.exp.at("HST  2 NREFM"), "    1");
  const std::string s2 = read_file(dir.path() / "TEST.S02");
  ASSERT_EQ(s2.size(), 2u * 36u * 4u);
  EXPECT_EQ(word_i(s2, 1, 1), 1);
  EXPECT_EQ(word_i(s2, 2, 2), 2);
  EXPECT_EQ(word_i(s2, 2, 3), 0);
  EXPECT_EQ(word_i(s2, 1, 5), 11011);
  // The same reduction as the real-index file of histogram 1.
  for (int w = 4; w <= 36; ++w) EXPECT_EQ(word_i(s2, 2, w), word_i(r.s01, 2, w)) << w;
}

// Another program holds the experiment (a reader or a writer): HOLMA stops before it changes anything.
TEST_F(Holma, ExperimentInUseIsLeftAlone) {
  for (const runtime::ExperimentUse use : {runtime::ExperimentUse::read, runtime::ExperimentUse::change}) {
    SCOPED_TRACE(use == runtime::ExperimentUse::read ? "reader" : "writer");
    put(silicon(), kSilicon);
    const std::string exp = read_file(dir.path() / "TEST.EXP");
    runtime::ExperimentLock other;
    ASSERT_EQ(other.take((dir.path() / "TEST.EXP").string(), use), 0);
    const Outcome r = run();
    EXPECT_EQ(r.result.status, 1);
    EXPECT_EQ(r.result.out, " The experiment TEST is in use by another program\n");
    EXPECT_EQ(r.result.err, "");
    EXPECT_EQ(read_file(dir.path() / "TEST.EXP"), exp);
    EXPECT_EQ(r.s01, file_of(kSilicon));
    EXPECT_FALSE(fs::exists(dir.path() / "TEST.LST"));
  }
}

// An experiment made by the import program: its orientation angles and axis senses give back the
// matrix typed into it.
TEST_F(Holma, ExperimentFromTheImportProgram) {
#ifdef KESTRAVO_PROGRAM
  write_file(dir.path() / "p3.ins",
             testsupport::keyed_file({"INS   CHIR          -1", "INS   OMGR           1", "INS   PHIR          -1",
                                      "INS   TYPE  P3R3 test instrument"}));
  write_file(dir.path() / "refl.dat",
             "   1   0   0 1234.50   12.30\n   0   2   0  123450    1230\n 1.5   1  -2   55.00    2.50\n   0   0   0\n");
  const char ub_text[] =
      "0.125722034 -0.120810401 0.0591776477 0.128290783 0.083298678 -0.102498693 0.0404798951 "
      "0.111217598 0.141050349";
  const testsupport::RunResult k = testsupport::run(
      KESTRAVO_PROGRAM, {"TEST"},
      std::string("y\nTest experiment\np3.ins\nrefl.dat\ny\nI\nSilicon\nF d -3 m\n5.431\nX\n") + ub_text + "\ny\nMo\n",
      dir.path(), {}, 30);
  ASSERT_EQ(k.status, 0) << k.out;
  Experiment e;
  for (const auto& [key, value] : records(dir.path() / "TEST.EXP")) e.set(key, value);
  e.set("HST  1 CDAT1", cdat1("MoKa", "NONE    ", false, 0.0f, 0.0f, 2.0f, 0, 0.0f));
  write_file(dir.path() / "TEST.EXP", e.bytes());
  const Outcome r = run();
  ASSERT_EQ(r.result.status, 0) << r.result.out << r.result.err;
  std::istringstream in(ub_text);
  cryst::Mat3 ub;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) in >> ub(i, j);
  for (int rec = 1; rec <= 3; ++rec) {
    SCOPED_TRACE(rec);
    const cryst::Vec3 h{word_f(r.s01, rec, 1), word_f(r.s01, rec, 2), word_f(r.s01, rec, 3)};
    cryst::Vec3 e1, t1, t2, t3;
    cryst::prodmv(ub, h, e1);
    cryst::Mat3 m, dm;
    cryst::makmatd(word_f(r.s01, rec, 18), 3, m, dm);  // phi sense -1: Rz(+phi)
    cryst::prodmv(m, e1, t1);
    cryst::makmatd(word_f(r.s01, rec, 19), 1, m, dm);  // chi sense -1
    cryst::prodmv(m, t1, t2);
    cryst::makmatd(-word_f(r.s01, rec, 20), 3, m, dm);
    cryst::prodmv(m, t2, t3);
    EXPECT_NEAR(t3[0], 0.0f, 1e-5);
    EXPECT_NEAR(t3[1], cryst::vctrmag(e1), 1e-5);
    EXPECT_NEAR(t3[2], 0.0f, 1e-5);
    EXPECT_EQ(word_i(r.s01, rec, 5), 11011);
    EXPECT_NEAR(word_f(r.s01, rec, 9), rec == 3 ? 55.0f : 1234.5f, 3e-3);
  }
  EXPECT_EQ(r.exp.at(" EXPR  HTYP1"), "  SXC");
#endif
}

// A failed read of the reflection file (the first one, which tells how the file stores its indices, one
// in the middle or the last) is no end of the file and no record: the run stops naming the file, and the
// experiment, the file and the folder are as they were (no copy of either is left).
TEST_F(Holma, FailedReadOfTheReflectionFileStopsTheRun) {
  if (testsupport::tool_path("strace").empty()) GTEST_SKIP() << "strace is not installed";
  put(silicon(), kSilicon);
  const std::string old_exp = silicon().bytes();
  // The reads of the file and of the working copy beside it, in a clean traced run.
  const std::vector<int> reads =
      testsupport::traced_calls("pread64", "TEST.S01", HOLMA_PROGRAM, {"TEST"}, "", dir.path());
  ASSERT_GE(reads.size(), 3u);
  struct Case {
    std::size_t which;  // index into the reads of the file
    const char* error;
    const char* reason;
  };
  for (const Case& c : {Case{0, "EIO", "Input/output error"}, Case{reads.size() / 2, "EIO", "Input/output error"},
                        Case{reads.size() - 1, "EIO", "Input/output error"},
                        Case{0, "EAGAIN", "Resource temporarily unavailable"}}) {
    SCOPED_TRACE(std::string(c.error) + " at read " + std::to_string(c.which));
    fs::remove(dir.path() / "TEST.LST");
    put(silicon(), kSilicon);
    const auto r = testsupport::run_injected("pread64", reads[c.which], std::string("error=") + c.error,
                                             HOLMA_PROGRAM, {"TEST"}, "", dir.path());
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(has(r.out, std::string(" Cannot read TEST.S01: ") + c.reason + "\n")) << r.out;
    EXPECT_TRUE(r.out.ends_with(" The experiment file TEST.EXP is unchanged\n")) << r.out;
    EXPECT_FALSE(has(r.out, "set aside")) << r.out;
    EXPECT_FALSE(has(r.out, "flagged X")) << r.out;
    EXPECT_NE(r.err, kDone);
    EXPECT_EQ(read_file(dir.path() / "TEST.S01"), file_of(kSilicon));
    EXPECT_EQ(read_file(dir.path() / "TEST.EXP"), old_exp);
    for (const auto& f : fs::directory_iterator(dir.path())) {
      const std::string name = f.path().filename().string();
      EXPECT_TRUE(name == "TEST.EXP" || name == "TEST.S01" || name == "TEST.LST") << name;
    }
  }
}

// A reflection file with fewer records than "HST  1 NREF " counts is reduced as far as it goes, also
// one that ends inside a record (its whole records are the file): the run keeps the reduced records and
// the count of them, as a run on a file of that many records with that count does, says how many
// records it could read and ends with status 1. The bytes of a record cut short stay as they were.
TEST_F(Holma, ReflectionFileShorterThanItsCount) {
  struct Case {
    const char* what;
    std::size_t bytes;  // kept of the file
    bool counted;       // "HST  1 NREF " there
    int read;
    const char* said;
  };
  const std::string whole = file_of(kSilicon);
  for (const Case& c :
       {Case{"two records", 2 * 36 * 4, true, 2, " of     4 reflection records could be read from TEST.S01 ***\n"},
        Case{"empty", 0, true, 0, " of     4 reflection records could be read from TEST.S01 ***\n"},
        Case{"cut inside record 3", (2 * 36 + 20) * 4, true, 2,
             " of     4 reflection records could be read from TEST.S01 ***\n"},
        Case{"cut inside record 1", 7, true, 0, " of     4 reflection records could be read from TEST.S01 ***\n"},
        Case{"cut inside record 4, no count", (3 * 36 + 1) * 4, false, 3,
             " whole reflection records could be read from TEST.S01 ***\n"}}) {
    SCOPED_TRACE(c.what);
    const std::string kept = whole.substr(0, c.bytes);
    const std::size_t whole_records = static_cast<std::size_t>(c.read) * 36 * 4;
    Experiment e = silicon();
    if (!c.counted) e.erase("HST  1 NREF ");
    // The run on a file of the whole records alone, with their count.
    const fs::path ref = dir.path() / "reference";
    fs::create_directories(ref);
    Experiment counted = silicon();
    counted.set("HST  1 NREF ", runtime::fmt("(I5)", {c.read}));
    write_file(ref / "TEST.EXP", counted.bytes());
    write_file(ref / "TEST.S01", kept.substr(0, whole_records));
    const Outcome reference = run("", {}, ref);
    ASSERT_EQ(reference.result.status, 0) << reference.result.out;

    const fs::path d = dir.path() / "cut";
    fs::create_directories(d);
    write_file(d / "TEST.EXP", e.bytes());
    write_file(d / "TEST.S01", kept);
    const Outcome r = run("", {}, d);
    EXPECT_EQ(r.result.status, 1) << r.result.out << r.result.err;
    EXPECT_EQ(r.result.err, "");
    EXPECT_TRUE(has(r.result.out,
                    runtime::fmt("(A,I6,A)", {" *** ERROR - Histogram  1: only", c.read, c.said})))
        << r.result.out;
    EXPECT_FALSE(has(r.result.out, "cannot be read")) << r.result.out;
    EXPECT_EQ(r.exp.at("HST  1 NREF "), reference.exp.at("HST  1 NREF "));
    EXPECT_EQ(r.exp.at(" EXPR  HTYP1"), "  SXC");
    for (const char* k : {"HST  1FSQMAX", "HST  1TRNSLM", "HST  1COS2TM"})
      EXPECT_EQ(r.exp.at(k), reference.exp.at(k)) << k;
    EXPECT_EQ(r.s01, reference.s01 + kept.substr(whole_records));
    for (const auto& f : fs::directory_iterator(d)) {
      const std::string name = f.path().filename().string();
      EXPECT_TRUE(name == "TEST.EXP" || name == "TEST.S01" || name == "TEST.LST") << name;
    }
    fs::remove_all(ref);
    fs::remove_all(d);
  }
}

std::string records_of_key(const std::vector<std::string>& records, const std::string& key) {
  for (const std::string& r : records)
    if (r.compare(0, 12, key) == 0) return r;
  return "";
}

// The experiment put back after a reflection file that cannot be read is the experiment file itself as
// it was: a second name of it (a hard link in another folder) holds it as it was too, and still names
// the same file.
TEST_F(Holma, ExperimentPutBackUnderEveryName) {
  for (const char* what : {"folder", "missing"}) {
    SCOPED_TRACE(what);
    testsupport::ScratchDir d;
    const fs::path a = d.path() / "a";
    const fs::path b = d.path() / "b";
    fs::create_directories(a);
    fs::create_directories(b);
    put(silicon(), kSilicon, a);
    fs::create_hard_link(a / "TEST.EXP", b / "TEST.EXP");
    fs::remove(a / "TEST.S01");
    if (std::string(what) == "folder") fs::create_directory(a / "TEST.S01");
    const Outcome r = run("", {}, a);
    EXPECT_EQ(r.result.status, 1) << r.result.out << r.result.err;
    EXPECT_TRUE(r.result.out.ends_with(" The experiment file TEST.EXP is unchanged\n")) << r.result.out;
    EXPECT_EQ(read_file(a / "TEST.EXP"), silicon().bytes());
    EXPECT_EQ(read_file(b / "TEST.EXP"), silicon().bytes());
    EXPECT_TRUE(fs::equivalent(a / "TEST.EXP", b / "TEST.EXP"));
    EXPECT_EQ(fs::hard_link_count(a / "TEST.EXP"), 2u);
  }
}

// A run killed while it puts the experiment back leaves it made of whole records, each as it was or as
// the run had changed it (as a run killed while it reduces does), a second name the same file; the
// next run on a readable reflection file reduces the histogram as an undisturbed run does.
TEST_F(Holma, KilledWhilePuttingTheExperimentBack) {
  const fs::path clean = dir.path() / "clean";
  fs::create_directories(clean);
  put(silicon(), kSilicon, clean);
  const Outcome whole = run("", {}, clean);
  ASSERT_EQ(whole.result.status, 0) << whole.result.out;
  // The crash points of a run stopped by a reflection file that is a folder, up to the end of the
  // put-back: the run's own steps before it, then one per record put back and the cut of the end.
  const std::string old_exp = silicon().bytes();
  const std::vector<std::string> old_records = testsupport::records_of(old_exp);
  int killed = 0;
  bool saw_mixed = false;
  for (int k = 1; k < 100; ++k) {
    SCOPED_TRACE(k);
    const fs::path a = dir.path() / ("k" + std::to_string(k));
    const fs::path b = dir.path() / ("k" + std::to_string(k) + "b");
    fs::create_directories(a);
    fs::create_directories(b);
    put(silicon(), kSilicon, a);
    fs::create_hard_link(a / "TEST.EXP", b / "TEST.EXP");
    fs::remove(a / "TEST.S01");
    fs::create_directory(a / "TEST.S01");
    const Outcome r = run("", {"ZELM_TEST_CRASH_AT=" + std::to_string(k)}, a);
    if (r.result.status != 128 + 9) {
      ASSERT_EQ(r.result.status, 1) << r.result.out << r.result.err;
      EXPECT_EQ(read_file(a / "TEST.EXP"), old_exp);
      break;
    }
    ++killed;
    const std::string left = read_file(a / "TEST.EXP");
    EXPECT_TRUE(fs::equivalent(a / "TEST.EXP", b / "TEST.EXP"));
    ASSERT_EQ(left.size() % 82, 0u) << left.size();
    const std::vector<std::string> records = testsupport::records_of(left);
    // Each record is the old one at its place, or a record the run writes (its key is one of its own).
    // Killed half way: the flag put back, what the run added at the end not yet cut.
    saw_mixed = saw_mixed || (left.size() > old_exp.size() && records_of_key(records, " EXPR  HTYP1") ==
                                                                  records_of_key(old_records, " EXPR  HTYP1"));
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (i < old_records.size() && records[i] == old_records[i]) continue;
      const std::string key = records[i].substr(0, 12);
      EXPECT_TRUE(key.compare(0, 9, "    HSTRY") == 0 || key == "HST  1COS2TM" || key == "HST  1 IRAD " ||
                  key == " EXPR  HTYP1")
          << records[i];
    }
    fs::remove(a / "TEST.S01");
    write_file(a / "TEST.S01", file_of(kSilicon));
    const Outcome redone = run("", {}, a);
    ASSERT_EQ(redone.result.status, 0) << redone.result.out;
    EXPECT_EQ(redone.s01, whole.s01);
    for (const char* key : {" EXPR  HTYP1", "HST  1 NREF ", "HST  1FSQMAX", "HST  1TRNSLM", "HST  1COS2TM"})
      EXPECT_EQ(redone.exp.at(key), whole.exp.at(key)) << key;
  }
  EXPECT_GE(killed, 2);  // after the flag is put back, after the end is cut
  EXPECT_TRUE(saw_mixed);
}

}  // namespace

#endif

// The folder cannot be made durable after the reduced reflection file has taken its name (its sync
// fails): the file is the reduced one, its records and flag are written as any, and the run says that
// it is in place but may not survive a crash of the system, status 1, never that the file is as it was.
TEST_F(Holma, ReducedFileWhoseFolderIsNotDurableIsSaidAsSuch) {
  if (testsupport::tool_path("strace").empty()) GTEST_SKIP() << "strace is not installed";
  const fs::path a = dir.path() / "a";
  const fs::path b = dir.path() / "b";
  fs::create_directories(a);
  fs::create_directories(b);
  put(silicon(), kSilicon, a);
  const Outcome whole = run("", {}, a);
  ASSERT_EQ(whole.result.status, 0);
  put(silicon(), kSilicon, b);
  const int nth = testsupport::folder_sync_after_rename("TEST.S01", HOLMA_PROGRAM, {"TEST"}, "", b);
  ASSERT_GT(nth, 0);
  put(silicon(), kSilicon, b);
  const testsupport::RunResult r = testsupport::run_injected("fsync", nth, "error=EIO", HOLMA_PROGRAM, {"TEST"}, "", b);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(has(r.out, " Cannot sync the folder of TEST.S01: Input/output error\n"
                         " *** ERROR - Histogram  1: the reduced reflection file TEST.S01 is in place, but may not"
                         " survive a crash of the system ***\n"))
      << r.out;
  EXPECT_FALSE(has(r.out, "as it was")) << r.out;
  EXPECT_EQ(read_file(b / "TEST.S01"), whole.s01);
  const std::map<std::string, std::string> exp = records(b / "TEST.EXP");
  for (const char* key : {" EXPR  HTYP1", "HST  1 NREF ", "HST  1FSQMAX", "HST  1TRNSLM"})
    EXPECT_EQ(exp.at(key), whole.exp.at(key)) << key;
}
