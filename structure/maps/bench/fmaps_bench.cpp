// The peak search and the contours on large maps written here through the map opener's writing mode.
//
// Peak search: a P 1 map of N^3 points (N = 128 and 256, 67 MB) with 225 Gaussian peaks on a positive
// background and a threshold below the background, so that every point is tested; and an F d -3 m
// box from -1/8 to 3/8 (negative starts) on a cell of 96 and 192 divisions. The counter ns_per_point
// (CPU time of the search per stored point) stays flat from the small to the large size.
// Contours: a 17 A cubic cell at grid intervals 0.2 and 0.1 A (3 x 86^3 and 3 x 171^3 density values)
// from a 168^3 P 1 map (4.7 million points) and from an F d -3 m asymmetric-unit box; ns_per_value (CPU
// time per density value traced) stays flat between the two intervals.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "runtime/fio.h"
#include "runtime/records/keyed_store.h"
#include "runtime/timing.h"
#include "runtime/files/units.h"
#include "structure/maps/fmapfile.h"
#include "structure/maps/fmapstore.h"
#include "structure/nembralt/fourier_menu.h"
#include "structure/nembralt/phase.h"
#include "structure/nembralt/vrmlcom.h"
#include "structure/veltan/veltan.h"

namespace {

namespace fs = std::filesystem;

constexpr int kExp = 20;

std::string rec(std::string key, const std::string& value) {
  key.resize(12, ' ');
  std::string r = key + value;
  r.resize(80, ' ');
  return r + "\r\n";
}

// A scratch directory holding BENCH.EXP (one phase) open on unit kExp, the terminal sent to /dev/null.
struct Scratch {
  fs::path dir, previous;
  std::FILE* null = nullptr;
  Scratch(const std::string& symbol, float a, int words) {
    previous = fs::current_path();
    dir = fs::temp_directory_path() / ("fmaps_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::current_path(dir);
    std::FILE* f = std::fopen("BENCH.EXP", "wb");
    const std::string abc = runtime::fmt("(3F10.4)", {a, a, a});
    for (const std::string& r :
         {rec("     VERSION", "    6"), rec("      DESCR ", "  benchmark"),
          rec(" EXPR FOBSRL", runtime::fmt("(I10)", {words})),
          rec(" EXPR NPHAS ", "    1    0    0    0    0    0    0    0    0"), rec("CRS1  ABC   ", abc),
          rec("CRS1  ANGLES", "   90.0000   90.0000   90.0000"), rec("CRS1  SG SYM", "  " + symbol),
          rec("ZZZZZZZZZZZZ", "  end")})
      std::fwrite(r.data(), 1, r.size(), f);
    std::fclose(f);
    runtime::OpenOptions o;
    o.file = "BENCH.EXP";
    o.status = "OLD";
    o.access = runtime::Access::direct;
    o.recl = runtime::kKeyedRecordLength;
    runtime::units().open(kExp, o);
    null = std::fopen("/dev/null", "w");
    runtime::units().set_terminal(nullptr, null);
  }
  ~Scratch() {
    runtime::units().set_terminal(nullptr, nullptr);
    std::fclose(null);
    runtime::closeisam(kExp, "KEEP");
    runtime::units().close_all();
    fs::current_path(previous);
    fs::remove_all(dir);
  }
};

// The record length of a map with sections of nrho values.
int words_for(int nrho) {
  const int per = (nrho + structure::kSectionRecordValues - 1) / structure::kSectionRecordValues;
  const int last = nrho - (per - 1) * structure::kSectionRecordValues;
  return std::max({34, last + 2, per > 1 ? structure::kSectionRecordValues : 0});
}

// Writes BENCH.FOB (msect 3) with values f(gx, gy, gz) over the box; returns the open read unit.
template <class F>
int write_map(std::array<int, 3> ndiv, std::array<int, 3> start, std::array<int, 3> npts, F f) {
  std::string type = "FOBS";
  int unit = 30;
  structure::opnfmp(kExp, "NEW", type, unit);
  const int nrho = npts[0] * npts[1];
  const int words = words_for(nrho);
  std::string r(4 * static_cast<std::size_t>(words), '\0');
  const std::string names =
      std::string("bench").append(61, ' ') + std::string("bench").append(61, ' ') + "FOBS";
  r.replace(0, names.size(), names);
  runtime::units().write_direct(unit, 1, r);
  r.assign(r.size(), '\0');
  const int head[11] = {ndiv[0], ndiv[1], ndiv[2], start[0], start[1], start[2],
                        npts[0], npts[1], npts[2], 3,        nrho};
  for (int i = 0; i < 11; ++i) runtime::put_word(r, static_cast<std::size_t>(i), head[i]);
  std::vector<float> sec(static_cast<std::size_t>(nrho));
  float hi = -1e30f, lo = 1e30f;
  int record = 3;
  std::string body;
  for (int k = 0; k < npts[2]; ++k) {
    for (int j = 0; j < npts[1]; ++j)
      for (int i = 0; i < npts[0]; ++i) {
        const float v = f(start[0] + i, start[1] + j, start[2] + k);
        sec[static_cast<std::size_t>(i + j * npts[0])] = v;
        hi = std::max(hi, v);
        lo = std::min(lo, v);
      }
    for (int done = 0; done < nrho; done += structure::kSectionRecordValues) {
      const int n = std::min(structure::kSectionRecordValues, nrho - done);
      body.assign(4 * static_cast<std::size_t>(words), '\0');
      for (int i = 0; i < n; ++i)
        runtime::put_word(body, static_cast<std::size_t>(i), sec[static_cast<std::size_t>(done + i)]);
      runtime::units().write_direct(unit, record++, body);
    }
  }
  runtime::put_word(r, 11, hi);
  runtime::put_word(r, 12, lo);
  runtime::units().write_direct(unit, 2, r);
  runtime::units().close(unit);
  runtime::OpenOptions o;
  o.file = "BENCH.FOB";
  o.status = "OLD";
  o.access = runtime::Access::direct;
  o.form = runtime::Form::unformatted;
  o.recl = 4 * words;
  o.action = runtime::Action::read;
  runtime::units().open(unit, o);
  return unit;
}

// 225 Gaussian peaks (1 to 3 grid steps wide) on a smooth positive background, periodic in n.
struct Peaks {
  std::vector<std::array<float, 4>> at;
  int n;
  explicit Peaks(int n_) : n(n_) {
    std::mt19937 rng(20);
    std::uniform_real_distribution<float> u(0, 1);
    for (int p = 0; p < 225; ++p) at.push_back({u(rng) * n, u(rng) * n, u(rng) * n, 1 + 9 * u(rng)});
  }
};

struct Field {
  // Peak values laid down once on the grid: a dense cell of n^3 floats.
  std::vector<float> grid;
  int n;
  explicit Field(int n_) : n(n_) {
    grid.assign(static_cast<std::size_t>(n) * n * n, 0.0f);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        for (int k = 0; k < n; ++k)
          grid[idx(i, j, k)] = 0.2f + 0.05f * std::cos(6.2832f * i / n) * std::cos(6.2832f * j / n);
    const Peaks peaks(n);
    const float w = 1.5f * static_cast<float>(n) / 128;
    for (const auto& p : peaks.at)
      for (int di = -6; di <= 6; ++di)
        for (int dj = -6; dj <= 6; ++dj)
          for (int dk = -6; dk <= 6; ++dk) {
            const int i = static_cast<int>(p[0]) + di, j = static_cast<int>(p[1]) + dj,
                      k = static_cast<int>(p[2]) + dk;
            const float r2 = (i - p[0]) * (i - p[0]) + (j - p[1]) * (j - p[1]) + (k - p[2]) * (k - p[2]);
            grid[idx(i, j, k)] += p[3] * std::exp(-r2 / (2 * w * w));
          }
  }
  std::size_t idx(int i, int j, int k) const {
    auto m = [&](int v) { return static_cast<std::size_t>(((v % n) + n) % n); };
    return m(i) + static_cast<std::size_t>(n) * (m(j) + static_cast<std::size_t>(n) * m(k));
  }
  float operator()(int i, int j, int k) const { return grid[idx(i, j, k)]; }
};

void run_search(benchmark::State& state, const std::string& symbol, int n, std::array<int, 3> start,
                std::array<int, 3> npts) {
  Scratch s(symbol, 20.0f, words_for(npts[0] * npts[1]));
  const Field field(n);
  int unit = write_map({n, n, n}, start, npts, field);
  structure::Veltdt& v = structure::veltdt();
  v = structure::Veltdt{};
  v.pkmin = 0.01f;
  v.npeak = 225;
  v.abc = {20, 20, 20};
  v.cellang = {90, 90, 90};
  std::vector<float> rho(static_cast<std::size_t>(npts[0]) * npts[1] * npts[2]);
  double seconds = 0;
  for (auto _ : state) {
    const double t0 = runtime::cpu_seconds();
    structure::veltr(kExp, runtime::kUnitOut, runtime::kUnitOut, 1, unit, rho);
    seconds += runtime::cpu_seconds() - t0;
  }
  runtime::units().close(unit);
  state.counters["points"] = static_cast<double>(rho.size());
  state.counters["ns_per_point"] =
      1e9 * seconds / static_cast<double>(state.iterations()) / static_cast<double>(rho.size());
}

void BM_SearchP1(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  run_search(state, "P 1", n, {0, 0, 0}, {n, n, n});
}
BENCHMARK(BM_SearchP1)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SearchFd3mAsym(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  // From -1/8 to 3/8 on each axis: an asymmetric unit of the group with room around it.
  run_search(state, "F d -3 m", n, {-n / 8, -n / 8, -n / 8}, {n / 2 + 1, n / 2 + 1, n / 2 + 1});
}
BENCHMARK(BM_SearchFd3mAsym)->Arg(96)->Arg(192)->Unit(benchmark::kMillisecond)->Iterations(1);

void run_contours(benchmark::State& state, const std::string& symbol, std::array<int, 3> start,
                  std::array<int, 3> npts) {
  const int n = 168;
  Scratch s(symbol, 17.0f, words_for(npts[0] * npts[1]));
  const Field field(n);
  const int unit = write_map({n, n, n}, start, npts, field);
  std::vector<float> work(static_cast<std::size_t>(npts[0]) * npts[1]);
  float lo = 0, hi = 0, scale = 0;
  structure::redfmp(kExp, unit, work, 1, lo, hi, scale);
  structure::Vrmlcom& v = structure::vrmlcom();
  structure::phasdatcom().abc = {17, 17, 17};
  v.fmgrid = static_cast<float>(state.range(0)) / 10;
  v.fmlevl = 1.0f;
  v.fmrmin = {0, 0, 0};
  v.fmrmax = {1, 1, 1};
  runtime::OpenOptions o;
  o.file = "BENCH.wrl";
  o.status = "REPLACE";
  runtime::units().open(41, o);
  double seconds = 0;
  for (auto _ : state) {
    const double t0 = runtime::cpu_seconds();
    structure::wrvrfor(41);
    seconds += runtime::cpu_seconds() - t0;
  }
  runtime::units().close(41);
  const double per_axis = std::floor(1.0 / (v.fmgrid / 17.0)) + 1;
  const double values = 3 * per_axis * per_axis * per_axis;
  state.counters["values"] = values;
  state.counters["ns_per_value"] = 1e9 * seconds / static_cast<double>(state.iterations()) / values;
}

void BM_ContoursP1(benchmark::State& state) {
  run_contours(state, "P 1", {0, 0, 0}, {168, 168, 168});
}
BENCHMARK(BM_ContoursP1)->Arg(2)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ContoursFd3mAsym(benchmark::State& state) {
  run_contours(state, "F d -3 m", {-21, -21, -21}, {85, 85, 85});
}
BENCHMARK(BM_ContoursFd3mAsym)->Arg(2)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
