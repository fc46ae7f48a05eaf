// Cost per operation of the keyed record store as the file grows: loading, full-key reads of every
// record, a walk by next-record requests and appends, at 1,000, 10,000 and 30,000 records. The
// items-per-second rate should stay nearly the same across the sizes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "runtime/keyed_store.h"
#include "runtime/units.h"

namespace {

namespace fs = std::filesystem;
constexpr int kUnit = 30;

std::vector<std::string> make_keys(int n) {
  std::vector<std::string> keys;
  for (int i = 0; i < n; ++i) {
    std::string k = "HST" + std::to_string(i % 99 + 100) + std::to_string(1000000 + i);
    keys.push_back(k.substr(0, 12));
  }
  std::shuffle(keys.begin(), keys.end(), std::mt19937(42));  // records in no particular key order
  return keys;
}

fs::path write_file(const std::vector<std::string>& keys) {
  const fs::path p = fs::temp_directory_path() / ("zelm-bench-" + std::to_string(keys.size()) + ".EXP");
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  for (const auto& k : keys) {
    std::string line = k + "  value of the record";
    line.resize(80, ' ');
    out << line << "\r\n";
  }
  return p;
}

void open_file(const fs::path& p) {
  runtime::OpenOptions o;
  o.file = p.string();
  o.status = "OLD";
  o.access = runtime::Access::direct;
  o.recl = 82;
  if (runtime::units().open(kUnit, o) != 0) std::abort();
}

void BM_Load(benchmark::State& state) {
  const auto keys = make_keys(static_cast<int>(state.range(0)));
  const auto path = write_file(keys);
  std::string value(68, ' ');
  for (auto _ : state) {
    open_file(path);
    runtime::readexp(kUnit, keys[0], value);
    runtime::closeisam(kUnit, "KEEP");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  fs::remove(path);
}

void BM_FullKeyReads(benchmark::State& state) {
  const auto keys = make_keys(static_cast<int>(state.range(0)));
  const auto path = write_file(keys);
  open_file(path);
  std::string value(68, ' ');
  for (auto _ : state) {
    for (const auto& k : keys) benchmark::DoNotOptimize(runtime::readexp(kUnit, k, value));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  runtime::closeisam(kUnit, "KEEP");
  fs::remove(path);
}

void BM_NextRecordWalk(benchmark::State& state) {
  const auto keys = make_keys(static_cast<int>(state.range(0)));
  const auto path = write_file(keys);
  open_file(path);
  std::string value(68, ' ');
  std::int64_t steps = 0;
  for (auto _ : state) {
    runtime::readexp(kUnit, "", value);  // the empty prefix finds the first key
    std::string key(12, ' ');
    while (runtime::readexp(kUnit, key, value) == 0) {
      ++steps;
      key.assign(12, ' ');
    }
  }
  state.SetItemsProcessed(steps);
  runtime::closeisam(kUnit, "KEEP");
  fs::remove(path);
}

void BM_Appends(benchmark::State& state) {
  const auto keys = make_keys(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    const auto path = write_file({});
    open_file(path);
    state.ResumeTiming();
    for (const auto& k : keys) runtime::writexp(kUnit, k, "a new record");
    state.PauseTiming();
    runtime::closeisam(kUnit, "DELETE");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_Load)->Arg(1000)->Arg(10000)->Arg(30000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullKeyReads)->Arg(1000)->Arg(10000)->Arg(30000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NextRecordWalk)->Arg(1000)->Arg(10000)->Arg(30000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Appends)->Arg(1000)->Arg(10000)->Arg(30000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
