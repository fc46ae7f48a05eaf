#include "screduce/orientation.h"

#include <cmath>

#include "cryst/cell.h"
#include "cryst/goniometer.h"
#include "runtime/trig.h"

namespace screduce {

namespace {

// A rotation about a Cartesian axis by t degrees.
cryst::Mat3 turn(float t, int axis) {
  cryst::Mat3 r, dr;
  cryst::makmatd(t, axis, r, dr);
  return r;
}

// The column vector (x, y, z) turned by Rz(t).
cryst::Vec3 rz_times(float t, const cryst::Vec3& v) {
  const float c = runtime::cosd(t);
  const float s = runtime::sind(t);
  return {c * v[0] - s * v[1], s * v[0] + c * v[1], v[2]};
}

}  // namespace

void ubmtrx(const cryst::Vec3& cell, const cryst::Vec3& angles, float chi, float phi, float omega,
            cryst::Mat3& ub, cryst::Mat3* rot) {
  cryst::Mat3 a, b;
  cryst::amatrx(cell, angles, a, b);
  cryst::inv(a);
  const cryst::SetAngs& g = cryst::set_angs();
  cryst::Mat3 u;
  prodmmm(turn(g.phir * phi, 3), turn(g.chir * chi, 1), turn(g.omgr * omega, 3), u);
  cryst::prodmm(u, a, ub);
  if (rot) *rot = u;
}

int angles(const cryst::Vec3& h, float psi, float lambda, const cryst::Mat3& m, const cryst::Mat3& rot,
           float& dstar, float& theta, float& phi, float& chi, float& omega, float rays[6]) {
  const cryst::SetAngs& g = cryst::set_angs();
  cryst::Vec3 e;
  cryst::prodmtv(m, h, e);
  cryst::norma(e, dstar);
  if (!(dstar > 0.0f)) {
    dstar = 0.0f;
    return kAnglesZeroDstar;
  }
  const cryst::Mat3 mpsi = turn(-psi, 2);
  float d = std::sqrt(e[0] * e[0] + e[1] * e[1]);
  if (d < 1.0e-6f) {
    // Along the phi axis: any turn about it will do.
    e[0] = 0.0f;
    e[1] = 1.0e-6f;
    d = 1.0e-6f;
  }
  cryst::Mat3 r;
  r(1, 1) = e[1] / d;
  r(1, 2) = -e[0] / d;
  r(1, 3) = 0.0f;
  r(2, 1) = e[0];
  r(2, 2) = e[1];
  r(2, 3) = e[2];
  r(3, 1) = -e[0] * e[2] / d;
  r(3, 2) = -e[1] * e[2] / d;
  r(3, 3) = d;
  cryst::Mat3 p;
  cryst::prodmm(mpsi, r, p);

  omega = g.omgr * runtime::atan2d(p(1, 3), p(2, 3));
  phi = g.phir * runtime::atan2d(p(3, 1), -p(3, 2));
  chi = g.chir * runtime::atan2d(std::sqrt(p(1, 3) * p(1, 3) + p(2, 3) * p(2, 3)), p(3, 3));
  if (std::fabs(omega) > 90.0f) {
    omega -= 180.0f;
    phi += 180.0f;
    chi = -chi;
  }
  if (phi > 360.0f) phi -= 360.0f;
  if (phi < 0.0f) phi += 360.0f;
  if (omega < 0.0f) omega += 360.0f;

  const float sin_theta = dstar * lambda / 2.0f;
  for (int i = 0; i < 6; ++i) rays[i] = 0.0f;
  // A negative sine (a wavelength below 0) has no Bragg angle either.
  if (!(sin_theta >= 0.0f && sin_theta <= 1.0f)) {
    theta = 90.0f;
    return kAnglesNoTheta;
  }
  theta = runtime::asind(sin_theta);
  // In the diffractometer frame the scattering vector is the second axis and the beams lie in the
  // plane of axes 1 and 2: incident Rz(-theta) x, diffracted Rz(theta) x. P^T takes them into the
  // phi-axis frame, rot^T into the frame of the cell.
  const cryst::Vec3 x{1.0f, 0.0f, 0.0f};
  cryst::Vec3 beam[2] = {rz_times(-theta, x), rz_times(theta, x)};
  for (int k = 0; k < 2; ++k) {
    cryst::Vec3 v, w;
    cryst::prodmtv(p, beam[k], v);
    cryst::prodmtv(rot, v, w);
    float len = 0;
    cryst::norma(w, len);
    const float sign = k == 0 ? 1.0f : -1.0f;
    for (int i = 0; i < 3; ++i) rays[3 * k + i] = sign * w[static_cast<std::size_t>(i)];
  }
  return kAnglesOk;
}

void prodmmm(const cryst::Mat3& a, const cryst::Mat3& b, const cryst::Mat3& c, cryst::Mat3& d) {
  cryst::Mat3 bc;
  cryst::prodmm(b, c, bc);
  cryst::prodmm(a, bc, d);
}

void swap(float& x, float& y) {
  const float t = x;
  x = y;
  y = t;
}

void trnsp(cryst::Mat3& m) {
  swap(m(1, 2), m(2, 1));
  swap(m(1, 3), m(3, 1));
  swap(m(2, 3), m(3, 2));
}

}  // namespace screduce
