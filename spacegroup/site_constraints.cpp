/*
 * Turns the site symmetry that cryst::sytsym finds for a position into constraints on refinable
 * parameters, and combines the moment constraints of a site's equivalent operations. pxucs first
 * sets slot 0 to index 1 with multiplier 1 and fixes everything else. When isym lies in the site
 * table, it copies that symmetry's coordinate class into slots 1-3 and its U class into slots 4-9.
 * magcs starts with three free, independent moment components and narrows them by the class that
 * moment_class gives for each operation listed in idup.
 */
#include "spacegroup/site_constraints.h"

namespace spacegroup {

void pxucs(const cryst::Vec3& x, int ncent, int nsym, const cryst::OperatorTable& jrt, int ncv,
           const cryst::CentringVectors& cen, int laue, int& mult, ParamIndices& ind, ParamValues& val,
           std::string& symbol, int& isym, cryst::SiteOperations& idup) {
  cryst::sytsym(x, ncent, nsym, jrt, ncv, cen, laue, mult, isym, idup, symbol);
  // Every slot is cleared first, so a failed lookup returns all parameters fixed and nothing from
  // an earlier call survives.
  ind.fill(0);
  val.fill(0.0f);
  ind[0] = 1;
  val[0] = 1.0f;
  // A set of operations not in the site table leaves every parameter fixed: the message of sytsym
  // has said why.
  if (isym < 1 || isym > cryst::kSiteSymmetries) return;
  const cryst::SiteSymmetry& site = cryst::site_symmetry(isym);
  const cryst::CoordinateClass& xyz = cryst::coordinate_class(site.coordinate_class);
  for (int i = 0; i < 3; ++i) {
    ind[1 + i] = xyz[i].param;
    val[1 + i] = xyz[i].factor;
  }
  const cryst::UClass& u = cryst::u_class(site.u_class);
  for (int i = 0; i < 6; ++i) {
    ind[4 + i] = u[i].param;
    val[4 + i] = u[i].factor;
  }
}

SiteConstraints pxucs(const cryst::Vec3& x, int ncent, int nsym, const cryst::OperatorTable& jrt, int ncv,
                      const cryst::CentringVectors& cen, int laue) {
  SiteConstraints s;
  pxucs(x, ncent, nsym, jrt, ncv, cen, laue, s.mult, s.ind, s.val, s.symbol, s.isym, s.idup);
  return s;
}

int moment_class(int pointop, float sign) {
  if (pointop < 1 || pointop > cryst::kPointOperators) return 0;
  const cryst::SiteSymmetry& site = cryst::site_symmetry(cryst::site_pointer(pointop));
  const int c = sign > 0.0f ? site.moment_class : site.moment_class_flipped;
  return c >= 1 ? c : 1;  // no class: the moment vanishes
}

void magcs(const cryst::SiteOperations& idup, std::span<const float> opmult, std::span<const int> opnum,
           std::array<int, 3>& ind, std::array<float, 3>& mul) {
  ind = {1, 2, 3};
  mul = {1.0f, 1.0f, 1.0f};
  // Slot 49 of idup holds the number of listed operations; the operations themselves are read from
  // slot 0 on, and the loop begins with the second one.
  const int count = idup[49];
  for (int k = 2; k <= count; ++k) {
    const int e = idup[k - 1];
    // An equivalent number outside either span is skipped rather than read past the end.
    if (e < 1 || e > static_cast<int>(opmult.size()) || e > static_cast<int>(opnum.size())) continue;
    const int cls = moment_class(opnum[e - 1], opmult[e - 1]);
    if (cls == 0) continue;
    const cryst::CoordinateClass& c = cryst::coordinate_class(cls);
    for (int j = 0; j < 3; ++j) {
      const int t = c[j].param;
      const float m = c[j].factor;
      if (t == 0 && ind[j] != 0) {
        // The free variable of this component goes, with every component tied to it.
        const int gone = ind[j];
        // When x is fixed in {1,2,3}, the result is {0,1,2}: the removed variable's components
        // become 0 and higher indices move down, so free variables stay numbered from 1 without
        // gaps.
        for (int i = 0; i < 3; ++i) {
          if (ind[i] == gone) {
            ind[i] = 0;
            mul[i] = 0.0f;
          } else if (ind[i] > gone) {
            --ind[i];
          }
        }
      } else if (ind[j] == t && mul[j] != m) {
        mul[j] = m;
      } else if (ind[j] > t) {
        ind[j] = t;
        if (mul[j] == 1.0f) mul[j] = m;
      }
    }
  }
}

}  // namespace spacegroup
