// Four-circle diffractometer geometry: the orientation matrix UB from the cell and three orientation
// angles, and for a reflection at azimuth psi its bisecting-geometry setting angles, Bragg angle and
// beam directions. Matrices are stored by columns (cryst::Mat3). The axis senses come from the
// goniometer block (cryst::set_angs).
//
// Conventions: UB = R_phi R_chi R_omega B, with B = A^-1 the inverse of the cell's orthogonalisation
// matrix, R_phi and R_omega rotations about axis 3 and R_chi about axis 1, each by its angle times the
// axis sense. UB h is the scattering vector in the phi-axis frame; at the setting angles
// Rz(-omega) Rx(-chi) Rz(-phi) (senses applied) turns it onto the positive second axis of the
// diffractometer, whose beams lie in the plane of axes 1 and 2.
#pragma once

#include "cryst/matrix.h"

namespace screduce {

// ub := UB for the cell (lengths in A, angles in degrees) and the orientation angles (degrees); with all
// three angles 0 it is B. rot, when given, receives R_phi R_chi R_omega, the turn from the frame of the
// cell (where the crystal faces are given) into the phi-axis frame.
void ubmtrx(const cryst::Vec3& cell, const cryst::Vec3& angles, float chi, float phi, float omega,
            cryst::Mat3& ub, cryst::Mat3* rot = nullptr);

// Results of angles().
inline constexpr int kAnglesOk = 0;
inline constexpr int kAnglesZeroDstar = 1;  // h gives no scattering vector: no direction, no angles
inline constexpr int kAnglesNoTheta = 2;    // d* lambda above 2: no real Bragg angle

// The setting of reflection h (reals) at azimuth psi (degrees) and wavelength lambda (A). m is UB
// transposed (as the run keeps it), rot the turn rot of ubmtrx. Out: d* (1/A), theta, phi, chi, omega
// (degrees), rays[0..2] the incident beam and rays[3..5] the diffracted beam reversed, unit vectors in
// the frame of the cell (see rayscom.h). With kAnglesZeroDstar only dstar (0) is set; with
// kAnglesNoTheta the setting angles are set, theta is 90 and the rays are zero.
int angles(const cryst::Vec3& h, float psi, float lambda, const cryst::Mat3& m, const cryst::Mat3& rot,
           float& dstar, float& theta, float& phi, float& chi, float& omega, float rays[6]);

// d = a (b c); d may be a.
void prodmmm(const cryst::Mat3& a, const cryst::Mat3& b, const cryst::Mat3& c, cryst::Mat3& d);
// Exchanges x and y.
void swap(float& x, float& y);
// m := m transposed.
void trnsp(cryst::Mat3& m);

}  // namespace screduce
