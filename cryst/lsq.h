// The packed least-squares solver: normal equations N x = v for n parameters are scaled to a unit
// diagonal (matscl), solved by Gaussian elimination with diagonal pivoting, with the inverse formed for
// the standard uncertainties (lsss), and unscaled again (matuscl).
//
// Full storage (band width 0) packs the upper triangle of N row by row: element (i, j), i <= j, at
// position j + (i - 1)(2n - i)/2 (from 1). Band storage (width w > 0, matscl and matuscl only) keeps
// w + 1 reals per column, element (i, j) at j (w + 1) - (j - i).
//
// Parameters whose pivots vanish are not errors: they are reported, get zero shifts and zero rows and
// columns in the inverse, and ic[0] tells how many there were.
#pragma once

#include <span>

namespace cryst {

// Scales a to unit diagonal (a non-positive diagonal gets scale 0, which clears its row and column);
// each positive diagonal is first multiplied by f. e receives the scale factors; v is scaled too.
void matscl(int n, int w, float f, std::span<float> a, std::span<float> v, std::span<float> e);

// Solves the full packed system a x = v in place (v becomes the solution); lndet receives the sum of the
// logarithms of the usable pivots; ic the interchange record (ic[0] the number of singular columns,
// ic[k] the row exchanged with row k when the pivot of position k was chosen, 0 for none). With inverse
// nonzero a becomes the inverse. q is work space of n reals. A singular matrix is reported on standard
// output (unless unit is 8) and on unit when it is above 0.
void lsss(int n, std::span<float> a, std::span<float> v, float& lndet, std::span<int> ic, int inverse,
          std::span<float> q, int unit);

// Undoes the scaling of matscl on the solution v and the matrix a (its diagonal then multiplied by f).
void matuscl(int n, int w, float f, std::span<const float> e, std::span<float> a, std::span<float> v);

}  // namespace cryst
