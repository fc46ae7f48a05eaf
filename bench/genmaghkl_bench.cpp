// Cost per reflection of the magnetic absence test against the nuclear one, for 24-operator magnetic
// phases (P m -3 m, 48 equivalent positions; F m -3 m, 192): genhkl alone, genmaghkl with the phase's
// test set built once (as DARVILO does), and the one-reflection genmaghkl that builds the set each time.
// The reflections are all h, k, l from -8 to 8. The first two rates should be within a few times.
#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <vector>

#include "cryst/cell.h"
#include "cryst/equivrefl.h"
#include "cryst/sgroup.h"

namespace {

struct Phase {
  int laue = 0, naxis = 0, ncent = 0, lcent = 0, nsym = 0, npol = 0, ncv = 0;
  cryst::OperatorTable jrt;
  cryst::CentringVectors cen;
  std::array<float, cryst::kMaxEquivalents> mommul{};
  cryst::Mat3 amat, bmat;
};

Phase make_phase(const char* symbol) {
  static cryst::WorkMatrices work;
  Phase p;
  cryst::sgroup(symbol, p.laue, p.naxis, p.ncent, p.lcent, p.nsym, p.npol, p.jrt, p.cen, p.ncv, 0, 0, work);
  // Moment multipliers 1 throughout: the improper operations red, the proper ones black.
  const int half = p.nsym * (p.ncent + 1);
  for (int q = 0; q < half * p.ncv; ++q) p.mommul[q] = 1.0f;
  cryst::amatrx({6.0f, 6.0f, 6.0f}, {90.0f, 90.0f, 90.0f}, p.amat, p.bmat);
  return p;
}

std::vector<cryst::Vec3> reflections() {
  std::vector<cryst::Vec3> out;
  for (int h = -8; h <= 8; ++h)
    for (int k = -8; k <= 8; ++k)
      for (int l = -8; l <= 8; ++l)
        out.push_back({static_cast<float>(h), static_cast<float>(k), static_cast<float>(l)});
  return out;
}

const char* const kSymbols[] = {"P m -3 m", "F m -3 m"};

void BM_genhkl(benchmark::State& state) {
  const Phase p = make_phase(kSymbols[state.range(0)]);
  const auto hkl = reflections();
  int neq, iabs, mult;
  cryst::ReflectionList heq;
  for (auto _ : state)
    for (const auto& h : hkl) {
      cryst::genhkl(h, p.nsym, p.jrt, p.ncent, p.ncv, p.cen, neq, heq, iabs, mult);
      benchmark::DoNotOptimize(iabs);
    }
  state.SetItemsProcessed(state.iterations() * static_cast<long>(hkl.size()));
  state.SetLabel(kSymbols[state.range(0)]);
}

void BM_genmaghkl_per_phase(benchmark::State& state) {
  const Phase p = make_phase(kSymbols[state.range(0)]);
  const auto hkl = reflections();
  cryst::MagneticTestSet test;
  cryst::magtstpos(p.nsym, p.jrt, p.ncent, p.ncv, p.cen, p.mommul, p.bmat, test);
  int neq, iabs, mult, imabs;
  cryst::ReflectionList heq;
  for (auto _ : state)
    for (const auto& h : hkl) {
      cryst::genmaghkl(h, p.nsym, p.jrt, p.ncent, p.ncv, p.cen, test, p.bmat, neq, heq, iabs, mult, imabs);
      benchmark::DoNotOptimize(imabs);
    }
  state.SetItemsProcessed(state.iterations() * static_cast<long>(hkl.size()));
  state.SetLabel(kSymbols[state.range(0)]);
}

void BM_genmaghkl_one_reflection(benchmark::State& state) {
  const Phase p = make_phase(kSymbols[state.range(0)]);
  const auto hkl = reflections();
  int neq, iabs, mult, imabs;
  cryst::ReflectionList heq;
  for (auto _ : state)
    for (const auto& h : hkl) {
      cryst::genmaghkl(h, p.nsym, p.jrt, p.ncent, p.ncv, p.cen, p.mommul, p.bmat, p.amat, neq, heq, iabs, mult,
                       imabs);
      benchmark::DoNotOptimize(imabs);
    }
  state.SetItemsProcessed(state.iterations() * static_cast<long>(hkl.size()));
  state.SetLabel(kSymbols[state.range(0)]);
}

BENCHMARK(BM_genhkl)->Arg(0)->Arg(1);
BENCHMARK(BM_genmaghkl_per_phase)->Arg(0)->Arg(1);
BENCHMARK(BM_genmaghkl_one_reflection)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
