#include "structure/nembralt/fourier_menu.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/dialogue/dialogue.h"
#include "runtime/fio.h"
#include "runtime/memory.h"
#include "runtime/stop.h"
#include "structure/maps/contour.h"
#include "structure/maps/fmapfile.h"
#include "structure/maps/fmapstore.h"
#include "structure/nembralt/phase.h"
#include "structure/nembralt/vrmlcom.h"

namespace structure {

namespace {

using runtime::kUnitOut;

// What the sub-menu keeps between calls: the loaded map's type, unit and scale, and its phase.
struct FourierState {
  std::string type = std::string(4, ' ');
  int unit = 30;
  float scale = 1.0f;
  bool loaded = false;
  int phase = 0;
};

FourierState& state() {
  static FourierState s;
  return s;
}

void say(std::string_view text) {
  runtime::write_unit(kUnitOut, "(A)", {text});
}

void help() {
  for (const char* line :
       {" Fourier plot commands:", "  <?>   - Type this help listing", "  C     - Set contour level for plot",
        "  F     - Read a different Fourier map", "  G     - Set grid interval in A",
        "  L     - List current settings", "  M     - Toggle Fourier contour plot",
        "  R     - Set range in x,y,z for contour plot", "  X     - Exit Fourier map controls"})
    say(line);
}

void plotted(int iffmap) {
  say(iffmap == 1 ? " Fourier map contour will be plotted" : " Fourier map contour will not be plotted");
}

void list_settings() {
  const Vrmlcom& v = vrmlcom();
  const Fmpdatcom& d = fmpdatcom();
  say(" Selected map type is " + state().type);
  runtime::write_unit(kUnitOut, "(2(A,F7.2),A,1PG7.0)",
                      {" The map values range from ", d.rhomin, " to", d.rhomax, " with a scaling factor of ",
                       1.0f / state().scale});
  runtime::write_unit(kUnitOut, "(A,F10.5)", {" Contour will be drawn at:", v.fmlevl});
  runtime::write_unit(kUnitOut, "(A,F5.2,A)", {" The map grid interval is ", v.fmgrid, " A"});
  const char* axis[3] = {"X", "Y", "Z"};
  for (int a = 0; a < 3; ++a)
    runtime::write_unit(kUnitOut, "(2(A,F5.2))",
                        {std::string(" The range in ") + axis[a] + " to be contoured is from ", v.fmrmin[a],
                         " to ", v.fmrmax[a]});
  plotted(v.iffmap);
}

// Command F: opens and loads a map. False when there is no map file at all.
bool load_map(int iuexp, int iphas) {
  FourierState& s = state();
  std::string type(4, ' ');
  int unit = 30;
  opnfmp(iuexp, "OLD", type, unit);
  if (unit == 0) return false;
  const MapHeader h = read_map_header(unit);
  runtime::WorkArray work;
  runtime::getvm(work, static_cast<int>(static_cast<long long>(h.nrho) * 4 > INT_MAX ? -1 : h.nrho * 4));
  float rhomin = 0, rhomax = 0;
  redfmp(iuexp, unit, work.as<float>(), iphas, rhomin, rhomax, s.scale);
  runtime::freevm(work);
  s.type = type;
  s.unit = unit;
  s.loaded = true;
  Vrmlcom& v = vrmlcom();
  v.fmlevl = (rhomin + rhomax) / 2;
  v.fmgrid = 0.3f;
  v.iffmap = 1;
  return true;
}

// The refusal of a box too large for the grid interval; false when it fits.
bool box_refused(float grid) {
  const Vrmlcom& v = vrmlcom();
  const double n = contour_box_points(v.fmrmin, v.fmrmax, grid);
  if (n <= kMaxContourPoints) return false;
  runtime::write_unit(kUnitOut, "(A,1PE9.2,A,0PF5.2,A,I0,A)",
                      {" *** ERROR - The contour box holds", static_cast<float>(n), " grid points at", grid,
                       " A; at most ", static_cast<int>(kMaxContourPoints), " are possible ***"});
  return true;
}

// Command R: the box, axis by axis. A maximum below its minimum, or a box with too many grid points,
// asks for that axis again on a new line (an answer that keeps both values, "/" or ",", is thus never
// met twice).
void ask_range() {
  Vrmlcom& v = vrmlcom();
  const char* axis[3] = {"X", "Y", "Z"};
  for (int a = 0; a < 3; ++a) {
    for (int flag = 1;; flag = 0) {
      runtime::redtrmr(std::string("Enter ") + axis[a] + "min and " + axis[a] + "max for contour map", flag,
                       v.fmrmin[a]);
      runtime::redtrmr(std::string("Enter ") + axis[a] + "max for contour map", 1, v.fmrmax[a]);
      if (v.fmrmax[a] < v.fmrmin[a]) {
        runtime::write_unit(kUnitOut, "(3A,1PG11.4,3A,1PG11.4,A)",
                            {" *** ERROR - ", axis[a], "max", v.fmrmax[a], " is below ", axis[a], "min", v.fmrmin[a],
                             " ***"});
        continue;
      }
      if (!box_refused(v.fmgrid)) break;
    }
  }
}

// Command G: a grid interval that makes the box too large is asked again (0.5 always fits a box that
// was accepted at a finer one).
void ask_grid() {
  Vrmlcom& v = vrmlcom();
  for (int flag = 1;; flag = 0) {
    const float before = v.fmgrid;
    runtime::redtrmrl("Enter contour grid spacing (0.1-0.5)", flag, 0.1f, 0.5f, 0, v.fmgrid);
    if (!box_refused(v.fmgrid)) return;
    v.fmgrid = before;
  }
}

}  // namespace

double contour_box_points(const std::array<float, 3>& lo, const std::array<float, 3>& hi, float grid) {
  const Phasdatcom& p = phasdatcom();
  double n = 1;
  for (int a = 0; a < 3; ++a) {
    // The steps in float as the contours take them, their product in double: no box overflows it.
    const float d = grid / p.abc[a];
    n *= std::floor(static_cast<double>((hi[a] - lo[a]) / d)) + 1;
  }
  return std::isfinite(n) && n >= 1 ? n : HUGE_VAL;
}

bool contour_box_fits() {
  const Vrmlcom& v = vrmlcom();
  const double n = contour_box_points(v.fmrmin, v.fmrmax, v.fmgrid);
  if (n <= kMaxContourPoints) return true;
  runtime::write_unit(kUnitOut, "(A,1PE9.2,A,I0,A)",
                      {" *** ERROR - The contour box holds", static_cast<float>(n), " grid points; at most ",
                       static_cast<int>(kMaxContourPoints), " are possible: set a smaller range (F, R) ***"});
  return false;
}

void reset_fourier_menu() {
  state() = FourierState{};
  fmapcom().rhomap.clear();
}

void vrfmap(int iuexp, int iphas) {
  Vrmlcom& v = vrmlcom();
  FourierState& s = state();
  char command = 'L';
  if (!s.loaded || s.phase != iphas) {
    command = 'F';
    v.iffmap = 0;
    v.fmrmin = {0, 0, 0};
    v.fmrmax = {1, 1, 1};
    s.phase = iphas;
    s.loaded = false;
  }
  int flag = 1;
  for (;;) {
    flag = 1;
    switch (command) {
      case 'F':
        if (load_map(iuexp, iphas)) list_settings();
        break;
      case 'C':
        runtime::redtrmrl("Enter contour level", 1, fmpdatcom().rhomin, fmpdatcom().rhomax, 0, v.fmlevl);
        break;
      case 'G':
        ask_grid();
        break;
      case 'R':
        ask_range();
        break;
      case 'M':
        v.iffmap = 1 - v.iffmap;
        plotted(v.iffmap);
        break;
      case 'L':
        list_settings();
        break;
      case 'X':
        return;
      case 'Q':
        break;
      case '?':
      case ' ':
        help();
        flag = 0;
        break;
      default:
        runtime::write_unit(kUnitOut, "(3A)",
                            {" *** Illegal option - ", std::string(1, command), " - try again ***"});
        help();
        flag = 0;
        break;
    }
    std::string answer(1, ' ');
    runtime::redtrmc("Enter Fourier plot command (<?>,C,F,G,L,M,R,X)", flag, answer);
    runtime::upcase(answer);
    command = answer[0];
  }
}

void wrvrfor(int unit) {
  const Vrmlcom& v = vrmlcom();
  const Phasdatcom& p = phasdatcom();
  // The box was checked when it was set and before the scene was begun; a box that has grown since
  // (another map, another phase) gets no contours rather than an unbounded run.
  if (contour_box_points(v.fmrmin, v.fmrmax, v.fmgrid) > kMaxContourPoints) return;
  std::vector<float> slice;
  std::vector<std::uint32_t> bits;
  for (int idir = 1; idir <= 3; ++idir) {
    const std::array<int, 3> ax = slice_axes(idir);
    std::array<float, 3> d{};
    std::array<int, 3> n{};
    for (int a = 0; a < 3; ++a) {
      d[a] = v.fmgrid / p.abc[a];
      n[a] = static_cast<int>((v.fmrmax[a] - v.fmrmin[a]) / d[a]) + 1;
    }
    runtime::write_unit(kUnitOut, "(A,I2,A)", {" Processing contour direction", idir, ", please wait"});
    runtime::write_unit(unit, "(A)", {"   Separator{"});
    const int nx = n[ax[0]], ny = n[ax[1]], nz = n[ax[2]];
    // The slice arrays take the size of the slice, however fine the grid or large the box.
    slice.assign(static_cast<std::size_t>(std::max(nx, 0)) * static_cast<std::size_t>(std::max(ny, 0)), 0.0f);
    bits.assign((2 * slice.size() + 31) / 32, 0u);
    int total = 0;
    for (int jz = 1; jz <= nz; ++jz) {
      runtime::write_unit(kUnitOut, "(A,I3,A,$)", {" Processing slice ", jz, "\r"});
      std::array<float, 3> pt{};
      pt[ax[2]] = v.fmrmin[ax[2]] + static_cast<float>(jz - 1) * d[ax[2]];
      for (int jy = 1; jy <= ny; ++jy) {
        pt[ax[1]] = v.fmrmin[ax[1]] + static_cast<float>(jy - 1) * d[ax[1]];
        for (int jx = 1; jx <= nx; ++jx) {
          pt[ax[0]] = v.fmrmin[ax[0]] + static_cast<float>(jx - 1) * d[ax[0]];
          float rho = 0;
          getrho(pt, rho);
          slice[static_cast<std::size_t>(jx - 1) +
                static_cast<std::size_t>(jy - 1) * static_cast<std::size_t>(nx)] = rho;
        }
      }
      int ncont = 0;
      vrcontr(unit, idir, nx, ny, d[ax[0]], d[ax[1]], pt[ax[2]], v.fmrmin, v.fmlevl, slice, bits, ncont);
      total += ncont;
    }
    runtime::write_unit(kUnitOut, "(/,A,I8)", {" Number of contour lines:", total});
    runtime::write_unit(unit, "(A)", {"   }"});
  }
}

}  // namespace structure
