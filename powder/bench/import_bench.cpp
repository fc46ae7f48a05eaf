// Import and point processing of one bank, against the bare file work of the same bank. The cost per
// channel of the import stays flat as the bank grows to the table limit of 90000 channels: positions
// come from the time map by bisection, excluded regions and fixed background by bisection, so the
// file records dominate.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "powder/hstimport.h"
#include "powder/hstproc.h"
#include "powder/prffile/prffile.h"
#include "runtime/fio.h"
#include "runtime/records/format.h"
#include "runtime/records/keyed_store.h"
#include "runtime/files/units.h"

namespace {

namespace fs = std::filesystem;

// A scratch directory the process works in while the object lives.
struct WorkDir {
  fs::path previous = fs::current_path();
  fs::path path = fs::temp_directory_path() / ("import_bench_" + std::to_string(::getpid()));
  WorkDir() {
    fs::create_directories(path);
    fs::current_path(path);
  }
  ~WorkDir() {
    fs::current_path(previous);
    fs::remove_all(path);
  }
};

// A file of 82-byte records: each line blank-padded to 80 characters, then CR LF.
void write_records(const std::string& name, const std::vector<std::string>& lines) {
  std::ofstream out(name, std::ios::binary);
  for (std::string l : lines) {
    l.resize(80, ' ');
    out << l << "\r\n";
  }
}

// A time-of-flight bank of n channels in 1000 time-map segments, 50 excluded regions and 100 fixed
// background points, in a scratch directory.
struct Scene {
  WorkDir dir;
  explicit Scene(int n) {
    std::vector<std::string> raw = {"Benchmark bank"};
    const int segments = 1000;
    const int per = (n + segments - 1) / segments;
    std::vector<int> values;
    int t = 10000;
    for (int k = 0; k < segments; ++k) {
      values.insert(values.end(), {1 + k * per, t, 10 + k % 3});
      t += per * (10 + k % 3);
    }
    values.push_back(t + 100);
    raw.push_back(
        runtime::fmt("(A,I3,I6,I6,A)", {"TIME_MAP", 1, static_cast<int>(values.size()),
                                        static_cast<int>((values.size() + 9) / 10), " TIME_MAP 100"}));
    for (std::size_t i = 0; i < values.size(); i += 10) {
      std::string rec;
      for (std::size_t j = i; j < std::min(values.size(), i + 10); ++j)
        rec += runtime::fmt("(I8)", {values[j]});
      raw.push_back(rec);
    }
    raw.push_back(runtime::fmt("(A,I6,I6,A)", {"BANK 1", n, (n + 9) / 10, " TIME_MAP 1"}));
    std::string rec;
    for (int i = 1; i <= n; ++i) {
      rec += runtime::fmt("(I2,F6.0)", {1, static_cast<float>(100 + i % 50)});
      if (i % 10 == 0 || i == n) {
        raw.push_back(rec);
        rec.clear();
      }
    }
    write_records("BENCH.RAW", raw);
    const float tmax = static_cast<float>(t) / 10000.0f;  // milliseconds
    std::vector<std::string> exp = {
        "      DESCR   Benchmark",
        "HST  1 BANK     1",
        "HST  1 CHANS" + runtime::fmt("(5I10,I5)", {0, 1, 0, 1, 0, 0}),
        "HST  1  HFIL  BENCH.RAW",
        "HST  1 NEXC    50",
        "HST  1 NFXB   100",
        "HST  1I ITYP" + runtime::fmt("(I5,2F10.1)", {0, 0.0f, 1000.0f}),
    };
    for (int i = 1; i <= 50; ++i) {
      const float lo = 1.0f + (tmax - 1.0f) * static_cast<float>(i) / 51.0f;
      exp.push_back("HST  1EXC" + runtime::fmt("(I3,2F10.4)", {i, lo, i == 50 ? tmax + 1 : lo + 0.01f}));
    }
    for (int i = 1; i <= 100; ++i)
      exp.push_back(
          "HST  1FXB " +
          runtime::fmt("(I2,3F10.4)", {i % 100, 1.0f + tmax * static_cast<float>(i) / 100.0f, 50.0f, 1.0f}));
    exp.push_back("ZZZZZZZZZZZZ");
    write_records("BENCH.EXP", exp);
  }
};

int open_experiment() {
  runtime::OpenOptions o;
  o.file = "BENCH.EXP";
  o.status = "OLD";
  o.access = runtime::Access::direct;
  o.recl = 82;
  runtime::units().open(20, o);
  return 20;
}

void BM_ImportAndProcess(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Scene scene(n);
  for (auto _ : state) {
    const int eu = open_experiment();
    std::string type = "PNTX";
    int prf = 0, np = 0;
    runtime::OpenOptions lst;
    lst.file = "BENCH.LST";
    lst.status = "REPLACE";
    runtime::units().open(21, lst);
    powder::hstread(eu, 21, 1, type, prf);
    powder::hstproc(eu, 21, 1, type, prf, np);
    runtime::units().close(21);
    runtime::units().close(prf);
    runtime::closeisam(eu, "KEEP");
    runtime::units().close(eu);
    benchmark::DoNotOptimize(np);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// The file work alone: every raw record read and every profile record written and read back.
void BM_FileWorkOnly(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Scene scene(n);
  for (auto _ : state) {
    runtime::OpenOptions o;
    o.file = "BENCH.RAW";
    o.status = "OLD";
    o.access = runtime::Access::direct;
    o.recl = 82;
    runtime::units().open(40, o);
    const int records = static_cast<int>(runtime::units().size(40) / 82);
    std::string line(80, ' ');
    for (int r = 1; r <= records; ++r) runtime::read_rec(40, r, "(A80)", {line});
    runtime::units().close(40);
    o.file = "BENCH.P99";
    o.status = "REPLACE";
    o.form = runtime::Form::unformatted;
    o.recl = 512;
    runtime::units().open(41, o);
    powder::ioprf = powder::Ioprf{};
    powder::ProfilePoint p;
    for (int j = 1; j <= n; ++j) powder::writprf(41, j, p);
    powder::writprf(41, 0, p);
    for (int j = 1; j <= n; ++j) {
      powder::readprf(41, j, p);
      powder::writprf(41, j, p);
    }
    powder::writprf(41, 0, p);
    runtime::units().close(41);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

BENCHMARK(BM_ImportAndProcess)->Arg(10000)->Arg(30000)->Arg(90000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileWorkOnly)->Arg(10000)->Arg(30000)->Arg(90000)->Unit(benchmark::kMillisecond);
