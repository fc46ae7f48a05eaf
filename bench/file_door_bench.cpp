// Cost of the door's open of a file far down a tree of folders that holds no link, against the
// kernel's own open of the whole path (openat from the current folder, every link followed), at 1, 15
// and 115 folders deep. BM_DeepOpenVsKernel times both in the same run and gives microseconds per open
// for each and their ratio (the door: its walk, the open in the folder held, the look at what was
// opened). BM_Walk times the walk alone, its folders opened with one call where no link is met
// (argument 1) or a folder at a time (0), at 115 folders. The counters are of the CPU time of the
// thread (the kernel's work for it included), which other work on the machine does not lengthen.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "runtime/files/file_door.h"

namespace {

namespace fs = std::filesystem;

// A tree of depth folders under the temporary folder with a file at its bottom: its whole path.
struct Tree {
  fs::path top;
  std::string file;
  explicit Tree(int depth) {
    // The process id in the name keeps two runs at once (of this build or another) off each other's trees.
    top = fs::temp_directory_path() / ("zelm-door-bench-" + std::to_string(::getpid()));
    fs::path at = top;
    for (int i = 0; i < depth; ++i) at /= "folder" + std::to_string(i % 10);
    fs::create_directories(at);
    file = (at / "DEEP.EXP").string();
    std::ofstream(file) << "a record\n";
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(top, ec);
  }
};

double cpu_now() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

void BM_DeepOpenVsKernel(benchmark::State& state) {
  const Tree tree(static_cast<int>(state.range(0)));
  constexpr int kOpens = 100;
  double door = 0, kernel = 0;
  for (auto _ : state) {
    double t0 = cpu_now();
    for (int i = 0; i < kOpens; ++i) {
      const int fd = runtime::open_by_role(tree.file, runtime::FileRole::text_input, O_RDONLY);
      if (fd < 0) std::abort();
      ::close(fd);
    }
    door += cpu_now() - t0;
    t0 = cpu_now();
    for (int i = 0; i < kOpens; ++i) {
      const int fd = ::openat(AT_FDCWD, tree.file.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) std::abort();
      ::close(fd);
    }
    kernel += cpu_now() - t0;
  }
  const double opens = static_cast<double>(state.iterations()) * kOpens;
  state.counters["door_us"] = 1e6 * door / opens;
  state.counters["kernel_us"] = 1e6 * kernel / opens;
  state.counters["ratio"] = door / kernel;
  state.SetItemsProcessed(static_cast<std::int64_t>(opens));
}

void BM_Walk(benchmark::State& state) {
  const Tree tree(115);
  const bool at_once = state.range(0) != 0;
  for (auto _ : state) benchmark::DoNotOptimize(runtime::walk_seen(tree.file, true, at_once));
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_DeepOpenVsKernel)->Arg(1)->Arg(15)->Arg(115)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Walk)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
