// JOBRIN: lists the points of a powder histogram's profile file NAME.Pnn, either the whole profile into
// the listing, page by page, or chosen ranges of points on the terminal.
#pragma once

#include <string>

#include "powder/prffile/prffile.h"

namespace reports {

// The one-character code of a profile point: '.', 'B' (no reflection), else 'E' (excluded); the digit
// of the highest phase with a reflection peak on the point wins over both.
char point_code(int code);

// The position unit chosen from a histogram's type code (third character T, C or E); another
// character keeps the previous choice.
struct PositionUnit {
  std::string label = "     ";
  float divisor = 0;
  int decimals = 0;
};
void choose_unit(char kind, PositionUnit& unit);

void jobrin();

}  // namespace reports
