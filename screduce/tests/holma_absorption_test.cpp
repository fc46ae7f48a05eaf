// HOLMA end to end with the absorption models: a 0.2 mm cube given in each of the four face forms
// (one face table, one transmission), the analytical and the grid model against a midpoint sum over the
// cube along the beams the program wrote into the records, the sphere table and the per-reflection
// sphere of time of flight against a midpoint sum over the ball, and the listings of each model.
#ifdef HOLMA_PROGRAM

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cryst/goniometer.h"
#include "runtime/fio.h"
#include "screduce/orientation.h"
#include "screduce/tests/holma_support.h"

namespace {

using namespace holmatest;
using V3 = std::array<double, 3>;

// Mean of exp(-mu L) and of L exp(-mu L)/<exp(-mu L)> over n^3 cell centres of the box [-h, h]^3 that
// lie inside (inside(x)), L = back along k0 to the surface + forward along k1 to the surface (exit(x, d)
// gives the distance from x along d to the surface).
std::array<double, 2> midpoint(double h, int n, double mu, const V3& k0, const V3& k1,
                               const std::function<bool(const V3&)>& inside,
                               const std::function<double(const V3&, const V3&)>& exit) {
  double s0 = 0, s1 = 0;
  const V3 back{-k0[0], -k0[1], -k0[2]};
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) {
        const V3 x{-h + (i + 0.5) * 2 * h / n, -h + (j + 0.5) * 2 * h / n, -h + (k + 0.5) * 2 * h / n};
        if (!inside(x)) continue;
        const double l = exit(x, back) + exit(x, k1);
        const double e = std::exp(-mu * l);
        s0 += e;
        s1 += e * l;
      }
  double count = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) {
        const V3 x{-h + (i + 0.5) * 2 * h / n, -h + (j + 0.5) * 2 * h / n, -h + (k + 0.5) * 2 * h / n};
        count += inside(x) ? 1 : 0;
      }
  return {s0 / count, s1 / s0};
}

double cube_exit(const V3& x, const V3& d) {
  double t = 1e30;
  for (int a = 0; a < 3; ++a) {
    const auto u = static_cast<std::size_t>(a);
    if (d[u] > 1e-12) t = std::min(t, (0.1 - x[u]) / d[u]);
    if (d[u] < -1e-12) t = std::min(t, (-0.1 - x[u]) / d[u]);
  }
  return t;
}

std::string face_records(Experiment& e, const std::string& form) {
  // +x, -x, +y, -y, +z, -z, 0.1 mm from the centre.
  const int dir[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  e.set("CRS11 PTYPE ", runtime::fmt("(2X,A,I4,F8.3)", {form, 6, 0.0f}));
  for (int f = 0; f < 6; ++f) {
    const float a = static_cast<float>(dir[f][0]), b = static_cast<float>(dir[f][1]), c = static_cast<float>(dir[f][2]);
    const std::string n = runtime::fmt("(I2)", {f + 1});
    if (form == "H,K,L,D ") {
      e.set("CRS11 HKLD" + n, runtime::fmt("(3F10.1,F10.4)", {a, b, c, 0.1f}));
    } else if (form == "DIRCOS,D") {
      e.set("CRS11 DCOS" + n, runtime::fmt("(4F10.6)", {a, b, c, 0.1f}));
    } else if (form == "3 POINTS") {
      // Three corners of the face.
      std::vector<runtime::OutItem> p;
      const int other[2] = {dir[f][0] != 0 ? 1 : 0, dir[f][2] != 0 ? 1 : 2};
      for (int q = 0; q < 3; ++q) {
        float x[3] = {0.1f * a, 0.1f * b, 0.1f * c};
        if (q >= 1) x[other[0]] = 0.1f;
        if (q == 2) x[other[1]] = 0.1f;
        p.insert(p.end(), {x[0], x[1], x[2]});
      }
      e.set("CRS11 PNTS" + n, runtime::fmt(runtime::Format("(9F7.3)"), p));
    } else {
      // The readings of a face: chi and phi of the setting angles that bring its normal into reflecting
      // position, as the program finds them for a reflection (cubic cell: the normal of (h k l)).
      cryst::SetAngs& g = cryst::set_angs();
      g.chir = g.phir = g.omgr = 1.0f;
      cryst::Mat3 ub, rot;
      screduce::ubmtrx({5.431f, 5.431f, 5.431f}, {90, 90, 90}, 40.0f, 30.0f, 20.0f, ub, &rot);
      screduce::trnsp(ub);
      float dstar = 0, theta = 0, phi = 0, chi = 0, omega = 0, rays[6];
      screduce::angles({a, b, c}, 0.0f, 0.71073f, ub, rot, dstar, theta, phi, chi, omega, rays);
      EXPECT_NEAR(omega, 0.0f, 1e-4f);
      e.set("CRS11 CHPH" + n, runtime::fmt("(2F10.5,F10.8,I5)", {chi, phi, 0.1f, 0}));
    }
  }
  return form;
}

// The listed face table: the lines after its header.
std::string planes(const std::string& out) {
  const std::string head = "A(4) is in mm.\n";
  const auto at = out.find(head);
  if (at == std::string::npos) return "";
  std::string t = out.substr(at + head.size());
  std::size_t end = 0;
  for (int line = 0; line < 6; ++line) end = t.find('\n', end) + 1;
  t.resize(end);
  // A zero component may come out as -0.0000 by rounding; it is the same plane.
  for (std::size_t p = t.find("-0.0000"); p != std::string::npos; p = t.find("-0.0000")) t[p] = ' ';
  return t;
}

V3 beam(const std::string& s, int rec, int first) {
  return {word_f(s, rec, first), word_f(s, rec, first + 1), word_f(s, rec, first + 2)};
}

struct Outcome {
  testsupport::RunResult result;
  std::string s01;
  std::string lst;  // the listing, NAME.LST
};

Outcome run_with(const Experiment& e, const std::vector<Words>& s01) {
  testsupport::ScratchDir dir;
  testsupport::write_file(dir.path() / "TEST.EXP", e.bytes());
  testsupport::write_file(dir.path() / "TEST.S01", file_of(s01));
  Outcome r;
  r.result = testsupport::run(HOLMA_PROGRAM, {"TEST"}, "", dir.path(), {}, 60);
  r.s01 = testsupport::read_file(dir.path() / "TEST.S01");
  if (fs::exists(dir.path() / "TEST.LST")) r.lst = testsupport::read_file(dir.path() / "TEST.LST");
  return r;
}

const std::vector<Words> kReflections = {measured(1, 1, 1, 0.0f, 0.71073f, 1000.0f, 10.0f),
                                         measured(2, 2, 0, 35.0f, 0.71073f, 500.0f, 8.0f),
                                         measured(3, 1, 1, 80.0f, 0.71073f, 300.0f, 6.0f)};

TEST(HolmaAbsorption, FourFaceFormsGiveOneCrystalAndTheAnalyticalTransmission) {
  std::string table;
  std::vector<float> trans;
  for (const std::string form : {"H,K,L,D ", "DIRCOS,D", "3 POINTS", "PHI,CHI,"}) {
    SCOPED_TRACE(form);
    Experiment e = silicon();
    e.set("HST  1 NREF ", "    3");  // the records of kReflections
    e.set("HST  1 CDAT1", cdat1("MoKa", "ANALYTIC", true, 0.0f, 0.0f, 1.2f, 1, 0.0f));
    face_records(e, form);
    const Outcome r = run_with(e, kReflections);
    ASSERT_EQ(r.result.status, 0) << r.result.out << r.result.err;
    const std::string& out = r.lst;
    EXPECT_TRUE(has(out, " Analytic corrections will be made")) << out;
    EXPECT_TRUE(has(out, "Volume of crystal is    0.800000E-02mm^3")) << out;
    EXPECT_TRUE(has(out, "  The maximum number of vertices needed was"));
    EXPECT_TRUE(has(out, " Time in  HPG  was"));
    EXPECT_TRUE(has(out, "   Tbar")) << out;
    if (form == "H,K,L,D ") {
      table = planes(out);
      EXPECT_TRUE(has(out, "    1        2    180.00")) << out;  // +x and -x
      EXPECT_TRUE(has(out, "    1        3     90.00"));
    } else {
      EXPECT_EQ(planes(out), table) << out;
    }
    for (int rec = 1; rec <= 3; ++rec) {
      ASSERT_EQ(word_i(r.s01, rec, 5) % 10, 1);
      const V3 k0 = beam(r.s01, rec, 25), k1 = beam(r.s01, rec, 28);
      const auto want = midpoint(0.1, 120, 4.0, k0, k1, [](const V3&) { return true; }, cube_exit);
      EXPECT_NEAR(word_f(r.s01, rec, 15), want[0], 2e-4 * want[0]) << rec;
      EXPECT_NEAR(word_f(r.s01, rec, 22), want[1], 2e-3 * want[1]) << rec;
      trans.push_back(word_f(r.s01, rec, 15));
    }
  }
  ASSERT_EQ(trans.size(), 12u);
  for (std::size_t i = 3; i < trans.size(); ++i) EXPECT_NEAR(trans[i], trans[i % 3], 2e-6f) << i;
}

// Negative two-digit indices (-3 -11 -1 was listed as "  -3-11 -1") and negative setting angles keep a
// blank before them in the listed reflection lines: every field of a line is a number of its own.
TEST(HolmaAbsorption, NegativeIndicesAndAnglesAreNotGluedInTheListing) {
  Experiment e = silicon();
  e.set("HST  1 CDAT1", cdat1("MoKa", "ANALYTIC", true, 0.0f, 0.0f, 2.5f, 1, 0.0f));  // d* up to 2.5
  face_records(e, "H,K,L,D ");
  e.set("HST  1 NREF ", "    3");
  const Outcome r = run_with(e, {measured(1, 1, 1, 0.0f, 0.71073f, 1000.0f, 10.0f), measured(-10, -2, 0, 0.0f, 0.71073f, 1000.0f, 10.0f),
                                 measured(-3, -11, -1, 80.0f, 0.71073f, 500.0f, 8.0f)});
  ASSERT_EQ(r.result.status, 0) << r.result.out << r.result.err;
  int rows = 0, negative_angles = 0;
  for (const std::string prefix : {"  -10  -2   0 ", "   -3 -11  -1 "}) {
    const std::size_t at = r.lst.find("\n" + prefix);
    ASSERT_NE(at, std::string::npos) << prefix << "\n" << r.result.out << r.lst;
    const std::string line = r.lst.substr(at + 1, r.lst.find('\n', at + 1) - at - 1);
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string w; fields >> w;) words.push_back(w);
    // h k l, F**2, its sigma, intensity, transmission, D-star, LP, theta, omega, chi, phi, Tbar.
    ASSERT_EQ(words.size(), 14u) << line;
    for (std::size_t k = 0; k < words.size(); ++k) {
      EXPECT_EQ(words[k].find('-', 1), std::string::npos) << line;
      if (k >= 10 && k <= 12 && words[k][0] == '-') ++negative_angles;
    }
    ++rows;
  }
  EXPECT_EQ(rows, 2);
  EXPECT_GT(negative_angles, 0) << r.lst;  // negative chi here; the fields hold -999.99 apart
}

TEST(HolmaAbsorption, GaussianGridOnTheCube) {
  Experiment e = silicon();
  e.set("HST  1 NREF ", "    3");  // the records of kReflections
  e.set("HST  1 CDAT1", cdat1("MoKa", "GAUSS   ", true, 0.0f, 0.0f, 1.2f, 0, 0.0f));
  face_records(e, "H,K,L,D ");
  const Outcome r = run_with(e, kReflections);
  ASSERT_EQ(r.result.status, 0) << r.result.out << r.result.err;
  const std::string& out = r.lst;
  EXPECT_TRUE(has(out, "    GAUSS corrections will be made")) << out;
  EXPECT_TRUE(has(out, " Number of integration points =  64")) << out;  // mu width 0.8
  EXPECT_TRUE(has(out, " Crystal volume =   0.0080 cubic mm.")) << out;
  EXPECT_TRUE(has(out, "  Limits of integration\n      X(max) =   0.1000      X(min) =  -0.1000")) << out;
  EXPECT_FALSE(has(out, "The maximum number of vertices"));
  for (int rec = 1; rec <= 3; ++rec) {
    const V3 k0 = beam(r.s01, rec, 25), k1 = beam(r.s01, rec, 28);
    const auto want = midpoint(0.1, 120, 4.0, k0, k1, [](const V3&) { return true; }, cube_exit);
    // The 4-point rule's error at mu width 0.8 (0.6 % measured).
    EXPECT_NEAR(word_f(r.s01, rec, 15), want[0], 1e-2 * want[0]) << rec;
    EXPECT_NEAR(word_f(r.s01, rec, 22), want[1], 3e-2 * want[1]) << rec;
  }
}

double ball_exit(double radius, const V3& x, const V3& d) {
  const double b = x[0] * d[0] + x[1] * d[1] + x[2] * d[2];
  const double c = x[0] * x[0] + x[1] * x[1] + x[2] * x[2] - radius * radius;
  return -b + std::sqrt(b * b - c);
}

std::array<double, 2> ball(double radius, double mu, double theta_deg) {
  const double t = 2 * theta_deg * std::acos(-1.0) / 180.0;
  return midpoint(radius, 100, mu, {1, 0, 0}, {std::cos(t), std::sin(t), 0},
                  [radius](const V3& x) { return x[0] * x[0] + x[1] * x[1] + x[2] * x[2] <= radius * radius; },
                  [radius](const V3& x, const V3& d) { return ball_exit(radius, x, d); });
}

TEST(HolmaAbsorption, SphereTableAndItsTransmissions) {
  Experiment e = silicon();
  e.set("HST  1 NREF ", "    3");  // the records of kReflections
  e.set("HST  1 CDAT1", cdat1("MoKa", "SPHERE  ", true, 0.15f, 0.0f, 1.2f, 0, 0.0f));
  const Outcome r = run_with(e, kReflections);
  ASSERT_EQ(r.result.status, 0) << r.result.out << r.result.err;
  const std::string& out = r.lst;
  EXPECT_TRUE(has(out, "\n Spherical absorption corrections have been made\n")) << out;
  EXPECT_TRUE(has(out, "\n The sphere radius is 0.150mm.\n The sphere volume is  0.014180mm^3.\n")) << out;
  EXPECT_TRUE(has(out, " The spherical crystal transmission factors used were as follows\n\n Theta          0         5"))
      << out;
  EXPECT_TRUE(has(out, "\n Theta         50        55        60        65        70        75        80        85        90\n"))
      << out;
  for (int rec = 1; rec <= 3; ++rec) {
    const float dstar = 1.0f / word_f(r.s01, rec, 7);
    const double theta = std::asin(0.71073 * dstar / 2) * 180.0 / std::acos(-1.0);
    const auto want = ball(0.15, 4.0, theta);
    // The rule's 0.35 %, the 5-degree table's interpolation and the midpoint sum's staircase.
    EXPECT_NEAR(word_f(r.s01, rec, 15), want[0], 6e-3 * want[0]) << rec << " theta " << theta;
    EXPECT_NEAR(word_f(r.s01, rec, 22), want[1], 1e-2 * want[1]) << rec;
  }
}

// A time-of-flight histogram (radiation "SCD ") with the absorption type and sphere radius, and its two
// (1 1 1) reflections at wavelengths 0.8 and 2.0 with the given incident and diffracted beams.
Experiment tof_experiment(const std::string& type, float radius) {
  Experiment e = silicon();
  e.set(" EXPR  HTYP1", "  SNTI");
  e.set("HST  1 CDAT1", cdat1("SCD ", type, true, radius, 0.0f, 2.0f, 0, 0.0f));
  e.set("HST  1 PKFRN", "   0.50000");
  e.set("HST  1ISCALE", "            1.0");
  e.set("HST  1 NREF ", "    2");
  e.erase("HST  1LAMBDA");
  return e;
}

std::vector<Words> tof_reflections(const std::array<float, 3>& incident, const std::array<float, 3>& diffracted,
                                   const std::array<float, 3>& hkl = {1, 1, 1},
                                   const std::vector<float>& lambdas = {0.8f, 2.0f}) {
  std::vector<Words> s01;
  for (float lambda : lambdas) {
    Words w = measured(hkl[0], hkl[1], hkl[2], 1.0f, lambda, 0.0f, 0.0f);
    w[20] = fbits(100.0f);
    w[23] = fbits(10.0f);
    w[22] = fbits(1.0f);
    for (std::size_t j = 0; j < 3; ++j) {
      w[24 + j] = fbits(incident[j]);
      w[27 + j] = fbits(diffracted[j]);
    }
    s01.push_back(w);
  }
  return s01;
}

TEST(HolmaAbsorption, SphereWithPsiScans) {
  // One psi scan of three points whose corrections are all 2: every reflection's psi factor is 2 and
  // its transmission ratio half the sphere's.
  Experiment e = silicon();
  e.set("HST  1 NREF ", "    3");  // the records of kReflections
  e.set("HST  1 CDAT1", cdat1("MoKa", "SPHR+PSI", true, 0.15f, 0.0f, 1.2f, 0, 0.0f));
  e.set("HST  1 NPSI1", "    3    2    2    0");
  e.set("HST  1PSIINT", "     120.0    5");
  e.set("HST  1PSIV11", "       0.5       0.5       0.5");
  const Outcome r = run_with(e, kReflections);
  ASSERT_EQ(r.result.status, 0) << r.result.out << r.result.err;
  EXPECT_TRUE(has(r.lst, "\n Spherical and PHI absorption corrections have been made\n")) << r.lst;
  EXPECT_TRUE(has(r.lst, " Psi scan 1 using    2   2   0")) << r.lst;
  for (int rec = 1; rec <= 3; ++rec) {
    const float dstar = 1.0f / word_f(r.s01, rec, 7);
    const double theta = std::asin(0.71073 * dstar / 2) * 180.0 / std::acos(-1.0);
    const auto want = ball(0.15, 4.0, theta);
    EXPECT_NEAR(word_f(r.s01, rec, 15), want[0] / 2, 6e-3 * want[0] / 2) << rec;
  }
}

TEST(HolmaAbsorption, TimeOfFlightSphereFollowsTheWavelength) {
  const Experiment e = tof_experiment("SPHERE  ", 0.15f);
  const std::vector<Words> s01 = tof_reflections({1, 0, 0}, {0, 1, 0});
  const Outcome r = run_with(e, s01);
  ASSERT_EQ(r.result.status, 0) << r.result.out << r.result.err;
  EXPECT_TRUE(has(r.lst, "     Tbar Lamdba   AbsCof")) << r.lst;
  for (int rec = 1; rec <= 2; ++rec) {
    const double lambda = word_f(r.s01, rec, 8);
    const double mu = (60.0 + 7.0 * lambda) / 10.0;  // ABSCO words 6 and 7, per cm
    const double theta = std::asin(lambda * std::sqrt(3.0) / 5.431 / 2) * 180.0 / std::acos(-1.0);
    const auto want = ball(0.15, mu, theta);
    EXPECT_NEAR(word_f(r.s01, rec, 15), want[0], 5e-3 * want[0]) << rec;
    EXPECT_NEAR(word_f(r.s01, rec, 22), want[1], 1e-2 * want[1]) << rec;
  }
  EXPECT_LT(word_f(r.s01, 2, 15), word_f(r.s01, 1, 15));
}

// Large neutron crystals give mean paths of 10 mm and more; cold neutrons reach 10 A and, on strong
// absorbers, mu of 100 per mm and more: each keeps a blank before it in the listing.
TEST(HolmaAbsorption, LargeCellVolumeIsListed) {
  Experiment e = silicon();
  e.set("HST  1 NREF ", "    3");  // the records of kReflections
  e.set("CRS1  ABC   ", "  100.0000  120.0000  150.0000");
  const Outcome r = run_with(e, kReflections);
  ASSERT_EQ(r.result.status, 0) << r.result.out << r.result.err;
  EXPECT_TRUE(has(r.lst, "  a = 100.0000  b = 120.0000  c = 150.0000\n")) << r.lst;
  EXPECT_TRUE(has(r.lst, " Lambda= 0.71073 Cell volume= 1800000.0\n")) << r.lst;
}

TEST(HolmaAbsorption, LargePathWavelengthAndMuAreNotGlued) {
  struct Case {
    const char* name;
    float radius;
    const char* absco;  // words 6 and 7: mu = (word 6 + word 7 * lambda) / 10 per mm
    std::array<float, 3> hkl;
    float lambda;
    const char* prefix;
    double mu;  // per mm
  };
  for (const Case& c : {Case{"an 8 mm sphere, weak absorption", 8.0f, "      0.1      0.0", {1, 1, 1}, 2.0f, "   1   1   1 ", 0.01},
                        Case{"10 A on a strong absorber", 0.15f, "     60.0    100.0", {1, 0, 0}, 10.0f, "   1   0   0 ", 106.0}}) {
    SCOPED_TRACE(c.name);
    Experiment e = tof_experiment("SPHERE  ", c.radius);
    e.set("CRS1   ABSCO", std::string("     10.0     20.0     30.0     40.0     50.0") + c.absco);
    e.set("HST  1 NREF ", "    1");
    const Outcome r = run_with(e, tof_reflections({1, 0, 0}, {0, 1, 0}, c.hkl, {c.lambda}));
    ASSERT_EQ(r.result.status, 0) << r.result.out << r.result.err;
    const std::size_t at = r.lst.find(std::string("\n") + c.prefix);
    ASSERT_NE(at, std::string::npos) << r.lst;
    const std::string line = r.lst.substr(at + 1, r.lst.find('\n', at + 1) - at - 1);
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string w; fields >> w;) words.push_back(w);
    // h k l, F**2, its sigma, intensity, transmission, PhiCor, D-star, LP, theta, omega, chi, phi, Tbar,
    // lambda, mu.
    ASSERT_EQ(words.size(), 17u) << line;
    EXPECT_NEAR(std::stod(words[14]), word_f(r.s01, 1, 22), 1e-5 + 1e-4 * word_f(r.s01, 1, 22)) << line;
    EXPECT_NEAR(std::stod(words[15]), c.lambda, 1e-3) << line;
    EXPECT_NEAR(std::stod(words[16]), c.mu, 1e-3) << line;
    EXPECT_GE(c.radius > 1.0f ? std::stod(words[14]) : std::stod(words[16]), c.radius > 1.0f ? 10.0 : 100.0) << line;
  }
}

TEST(HolmaAbsorption, TimeOfFlightPlaneFaceModels) {
  for (const std::string type : {"ANALYTIC", "GAUSS   "}) {
    SCOPED_TRACE(type);
    Experiment e = tof_experiment(type, 0.0f);
    face_records(e, "H,K,L,D ");
    const std::vector<Words> s01 = tof_reflections({0.6f, 0.8f, 0.0f}, {0.6f, -0.8f, 0.0f});
    const Outcome r = run_with(e, s01);
    ASSERT_EQ(r.result.status, 0) << r.result.out << r.result.err;
    EXPECT_TRUE(has(r.lst, "     Tbar     Lamdba   AbsCof")) << r.lst;
    for (int rec = 1; rec <= 2; ++rec) {
      const double mu = (60.0 + 7.0 * word_f(r.s01, rec, 8)) / 10.0;
      const auto want = midpoint(0.1, 120, mu, beam(r.s01, rec, 25), beam(r.s01, rec, 28),
                                 [](const V3&) { return true; }, cube_exit);
      // The grid's order is fixed by mu at set-up (6 points at mu width 1.3): its rule error.
      const double tol = type == "ANALYTIC" ? 2e-4 : 2e-2;
      EXPECT_NEAR(word_f(r.s01, rec, 15), want[0], tol * want[0]) << rec;
    }
  }
}

// The spans (first and last column, from 0) of the blank-separated words of a line.
std::vector<std::array<std::size_t, 2>> word_spans(const std::string& line) {
  std::vector<std::array<std::size_t, 2>> spans;
  for (std::size_t at = line.find_first_not_of(' '); at != std::string::npos;) {
    const std::size_t end = std::min(line.find(' ', at), line.size());
    spans.push_back({at, end - 1});
    at = line.find_first_not_of(' ', end);
  }
  return spans;
}

// Every heading of the listed reflection table stands over its column: it ends where the numbers under
// it end or, over numbers with an exponent, where their mantissa ends. Every line of the first page of
// the table is checked.
void expect_headings_over_columns(const std::string& lst) {
  std::istringstream in(lst);
  std::string header;
  while (std::getline(in, header) && !(has(header, " H   K   L ") && has(header, "F**2"))) {
  }
  ASSERT_FALSE(in.eof()) << lst;
  std::vector<std::array<std::size_t, 2>> headings = word_spans(header);
  for (std::size_t k = 0; k + 1 < headings.size(); ++k) {
    if (header.compare(headings[k][0], 6, "Sigma ") == 0) headings.erase(headings.begin() + k + 1);
    if (header.compare(headings[k][0], 5, "Sigma") == 0) headings[k][1] = header.find("F**2", headings[k][0]) + 3;
  }
  int rows = 0;
  for (std::string line; std::getline(in, line);) {
    const auto words = word_spans(line);
    if (words.size() != headings.size()) break;
    ++rows;
    for (std::size_t k = 0; k < words.size(); ++k) {
      const std::size_t exponent = line.find('E', words[k][0]);
      const bool mantissa_end = exponent <= words[k][1] && headings[k][1] + 1 == exponent;
      EXPECT_TRUE(headings[k][1] == words[k][1] || mantissa_end)
          << header.substr(headings[k][0], headings[k][1] + 1 - headings[k][0]) << " ends in column "
          << headings[k][1] + 1 << ", its number in column " << words[k][1] + 1 << "\n"
          << header << "\n"
          << line;
    }
  }
  EXPECT_GT(rows, 0) << lst;
}

// Each layout of the reflection table: no correction, the face models, the sphere with psi scans, and
// time of flight with the faces and with the sphere.
TEST(HolmaAbsorption, ReflectionTableHeadingsStandOverTheirColumns) {
  struct Case {
    const char* name;
    std::function<Outcome()> run;
  };
  const auto constant_wavelength = [](const char* type, bool faces) {
    Experiment e = silicon();
    e.set("HST  1 NREF ", "    3");  // the records of kReflections
    e.set("HST  1 CDAT1", cdat1("MoKa", type, true, 0.15f, 0.0f, 1.2f, 0, 0.0f));
    if (faces) face_records(e, "H,K,L,D ");
    e.set("HST  1 NPSI1", "    3    2    2    0");
    e.set("HST  1PSIINT", "     120.0    5");
    e.set("HST  1PSIV11", "       0.5       0.5       0.5");
    return run_with(e, kReflections);
  };
  const auto time_of_flight = [](const char* type, bool faces) {
    Experiment e = tof_experiment(type, faces ? 0.0f : 0.15f);
    if (faces) face_records(e, "H,K,L,D ");
    return run_with(e, tof_reflections({0.6f, 0.8f, 0.0f}, {0.6f, -0.8f, 0.0f}));
  };
  const Case cases[] = {
      {"NONE", [&] { return constant_wavelength("NONE    ", false); }},
      {"ANALYTIC", [&] { return constant_wavelength("ANALYTIC", true); }},
      {"SPHR+PSI", [&] { return constant_wavelength("SPHR+PSI", false); }},
      {"ANALYTIC, time of flight", [&] { return time_of_flight("ANALYTIC", true); }},
      {"SPHERE, time of flight", [&] { return time_of_flight("SPHERE  ", false); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome r = c.run();
    ASSERT_EQ(r.result.status, 0) << r.result.out << r.result.err;
    expect_headings_over_columns(r.lst);
  }
}

TEST(HolmaAbsorption, RefusalsLeaveTheHistogramUntouched) {
  struct Case {
    const char* what;
    std::string cdat1;
    const char* ptype;
    const char* message;
  };
  const Case cases[] = {
      {"unknown face type", cdat1("MoKa", "ANALYTIC", false, 0.0f, 0.0f, 1.2f, 0, 0.0f), "  HEXAGON    6   0.000",
       " Unknown crystal face type \"HEXAGON \""},
      {"27 faces", cdat1("MoKa", "GAUSS   ", false, 0.0f, 0.0f, 1.2f, 0, 0.0f), "  H,K,L,D   27   0.000",
       " The crystal has  27 faces; no more than  26 are allowed"},
      {"negative mu", cdat1("CrKa", "SPHERE  ", false, 0.1f, 0.0f, 1.2f, 0, 0.0f), "", " *** ERROR - The absorption coefficient is negative"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Experiment e = silicon();
    e.set("HST  1 CDAT1", c.cdat1);
    if (*c.ptype != '\0') e.set("CRS11 PTYPE ", c.ptype);
    if (std::string(c.what) == "negative mu")
      e.set("CRS1   ABSCO", "    -10.0     20.0     30.0     40.0     50.0     60.0      7.0");
    const Outcome r = run_with(e, kReflections);
    EXPECT_EQ(r.result.status, 1);
    EXPECT_TRUE(has(r.result.out, c.message)) << r.result.out;
    EXPECT_EQ(r.s01, file_of(kReflections));
  }
}

}  // namespace

#endif
