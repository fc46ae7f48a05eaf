/*
 * Searches a map for its highest peaks, or for its deepest ones when the minimum height is
 * negative. veltan gathers the run's settings into the shared Veltdt block from the terminal and
 * the experiment file. veltr then reads every map section into one float array, fills the shared
 * A2002 grid block, and scans each grid point for a local maximum above the threshold. mapchk2 and
 * mapchk find a point's symmetry equivalents inside the stored box through into_box and
 * stored_index, and sort1r orders the peak table by height. A2002 must be filled before any of
 * these look-ups is made.
 */
#include "structure/veltan/veltan.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "cryst/cell.h"
#include "cryst/magsym.h"
#include "cryst/spacegroup_record.h"
#include "runtime/dialogue/dialogue.h"
#include "runtime/fio.h"
#include "runtime/records/keyed_store.h"
#include "runtime/records/keys.h"
#include "runtime/dialogue/listing.h"
#include "runtime/memory.h"
#include "runtime/startup.h"
#include "runtime/stop.h"
#include "runtime/files/system.h"
#include "runtime/timing.h"
#include "runtime/files/units.h"
#include "structure/maps/fmapfile.h"
#include "structure/veltan/peakfit.h"

namespace structure {

// A function-local static, so every caller in the run shares one block, built on first use.
Veltdt& veltdt() {
  static Veltdt block;
  return block;
}

A2002& a2002() {
  static A2002 block;
  return block;
}

namespace {

// Nearest integer, halves away from zero.
int nint(float v) {
  return static_cast<int>(std::lround(v));
}

// l brought into the box along axis a by whole cell steps; false when it falls in the gap.
bool into_box(int& l, int a) {
  // fdiv[a] must be positive, or the step count divides by zero.
  const A2002& g = a2002();
  const int n = static_cast<int>(g.fdiv[a]);
  // Whole cell steps are taken down to at most ubox, then up to at least lbox. With lbox 0, ubox 9
  // and n 20, l = 25 becomes 5 (inside), but l = 15 becomes -5 and then 15, which is past ubox, so
  // it lies in the gap.
  if (l > g.ubox[a]) l -= ((l - g.ubox[a] + n - 1) / n) * n;
  if (l < g.lbox[a]) l += ((g.lbox[a] - l + n - 1) / n) * n;
  return l <= g.ubox[a];
}

// Writes on the listing (counting n lines there) and on the terminal when that is another unit.
void both(int iulist, int iterm, int n, std::string_view format,
          std::initializer_list<runtime::OutItem> items) {
  int newpage = 0;
  // Lines are counted only when the listing is a separate unit.
  if (iulist != iterm) runtime::lncount(iulist, n, newpage);
  runtime::write_unit(iulist, format, items);
  if (iulist != iterm) runtime::write_unit(iterm, format, items);
}

}  // namespace

int stored_index(int i, int j, int k, int msect) {
  const A2002& g = a2002();
  const std::array<int, 3> o =
      to_storage(std::array<int, 3>{i - g.lbox[0], j - g.lbox[1], k - g.lbox[2]}, msect);
  // The offsets are measured from lbox and put in storage order by to_storage. The result is
  // 1-based, with nrho values per section.
  return o[0] + o[1] * g.npts[0] + o[2] * g.nrho + 1;
}

void mapchk2(int& lsym, int i, int j, int k, int& iloc, int msect) {
  const cryst::Spgcomi& sg = cryst::spgcomi();
  const A2002& g = a2002();
  const cryst::Vec3 p = {static_cast<float>(i) / g.fdiv[0], static_cast<float>(j) / g.fdiv[1],
                         static_cast<float>(k) / g.fdiv[2]};
  // Stays kNotInMap when no operator, centring vector or inversion puts the point inside the box.
  iloc = kNotInMap;
  const int nsym = std::max(1, sg.nsym);
  const int ncv = std::max(1, sg.ncv);
  // An out-of-range start falls back to operator 1. On return lsym holds the operator that
  // succeeded, so the next call for a neighbouring point tries it first.
  if (lsym < 1 || lsym > nsym) lsym = 1;
  const int first = lsym;
  for (int kk = 0; kk < nsym; ++kk) {
    // Operators are tried cyclically from first. With nsym 4 and first 3, the order is 3, 4, 1, 2.
    lsym = (first - 1 + kk) % nsym + 1;
    for (int c = 1; c <= ncv; ++c)
      for (int sigma = 1; sigma >= -1; sigma -= 2) {
        // The inverted copy (sigma -1) is tried only when ncent is 1.
        if (sigma < 0 && sg.ncent != 1) break;
        std::array<int, 3> l{};
        bool inside = true;
        for (int a = 0; a < 3 && inside; ++a) {
          // Columns 1 to 3 of jrt form the rotation. Column 4 is a translation taken in twelfths,
          // and the centring vector is added on top.
          const float q = static_cast<float>(sigma) *
                          (static_cast<float>(sg.jrt(a + 1, 1, lsym)) * p[0] +
                           static_cast<float>(sg.jrt(a + 1, 2, lsym)) * p[1] +
                           static_cast<float>(sg.jrt(a + 1, 3, lsym)) * p[2] +
                           static_cast<float>(sg.jrt(a + 1, 4, lsym)) / 12.0f + sg.cen(a + 1, c));
          l[a] = nint(q * g.fdiv[a]);
          inside = into_box(l[a], a);
        }
        if (inside) {
          iloc = stored_index(l[0], l[1], l[2], msect);
          return;
        }
      }
  }
}

// Unlike mapchk2, this checks every equivalent and never returns early, so its result does not
// depend on the order in which operators are tried.
void mapchk(int i, int j, int k, int& iloc, int msect) {
  const cryst::Spgcomi& sg = cryst::spgcomi();
  const A2002& g = a2002();
  const cryst::Vec3 p = {static_cast<float>(i) / g.fdiv[0], static_cast<float>(j) / g.fdiv[1],
                         static_cast<float>(k) / g.fdiv[2]};
  int neq = 0;
  cryst::PositionList xeq{};
  cryst::CodeList iop{};
  cryst::genatm(p, sg.ncent, sg.nsym, sg.jrt, sg.ncv, sg.cen, neq, xeq, iop);
  iloc = kNotInMap;
  for (int e = 0; e < neq; ++e) {
    cryst::Vec3 x = xeq[static_cast<std::size_t>(e)];
    cryst::sgcell(x);
    std::array<int, 3> l{};
    bool inside = true;
    for (int a = 0; a < 3 && inside; ++a) {
      l[a] = nint(x[a] * g.fdiv[a]);
      inside = into_box(l[a], a);
    }
    // kNotInMap is larger than any stored index, so min keeps it only when no equivalent lands
    // inside the box.
    if (inside) iloc = std::min(iloc, stored_index(l[0], l[1], l[2], msect));
  }
}

// Shell sort on an index held as floats in work[0..n-1]. key itself is left untouched until the
// final rearrangement.
void sort1r(int n, int ncomp, std::span<float> key, std::span<float> work,
            std::initializer_list<std::span<float>> comps) {
  auto idx = [&](int k) { return static_cast<int>(work[static_cast<std::size_t>(k - 1)]); };
  for (int i = 1; i <= n; ++i) work[static_cast<std::size_t>(i - 1)] = static_cast<float>(i);
  // Key a follows key b when a > b, or when they are equal and not negative.
  auto follows = [&](float a, float b) { return a > b || (a == b && a >= 0); };
  // The gaps shrink by m = (m/d)*2 + 1, with d dropping to 4 once m is 15 or less. For n 100 the
  // gaps are 25, 7, 3 and 1, and the last pass with gap 1 is a plain insertion sort.
  int m = n, d = 8;
  for (;;) {
    if (m <= 15) d = 4;
    if (m <= 1) break;
    m = (m / d) * 2 + 1;
    for (int l = 1; l <= n - m; ++l) {
      int k = l;
      while (
          follows(key[static_cast<std::size_t>(idx(k) - 1)], key[static_cast<std::size_t>(idx(k + m) - 1)])) {
        std::swap(work[static_cast<std::size_t>(k - 1)], work[static_cast<std::size_t>(k + m - 1)]);
        k -= m;
        if (k <= 0) break;
      }
    }
  }
  // A negative ncomp leaves only the index in work and does not reorder key.
  if (ncomp < 0) return;
  // The second half of work is used as the buffer, so the index in the first half survives while
  // each array is rearranged. This is why work needs 2n places.
  auto rearrange = [&](std::span<float> a) {
    for (int i = 1; i <= n; ++i)
      work[static_cast<std::size_t>(n + i - 1)] = a[static_cast<std::size_t>(idx(i) - 1)];
    for (int i = 1; i <= n; ++i)
      a[static_cast<std::size_t>(i - 1)] = work[static_cast<std::size_t>(n + i - 1)];
  };
  rearrange(key);
  int c = 0;
  for (std::span<float> a : comps)
    if (c++ < ncomp) rearrange(a);
}

void veltr(int iuexp, int iulist, int iterm, int iphas, int iufmp, std::span<float> rho) {
  Veltdt& v = veltdt();
  A2002& g = a2002();
  // A zero minimum would accept every positive point, so a floor of 0.01 is used instead.
  float t = std::abs(v.pkmin);
  if (t == 0) t = 0.01f;
  const std::string date = runtime::zldate();
  // The table may grow to ten entries past npeak before it is sorted and trimmed, which raises the
  // threshold.
  const int capacity = v.npeak + 10;
  std::vector<float> key, px, py, pz, work;
  key.reserve(static_cast<std::size_t>(capacity) + 1);

  const MapHeader h = read_map_header(iufmp);
  int newpage = 0;
  if (iulist != iterm) runtime::lncount(iulist, 4, newpage);
  runtime::write_unit(iulist, "(/,' Phase I.D. ',A,/,' Data  I.D. ',A,/,' Map type is ',A)",
                      {h.phasnam, h.hstnam, h.maptyp});
  g.ndiv = h.ndiv;
  g.istart = h.istart;
  g.npts = h.npts;
  g.nrho = h.nrho;
  const int msect = h.msect;

  map_symmetry(iuexp, iphas, h.maptyp, cryst::spgcomi(), cryst::spgchri(), "VELTR error. Bad space group");
  cryst::Mat3 amat, bmat;
  cryst::amatrx(v.abc, v.cellang, amat, bmat);

  // Section s fills the s-th block of nrho values, matching the layout that stored_index assumes.
  for (int s = 1; s <= h.npts[2]; ++s)
    read_map_section(iufmp, h, s,
                     rho.subspan(static_cast<std::size_t>(s - 1) * static_cast<std::size_t>(h.nrho),
                                 static_cast<std::size_t>(h.nrho)));

  // The box limits and grid divisions are kept in crystal order, while npts and nrho stay in
  // storage order.
  const std::array<int, 3> ist = to_crystal(h.istart, msect);
  const std::array<int, 3> npc = to_crystal(h.npts, msect);
  const std::array<int, 3> ndc = to_crystal(h.ndiv, msect);
  for (int a = 0; a < 3; ++a) {
    g.lbox[a] = ist[a];
    g.ubox[a] = ist[a] + npc[a] - 1;
    g.fdiv[a] = static_cast<float>(ndc[a]);
  }

  int lsym = 1;
  bool covered = true;
  // The 64 cases pick, on each axis, one of lbox-1, lbox+1, ubox-1 or ubox+1, using two bits of c
  // per axis. The loop stops at the first point whose equivalents all fall outside the box.
  for (int c = 0; c < 64 && covered; ++c) {
    std::array<int, 3> q{};
    for (int a = 0; a < 3; ++a) {
      const int sel = (c >> (2 * a)) & 3;
      q[a] = sel == 0 ? g.lbox[a] - 1 : sel == 1 ? g.lbox[a] + 1 : sel == 2 ? g.ubox[a] - 1 : g.ubox[a] + 1;
    }
    int iloc = 0;
    mapchk2(lsym, q[0], q[1], q[2], iloc, msect);
    covered = iloc != kNotInMap;
  }
  if (!covered)
    both(iulist, iterm, 2, "(/,' WARNING...  Part of the unit cell is not included',' in the KOLPMAR.')", {});

  const auto value = [&](int index) { return rho[static_cast<std::size_t>(index - 1)]; };
  // jloc counts points in storage order with s1 fastest, so it can be compared with the stored
  // index that mapchk returns.
  int jloc = 0;
  std::array<float, kFitPoints> list{};
  for (int s3 = 0; s3 < h.npts[2]; ++s3)
    for (int s2 = 0; s2 < h.npts[1]; ++s2)
      for (int s1 = 0; s1 < h.npts[0]; ++s1) {
        ++jloc;
        const float r0 = value(jloc);
        const float hval = v.pkmin < 0 ? std::abs(r0) : r0;
        // The negated test also skips a value that compares false with t, such as NaN.
        if (!(hval > t)) continue;
        // Neighbour values are multiplied by sign so that the fit of a negative peak sees a
        // maximum.
        const float sign = r0 >= 0 ? 1.0f : -1.0f;
        const std::array<int, 3> o = to_crystal(std::array<int, 3>{s1, s2, s3}, msect);
        const int gx = o[0] + g.lbox[0], gy = o[1] + g.lbox[1], gz = o[2] + g.lbox[2];
        bool maximum = true;
        int listed = 0;
        bool complete = true;
        for (int dz = -1; dz <= 1 && maximum; ++dz)
          for (int dy = -1; dy <= 1 && maximum; ++dy)
            for (int dx = -1; dx <= 1 && maximum; ++dx) {
              int n = 0;
              mapchk2(lsym, gx + dx, gy + dy, gz + dz, n, msect);
              // This holds for the centre, the 6 face and the 12 edge neighbours. The 8 corners
              // are checked for the maximum but are never listed.
              const bool face_or_edge = std::abs(dx) + std::abs(dy) + std::abs(dz) <= 2;
              if (n == kNotInMap) {
                // A missing neighbour leaves a gap in the fit's fixed order: the maximum is not fitted.
                if (face_or_edge) complete = false;
                continue;
              }
              // Dividing by r0 makes the test work for either sign. A deeper neighbour of a
              // negative peak gives a ratio above 1, and an equal neighbour does not reject the
              // point.
              if (value(n) / r0 > 1) {
                maximum = false;
                break;
              }
              if (face_or_edge) list[static_cast<std::size_t>(listed++)] = sign * value(n);
            }
        if (!maximum) continue;
        int smallest = 0;
        mapchk(gx, gy, gz, smallest, msect);
        // Only the equivalent with the smallest stored index is kept, so a peak repeated by
        // symmetry inside the box is listed once.
        if (smallest != jloc) continue;
        // Checked before the push, so the table never holds more than capacity entries. With npeak
        // 5, at 15 entries the table is sorted, t becomes the fifth height and five entries are
        // kept.
        if (static_cast<int>(key.size()) >= capacity) {
          const int n = static_cast<int>(key.size());
          work.assign(2 * static_cast<std::size_t>(n), 0.0f);
          sort1r(n, 3, key, work, {px, py, pz});
          t = std::abs(key[static_cast<std::size_t>(v.npeak - 1)]);
          both(iulist, iterm, 1, "(' New Rho limit set to',F10.4)", {t});
          key.resize(static_cast<std::size_t>(v.npeak));
          px.resize(key.size());
          py.resize(key.size());
          pz.resize(key.size());
        }
        if (hval < t) continue;
        float xo = 0, yo = 0, zo = 0, rp = 0, wx = 0, wy = 0, wz = 0;
        // An incomplete neighbour list skips the fit, so the point is reported as a failure.
        int ierr = kFitFailed;
        if (complete)
          gaussint(list, static_cast<float>(gx), static_cast<float>(gy), static_cast<float>(gz), xo, yo, zo,
                   rp, wx, wy, wz, ierr);
        if (ierr != 0) {
          // A map box may start below 0: a negative position fills eight columns.
          both(iulist, iterm, 1, "(A,3F9.5,A,G15.7)",
               {" GAUSSINT failed on peak at", static_cast<float>(gx) / g.fdiv[0],
                static_cast<float>(gy) / g.fdiv[1], static_cast<float>(gz) / g.fdiv[2], "  Rho = ", r0});
          continue;
        }
        // Keys are stored as -|rho|, so the ascending sort puts the largest magnitudes first.
        key.push_back(-std::abs(r0));
        // Adding 10 to x marks a negative peak. The output loop recognises it by x > 5, removes
        // the 10 and restores the sign of the height.
        px.push_back(xo / g.fdiv[0] + (r0 < 0 ? 10.0f : 0.0f));
        py.push_back(yo / g.fdiv[1]);
        pz.push_back(zo / g.fdiv[2]);
      }

  if (key.empty()) runtime::stop("VELTR error. No peaks were found", runtime::kStopFailed);
  {
    const int n = static_cast<int>(key.size());
    work.assign(2 * static_cast<std::size_t>(n), 0.0f);
    sort1r(n, 3, key, work, {px, py, pz});
    // Fewer than npeak peaks keeps them all.
    const std::size_t keep = std::min(key.size(), static_cast<std::size_t>(v.npeak));
    key.resize(keep);
    px.resize(keep);
    py.resize(keep);
    pz.resize(keep);
  }
  const bool patterson = is_patterson(h.maptyp);
  if (patterson)
    both(iulist, iterm, 5, "(/,' The following ',A,' were found',/,12X,'Rho',7X,'X',7X,'Y',7X,'Z',9X,A)",
         {"vectors", "Length"});
  else
    both(iulist, iterm, 5, "(/,' The following ',A,' were found',/,12X,'Rho',7X,'X',7X,'Y',7X,'Z',9X,A)",
         {"peaks"});

  const std::string prefix = runtime::crskey(iphas);
  if (v.lsave) {
    std::string del = "DELETE";
    while (runtime::readexp(iuexp, prefix + "FPK", del) == 0) del = "DELETE";
    runtime::writexp(iuexp, prefix + "FPK   ",
                     runtime::fmt("(2X,A)", {"Data from a " + h.maptyp + " map processed on " + date}));
  }
  for (std::size_t i = 0; i < key.size(); ++i) {
    float x = px[i];
    float r = -key[i];
    if (x > 5) {
      x -= 10;
      r = key[i];
    }
    const int row = static_cast<int>(i) + 1;
    if (patterson) {
      const cryst::Vec3 xyz = {x, py[i], pz[i]}, zero{};
      // For a Patterson map the last column is the vector's length, the distance from the origin
      // through amat.
      both(iulist, iterm, 1, "(I5,F12.3,3F8.4,F12.2)",
           {row, r, x, py[i], pz[i], cryst::calcdist(xyz, zero, amat, zero)});
    } else {
      both(iulist, iterm, 1, "(I5,F12.3,3F8.4)", {row, r, x, py[i], pz[i]});
    }
    if (v.lsave) {
      // A height too wide for F10.3 is saved in exponent form rather than as asterisks.
      const bool fits = r > -99999.9995f && r < 999999.9995f;
      runtime::writexp(iuexp, prefix + "FPK" + runtime::fmt("(I3)", {row}),
                       fits ? runtime::fmt("(3F10.5,F10.3)", {x, py[i], pz[i], r})
                            : runtime::fmt("(3F10.5,1PE10.3)", {x, py[i], pz[i], r}));
    }
  }
}

void veltan() {
  int iuexp = 0, iulist = 0, iterm = 0;
  runtime::strtrn("VELTAN", "TMP", "LIST", iuexp, iulist, iterm);
  std::string descr(68, ' ');
  runtime::readexp(iuexp, "      DESCR ", descr);
  // Characters 3 to 68 of the description record become the title.
  runtime::heads.title = descr.substr(2, 66);
  const char kDescription[] = "Fourier map peak search program";
  runtime::prognam(iterm, "VELTAN", kDescription);
  if (iulist != iterm) {
    runtime::prthed(iulist);
    runtime::prognam(iulist, "VELTAN", kDescription);
  }
  float clock = 0, dt = 0;
  runtime::cputim(clock, dt);

  std::string maptyp(4, ' ');
  int iufmp = 30;
  opnfmp(iuexp, "OLD", maptyp, iufmp);
  // opnfmp leaves the unit at 0 when no map could be opened.
  if (iufmp == 0) runtime::stop("VELTAN: no Fourier map to search", runtime::kStopFailed);
  const MapHeader h = read_map_header(iufmp);
  runtime::write_unit(iterm, "(2(A,F8.3))", {" The range of map values is ", h.rhomin, " to ", h.rhomax});

  Veltdt& v = veltdt();
  v = Veltdt{};
  runtime::redtrmr("Enter min. Peak value (negative if negative values are desired)", 0, v.pkmin);
  v.npeak = 0;
  // The first answer may follow the peak value on its line; after a refusal a new line is read, so
  // that an answer that keeps the value ("/", ",") cannot be met again and again.
  for (int flag = 1;; flag = 0) {
    runtime::redtrmi("Enter number of peaks to be located (1 to 225)", flag, v.npeak);
    // The same 1 to 225 range appears in the prompt and in the error text, so all three must
    // change together.
    if (v.npeak >= 1 && v.npeak <= kMaxPeaks) break;
    runtime::write_unit(iterm, "(A,I0,A)", {" *** ERROR - The number of peaks ", v.npeak, " is not 1 to 225 ***"});
  }
  std::string answer(1, ' ');
  runtime::redtrmc("Save the peaks located in the EXP file? (Y,<N>)", 1, answer);
  runtime::upcase(answer);
  // The answer is upper-cased first, so y and Y both count as yes. Any other answer, including a
  // blank, means no.
  v.lsave = answer == "Y";
  const char* yn = v.lsave ? "Y" : "N";
  runtime::write_unit(iterm, "(/,' Min rho = ',F10.5,'  No. of peaks = ',I3,'  Peaks saved? ',A1)",
                      {v.pkmin, v.npeak, yn});
  if (iulist != iterm) {
    int newpage = 0;
    runtime::lncount(iulist, 2, newpage);
    runtime::write_unit(iulist, "(/,' Min rho = ',F10.5,'  No. of peaks = ',I3,'  Peaks saved? ',A1)",
                        {v.pkmin, v.npeak, yn});
  }

  runtime::PhaseFlags flags{};
  runtime::getnphas(iuexp, flags);
  int iphas = 0;
  runtime::newphas(flags, iphas);
  const std::string prefix = runtime::crskey(iphas);
  for (const char* k : {"ABC   ", "ANGLES"}) {
    std::string value(68, ' ');
    // A missing record goes to isamerr, and a record that fails to read with (3F10.0) goes to
    // badfield.
    if (runtime::readexp(iuexp, prefix + k, value) != 0) runtime::isamerr(iuexp, prefix + k, 1);
    cryst::Vec3& dest = std::string(k) == "ABC   " ? v.abc : v.cellang;
    if (runtime::read_format("(3F10.0)", value, {dest[0], dest[1], dest[2]}) != 0)
      runtime::badfield(value, "(3F10.0)");
  }

  // Four bytes per map value. The limit exists because getvm takes the size as an int.
  const long long bytes = h.points() * 4;
  if (bytes > INT_MAX) {
    runtime::write_unit(iterm, "(A)", {" **** The map is too large to be held in memory ****"});
    runtime::stop("VELTAN: map too large", runtime::kStopFailed);
  }
  runtime::WorkArray map;
  runtime::getvm(map, static_cast<int>(bytes));
  // veltr reads the map header again from iufmp before it reads the sections.
  veltr(iuexp, iulist, iterm, iphas, iufmp, map.as<float>());
  runtime::units().close(iufmp);

  runtime::cputim(clock, dt);
  runtime::write_unit(iterm, "(/,' Total CPU time for VELTAN was ',F6.2,' seconds')", {dt});
  runtime::write_unit(iulist, "(/,' Total CPU time for VELTAN was ',F6.2,' seconds')", {dt});
  runtime::stop("VELTAN terminated successfully.", runtime::kStopNormal);
}

}  // namespace structure
