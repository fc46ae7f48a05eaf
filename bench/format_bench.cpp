// Cost per value of the format engine for F, E, I and A fields beside snprintf writing the same fields
// in the same run: one value per statement (a record value built with fmt), and ten values per
// statement (a line of a listing), for N = 50,000 and 100,000 values. Counters: nanoseconds per value
// for the engine and for snprintf, and their ratio, which should stay flat from the smaller to the
// larger size.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "runtime/records/format.h"

namespace {

// Wall-clock seconds on the steady clock, which never runs backwards; other work on the machine
// can lengthen these times.
double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The seed is fixed, so each run and each size formats the same values; texts repeat every 1000,
// e.g. k = 1234 gives "TEXT234".
struct Values {
  std::vector<float> reals;
  std::vector<int> ints;
  std::vector<std::string> texts;
  explicit Values(int n) {
    std::mt19937 g(11);
    std::uniform_real_distribution<float> r(-999.0f, 999.0f);
    std::uniform_int_distribution<int> i(-99999, 99999);
    for (int k = 0; k < n; ++k) {
      reals.push_back(r(g));
      ints.push_back(i(g));
      texts.push_back("TEXT" + std::to_string(k % 1000));
    }
  }
};

// The enumerators index formats and printf_formats directly, so the order of both arrays must
// follow kF, kE, kI, kA.
enum Field { kF, kE, kI, kA };

// engine and floor are total seconds over every iteration, so the ratio does not depend on the
// value count; for example, 0.05 s over 100,000 values gives 500 ns per value.
void report(benchmark::State& state, double engine, double floor, double values) {
  state.counters["ns_per_value"] = 1e9 * engine / values;
  state.counters["snprintf_ns"] = 1e9 * floor / values;
  state.counters["ratio"] = engine / floor;
}

// One value per statement.
void single(benchmark::State& state, Field field) {
  const int n = static_cast<int>(state.range(0));
  const Values v(n);
  // Each engine format is paired by index with a printf format of the same width and precision,
  // e.g. F10.4 with %10.4f.
  static const char* const formats[] = {"(F10.4)", "(E13.5)", "(I8)", "(A12)"};
  static const char* const printf_formats[] = {"%10.4f", "%13.5E", "%8d", "%12s"};
  double engine = 0, floor = 0;
  std::size_t bytes = 0;
  // The widest field here is 13 characters, so 64 bytes never truncates and len is the count
  // actually written.
  char buf[64];
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (int k = 0; k < n; ++k) {
      std::string s;
      switch (field) {
        case kF:
        case kE:
          s = runtime::fmt(formats[field], {v.reals[k]});
          break;
        case kI:
          s = runtime::fmt(formats[field], {v.ints[k]});
          break;
        case kA:
          s = runtime::fmt(formats[field], {v.texts[k]});
          break;
      }
      // The summed lengths, handed to DoNotOptimize after the loop, keep the compiler from
      // dropping either formatting loop as unused.
      bytes += s.size();
    }
    engine += seconds_since(t0);
    t0 = std::chrono::steady_clock::now();
    for (int k = 0; k < n; ++k) {
      int len = 0;
      switch (field) {
        case kF:
        case kE:
          // %f and %E take a double, so the float is widened just as the engine's real field must
          // widen it.
          len = std::snprintf(buf, sizeof buf, printf_formats[field], static_cast<double>(v.reals[k]));
          break;
        case kI:
          len = std::snprintf(buf, sizeof buf, printf_formats[field], v.ints[k]);
          break;
        case kA:
          len = std::snprintf(buf, sizeof buf, printf_formats[field], v.texts[k].c_str());
          break;
      }
      // Building a string here makes the floor pay for the same result object that fmt returns.
      std::string s(buf, static_cast<std::size_t>(len));
      bytes += s.size();
    }
    floor += seconds_since(t0);
  }
  benchmark::DoNotOptimize(bytes);
  report(state, engine, floor, static_cast<double>(state.iterations()) * n);
}

// Ten values per statement, as in a line of a listing: (10F8.3), (10E12.4), (10I7), (10A8).
void line(benchmark::State& state, Field field) {
  const int n = static_cast<int>(state.range(0));
  const Values v(n);
  static const char* const formats[] = {"(10F8.3)", "(10E12.4)", "(10I7)", "(10A8)"};
  static const char* const printf_formats[] = {"%8.3f", "%12.4E", "%7d", "%8s"};
  double engine = 0, floor = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    // A tail of fewer than ten values is skipped; n = 50,005 would run 5,000 statements of 50,000
    // values.
    for (int k = 0; k + 10 <= n; k += 10) {
      std::string s;
      switch (field) {
        case kF:
        case kE: {
          // The loop bound keeps r[9] within the vector.
          const float* r = &v.reals[k];
          s = runtime::fmt(formats[field], {r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], r[9]});
          break;
        }
        case kI: {
          const int* r = &v.ints[k];
          s = runtime::fmt(formats[field], {r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], r[9]});
          break;
        }
        case kA: {
          const std::string* r = &v.texts[k];
          s = runtime::fmt(formats[field], {r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], r[9]});
          break;
        }
      }
      bytes += s.size();
    }
    engine += seconds_since(t0);
    t0 = std::chrono::steady_clock::now();
    for (int k = 0; k + 10 <= n; k += 10) {
      // Ten of the widest field (12 characters) need 120 bytes, so 256 leaves room for every line
      // here.
      char buf[256];
      int len = 0;
      for (int j = 0; j < 10; ++j) {
        char* at = buf + len;
        // Each field is written at the end of the previous one, so the ten join into one line as
        // the engine's repeat count produces.
        const std::size_t room = sizeof buf - static_cast<std::size_t>(len);
        switch (field) {
          case kF:
          case kE:
            len += std::snprintf(at, room, printf_formats[field], static_cast<double>(v.reals[k + j]));
            break;
          case kI:
            len += std::snprintf(at, room, printf_formats[field], v.ints[k + j]);
            break;
          case kA:
            len += std::snprintf(at, room, printf_formats[field], v.texts[k + j].c_str());
            break;
        }
      }
      std::string s(buf, static_cast<std::size_t>(len));
      bytes += s.size();
    }
    floor += seconds_since(t0);
  }
  benchmark::DoNotOptimize(bytes);
  // Only the values actually formatted are counted, matching the loop bound.
  report(state, engine, floor, static_cast<double>(state.iterations()) * (n / 10 * 10));
}

// Each wrapper binds one Field, because BENCHMARK registers functions that take only the State.
void BM_SingleF(benchmark::State& s) { single(s, kF); }
void BM_SingleE(benchmark::State& s) { single(s, kE); }
void BM_SingleI(benchmark::State& s) { single(s, kI); }
void BM_SingleA(benchmark::State& s) { single(s, kA); }
void BM_LineF(benchmark::State& s) { line(s, kF); }
void BM_LineE(benchmark::State& s) { line(s, kE); }
void BM_LineI(benchmark::State& s) { line(s, kI); }
void BM_LineA(benchmark::State& s) { line(s, kA); }

// Both sizes reach the functions as state.range(0); times are shown in milliseconds because one
// iteration formats tens of thousands of values.
#define SIZES ->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_SingleF) SIZES;
BENCHMARK(BM_SingleE) SIZES;
BENCHMARK(BM_SingleI) SIZES;
BENCHMARK(BM_SingleA) SIZES;
BENCHMARK(BM_LineF) SIZES;
BENCHMARK(BM_LineE) SIZES;
BENCHMARK(BM_LineI) SIZES;
BENCHMARK(BM_LineA) SIZES;

}  // namespace

BENCHMARK_MAIN();
