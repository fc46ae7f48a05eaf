// FARNOVEK at the size of a large study, stage by stage, at full size (argument 100) and half size
// (argument 50): a covariance file of NPAR 6000 parameters, NVAR 3000 variables (full matrix) and
// NCON 8000 constraint entries; a phase of 500 refined anisotropic atoms; ten time-of-flight histograms
// of 50000 points; 100000 reflections. The half size halves every count. The counters give the cost
// per item of each stage (parameter, atom, point, reflection), which must not grow from half to full.
// BM_WholeRun runs the program on the full experiment and reports the writing speed of NAME.cif in MB/s
// beside gemmi (python3-gemmi) writing the same document, read back, with cif.Document.write_file.
// The experiments go to directories farnovek_bench_<pid>_<size> under the temporary directory, removed
// at the end of the run; FARNOVEK_BENCH_KEEP=1 keeps them (the run names them on stderr) for profiling
// the program there: cd <dir> && perf record -g <build>/reports/farnovek/farnovek BIG.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "reports/farnovek/cif_dates.h"
#include "reports/farnovek/cif_phase.h"
#include "reports/farnovek/cif_powder.h"
#include "reports/farnovek/cif_reflections.h"
#include "reports/lsresults/covariance.h"
#include "reports/lsresults/phase_loader.h"
#include "runtime/records/format.h"
#include "runtime/records/keyed_store.h"
#include "runtime/records/keys.h"
#include "runtime/files/units.h"

namespace {

namespace fs = std::filesystem;

// Builds one EXP record: the key is padded or cut to 12 characters, the value is appended, the
// whole is padded or cut to 80, and CR LF is added.
std::string rec(std::string key, const std::string& value) {
  key.resize(12, ' ');
  std::string r = key + value;
  r.resize(80, ' ');
  return r + "\r\n";
}

// Writes the four bytes lowest first, so the files are little-endian on any host.
void put32(std::string& b, std::int32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
// Copies the float's bit pattern into an integer and writes it as one 32-bit word.
void putf(std::string& b, float v) {
  std::int32_t i;
  std::memcpy(&i, &v, 4);
  put32(b, i);
}
// Wraps the data in a 4-byte byte count before and after it, the framing of a Fortran unformatted
// sequential record.
void framed(std::ofstream& out, const std::string& data) {
  std::string len;
  put32(len, static_cast<std::int32_t>(data.size()));
  out << len << data << len;
}

struct Sizes {
  int natom, nhst, npoints, nrefl, npar, nvar, ncon;
};
// At 100 the sizes are 500 atoms, 50,000 points, 10,000 reflections per histogram, 6000
// parameters, 3000 variables and 8000 constraint entries. At 50 they are 250, 25,000, 5000, 3000,
// 1500 and 4000. The histogram count stays 10.
Sizes sizes(int percent) {
  return {500 * percent / 100, 10, 50000 * percent / 100, 10000 * percent / 100, 6000 * percent / 100,
          3000 * percent / 100, 8000 * percent / 100};
}

// The experiments' directories (about 100 MB at full size), removed when the program ends unless
// FARNOVEK_BENCH_KEEP is set in the environment (to profile the program on them afterwards).
struct Directories {
  std::vector<fs::path> made;
  // Runs at program exit, because the one instance is a function-local static.
  ~Directories() {
    if (std::getenv("FARNOVEK_BENCH_KEEP") != nullptr) {
      for (const fs::path& d : made) std::fprintf(stderr, "kept %s\n", d.c_str());
      return;
    }
    std::error_code ec;
    for (const fs::path& d : made) fs::remove_all(d, ec);
  }
};
Directories& directories() {
  static Directories d;
  return d;
}

// The experiment BIG in a directory of its own, written once per size.
fs::path experiment(int percent) {
  const fs::path dir = fs::temp_directory_path() / ("farnovek_bench_" + std::to_string(getpid()) + "_" +
                                                   std::to_string(percent));
  // The experiment is written at most once per size in each process. Later benchmarks reuse the
  // files already there, and only directories created here are recorded for removal.
  if (fs::exists(dir / "BIG.EXP")) return dir;
  fs::create_directories(dir);
  directories().made.push_back(dir);
  const Sizes s = sizes(percent);
  std::ofstream exp(dir / "BIG.EXP", std::ios::binary);
  exp << rec("     VERSION", "    6") << rec("      DESCR ", "  Benchmark experiment")
      << rec(" EXPR NPHAS ", "    1") << rec(" EXPR  NHST ", runtime::fmt("(I5)", {s.nhst}));
  std::string types = "  ";
  for (int h = 0; h < s.nhst; ++h) types += "PNT  ";
  // The first histogram-type record lists one "PNT" per histogram.
  exp << rec(" EXPR  HTYP1", types) << rec(" EXPR  NATYP", "    2") << rec(" EXPR ATYP 1", "  O")
      << rec(" EXPR ATYP 2", "  FE") << rec("  MRDX  RUN ", std::string(43, ' ') + "   9  " + "       100.0")
      << rec("CRS1   NATOM", runtime::fmt("(I5)", {s.natom})) << rec("CRS1  ABC   ", "   20.0000   21.0000   22.0000")
      << rec("CRS1  ABCSIG", "    0.0010    0.0010    0.0010") << rec("CRS1  ANGLES", "   90.0000  101.0000   90.0000")
      << rec("CRS1  ANGSIG", "    0.0000    0.0100    0.0000") << rec("CRS1  SG SYM", "  P 21/c");
  // The positions come from residues of a modulo 97, 89 and 83, so each lies in [0, 1). Odd atoms
  // are FE and even atoms are O, named AT0001 onward.
  for (int a = 1; a <= s.natom; ++a) {
    const float x = static_cast<float>(a % 97) / 97.0f, y = static_cast<float>(a % 89) / 89.0f,
                z = static_cast<float>(a % 83) / 83.0f;
    exp << rec(runtime::fmt("(A,I3,A)", {"CRS1  AT", a, "A"}),
               runtime::fmt("(2X,A8,4F10.5,A8,F4.0)", {a % 2 ? "FE      " : "O       ", x, y, z, 1.0f,
                                                       runtime::fmt("(A,I4.4)", {"AT", a}) + "  ", 4.0f}));
    // The second record of each atom holds six displacement values, the same for every atom.
    exp << rec(runtime::fmt("(A,I3,A)", {"CRS1  AT", a, "B"}),
               runtime::fmt("(6F10.5,2X,A)", {0.01f, 0.011f, 0.012f, 0.001f, 0.002f, 0.003f, "A   "}));
  }
  for (int h = 1; h <= s.nhst; ++h) {
    const std::string k = runtime::hstkey(h);
    exp << rec(k + " CHANS", runtime::fmt("(20X,I10)", {s.npoints})) << rec(k + " ICONR", "    5000.0       1.5       3.0")
        << rec(k + " ICONS", "    5000.0       1.5       3.0") << rec(k + "I ITYP", "    0          20.0")
        << rec(k + " NREF ", runtime::fmt("(I5)", {s.nrefl})) << rec(k + " INAME", "  POLARIS")
        << rec(k + " NPHAS", "    1") << rec(k + "BAKGD ", "    1    6    Y    0    N")
        << rec(k + "BAKGD1", "   1.000000E+01  -2.000000E+00   1.000000E+00   5.000000E-01")
        << rec(k + "BAKGD2", "   2.500000E-01   1.250000E-01") << rec(k + " TRNGE", "    5.0000   20.0000");
    // Profile file: 14 points of 9 words a 512-byte record.
    std::string prf;
    for (int j = 0; j < s.npoints; ++j) {
      // The times run from 5000 up to just below 20,000 in equal steps.
      const float t = 5000.0f + 15000.0f * static_cast<float>(j) / static_cast<float>(s.npoints);
      const float yo = 100.0f + 50.0f * std::sin(static_cast<float>(j) * 0.01f);
      // Each point is 9 words (36 bytes): the integer 1, seven floats and the integer 0.
      put32(prf, 1);
      for (float v : {t, yo, yo * 1.01f, 1.0f, 5.0f, 1.0f / yo, 1.0f}) putf(prf, v);
      put32(prf, 0);
      // After the 14th point of a record, or after the last point, the buffer is padded with zeros
      // to the next multiple of 512. Fourteen points take 504 bytes, so 8 zero bytes follow.
      if (j % 14 == 13 || j == s.npoints - 1) prf.resize((prf.size() + 511) / 512 * 512, '\0');
    }
    // Written as BIG.P01 to BIG.P10.
    std::ofstream(dir / runtime::fmt("(A,I2.2)", {"BIG.P", h}), std::ios::binary) << prf;
    std::string refl;
    for (int r = 1; r <= s.nrefl; ++r) {
      // Each reflection is 18 unframed words: three integer indices, the integers 2 and 1003, then
      // the floats of words 6 to 18.
      for (int v : {r % 17, r % 13 - 6, r % 11}) put32(refl, v);
      put32(refl, 2);
      put32(refl, 1003);
      // Word 7 falls with r (3.5 for r = 1, toward 0.5 for large r), word 17 is 0.9, and every
      // other float is 12.5.
      for (int w = 6; w <= 18; ++w) putf(refl, w == 7 ? 0.5f + 3.0f / static_cast<float>(r) : w == 17 ? 0.9f : 12.5f);
    }
    std::ofstream(dir / runtime::fmt("(A,I2.2)", {"BIG.R", h}), std::ios::binary) << refl;
  }
  exp << rec("ZZZZZZZZZZZZ", "");
  exp.close();

  // Covariance file: atom parameters first, then others; a smooth positive matrix.
  std::ofstream cmt(dir / "BIG.CMT", std::ios::binary);
  std::string r1;
  // The first record holds 9, npar, an 8-character name for each parameter, nvar, an 8-character
  // name for each variable, and the float 100.0.
  put32(r1, 9);
  put32(r1, s.npar);
  static const char* kItems[] = {"FRAC", "X   ", "Y   ", "Z   ", "U11 ", "U22 ", "U33 ", "U12 ", "U13 ", "U23 "};
  for (int m = 0; m < s.npar; ++m) {
    const int atom = m / 10 + 1;
    // The first natom*10 parameters cycle through the ten items of successive atoms, so m = 0
    // gives atom 1 FRAC. At full size parameters 5000 to 5999 get PX names.
    r1 += atom <= s.natom ? runtime::fmt("(I1,I3,A4)", {1, atom, kItems[m % 10]}) : runtime::fmt("(A,I6)", {"PX", m});
  }
  put32(r1, s.nvar);
  for (int v = 0; v < s.nvar; ++v) r1 += runtime::fmt("(A,I7)", {"V", v});
  putf(r1, 100.0f);
  framed(cmt, r1);
  std::string r2;
  // The packed upper triangle has nvar*(nvar+1)/2 entries: 4,501,500 floats, about 18 MB, at full
  // size.
  const long long matsiz = static_cast<long long>(s.nvar) * (s.nvar + 1) / 2;
  put32(r2, static_cast<std::int32_t>(matsiz));
  put32(r2, 0);
  r2.reserve(static_cast<std::size_t>(8 + 4 * matsiz));
  for (int a = 1; a <= s.nvar; ++a) {
    // The diagonal entries are 1e-4 and the off-diagonal entries are 1e-6/(b-a). The off-diagonal
    // sum of any row is at most about 1.7e-5, so the matrix is diagonally dominant and hence
    // positive definite.
    for (int b = a; b <= s.nvar; ++b) putf(r2, a == b ? 1.0e-4f : 1.0e-6f / static_cast<float>(b - a));
  }
  framed(cmt, r2);
  std::string r3;
  put32(r3, s.ncon);
  for (int k = 0; k < s.ncon; ++k) {
    // Spreads the entries evenly over the parameters: at full size k = 0 gives parameter 1 and k =
    // 7999 gives parameter 6000.
    const int par = static_cast<int>(static_cast<long long>(k) * s.npar / s.ncon) + 1;
    // Packs the parameter number into the upper 16 bits and the variable number (1 to nvar) into
    // the lower bits.
    put32(r3, par * 65536 + (k % s.nvar) + 1);
    putf(r3, 1.0f);
  }
  framed(cmt, r3);
  return dir;
}

// Works in the experiment's directory with the experiment open on unit 20 and a CIF unit on 30.
struct Session {
  // The default member initializer runs before the constructor body, so this records the directory
  // before it changes.
  fs::path previous = fs::current_path();
  int iuexp = 20, iucif = 30;
  explicit Session(const fs::path& dir) {
    // Changing the working directory makes the relative file names below resolve inside the
    // experiment's directory.
    fs::current_path(dir);
    runtime::OpenOptions o;
    o.file = "BIG.EXP";
    o.status = "OLD";
    o.access = runtime::Access::direct;
    o.recl = runtime::kKeyedRecordLength;
    o.action = runtime::Action::read;
    runtime::units().open(iuexp, o);
    runtime::OpenOptions c;
    c.file = "bench.cif";
    c.status = "REPLACE";
    runtime::units().open(iucif, c);
    // Terminal output goes to /dev/null, so the report text does not mix with the benchmark
    // output.
    std::FILE* null = std::fopen("/dev/null", "w");
    runtime::units().set_terminal(nullptr, null);
  }
  // Undoes the constructor: resets the terminal, closes the CIF unit, closes the experiment and
  // keeps its file, and returns to the previous directory.
  ~Session() {
    runtime::units().set_terminal(nullptr, nullptr);
    runtime::units().close(iucif);
    runtime::closeisam(iuexp, "KEEP");
    fs::current_path(previous);
  }
};

// The value items*1e-9 is multiplied by the iterations and divided by the elapsed seconds, then
// inverted. This gives nanoseconds per item: seconds / (items * iterations * 1e-9).
void per_item(benchmark::State& state, double items) {
  state.counters["ns_per_item"] =
      benchmark::Counter(items * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Cmt(benchmark::State& state) {
  const Sizes s = sizes(static_cast<int>(state.range(0)));
  // The experiment files are written and the units opened before the timed loop starts, so only
  // the reading is timed.
  Session session(experiment(static_cast<int>(state.range(0))));
  std::vector<std::string> names;
  runtime::WorkArray matrx;
  for (auto _ : state) {
    int npar = 0, mbw = 0;
    reports::rdcovar(6, session.iuexp, npar, names, mbw, matrx);
    float sum = 0;
    // The diagonal sum and the lookup of each atom's X parameter go into sum, which is kept alive
    // so the compiler cannot discard the work.
    for (int m = 1; m <= npar; ++m) sum += reports::covar(matrx.as<const float>(), mbw, m, m);
    for (int a = 1; a <= s.natom; ++a) {
      sum += static_cast<float>(reports::find_parameter(runtime::fmt("(I1,I3,A4)", {1, a, "X   "}), 7, npar));
    }
    benchmark::DoNotOptimize(sum);
  }
  // At full size the items are 4,501,500 matrix entries, 6000 names and 8000 constraint entries.
  per_item(state, s.nvar * (s.nvar + 1.0) / 2 + s.npar + s.ncon);
}

void BM_Phase(benchmark::State& state) {
  const Sizes s = sizes(static_cast<int>(state.range(0)));
  Session session(experiment(static_cast<int>(state.range(0))));
  // A fixed date string keeps the written text the same from run to run.
  const reports::CifDates date = reports::cif_dates("Dec 12 23:59:59 2026");
  runtime::PhaseFlags flags{1};
  for (auto _ : state) reports::writephase(session.iucif, session.iuexp, 6, 1, flags, "BIG", date);
  per_item(state, s.natom);
}

void BM_PointTables(benchmark::State& state) {
  const Sizes s = sizes(static_cast<int>(state.range(0)));
  Session session(experiment(static_cast<int>(state.range(0))));
  const reports::CifDates date = reports::cif_dates("Dec 12 23:59:59 2026");
  std::vector<std::string> types(12, "PNT ");
  // Fills the background store once, before timing. The types vector has more entries (12) than
  // there are histograms (10).
  reports::backinp(session.iuexp, 6, s.nhst, types);
  for (auto _ : state) {
    for (int h = 1; h <= s.nhst; ++h) {
      float lam2 = 0;
      reports::wrpowdhist(session.iucif, session.iuexp, 6, h, "PNT ", 40, lam2, date);
    }
  }
  per_item(state, static_cast<double>(s.nhst) * s.npoints);
}

void BM_Reflections(benchmark::State& state) {
  const Sizes s = sizes(static_cast<int>(state.range(0)));
  Session session(experiment(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    for (int h = 1; h <= s.nhst; ++h) reports::wrreflist(session.iuexp, session.iucif, h, "PNT ", 0.0f);
  }
  per_item(state, static_cast<double>(s.nhst) * s.nrefl);
}

// The program on the full experiment, then gemmi writing the document it wrote.
void BM_WholeRun(benchmark::State& state) {
  // Reuses the full-size experiment if another benchmark has already written it.
  const fs::path dir = experiment(100);
  const std::string cmd = "cd " + dir.string() + " && " + FARNOVEK_PROGRAM + " BIG > /dev/null 2>&1";
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("farnovek failed");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  const double mb = static_cast<double>(fs::file_size(dir / "BIG.cif")) / 1e6;
  state.counters["cif_MB"] = mb;
  // The rate uses the wall time of every run, process start included, against the size of the file
  // written by the last run.
  state.counters["farnovek_MBps"] = mb * static_cast<double>(state.iterations()) / seconds;
  // gemmi reads BIG.cif untimed, then times only write_file. The seconds it prints are redirected
  // to gemmi_time.
  const std::string py = "/usr/bin/python3 -c \"import gemmi,time,sys; d=gemmi.cif.read(sys.argv[1]); "
                         "t=time.perf_counter(); d.write_file(sys.argv[2]); "
                         "print(time.perf_counter()-t)\" " +
                         (dir / "BIG.cif").string() + " " + (dir / "gemmi.cif").string() + " > " +
                         (dir / "gemmi_time").string();
  // If python3 or gemmi is unavailable the command fails and no gemmi counter is set. Checking t >
  // 0 avoids dividing by zero.
  if (std::system(py.c_str()) == 0) {
    std::ifstream in(dir / "gemmi_time");
    double t = 0;
    in >> t;
    if (t > 0) state.counters["gemmi_MBps"] = mb / t;
  }
}

// The heavier stages run a fixed two iterations instead of the library's adaptive count.
BENCHMARK(BM_Cmt)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Phase)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PointTables)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Reflections)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_WholeRun)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
