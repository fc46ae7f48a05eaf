// Reflection generation as the powder preparation runs it: refgen_phase, the routine DARVILO calls for
// each phase (the Laue class's asymmetric wedge inside the box of the d limit, then for each set of
// indices the d-spacing, the absences and the multiplicity by the equivalence search, and the packed
// entry stored). The cost per reflection kept is set beside python3-gemmi making the same list
// (bench/compare_gemmi.py hkl, which prints the same counts):
//   P 1      a b c 5.1 6.2 7.3, angles 80 95 100, dmin 0.13
//   P 21/c   5.5 7.1 8.2, beta 104, dmin 0.135
//   F m -3 m a 6, dmin 0.096
// (each within the indices -64..63 that the list's packed word holds). Argument 100 is that size, 50
// half the reflections (dmin times 2^(1/3)); "ns_per_reflection" must not grow from half to full.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "cryst/cell.h"
#include "cryst/sgroup.h"
#include "cryst/spacegroup_record.h"
#include "powder/profile_coefficients.h"
#include "powder/refgen.h"

namespace {

struct Case {
  const char* symbol;
  cryst::Vec3 lengths, angles;
  float dmin;
};

const Case kCases[] = {
    {"P 1", {5.1f, 6.2f, 7.3f}, {80.0f, 95.0f, 100.0f}, 0.13f},
    {"P 21/c", {5.5f, 7.1f, 8.2f}, {90.0f, 104.0f, 90.0f}, 0.135f},
    {"F m -3 m", {6.0f, 6.0f, 6.0f}, {90.0f, 90.0f, 90.0f}, 0.096f},
};

// Phase 1 of the program's blocks: the group, the cell and the reciprocal metric, as DARVILO loads them.
void load_phase(const Case& c) {
  static cryst::WorkMatrices work;
  cryst::Spgcom& sg = cryst::spgcom();
  cryst::sgroup(c.symbol, sg.laue[0], sg.naxis[0], sg.ncent[0], sg.lcent[0], sg.nsym[0], sg.npol[0], sg.jrt[0],
                sg.cen[0], sg.ncv[0], 0, 0, work);
  cryst::cell().lengths[0] = c.lengths;
  cryst::cell().angles[0] = c.angles;
  float volume = 0;
  cryst::celvol(c.lengths, c.angles, powder::darvcomi().metric[0], volume);
}

void BM_GenerateReflections(benchmark::State& state) {
  const Case& c = kCases[state.range(0)];
  load_phase(c);
  powder::PhaseGeneration g;
  g.phase = 1;
  g.type = 1;
  g.dlo = g.dlom = c.dmin * (state.range(1) == 100 ? 1.0f : std::cbrt(2.0f));
  const std::size_t capacity = 250000;
  std::vector<int> word(capacity), order(capacity), code(capacity);
  std::vector<float> dsp(capacity), low(capacity), high(capacity);
  powder::ReflectionArrays r{word, dsp, low, high, order, code};
  int nref = 0;
  for (auto _ : state) {
    nref = 0;
    powder::refgen_phase(g, nref, r);
    benchmark::DoNotOptimize(nref);
  }
  state.counters["reflections"] = static_cast<double>(nref);
  state.counters["ns_per_reflection"] = benchmark::Counter(
      static_cast<double>(nref) * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetLabel(c.symbol);
}

}  // namespace

BENCHMARK(BM_GenerateReflections)
    ->ArgsProduct({{0, 1, 2}, {50, 100}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

BENCHMARK_MAIN();
