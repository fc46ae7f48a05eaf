// The symmetry look-ups of the peak search against plain versions written out here: mapchk2 against
// the stepwise search with its while loops, mapchk against all operators, centring vectors and the
// inversion applied one by one; on an asymmetric box with negative starts in each section order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "cryst/spacegroup_record.h"
#include "experiment_fixture.h"
#include "map_fixture.h"
#include "structure/maps/fmapfile.h"
#include "structure/veltan/veltan.h"

namespace {

using structure::a2002;
using structure::kNotInMap;

// The box of crystal-order start and count on a grid, stored in section order msect.
void set_box(std::array<int, 3> ndiv, std::array<int, 3> start, std::array<int, 3> count, int msect) {
  // ndiv, istart and npts go through to_storage and so follow the section order msect, while lbox,
  // ubox and fdiv stay in crystal order. nrho is the product of the first two stored counts.
  structure::A2002& g = a2002();
  g.ndiv = structure::to_storage(ndiv, msect);
  g.istart = structure::to_storage(start, msect);
  g.npts = structure::to_storage(count, msect);
  g.nrho = g.npts[0] * g.npts[1];
  for (int a = 0; a < 3; ++a) {
    g.lbox[a] = start[a];
    // ubox is inclusive: a start of -2 with 17 points gives lbox -2 and ubox 14.
    g.ubox[a] = start[a] + count[a] - 1;
    g.fdiv[a] = static_cast<float>(ndiv[a]);
  }
}

// A plain stored index: the storage offsets counted out.
int plain_index(const std::array<int, 3>& l, int msect) {
  const structure::A2002& g = a2002();
  // Offsets from the box's lower corner are reordered like npts and counted with the first stored
  // axis fastest. The result is 1-based, so the lower corner itself gives 1.
  std::array<int, 3> o = {l[0] - g.lbox[0], l[1] - g.lbox[1], l[2] - g.lbox[2]};
  o = structure::to_storage(o, msect);
  return o[0] + o[1] * g.npts[0] + o[2] * g.npts[0] * g.npts[1] + 1;
}

// One equivalent's grid point brought into the box with the while loops; false when outside.
bool plain_into_box(const std::array<float, 3>& q, std::array<int, 3>& l) {
  const structure::A2002& g = a2002();
  for (int a = 0; a < 3; ++a) {
    // Rounds to the nearest grid point, then moves by whole cells. With fdiv 24, lbox -2 and ubox
    // 14, q = 0.9 gives 22 and then -2, which is inside. q = 0.7 gives 17, then -7, then 17 again,
    // so the point is outside.
    l[a] = static_cast<int>(std::lround(q[a] * g.fdiv[a]));
    while (l[a] > g.ubox[a]) l[a] -= static_cast<int>(g.fdiv[a]);
    while (l[a] < g.lbox[a]) l[a] += static_cast<int>(g.fdiv[a]);
    // Still above ubox after the lower loop means no cell translate of this coordinate falls in
    // the box.
    if (l[a] > g.ubox[a]) return false;
  }
  return true;
}

// The image of p under operator k, centring vector c and sign sigma. Each component is row a of
// jrt's rotation part, plus its fourth column in twelfths, plus the centring vector, with sigma
// applied to the whole sum. All jrt and cen indices are 1-based.
std::array<float, 3> image(const cryst::Spgcomi& sg, int k, int c, int sigma, const std::array<float, 3>& p) {
  std::array<float, 3> q{};
  for (int a = 0; a < 3; ++a)
    q[a] = static_cast<float>(sigma) *
           (static_cast<float>(sg.jrt(a + 1, 1, k)) * p[0] + static_cast<float>(sg.jrt(a + 1, 2, k)) * p[1] +
            static_cast<float>(sg.jrt(a + 1, 3, k)) * p[2] + static_cast<float>(sg.jrt(a + 1, 4, k)) / 12.0f +
            sg.cen(a + 1, c));
  return q;
}

void plain_mapchk2(int& lsym, int i, int j, int k, int& iloc, int msect) {
  const cryst::Spgcomi& sg = cryst::spgcomi();
  const structure::A2002& g = a2002();
  const std::array<float, 3> p = {i / g.fdiv[0], j / g.fdiv[1], k / g.fdiv[2]};
  const int first = lsym;
  for (int n = 0; n < sg.nsym; ++n) {
    // The search starts at the caller's operator and wraps round: with nsym 4 and lsym 3 the order
    // is 3, 4, 1, 2. lsym is left at the operator that hit, so a following call starts there.
    lsym = (first - 1 + n) % sg.nsym + 1;
    for (int c = 1; c <= sg.ncv; ++c)
      for (int sigma : {1, -1}) {
        // Inverted images are tried only when ncent is 1.
        if (sigma < 0 && sg.ncent != 1) continue;
        std::array<int, 3> l{};
        if (plain_into_box(image(sg, lsym, c, sigma, p), l)) {
          // The first image that lands in the box wins, whatever its index.
          iloc = plain_index(l, msect);
          return;
        }
      }
  }
  // With no hit, lsym ends on the operator just before the first one tried.
  iloc = kNotInMap;
}

int plain_mapchk(int i, int j, int k, int msect) {
  const cryst::Spgcomi& sg = cryst::spgcomi();
  const structure::A2002& g = a2002();
  const std::array<float, 3> p = {i / g.fdiv[0], j / g.fdiv[1], k / g.fdiv[2]};
  // Every operator, centring vector and sign is tried, and the smallest stored index among images
  // in the box is kept.
  int best = kNotInMap;
  for (int n = 1; n <= sg.nsym; ++n)
    for (int c = 1; c <= sg.ncv; ++c)
      for (int sigma : {1, -1}) {
        if (sigma < 0 && sg.ncent != 1) continue;
        std::array<float, 3> q = image(sg, n, c, sigma, p);
        // Each image is reduced into [0, 1) before the box search, which plain_mapchk2 does not
        // do.
        for (float& v : q) v -= std::floor(v);
        std::array<int, 3> l{};
        if (plain_into_box(q, l)) best = std::min(best, plain_index(l, msect));
      }
  return best;
}

TEST(Mapchk, LookUpsAgreeWithPlainVersions) {
  struct Case {
    const char* symbol;
    std::array<int, 3> ndiv, start, count;
  } cases[] = {{"C 2/c", {24, 16, 20}, {-2, 0, -2}, {17, 9, 15}},
               {"F d -3 m", {24, 24, 24}, {-1, -2, 0}, {8, 9, 6}},
               {"P 21", {12, 10, 8}, {0, 0, 0}, {13, 4, 9}}};
  for (const Case& c : cases) {
    testsupport::ExperimentFile e(maptest::experiment(c.symbol, "", "", {}));
    cryst::symminp(e.unit(), 1, cryst::spgcomi(), cryst::spgchri());
    ASSERT_LE(cryst::spgcomi().naxis, 3) << c.symbol;
    for (int msect = 1; msect <= 3; ++msect) {
      set_box(c.ndiv, c.start, c.count, msect);
      int found = 0, missing = 0;
      // The scan reaches three points past every face, so points outside the box also go through
      // both searches.
      for (int i = c.start[0] - 3; i <= c.start[0] + c.count[0] + 2; ++i)
        for (int j = c.start[1] - 3; j <= c.start[1] + c.count[1] + 2; ++j)
          for (int k = c.start[2] - 3; k <= c.start[2] + c.count[2] + 2; ++k) {
            // The starting operator varies with the point. The added 100 keeps the operand
            // positive: the lowest sum here is -5 - 6 - 15 = -26.
            const int lsym0 = 1 + (i + 2 * j + 3 * k + 100) % cryst::spgcomi().nsym;
            int l1 = lsym0, l2 = lsym0, a = 0, b = 0;
            structure::mapchk2(l1, i, j, k, a, msect);
            plain_mapchk2(l2, i, j, k, b, msect);
            ASSERT_EQ(a, b) << c.symbol << " " << i << " " << j << " " << k;
            // The operator left behind must agree as well as the index.
            ASSERT_EQ(l1, l2);
            int m = 0;
            structure::mapchk(i, j, k, m, msect);
            ASSERT_EQ(m, plain_mapchk(i, j, k, msect)) << c.symbol << " " << i << " " << j << " " << k;
            (a == kNotInMap ? missing : found)++;
          }
      EXPECT_GT(found, 100) << c.symbol;
      // In P 21 the box holds y from 0 to 3 of 10 divisions, and the screw axis maps y to y + 5. A
      // point with y = 4 therefore has no image inside, so some points must be missing.
      if (std::string(c.symbol) == "P 21") {
        EXPECT_GT(missing, 0);
      }
    }
  }
}

}  // namespace
