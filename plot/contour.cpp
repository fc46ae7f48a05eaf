#include "contour.h"

#include <algorithm>
#include <cstdlib>

#include "hardcopy.h"
#include "primitives.h"
#include "runtime/stop.h"

namespace plot {

int bitmap_words(int nx, int ny, int ncv) {
  const long long bits = 2LL * nx * ny * ncv;
  return static_cast<int>((bits - 1) / 32 + 1);
}

void gcntrfill0(std::span<std::uint32_t> bitmap, int n) {
  const int words = (n - 1) / 32 + 1;
  std::fill_n(bitmap.begin(), std::min<std::size_t>(bitmap.size(), static_cast<std::size_t>(words)), 0u);
}

float gcntriget(std::span<const std::uint32_t> bitmap, int n) {
  return (bitmap[static_cast<std::size_t>(n / 32)] >> (n % 32)) & 1u ? 1.0f : 0.0f;
}

void gcntrmark1(std::span<std::uint32_t> bitmap, int n) {
  bitmap[static_cast<std::size_t>(n / 32)] |= 1u << (n % 32);
}

void gcntrdrcnt(float x, float y, int iflag, int icv) {
  const int c = iflag % 10;
  if (c == 2 || c == 3 || c == 6) {
    psflush();
    gmova2(x, y);
  } else if (c == 1 || c == 4 || c == 5) {
    glstyle(iflag > 9 ? 4 : 1, 0, icv);
    glina2(x, y);
  }
}

void gcontr(std::span<const float> z, int nrz, int nx, int ny, std::span<const float> cv, int ncv, float zmax,
            std::span<std::uint32_t> bitmap) {
  trace_contours(z, nrz, nx, ny, cv, ncv, zmax, bitmap, [](float x, float y, int iflag, int icv) {
    gcntrdrcnt(x, y, iflag, icv);
    const int c = iflag % 10;
    if (c == 4 || c == 5) psflush();
  });
}

// The published routine, statement for statement: its labels are kept as goto targets so that the
// order of the search and of the vertices is exactly the published one.
void trace_contours(std::span<const float> z, int nrz, int nx, int ny, std::span<const float> cv, int ncv,
                    float zmax, std::span<std::uint32_t> bitmap, const ContourVertex& vertex) {
  vertex(0.0f, 0.0f, 6, 0);
  if (nx < 2 || ny < 2 || ncv < 1) return;
  if (static_cast<long long>(bitmap.size()) < bitmap_words(nx, ny, ncv) ||
      static_cast<long long>(z.size()) < static_cast<long long>(ny - 1) * nrz + nx || nrz < nx) {
    runtime::stop("GCONTR: the grid or the bit map is too small", runtime::kStopFailed);
  }
  auto Z = [&](int i, int j) { return z[static_cast<std::size_t>((j - 1) * nrz + i - 1)]; };
  auto bit = [&](int icv, int i, int j, int l) { return 2 * (nx * (ny * (icv - 1) + j - 1) + i - 1) + l; };

  const int l1[4] = {nx, ny, -1, -1};
  int l2[4] = {0, 0, 0, 0};  // imax, jmax, -imin, -jmin
  int ij[2] = {1, 1};        // i, j
  int& i = ij[0];
  int& j = ij[1];
  constexpr int i1[2] = {1, 0};
  constexpr int i2[2] = {1, -1};
  constexpr int i3[6] = {1, 0, 0, 1, 1, 0};
  float xint[4] = {0, 0, 0, 0};
  float xy[2] = {0, 0};
  const float dmax = zmax;

  int icur = 1, jcur = 1;
  gcntrfill0(bitmap, 2 * nx * ny * ncv);
  int ibkey = 0;
  int idir = 0, nxidir = 0, k = 0, l = 0, ii = 0, jj = 0, ix = 0, icv = 0;
  int iedge = 0, iflag = 0, ni = 0, ks = 0, ks1 = 0;
  float z1 = 0, z2 = 0, cval = 0;
  bool following = false;  // the computed jump after the boundary test: 100 (search) or 280 (following)

  // Search along a rectangular spiral for a grid edge whose end points are not missing, that has no
  // mark, and that one contour level crosses. Boundary edges first, then interior ones.
L10:
  i = icur;
  j = jcur;
L20:
  l2[0] = i;
  l2[2] = -i;
  l2[1] = j;
  l2[3] = -j;
  idir = 0;
  // Direction 0 is +i, 1 is +j, 2 is -i, 3 is -j.
L30:
  nxidir = idir + 1;
  k = nxidir;
  if (nxidir > 3) nxidir = 0;
L40:
  i = std::abs(i);
  j = std::abs(j);
  if (Z(i, j) > dmax) goto L140;
  l = 1;
  // l = 1: the edge toward i + 1; l = 2: toward j + 1.
L50:
  if (ij[l - 1] >= l1[l - 1]) goto L130;
  ii = i + i1[l - 1];
  jj = j + i1[2 - l];
  if (Z(ii, jj) > dmax) goto L130;
  following = false;
  // Boundary test: ix = 0 inside, 1 when the cell below (left of) the edge is missing, 2 when the one
  // above (right of) it is, 3 when both are.
L60:
  ix = 1;
  if (ij[2 - l] == 1) goto L80;
  ii = i - i1[2 - l];
  jj = j - i1[l - 1];
  if (Z(ii, jj) > dmax) goto L70;
  ii = i + i2[l - 1];
  jj = j + i2[2 - l];
  if (Z(ii, jj) <= dmax) ix = 0;
L70:
  if (ij[2 - l] >= l1[2 - l]) goto L90;
L80:
  ii = i + i1[2 - l];
  jj = j + i1[l - 1];
  if (Z(ii, jj) > dmax) goto L90;
  if (Z(i + 1, j + 1) <= dmax) {
    if (following) goto L280;
    goto L100;
  }
L90:
  ix = ix + 2;
  if (following) goto L280;
L100:
  if (ix == 3) goto L130;
  if (ix + ibkey == 0) goto L130;
  // Is the edge crossed by a level?
  ii = i + i1[l - 1];
  jj = j + i1[2 - l];
  z1 = Z(i, j);
  z2 = Z(ii, jj);
  for (icv = 1; icv <= ncv; ++icv) {
    if (gcntriget(bitmap, bit(icv, i, j, l)) != 0.0f) continue;
    if (cv[static_cast<std::size_t>(icv - 1)] > std::min(z1, z2) &&
        cv[static_cast<std::size_t>(icv - 1)] <= std::max(z1, z2)) {
      goto L190;
    }
    gcntrmark1(bitmap, bit(icv, i, j, l));
  }
L130:
  l = l + 1;
  if (l <= 2) goto L50;
L140:
  l = idir % 2 + 1;
  ij[l - 1] = l1[k - 1] >= 0 ? std::abs(ij[l - 1]) : -std::abs(ij[l - 1]);
  // Continue the spiral.
L150:
  if (ij[l - 1] >= l1[k - 1]) goto L170;
  ij[l - 1] = ij[l - 1] + 1;
  if (ij[l - 1] > l2[k - 1]) goto L160;
  goto L40;
L160:
  l2[k - 1] = ij[l - 1];
  idir = nxidir;
  goto L30;
L170:
  if (idir == nxidir) goto L180;
  nxidir = nxidir + 1;
  ij[l - 1] = l1[k - 1];
  k = nxidir;
  l = 3 - l;
  ij[l - 1] = l2[k - 1];
  if (nxidir > 3) nxidir = 0;
  goto L150;
L180:
  if (ibkey != 0) return;
  ibkey = 1;
  goto L10;

  // An edge crossed by level icv: follow the contour until it reaches a boundary or closes.
L190:
  iedge = l;
  cval = cv[static_cast<std::size_t>(icv - 1)];
  if (ix != 1) iedge = iedge + 2;
  iflag = 2 + ibkey;
  xint[iedge - 1] = (cval - z1) / (z2 - z1);
L200:
  xy[l - 1] = static_cast<float>(ij[l - 1]) + xint[iedge - 1];
  xy[2 - l] = static_cast<float>(ij[2 - l]);
  gcntrmark1(bitmap, bit(icv, i, j, l));
  vertex(xy[0] - 1.0f, xy[1] - 1.0f, cval <= 0.0f ? iflag + 10 : iflag, icv);
  if (iflag < 4) goto L210;
  icur = i;
  jcur = j;
  goto L20;

  // Continue the contour through the cell whose lower left node is (i, j). Its edges are numbered
  // clockwise from the bottom: 1 bottom, 2 left, 3 top, 4 right; xint holds the crossing on each edge as
  // the fraction from its lower-numbered node.
L210:
  ni = 1;
  if (iedge >= 3) {
    i = i - i3[iedge - 1];
    j = j - i3[iedge + 1];
  }
  for (ks = 1; ks <= 4; ++ks) {
    if (ks == iedge) continue;
    switch (ks) {
      case 1:
        z1 = Z(i, j);
        z2 = Z(i + 1, j);
        break;
      case 2:
        z1 = Z(i, j);
        z2 = Z(i, j + 1);
        break;
      case 3:
        z1 = Z(i, j + 1);
        z2 = Z(i + 1, j + 1);
        break;
      default:
        z1 = Z(i + 1, j);
        z2 = Z(i + 1, j + 1);
        break;
    }
    if (cval <= std::min(z1, z2)) continue;
    if (cval > std::max(z1, z2)) continue;
    xint[ks - 1] = (cval - z1) / (z2 - z1);
    ni = ni + 1;
    ks1 = ks;
  }
  if (ni == 2) {
    ks = ks1;
  } else {
    // The contour crosses all four edges: take top-to-left and bottom-to-right when the crossing on the
    // top edge lies before the one on the bottom edge, else the other pair, so that the result does not
    // depend on the direction of the axes and the contour never crosses itself inside a cell.
    ks = 5 - iedge;
    if (!(xint[2] < xint[0])) {
      ks = 3 - iedge;
      if (ks <= 0) ks = ks + 4;
    }
  }
  // Does the contour close, or run into a boundary, at edge ks?
  l = ks;
  iflag = 1;
  following = true;
  if (ks >= 3) {
    i = i + i3[ks - 1];
    j = j + i3[ks + 1];
    l = ks - 2;
  }
  if (gcntriget(bitmap, bit(icv, i, j, l)) == 0.0f) goto L60;
  iflag = 5;
  goto L290;
L280:
  if (ix != 0) iflag = 4;
L290:
  iedge = ks + 2;
  if (iedge > 4) iedge = iedge - 4;
  xint[iedge - 1] = xint[ks - 1];
  goto L200;
}

}  // namespace plot
