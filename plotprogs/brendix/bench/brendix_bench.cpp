// BRENDIX per stage on a time-of-flight histogram of up to 90000 points and a constant-wavelength one of
// up to 30000: loading (each 512-byte record read once), plot processing with the background subtracted
// on the d axis, the error analysis (residuals, sort, expected values, line fit) and the radial
// distribution in both modes. Each stage runs at two sizes; the time per point stays flat (n log n for
// the sort; the 512 x 512 sine transform is a constant per curve).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plotprogs/brendix/error_analysis.h"
#include "plotprogs/brendix/histogram.h"
#include "plotprogs/brendix/radial.h"
#include "powder/prffile/prffile.h"
#include "runtime/records/keyed_store.h"
#include "runtime/files/units.h"

namespace {

namespace fs = std::filesystem;

// An experiment of one histogram with its profile file in a scratch directory, open on a unit.
struct Scene {
  // The working directory is saved so the destructor can return to it.
  fs::path previous = fs::current_path();
  // Named by process id, so two processes get different directories.
  fs::path path = fs::temp_directory_path() / ("brendix_bench_" + std::to_string(::getpid()));
  int unit = 20;
  plotprogs::LoadedHistogram hist;

  // Builds the experiment and profile files for n points, in geometry 'T' (time of flight) or 'C',
  // and loads the histogram. All of this happens before any timed loop.
  Scene(char geometry, int n) {
    fs::create_directories(path);
    // The files are created by relative name, so the scratch directory becomes the working
    // directory first.
    fs::current_path(path);
    const bool tof = geometry == 'T';
    // CHANS carries n right-justified in 10 columns by pad_int. Between the two geometries, only
    // the histogram type and the ICONS and ITYP records differ.
    std::vector<std::string> lines = {
        "      DESCR   Benchmark", " EXPR  NHST     1", std::string(" EXPR  HTYP1  P") + (tof ? "NT" : "XC"),
        "HST  1 CHANS         0         1" + pad_int(n), "HST  1 BANK     1", "HST  1BNKPAR     1.500    90.000",
        tof ? "HST  1 ICONS  5000.000    -1.000     5.000" : "HST  1 ICONS  1.540560  1.544390     0.000",
        tof ? "HST  1I ITYP    0       2.0      19.9" : "HST  1I ITYP    0       5.0     150.0",
        "HST  1 TRNGE     2.000   150.000", "  MRDX  RUN " + std::string(43, ' ') + "   7",
        "HST  1BAKGD     1    4    Y    0    Y    0",
        "HST  1BAKGD1   0.100000E+03  -0.200000E+02   0.500000E+01   0.100000E+01", "ZZZZZZZZZZZZ  Last EXP file record"};
    std::ofstream out("BENCH.EXP", std::ios::binary);
    // Each record is padded to 80 characters and ended with CR LF before the file is opened for
    // direct access.
    for (std::string l : lines) {
      l.resize(80, ' ');
      out << l << "\r\n";
    }
    out.close();
    runtime::OpenOptions o;
    o.file = "BENCH.EXP";
    o.status = "OLD";
    o.access = runtime::Access::direct;
    o.recl = runtime::kKeyedRecordLength;
    runtime::units().open(unit, o);
    int prf = 0;
    powder::opnprf(unit, 1, n, "NEW", 1, prf);
    // Every 7th point gets code 1 and the others code 8. Positions rise linearly, up to 19000 for
    // time of flight and 15000 otherwise. Observed counts swing over 50..150, and the calculated
    // ones differ by sin(1.7 j), so residuals stay within ±1.
    for (int j = 1; j <= n; ++j) {
      powder::ProfilePoint p;
      p.code = j % 7 == 0 ? 1 : 8;
      const float f = static_cast<float>(j) / static_cast<float>(n);
      p.position = tof ? 2000.0f + 17000.0f * f : 500.0f + 14500.0f * f;
      p.observed = 100.0f + 50.0f * std::sin(static_cast<float>(j) * 0.01f);
      p.calculated = p.observed + std::sin(static_cast<float>(j) * 1.7f);
      p.incident = 1.0f;
      p.weight = 1.0f;
      powder::writprf(prf, j, p);
    }
    // An empty point is written to record 0 after the n points, before the file is closed and the
    // histogram is loaded from the unit.
    powder::writprf(prf, 0, powder::ProfilePoint{});
    runtime::units().close(prf);
    plotprogs::load_histogram(unit, 1, tof ? "PNT " : "PXC ", "Benchmark", hist);
  }
  // Closes the experiment unit, restores the working directory, then removes the scratch directory
  // with everything in it.
  ~Scene() {
    runtime::closeisam(unit, "KEEP");
    runtime::units().close(unit);
    fs::current_path(previous);
    fs::remove_all(path);
  }
  // Right-justifies n in 10 columns; 90000 becomes five blanks followed by 90000.
  static std::string pad_int(int n) {
    std::string s = std::to_string(n);
    return std::string(10 - s.size(), ' ') + s;
  }
};

// range(1) selects the geometry: 0 is time of flight, any other value constant wavelength.
char geometry(const benchmark::State& state) {
  return state.range(1) == 0 ? 'T' : 'C';
}

// Times reopening the profile and reading all of its points. Building the scene stays outside the
// timed loop.
void Load(benchmark::State& state) {
  Scene s(geometry(state), static_cast<int>(state.range(0)));
  for (auto _ : state) {
    int prf = 0;
    powder::opnprf(s.unit, 1, 0, "READ", 0, prf);
    plotprogs::gethist(prf, s.hist);
    runtime::units().close(prf);
    benchmark::DoNotOptimize(s.hist.mask);
  }
  // Items are points, so the report gives points per second, and a flat rate across sizes means
  // linear time.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void PlotBackgroundDAxis(benchmark::State& state) {
  Scene s(geometry(state), static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const auto a = plotprogs::plotproc(s.hist, true, false, true);
    benchmark::DoNotOptimize(a.xmax);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void ErrorAnalysis(benchmark::State& state) {
  Scene s(geometry(state), static_cast<int>(state.range(0)));
  const auto n = static_cast<std::size_t>(s.hist.npts);
  // The buffers are sized once, outside the timing, to the loaded point count.
  std::vector<float> r(n), list(n), sorted(n);
  std::vector<int> index(n);
  for (auto _ : state) {
    int count = 0;
    plotprogs::normerr(s.hist.npts, s.hist.yo, s.hist.yc, s.hist.w, r, list, count);
    // Only the first count entries of list are copied and sorted, because expected_normal then
    // writes its values into list itself.
    std::vector<float> values(list.begin(), list.begin() + count);
    std::sort(values.begin(), values.end());
    plotprogs::expected_normal(count, list);
    float a = 0, b = 0;
    // The line fit runs over -2..2, between the expected values in list and the sorted values.
    plotprogs::slpint(count, -2.0f, 2.0f, list, values, a, b);
    benchmark::DoNotOptimize(b);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void RadialObservedAndCalculated(benchmark::State& state) {
  Scene s(geometry(state), static_cast<int>(state.range(0)));
  for (auto _ : state) {
    plotprogs::QCurve o, c;
    // The observed and calculated curves are each converted and binned, so one iteration covers
    // both.
    plotprogs::modint(s.hist, s.hist.yo, s.hist.background.model, 10.0f, o);
    plotprogs::modint(s.hist, s.hist.yc, s.hist.background.model, 10.0f, c);
    float rmin = 0;
    plotprogs::raddis(rmin, 10.0f, plotprogs::kRadialBins, o.qgrid, o.bins);
    plotprogs::raddis(rmin, 10.0f, plotprogs::kRadialBins, c.qgrid, c.bins);
    benchmark::DoNotOptimize(c.bins[10]);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void RadialResiduals(benchmark::State& state) {
  Scene s(geometry(state), static_cast<int>(state.range(0)));
  for (auto _ : state) {
    plotprogs::QCurve d;
    plotprogs::resint(s.hist, 10.0f, d);
    float rmin = 0;
    plotprogs::raddis(rmin, 10.0f, plotprogs::kRadialBins, d.qgrid, d.bins);
    benchmark::DoNotOptimize(d.bins[10]);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Sizes: time of flight 22500 and 90000 points (range(1) = 0), constant wavelength 7500 and 30000 (1).
void Sizes(benchmark::internal::Benchmark* b) {
  // range(0) is the point count and range(1) the geometry. Times are reported in milliseconds.
  b->Args({22500, 0})->Args({90000, 0})->Args({7500, 1})->Args({30000, 1})->Unit(benchmark::kMillisecond);
}

BENCHMARK(Load)->Apply(Sizes);
BENCHMARK(PlotBackgroundDAxis)->Apply(Sizes);
BENCHMARK(ErrorAnalysis)->Apply(Sizes);
BENCHMARK(RadialObservedAndCalculated)->Apply(Sizes);
BENCHMARK(RadialResiduals)->Apply(Sizes);

}  // namespace

// Supplies main, which runs every registered benchmark at each size.
BENCHMARK_MAIN();
