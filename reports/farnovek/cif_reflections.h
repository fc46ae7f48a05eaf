// The reflection list at the end of a histogram's CIF block, and its summary items.
#pragma once

#include <string_view>

namespace reports {

// Lists the reflections of histogram ihst (type htype) from its reflection file: powder reflections
// whose profile fraction exceeds 0.5, every single-crystal reflection; neutron time-of-flight powder
// histograms last to first. lam2 (second wavelength, powder) adds a wavelength-id column when not 0.
// A list without rows writes no loop; the summary items follow in any case.
void wrreflist(int iuexp, int iucif, int ihst, std::string_view htype, float lam2);

}  // namespace reports
