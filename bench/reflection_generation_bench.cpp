// Reflection generation as the powder preparation does it: the indices of the Laue class's asymmetric
// wedge inside the box of the d limit, the d-spacing from the reciprocal metric, then genhkl for the
// absences and the multiplicity. The cost per reflection kept (present, d >= dmin) is set beside
// python3-gemmi making the same list (bench/compare_gemmi.py hkl, which prints the same counts):
//   P 1      a b c 5.1 6.2 7.3, angles 80 95 100, dmin 0.13
//   P 21/c   5.5 7.1 8.2, beta 104, dmin 0.12
//   F m -3 m a 20, dmin 0.096
// Argument 100 is that size, 50 half the reflections (dmin times 2^(1/3)); "ns_per_reflection" must not
// grow from half to full. The wedges are those of the Laue classes -1, 2/m (b unique) and m-3m.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>

#include "cryst/cell.h"
#include "cryst/equivrefl.h"
#include "cryst/sgroup.h"

namespace {

struct Case {
  const char* symbol;
  cryst::Vec3 lengths, angles;
  float dmin;
};

const Case kCases[] = {
    {"P 1", {5.1f, 6.2f, 7.3f}, {80.0f, 95.0f, 100.0f}, 0.13f},
    {"P 21/c", {5.5f, 7.1f, 8.2f}, {90.0f, 104.0f, 90.0f}, 0.12f},
    {"F m -3 m", {20.0f, 20.0f, 20.0f}, {90.0f, 90.0f, 90.0f}, 0.096f},
};

struct Group {
  int laue = 0, naxis = 0, ncent = 0, lcent = 0, nsym = 0, npol = 0, ncv = 0;
  cryst::OperatorTable jrt;
  cryst::CentringVectors cen;
};

void BM_GenerateReflections(benchmark::State& state) {
  const Case& c = kCases[state.range(0)];
  const float dmin = c.dmin * (state.range(1) == 100 ? 1.0f : std::cbrt(2.0f));
  static cryst::WorkMatrices work;
  Group g;
  cryst::sgroup(c.symbol, g.laue, g.naxis, g.ncent, g.lcent, g.nsym, g.npol, g.jrt, g.cen, g.ncv, 0, 0, work);
  cryst::Six metric{};
  float volume = 0;
  cryst::celvol(c.lengths, c.angles, metric, volume);
  const float qmax = 1.0f / (dmin * dmin);
  const int hmax = static_cast<int>(c.lengths[0] / dmin) + 1;
  const int kmax = static_cast<int>(c.lengths[1] / dmin) + 1;
  const int lmax = static_cast<int>(c.lengths[2] / dmin) + 1;
  long kept = 0;
  int neq = 0, iabs = 0, mult = 0;
  cryst::ReflectionList heq;
  auto one = [&](int h, int k, int l) {
    const cryst::Vec3 x{static_cast<float>(h), static_cast<float>(k), static_cast<float>(l)};
    float q = 0;
    cryst::tgvmv(x, metric, x, q);
    if (q > qmax || q <= 0.0f) return;
    cryst::genhkl(x, g.nsym, g.jrt, g.ncent, g.ncv, g.cen, neq, heq, iabs, mult);
    if (iabs == 0) ++kept;
  };
  for (auto _ : state) {
    kept = 0;
    switch (g.laue) {
      case 1:
        for (int l = -lmax; l <= lmax; ++l)
          for (int k = -kmax; k <= kmax; ++k)
            for (int h = (k < 0 || (k == 0 && l < 0)) ? 1 : 0; h <= hmax; ++h) one(h, k, l);
        break;
      case 2:  // b unique: k >= 0 by the mirror, then h > 0, or h = 0 and l >= 0, by the inversion
        for (int h = 0; h <= hmax; ++h)
          for (int k = 0; k <= kmax; ++k)
            for (int l = h == 0 ? 0 : -lmax; l <= lmax; ++l) one(h, k, l);
        break;
      default:
        for (int h = 0; h <= hmax; ++h)
          for (int k = 0; k <= h; ++k)
            for (int l = 0; l <= k; ++l) one(h, k, l);
        break;
    }
    benchmark::DoNotOptimize(kept);
  }
  state.counters["reflections"] = static_cast<double>(kept);
  state.counters["ns_per_reflection"] = benchmark::Counter(
      static_cast<double>(kept) * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetLabel(c.symbol);
}

}  // namespace

BENCHMARK(BM_GenerateReflections)
    ->ArgsProduct({{0, 1, 2}, {50, 100}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

BENCHMARK_MAIN();
