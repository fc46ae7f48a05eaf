/*
 * Holds the one loaded Fourier map in function-local static blocks shared by redfmp and getrho.
 * redfmp checks the map through fmapfile, applies a decade scale, and packs every value into a
 * 16-bit store laid out in crystal-axis order. It also records the grid and extremes that getrho
 * needs and resets getrho's search state. getrho carries a fractional position through the map's
 * symmetry operators, centring vectors and, for centric groups, the inversion, until an equivalent
 * falls in the stored box, then interpolates trilinearly. Until redfmp has filled the store,
 * getrho returns 1.
 */
#include "structure/maps/fmapstore.h"

#include <cmath>
#include <string>

#include "cryst/spacegroup_record.h"
#include "runtime/fio.h"
#include "runtime/records/keyed_store.h"
#include "runtime/stop.h"
#include "runtime/files/units.h"
#include "structure/maps/fmapfile.h"

namespace structure {

Fmpdatcom& fmpdatcom() {
  static Fmpdatcom block;
  return block;
}

Fmapcom& fmapcom() {
  static Fmapcom block;
  return block;
}

cryst::Spgcomi& fmapsym() {
  static cryst::Spgcomi block;
  return block;
}

GetrhoState& getrho_state() {
  static GetrhoState state;
  return state;
}

float map_scale(float rhomax, float rhomin) {
  // big is the largest magnitude among the extremes.
  const double big = std::max(rhomax, -rhomin);
  // A map without magnitude (all zero, or extremes the wrong way round in a damaged header) is not
  // scaled; a vanishingly small one is scaled no further than a float holds.
  if (!(big > 0.0)) return 1.0f;
  // ipwr is the rounded decade of big, held at −37 or above. Examples: 250 → 2.40 → 2 → factor
  // 0.1; 0.004 → −2.40 → −2 → factor 1000; 5 → 1 and 0.5 → 0 both give factor 1.
  const int ipwr = static_cast<int>(std::max(std::lround(std::log10(big)), -37L));
  if (ipwr == 0 || ipwr == 1) return 1.0f;
  return static_cast<float>(std::pow(10.0, 1 - ipwr));
}

void redfmp(int iuexp, int iunit, std::span<float> work, int iphas, float& rhomin, float& rhomax,
            float& scale) {
  using runtime::kUnitOut;
  // The group first: a missing or unusable space group stops before the map is looked at.
  cryst::Spgchri symbol;
  // The type is read leniently from record 1 so that the symmetry can be set up before the full
  // header check; a short or failed read leaves blanks, which are not Patterson.
  std::string type(4, ' ');
  {
    std::string bytes;
    if (runtime::units().read_direct(iunit, 1, bytes, true) == 0 && bytes.size() >= 136)
      type = bytes.substr(132, 4);
  }
  map_symmetry(iuexp, iphas, type, fmapsym(), symbol, "REDFMP");
  const MapHeader h = read_map_header(iunit);
  // Equal or swapped extremes leave rhorng ≤ 0, which the encoding divides by.
  if (!(h.rhomax - h.rhomin > 0)) {
    runtime::write_unit(kUnitOut, "(A)", {" **** Null Fourier map - ERROR ****"});
    runtime::stop("REDFMP", runtime::kStopFailed);
  }
  // The count is printed clamped to an int, because points() is 64-bit.
  if (h.points() > kMapStoreSize) {
    runtime::write_unit(kUnitOut, "(A,I12,A,I8,A)",
                        {" **** The map has", static_cast<int>(std::min<long long>(h.points(), 2147483647LL)),
                         " points; at most", static_cast<int>(kMapStoreSize), " can be stored ****"});
    runtime::stop("REDFMP", runtime::kStopFailed);
  }
  Fmpdatcom& d = fmpdatcom();
  const float f = map_scale(h.rhomax, h.rhomin);
  d.rhomax = f * h.rhomax;
  d.rhomin = f * h.rhomin;
  d.rhorng = d.rhomax - d.rhomin;
  std::string descr(68, ' ');
  runtime::readexp(iuexp, "      DESCR ", descr);
  // The title is taken from characters 3 to 68 of the DESCR value.
  runtime::write_unit(kUnitOut, "(A)", {" Problem title: " + descr.substr(2, 66)});
  runtime::write_unit(kUnitOut, "(A)", {" Phase name: " + h.phasnam});
  // Each triple is rotated msect times; with msect 3 the three rotations bring every axis back to
  // its place.
  d.ndiv = to_crystal(h.ndiv, h.msect);
  d.istart = to_crystal(h.istart, h.msect);
  d.npts = to_crystal(h.npts, h.msect);
  runtime::write_unit(kUnitOut, "(A)", {" Map parameters:"});
  const char* axis[3] = {"X", "Y", "Z"};
  for (int a = 0; a < 3; ++a)
    runtime::write_unit(kUnitOut,
                        "(' Map ',A,' axis divided into',I5,' steps, from',I5,' and covering',I5,' steps')",
                        {axis[a], d.ndiv[a], d.istart[a], d.npts[a]});
  runtime::write_unit(kUnitOut,
                      "(' Map scaling factor ',1P,G7.0,0P,/,' Rescaled rho limits from ',F6.2,' to ',F6.2)",
                      {1.0f / f, d.rhomin, d.rhomax});

  std::vector<std::int16_t>& store = fmapcom().rhomap;
  // assign zeroes the whole store before it is filled.
  store.assign(static_cast<std::size_t>(h.points()), 0);
  const long long nx = d.npts[0], nxy = static_cast<long long>(d.npts[0]) * d.npts[1];
  long long largest = 0;
  // work must hold at least nrho values; each section is read into its first nrho entries and then
  // scaled in place.
  std::span<float> values = work.subspan(0, static_cast<std::size_t>(h.nrho));
  for (int s3 = 1; s3 <= h.npts[2]; ++s3) {
    read_map_section(iunit, h, s3, values);
    for (float& v : values) v *= f;
    for (int s2 = 1; s2 <= h.npts[1]; ++s2)
      for (int s1 = 1; s1 <= h.npts[0]; ++s1) {
        const float v = values[static_cast<std::size_t>(s1 - 1 + (s2 - 1) * h.npts[0])];
        // The 0-based storage position is rotated into crystal order, and the index puts x
        // fastest, then y, then z.
        const std::array<int, 3> g = to_crystal(std::array<int, 3>{s1 - 1, s2 - 1, s3 - 1}, h.msect);
        const long long index = g[0] + nx * g[1] + nxy * g[2] + 1;
        // This maps rhomin to −1 and rhomax to +1, clamps, and truncates 32767·r; the midpoint of
        // the range stores 0 and rhomax stores 32767.
        float r = 2.0f * (v - d.rhomin) / d.rhorng - 1.0f;
        r = std::min(1.0f, std::max(-1.0f, r));
        store[static_cast<std::size_t>(index - 1)] = static_cast<std::int16_t>(std::trunc(32767.0f * r));
        // The message reports the highest index written as the number of stored elements.
        largest = std::max(largest, index);
      }
  }
  runtime::units().close(iunit);
  runtime::write_unit(kUnitOut, "(A,I7,A)",
                      {" There were", static_cast<int>(largest), " map elements stored"});
  // Searches for the new map start again from operator 1 and centring vector 1.
  getrho_state() = GetrhoState{};
  rhomin = d.rhomin;
  rhomax = d.rhomax;
  scale = f;
}

namespace {

// g reduced into 0 <= g < n: the exact remainder (as fmod gives it), without fmod's cost.
float reduce(float g, int n) {
  const double dn = n;
  // Example: g = −1.5, n = 10 gives floor(−0.15) = −1 and r = 8.5.
  double r = static_cast<double>(g) - dn * std::floor(static_cast<double>(g) / dn);
  if (r < 0) r += dn;
  if (r >= dn) r -= dn;
  const float f = static_cast<float>(r);
  // A double just below n can round up to n as a float (g = −1e−8, n = 10); it is folded back to
  // 0.
  return f >= static_cast<float>(n) ? 0.0f : f;
}

}  // namespace

int getrho(const std::array<float, 3>& x, float& rho) {
  rho = 0;
  const cryst::Spgcomi& sg = fmapsym();
  const Fmpdatcom& d = fmpdatcom();
  GetrhoState& st = getrho_state();
  const std::vector<std::int16_t>& store = fmapcom().rhomap;
  // Returns 1 until redfmp has loaded a map and set up a group.
  if (sg.nsym < 1 || store.empty()) return 1;
  // Treating ncv as at least 1 runs the centring loop once even when the group records no centring
  // vectors.
  const int ncv = std::max(1, sg.ncv);
  // A stale state from another group falls back to the first operator and vector.
  if (st.ksym < 1 || st.ksym > sg.nsym) st.ksym = 1;
  if (st.kcen < 1 || st.kcen > ncv) st.kcen = 1;
  for (int kk = 0; kk < sg.nsym; ++kk) {
    // The search starts from the operator that served last and wraps: with nsym 4 and ksym 3 it
    // tries 3, 4, 1, 2.
    const int k = (st.ksym - 1 + kk) % sg.nsym + 1;
    std::array<float, 3> s{};
    // The translation column is in twelfths of a cell.
    for (int i = 1; i <= 3; ++i)
      s[i - 1] = static_cast<float>(sg.jrt(i, 1, k)) * x[0] + static_cast<float>(sg.jrt(i, 2, k)) * x[1] +
                 static_cast<float>(sg.jrt(i, 3, k)) * x[2] + static_cast<float>(sg.jrt(i, 4, k)) / 12.0f;
    for (int cc = 0; cc < ncv; ++cc) {
      const int c = (st.kcen - 1 + cc) % ncv + 1;
      // Axis by axis, the direct and the inverted point together: an axis on which neither lies in
      // the box ends the try at once (most tries fail on their first axis).
      std::array<float, 3> g{}, gi{};
      // The inverted point is tried only for centric groups.
      bool inside = true, inside_inv = sg.ncent == 1;
      for (int i = 0; i < 3 && (inside || inside_inv); ++i) {
        // The offset from the box start is taken modulo ndiv, so positions in any cell land on the
        // same grid, and an offset up to npts − 1 is inside.
        g[i] = reduce(
            (s[i] + sg.cen(i + 1, c)) * static_cast<float>(d.ndiv[i]) - static_cast<float>(d.istart[i]),
            d.ndiv[i]);
        inside = inside && g[i] <= static_cast<float>(d.npts[i] - 1);
        if (inside_inv) {
          // The inverse point −(s + cen) gives −(s + cen)·ndiv − istart = −(g + istart) − istart =
          // −g − 2·istart, reduced again.
          gi[i] = reduce(-g[i] - 2.0f * static_cast<float>(d.istart[i]), d.ndiv[i]);
          inside_inv = gi[i] <= static_cast<float>(d.npts[i] - 1);
        }
      }
      bool inverted = false;
      // The direct point is preferred; the inverted one is used only when the direct one misses.
      if (!inside && inside_inv) {
        g = gi;
        inside = true;
        inverted = true;
      }
      if (!inside) continue;
      st.ksym = k;
      st.kcen = c;
      st.inverted = inverted;
      std::array<int, 3> ig{};
      std::array<float, 3> dd{};
      for (int i = 0; i < 3; ++i) {
        // g is never negative, so truncation acts as floor and dd is the fraction within the cell.
        ig[i] = static_cast<int>(g[i]);
        dd[i] = g[i] - static_cast<float>(ig[i]);
      }
      const long long nx = d.npts[0], nxy = static_cast<long long>(d.npts[0]) * d.npts[1];
      // The index of the lower corner equals ig0 + nx·ig1 + nxy·ig2.
      const long long n = ig[0] + nx * (ig[1] + static_cast<long long>(d.npts[1]) * ig[2]);
      float q = 0;
      // Corners with weight 0 are not read: on the last stored plane they lie beyond the map.
      for (int cz = 0; cz < 2; ++cz) {
        const float wz = cz ? dd[2] : 1.0f - dd[2];
        if (wz == 0.0f) continue;
        for (int cy = 0; cy < 2; ++cy) {
          const float wy = cy ? dd[1] : 1.0f - dd[1];
          if (wy == 0.0f) continue;
          for (int cx = 0; cx < 2; ++cx) {
            const float wx = cx ? dd[0] : 1.0f - dd[0];
            if (wx == 0.0f) continue;
            q += static_cast<float>(store[static_cast<std::size_t>(n + cx + nx * cy + nxy * cz)]) * wx * wy *
                 wz;
          }
        }
      }
      // This undoes the encoding: q = 32767 gives rhomax and q = −32767 gives rhomin.
      rho = (q / 32767.0f + 1.0f) * d.rhorng / 2.0f + d.rhomin;
      return 0;
    }
  }
  // No equivalent fell inside the stored box; rho stays 0.
  return 1;
}

}  // namespace structure
