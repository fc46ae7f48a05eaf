/*
 * Scales, solves and unscales packed normal equations. matscl picks e so that e_i a_ii e_i = 1,
 * matuscl applies the same e again to map solution and inverse back, and lsss factors with
 * diagonal pivoting, solves, optionally inverts and undoes its exchanges, so results come back in
 * the caller's parameter order.
 */
#include "cryst/lsq.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "runtime/fio.h"

namespace cryst {

namespace {

// Position (from 0) of element (i, j) of a packed matrix; full storage for w = 0.
int packed_index(int n, int w, int i, int j) {
  // Only the upper triangle is stored, so (j, i) reads (i, j). For n = 3, full storage puts (1,1),
  // (1,3), (2,2), (3,3) at 0, 2, 3, 5; with w = 1, column j takes slots 2j - 2 and 2j - 1, its
  // diagonal last.
  if (i > j) std::swap(i, j);
  if (w == 0) return j + (i - 1) * (2 * n - i) / 2 - 1;
  return j * (w + 1) - (j - i) - 1;
}

// The last column stored in row i.
int row_end(int n, int w, int i) {
  return w == 0 ? n : std::min(n, i + w);
}

void scale(int n, int w, std::span<const float> e, std::span<float> a, std::span<float> v) {
  for (int i = 1; i <= n; ++i) {
    v[i - 1] *= e[i - 1];
    for (int j = i; j <= row_end(n, w, i); ++j) {
      float& x = a[packed_index(n, w, i, j)];
      x = e[i - 1] * x * e[j - 1];
    }
  }
}

}  // namespace

void matscl(int n, int w, float f, std::span<float> a, std::span<float> v, std::span<float> e) {
  for (int i = 1; i <= n; ++i) {
    float& d = a[packed_index(n, w, i, i)];
    if (d > 0.0f) {
      d *= f;
      // With d already multiplied by f, e = 1/sqrt(d) turns the diagonal into 1: d = 4 gives e =
      // 0.5.
      e[i - 1] = 1.0f / std::sqrt(d);
    } else {
      e[i - 1] = 0.0f;
    }
  }
  scale(n, w, e, a, v);
}

void matuscl(int n, int w, float f, std::span<const float> e, std::span<float> a, std::span<float> v) {
  // With A' = E A E and v' = E v, solving A' y = v' gives x = E y, and E times the inverse of A'
  // times E is the inverse of A, so one scaling maps both back.
  scale(n, w, e, a, v);
  for (int i = 1; i <= n; ++i) a[packed_index(n, w, i, i)] *= f;
}

void lsss(int n, std::span<float> a, std::span<float> v, float& lndet, std::span<int> ic, int inverse,
          std::span<float> q, int unit) {
  auto at = [&](int i, int j) -> float& { return a[packed_index(n, 0, i, j)]; };
  // Exchanges rows and columns r and s of the symmetric matrix, and entries r and s of v.
  auto exchange = [&](int r, int s) {
    std::swap(at(r, r), at(s, s));
    for (int k = 1; k <= n; ++k)
      if (k != r && k != s) std::swap(at(r, k), at(s, k));
    std::swap(v[r - 1], v[s - 1]);
  };
  for (int k = 1; k < n; ++k) ic[k] = 0;
  ic[0] = 0;
  lndet = 0.0f;
  float eps = 0.0f;
  int first_singular = 0;  // first singular position, 0 when none
  bool any_diagonal = false;
  for (int i = 1; i <= n; ++i)
    if (at(i, i) != 0.0f) any_diagonal = true;
  if (!any_diagonal) {
    first_singular = 1;
  } else {
    const int terms = n * (n + 1) / 2;
    float sum = 0.0f;
    for (int k = 0; k < terms; ++k) sum += std::fabs(a[k]);
    eps = 1.0e-12f * sum / static_cast<float>(terms);
    // Pivot rows stay unnormalised and only the upper triangle is updated, so row p ends as row p
    // of U, with A = U^T D^-1 U for D the pivots.
    for (int p = 1; p <= n - 1 && first_singular == 0; ++p) {
      int r = p;
      for (int i = p + 1; i <= n; ++i)
        if (at(i, i) > at(r, r)) r = i;
      if (!(at(r, r) > eps)) {
        first_singular = p;
        break;
      }
      if (r != p) {
        exchange(p, r);
        ic[p] = r;
      }
      for (int i = p + 1; i <= n; ++i) {
        const float factor = at(p, i) / at(p, p);
        for (int k = i; k <= n; ++k) at(i, k) -= factor * at(p, k);
        v[i - 1] -= factor * v[p - 1];
      }
    }
    if (first_singular == 0 && !(at(n, n) > eps)) first_singular = n;
  }
  int last = n;  // last non-singular row
  if (first_singular != 0) {
    const int singular = n - first_singular + 1;
    if (unit != 8)
      runtime::write_unit(runtime::kUnitOut, "(/,I5,' Columns of the ',I5,' Column matrix are 0.0')",
                          {singular, n});
    if (unit > 0)
      runtime::write_unit(unit, "(/,I5,' Columns of the ',I5,' Column matrix are 0.0')", {singular, n});
    ic[0] = singular;
    for (int i = first_singular; i <= n; ++i) {
      v[i - 1] = 0.0f;
      // Entry i + 1 records the exchange for position i, which was never made.
      if (i < n) ic[i] = 0;
    }
    last = first_singular - 1;
  }
  // Back substitution divides by the unnormalised pivot; singular positions already hold 0 and add
  // nothing to the sums.
  for (int i = last; i >= 1; --i) {
    const float x = at(i, i);
    if (x > 0.0f) {
      double y = v[i - 1];
      for (int j = i + 1; j <= n; ++j) y -= static_cast<double>(at(i, j)) * v[j - 1];
      v[i - 1] = static_cast<float>(y) / x;
      lndet += std::log(x);
    }
  }
  if (inverse != 0) {
    for (int j = 1; j <= n; ++j) {
      // Row j becomes the unit factor's row with its off-diagonals negated; q_j = 1/sqrt(pivot),
      // or 0 for a singular pivot, which later zeroes that row and column of the inverse.
      q[j - 1] = at(j, j) > eps ? 1.0f / at(j, j) : 0.0f;
      at(j, j) = 1.0f;
      for (int k = j + 1; k <= n; ++k) at(j, k) = -q[j - 1] * at(j, k);
      q[j - 1] = std::sqrt(q[j - 1]);
    }
    // Turns the negated factor into the inverse of the unit upper factor.
    for (int c = 3; c <= n; ++c)
      for (int h = 1; h <= c - 2; ++h)
        for (int k = c; k <= n; ++k) at(h, k) += at(h, c - 1) * at(c - 1, k);
    for (int p = 1; p <= n; ++p)
      for (int k = p; k <= n; ++k) at(p, k) = q[k - 1] * at(p, k);
    // After column scaling by q the inverse is W W^T; row p of it reads only rows p and later of
    // W, so it is gathered in q and written back whole.
    for (int p = 1; p <= n; ++p) {
      for (int l = p; l <= n; ++l) {
        double y = 0.0;
        for (int k = l; k <= n; ++k) y += static_cast<double>(at(p, k)) * at(l, k);
        q[l - 1] = static_cast<float>(y);
      }
      for (int l = p; l <= n; ++l) at(p, l) = q[l - 1];
    }
  }
  // Exchanges are undone in reverse order, in the solution and the inverse alike.
  for (int k = n; k >= 2; --k)
    if (ic[k - 1] != 0) exchange(k - 1, ic[k - 1]);
}

}  // namespace cryst
