// Four-circle geometry against the numpy and gemmi reference (scripts/gen_holma_fixtures.py): UB, d*,
// the setting angles, the beam directions in the frame of the cell, and the properties they must have
// whatever the convention: the angles turn UB h onto the positive second axis, and the diffracted
// minus the incident beam is 2 sin(theta) along B h.
#include "screduce/orientation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cryst/cell.h"
#include "cryst/goniometer.h"
#include "runtime/trig.h"

namespace {

using cryst::Mat3;
using cryst::Vec3;

// One fixture line: the cell, setting angles and senses, the reflection h, psi and lambda, then
// the expected UB row by row, d*, theta, phi, chi, omega and the incident and diffracted rays.
struct Case {
  Vec3 cell, ang;
  float chi, phi, omega, chir, phir, omgr;
  Vec3 h;
  float psi, lambda;
  double ub[9], dstar, theta, sphi, schi, somega, inc[3], dif[3];
};

// Blank and '#' lines are skipped and '|' separators become blanks before the fields are read in
// the order of Case; a missing file yields no cases, which the count check of 12 then catches.
std::vector<Case> load() {
  std::ifstream in(std::string(FIXTURE_DIR) + "/orientation.txt");
  std::vector<Case> cases;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    for (char& c : line)
      if (c == '|') c = ' ';
    std::istringstream s(line);
    Case c{};
    s >> c.cell[0] >> c.cell[1] >> c.cell[2] >> c.ang[0] >> c.ang[1] >> c.ang[2] >> c.chi >> c.phi >> c.omega >>
        c.chir >> c.phir >> c.omgr >> c.h[0] >> c.h[1] >> c.h[2] >> c.psi >> c.lambda;
    for (double& v : c.ub) s >> v;
    s >> c.dstar >> c.theta >> c.sphi >> c.schi >> c.somega;
    for (double& v : c.inc) s >> v;
    for (double& v : c.dif) s >> v;
    cases.push_back(c);
  }
  return cases;
}

// Difference of two angles in degrees, folded into -180..180.
double angle_diff(double a, double b) {
  // fmod keeps the sign of a - b, so one fold is enough: a = 350, b = 10 gives 340, folded to -20.
  double d = std::fmod(a - b, 360.0);
  if (d > 180.0) d -= 360.0;
  if (d < -180.0) d += 360.0;
  return d;
}

// Returns only the rotation matrix; the derivative makmatd also fills is dropped.
Mat3 turn(float t, int axis) {
  Mat3 r, dr;
  cryst::makmatd(t, axis, r, dr);
  return r;
}

TEST(Orientation, AgreesWithTheNumpyReference) {
  const std::vector<Case> cases = load();
  ASSERT_EQ(cases.size(), 12u);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.h[0]) + " " + std::to_string(c.h[1]) + " " + std::to_string(c.h[2]) + " psi " +
                 std::to_string(c.psi));
    // The senses go into the shared set_angs before ubmtrx is called for this case.
    cryst::SetAngs& g = cryst::set_angs();
    g.chir = c.chir;
    g.phir = c.phir;
    g.omgr = c.omgr;
    Mat3 ub, rot;
    screduce::ubmtrx(c.cell, c.ang, c.chi, c.phi, c.omega, ub, &rot);
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) EXPECT_NEAR(ub(i, j), c.ub[3 * (i - 1) + (j - 1)], 2e-6) << i << j;
    // angles is handed the transpose of UB, made in place on a copy.
    Mat3 ubt = ub;
    screduce::trnsp(ubt);
    float dstar, theta, phi, chi, omega, rays[6];
    ASSERT_EQ(screduce::angles(c.h, c.psi, c.lambda, ubt, rot, dstar, theta, phi, chi, omega, rays),
              screduce::kAnglesOk);
    EXPECT_NEAR(dstar, c.dstar, 2e-6 * c.dstar);
    EXPECT_NEAR(theta, c.theta, 2e-4);
    // Setting angles are compared modulo 360, while phi must lie within 0..360 and omega must not
    // be negative.
    EXPECT_NEAR(angle_diff(phi, c.sphi), 0.0, 2e-3);
    EXPECT_NEAR(angle_diff(chi, c.schi), 0.0, 2e-3);
    EXPECT_NEAR(angle_diff(omega, c.somega), 0.0, 2e-3);
    EXPECT_GE(phi, 0.0f);
    EXPECT_LE(phi, 360.0f);
    EXPECT_GE(omega, 0.0f);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(rays[i], c.inc[i], 2e-5) << i;
      EXPECT_NEAR(rays[3 + i], c.dif[i], 2e-5) << i;
    }

    // Rz(-omega) Rx(-chi) Rz(-phi), senses applied, turns UB h onto +y.
    Vec3 e, t1, t2, t3;
    // Undoing phi, chi and omega, each times its sense, must leave UB h on the second axis with
    // length d*.
    cryst::prodmv(ub, c.h, e);
    cryst::prodmv(turn(-c.phir * phi, 3), e, t1);
    cryst::prodmv(turn(-c.chir * chi, 1), t1, t2);
    cryst::prodmv(turn(-c.omgr * omega, 3), t2, t3);
    EXPECT_NEAR(t3[0], 0.0, 1e-5);
    EXPECT_NEAR(t3[1], dstar, 1e-5);
    EXPECT_NEAR(t3[2], 0.0, 1e-5);

    // Diffracted minus incident = 2 sin(theta) along B h, in the frame of the cell.
    Mat3 a, b;
    // B from amatrx puts h in the frame of the cell; the negated diffracted ray minus the incident
    // ray must equal 2 sin(theta) times the unit vector along B h.
    cryst::amatrx(c.cell, c.ang, a, b);
    Vec3 bh;
    cryst::prodmv(b, c.h, bh);
    const float len = cryst::vctrmag(bh);
    const float two_sin = 2.0f * runtime::sind(theta);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(-rays[3 + i] - rays[i], two_sin * bh[static_cast<std::size_t>(i)] / len, 2e-5);
  }
}

// With all three angles zero and unit senses, UB reduces to B, whose determinant is the reciprocal
// of the cell volume from celvol.
TEST(Orientation, ZeroAnglesGiveBWithTheReciprocalVolume) {
  cryst::set_angs().chir = cryst::set_angs().phir = cryst::set_angs().omgr = 1.0f;
  Mat3 ub;
  screduce::ubmtrx({6.1f, 7.7f, 8.3f}, {81.2f, 97.4f, 105.3f}, 0, 0, 0, ub);
  cryst::Six metric;
  float volume = 0;
  cryst::celvol({6.1f, 7.7f, 8.3f}, {81.2f, 97.4f, 105.3f}, metric, volume);
  EXPECT_NEAR(cryst::caldet(ub), 1.0f / volume, 1e-8);
}

// h = 0 0 0 has no scattering vector, so angles reports kAnglesZeroDstar and sets d* to 0; on the
// 5 A cube, 11 0 0 has d* = 11 / 5.
TEST(Orientation, NoSettingWithoutScatteringVectorOrBraggAngle) {
  cryst::set_angs().chir = cryst::set_angs().phir = cryst::set_angs().omgr = 1.0f;
  Mat3 ub, rot;
  screduce::ubmtrx({5.0f, 5.0f, 5.0f}, {90, 90, 90}, 0, 0, 0, ub, &rot);
  float dstar = -1, theta = 0, phi = 0, chi = 0, omega = 0, rays[6];
  EXPECT_EQ(screduce::angles({0, 0, 0}, 0, 1.0f, ub, rot, dstar, theta, phi, chi, omega, rays),
            screduce::kAnglesZeroDstar);
  EXPECT_EQ(dstar, 0.0f);
  // d* = 2.2, lambda 1: d* lambda above 2.
  EXPECT_EQ(screduce::angles({11, 0, 0}, 0, 1.0f, ub, rot, dstar, theta, phi, chi, omega, rays),
            screduce::kAnglesNoTheta);
  // With no Bragg angle the rays are all zeroed and the setting angles stay finite.
  for (float r : rays) EXPECT_EQ(r, 0.0f);
  EXPECT_TRUE(std::isfinite(phi) && std::isfinite(chi) && std::isfinite(omega));
}

// trnsp swaps the matrix in place; prodmmm must give m times identity times the transpose even
// when its output is also its first input.
TEST(Orientation, TransposeAndTripleProduct) {
  Mat3 m;
  for (int i = 0; i < 9; ++i) m.v[static_cast<std::size_t>(i)] = static_cast<float>(i + 1);
  Mat3 t = m;
  screduce::trnsp(t);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_EQ(t(i, j), m(j, i));
  Mat3 d = m;
  screduce::prodmmm(d, Mat3::identity(), t, d);  // d may be a
  Mat3 want;
  cryst::prodmm(m, t, want);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(d.v[static_cast<std::size_t>(i)], want.v[static_cast<std::size_t>(i)]);
}

}  // namespace
