// The CIF data block of one phase: name, cell with su, crystal system, space group and its operators,
// atom sites, anisotropic displacement parameters and the atom-type contents of the cell.
#pragma once

#include <string>
#include <vector>

#include "cryst/matrix.h"
#include "reports/farnovek/cif_dates.h"
#include "runtime/records/keys.h"

namespace reports {

// Reciprocal cell from lengths and angles (above 1: degrees, else cosines): reciprocal lengths rabc,
// reciprocal angles rang in degrees, and the matrix b (by columns (a*,0,0), (b* cos g*, b* sin g*, 0),
// (c* cos b*, -c* sin b* cos a, 1/c)).
void bmatrx(const cryst::Vec3& abc, const cryst::Vec3& ang, cryst::Mat3& b, cryst::Vec3& rabc, cryst::Vec3& rang);

// Writes the block "data_" + name + "_phase_" + iphas. The covariance file is read on the first call
// that finds it (messages on the terminal iterm); without it the values are written without su.
void writephase(int iucif, int iuexp, int iterm, int iphas, const runtime::PhaseFlags& nphas,
                const std::string& name, const CifDates& date);

// The crystal system of Laue class 1..14, lower case.
std::string crystal_system(int laue);

// The symmetry operators of the space group in spgcomi as x,y,z texts, in the block's order.
std::vector<std::string> operator_texts();

}  // namespace reports
