// The drawing-list searches and the scene writer at two sizes: a 500-atom P 1 phase in a 20 A cell
// (U, then R at 2.6 A up to the 2000-entry list; B all to all at 2.0 +- 0.5 up to 5000 bonds; P; W)
// and a 40-atom F d -3 m phase with R. The counter "per_entry" is the time per entry found, which
// stays flat from the small phase to the large one.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>

#include "cryst/spacegroup_record.h"
#include <unistd.h>

#include "runtime/records/compact.h"
#include "runtime/fio.h"
#include "runtime/files/system.h"
#include "runtime/files/units.h"
#include "structure/nembralt/atom_list.h"
#include "structure/nembralt/bonds.h"
#include "structure/nembralt/phase.h"
#include "structure/nembralt/polyhedra.h"
#include "structure/nembralt/scene.h"
#include "structure/nembralt/vrmlcom.h"

namespace {

// Builds a cubic test phase: the space group from its symbol, edge a with 90 degree angles and the
// metric. It places natom carbon atoms at random fractional positions with a fixed seed, so every
// run measures the same structure.
void phase(const std::string& symbol, float a, int natom) {
  cryst::Spgcomi& g = cryst::spgcomi();
  cryst::WorkMatrices w;
  cryst::sgroup(symbol, g.laue, g.naxis, g.ncent, g.lcent, g.nsym, g.npol, g.jrt, g.cen, g.ncv, 0, 0, w);
  structure::Phasdatcom& p = structure::phasdatcom();
  p.abc = {a, a, a};
  p.cellang = {90, 90, 90};
  structure::set_metric();
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  p.natom = natom;
  p.types.fill(structure::kNoType);
  p.types[0] = "C       ";
  p.typcol[0] = 96;
  for (int s = 1; s <= natom; ++s) {
    p.xyz[s - 1] = {u(rng), u(rng), u(rng)};
    p.atype[s - 1] = "C       ";
    p.uij[s - 1] = {0.01f, 0, 0, 0, 0, 0};
  }
  structure::vrmlcom().elscal = 1.54f;
}

// Output of the searches goes to a scratch stream.
struct Quiet {
  // Terminal output goes to a temporary file for the life of the object; the destructor unsets the
  // terminal before closing that file.
  Quiet() : out(std::tmpfile()) { runtime::units().set_terminal(nullptr, out); }
  ~Quiet() {
    runtime::units().set_terminal(nullptr, nullptr);
    std::fclose(out);
  }
  std::FILE* out;
};

// Each bndvrat pass searches only the entries the previous pass added: with 250 entries growing to
// 400, the next pass starts at 251. The loop ends on the first pass that adds nothing. "1:500"
// also covers the 40-atom phase.
void repeat_bonds(float bnd) {
  auto& list = structure::vrmlcom().vrat;
  const structure::Designator all = structure::atmdef("1:500");
  int from = 1;
  for (;;) {
    const int before = static_cast<int>(list.size());
    if (!structure::bndvrat(all, all, bnd, from)) break;
    from = before + 1;
  }
}

// kIsIterationInvariantRate with kInvert reports the time per iteration divided by the entry
// count, that is, the time per entry; entries is the count from the last iteration.
void per_entry(benchmark::State& state, std::size_t entries) {
  state.counters["entries"] = static_cast<double>(entries);
  state.counters["per_entry"] =
      benchmark::Counter(static_cast<double>(entries), benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}

void BM_LargeCell_U_then_R(benchmark::State& state) {
  Quiet q;
  phase("P 1", 20.0f, 500);
  std::size_t n = 0;
  for (auto _ : state) {
    // Clearing the list every iteration gives each iteration the same amount of work.
    structure::vrmlcom().vrat.clear();
    structure::add_box(structure::atmdef("1:250"), {0, 0, 0}, {1, 1, 1});
    repeat_bonds(2.6f);
    n = structure::vrmlcom().vrat.size();
  }
  per_entry(state, n);
}
BENCHMARK(BM_LargeCell_U_then_R)->Unit(benchmark::kMillisecond);

void BM_LargeCell_BondsAllToAll(benchmark::State& state) {
  Quiet q;
  phase("P 1", 20.0f, 500);
  const structure::Designator all = structure::atmdef("1:500");
  std::size_t n = 0;
  for (auto _ : state) {
    structure::vrmlcom().vbnd.clear();
    // Bonds from 1.5 to 2.5 between all 500 atoms, drawn with diameter 0.1.
    structure::bndvr(all, all, 2.0f, 0.5f, 0.1f);
    n = structure::vrmlcom().vbnd.size();
  }
  per_entry(state, n);
}
BENCHMARK(BM_LargeCell_BondsAllToAll)->Unit(benchmark::kMillisecond);

void BM_LargeCell_Polyhedra(benchmark::State& state) {
  Quiet q;
  phase("P 1", 20.0f, 500);
  std::size_t n = 0;
  for (auto _ : state) {
    structure::vrmlcom().vply.clear();
    structure::polyvr(structure::atmdef("1:100"), structure::atmdef("1:500"), 2.5f, 0.5f);
    n = structure::vrmlcom().vply.size();
  }
  per_entry(state, n);
}
BENCHMARK(BM_LargeCell_Polyhedra)->Unit(benchmark::kMillisecond);

void BM_LargeCell_Scene(benchmark::State& state) {
  Quiet q;
  phase("P 1", 20.0f, 500);
  // The atom and bond lists are built once, outside the timed loop, so only writvrml is measured.
  auto& v = structure::vrmlcom();
  v.vrat.clear();
  structure::add_box(structure::atmdef("1:500"), {0, 0, 0}, {1, 1, 1});
  v.vbnd.clear();
  structure::bndvr(structure::atmdef("1:500"), structure::atmdef("1:500"), 2.0f, 0.5f, 0.1f);
  // The process id keeps concurrent runs from sharing one scratch file.
  const std::string exp = "/tmp/nembralt_bench_" + std::to_string(::getpid()) + ".EXP";
  int unit = 11;
  runtime::getunit(unit);
  runtime::OpenOptions o;
  o.file = exp;
  runtime::units().open(unit, o);
  runtime::PhaseFlags flags{};
  flags[0] = 1;
  for (auto _ : state) structure::writvrml(unit, flags, 1);
  // Closing with DELETE and removing the wrl side file leave no scratch files behind.
  runtime::units().close(unit, "DELETE");
  std::remove(runtime::side_file(exp, "wrl").c_str());
  per_entry(state, v.vrat.size() + v.vbnd.size());
}
BENCHMARK(BM_LargeCell_Scene)->Unit(benchmark::kMillisecond);

void BM_Diamond40_R(benchmark::State& state) {
  Quiet q;
  phase("F d -3 m", 12.0f, 40);
  std::size_t n = 0;
  for (auto _ : state) {
    auto& list = structure::vrmlcom().vrat;
    list.clear();
    // Each of the 40 atoms is entered once with code 1 (operator 1, no centring, no inversion) in
    // the origin cell, and R then grows the list from them.
    for (int s = 1; s <= 40; ++s) list.push_back({s, 1, {0, 0, 0}});
    repeat_bonds(2.6f);
    n = list.size();
  }
  per_entry(state, n);
}
BENCHMARK(BM_Diamond40_R)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
