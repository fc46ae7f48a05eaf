// Report programs at two sizes each: the cost per item should stay flat.
//   sort1 of HKL-table keys (12,500 and 25,000), the ellipsoid analysis per atom (500 and 1000 atoms),
//   TRISMEL on 12,500 and 25,000 reflections in 20 time-of-flight single-crystal histograms, and
//   JOBRIN listing 45,000 and 90,000 profile points into the listing file (whole program runs).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "cryst/cell.h"
#include "reports/sarpine/sarpine.h"
#include "reports/trismel/hkltable.h"

namespace {

namespace fs = std::filesystem;

// Builds one EXP record of 80 characters plus CR LF: the key is padded or cut to 12 characters,
// the value follows, and the whole is padded or cut to 80. A key of 11 characters, for example,
// gets one trailing space.
std::string rec(std::string key, const std::string& value) {
  key.resize(12, ' ');
  std::string r = key + value;
  r.resize(80, ' ');
  return r + "\r\n";
}

// Names the scratch directory after the benchmark and the process id, so two runs at once write to
// different places. create_directories does not fail when the directory already exists.
fs::path scratch(const std::string& name) {
  const fs::path dir =
      fs::temp_directory_path() / ("reports_bench_" + name + "_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir;
}

void BM_Sort1(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  // The fixed seed of 1 gives every run the same keys, each in the range -50,000,000 to
  // 49,999,999.
  std::mt19937 rng(1);
  std::vector<std::int64_t> keys(static_cast<std::size_t>(n));
  for (auto& k : keys) k = static_cast<std::int64_t>(rng() % 100000000) - 50000000;
  std::vector<int> index(keys.size());
  std::vector<float> a(keys.size()), b(keys.size()), c(keys.size());
  for (auto _ : state) {
    // Copying the keys inside the loop gives every iteration the same unsorted input, whatever
    // sort1 does to k. The cost of the copy is timed along with the sort.
    auto k = keys;
    reports::sort1(n, 3, k, index, a, b, c);
    benchmark::DoNotOptimize(k.data());
  }
  // The reported rate is per key: iterations times n.
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Sort1)->Arg(12500)->Arg(25000);

void BM_Ellipsoids(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  cryst::Mat3 a, b;
  // amatrx turns the cell lengths and angles into a and b. Only a is passed to analyse.
  cryst::amatrx({5.4f, 6.2f, 7.1f}, {84.0f, 101.5f, 93.0f}, a, b);
  std::array<float, 36> cov{};
  // The steps of 7 land on the diagonal of a 6 by 6 row-major matrix (indices 0, 7, 14, 21, 28,
  // 35). Each diagonal entry gets the variance 1e-8 and every other entry stays zero.
  for (int i = 0; i < 6; ++i) cov[static_cast<std::size_t>(i * 7)] = 1e-8f;
  for (auto _ : state) {
    for (int m = 0; m < n; ++m) {
      // f scales the first component a little for each atom: for n = 1000 it runs from 1.000 to
      // 1.999, so no two calls are identical.
      const float f = 1.0f + 0.001f * static_cast<float>(m);
      benchmark::DoNotOptimize(
          reports::analyse({0.011f * f, 0.012f, 0.013f, 0.001f, 0.002f, 0.003f}, a, cov));
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Ellipsoids)->Arg(500)->Arg(1000);

// 20 time-of-flight single-crystal histograms holding n reflections between them.
void BM_Trismel(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const fs::path dir = scratch("trismel");
  std::ofstream exp(dir / "B.EXP", std::ios::binary);
  exp << rec("     VERSION", "    6") << rec("      DESCR", "  Benchmark") << rec(" EXPR NPHAS", "    1")
      << rec(" EXPR  NHST", "   20") << rec("  MRDX CDAT1", "  DSMN 100");
  std::string types = "  ";
  for (int h = 1; h <= 12; ++h) types += "SNT  ";
  exp << rec(" EXPR  HTYP1", types);
  types = "  ";
  for (int h = 13; h <= 20; ++h) types += "SNT  ";
  exp << rec(" EXPR  HTYP2", types);
  // Each histogram gets n/20 reflections, 625 at 12,500 and 1250 at 25,000. Both sizes divide by
  // 20, so no reflections are dropped.
  const int per = n / 20;
  for (int h = 1; h <= 20; ++h) {
    char key[16], value[80];
    // %3d pads the histogram number into three columns, giving keys such as "HST  1 NREF".
    std::snprintf(key, sizeof key, "HST%3d NREF", h);
    std::snprintf(value, sizeof value, "%5d%10.5f", per, 0.5);
    exp << rec(key, value);
    std::snprintf(key, sizeof key, "HST%3dHSCALE", h);
    exp << rec(key, "        1.00000");
    std::snprintf(key, sizeof key, "HST%3dREFLEN", h);
    exp << rec(key, "   36");
    std::snprintf(key, sizeof key, "HAP1%2dELMFR1", h);
    exp << rec(key, "        1.00000");
    // The reflection files are named B.S01 to B.S20, with a zero added before numbers below 10.
    std::ofstream refs(dir / (std::string("B.S") + (h < 10 ? "0" : "") + std::to_string(h)),
                       std::ios::binary);
    for (int i = 0; i < per; ++i) {
      // Each reflection is 36 32-bit words (144 bytes), matching the REFLEN of 36 written above.
      // The words not set below stay zero.
      std::int32_t words[36] = {};
      // h and k each cycle through -15 to 15 as i grows, and l is the histogram number.
      const float hkl[3] = {static_cast<float>(i % 31 - 15), static_cast<float>(i / 31 % 31 - 15),
                            static_cast<float>(h)};
      std::memcpy(words, hkl, sizeof hkl);
      words[4] = 11001;
      const float d = 1.0f, fo = 100.0f + static_cast<float>(i), sig = 3.0f, fc = 99.0f, w = 0.1f;
      std::memcpy(&words[6], &d, 4);
      std::memcpy(&words[8], &fo, 4);
      std::memcpy(&words[9], &sig, 4);
      std::memcpy(&words[11], &fc, 4);
      std::memcpy(&words[16], &w, 4);
      refs.write(reinterpret_cast<const char*>(words), sizeof words);
    }
  }
  exp << rec("ZZZZZZZZZZZZ", "  Last EXP file record");
  exp.close();
  // The fixed answers are piped to the program's prompts, and all of its output is thrown away.
  const std::string command = "cd " + dir.string() + " && printf 'H\\nL\\nY\\n1\\n1\\n5\\n60\\nY\\n' | " +
                              TRISMEL_PROGRAM + " B >/dev/null 2>&1";
  for (auto _ : state) {
    // Removing B.TBL before each run means every run writes the table anew.
    fs::remove(dir / "B.TBL");
    // A nonzero exit status marks the benchmark as failed, but the loop still goes on.
    if (std::system(command.c_str()) != 0) state.SkipWithError("TRISMEL failed");
  }
  state.SetItemsProcessed(state.iterations() * n);
  fs::remove_all(dir);
}
// Real time is used because the work happens in a child process, whose time the CPU clock of this
// process would not count.
BENCHMARK(BM_Trismel)->Arg(12500)->Arg(25000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Jobrin(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const fs::path dir = scratch("jobrin");
  std::ofstream exp(dir / "B.EXP", std::ios::binary);
  char chans[40];
  // The channel record holds three integer fields, each 10 columns wide: 0, 1 and n.
  std::snprintf(chans, sizeof chans, "%10d%10d%10d", 0, 1, n);
  exp << rec("     VERSION", "    6") << rec("      DESCR", "  Benchmark") << rec(" EXPR  NHST", "    1")
      << rec(" EXPR  HTYP1", "  PNT ") << rec("HST  1 CHANS", chans)
      << rec("ZZZZZZZZZZZZ", "  Last EXP file record");
  exp.close();
  std::ofstream prf(dir / "B.P01", std::ios::binary);
  // The number of records rounds up: 45,000 points need 3215 records. Every record is filled with
  // all 14 points, so 45,010 points are written.
  for (int r = 0; r < (n + 13) / 14; ++r) {
    // 128 words make a 512-byte record. The 14 points use 126 of them, and words 0 and 127 stay
    // zero.
    std::int32_t words[128] = {};
    for (int j = 0; j < 14; ++j) {
      const float values[7] = {
          1000.0f + static_cast<float>(r * 14 + j), 10.0f, 9.0f, 1.0f, 0.5f, 0.01f, 1.0f};
      // Point j fills words 9j+1 to 9j+7 with seven floats and word 9j+8 with the integer 49153
      // (3*16384+1). Word 9j stays zero.
      std::memcpy(&words[9 * j + 1], values, sizeof values);
      words[9 * j + 8] = 3 * 16384 + 1;
    }
    prf.write(reinterpret_cast<const char*>(words), sizeof words);
  }
  prf.close();
  const std::string command =
      "cd " + dir.string() + " && printf 'L\\n1\\n0\\n' | " + JOBRIN_PROGRAM + " B >/dev/null 2>&1";
  for (auto _ : state) {
    fs::remove(dir / "B.LST");
    if (std::system(command.c_str()) != 0) state.SkipWithError("JOBRIN failed");
  }
  state.SetItemsProcessed(state.iterations() * n);
  fs::remove_all(dir);
}
BENCHMARK(BM_Jobrin)->Arg(45000)->Arg(90000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
