// A whole powder preparation, stage by stage, on two large histograms written here: a time-of-flight bank
// of 60000 points with a monoclinic phase of about 1250 cubic angstroms to d = 0.45 (profile type 3,
// cut-off 0.001), and a constant-wavelength pattern from 5 to 150 degrees in steps of 0.005 with two
// wavelengths (profile type 3, S/L = H/L = 0.03, cut-off 0.005). Counters give the CPU seconds of each
// stage: import, processing, reflections (generation and extents), matching with the files.
//
// Each case runs at two sizes, full (argument 100) and half (argument 50), so that the growth of every
// stage can be read off. The half time-of-flight bank has half the channels over the same d range at its
// low end and a cell of half the volume (edges times 2^(-1/3)): half the points, about half the reflections,
// the same peak widths in points. The half constant-wavelength pattern has the same range in steps of
// 0.01 degrees: half the points, the same reflections, each half as many points wide. The work of a run is
// W = points + the sum over reflections of the points their profiles span inside the data; the counters
// "<stage>_ns_per_W" give each stage's CPU time per unit of that work, and "<stage>_ns_per_WlogW" the same
// divided by log2 W. A stage within (points + reflections x width) x log keeps the second figure from
// growing from the half to the full size.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "cryst/cell.h"
#include "cryst/spacegroup_record.h"
#include "runtime/records/record_values.h"
#include "powder/hstimport.h"
#include "powder/hstproc.h"
#include "powder/matching.h"
#include "powder/profile_coefficients.h"
#include "powder/refgen.h"
#include "powder/reflimits.h"
#include "runtime/records/format.h"
#include "runtime/records/keyed_store.h"
#include "runtime/timing.h"
#include "runtime/files/units.h"

namespace {

namespace fs = std::filesystem;

std::string rec(std::string key, const std::string& value) {
  key.resize(12, ' ');
  std::string r = key + value;
  r.resize(80, ' ');
  return r + "\r\n";
}

struct Case {
  const char* type;
  std::string symbol;
  std::array<float, 6> cell;
  float b1, b2;
  int nch;
  std::string icons;
  float dmin;
  std::string prcf, prcf1, prcf2;
  float end;  // data end, degrees or milliseconds
};

// The case at a size of percent per cent: see the head of the file for what each size keeps.
Case scaled(Case c, int percent) {
  if (percent == 100) return c;
  if (c.type[2] == 'T') {
    const float edge = std::cbrt(static_cast<float>(percent) / 100.0f);
    for (int i = 0; i < 3; ++i) c.cell[static_cast<std::size_t>(i)] *= edge;
    c.nch = c.nch * percent / 100;
    c.end = (c.b1 + c.b2 * static_cast<float>(c.nch)) / 1000.0f - 0.1f;
  } else {
    c.b2 = c.b2 * 100.0f / static_cast<float>(percent);
    c.nch = c.nch * percent / 100;
  }
  return c;
}

void write_case(const Case& c) {
  std::ofstream raw("BENCH.RAW", std::ios::binary);
  std::string title = "Benchmark data";
  title.resize(80, ' ');
  raw << title << "\r\n";
  const bool tof = c.type[2] == 'T';
  std::string header = runtime::fmt("(A,I6,I6,A,2F12.4,A)",
                                    {"BANK 1", c.nch, (c.nch + 4) / 5, " CONS", c.b1, c.b2, " 0 0 ESD"});
  header.resize(80, ' ');
  raw << header << "\r\n";
  for (int i = 0; i < c.nch; i += 5) {
    std::string line;
    for (int j = i; j < i + 5 && j < c.nch; ++j)
      line += runtime::fmt("(2F8.2)", {100.0f + 50.0f * std::sin(0.01f * static_cast<float>(j)), 10.0f});
    line.resize(80, ' ');
    raw << line << "\r\n";
  }
  std::ofstream exp("BENCH.EXP", std::ios::binary);
  exp << rec("     VERSION", "    6") << rec("      DESCR ", "  Benchmark") << rec(" EXPR NPHAS ", "    1")
      << rec(" EXPR  NHST ", "    1") << rec(" EXPR  HTYP1", std::string("  ") + c.type)
      << rec("CRS1  SG SYM", "  " + c.symbol)
      << rec("CRS1  ABC   ", runtime::fmt("(3F10.4)", {c.cell[0], c.cell[1], c.cell[2]}))
      << rec("CRS1  ANGLES", runtime::fmt("(3F10.4)", {c.cell[3], c.cell[4], c.cell[5]}))
      << rec("HST  1  HFIL", "  BENCH.RAW") << rec("HST  1 BANK ", "    1")
      << rec("HST  1 CHANS", runtime::fmt("(6I10)", {0, 1, 0, 0, 0, 1})) << rec("HST  1 ICONS", c.icons)
      << rec("HST  1BNKPAR", "     1.500   150.000")
      << rec("HST  1I ITYP", runtime::fmt("(I5,2F10.1)", {0, 0.0f, c.end})) << rec("HST  1 NEXC ", "    1")
      << rec("HST  1EXC  1", runtime::fmt("(2F10.3)", {c.end, 1000.0f}))
      << rec("HST  1 NREF ", runtime::fmt("(I5,F10.4)", {0, c.dmin})) << rec("HAP1 1PRCF  ", c.prcf)
      << rec("HAP1 1PRCF 1", c.prcf1) << rec("HAP1 1PRCF 2", c.prcf2) << rec("HAP1 1PRCF 3", "")
      << rec("ZZZZZZZZZZZZ", "  Last");
  (void)tof;
}

void run_case(benchmark::State& state, const Case& full) {
  const Case c = scaled(full, static_cast<int>(state.range(0)));
  const fs::path dir = fs::temp_directory_path() / ("darvilo_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path previous = fs::current_path();
  fs::current_path(dir);
  write_case(c);
  double t_import = 0, t_proc = 0, t_refs = 0, t_match = 0;
  int nref = 0, np = 0;
  double spanned = 0;  // points spanned by the reflections' profiles inside the data
  for (auto _ : state) {
    runtime::OpenOptions o;
    o.file = "BENCH.EXP";
    o.status = "OLD";
    o.access = runtime::Access::direct;
    o.recl = runtime::kKeyedRecordLength;
    const int unit = 30;
    runtime::units().open(unit, o);
    std::string h = c.type;
    const int list = 31;
    runtime::OpenOptions lo;
    lo.file = "/dev/null";
    runtime::units().open(list, lo);
    runtime::PhaseFlags flags{1, 0, 0, 0, 0, 0, 0, 0, 0};
    cryst::symminp(unit, 1, cryst::spgcom(), cryst::spgchr());
    cryst::cell().lengths[0] = {c.cell[0], c.cell[1], c.cell[2]};
    cryst::cell().angles[0] = {c.cell[3], c.cell[4], c.cell[5]};
    double t0 = runtime::cpu_seconds();
    int prf = 0;
    powder::hstread(unit, list, 1, h, prf);
    double t1 = runtime::cpu_seconds();
    powder::hstproc(unit, list, 1, h, prf, np);
    double t2 = runtime::cpu_seconds();
    powder::inpprcf_reset();
    powder::refgen_reset();
    powder::inpprcf(unit, list, flags, flags, 1, h);
    std::array<float, 9> dn{}, dm{};
    powder::adjdmin(list, flags, h, c.dmin, dn);
    powder::adjdmin(list, flags, h, 1.0f, dm);
    std::vector<int> w(200000), order(200000), code(200000);
    std::vector<float> d(200000), lo2(200000), hi(200000);
    powder::ReflectionArrays r{w, d, lo2, hi, order, code};
    powder::refgen(unit, list, flags, 1, h, dn, r, dm);
    double t3 = runtime::cpu_seconds();
    std::vector<int> a(static_cast<std::size_t>(np)), b(a.size()), e(a.size());
    powder::PointArrays pts{a, b, e};
    powder::hstmach(unit, list, 1, h, prf, pts, r);
    double t4 = runtime::cpu_seconds();
    float dmin = 0;
    runtime::read_value(unit, "HST  1 NREF ", "(I5,F10.0)", {nref, dmin});
    const double first = c.b1, last = c.b1 + c.b2 * static_cast<double>(c.nch);
    spanned = 0;
    for (int i = 0; i < nref; ++i) {
      const double low = std::max<double>(lo2[static_cast<std::size_t>(i)], first);
      const double high = std::min<double>(hi[static_cast<std::size_t>(i)], last);
      if (high >= low) spanned += std::floor((high - low) / c.b2) + 1.0;
    }
    runtime::units().close(prf);
    runtime::closeisam(unit, "KEEP");
    runtime::units().close(unit);
    runtime::units().close(list);
    t_import += t1 - t0;
    t_proc += t2 - t1;
    t_refs += t3 - t2;
    t_match += t4 - t3;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["import_s"] = t_import / n;
  state.counters["processing_s"] = t_proc / n;
  state.counters["reflections_s"] = t_refs / n;
  state.counters["matching_files_s"] = t_match / n;
  state.counters["points"] = np;
  state.counters["reflections"] = nref;
  const double work = static_cast<double>(np) + spanned;
  state.counters["W"] = work;
  const std::pair<const char*, double> stages[] = {
      {"import", t_import}, {"processing", t_proc}, {"reflections", t_refs}, {"matching", t_match}};
  for (const auto& [stage, seconds] : stages) {
    const double per_w = seconds / n / work * 1e9;
    state.counters[std::string(stage) + "_ns_per_W"] = per_w;
    state.counters[std::string(stage) + "_ns_per_WlogW"] = per_w / std::log2(work);
  }
  fs::current_path(previous);
  fs::remove_all(dir);
}

void BM_DarviloTimeOfFlight(benchmark::State& state) {
  run_case(state, {"PNT ",
                   "P 21/c",
                   {10.0f, 12.0f, 10.5f, 90.0f, 95.0f, 90.0f},
                   4000.0f,
                   0.6f,
                   60000,
                   runtime::fmt("(3F10.3)", {10000.0f, -2.0f, 0.0f}),
                   0.45f,
                   runtime::fmt("(2I5,F10.5)", {3, 9, 0.001f}),
                   runtime::fmt("(4E15.6)", {0.5f, 0.03f, 0.005f, 4.0f}),
                   runtime::fmt("(4E15.6)", {40.0f, 0.0f, 0.0f, 0.0f}),
                   40.0f});
}
void BM_DarviloConstantWavelength(benchmark::State& state) {
  run_case(state, {"PXC ",
                   "P n m a",
                   {12.0f, 13.0f, 14.0f, 90.0f, 90.0f, 90.0f},
                   500.0f,
                   0.5f,
                   29000,
                   runtime::fmt("(3F10.6)", {1.54056f, 1.54439f, 0.0f}),
                   0.8f,
                   runtime::fmt("(2I5,F10.5)", {3, 8, 0.005f}),
                   runtime::fmt("(4E15.6)", {2.0f, -2.0f, 5.0f, 0.0f}),
                   runtime::fmt("(4E15.6)", {2.0f, 3.0f, 0.03f, 0.03f}),
                   149.9f});
}

}  // namespace

BENCHMARK(BM_DarviloTimeOfFlight)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_DarviloConstantWavelength)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(2);
