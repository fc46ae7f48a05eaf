// The reflection loop of the reduction on 5 histograms of N reflections each (N = 25000 and 50000):
// the reflection-file reads and writes alone, then with the reduction of each record, without absorption
// correction and with 9 psi scans of 73 points. The counter ns_per_reflection should stay flat from the
// smaller to the larger size, and the reduction should add little to the file traffic.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cryst/goniometer.h"
#include "cryst/reflection_files.h"
#include "runtime/records/format.h"
#include "runtime/hex.h"
#include "runtime/records/keyed_store.h"
#include "runtime/files/units.h"
#include "screduce/absorption_dispatch.h"
#include "screduce/orientation.h"
#include "screduce/reflection_reduction.h"

namespace {

namespace fs = std::filesystem;

constexpr int kHistograms = 5;

// Builds one 82-byte record: the key is padded to 12 columns, the value follows, the whole is
// padded to 80 columns and CRLF is added.
std::string rec(std::string key, const std::string& value) {
  key.resize(12, ' ');
  std::string r = key + value;
  r.resize(80, ' ');
  return r + "\r\n";
}

// A scratch directory with TEST.EXP (psi-scan records of histogram 1) and TEST.S01 .. S05, the
// experiment open on unit 20.
struct Scene {
  fs::path dir;
  fs::path previous;
  // Writes all files and changes into the scratch directory before timing starts, so benchmark
  // iterations never pay for building the scene. The directory name carries the process id.
  explicit Scene(int n) {
    previous = fs::current_path();
    dir = fs::temp_directory_path() / ("holma_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::current_path(dir);
    std::string exp = rec("     VERSION", "    6") + rec("      DESCR ", "  bench");
    exp += rec("HST  1 NPSIS", "    9") + rec("HST  1PSIINT", "       5.0    9");
    // Nine psi scans of 73 points each, every scan followed by nine value records of nine F7.3
    // numbers between 1.00 and 1.06.
    for (int q = 1; q <= 9; ++q) {
      exp += rec(runtime::fmt("(A,I1)", {"HST  1 NPSI", q}), runtime::fmt("(I5,3F5.0)", {73, float(q), 1.0f, 0.0f}));
      for (int r = 1; r <= 9; ++r) {
        std::string v;
        for (int k = 0; k < 9; ++k) v += runtime::fmt("(F7.3)", {1.0f + 0.01f * float((r * 9 + k) % 7)});
        exp += rec(runtime::fmt("(A,I2)", {"HST  1PSIV", 10 * q + r}), v);
      }
    }
    exp += rec("ZZZZZZZZZZZZ", "  end");
    std::ofstream(dir / "TEST.EXP", std::ios::binary) << exp;
    for (int h = 1; h <= kHistograms; ++h) {
      std::string bytes;
      std::size_t w = 0;
      for (int j = 0; j < n; ++j) {
        // The indices run h over -6 to 6, k over -3 to 3 and l over 1 to 5. Because l is never 0,
        // no reflection has all-zero indices.
        const float hkl[3] = {float(j % 13 - 6), float(j % 7 - 3), float(j % 5 + 1)};
        // Each reflection takes 36 words. The word at index 7 carries the wavelength also passed
        // to absorption_tables; the words not named stay integer 0.
        for (int i = 0; i < 36; ++i) {
          if (i < 3) runtime::put_word(bytes, w++, hkl[i]);
          else if (i == 4) runtime::put_word(bytes, w++, std::int32_t{11011});
          else if (i == 5) runtime::put_word(bytes, w++, float(j % 360));
          else if (i == 7) runtime::put_word(bytes, w++, 0.71073f);
          else if (i == 8 || i == 20) runtime::put_word(bytes, w++, 100.0f + float(j % 50));
          else if (i == 9 || i == 23) runtime::put_word(bytes, w++, 5.0f);
          else if (i == 22) runtime::put_word(bytes, w++, 1.0f);
          else runtime::put_word(bytes, w++, std::int32_t{0});
        }
      }
      // Histogram h goes to TEST.S01 up to TEST.S05.
      std::ofstream(dir / runtime::fmt("(A,I2.2)", {"TEST.S", h}), std::ios::binary) << bytes;
    }
    runtime::OpenOptions o;
    o.file = "TEST.EXP";
    o.status = "OLD";
    o.access = runtime::Access::direct;
    o.recl = runtime::kKeyedRecordLength;
    runtime::units().open(20, o);
  }
  // Closes the reflection file and resets its shared state so the next Scene starts clean. It
  // returns to the previous directory before removing the scratch one.
  ~Scene() {
    cryst::RefsFileOpen& b = cryst::refs_file_open();
    if (b.ihst > 0) runtime::units().close(b.iunit, "KEEP");
    b = cryst::RefsFileOpen{};
    runtime::closeisam(20, "KEEP");
    runtime::units().close(20);
    fs::current_path(previous);
    fs::remove_all(dir);
  }
};

enum Mode { kFilesOnly, kNone, kPsi };

void loop(benchmark::State& state, Mode mode) {
  const int n = static_cast<int>(state.range(0));
  // One Scene per size: its files are rebuilt for every benchmark run.
  Scene scene(n);
  cryst::SetAngs& g = cryst::set_angs();
  g.chir = g.phir = g.omgr = 1.0f;
  screduce::ReductionRun run;
  run.iuexp = 20;
  // Listing and messages into a file of the scratch directory.
  runtime::OpenOptions lo;
  lo.file = "TEST.LST";
  lo.status = "REPLACE";
  runtime::units().open(21, lo);
  run.ilst = run.iterm = 21;
  run.slimit = 1.0f;
  // Cell 10, 11, 12 with beta 95 and goniometer offsets 10, 20, 30; the result is transposed into
  // run.ubt.
  screduce::ubmtrx({10.0f, 11.0f, 12.0f}, {90, 95, 90}, 10.0f, 20.0f, 30.0f, run.ubt, &run.rot);
  screduce::trnsp(run.ubt);
  screduce::AbsorptionSetup as;
  as.iuexp = 20;
  as.ilst = as.iterm = 21;
  as.ihst = 1;
  as.type = mode == kPsi ? "PSI-SCAN" : "NONE    ";
  screduce::absorption_setup(as);
  screduce::absorption_tables(as, 0.71073f, run.ubt, run.rot);
  cryst::refs_file_open().raw_only = true;
  const int rmask = runtime::hextoint(screduce::kReadMask);
  const int wmask = runtime::hextoint(screduce::kWriteMask);
  double ns = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int h = 1; h <= kHistograms; ++h) {
      screduce::HistogramContext hc;
      hc.ihst = h;
      hc.xray = true;
      for (int j = 1; j <= n; ++j) {
        cryst::RefWords w{};
        // A failed read ends that histogram early, so fewer than n records may be counted.
        if (cryst::redrefs(20, h * cryst::kRefIdBase + j, rmask, w) != 0) break;
        if (mode != kFilesOnly) screduce::reduce_reflection(run, hc, j, w);
        cryst::wrtrefs(20, h * cryst::kRefIdBase + j, wmask, w, 0);
      }
    }
    // The per-reflection cost divides by iterations and by 5n reflections; N = 25000 gives 125000
    // reflections per pass.
    ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
  }
  runtime::units().close(21);
  state.counters["ns_per_reflection"] = ns / static_cast<double>(state.iterations()) / (kHistograms * double(n));
}

void BM_FilesOnly(benchmark::State& s) { loop(s, kFilesOnly); }
void BM_ReduceNone(benchmark::State& s) { loop(s, kNone); }
void BM_ReducePsi(benchmark::State& s) { loop(s, kPsi); }

// Each size runs a single pass over every histogram.
BENCHMARK(BM_FilesOnly)->Arg(25000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ReduceNone)->Arg(25000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ReducePsi)->Arg(25000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
