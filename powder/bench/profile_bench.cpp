// Profile evaluation and extents per reflection for each histogram kind, and the extents of whole
// reflection lists: 15000 time-of-flight reflections and 5000 constant-wavelength reflections of type 3
// with S/L = H/L = 0.03. The cost per reflection should stay flat as the list grows.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include "powder/profile_dispatch.h"

namespace {

const cryst::Vec3 kAxis{0.0f, 0.0f, 0.2f};
const cryst::Mat3 kIdentity = cryst::Mat3::identity();

struct Kind {
  const char* htype;
  int iptyp;
  powder::Pcof pcof;
  float tth;
  float sinth;
  float step;
};

Kind kind(int i) {
  powder::Pcof p{};
  switch (i) {
    case 0:  // constant wavelength, type 1
      p[0] = 5.0f;
      p[2] = 20.0f;
      p[3] = 3.0f;
      return {"PNC ", 1, p, 4000.0f, 0.0f, 0.5f};
    case 1:  // constant wavelength, type 2
      p[2] = 10.0f;
      p[3] = 2.0f;
      p[6] = 10.0f;
      return {"PXC ", 2, p, 4000.0f, 0.0f, 0.5f};
    case 2:  // constant wavelength, type 3 with axial divergence
      p[2] = 10.0f;
      p[4] = 2.0f;
      p[6] = 0.03f;
      p[7] = 0.03f;
      return {"PXC ", 3, p, 3000.0f, 0.0f, 0.5f};
    case 3:  // constant wavelength, type 4
      p[2] = 10.0f;
      p[4] = 1.0f;
      p[9] = 0.03f;
      p[10] = 0.03f;
      p[11] = 0.4f;
      p[12] = 5.0f;
      return {"PXC ", 4, p, 3000.0f, 0.0f, 0.5f};
    case 4:  // time of flight, type 1
      p[0] = 0.1f;
      p[2] = 0.03f;
      p[4] = 16.0f;
      p[5] = 4.0f;
      return {"PNT ", 1, p, 90.0f, 0.7071068f, 0.5f};
    case 5:  // time of flight, type 2
      p[0] = 3.0f;
      p[1] = 1.0f;
      p[2] = 20.0f;
      p[3] = 40.0f;
      p[4] = 9.0f;
      p[7] = 2.0f;
      return {"PNT ", 2, p, 90.0f, 0.7071068f, 0.5f};
    case 6:  // time of flight, type 3
      p[0] = 0.2f;
      p[1] = 0.03f;
      p[2] = 0.01f;
      p[3] = 9.0f;
      p[6] = 2.0f;
      return {"PNT ", 3, p, 90.0f, 0.7071068f, 0.5f};
    case 7:  // time of flight, type 4
      p[0] = 0.2f;
      p[1] = 0.03f;
      p[2] = 0.01f;
      p[3] = 4.0f;
      p[5] = 1.0f;
      p[11] = 0.5f;
      p[12] = 2.0f;
      return {"PNT ", 4, p, 90.0f, 0.7071068f, 0.5f};
    default:  // energy dispersive
      p[2] = 0.01f;
      p[0] = 1e-4f;
      return {"PXE ", 1, p, 0.0f, 0.0871557f, 0.01f};
  }
}

const char* const kNames[] = {"cw1", "cw2", "cw3", "cw4", "tof1", "tof2", "tof3", "tof4", "ed1"};

void BM_Prcalc(benchmark::State& state) {
  const Kind k = kind(static_cast<int>(state.range(0)));
  state.SetLabel(kNames[state.range(0)]);
  const cryst::Vec3 hkl{1, 1, 0};
  float f = 0, d = 0, dt = -5.0f;
  for (auto _ : state) {
    powder::prcalc(k.htype, k.iptyp, k.pcof, kAxis, kIdentity, 14, 3, hkl, 1.5f, k.tth, k.sinth, dt, f, d);
    benchmark::DoNotOptimize(f);
    dt = dt > 5.0f ? -5.0f : dt + 0.37f;
  }
}
BENCHMARK(BM_Prcalc)->DenseRange(0, 8);

void BM_Prowdt(benchmark::State& state) {
  const Kind k = kind(static_cast<int>(state.range(0)));
  state.SetLabel(kNames[state.range(0)]);
  const cryst::Vec3 hkl{1, 1, 0};
  float tmin = 0, tmax = 0, ttop = 0;
  for (auto _ : state) {
    powder::prowdt(k.htype, k.iptyp, k.pcof, kAxis, kIdentity, 14, 3, hkl, k.step, 0.01f, 1.5f, k.tth,
                   k.sinth, tmin, tmax, ttop);
    benchmark::DoNotOptimize(tmin);
  }
}
BENCHMARK(BM_Prowdt)->DenseRange(0, 8);

// Extents of a list of n reflections spread over d (time of flight) or 2-theta (constant wavelength).
void BM_ExtentsTof(benchmark::State& state) {
  const Kind k = kind(4);
  const int n = static_cast<int>(state.range(0));
  float tmin = 0, tmax = 0, ttop = 0;
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) {
      const float d = 0.5f + 3.5f * static_cast<float>(i) / static_cast<float>(n);
      const cryst::Vec3 hkl{static_cast<float>(i % 7), static_cast<float>(i % 5),
                            static_cast<float>(1 + i % 3)};
      powder::prowdt(k.htype, k.iptyp, k.pcof, kAxis, kIdentity, 14, 3, hkl, 0.5f, 0.005f, d, 90.0f,
                     0.7071068f, tmin, tmax, ttop);
      benchmark::DoNotOptimize(tmin);
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ExtentsTof)->Arg(1500)->Arg(15000)->Unit(benchmark::kMillisecond);

void BM_ExtentsCwType3(benchmark::State& state) {
  const Kind k = kind(2);
  const int n = static_cast<int>(state.range(0));
  float tmin = 0, tmax = 0, ttop = 0;
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) {
      const float tth = 500.0f + 14500.0f * static_cast<float>(i) / static_cast<float>(n);
      const cryst::Vec3 hkl{static_cast<float>(i % 7), static_cast<float>(i % 5),
                            static_cast<float>(1 + i % 3)};
      powder::prowdt(k.htype, 3, k.pcof, kAxis, kIdentity, 14, 3, hkl, 0.5f, 0.005f, 1.5f, tth, 0.0f, tmin,
                     tmax, ttop);
      benchmark::DoNotOptimize(tmin);
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ExtentsCwType3)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
