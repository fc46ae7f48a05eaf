// The reflection-file traffic of a reduction pass: 5 histograms of N single-crystal records (36 words),
// each record read with one mask and written back with another, as the reduction does, at N = 25,000
// and 50,000. The floor is measured in the same run: a pread and a pwrite of the same records of the
// same files. Counters: microseconds per record for both and their ratio, which should stay flat from
// the smaller to the larger size.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "cryst/reflection_files.h"
#include "runtime/records/format.h"
#include "runtime/hex.h"
#include "runtime/records/keyed_store.h"
#include "runtime/files/units.h"
#include "testsupport/testsupport.h"

namespace {

constexpr int kHistograms = 5;
constexpr int kWords = cryst::kSingleCrystalRefWords;
constexpr int kExpUnit = 20;
// The masks of the reduction: the measured fields in, the reduced fields out.
constexpr char kReadMask[] = "00F780ED";
constexpr char kWriteMask[] = "01FF90F4";

std::string refs_name(int h) { return runtime::fmt("(A,I2.2)", {"TEST.S", h}); }

// A scratch directory with TEST.EXP and TEST.S01 .. S05, the experiment open on unit 20.
struct Scene {
  testsupport::ScratchDir dir;
  explicit Scene(int n) {
    std::vector<std::string> lines = {"     VERSION    6", "      DESCR   bench"};
    for (int h = 1; h <= kHistograms; ++h) lines.push_back(runtime::fmt("(A,I1,A)", {"HST  ", h, "REFLEN   36"}));
    testsupport::write_file("TEST.EXP", testsupport::keyed_file(lines));
    for (int h = 1; h <= kHistograms; ++h) {
      std::string bytes;
      std::size_t w = 0;
      for (int j = 0; j < n; ++j) {
        const float hkl[3] = {float(j % 13 - 6), float(j % 7 - 3), float(j % 5 + 1)};
        for (int i = 0; i < kWords; ++i) runtime::put_word(bytes, w++, i < 3 ? hkl[i] : 100.0f + float((j + i) % 50));
      }
      testsupport::write_file(refs_name(h), bytes);
    }
    runtime::OpenOptions o;
    o.file = "TEST.EXP";
    o.status = "OLD";
    o.access = runtime::Access::direct;
    o.recl = runtime::kKeyedRecordLength;
    runtime::units().open(kExpUnit, o);
    cryst::refs_file_open().raw_only = true;
  }
  ~Scene() {
    cryst::RefsFileOpen& b = cryst::refs_file_open();
    if (b.ihst > 0) runtime::units().close(b.iunit, "KEEP");
    b = cryst::RefsFileOpen{};
    runtime::closeisam(kExpUnit, "KEEP");
    runtime::units().close(kExpUnit);
  }
};

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_ReflectionTrafficVsFloor(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Scene scene(n);
  const int rmask = runtime::hextoint(kReadMask);
  const int wmask = runtime::hextoint(kWriteMask);
  constexpr std::size_t kBytes = 4 * kWords;
  double store = 0, floor = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (int h = 1; h <= kHistograms; ++h) {
      for (int j = 1; j <= n; ++j) {
        cryst::RefWords w{};
        if (cryst::redrefs(kExpUnit, h * cryst::kRefIdBase + j, rmask, w) != 0) std::abort();
        w[8] = cryst::RefWord(w[8].real() + 1.0f);  // a reduced value to write back
        cryst::wrtrefs(kExpUnit, h * cryst::kRefIdBase + j, wmask, w, 0);
      }
    }
    store += seconds_since(t0);
    t0 = std::chrono::steady_clock::now();
    for (int h = 1; h <= kHistograms; ++h) {
      const int fd = ::open(refs_name(h).c_str(), O_RDWR | O_CLOEXEC);
      char buf[kBytes];
      for (int j = 0; j < n; ++j) {
        const off_t at = static_cast<off_t>(j) * kBytes;
        if (::pread(fd, buf, kBytes, at) != static_cast<ssize_t>(kBytes)) std::abort();
        buf[32] ^= 1;
        if (::pwrite(fd, buf, kBytes, at) != static_cast<ssize_t>(kBytes)) std::abort();
      }
      ::close(fd);
    }
    floor += seconds_since(t0);
  }
  const double records = static_cast<double>(state.iterations()) * kHistograms * n;
  state.counters["us_per_record"] = 1e6 * store / records;
  state.counters["floor_us"] = 1e6 * floor / records;
  state.counters["ratio"] = store / floor;
  state.SetItemsProcessed(static_cast<std::int64_t>(records));
}

BENCHMARK(BM_ReflectionTrafficVsFloor)->Arg(25000)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
