// The absorption models against independent numbers (scripts/gen_absorption_fixtures.py): polyhedron
// vertices and volume against scipy.spatial, transmission and mean path of the analytical and the grid
// model against a Sobol ray tracer, the tetrahedron integral against its closed form in mpmath, the
// sphere against closed forms and Monte Carlo.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/stop.h"
#include "runtime/files/units.h"
#include "screduce/abscofcom.h"
#include "screduce/analytic_absorption.h"
#include "screduce/gauss_absorption.h"
#include "screduce/holmacom.h"
#include "screduce/planescom.h"
#include "screduce/polyhedron.h"
#include "screduce/rayscom.h"
#include "screduce/sphere_absorption.h"
#include "screduce/spherecom.h"

namespace {

using namespace screduce;

constexpr int kQuiet = 77;  // listing unit of the routines under test, on /dev/null

void quiet_unit() {
  if (runtime::units().is_open(kQuiet)) return;
  runtime::OpenOptions o;
  o.file = "/dev/null";
  o.status = "OLD";
  ASSERT_EQ(runtime::units().open(kQuiet, o), 0);
}

struct Case {
  float mu, t, tbar;
};
struct Beam {
  std::string name;
  std::array<float, 6> r;
  std::vector<Case> cases;
};
struct Crystal {
  std::string name;
  std::vector<std::array<float, 4>> faces;
  double volume = 0;
  std::vector<std::array<double, 3>> vertices;
  std::vector<Beam> beams;
};

std::vector<Crystal> read_crystals() {
  std::ifstream in(std::string(FIXTURE_DIR) + "/absorption_crystals.txt");
  std::vector<Crystal> out;
  std::string word;
  while (in >> word) {
    if (word == "crystal") {
      Crystal c;
      int n = 0;
      in >> c.name >> n;
      c.faces.resize(static_cast<std::size_t>(n));
      for (auto& f : c.faces) in >> f[0] >> f[1] >> f[2] >> f[3];
      int nv = 0;
      in >> word >> c.volume >> nv;
      c.vertices.resize(static_cast<std::size_t>(nv));
      for (auto& v : c.vertices) in >> v[0] >> v[1] >> v[2];
      out.push_back(c);
    } else if (word == "beam") {
      Beam b;
      in >> b.name;
      for (float& x : b.r) in >> x;
      out.back().beams.push_back(b);
    } else if (word == "case") {
      Case k{};
      in >> k.mu >> k.t >> k.tbar;
      out.back().beams.back().cases.push_back(k);
    }
  }
  return out;
}

void set_faces(const Crystal& c) {
  Planescom& pl = planescom();
  pl.nface = static_cast<int>(c.faces.size());
  holmacom().nface = pl.nface;
  for (std::size_t k = 0; k < c.faces.size(); ++k) pl.plane[k] = c.faces[k];
}

void set_beam(const Beam& b, float mu) {
  Rayscom& r = rayscom();
  r.incid = {b.r[0], b.r[1], b.r[2]};
  r.diffr = {b.r[3], b.r[4], b.r[5]};
  abscofcom().mu = mu;
  abscofcom().dmu = std::max(0.001f * mu, 1.0e-6f);
}

TEST(Polyhedron, VerticesAndVolumeAgreeWithScipy) {
  quiet_unit();
  for (const Crystal& c : read_crystals()) {
    SCOPED_TRACE(c.name);
    set_faces(c);
    float t = 0, tb = 0;
    tompa(kQuiet, 1, t, tb);
    const Holmacom& hc = holmacom();
    ASSERT_EQ(hc.nvert, static_cast<int>(c.vertices.size()));
    std::vector<std::array<double, 3>> got;
    for (int v = 0; v < hc.nvert; ++v)
      got.push_back({hc.pvert[static_cast<std::size_t>(v)][0], hc.pvert[static_cast<std::size_t>(v)][1],
                     hc.pvert[static_cast<std::size_t>(v)][2]});
    for (const auto& want : c.vertices) {
      const bool found = std::any_of(got.begin(), got.end(), [&](const auto& g) {
        return std::fabs(g[0] - want[0]) < 1e-6 && std::fabs(g[1] - want[1]) < 1e-6 && std::fabs(g[2] - want[2]) < 1e-6;
      });
      EXPECT_TRUE(found) << want[0] << " " << want[1] << " " << want[2];
    }
    EXPECT_NEAR(abscofcom().vol, c.volume, 2e-6 * c.volume);
    // Euler: every vertex on three faces, or four; faces that bound something.
    EXPECT_GE(hc.nedge, hc.nvert);
  }
}

TEST(Polyhedron, CubeAndOctahedronHaveTwelveEdges) {
  quiet_unit();
  for (const Crystal& c : read_crystals()) {
    if (c.name != "cube" && c.name != "octahedron") continue;
    set_faces(c);
    float t = 0, tb = 0;
    tompa(kQuiet, 1, t, tb);
    EXPECT_EQ(holmacom().nedge, 12);
    EXPECT_EQ(holmacom().nvert, c.name == "cube" ? 8 : 6);
    for (int v = 0; v < holmacom().nvert; ++v)
      EXPECT_EQ(holmacom().ivplan[3][static_cast<std::size_t>(v)] != 0, c.name == "octahedron");
  }
}

TEST(Analytic, TransmissionAgreesWithRayTracer) {
  quiet_unit();
  for (const Crystal& c : read_crystals()) {
    set_faces(c);
    float t = 0, tb = 0;
    tompa(kQuiet, 1, t, tb);
    for (const Beam& b : c.beams)
      for (std::size_t m = 0; m < b.cases.size(); ++m) {
        const Case& k = b.cases[m];
        SCOPED_TRACE(c.name + " " + b.name + " mu " + std::to_string(k.mu));
        set_beam(b, k.mu);
        tompa(kQuiet, 2, t, tb);
        // The tracer moves by less than 4e-7 from one scrambling to another, so these are the model's
        // own errors: mu size 0.1 and 1 within 1e-5 (measured 2.4e-6 at worst), 5 within 1.5e-5
        // (1.02e-5), 20 within 6e-5 (4.9e-5), both worst on the irregular crystal with a face-parallel
        // beam, where the volume is right and the single-precision tetrahedron sums are not better.
        const float rel[] = {1e-6f, 1e-5f, 1e-5f, 1.5e-5f, 6e-5f};
        // Except on the irregular crystal at theta 89.8: its regions add up to 7.6e-5 more than the
        // crystal's volume (below the 1 % that repeats a reflection), and T is off by as much.
        const bool sliver = c.name == "irregular12" && b.name == "theta90";
        EXPECT_NEAR(t, k.t, (sliver ? 8e-5f : rel[m]) * k.t);
        EXPECT_NEAR(holmacom().volint, abscofcom().vol, (sliver ? 8e-5f : 2e-6f) * abscofcom().vol);
        // T-bar is a forward difference over dmu = 0.001 mu: its bias reaches 2.2e-3 at mu size 20.
        EXPECT_NEAR(tb, k.tbar, 2.5e-3f * k.tbar);
        EXPECT_EQ(holmacom().verr, 0.0f);
      }
  }
}

TEST(Gauss, TransmissionAgreesWithRayTracerWithinTheRule) {
  quiet_unit();
  for (const Crystal& c : read_crystals()) {
    set_faces(c);
    for (const Beam& b : c.beams)
      for (std::size_t m = 0; m < b.cases.size(); ++m) {
        const Case& k = b.cases[m];
        SCOPED_TRACE(c.name + " " + b.name + " mu " + std::to_string(k.mu));
        set_beam(b, k.mu);
        absrp1(kQuiet);
        float t = 0, tb = 0;
        absrp2(kQuiet, t, tb);
        // A box is integrated exactly by the product rule; kinked limits (octahedron, irregular) are not,
        // and 4 to 8 points per axis follow exp(-mu L) only so far (measured worst cases below).
        const bool box = c.name == "cube" || c.name == "plate" || c.name == "redundant";
        if (box) EXPECT_NEAR(abscofcom().vol, c.volume, 1e-6 * c.volume);
        else EXPECT_NEAR(abscofcom().vol, c.volume, 0.17 * c.volume);
        const float trel[] = {1e-6f, 0.01f, 0.04f, 0.15f, 0.3f};
        const float brel[] = {0.08f, 0.08f, 0.08f, 0.1f, 0.6f};
        EXPECT_NEAR(t, k.t, trel[m] * k.t) << "grid " << t << " tracer " << k.t;
        EXPECT_NEAR(tb, k.tbar, brel[m] * k.tbar);
      }
  }
}

TEST(Tettrhi, EveryBranchAgreesWithTheClosedForm) {
  std::ifstream in(std::string(FIXTURE_DIR) + "/absorption_tettrhi.txt");
  Holmacom& hc = holmacom();
  int n = 0;
  std::array<double, 5> v{};
  while (in >> v[0] >> v[1] >> v[2] >> v[3] >> v[4]) {
    hc.tetg = {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]), static_cast<float>(v[3])};
    hc.amu1 = 1.0f;
    hc.amu2 = 1.0f;
    std::array<float, 2> at{};
    tettrhi(1.0f, at);
    // The series near the 0.01 switch are cut after the second order and divided by a difference of
    // about 0.01: 3.7e-5 at worst (measured); exact branches agree to single precision.
    EXPECT_NEAR(at[0], v[4], 5e-5 * v[4] + 1e-9) << v[0] << " " << v[1] << " " << v[2] << " " << v[3];
    ++n;
  }
  EXPECT_EQ(n, 250);
}

TEST(Sphere, VolumeOfTheRule) {
  spherecom().radius = 1.0f;
  abscofcom().mu = 0.0f;
  std::array<float, 19> tr{}, tb{};
  sphabs(19, 5, tr, tb);
  EXPECT_NEAR(abscofcom().vol, 4.2015f, 0.00005f);
  for (float t : tr) EXPECT_NEAR(t, 1.0f, 1e-6f);
}

TEST(Sphere, TransmissionAgreesWithClosedFormsAndMonteCarlo) {
  std::ifstream in(std::string(FIXTURE_DIR) + "/absorption_sphere.txt");
  float r = 0, mu = 0, theta = 0, want = 0;
  int n = 0;
  while (in >> r >> mu >> theta >> want) {
    spherecom().radius = r;
    abscofcom().mu = mu;
    std::array<float, 19> tr{}, tb{};
    sphabs(19, 5, tr, tb);
    float t = 0, tbar = 0;
    pnsphr(theta, t, tbar);
    EXPECT_NEAR(t, want, 0.0035f * want) << "R " << r << " mu " << mu << " theta " << theta;
    EXPECT_EQ(t, tr[static_cast<std::size_t>(theta / 5)]);
    ++n;
  }
  EXPECT_EQ(n, 30);
}

// pnsphr sums over nodes cached per radius; the literal rule calls funt and tbr through gauss at every
// node. Both must give the same floats, including after the radius changes between calls.
TEST(Sphere, CachedNodesGiveTheLiteralRuleBitForBit) {
  const std::array<int, 3> rule{16, 7, 8};
  int n = 0;
  for (float r : {0.05f, 0.3f, 1.0f, 2.5f})
    for (float mu : {0.0f, 0.1f, 1.7f, 5.0f, 40.0f})
      for (float theta : {0.0f, 0.2f, 17.5f, 45.0f, 73.3f, 89.8f, 90.0f}) {
        spherecom().radius = r;
        abscofcom().mu = mu;
        abscofcom().vol = gauss(3, funv, rule, lgndr);
        float t = 0, tbar = 0;
        pnsphr(theta, t, tbar);
        ASSERT_EQ(spherecom().theta, theta);
        const float s0 = gauss(3, funt, rule, lgndr);
        const float want_tbar = s0 > 0.0f ? gauss(3, tbr, rule, lgndr) / s0 : 0.0f;
        EXPECT_EQ(t, s0 / abscofcom().vol) << "R " << r << " mu " << mu << " theta " << theta;
        EXPECT_EQ(tbar, want_tbar) << "R " << r << " mu " << mu << " theta " << theta;
        ++n;
      }
  EXPECT_EQ(n, 140);
}

TEST(Sphere, GaussOutOfRangeGivesZero) {
  const std::array<int, 7> m{4, 4, 4, 4, 4, 4, 4};
  const auto one = [](int, std::span<const float>) { return 1.0f; };
  testing::internal::CaptureStdout();
  EXPECT_EQ(gauss(7, one, m, lgndr), 0.0f);
  EXPECT_EQ(gauss(0, one, m, lgndr), 0.0f);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("GAUSS  N NOT IN RANGE(1,6). RESULT SET TO ZERO."), std::string::npos);
  EXPECT_NEAR(gauss(3, one, m, lgndr), 1.0f, 1e-6f);
}

}  // namespace
