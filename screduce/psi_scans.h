// Psi-scan absorption correction: the tables of the measured azimuthal scans (built once at start-up
// from the settings histogram's records) and the correction factor of a reflection interpolated from
// them.
#pragma once

#include <array>

#include "cryst/matrix.h"

namespace screduce {

inline constexpr int kMaxPsiScans = 9;
inline constexpr int kMaxPsiPoints = 73;
inline constexpr int kMaxPsiValuesPerRecord = 9;

struct PsiScan {
  int n = 0;            // points
  cryst::Vec3 h{};      // the scanned reflection
  float theta = 0;      // its Bragg angle, degrees
  std::array<float, kMaxPsiPoints> psi{};   // azimuth of each point
  std::array<float, kMaxPsiPoints> phi{};   // phi setting of each point, increasing
  std::array<float, kMaxPsiPoints> corr{};  // correction, 1 / scanned intensity
};

struct PsiTables {
  int nscan = 0;
  std::array<PsiScan, kMaxPsiScans> scan{};
};

// Reads the scans of histogram ihst ("HST nn NPSIS", " NPSIn", "PSIINT", "PSIAnn", "PSIVnn"), sets the
// phi and theta of every point at wavelength lambda (ubt is UB transposed, rot the turn of the
// orientation), orders and unwraps the phis and lists the tables on the listing unit. Tables that cannot
// be interpolated (too many scans, points or values per record, a zero intensity, two neighbouring
// points at the same phi, a scan reflection without a Bragg angle) stop the run with a message.
void psi_tables(int iuexp, int ilst, int ihst, float lambda, const cryst::Mat3& ubt, const cryst::Mat3& rot,
                PsiTables& t);

// The correction of one scan at phi; phi is first brought into the scan's range (+360 below its first
// point, then -360 above its last) and keeps that value.
float psi_scan_correction(const PsiScan& s, float& phi);

// The correction of a reflection at Bragg angle theta and phi: the scan at or beyond the end of the
// theta range alone, else linear in theta between the two scans around it. phi as in
// psi_scan_correction.
float psi_factor(const PsiTables& t, float theta, float& phi);

}  // namespace screduce
