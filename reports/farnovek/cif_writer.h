// FARNOVEK: the CIF file NAME.cif of an experiment: the publication block, the overall block, a block
// per phase, a block per powder or single-crystal histogram with its reflection list, and the last
// line. The file is written beside the old one and renamed into place at the end, so that a run that
// stops early leaves the previous file whole.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "reports/farnovek/cif_dates.h"

namespace reports {

// The program: start-up, banner, the diffractometer names asked for, the blocks, the stop text.
void farnovek();

// The publication block "data_" + name + "_publ".
void headblock(int iucif, int iuexp, const std::string& name, const CifDates& date);
// The audit items.
void wraudit(int iucif, const CifDates& date);
// The overall block "data_" + name + "_overall": shifts, goodness of fit, restraints, R factors.
void overall(int iuexp, int iucif, const std::string& name, bool powder, std::span<const std::string> htype, int nhst);

}  // namespace reports
