// DARVILO run as a user runs it, on each bundled sample in a scratch copy: terminal text, stop text, exit
// status, the records it writes, and the bytes of NAME.Pnn and NAME.Rnn decoded here. The matching is
// checked against a brute-force model that scans every reflection for every point; the reflection lists
// against the unique reflections that gemmi counts for each phase (scripts/gen_samples.py prints them).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "testsupport/no_file.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;

enum class Binning { cons, eds };

struct Sample {
  const char* dir;
  const char* name;
  const char* type_after;  // the histogram's type code after the run
  Binning binning;         // CONS: position b1 + b2 (ch - 1) starts channel ch; "EDS ": b1 + b2 ch, linear
  double b1, b2;           // start and step of the binning
  double tof_first;        // time of flight: position of the minimum d-spacing; else 0
  int min_points;
  float dmin;                 // the histogram's minimum d-spacing
  std::array<int, 2> unique;  // per phase: unique nuclear reflections with d >= dmin, counted by gemmi
  int min_reflections;
};

const Sample kSamples[] = {
    {"cw_xray", "SICOR", "PXC ", Binning::cons, 500.0, 2.0, 0.0, 7000, 0.8f, {15, 61}, 150},
    {"tof_neutron",
     "MNF2",
     "PNT ",
     Binning::cons,
     2000.0,
     3.0,
     5000.0 * 0.5 - 0.25 + 5.0,
     5000,
     0.5f,
     {202, 0},
     200},
    {"ed", "NACL", "PXE ", Binning::eds, 5.0, 0.02, 0.0, 3900, 0.8f, {19, 323}, 300},
    {"dummy", "DUMMY", "PNCD", Binning::cons, 1000.0, 5.0, 0.0, 3000, 0.8f, {15, 512}, 500},
};

// The channel lookup of an "EDS " binning with B3 = B4 = 0 as the binning rule states it: the truncated
// estimate when it lies within one channel of the remembered channel, else the iteration from the
// remembered channel, which for a linear binning settles on the nearest channel (or stays on the remembered
// one when the nearest is its neighbour) and remembers the nearest. The remembered channel is 0 at the start
// of the run and only the matching converts positions to channels, so the sequence is the matching's own:
// per reflection in record order the peak, then the low limit, then the high limit.
struct EdsLookup {
  float b1, b2;
  int remembered = 0;
  int operator()(float x) {
    const float q = (x - b1) / b2;
    const int estimate = static_cast<int>(q);
    if (std::abs(estimate - remembered) <= 1) return estimate;
    int j = remembered;
    for (;;) {
      const int next = static_cast<int>(std::round(q));
      if (std::abs(next - j) <= 1) {
        remembered = next;
        return j;
      }
      j = next;
    }
  }
};

// Points covered by one reflection (first > last: none) and the point of its peak.
struct Cover {
  int peak, first, last;
};

std::int32_t word_at(const std::string& bytes, std::size_t w) {
  std::uint32_t v = 0;
  for (int b = 3; b >= 0; --b)
    v = (v << 8) | static_cast<unsigned char>(bytes[4 * w + static_cast<std::size_t>(b)]);
  return static_cast<std::int32_t>(v);
}
float real_at(const std::string& bytes, std::size_t w) {
  const std::int32_t i = word_at(bytes, w);
  float f = 0;
  std::memcpy(&f, &i, 4);
  return f;
}

std::map<std::string, std::string> records(const fs::path& exp) {
  std::map<std::string, std::string> m;
  for (const std::string& r : testsupport::records_of(testsupport::read_file(exp))) {
    std::string v = r.substr(12);
    v.erase(v.find_last_not_of(' ') + 1);
    m[r.substr(0, 12)] = v;
  }
  return m;
}

struct Point {
  int code;
  float position;
  int first, last;
};
std::vector<Point> points(const fs::path& prf, int np) {
  const std::string b = testsupport::read_file(prf);
  std::vector<Point> v;
  for (int j = 1; j <= np; ++j) {
    const std::size_t w =
        static_cast<std::size_t>((j - 1) / 14) * 128 + static_cast<std::size_t>((j - 1) % 14) * 9;
    const std::int32_t range = word_at(b, w + 8);
    v.push_back({word_at(b, w), real_at(b, w + 1), range % 16384, range / 16384});
  }
  return v;
}

struct Reflection {
  int h, k, l, mult, code;
  float d, low, peak, high, peak2;
};
std::vector<Reflection> reflections(const fs::path& ref) {
  const std::string b = testsupport::read_file(ref);
  std::vector<Reflection> v;
  for (std::size_t r = 0; r < b.size() / 72; ++r) {
    const std::size_t w = r * 18;
    v.push_back({word_at(b, w), word_at(b, w + 1), word_at(b, w + 2), word_at(b, w + 3), word_at(b, w + 4),
                 real_at(b, w + 6), real_at(b, w + 10), real_at(b, w + 11), real_at(b, w + 12),
                 real_at(b, w + 17)});
    for (std::size_t z : {5u, 7u, 8u, 9u, 13u, 14u, 15u, 16u}) EXPECT_EQ(word_at(b, w + z), 0) << r;
  }
  return v;
}

fs::path copy_sample(const fs::path& scratch, const char* dir) {
  const fs::path to = scratch / dir;
  fs::copy(fs::path(SAMPLES_DIR) / dir, to, fs::copy_options::recursive);
  return to;
}

TEST(Darvilo, PreparesEverySample) {
  testsupport::ScratchDir scratch;
  for (const Sample& s : kSamples) {
    const fs::path dir = copy_sample(scratch.path(), s.dir);
    const auto r = testsupport::run(DARVILO_PROGRAM, {s.name}, "", dir, {std::string("zelm=") + SOURCE_DIR});
    ASSERT_EQ(r.status, 0) << s.dir << "\n" << r.out << r.err;
    EXPECT_EQ(r.err, "STOP DARVILO terminated successfully statement executed\n") << s.dir;
    EXPECT_NE(r.out.find(" Histogram no.   1"), std::string::npos) << s.dir;
    if (std::string(s.dir) != "dummy") {
      EXPECT_NE(r.out.find(" Header on file:"), std::string::npos) << s.dir;
    }
    const std::string name = s.name;
    auto rec = records(dir / (name + ".EXP"));
    std::string type_after = s.type_after;
    type_after.erase(type_after.find_last_not_of(' ') + 1);
    EXPECT_EQ(rec[" EXPR  HTYP1"], "  " + type_after) << s.dir;
    EXPECT_EQ(rec["    HSTRY  1"].substr(0, 15), " DARVILO Linux6") << s.dir;
    EXPECT_EQ(rec.count("HST  1 TRNGE"), 1u) << s.dir;
    EXPECT_EQ(rec.count("HST  1 WREXP"), 1u) << s.dir;
    EXPECT_EQ(rec.count("HST  1 NPHAS"), 1u) << s.dir;
    EXPECT_EQ(rec.count("HST  1MNREF "), 1u) << s.dir;
    const int nref = std::stoi(rec["HST  1 NREF "].substr(0, 5));
    const int np = std::stoi(rec["HST  1 CHANS"].substr(20, 10));
    const int maxrf = std::stoi(rec["HST  1 MAXRF"]);
    EXPECT_GE(nref, s.min_reflections) << s.dir;
    const auto refs = reflections(dir / (name + ".R01"));
    ASSERT_EQ(static_cast<int>(refs.size()), nref) << s.dir;
    const auto pts = points(dir / (name + ".P01"), np);
    // Records ascend in their low limits; peak words agree; codes name phase, wavelength and kind.
    for (std::size_t i = 0; i < refs.size(); ++i) {
      const Reflection& x = refs[i];
      if (i > 0) {
        EXPECT_LE(refs[i - 1].low, x.low) << s.dir << " " << i;
      }
      EXPECT_EQ(x.peak, x.peak2);
      EXPECT_LE(x.low, x.peak);
      EXPECT_GE(x.high, x.peak);
      EXPECT_GT(x.mult, 0);
      EXPECT_EQ(x.mult % 2, 0);
      const int kind = x.code % 100;
      EXPECT_TRUE(kind == 21 || kind == 12) << x.code;
      EXPECT_TRUE(x.code / 1000 >= 1 && x.code / 1000 <= 2) << x.code;
    }
    // Each phase's nuclear entries of the first wavelength down to the minimum d-spacing are the unique
    // reflections gemmi finds.
    for (int ph = 1; ph <= 2; ++ph) {
      const auto n = std::count_if(refs.begin(), refs.end(), [&](const Reflection& x) {
        return x.code / 1000 == ph && x.code % 1000 == 21 && x.d >= s.dmin;
      });
      EXPECT_EQ(n, s.unique[static_cast<std::size_t>(ph - 1)]) << s.dir << " phase " << ph;
    }
    EXPECT_GE(np, s.min_points) << s.dir;
    // The points of a position; for time of flight nothing below the point of the minimum d-spacing counts.
    EdsLookup eds{static_cast<float>(s.b1), static_cast<float>(s.b2)};
    auto chan = [&](float x) {
      if (s.binning == Binning::eds) return eds(x);
      return static_cast<int>(std::floor((x - s.b1) / s.b2)) + 1;
    };
    int first_usable = 1;
    if (s.tof_first > 0) first_usable = std::max(chan(static_cast<float>(s.tof_first)), 1);
    std::vector<Cover> covers;
    for (const Reflection& x : refs) {
      Cover c{chan(x.peak), 1, 0};
      if (c.peak >= first_usable)
        c.first = std::max(chan(x.low), first_usable);
      else
        c.first = first_usable;
      if (c.first <= np) {
        const int high = chan(x.high);
        if (high > 0) c.last = std::min(high, np);
      }
      covers.push_back(c);
    }
    // Brute force: for each point scan every reflection.
    int model_maxrf = 0;
    for (int j = 1; j <= np; ++j) {
      const Point& p = pts[static_cast<std::size_t>(j - 1)];
      EXPECT_EQ(p.code & 32768, 0);
      if (s.binning == Binning::eds) {
        // Each point stands at the centre of its channel.
        EXPECT_NEAR(p.position, s.b1 + s.b2 * (j + 0.5), 1e-3) << s.dir << " point " << j;
      }
      int lo = 0, hi = 0, bits = 0;
      for (std::size_t i = 0; i < refs.size(); ++i) {
        const Cover& c = covers[i];
        if (c.peak == j && j >= first_usable) bits |= 1 << (refs[i].code / 1000 + 1);
        if (j >= c.first && j <= c.last && c.last >= first_usable) {
          if (lo == 0) lo = static_cast<int>(i) + 1;
          hi = static_cast<int>(i) + 1;
        }
      }
      if (lo == 0) {
        EXPECT_EQ(p.code & 1, 1) << s.dir << " point " << j;
      } else {
        EXPECT_EQ(p.code & 1, 0) << s.dir << " point " << j;
        EXPECT_EQ(p.first, lo) << s.dir << " point " << j;
        EXPECT_EQ(p.last, hi) << s.dir << " point " << j;
        model_maxrf = std::max(model_maxrf, hi - lo + 1);
      }
      EXPECT_EQ(p.code & 0x7FC, bits) << s.dir << " point " << j;
    }
    EXPECT_EQ(maxrf, model_maxrf) << s.dir;
    const std::string listing = testsupport::read_file(dir / (name + ".LST"));
    EXPECT_NE(listing.find("Program DARVILO Version Linux6"), std::string::npos);
    // The first page header, written before the banner, names the program too.
    EXPECT_EQ(listing.substr(0, listing.find('\n')).find(" DARVILO  Version Linux6 "), 67u)
        << listing.substr(0, listing.find('\n'));
    EXPECT_NE(listing.find(" Total number of reflections generated for all phases is"), std::string::npos);
    EXPECT_NE(listing.find(" The maximum number of reflections contributing to any profile point is"),
              std::string::npos);
  }
}

TEST(Darvilo, MagneticPhaseGetsItsDefaultRecordAndMagneticEntries) {
  testsupport::ScratchDir scratch;
  const fs::path dir = copy_sample(scratch.path(), "tof_neutron");
  const auto r = testsupport::run(DARVILO_PROGRAM, {"MNF2"}, "", dir, {std::string("zelm=") + SOURCE_DIR});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto rec = records(dir / "MNF2.EXP");
  EXPECT_EQ(rec["CRS1  MXDSTR"], "   1.0");
  const auto refs = reflections(dir / "MNF2.R01");
  const auto magnetic =
      std::count_if(refs.begin(), refs.end(), [](const Reflection& x) { return x.code % 100 == 12; });
  EXPECT_GT(magnetic, 0);
  EXPECT_EQ(std::stoi(rec["HST  1MNREF "].substr(0, 5)) > 0, true);
  for (const auto& x : refs) {
    if (x.code % 100 == 12) {
      EXPECT_GE(x.d, 0.96f);  // the magnetic limit, widened for tails from 1.0
    }
  }
  // The h k 0 reflections with {|h|, |k|} = {1, 2} are magnetic (a brute-force structure factor of
  // P 42/m n m with this spin flip gives |F perpendicular|^2 far from 0): no test position may hide them.
  const auto family120 = std::count_if(refs.begin(), refs.end(), [](const Reflection& x) {
    const int a = std::abs(x.h), b = std::abs(x.k);
    return x.code % 100 == 12 && x.l == 0 && ((a == 1 && b == 2) || (a == 2 && b == 1));
  });
  EXPECT_EQ(family120, 1);
}

TEST(Darvilo, KilledRunLeavesXAndTheNextRunPreparesAgain) {
  testsupport::ScratchDir scratch;
  const fs::path dir = copy_sample(scratch.path(), "cw_xray");
  // The raw file is missing: the run stops at the file prompt, where it is killed.
  fs::rename(dir / "SICOR.XRA", dir / "HOLD.XRA");
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[1]);
    close(out[0]);
    if (chdir(dir.c_str()) != 0) _exit(127);
    setenv("zelm", SOURCE_DIR, 1);
    execl(DARVILO_PROGRAM, DARVILO_PROGRAM, "SICOR", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  std::string seen;
  char buf[256];
  while (seen.find("Enter raw histogram input file name") == std::string::npos) {
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_NE(seen.find("does not exist"), std::string::npos) << seen;
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  close(in[1]);
  close(out[0]);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(records(dir / "SICOR.EXP")[" EXPR  HTYP1"], "  PXCX");

  fs::rename(dir / "HOLD.XRA", dir / "SICOR.XRA");
  const auto r = testsupport::run(DARVILO_PROGRAM, {"SICOR"}, "", dir, {std::string("zelm=") + SOURCE_DIR});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto rec = records(dir / "SICOR.EXP");
  EXPECT_EQ(rec[" EXPR  HTYP1"], "  PXC");
  EXPECT_EQ(rec["    HSTRY  2"].substr(0, 8), " DARVILO");
  const int nref = std::stoi(rec["HST  1 NREF "].substr(0, 5));
  EXPECT_EQ(static_cast<int>(reflections(dir / "SICOR.R01").size()), nref);
  EXPECT_GT(nref, 100);
}

TEST(Darvilo, RefusalsStopWithStatusOneAndLeaveTheHistogramMarked) {
  struct Case {
    const char* dir;
    const char* name;
    std::string key, value;
    const char* message;
    const char* stop = "STOP Program terminated in";  // "" for a stop without a stop text
  } cases[] = {
      {"ed", "NACL", "HST  1 NREF ", "    0    0.0000", "minimum d-spacing of this histogram is 0 or below"},
      {"cw_xray", "SICOR", "CRS2  SG SYM", "  Q 9 z",
       "The space-group symbol of phase 2 cannot be interpreted"},
      // Numbers of the experiment that become positions, limits, index ranges and array sizes.
      {"cw_xray", "SICOR", "HST  1 ICONS", "      -0.0  1.544390     0.000",
       " **** The wavelength of histogram 1 (record \"HST  1 ICONS\") is -0.0000     ****\n Possible: 0.001 to 100 A"},
      {"cw_xray", "SICOR", "HST  1 ICONS", "   -Inf     1.544390     0.000", "The wavelength of histogram 1"},
      {"cw_xray", "SICOR", "HST  1 ICONS", "     1E-30  1.544390     0.000", "The wavelength of histogram 1"},
      {"cw_xray", "SICOR", "HST  1 ICONS", "  1.540560      -1.0     0.000",
       "The second wavelength of histogram 1"},
      {"cw_xray", "SICOR", "HST  1 ICONS", "  1.540560  1.544390       NaN", "The zero offset of histogram 1"},
      {"cw_xray", "SICOR", "CRS2  ABC   ", "  99999999  99999999  99999999",
       " **** The cell of phase2 (records \"CRS2  ABC   \" and \"CRS2  ANGLES\") is not usable ****"},
      {"cw_xray", "SICOR", "CRS2  ABC   ", "     -1E30  4.758900 12.991000", "The cell of phase2"},
      {"cw_xray", "SICOR", "CRS2  ANGLES", "   90.0000   90.0000       nan", "The cell of phase2"},
      // An edge the index range cannot hold: refused at the first reflection beyond it, at once.
      {"cw_xray", "SICOR", "CRS2  ABC   ", "    8900.0    8900.0    8900.0",
       "has an index outside -64 to 63 ****\n The reflection list cannot hold it: raise the minimum d-spacing"},
      {"cw_xray", "SICOR", "HST  1 NREF ", "    0       NaN", "The minimum d-spacing in record \"HST  1 NREF \" is not"},
      {"cw_xray", "SICOR", "HST  1 NREF ", "    0      1E30",
       " **** The minimum d-spacing in record \"HST  1 NREF \" is not a number of at most 10000 A ****"},
      {"cw_xray", "SICOR", "HAP1 1PRCF  ", "    9    8   0.01000",
       " **** Profile type 9 of phase 1 in histogram 1 (record \"HAP1 1PRCF  \") is not known: 1 to 4 ****", ""},
      {"cw_xray", "SICOR", "HAP1 1PRCF  ", "   -2    8   0.01000", "Profile type -2 of phase 1", ""},
      {"cw_xray", "SICOR", "HAP1 1PRCF 1", "   2.000000E+00            nan   5.000000E+00   0.000000E+00",
       " **** Profile coefficient p2 of phase 1 in histogram 1 is not a finite number ****", ""},
      {"tof_neutron", "MNF2", "HAP1 1PRCF  ", "  -50    9   0.00500",
       " **** Profile type -50 of phase 1 in histogram 1 (record \"HAP1 1PRCF  \") is not known: 1 to 4, or -1 to "
       "-4 with a lookup table ****",
       ""},
      // Coefficients that make a peak endlessly asymmetric: refused once the extent search has spent its
      // budget, instead of a minute for each peak.
      {"dummy", "DUMMY", "HAP1 1PRCF 2", "   1.000000E+00   2.000000E+00           1E30",
       " **** Profile coefficients of phase 1 in histogram 1 make the peak of reflection   0   0   1 too wide or "
       "too asymmetric to find its extent (more than 2000000 profile points) ****",
       ""},
  };
  for (const Case& c : cases) {
    testsupport::ScratchDir scratch;
    const fs::path dir = copy_sample(scratch.path(), c.dir);
    const fs::path exp = dir / (std::string(c.name) + ".EXP");
    std::vector<std::string> lines;
    for (std::string r : testsupport::records_of(testsupport::read_file(exp))) {
      if (r.substr(0, 12) == c.key) r = (c.key + c.value);
      lines.push_back(r);
    }
    testsupport::write_file(exp, testsupport::keyed_file(lines));
    const auto r = testsupport::run(DARVILO_PROGRAM, {c.name}, "", dir, {std::string("zelm=") + SOURCE_DIR});
    EXPECT_EQ(r.status, 1) << c.dir << c.key << c.value << r.out << r.err;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.key << c.value << r.out;
    EXPECT_NE(r.err.find(c.stop), std::string::npos) << r.err;
  }
}

}  // namespace

namespace files_whole {

// The names in the directory, and the bytes of the histogram's profile and reflection files.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> v;
  for (const auto& e : fs::directory_iterator(dir)) v.push_back(e.path().filename().string());
  std::sort(v.begin(), v.end());
  return v;
}

void set_record(const fs::path& exp, const std::string& key, const std::string& value) {
  std::vector<std::string> lines;
  for (std::string r : testsupport::records_of(testsupport::read_file(exp))) {
    if (r.substr(0, 12) == key) r = key + value;
    lines.push_back(r);
  }
  testsupport::write_file(exp, testsupport::keyed_file(lines));
}

testsupport::RunResult darvilo(const fs::path& dir, const char* name, std::vector<std::string> env = {}) {
  env.push_back(std::string("zelm=") + SOURCE_DIR);
  return testsupport::run(DARVILO_PROGRAM, {name}, "", dir, env);
}

// A run of SICOR by an unprivileged user: the user nobody when the tests run as the superuser (who
// passes every permission check), else the tests' own.
testsupport::RunResult darvilo_unprivileged(const fs::path& dir) {
  const std::vector<std::string> env = {std::string("zelm=") + SOURCE_DIR};
  return ::geteuid() == 0 ? testsupport::run("/usr/bin/setpriv",
                                             {"--reuid=65534", "--regid=65534", "--clear-groups", DARVILO_PROGRAM,
                                              "SICOR"},
                                             "", dir, env)
                          : testsupport::run(DARVILO_PROGRAM, {"SICOR"}, "", dir, env);
}

}  // namespace files_whole

// A histogram refused after its raw data were imported keeps the profile and reflection files of the
// last run byte for byte, and leaves no scratch file: they are written beside and renamed when complete.
TEST(Darvilo, RefusalAfterImportKeepsTheLastRunsFilesWhole) {
  using namespace files_whole;
  struct Case {
    const char* dir;
    const char* name;
    const char* key;
    const char* value;
    const char* message;
  } cases[] = {
      {"cw_xray", "SICOR", "HST  1 ICONS", "      -0.0  1.544390     0.000", "The wavelength of histogram 1"},
      {"cw_xray", "SICOR", "HAP1 1PRCF  ", "    9    8   0.01000", "Profile type 9 of phase 1"},
      {"dummy", "DUMMY", "HAP1 1PRCF 2", "   1.000000E+00   2.000000E+00           1E30",
       "too wide or too asymmetric to find its extent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    testsupport::ScratchDir scratch;
    const fs::path dir = copy_sample(scratch.path(), c.dir);
    ASSERT_EQ(darvilo(dir, c.name).status, 0);
    const std::string name = c.name;
    const std::string prf = testsupport::read_file(dir / (name + ".P01"));
    const std::string ref = testsupport::read_file(dir / (name + ".R01"));
    ASSERT_FALSE(prf.empty());
    ASSERT_FALSE(ref.empty());
    const auto before = names_in(dir);
    set_record(dir / (name + ".EXP"), c.key, c.value);
    const auto r = darvilo(dir, c.name);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(testsupport::read_file(dir / (name + ".P01")), prf);
    EXPECT_EQ(testsupport::read_file(dir / (name + ".R01")), ref);
    EXPECT_EQ(names_in(dir), before);
    // The histogram stays marked for the next run.
    EXPECT_EQ(records(dir / (name + ".EXP"))[" EXPR  HTYP1"].back(), 'X');
  }
}

// A folder in which no new file can be made: the profile file cannot be written, and the message says
// that the file of the last run is kept only when there is one, else that none was written. The run is
// made by an unprivileged user, since the superuser creates files anyway.
TEST(Darvilo, UnwritableProfileFileSaysWhetherTheLastRunsFileIsKept) {
  using namespace files_whole;
  struct Case {
    bool earlier;  // a run before left its files
    const char* said;
    const char* not_said;
  } cases[] = {
      {false, "\n None was written\n", "The file of the last run is kept"},
      {true, "\n The file of the last run is kept\n", "None was written"},
  };
  const bool root = ::geteuid() == 0;
  if (root && !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "no setpriv to run as an unprivileged user";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    testsupport::ScratchDir scratch;
    const fs::path dir = copy_sample(scratch.path(), "cw_xray");
    if (c.earlier) {
      ASSERT_EQ(darvilo(dir, "SICOR").status, 0);
    } else {
      testsupport::write_file(dir / "SICOR.LST",
                              "");  // the listing of an earlier run, which the folder keeps
    }
    const std::string prf = c.earlier ? testsupport::read_file(dir / "SICOR.P01") : "";
    const std::string lst_before = testsupport::read_file(dir / "SICOR.LST");
    // A run that changes the experiment needs its lock: here the empty lock file a killed run left, which
    // the run takes as it is (and cannot remove).
    testsupport::write_file(dir / "SICOR.LCK", "");
    const auto before = names_in(dir);
    for (const auto& e : fs::directory_iterator(dir)) fs::permissions(e.path(), fs::perms(0666));
    fs::permissions(dir, fs::perms(0555));
    const auto r = darvilo_unprivileged(dir);
    fs::permissions(dir, fs::perms(0755));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.err, "STOP Program terminated in DARVILO statement executed\n");
    EXPECT_NE(r.out.find(" **** SICOR.P01 of histogram  1 cannot be written: Permission denied ****\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(c.not_said), std::string::npos) << r.out;
    EXPECT_EQ(names_in(dir), before);
    if (c.earlier) {
      EXPECT_EQ(testsupport::read_file(dir / "SICOR.P01"), prf);
    }
    // A file that could not be written is a failed write, not bad input: nothing of the run's part
    // stays in the listing.
    EXPECT_EQ(testsupport::read_file(dir / "SICOR.LST"), lst_before);
  }
}

// A profile or reflection file of the last run that the user may not write (read-only, in a folder the
// user may write) is named with the cause at the start: the experiment, the listing and every file stay
// as they were. Run by an unprivileged user, since the superuser passes permission checks.
TEST(Darvilo, ProfileOrReflectionFileTheUserMayNotWriteIsRefusedAtTheStart) {
  using namespace files_whole;
  const bool root = ::geteuid() == 0;
  if (root && !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "no setpriv to run as an unprivileged user";
  for (const char* file : {"SICOR.P01", "SICOR.R01"}) {
    SCOPED_TRACE(file);
    testsupport::ScratchDir scratch;
    const fs::path dir = copy_sample(scratch.path(), "cw_xray");
    ASSERT_EQ(darvilo(dir, "SICOR").status, 0);
    std::map<std::string, std::string> before;
    for (const auto& e : fs::directory_iterator(dir)) {
      before[e.path().filename().string()] = testsupport::read_file(e.path());
      if (root) {
        ASSERT_EQ(::chown(e.path().c_str(), 65534, 65534), 0);
      }
    }
    if (root) {
      ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
    }
    fs::permissions(dir / file, fs::perms(0444));
    const auto r = darvilo_unprivileged(dir);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(std::string(" Cannot write ") + file + ": Permission denied\n"), std::string::npos)
        << r.out;
    std::map<std::string, std::string> after;
    for (const auto& e : fs::directory_iterator(dir))
      after[e.path().filename().string()] = testsupport::read_file(e.path());
    EXPECT_EQ(after, before);
  }
}

// A profile or reflection file that is a folder, a FIFO or a device (where only a file will do, its
// records being read back) stops the run on bad input: the run keeps its part of the listing, whole, and
// the part ends with the message that stopped it, as the terminal shows it, naming the file and the
// cause in words. No file of an earlier run was there: none is said to be kept. What is there stays.
TEST(Darvilo, ProfileOrReflectionFileThatIsNoFileEndsTheListingPartWithTheMessage) {
  using namespace files_whole;
  struct Case {
    const char* file;
    char kind;  // 'd' folder, 'p' FIFO, 'c' a character device (the superuser only)
    const char* cause;
  };
  const Case cases[] = {{"SICOR.P01", 'd', "Is a directory"},
                        {"SICOR.P01", 'p', "Operation not supported"},
                        {"SICOR.R01", 'p', "Operation not supported"},
                        {"SICOR.P01", 'c', "Operation not supported"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.kind);
    if (c.kind == 'c' && ::geteuid() != 0) continue;
    testsupport::ScratchDir scratch;
    const fs::path dir = copy_sample(scratch.path(), "cw_xray");
    const fs::path at = dir / c.file;
    if (c.kind == 'd') fs::create_directory(at);
    if (c.kind == 'p') {
      ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
    }
    if (c.kind == 'c') {
      ASSERT_EQ(::mknod(at.c_str(), S_IFCHR | 0600, ::makedev(1, 3)), 0);  // a null device
    }
    testsupport::write_file(dir / "SICOR.LST", "An earlier part\n");
    const auto r = darvilo(dir, "SICOR");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const std::string error =
        " **** " + std::string(c.file) + " of histogram  1 cannot be written: " + c.cause + " ****\n";
    const std::size_t found = r.out.rfind(error);
    ASSERT_NE(found, std::string::npos) << r.out;
    const std::string said = r.out.substr(found);  // the error and the line that says what is kept
    const std::string what = c.kind == 'd' ? "a folder" : c.kind == 'p' ? "a named pipe (FIFO)" : "a character device";
    EXPECT_EQ(said, error + " None was written\n " + c.file + " is " + what + ", not a file; it stays as it is\n");
    const std::string lst = testsupport::read_file(dir / "SICOR.LST");
    EXPECT_TRUE(lst.starts_with("An earlier part\n")) << lst;
    EXPECT_NE(lst.find("DARVILO"), std::string::npos) << lst;
    EXPECT_TRUE(lst.ends_with(said)) << lst;
    const fs::file_status st = fs::symlink_status(at);
    EXPECT_EQ(st.type(), c.kind == 'd'   ? fs::file_type::directory
                         : c.kind == 'p' ? fs::file_type::fifo
                                         : fs::file_type::character);
  }
}

// The folder cannot be made durable after a new file has taken its name (its sync fails), or the
// profile file cannot take its name after the reflection file has: the run says which file is in place
// and whose each file is, never that a file of the last run is kept where this run's is, and never that
// one is kept where there was none. What it says is what is there: each file is this run's or the last
// run's as said, and the run ends with status 1.
TEST(Darvilo, FilesInPlaceAreSaidAsSuchWhenALaterStepFails) {
  using namespace files_whole;
  if (testsupport::tool_path("strace").empty()) GTEST_SKIP() << "strace is not installed";
  const std::vector<std::string> env = {std::string("zelm=") + SOURCE_DIR};
  struct Case {
    const char* what;
    bool earlier;       // a run before left its files (its SICOR.R01 marked, to tell it apart)
    const char* call;   // made to fail (EIO): the folder's fsync after the file's rename, or the rename
    const char* file;   // the file of that call
    std::string said;   // the end of the terminal's lines
    bool prf_ours;      // SICOR.P01 is this run's (else the last run's, or none)
  };
  const std::string in_place = " is in place, but may not survive a crash of the system\n";
  // Then, once the files are closed, what each file the run was writing is: the one that failed last.
  const std::string files = " SICOR.EXP keeps the records this run wrote before it stopped\n"
                            " SICOR.LST, made by this run, is not kept\n";
  const std::string refs_ours = " The new SICOR.R01 is in place\n";
  const std::string prf_not_ours = " The new SICOR.P01 is not put in place\n";
  const Case cases[] = {
      {"the folder's sync after SICOR.R01's rename", true, "fsync", "SICOR.R01",
       " Cannot sync the folder of SICOR.R01: Input/output error\n The file SICOR.R01" + in_place + files +
           " The new SICOR.P01 is in place\n",
       true},
      {"the folder's sync after SICOR.P01's rename", true, "fsync", "SICOR.P01",
       " Cannot sync the folder of SICOR.P01: Input/output error\n The file SICOR.P01" + in_place + files + refs_ours,
       true},
      {"SICOR.P01's rename, on a fresh sample", false, "renameat", "SICOR.P01",
       " **** SICOR.P01 of histogram  1 cannot be written: Input/output error ****\n None was written\n"
       " The reflection file SICOR.R01 is this run's\n" +
           files + refs_ours + prf_not_ours,
       false},
      {"SICOR.P01's rename, over an earlier run", true, "renameat", "SICOR.P01",
       " **** SICOR.P01 of histogram  1 cannot be written: Input/output error ****\n"
       " The file of the last run is kept\n The reflection file SICOR.R01 is this run's\n" +
           files + refs_ours + prf_not_ours,
       false},
  };
  testsupport::ScratchDir clean_scratch;
  const fs::path clean = copy_sample(clean_scratch.path(), "cw_xray");
  ASSERT_EQ(darvilo(clean, "SICOR").status, 0);
  const std::string prf = testsupport::read_file(clean / "SICOR.P01");
  const std::string refs = testsupport::read_file(clean / "SICOR.R01");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::ScratchDir scratch;
    const fs::path dir = copy_sample(scratch.path(), "cw_xray");
    const std::string exp = testsupport::read_file(dir / "SICOR.EXP");
    std::string old_refs = refs;
    old_refs.replace(200, 4, "MARK");
    const auto set_up = [&] {
      testsupport::write_file(dir / "SICOR.EXP", exp);
      fs::remove(dir / "SICOR.LST");
      fs::remove(dir / "SICOR.P01");
      fs::remove(dir / "SICOR.R01");
      if (c.earlier) {
        testsupport::write_file(dir / "SICOR.P01", prf);
        testsupport::write_file(dir / "SICOR.R01", old_refs);
      }
    };
    set_up();
    // The call: the rename that names the file, or the sync of the folder after it.
    int nth = 0;
    if (std::string(c.call) == "fsync") {
      nth = testsupport::folder_sync_after_rename(c.file, DARVILO_PROGRAM, {"SICOR"}, "", dir, env);
    } else {
      const std::vector<int> renames = testsupport::traced_calls(c.call, std::string(c.file) + "\"",
                                                                 DARVILO_PROGRAM, {"SICOR"}, "", dir, env);
      ASSERT_EQ(renames.size(), 1u);
      nth = renames.front();
    }
    ASSERT_GT(nth, 0);
    set_up();
    const auto r = testsupport::run_injected(c.call, nth, "error=EIO", DARVILO_PROGRAM, {"SICOR"}, "", dir, env);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(r.out.ends_with(c.said)) << r.out;
    EXPECT_EQ(r.out.find("last run is kept") != std::string::npos, c.earlier && !c.prf_ours) << r.out;
    EXPECT_EQ(testsupport::read_file(dir / "SICOR.R01"), refs);
    if (c.prf_ours || c.earlier) {
      EXPECT_EQ(testsupport::read_file(dir / "SICOR.P01"), prf);  // the same bytes whoever wrote it
    } else {
      EXPECT_FALSE(fs::exists(dir / "SICOR.P01"));
    }
    for (const std::string& n : names_in(dir)) EXPECT_EQ(n.find(".new"), std::string::npos) << n;
  }
}

// A run over the files of an earlier run writes them again byte for byte, and nothing beside them.
TEST(Darvilo, RunOverTheLastRunsFilesWritesTheSameBytes) {
  using namespace files_whole;
  for (const Sample& s : kSamples) {
    SCOPED_TRACE(s.dir);
    testsupport::ScratchDir scratch;
    const fs::path dir = copy_sample(scratch.path(), s.dir);
    const std::string name = s.name;
    const auto before = names_in(dir);
    ASSERT_EQ(darvilo(dir, s.name).status, 0);
    const std::string prf = testsupport::read_file(dir / (name + ".P01"));
    const std::string ref = testsupport::read_file(dir / (name + ".R01"));
    auto expected = before;
    for (const char* ext : {".LST", ".P01", ".R01"})
      if (std::find(expected.begin(), expected.end(), name + ext) == expected.end()) expected.push_back(name + ext);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir), expected);
    // The listing names the profile file, not the new file written beside it.
    EXPECT_NE(testsupport::read_file(dir / (name + ".LST")).find(" Histogram no.  1 on file " + name + ".P01\n"),
              std::string::npos);
    ASSERT_EQ(darvilo(dir, s.name).status, 0);
    EXPECT_EQ(testsupport::read_file(dir / (name + ".P01")), prf);
    EXPECT_EQ(testsupport::read_file(dir / (name + ".R01")), ref);
    EXPECT_EQ(names_in(dir), expected);
  }
}

// A reflection file of thousands of records (the energy-dispersive sample down to 0.4 A) is whole: a
// record for each reflection counted, every one a reflection of its phase's cell (d from the indices
// here), none twice, in ascending order of their low limits.
TEST(Darvilo, ReflectionFileOfThousandsOfRecordsIsWhole) {
  testsupport::ScratchDir scratch;
  const fs::path dir = copy_sample(scratch.path(), "ed");
  std::string exp = testsupport::read_file(dir / "NACL.EXP");
  const std::size_t at = exp.find("HST  1 NREF ");
  ASSERT_NE(at, std::string::npos);
  exp.replace(at + 12, 15, "    0    0.4000");
  testsupport::write_file(dir / "NACL.EXP", exp);
  const auto r = testsupport::run(DARVILO_PROGRAM, {"NACL"}, "", dir, {std::string("zelm=") + SOURCE_DIR});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const int nref = std::stoi(records(dir / "NACL.EXP")["HST  1 NREF "].substr(0, 5));
  EXPECT_GT(nref, 2000);
  const auto refs = reflections(dir / "NACL.R01");
  ASSERT_EQ(static_cast<int>(refs.size()), nref);
  const std::array<std::array<double, 3>, 2> cells{{{5.6402, 5.6402, 5.6402}, {10.1978, 5.9817, 4.7553}}};
  std::map<std::array<int, 4>, int> seen;
  for (std::size_t i = 0; i < refs.size(); ++i) {
    const Reflection& x = refs[i];
    const int phase = x.code / 1000;
    ASSERT_TRUE(phase == 1 || phase == 2) << i << " " << x.code;
    const auto& c = cells[static_cast<std::size_t>(phase - 1)];
    const double q = x.h * x.h / (c[0] * c[0]) + x.k * x.k / (c[1] * c[1]) + x.l * x.l / (c[2] * c[2]);
    EXPECT_NEAR(x.d, 1.0 / std::sqrt(q), 1e-5 * x.d) << i;
    EXPECT_GT(x.mult, 0) << i;
    const std::array<int, 4> key{x.code, x.h, x.k, x.l};
    EXPECT_EQ(++seen[key], 1) << i;
    if (i > 0) {
      EXPECT_LE(refs[i - 1].low, x.low) << i;
    }
  }
}

// A run killed while it puts the new files in place (before the reflection file's rename, after it, before
// the profile file's) leaves the old profile file whole, the old reflection file whole until its own
// rename, and the histogram marked; the next run prepares it again.
TEST(Darvilo, KilledRunKeepsTheLastRunsFilesWhole) {
  using namespace files_whole;
  for (const int at : {1, 2, 3}) {
    SCOPED_TRACE(at);
    testsupport::ScratchDir scratch;
    const fs::path dir = copy_sample(scratch.path(), "cw_xray");
    ASSERT_EQ(darvilo(dir, "SICOR").status, 0);
    const std::string prf = testsupport::read_file(dir / "SICOR.P01");
    const std::string ref = testsupport::read_file(dir / "SICOR.R01");
    // A smaller minimum d-spacing: the new reflection file differs from the old one.
    set_record(dir / "SICOR.EXP", "HST  1 NREF ", "    0    0.7000");
    const auto killed = darvilo(dir, "SICOR", {"ZELM_TEST_CRASH_AT=" + std::to_string(at)});
    EXPECT_EQ(killed.status, 128 + SIGKILL) << killed.out << killed.err;
    EXPECT_EQ(testsupport::read_file(dir / "SICOR.P01"), prf);
    if (at == 1) {
      EXPECT_EQ(testsupport::read_file(dir / "SICOR.R01"), ref);
    } else {
      EXPECT_NE(testsupport::read_file(dir / "SICOR.R01"), ref);
    }
    EXPECT_EQ(records(dir / "SICOR.EXP")[" EXPR  HTYP1"], "  PXCX");
    const auto r = darvilo(dir, "SICOR");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(records(dir / "SICOR.EXP")[" EXPR  HTYP1"], "  PXC");
    EXPECT_NE(testsupport::read_file(dir / "SICOR.R01"), ref);
  }
}

// Scratch files that killed runs left beside the profile and reflection files go with the next run that
// replaces them; those a live run holds and names that only look like them stay.
TEST(Darvilo, RunRemovesTheScratchFilesOfKilledRuns) {
  using namespace files_whole;
  testsupport::ScratchDir scratch;
  const fs::path dir = copy_sample(scratch.path(), "cw_xray");
  const std::string dead = std::to_string(testsupport::dead_pid());
  const std::string live = std::to_string(::getpid());
  // What decides is whether a run holds the file (its lock), not the process id in its name: an id of a
  // live process, or one that will be the run's own (1, in a container), says nothing.
  const std::vector<std::string> stale = {"SICOR.P01.new" + dead + "_1", "SICOR.R01.new" + dead + "_2",
                                          "SICOR.P01.new" + live + "_1", "SICOR.R01.new1_1"};
  const std::vector<std::string> kept = {"SICOR.P01.new" + live + "_2", "SICOR.P01.new" + dead + "_1.keep",
                                         "SICOR.P02.new" + dead + "_1", "SICOR.EXP.new" + dead + "_1"};
  for (const std::string& name : stale) testsupport::write_file(dir / name, "left by a killed run\n");
  for (const std::string& name : kept) testsupport::write_file(dir / name, "kept\n");
  const int held = ::open((dir / kept[0]).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const auto r = darvilo(dir, "SICOR");
  ::close(held);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const std::string& name : stale) EXPECT_FALSE(fs::exists(dir / name)) << name;
  for (const std::string& name : kept) EXPECT_EQ(testsupport::read_file(dir / name), "kept\n") << name;
  EXPECT_GT(fs::file_size(dir / "SICOR.P01"), 0u);
  EXPECT_GT(fs::file_size(dir / "SICOR.R01"), 0u);
}

// The raw data file read: a read of it that fails (while its layout is told, or later) is no end of the
// data, and a raw data file that is a pipe without end is read as a stream, whose line without end stops
// the run: each ends the run with status 1 and a line naming the file.
TEST(Darvilo, RawDataFileThatCannotBeReadOrHasNoEndIsNamed) {
  testsupport::ScratchDir scratch;
  const fs::path dir = copy_sample(scratch.path(), "cw_xray");
  const std::string exp = testsupport::read_file(dir / "SICOR.EXP");
  const std::vector<std::string> env = {std::string("zelm=") + SOURCE_DIR};
  if (!testsupport::tool_path("strace").empty()) {
    const std::vector<int> reads =
        testsupport::traced_calls("read", "SICOR.XRA>", DARVILO_PROGRAM, {"SICOR"}, "", dir, env);
    ASSERT_FALSE(reads.empty());
    for (int nth : reads) {
      SCOPED_TRACE(nth);
      testsupport::write_file(dir / "SICOR.EXP", exp);
      const auto r = testsupport::run_injected("read", nth, "error=EIO", DARVILO_PROGRAM, {"SICOR"}, "", dir, env);
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_NE(r.out.find(" Cannot read SICOR.XRA: Input/output error\n"), std::string::npos) << r.out;
    }
  }
  testsupport::write_file(dir / "SICOR.EXP", exp);
  fs::remove(dir / "SICOR.XRA");
  ASSERT_EQ(::mkfifo((dir / "SICOR.XRA").c_str(), 0600), 0);
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    const int fd = ::open((dir / "SICOR.XRA").c_str(), O_WRONLY);
    const std::string zeros(65536, '\0');
    while (fd >= 0 && ::write(fd, zeros.data(), zeros.size()) > 0) {
    }
    ::_exit(0);
  }
  const auto r = testsupport::run(DARVILO_PROGRAM, {"SICOR"}, "", dir, env);
  int status = 0;
  EXPECT_EQ(::waitpid(writer, &status, 0), writer);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find(" Line 1 of SICOR.XRA runs past 1048576 characters\n"), std::string::npos) << r.out;
}

// The scratch copy of a raw data file of text lines is made in the temporary folder, TMPDIR where it is
// set to a folder, /tmp otherwise, and read back as the data: a write of it that fails (the folder full)
// names the file copied and the folder, and so does a read of it that fails, never only its unit.
TEST(Darvilo, ScratchCopyThatCannotBeWrittenOrReadIsNamed) {
  if (testsupport::tool_path("strace").empty()) GTEST_SKIP() << "strace is not installed";
  testsupport::ScratchDir scratch;
  const fs::path dir = copy_sample(scratch.path(), "cw_xray");
  // The same records as text lines, which are copied into 82-byte records.
  std::string text = testsupport::read_file(dir / "SICOR.XRA");
  std::erase(text, '\r');
  testsupport::write_file(dir / "SICOR.XRA", text);
  const std::string exp = testsupport::read_file(dir / "SICOR.EXP");
  const fs::path tmp = scratch.path() / "tmp";
  fs::create_directory(tmp);
  struct Case {
    std::string tmpdir;  // TMPDIR's value ("": not set)
    std::string folder;  // where the copy is made
    const char* syscall;
    const char* inject;
    std::string said;  // before the folder, and after it
    const char* cause;
  };
  const std::string copy = "\n Cannot copy SICOR.XRA into ";
  const std::string read = "\n Cannot read the copy of SICOR.XRA in ";
  const char* full = ": No space left on device\n";
  const char* eio = ": Input/output error\n";
  const Case cases[] = {
      {"", P_tmpdir, "pwrite64", "error=ENOSPC", copy, full},
      {tmp.string(), tmp.string(), "pwrite64", "error=ENOSPC", copy, full},
      {tmp.string() + "/", tmp.string(), "pwrite64", "error=ENOSPC", copy, full},
      {(scratch.path() / "missing").string(), P_tmpdir, "pwrite64", "error=ENOSPC", copy, full},
      {"", P_tmpdir, "pread64", "error=EIO", read, eio},
      {tmp.string(), tmp.string(), "pread64", "error=EIO", read, eio},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpdir + " " + c.syscall);
    std::vector<std::string> env = {std::string("zelm=") + SOURCE_DIR};
    if (!c.tmpdir.empty()) env.push_back("TMPDIR=" + c.tmpdir);
    const std::vector<int> calls =
        testsupport::traced_calls(c.syscall, "<" + c.folder + "/#", DARVILO_PROGRAM, {"SICOR"}, "", dir, env);
    ASSERT_FALSE(calls.empty());
    testsupport::write_file(dir / "SICOR.EXP", exp);
    const auto r = testsupport::run_injected(c.syscall, calls.front(), c.inject, DARVILO_PROGRAM, {"SICOR"}, "", dir, env);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.said + c.folder + c.cause), std::string::npos) << r.out;
    testsupport::write_file(dir / "SICOR.EXP", exp);
  }
}

// A raw data file that cannot be opened (a folder, a socket, a file the user may not read, a link to
// itself: never called missing) is asked for again, and why is said in words after the two lines that
// ask for another name.
TEST(Darvilo, RawDataFileThatCannotBeOpenedIsSaidInWords) {
  struct Case {
    const char* what;
    std::string words;
  };
  const std::string ask = " There are problems with SICOR.XRA\n ***** A new file name is needed *****\n";
  const Case cases[] = {
      {"a folder", " Cannot read SICOR.XRA: Is a directory\n SICOR.XRA is a folder, not a file; it stays as it is\n"},
      {"a socket", " Cannot read SICOR.XRA: No such device or address\n SICOR.XRA is a socket, not a file; it stays as it is\n"},
      {"unreadable", " Cannot read SICOR.XRA: Permission denied\n"},
      {"a link to itself", " Cannot read SICOR.XRA: Too many levels of symbolic links\n"},
  };
  const bool root = ::geteuid() == 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::ScratchDir scratch;
    const fs::path dir = copy_sample(scratch.path(), "cw_xray");
    const std::vector<std::string> env = {std::string("zelm=") + SOURCE_DIR};
    testsupport::RunResult r;
    if (std::string(c.what) == "unreadable") {
      fs::permissions(dir / "SICOR.XRA", fs::perms::none);
      if (root) {
        fs::permissions(scratch.path(), fs::perms(0755));
        // As another user, who owns the folder and the experiment but may not read the raw data file.
        if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "no setpriv to run as another user";
        for (const fs::path& p : {dir, dir / "SICOR.EXP"}) ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
        r = testsupport::run("/usr/bin/setpriv",
                             {"--reuid=65534", "--regid=65534", "--clear-groups", DARVILO_PROGRAM, "SICOR"}, "", dir,
                             env);
      } else {
        r = testsupport::run(DARVILO_PROGRAM, {"SICOR"}, "", dir, env);
      }
    } else {
      fs::remove(dir / "SICOR.XRA");
      if (std::string(c.what) == "a link to itself")
        fs::create_symlink("SICOR.XRA", dir / "SICOR.XRA");
      else
        ASSERT_TRUE(testsupport::make_no_file((dir / "SICOR.XRA").string(), c.what));
      r = testsupport::run(DARVILO_PROGRAM, {"SICOR"}, "", dir, env);
    }
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(ask + c.words + " Enter raw histogram input file name"), std::string::npos) << r.out;
  }
}

// A raw data file of text lines that ends too early is read through its copy in the temporary folder, but
// where it ends is the user's file's own: the message names the file, never the copy.
TEST(Darvilo, RawDataFileCutShortIsNamedAsTheUsersFile) {
  testsupport::ScratchDir scratch;
  const fs::path dir = copy_sample(scratch.path(), "cw_xray");
  std::string text = testsupport::read_file(dir / "SICOR.XRA");
  std::erase(text, '\r');
  std::size_t end = 0;
  for (int line = 0; line < 37; ++line) end = text.find('\n', end) + 1;
  testsupport::write_file(dir / "SICOR.XRA", text.substr(0, end));
  const auto r = testsupport::run(DARVILO_PROGRAM, {"SICOR"}, "", dir, {std::string("zelm=") + SOURCE_DIR});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("\n Cannot read SICOR.XRA: the file ends after record 37\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("the copy of"), std::string::npos) << r.out;
}

// A run stopped by a full device (or a quota) says, after the line naming the file, what the files it was
// writing now are: a new profile or reflection file is not put in place, the experiment, written record by
// record, keeps what the run wrote into it, and the listing the run made goes. What it says is what is
// there.
TEST(Darvilo, FullDeviceSaysWhatTheExperimentAndTheFilesNowAre) {
  if (testsupport::tool_path("strace").empty()) GTEST_SKIP() << "strace is not installed";
  const std::vector<std::string> env = {std::string("zelm=") + SOURCE_DIR};
  struct Case {
    const char* traced;  // the pwrite64 made to fail: one whose traced line holds this
    std::size_t nth;     // which of them (from 0)
    const char* error;
    std::string said;  // the end of the terminal's lines
  };
  const std::string records = " SICOR.EXP keeps the records this run wrote before it stopped\n";
  const std::string listing = " SICOR.LST, made by this run, is not kept\n";
  const Case cases[] = {
      {"SICOR.P01.new", 0, "ENOSPC",
       " Cannot write SICOR.P01: No space left on device\n" + records + listing +
           " The new SICOR.P01 is not put in place\n"},
      // The profile file, begun before the reflection file, goes with it.
      {"SICOR.R01.new", 0, "EDQUOT",
       " Cannot write SICOR.R01: Disk quota exceeded\n" + records + listing +
           " The new SICOR.P01 is not put in place\n The new SICOR.R01 is not put in place\n"},
      // The experiment failed, with the profile file begun: said last.
      {"SICOR.EXP>", 4, "ENOSPC",
       " Cannot write SICOR.EXP: No space left on device\n" + listing + " The new SICOR.P01 is not put in place\n" +
           records},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.traced);
    testsupport::ScratchDir scratch;
    const fs::path dir = copy_sample(scratch.path(), "cw_xray");
    const std::string exp = testsupport::read_file(dir / "SICOR.EXP");
    const std::vector<int> calls = testsupport::traced_calls("pwrite64", c.traced, DARVILO_PROGRAM, {"SICOR"}, "", dir, env);
    ASSERT_GT(calls.size(), c.nth);
    for (const char* made : {"SICOR.P01", "SICOR.R01", "SICOR.LST"}) fs::remove(dir / made);
    testsupport::write_file(dir / "SICOR.EXP", exp);
    const auto r = testsupport::run_injected("pwrite64", calls[c.nth], std::string("error=") + c.error,
                                             DARVILO_PROGRAM, {"SICOR"}, "", dir, env);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(r.out.ends_with(c.said)) << r.out;
    EXPECT_FALSE(fs::exists(dir / "SICOR.P01"));
    EXPECT_FALSE(fs::exists(dir / "SICOR.R01"));
    EXPECT_NE(testsupport::read_file(dir / "SICOR.EXP"), exp);  // the records written stay
  }
}
