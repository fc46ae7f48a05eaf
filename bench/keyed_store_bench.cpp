// Cost per operation of the keyed record store as the file grows: loading, full-key reads of every
// record, a walk by next-record requests and appends, at 1,000, 10,000 and 30,000 records. The
// items-per-second rate should stay nearly the same across the sizes.
//
// BM_RandomReadVsFloor and BM_AppendVsFloor time the store beside its floor in the same run: a raw
// pread (pwrite) loop moving the same 82-byte records of the same file at the same offsets. The
// counters give microseconds per record for both and their ratio, at half and at full size.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "runtime/records/keyed_store.h"
#include "runtime/files/units.h"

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
  // The process id in the name keeps two runs at once (of this build or another) off each other's files.
  const fs::path p = fs::temp_directory_path() /
                     ("zelm-bench-" + std::to_string(::getpid()) + "-" + std::to_string(keys.size()) + ".EXP");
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

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void report(benchmark::State& state, double store, double floor, double records) {
  state.counters["us_per_record"] = 1e6 * store / records;
  state.counters["floor_us"] = 1e6 * floor / records;
  state.counters["ratio"] = store / floor;
}

// Full-key reads in a random order of the records against pread of the same records.
void BM_RandomReadVsFloor(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto keys = make_keys(n);
  const auto path = write_file(keys);
  std::vector<int> order(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) order[static_cast<std::size_t>(i)] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  open_file(path);
  std::string value(68, ' ');
  runtime::readexp(kUnit, keys[0], value);  // the index is built before timing
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  char buf[82];
  double store = 0, floor = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i : order) benchmark::DoNotOptimize(runtime::readexp(kUnit, keys[static_cast<std::size_t>(i)], value));
    store += seconds_since(t0);
    t0 = std::chrono::steady_clock::now();
    for (int i : order) benchmark::DoNotOptimize(::pread(fd, buf, sizeof buf, static_cast<off_t>(i) * 82));
    floor += seconds_since(t0);
  }
  ::close(fd);
  report(state, store, floor, static_cast<double>(state.iterations()) * n);
  state.SetItemsProcessed(state.iterations() * n);
  runtime::closeisam(kUnit, "KEEP");
  fs::remove(path);
}

// Appends of new keys to an empty file against pwrite of 82-byte records at the end of another file.
// The floor is fair: both files are new and empty, under the same name, opened read-write without
// O_APPEND (as the store's unit is), and both loops write 82 bytes at offset 82 * i.
void BM_AppendVsFloor(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto keys = make_keys(n);
  std::string line = "HST  1 FLOOR  a new record";
  line.resize(80, ' ');
  line += "\r\n";
  double store = 0, floor = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto path = write_file({});
    open_file(path);
    state.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    for (const auto& k : keys) runtime::writexp(kUnit, k, "a new record");
    store += seconds_since(t0);
    state.PauseTiming();
    runtime::closeisam(kUnit, "DELETE");
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    state.ResumeTiming();
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) benchmark::DoNotOptimize(::pwrite(fd, line.data(), 82, static_cast<off_t>(i) * 82));
    floor += seconds_since(t0);
    state.PauseTiming();
    ::close(fd);
    fs::remove(path);
    state.ResumeTiming();
  }
  report(state, store, floor, static_cast<double>(state.iterations()) * n);
  state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_Load)->Arg(1000)->Arg(10000)->Arg(30000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullKeyReads)->Arg(1000)->Arg(10000)->Arg(30000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NextRecordWalk)->Arg(1000)->Arg(10000)->Arg(30000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Appends)->Arg(1000)->Arg(10000)->Arg(30000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RandomReadVsFloor)->Arg(15000)->Arg(30000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppendVsFloor)->Arg(15000)->Arg(30000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
