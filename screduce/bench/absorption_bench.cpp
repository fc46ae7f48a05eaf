// The absorption models per reflection: the analytical model (mu 5 per mm) and the Gaussian grid (512
// points, mu 30 per mm) on crystals of 6, 14 and 26 faces, and the time-of-flight sphere. Each iteration corrects a
// fixed set of reflections (beam pairs over all directions); the counter ns_per_reflection is the cost
// of one correction, and for the analytical model the five stage sums of the run (LIGHT, SPO, SOP, SOO,
// HPG) are reported per reflection in microseconds.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <vector>

#include "runtime/files/units.h"
#include "screduce/abscofcom.h"
#include "screduce/analytic_absorption.h"
#include "screduce/gauss_absorption.h"
#include "screduce/holmacom.h"
#include "screduce/planescom.h"
#include "screduce/rayscom.h"
#include "screduce/sphere_absorption.h"
#include "screduce/spherecom.h"

namespace {

using namespace screduce;

constexpr int kReflections = 2000;
constexpr int kQuiet = 77;

void quiet() {
  if (runtime::units().is_open(kQuiet)) return;
  runtime::OpenOptions o;
  o.file = "/dev/null";
  o.status = "OLD";
  runtime::units().open(kQuiet, o);
}

// Cube (6 faces), with the octahedron's corners cut (14), and the dodecahedron's edges cut (26); the
// normals tilted a little so that no vertex joins more than three faces.
void crystal(int faces) {
  std::vector<std::array<float, 4>> f;
  const auto add = [&](float x, float y, float z, float d) {
    const float k = static_cast<float>(f.size() + 1);
    x += 0.013f * std::sin(3.1f * k);
    y += 0.011f * std::cos(1.7f * k);
    z += 0.009f * std::sin(2.3f * k + 1.0f);
    const float n = std::sqrt(x * x + y * y + z * z);
    f.push_back({x / n, y / n, z / n, d});
  };
  for (int a = 0; a < 3; ++a)
    for (float s : {1.0f, -1.0f}) add(a == 0 ? s : 0.0f, a == 1 ? s : 0.0f, a == 2 ? s : 0.0f, 0.1f);
  if (faces >= 14)
    for (float x : {1.0f, -1.0f})
      for (float y : {1.0f, -1.0f})
        for (float z : {1.0f, -1.0f}) add(x, y, z, 0.15f);
  if (faces >= 26)
    for (int a = 0; a < 3; ++a)
      for (float s : {1.0f, -1.0f})
        for (float t : {1.0f, -1.0f}) {
          std::array<float, 3> v{};
          v[static_cast<std::size_t>(a)] = s;
          v[static_cast<std::size_t>((a + 1) % 3)] = t;
          add(v[0], v[1], v[2], 0.13f);
        }
  Planescom& pl = planescom();
  pl.nface = static_cast<int>(f.size());
  holmacom().nface = pl.nface;
  for (std::size_t k = 0; k < f.size(); ++k) pl.plane[k] = f[k];
}

// Beam pairs: incident and reversed diffracted directions spread over the sphere.
std::vector<std::array<float, 6>> beams() {
  std::vector<std::array<float, 6>> out;
  for (int i = 0; i < kReflections; ++i) {
    const float u = (static_cast<float>(i) + 0.5f) / kReflections;
    const float z = 1.0f - 2.0f * u, r = std::sqrt(1.0f - z * z), phi = 2.39996f * static_cast<float>(i);
    const std::array<float, 3> a{r * std::cos(phi), r * std::sin(phi), z};
    const float tth = 0.2f + 2.6f * u;  // 2 theta from 11 to 160 degrees
    // Turn a about an axis normal to it.
    std::array<float, 3> ax{-a[1], a[0], 0.0f};
    float n = std::sqrt(ax[0] * ax[0] + ax[1] * ax[1]);
    if (n < 1e-3f) ax = {1.0f, 0.0f, 0.0f}, n = 1.0f;
    for (float& c : ax) c /= n;
    const float c = std::cos(tth), s = std::sin(tth);
    const std::array<float, 3> cr{ax[1] * a[2] - ax[2] * a[1], ax[2] * a[0] - ax[0] * a[2], ax[0] * a[1] - ax[1] * a[0]};
    out.push_back({a[0], a[1], a[2], -(c * a[0] + s * cr[0]), -(c * a[1] + s * cr[1]), -(c * a[2] + s * cr[2])});
  }
  return out;
}

void set_beam(const std::array<float, 6>& b) {
  rayscom().incid = {b[0], b[1], b[2]};
  rayscom().diffr = {b[3], b[4], b[5]};
}

void BM_Analytic(benchmark::State& state) {
  quiet();
  crystal(static_cast<int>(state.range(0)));
  abscofcom().mu = 5.0f;
  abscofcom().dmu = 0.005f;
  float t = 0, tb = 0;
  tompa(kQuiet, 1, t, tb);
  const auto b = beams();
  for (auto _ : state)
    for (const auto& beam : b) {
      set_beam(beam);
      tompa(kQuiet, 2, t, tb);
      benchmark::DoNotOptimize(t);
    }
  const double n = static_cast<double>(state.iterations()) * kReflections;
  const Holmacom& hc = holmacom();
  state.counters["ns_per_reflection"] = benchmark::Counter(n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["us_light"] = 1e6 * hc.tlight / n;
  state.counters["us_spo"] = 1e6 * hc.tspo / n;
  state.counters["us_sop"] = 1e6 * hc.tsop / n;
  state.counters["us_soo"] = 1e6 * hc.tsoo / n;
  state.counters["us_hpg"] = 1e6 * hc.thpg / n;
}
BENCHMARK(BM_Analytic)->Arg(6)->Arg(14)->Arg(26)->Unit(benchmark::kMillisecond);

void BM_Gauss(benchmark::State& state) {
  quiet();
  crystal(static_cast<int>(state.range(0)));
  // mu times the width 0.2 mm above 5: the 8-point rule, 512 points.
  abscofcom().mu = 30.0f;
  absrp1(kQuiet);
  const auto b = beams();
  float t = 0, tb = 0;
  for (auto _ : state)
    for (const auto& beam : b) {
      set_beam(beam);
      absrp2(kQuiet, t, tb);
      benchmark::DoNotOptimize(t);
    }
  state.counters["ns_per_reflection"] = benchmark::Counter(static_cast<double>(state.iterations()) * kReflections,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Gauss)->Arg(6)->Arg(14)->Arg(26)->Unit(benchmark::kMillisecond);

void BM_SphereTimeOfFlight(benchmark::State& state) {
  spherecom().radius = 0.15f;
  abscofcom().mu = 2.0f;
  std::array<float, 19> tr{}, tb{};
  sphabs(19, 5, tr, tb);
  float t = 0, tbar = 0;
  for (auto _ : state)
    for (int i = 0; i < kReflections; ++i) {
      abscofcom().mu = 1.0f + 0.001f * static_cast<float>(i);
      pnsphr(5.0f + 0.04f * static_cast<float>(i), t, tbar);
      benchmark::DoNotOptimize(t);
    }
  state.counters["ns_per_reflection"] = benchmark::Counter(static_cast<double>(state.iterations()) * kReflections,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SphereTimeOfFlight)->Unit(benchmark::kMillisecond);

}  // namespace
