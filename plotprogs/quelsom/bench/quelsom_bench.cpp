// The cost of one fit cycle of QUELSOM with 9 two-dimensional terms (54 variables): one pass over the
// points building the normal matrix from each point's derivative vector, and one solve. Per point the
// time must stay flat from 1,296 (36 x 36) to 4,900 (70 x 70) points.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>

#include "plotprogs/quelsom/quelsom.h"
#include "runtime/files/units.h"

namespace {

void BM_FitCycle9Terms(benchmark::State& state) {
  const int ng = static_cast<int>(state.range(0));
  plotprogs::Quelsom q;
  q.two_d = true;
  q.ng = ng;
  q.npts = ng * ng;
  q.damp = 0.0f;  // the parameters stay as they are: every cycle does the same work
  const float step = 360.0f / static_cast<float>(ng);
  for (int i = 0; i < ng; ++i) {
    for (int j = 0; j < ng; ++j) {
      const std::size_t k = static_cast<std::size_t>(i * ng + j);
      q.phi[k] = -180.0f + step * static_cast<float>(j);
      q.psi[k] = -180.0f + step * static_cast<float>(i);
      q.y2[k] = 1.0f + std::sin(q.phi[k] / 57.3f) * std::cos(q.psi[k] / 57.3f);
      q.w2[k] = 1.0f;
    }
  }
  q.nt = 9;
  for (int t = 0; t < 9; ++t) q.par[static_cast<std::size_t>(t)] = {1.0f, -150.0f + 35.0f * t, 120.0f - 30.0f * t, 0.5f, 0.4f, 0.05f};
  // The cycle lines go nowhere.
  std::FILE* quiet = std::fopen("/dev/null", "w");
  runtime::units().set_terminal(nullptr, quiet);
  int cycle = 0;
  for (auto _ : state) {
    plotprogs::Agreement a;
    benchmark::DoNotOptimize(plotprogs::fit_cycle(q, ++cycle, a));
  }
  runtime::units().set_terminal(nullptr, nullptr);
  std::fclose(quiet);
  state.counters["points"] = q.npts;
  state.counters["per_point"] =
      benchmark::Counter(static_cast<double>(q.npts) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FitCycle9Terms)->Arg(36)->Arg(70)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
