// MIRDANEL on the largest model: 594 terms of orders up to 34, Laue class 1, no sample symmetry.
// C, O, W and the axial distribution of A as the program computes them (the Fourier coefficients of the
// Legendre functions kept per (l, m)), and C with the coefficients recomputed on every call (the
// direct sum, as before they were kept) for comparison.
//
// Run by hand: build-tests/plotprogs/mirdanel/bench/mirdanel_bench (the report on standard error; the
// program's terminal output goes to /dev/null, its files into a scratch directory).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <random>

#include "plotprogs/mirdanel/mirdanel.h"
#include "runtime/trig.h"

namespace {

using namespace plotprogs;

Mirdanel& model() {
  static Mirdanel s = [] {
    Mirdanel m;
    m.name = "BENCH";
    m.laue = 1;
    m.mirror = 0;
    m.isym = 1;
    m.abc = {5.1f, 6.3f, 7.7f};
    m.cosang = {0.1f, -0.2f, 0.15f};
    m.metric = {0.04f, 0.027f, 0.017f, 0.003f, -0.002f, 0.001f};
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> c(-0.2f, 0.2f);
    int t = 0;
    for (int l = 34; l >= 2 && t < kMaxTerms; l -= 2) {
      for (int nc = 0; nc <= l && t < kMaxTerms; nc += 3) {
        for (int mm = -l; mm <= l && t < kMaxTerms; mm += 4) {
          m.idx[static_cast<std::size_t>(t)] = {l, mm, nc};
          m.coef[static_cast<std::size_t>(t)] = c(rng);
          m.sigma[static_cast<std::size_t>(t)] = 0.01f;
          ++t;
        }
      }
    }
    m.nterms = t;
    m.hkl = {1, 2, 3};
    qlmninit();
    mirdanel_new_pole(m);
    return m;
  }();
  return s;
}

void BM_C(benchmark::State& state) {
  Mirdanel& s = model();
  for (auto _ : state) command_c(s);
}
BENCHMARK(BM_C)->Unit(benchmark::kMillisecond);

// The grid of C with the direct Legendre sum in the sample factor (the crystal factors are per pole and
// the same either way).
void BM_C_direct_coefficients(benchmark::State& state) {
  Mirdanel& s = model();
  for (auto _ : state) {
    float total = 0;
    for (int r = 1; r <= kGrid; ++r) {
      const float x = 0.04f * static_cast<float>(r - 26);
      for (int c = 1; c <= kGrid; ++c) {
        const float y = 0.04f * static_cast<float>(c - 26);
        const float rho = std::sqrt(x * x + y * y);
        if (rho > 1.0f) continue;
        const float gamma = runtime::atan2d(x, y);
        const float psi = 2.0f * runtime::atand(rho);
        float mrd = 1.0f;
        for (int t = 0; t < s.nterms; ++t) {
          const std::size_t u = static_cast<std::size_t>(t);
          if (std::abs(s.f[u]) <= 0.001f) continue;
          const int m = s.idx[u].m;
          const float p = plmpsi_direct(s.idx[u].l, m, psi) * 0.5641896f;
          const float k = m == 0 ? p / 1.4142135f
                                 : p * (runtime::cosd(static_cast<float>(m) * gamma) +
                                        runtime::sind(static_cast<float>(m) * gamma));
          mrd += s.f[u] * k;
        }
        total += mrd;
      }
    }
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_C_direct_coefficients)->Unit(benchmark::kMillisecond);

void BM_O(benchmark::State& state) {
  Mirdanel& s = model();
  for (auto _ : state) {
    s.gpf = OutputFile{};
    command_o(s);
  }
}
BENCHMARK(BM_O)->Unit(benchmark::kMillisecond);

void BM_W(benchmark::State& state) {
  Mirdanel& s = model();
  for (auto _ : state) command_w(s);
}
BENCHMARK(BM_W)->Unit(benchmark::kMillisecond);

void BM_A_distribution(benchmark::State& state) {
  Mirdanel& s = model();
  for (auto _ : state) {
    float sum = 0;
    for (int i = 0; i < kAxialPoints; ++i) {
      float mrd = 0, v = 0;
      mirdanel_mrd(s, 2.0f * static_cast<float>(i), 30.0f, mrd, v);
      sum += mrd + v;
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_A_distribution)->Unit(benchmark::kMicrosecond);

void BM_new_pole(benchmark::State& state) {
  Mirdanel& s = model();
  for (auto _ : state) mirdanel_new_pole(s);
}
BENCHMARK(BM_new_pole)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "mirdanel_bench";
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  // The commands print their progress on the terminal: keep it out of the benchmark report.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::ConsoleReporter report;
  report.SetOutputStream(&std::cerr);
  report.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&report);
  benchmark::Shutdown();
  std::filesystem::current_path(std::filesystem::temp_directory_path());
  std::filesystem::remove_all(dir);
  return 0;
}
