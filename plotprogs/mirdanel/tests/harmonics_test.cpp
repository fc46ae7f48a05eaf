// The harmonics against independent values (scripts/gen_mirdanel_fixtures.py: sympy's Wigner d, scipy's
// associated Legendre functions and log-gamma, numpy rotation matrices and a numpy/lpmv evaluation of
// texture models with their hemisphere means from scipy's dblquad), and the symmetry properties that
// any correct set of crystal harmonics has: cubic harmonics invariant under the rotations of the cube,
// equal pole densities for the poles of one orbit of the Laue group.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cryst/cell.h"
#include "cryst/equivrefl.h"
#include "cryst/sgroup.h"
#include "plotprogs/mirdanel/harmonics.h"

namespace plotprogs {
namespace {

// Rows of whitespace-separated words, with blank and '#' lines skipped. A missing file is a
// non-fatal failure that yields no rows.
std::vector<std::vector<std::string>> fixture(const std::string& name) {
  std::ifstream in(std::string(FIXTURE_DIR) + "/" + name);
  EXPECT_TRUE(in.good()) << name;
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::vector<std::string> row;
    std::string w;
    while (words >> w) row.push_back(w);
    rows.push_back(row);
  }
  return rows;
}

double num(const std::string& s) {
  return std::stod(s);
}
int inum(const std::string& s) {
  return std::stoi(s);
}

TEST(Harmonics, TheTableHoldsTheWignerValuesAtNinetyDegrees) {
  // Each test calls qlmninit before using qlmn, plmpsi or flnh.
  qlmninit();
  int table_entries = 0;
  for (const auto& r : fixture("qlmn.tsv")) {
    const int l = inum(r[0]), m = inum(r[1]), n = inum(r[2]);
    const double q = num(r[3]);
    // Correct to single precision at every order (the alternating sum cancels by ten orders of
    // magnitude at order 34).
    const double tol = 3e-8;
    EXPECT_NEAR(qlmn(l, m, n), q, tol) << l << " " << m << " " << n;
    // Only even l and even n with 0 <= n <= m are tabulated. Counting them checks the table size,
    // and the largest triple's index must equal that count.
    if (l % 2 == 0 && n % 2 == 0 && 0 <= n && n <= m) {
      ++table_entries;
      EXPECT_NEAR(qlmnval(qlmn_index(l, m, n)), q, tol);
    }
  }
  EXPECT_EQ(table_entries, kQlmnCount);
  EXPECT_EQ(qlmn_index(kMaxOrder, kMaxOrder, kMaxOrder), kQlmnCount);
}

TEST(Harmonics, LowOrderValues) {
  qlmninit();
  // The worked cases are P2(0) = -0.5, P4(0) = 0.375 and (1 + cos 90°)^2 / 4 = 0.25.
  EXPECT_NEAR(qlmn(2, 0, 0), -0.5, 1e-7);
  EXPECT_NEAR(qlmn(4, 0, 0), 0.375, 1e-7);
  EXPECT_NEAR(qlmn(2, 2, 2), 0.25, 1e-7);
  EXPECT_EQ(qlmn(2, 1, 0), 0.0f);
  // P2(1) = 1 times sqrt((2l + 1) / 2) = sqrt(2.5) ≈ 1.5811388; at 90 degrees P2(0) = -0.5 gives
  // half of that, negated.
  EXPECT_NEAR(plmpsi(2, 0, 0.0f), 1.5811388, 1e-6);
  EXPECT_NEAR(plmpsi(2, 0, 90.0f), -0.7905694, 1e-6);
  for (int l = 2; l <= 10; l += 2) {
    for (int m = 1; m <= l; m += 2) EXPECT_EQ(aplms(l, m, 0), 0.0f);
  }
}

TEST(Harmonics, TrigonalMirrorClassesTakeTheSineForOddMultiplesOfThree) {
  // The refinement program that stores the coefficients uses sin(nc beta) for nc = 3 (mod 6) in the
  // classes -3m (rhombohedral axes), -3m1 and -31m alike; kept so that its coefficients mean the same
  // here (for -31m the sine changes sign between poles of one orbit).
  qlmninit();
  // A single term with l = 4, m = 0, n = 3, so the angular factor is 3 × 20 = 60 degrees. The 9
  // below is 2l + 1.
  const std::vector<TermIndex> idx{{4, 0, 3}};
  const std::vector<float> c{0.5f}, s{0.0f};
  std::vector<float> f(1), w(1);
  const float p = plmpsi(4, 3, 50.0f) * 0.5641896f;
  for (int laue : {7, 9, 10}) {
    flnh(1, idx, c, s, 50.0f, 20.0f, laue, 1, f, w);
    EXPECT_NEAR(f[0], 12.56637f / 9 * 0.5f * p * std::sin(60.0 * M_PI / 180), 1e-6) << laue;
  }
  // Laue class 12 is expected to take the cosine of the same 60 degrees.
  flnh(1, idx, c, s, 50.0f, 20.0f, 12, 1, f, w);
  EXPECT_NEAR(f[0], 12.56637f / 9 * 0.5f * p * std::cos(60.0 * M_PI / 180), 1e-6);
}

TEST(Harmonics, NormalizedLegendreFunctionsAgreeWithScipy) {
  qlmninit();
  for (const auto& r : fixture("plmpsi.tsv")) {
    const int l = inum(r[0]), m = inum(r[1]);
    const float x = static_cast<float>(num(r[2]));
    const double p = num(r[3]);
    const double tol = 5e-6;
    EXPECT_NEAR(plmpsi(l, m, x), p, tol) << l << " " << m << " " << x;
    // The normalized function is checked to be the same for m and -m.
    EXPECT_NEAR(plmpsi(l, -m, x), p, tol) << l << " " << -m << " " << x;
  }
}

TEST(Harmonics, KeptCoefficientsGiveTheDirectValuesExactly) {
  qlmninit();
  for (int l = 2; l <= kMaxOrder; l += 2) {
    for (int m = -l; m <= l; ++m) {
      for (float x : {0.0f, 13.0f, 47.5f, 90.0f, 151.0f}) {
        // Exact equality: the stored coefficients must reproduce the direct evaluation bit for bit
        // at every even l and every m.
        EXPECT_EQ(plmpsi(l, m, x), plmpsi_direct(l, m, x)) << l << " " << m << " " << x;
      }
    }
  }
}

TEST(Harmonics, LogGammaAgreesWithScipy) {
  for (const auto& r : fixture("gammln.tsv")) {
    const double x = num(r[0]), g = num(r[1]);
    // The tolerance is relative for |g| above 1 and absolute below it.
    EXPECT_NEAR(dgammln(static_cast<float>(x)), g, 2e-6 * std::max(1.0, std::abs(g))) << x;
  }
  EXPECT_NEAR(factln(0), 0.0, 1e-6);
  EXPECT_NEAR(factln(5), std::log(120.0), 1e-5);
  EXPECT_NEAR(factln(120), std::lgamma(121.0), 1e-4 * std::lgamma(121.0));
}

// The cubic harmonic j of order l at a crystal direction given as a unit vector (polar angle from z,
// azimuth from x).
float cubic_harmonic(int l, int j, const std::array<double, 3>& v) {
  // The cosine is clamped so rounding past 1 cannot make acos return NaN.
  const float phi = static_cast<float>(std::acos(std::clamp(v[2], -1.0, 1.0)) * 180.0 / M_PI);
  const float beta = static_cast<float>(std::atan2(v[1], v[0]) * 180.0 / M_PI);
  const std::vector<TermIndex> idx{{l, 0, j}};
  const std::vector<float> c{1.0f}, s{0.0f};
  std::vector<float> f(1), w(1);
  // Laue class 14 with mirror 0, one term (l, 0, j) with coefficient 1. The return divides out the
  // 12.56637 / (2l + 1) factor that the trigonal test shows flnh applies.
  flnh(1, idx, c, s, phi, beta, 14, 0, f, w);
  return f[0] / (12.56637f / static_cast<float>(2 * l + 1));
}

TEST(Harmonics, CubicHarmonicsAreInvariantUnderTheRotationsOfTheCube) {
  qlmninit();
  std::vector<std::array<double, 9>> rotations;
  for (const auto& r : fixture("rotations.tsv")) {
    std::array<double, 9> m{};
    for (int i = 0; i < 9; ++i) m[static_cast<std::size_t>(i)] = num(r[static_cast<std::size_t>(i)]);
    rotations.push_back(m);
  }
  ASSERT_EQ(rotations.size(), 24u);
  // A fixed seed keeps the 12 directions reproducible. Normalized normal samples spread them
  // without a preferred direction.
  std::mt19937 rng(3);
  std::normal_distribution<double> normal;
  std::vector<std::array<double, 3>> directions;
  for (int i = 0; i < 12; ++i) {
    std::array<double, 3> v{normal(rng), normal(rng), normal(rng)};
    const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (double& x : v) x /= n;
    directions.push_back(v);
  }
  int harmonics = 0;
  for (int l = 4; l <= kMaxOrder; l += 2) {
    for (int j = 1; j <= 3; ++j) {
      // Only the j whose cubic coefficient is nonzero exist at an order; across l = 4..kMaxOrder
      // they must number 32.
      if (cubic_coefficient(1, j, l / 2) == 0.0f) continue;
      ++harmonics;
      float largest = 0;
      std::vector<float> base;
      for (const auto& v : directions) {
        base.push_back(cubic_harmonic(l, j, v));
        largest = std::max(largest, std::abs(base.back()));
      }
      for (std::size_t d = 0; d < directions.size(); ++d) {
        for (const auto& r : rotations) {
          const auto& v = directions[d];
          // Each fixture row holds a matrix in row-major order; rv is that matrix times v.
          const std::array<double, 3> rv{r[0] * v[0] + r[1] * v[1] + r[2] * v[2], r[3] * v[0] + r[4] * v[1] + r[5] * v[2],
                                         r[6] * v[0] + r[7] * v[1] + r[8] * v[2]};
          // The tolerance scales with the largest magnitude at the unrotated directions, so small
          // values are not judged against absolute noise.
          EXPECT_NEAR(cubic_harmonic(l, j, rv), base[d], 1e-4 * largest) << "l " << l << " j " << j;
        }
      }
    }
  }
  EXPECT_EQ(harmonics, 32);
}

// One case of polfcal.tsv: the header fields, the terms with cosine and sine coefficients, and the
// expected MRD and variance at sample directions.
struct Model {
  int laue = 0, mirror = 0, isym = 0;
  float phi = 0, beta = 0;
  std::vector<TermIndex> idx;
  std::vector<float> c, s;
  struct Point {
    float psi, gamma;
    double mrd, v;
  };
  std::vector<Point> points;
};

std::vector<Model> polfcal_models() {
  std::vector<Model> models;
  const auto rows = fixture("polfcal.tsv");
  // i is advanced by hand: the header row, then the n term rows it announces, then point rows up
  // to the next "case" row or the end.
  for (std::size_t i = 0; i < rows.size();) {
    const auto& h = rows[i];
    Model m;
    m.laue = inum(h[1]);
    m.mirror = inum(h[2]);
    m.isym = inum(h[3]);
    m.phi = static_cast<float>(num(h[4]));
    m.beta = static_cast<float>(num(h[5]));
    const int n = inum(h[6]);
    ++i;
    for (int t = 0; t < n; ++t, ++i) {
      m.idx.push_back({inum(rows[i][0]), inum(rows[i][1]), inum(rows[i][2])});
      m.c.push_back(static_cast<float>(num(rows[i][3])));
      m.s.push_back(static_cast<float>(num(rows[i][4])));
    }
    for (; i < rows.size() && rows[i][0] != "case"; ++i) {
      m.points.push_back({static_cast<float>(num(rows[i][0])), static_cast<float>(num(rows[i][1])), num(rows[i][2]),
                          num(rows[i][3])});
    }
    models.push_back(m);
  }
  return models;
}

TEST(Harmonics, PoleDensityAndVarianceAgreeWithAnIndependentEvaluation) {
  qlmninit();
  const auto models = polfcal_models();
  ASSERT_EQ(models.size(), 10u);
  for (const Model& m : models) {
    const int n = static_cast<int>(m.idx.size());
    std::vector<float> f(m.idx.size()), w(m.idx.size()), k(m.idx.size());
    // flnh turns the coefficients at the pole's crystal angles into f and w. polfcal then uses
    // them, with k as scratch of the same length, for each sample direction.
    flnh(n, m.idx, m.c, m.s, m.phi, m.beta, m.laue, m.mirror, f, w);
    for (const auto& p : m.points) {
      float mrd = 0, v = 0;
      polfcal(n, m.idx, f, w, m.isym, p.psi, p.gamma, mrd, v, k);
      // The MRD tolerance is relative above 1. The variance tolerance has a floor of 1e-3 so
      // near-zero variances are not held to a relative bound.
      EXPECT_NEAR(mrd, p.mrd, 2e-4 * std::max(1.0, std::abs(p.mrd))) << "laue " << m.laue << " isym " << m.isym;
      EXPECT_NEAR(v, p.v, 1e-4 * std::max(1e-3, p.v)) << "laue " << m.laue << " isym " << m.isym;
    }
  }
}

TEST(Harmonics, MeanPoleDensityOverTheHemisphereIsOne) {
  qlmninit();
  // Gauss-Legendre in cos psi over 0..90 degrees, uniform in gamma: exact for these band-limited
  // functions (order <= 16).
  constexpr int kNodes = 24;
  std::vector<double> nodes(kNodes), weights(kNodes);
  for (int i = 0; i < kNodes; ++i) {
    // Newton's method on P_N from the usual starting guess. The loop builds P_N by the three-term
    // recurrence, the derivative comes from P_N and P_{N-1}, and the weight is 2 / ((1 - x^2)
    // P'^2).
    double x = std::cos(M_PI * (i + 0.75) / (kNodes + 0.5));
    for (int it = 0; it < 100; ++it) {
      double p0 = 1, p1 = x;
      for (int j = 2; j <= kNodes; ++j) {
        const double p2 = ((2 * j - 1) * x * p1 - (j - 1) * p0) / j;
        p0 = p1;
        p1 = p2;
      }
      const double dp = kNodes * (x * p1 - p0) / (x * x - 1);
      const double dx = p1 / dp;
      x -= dx;
      if (std::abs(dx) < 1e-15) {
        weights[static_cast<std::size_t>(i)] = 2 / ((1 - x * x) * dp * dp);
        break;
      }
    }
    nodes[static_cast<std::size_t>(i)] = x;
  }
  for (const Model& m : polfcal_models()) {
    const int n = static_cast<int>(m.idx.size());
    std::vector<float> f(m.idx.size()), w(m.idx.size()), k(m.idx.size());
    flnh(n, m.idx, m.c, m.s, m.phi, m.beta, m.laue, m.mirror, f, w);
    double sum = 0;
    for (int i = 0; i < kNodes; ++i) {
      // Maps a node from -1..1 to 0..1. The factor 0.5 on the weight below is the Jacobian of that
      // map, so sum is the mean of the MRD over the hemisphere.
      const double u = 0.5 * (nodes[static_cast<std::size_t>(i)] + 1);  // cos psi in 0..1
      const float psi = static_cast<float>(std::acos(u) * 180 / M_PI);
      double ring = 0;
      // 72 azimuths at 5 degrees average each ring.
      for (int g = 0; g < 72; ++g) {
        float mrd = 0, v = 0;
        polfcal(n, m.idx, f, w, m.isym, psi, 5.0f * static_cast<float>(g), mrd, v, k);
        ring += mrd;
      }
      sum += 0.5 * weights[static_cast<std::size_t>(i)] * ring / 72;
    }
    EXPECT_NEAR(sum, 1.0, 2e-4) << "laue " << m.laue << " isym " << m.isym;
  }
}

TEST(Harmonics, SampleDirectionsAgreeWithRotationMatrices) {
  for (const auto& r : fixture("samang.tsv")) {
    float psi = 0, gamma = 0;
    samang(static_cast<float>(num(r[0])), {static_cast<float>(num(r[1])), static_cast<float>(num(r[2])),
                                            static_cast<float>(num(r[3]))},
           {static_cast<float>(num(r[4])), static_cast<float>(num(r[5])), static_cast<float>(num(r[6]))}, inum(r[7]), psi,
           gamma);
    EXPECT_NEAR(psi, num(r[8]), 2e-3) << r[0];
    // remainder folds the gamma difference into -180..180, so 359.9 against 0.1 counts as a
    // difference of -0.2.
    double dg = std::remainder(gamma - num(r[9]), 360.0);
    if (psi < 0.05f || psi > 179.95f) dg = 0;  // no azimuth on the axis
    EXPECT_NEAR(dg, 0.0, 2e-3) << r[0];
  }
  float psi = 1, gamma = 1;
  // All-zero angles and axes with code 0 must still give psi 0.
  samang(0, {0, 0, 0}, {0, 0, 0}, 0, psi, gamma);
  EXPECT_EQ(psi, 0.0f);
}

TEST(Harmonics, PoleAnglesAgreeWithTheReciprocalLattice) {
  const auto rows = fixture("crsang.tsv");
  for (std::size_t i = 0; i < rows.size();) {
    const auto& h = rows[i++];
    const int laue = inum(h[1]), naxis = inum(h[2]);
    const cryst::Vec3 abc{static_cast<float>(num(h[3])), static_cast<float>(num(h[4])), static_cast<float>(num(h[5]))};
    const cryst::Vec3 ang{static_cast<float>(num(h[6])), static_cast<float>(num(h[7])), static_cast<float>(num(h[8]))};
    cryst::Six g{};
    float vol = 0;
    cryst::celvol(abc, ang, g, vol);
    cryst::Vec3 cosang{};
    for (int j = 0; j < 3; ++j) cosang[static_cast<std::size_t>(j)] = static_cast<float>(std::cos(ang[static_cast<std::size_t>(j)] * M_PI / 180));
    // Right angles here means alpha = beta = 90, and also gamma = 90 unless the Laue class is 8 or
    // above.
    const bool right_angles = ang[0] == 90.0f && ang[1] == 90.0f && (ang[2] == 90.0f || laue >= 8);
    bool first = true;
    double beta0 = 0, az0 = 0;
    int sense = 0;
    for (; i < rows.size() && rows[i][0] != "case"; ++i) {
      const auto& r = rows[i];
      const cryst::Vec3 hkl{static_cast<float>(num(r[0])), static_cast<float>(num(r[1])), static_cast<float>(num(r[2]))};
      float phi = 0, beta = 0;
      crsang(hkl, g, abc, cosang, laue, naxis, phi, beta);
      EXPECT_NEAR(phi, num(r[3]), 5e-3) << "laue " << laue << " pole " << r[0] << r[1] << r[2];
      EXPECT_FALSE(std::isnan(beta));
      // The azimuth is compared by differences between poles (the frames differ by a rotation and
      // perhaps a reflection), only where it is the geometric azimuth.
      if (!right_angles || phi < 0.1f || phi > 179.9f) continue;
      if (first) {
        beta0 = beta;
        az0 = num(r[4]);
        first = false;
        continue;
      }
      const double db = std::remainder(beta - beta0, 360.0), da = std::remainder(num(r[4]) - az0, 360.0);
      // The sense is fixed by the first pair whose azimuth difference is neither about 0 nor about
      // 180, where rotation and reflection differ. For example, da = 30 and db = 30 gives 1, while
      // db = -30 gives -1. Until the sense is fixed, 1 is used.
      if (sense == 0 && std::abs(da) > 1 && std::abs(std::abs(da) - 180) > 1) sense = std::abs(db - da) < 0.01 ? 1 : -1;
      EXPECT_NEAR(std::remainder(db - (sense == 0 ? 1 : sense) * da, 360.0), 0.0, 5e-3)
          << "laue " << laue << " pole " << r[0] << r[1] << r[2];
    }
  }
  // Rounding that carries the cosine past 1 gives exactly 0; a zero denominator of the oblique
  // azimuth gives a number.
  float phi = 1, beta = 1;
  const cryst::Six cubic{1 / 16.81f, 1 / 16.81f, 1 / 16.81f, 0, 0, 0};
  crsang({0, 0, 3}, cubic, {4.1f, 4.1f, 4.1f}, {0, 0, 0}, 14, 0, phi, beta);
  EXPECT_EQ(phi, 0.0f);
  crsang({2, 1, 1}, cubic, {4.1f, 1.0f, 4.1f}, {0, 0, 0.5f}, 1, 0, phi, beta);
  EXPECT_FALSE(std::isnan(beta));
  EXPECT_EQ(beta, 90.0f);
  crsang({1, 1, 1}, cryst::Six{}, {0, 0, 0}, {0, 0, 0}, 1, 0, phi, beta);
  EXPECT_FALSE(std::isnan(phi));
}

// Crystal indices each Laue class admits (with the symbol used for it), and whether the oblique
// angles keep the azimuth out of the check.
struct OrbitCase {
  const char* symbol;
  cryst::Vec3 abc, ang;
  // The n indices tried for the class; negative values are included where listed.
  std::vector<int> nc;
};

TEST(Harmonics, PolesOfOneOrbitHaveEqualDensities) {
  qlmninit();
  const std::vector<OrbitCase> cases = {
      {"P -1", {5.1f, 6.3f, 7.7f}, {90, 90, 90}, {0, 1, 2, 3, -2, 5}},
      {"P 1 2/m 1", {5.1f, 6.3f, 7.7f}, {90, 90, 90}, {0, 2, 4, -2}},
      {"P 1 1 2/m", {5.1f, 6.3f, 7.7f}, {90, 90, 90}, {0, 2, 4}},
      {"P m m m", {5.1f, 6.3f, 7.7f}, {90, 90, 90}, {0, 2, 4, 6}},
      {"P 4/m", {4.2f, 4.2f, 7.7f}, {90, 90, 90}, {0, 4, 8, -4}},
      {"P 4/m m m", {4.2f, 4.2f, 7.7f}, {90, 90, 90}, {0, 4, 8}},
      {"R -3 R", {5.5f, 5.5f, 5.5f}, {57, 57, 57}, {0, 3, 6, -3}},
      {"R -3 m R", {5.5f, 5.5f, 5.5f}, {57, 57, 57}, {0, 3, 6, 9}},
      {"P -3", {4.9f, 4.9f, 12.3f}, {90, 90, 120}, {0, 3, 6, -3}},
      {"P -3 m 1", {4.9f, 4.9f, 12.3f}, {90, 90, 120}, {0, 3, 6, 9}},
      {"P -3 1 m", {4.9f, 4.9f, 12.3f}, {90, 90, 120}, {0, 6, 12}},
      {"P 6/m", {3.2f, 3.2f, 5.2f}, {90, 90, 120}, {0, 6, 12, -6}},
      {"P 6/m m m", {3.2f, 3.2f, 5.2f}, {90, 90, 120}, {0, 6, 12}},
      {"P m -3", {4.1f, 4.1f, 4.1f}, {90, 90, 90}, {1, 2, 3}},
      {"P m -3 m", {4.1f, 4.1f, 4.1f}, {90, 90, 90}, {1, 2, 3}},
  };
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> coef(-0.5f, 0.5f);
  for (const OrbitCase& oc : cases) {
    int laue = 0, naxis = 0, ncent = 0, lcent = 0, nsym = 0, npol = 0, ncv = 0;
    cryst::OperatorTable jrt{};
    cryst::CentringVectors cen{};
    cryst::WorkMatrices work{};
    // The symbol is parsed into the Laue class, axis choice, centring and operator table that
    // genhkl needs below.
    cryst::sgroup(oc.symbol, laue, naxis, ncent, lcent, nsym, npol, jrt, cen, ncv, 0, 0, work);
    ASSERT_LE(naxis, 3) << oc.symbol;
    // Mirror is 1 for these Laue classes and 0 for the rest.
    const int mirror = (laue == 3 || laue == 5 || laue == 7 || laue == 9 || laue == 10 || laue == 12) ? 1 : 0;
    cryst::Six g{};
    float vol = 0;
    cryst::celvol(oc.abc, oc.ang, g, vol);
    cryst::Vec3 cosang{};
    for (int j = 0; j < 3; ++j) cosang[static_cast<std::size_t>(j)] = static_cast<float>(std::cos(oc.ang[static_cast<std::size_t>(j)] * M_PI / 180));
    std::vector<TermIndex> idx;
    std::vector<float> c, s;
    // Terms for even l up to 16, each listed n with |n| <= l (for cubic classes only n with a
    // nonzero cubic coefficient), and m in {0, 2, -1} with |m| <= l. Coefficients are random in
    // -0.5..0.5 with a fixed seed; every uncertainty is 0.01.
    for (int l = 2; l <= 16; l += 2) {
      for (int nc : oc.nc) {
        if (std::abs(nc) > l) continue;
        if ((laue >= 13) && cubic_coefficient(1, nc, l / 2) == 0.0f) continue;
        for (int m : {0, 2, -1}) {
          if (std::abs(m) > l) continue;
          idx.push_back({l, m, nc});
          c.push_back(coef(rng));
          s.push_back(0.01f);
        }
      }
    }
    const int n = static_cast<int>(idx.size());
    std::vector<float> f(idx.size()), w(idx.size()), k(idx.size());
    for (const cryst::Vec3& pole : {cryst::Vec3{1, 2, 3}, cryst::Vec3{2, -1, 1}, cryst::Vec3{3, 1, 0}}) {
      int neq = 0, iabs = 0, mult = 0;
      cryst::ReflectionList heq{};
      // genhkl fills heq with the neq poles equivalent to the given one under the group.
      cryst::genhkl(pole, nsym, jrt, ncent, ncv, cen, neq, heq, iabs, mult);
      ASSERT_GE(neq, 1) << oc.symbol;
      std::vector<float> reference;
      for (int e = 0; e < neq; ++e) {
        // Each equivalent pole and its negative are evaluated, giving 12 numbers each: MRD and
        // variance at three psi by two gamma. The first evaluated pole is the reference for the
        // rest.
        for (float sign : {1.0f, -1.0f}) {
          const cryst::Vec3 h{sign * heq[static_cast<std::size_t>(e)][0], sign * heq[static_cast<std::size_t>(e)][1],
                              sign * heq[static_cast<std::size_t>(e)][2]};
          float phi = 0, beta = 0;
          crsang(h, g, oc.abc, cosang, laue, naxis, phi, beta);
          flnh(n, idx, c, s, phi, beta, laue, mirror, f, w);
          std::vector<float> values;
          for (float psi : {10.0f, 40.0f, 75.0f}) {
            for (float gamma : {0.0f, 130.0f}) {
              float mrd = 0, v = 0;
              polfcal(n, idx, f, w, 1, psi, gamma, mrd, v, k);
              values.push_back(mrd);
              values.push_back(v);
            }
          }
          if (reference.empty()) {
            reference = values;
            continue;
          }
          for (std::size_t q = 0; q < values.size(); ++q) {
            EXPECT_NEAR(values[q], reference[q], 2e-4 * std::max(1.0f, std::abs(reference[q])))
                << oc.symbol << " pole " << h[0] << " " << h[1] << " " << h[2];
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace plotprogs
