/*
 * Projects 3-D points into the two halves of a stereo pair and uses that to draw a space group's
 * equivalent positions. The set-up call of stereo (eye 0) stores the view axes, the eye points and
 * the picture scale in the shared StereoState. Later calls with a negative or positive eye project
 * points through that state, so each page needs a set-up before its drawing calls. sgplot builds
 * the scene in fractional coordinates and turns it Cartesian through a dummy cell chosen by the
 * Laue code. It fixes the projection from a padded box around the cell, draws both eyes, and
 * redraws after each view command. The view matrix lives in SgplotState, so a later sgplot call
 * starts from the last view.
 */
#include "spacegroup/stereo.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "cryst/cell.h"
#include "plot/device.h"
#include "plot/hardcopy.h"
#include "plot/primitives.h"
#include "runtime/dialogue/dialogue.h"
#include "runtime/fio.h"
#include "runtime/records/format.h"
#include "runtime/dialogue/listing.h"
#include "runtime/files/units.h"

namespace spacegroup {

using cryst::Mat3;
using cryst::Vec3;

// One state for the whole run: setup writes it and draw reads it, so a set-up call between two
// drawing calls changes what the second one projects with.
StereoState& stereo_state() {
  static StereoState state;
  return state;
}

// Outlives each sgplot call, so the view chosen in one dialogue is where the next plot starts.
SgplotState& sgplot_state() {
  static SgplotState state;
  return state;
}

namespace {

// Mat3 indices run from 1 and Vec3 indices from 0; column and set_column convert between the two.
Vec3 column(const Mat3& m, int j) {
  return {m(1, j), m(2, j), m(3, j)};
}

void set_column(Mat3& m, int j, const Vec3& v) {
  for (int i = 1; i <= 3; ++i) m(i, j) = v[i - 1];
}

// Returns a*u + b*v, component by component.
Vec3 combine(float a, const Vec3& u, float b, const Vec3& v) {
  return {a * u[0] + b * v[0], a * u[1] + b * v[1], a * u[2] + b * v[2]};
}

// Stores e1 (the view direction), e2 and e3, the eye points and the picture half-sizes in
// StereoState. sepfac and scale are corrected in place, and view is rewritten when it has to be
// rebuilt.
void setup(const Viewport& limits, Mat3& view, float angle, float& sepfac, float& scale,
           std::span<const Vec3> points) {
  StereoState& st = stereo_state();
  // A determinant within 0.001 of 1 is taken as a rotation, and its columns are used as they are;
  // any other matrix is rebuilt from its first column alone.
  if (std::fabs(cryst::caldet(view) - 1.0f) < 0.001f) {
    st.e1 = column(view, 1);
    st.e2 = column(view, 2);
    st.e3 = column(view, 3);
  } else {
    Vec3 v = column(view, 1);
    // A zero first column gives no direction to normalise, so it falls back to the x axis.
    if (v[0] == 0.0f && v[1] == 0.0f && v[2] == 0.0f) v = {1.0f, 0.0f, 0.0f};
    float length = 0.0f;
    cryst::norma(v, length);
    st.e1 = {-v[0], -v[1], -v[2]};
    // e2 is the horizontal (z = 0) unit vector perpendicular to e1, since with b = -e1x/e1y, e1x +
    // b*e1y = 0. Example: e1 = (0.6, 0.8, 0) gives b = -0.75, r = 1.25 and e2 = (0.8, -0.6, 0).
    // When e1y is 0 the y axis is already perpendicular, and the division is avoided.
    if (st.e1[1] == 0.0f) {
      st.e2 = {0.0f, -1.0f, 0.0f};
    } else {
      const float b = -st.e1[0] / st.e1[1];
      const float r = std::sqrt(1.0f + b * b);
      st.e2 = {1.0f / r, b / r, 0.0f};
    }
    // crspro forms e3 from e1 and e2. Flipping e2 and e3 together below gives e3 a non-negative z
    // while keeping the handedness of the three axes.
    cryst::crspro(st.e1, st.e2, st.e3);
    if (st.e3[2] < 0.0f) {
      for (int i = 0; i < 3; ++i) {
        st.e2[i] = -st.e2[i];
        st.e3[i] = -st.e3[i];
      }
    }
    // Turns e2 and e3 by angle radians about e1, within the e2-e3 plane.
    if (angle != 0.0f) {
      const float c = std::cos(angle), s = std::sin(angle);
      const Vec3 e2 = combine(c, st.e2, -s, st.e3);
      const Vec3 e3 = combine(s, st.e2, c, st.e3);
      st.e2 = e2;
      st.e3 = e3;
    }
    // Writing the axes back means the next call with this matrix starts from the axes found here.
    set_column(view, 1, st.e1);
    set_column(view, 2, st.e2);
    set_column(view, 3, st.e3);
  }
  // Extent of the picture, and the point nearest to the eyes.
  std::size_t k = 0;
  // With no points the loop does not run, and the extent stays zero.
  float xmin = 0, xmax = 0, ymin = 0, ymax = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    // k ends at the point with the smallest e1 component, which is the nearest one for eyes
    // looking along +e1.
    if (cryst::prodvv(points[i], st.e1) < cryst::prodvv(points[k], st.e1)) k = i;
    // The picture horizontal is minus the e2 component, the same sign draw uses, so +e2 points to
    // the picture's left.
    const float x = -cryst::prodvv(points[i], st.e2), y = cryst::prodvv(points[i], st.e3);
    if (i == 0 || x < xmin) xmin = x;
    if (i == 0 || x > xmax) xmax = x;
    if (i == 0 || y < ymin) ymin = y;
    if (i == 0 || y > ymax) ymax = y;
  }
  const float x0 = 0.5f * (xmin + xmax), y0 = 0.5f * (ymin + ymax);
  // The 0.1 % margin keeps the extreme points just inside the field.
  float w = 1.001f * (xmax - xmin);
  const float h = 1.001f * (ymax - ymin);
  const float dx = 0.5f * (limits[1] - limits[0]), dy = 0.5f * (limits[3] - limits[2]);
  // A scale of zero or less and a negative separation factor are replaced by 1 and passed back; a
  // separation factor of 0 is kept.
  if (scale <= 0.0f) scale = 1.0f;
  if (sepfac < 0.0f) sepfac = 1.0f;
  // fw is the field width as a lateral offset per unit depth, and fw1 the matching height for the
  // viewport's aspect ratio. dist is the eye distance at which the picture width fills fw. If the
  // height then does not fit, dist grows to fit it and w becomes the field width at that distance.
  // Example: w = h = 6, fw = 0.3 and a viewport 2.1 wide and 6.5 high give fw1 ≈ 0.93 and dist =
  // 20; since 0.93 * 20 ≥ 6, the width governs.
  const float fw = 0.3f * scale;
  const float fw1 = fw * dy / dx;
  float dist = w / fw;
  if (fw1 * dist < h) {
    dist = h / fw1;
    w = fw * dist;
  }
  // The eyes stand dist in front of the plane through the nearest point, centred on the picture's
  // middle (x0, y0).
  const float d0 = points.empty() ? 0.0f : cryst::prodvv(points[k], st.e1);
  Vec3 r0;
  for (int i = 0; i < 3; ++i) r0[i] = d0 * st.e1[i] - x0 * st.e2[i] + y0 * st.e3[i];
  const Vec3 c = combine(1.0f, r0, -dist, st.e1);
  // The two eyes sit 0.125 * sepfac * w to either side of c along e2, and coincide when sepfac is
  // 0.
  st.left = combine(1.0f, c, 0.125f * sepfac * w, st.e2);
  st.right = combine(1.0f, c, -0.125f * sepfac * w, st.e2);
  st.xs = 0.5f * fw;
  st.ys = 0.5f * fw1;
  // s cancels each eye's sideways offset. A point straight ahead of c at depth dist projects from
  // the left eye to x = 0.125 * sepfac * fw = s. Draw's shift of -s brings it back to the middle
  // of the left viewport, and the right eye mirrors this.
  st.s = 0.25f * sepfac * st.xs;
  st.pen_down = false;
}

// Ends a polyline in progress. A skipped point breaks the line here, so the next visible point
// starts a new line with a move.
void end_line(StereoState& st) {
  if (st.pen_down) plot::psflush();
  st.pen_down = false;
}

// Needs a preceding set-up. The picture fills the given viewport using xs and ys, which were
// fitted to the set-up viewport's aspect ratio.
void draw(int eye, const Viewport& limits, std::span<const Vec3> points, float size, int nchar,
          std::string_view text) {
  StereoState& st = stereo_state();
  const Vec3& from = eye < 0 ? st.left : st.right;
  const float shift = eye < 0 ? -st.s : st.s;
  const float xlo = limits[0], xhi = limits[1], ylo = limits[2], yhi = limits[3];
  const float dx = 0.5f * (xhi - xlo), dy = 0.5f * (yhi - ylo);
  st.pen_down = false;
  for (const Vec3& p : points) {
    Vec3 d;
    cryst::vctrdif(p, from, d);
    const float depth = cryst::prodvv(d, st.e1);
    // Points on or behind the eye plane cannot be projected; they end the current line and are
    // skipped.
    if (depth <= 0.0f) {
      end_line(st);
      continue;
    }
    Vec3 dp;
    // Dividing by the depth gives the perspective; subtracting e1 leaves only the offsets along e2
    // and e3 per unit depth.
    for (int i = 0; i < 3; ++i) dp[i] = d[i] / depth - st.e1[i];
    const float x = -cryst::prodvv(dp, st.e2) + shift;
    const float y = cryst::prodvv(dp, st.e3);
    // x from -xs to xs maps onto xlo to xhi, and y from -ys to ys onto ylo to yhi. Points outside
    // are dropped rather than clipped, so a line leaving the viewport stops at its last inside
    // point.
    const float px = xlo + dx * (st.xs + x) / st.xs;
    const float py = ylo + dy * (st.ys + y) / st.ys;
    if (px < xlo || px > xhi || py < ylo || py > yhi) {
      end_line(st);
      continue;
    }
    // Size 0 gives a marker and size > 0 gives text; neither sets pen_down, so only lines are
    // broken by skipped points.
    if (size == 0.0f) {
      plot::gmrker(px, py);
    } else if (size < 0.0f) {
      if (st.pen_down) {
        plot::glina2(px, py);
      } else {
        plot::gmova2(px, py);
        st.pen_down = true;
      }
    } else {
      // Text height falls with depth, so nearer labels are larger.
      const float hc = size / (st.s * depth);
      const int n = std::min(nchar, static_cast<int>(text.size()));
      // The start is centred on the point as if each character were hc wide, then kept within
      // [xlo, xhi - hc*nchar], with the right limit winning when both apply. nchar, not the text
      // length, sets that width, and a negative nchar draws no text.
      const float tx = std::min(xhi - hc * nchar, std::max(xlo, px - hc * nchar / 2.0f));
      plot::gltext(tx, py - hc / 2.0f, hc, 0.0f, text.substr(0, static_cast<std::size_t>(std::max(n, 0))));
    }
  }
  end_line(st);
}

}  // namespace

// Eye 0 sets up without drawing; any other eye draws, and its sign chooses the view.
void stereo(int eye, const Viewport& limits, Mat3& view, float angle, float& sepfac, float& scale,
            std::span<const Vec3> points, float size, int nchar, std::string_view text) {
  if (eye == 0)
    setup(limits, view, angle, sepfac, scale, points);
  else
    draw(eye, limits, points, size, nchar, text);
}

namespace {

// One equivalent or one of its lattice-shifted copies: code is its operator code from genatm, sign
// the operator sign that picks the drawing style, and mult the moment multiplier.
struct ScenePoint {
  Vec3 x;  // fractional, then Cartesian
  int code;
  float sign;
  float mult;
};

// Columns: view direction -z, horizontal -y, vertical -x. The determinant is 1, so setup uses this
// matrix without rebuilding it.
Mat3 default_view() {
  Mat3 v;
  set_column(v, 1, {0.0f, 0.0f, -1.0f});
  set_column(v, 2, {0.0f, -1.0f, 0.0f});
  set_column(v, 3, {-1.0f, 0.0f, 0.0f});
  return v;
}

// Starts from lengths 4, 5, 6 with right angles. Laue 1 gets three unequal angles. Laue 2 changes
// only the angle at index naxis - 1, to 105, 100 or 95 for naxis 1, 2 or 3; any other naxis leaves
// it at 90. Laue 4 and 5 set a = b, 6 and 7 give equal lengths and equal angles, 8 to 12 give a =
// b with a 120 degree third angle, and 13 and above give equal lengths. Laue 3 and codes below 1
// keep the starting cell.
void dummy_cell(int laue, int naxis, Vec3& lengths, Vec3& angles) {
  lengths = {4.0f, 5.0f, 6.0f};
  angles = {90.0f, 90.0f, 90.0f};
  if (laue == 1) {
    angles = {105.0f, 100.0f, 95.0f};
  } else if (laue == 2) {
    if (naxis >= 1 && naxis <= 3) angles[naxis - 1] = 105.0f - 5.0f * static_cast<float>(naxis - 1);
  } else if (laue == 4 || laue == 5) {
    lengths = {4.0f, 4.0f, 5.0f};
  } else if (laue == 6 || laue == 7) {
    lengths = {4.0f, 4.0f, 4.0f};
    angles = {100.0f, 100.0f, 100.0f};
  } else if (laue >= 8 && laue <= 12) {
    lengths = {4.0f, 4.0f, 5.0f};
    angles = {90.0f, 90.0f, 120.0f};
  } else if (laue >= 13) {
    lengths = {4.0f, 4.0f, 4.0f};
  }
}

Vec3 cartesian(const Vec3& x, const Mat3& a) {
  Vec3 c;
  cryst::prodvm(x, a, c);
  return c;
}

// Thirteen lattice vectors, one from each ± pair; taken with both signs they give the 26 neighbour
// shifts of the cell.
constexpr int kTranslations[13][3] = {{1, 0, 0},  {1, 1, 0},  {0, 1, 0}, {0, 0, 1},  {1, 0, 1},
                                      {1, 1, 1},  {0, 1, 1},  {1, -1, 0}, {1, 0, -1}, {0, 1, -1},
                                      {-1, 1, 1}, {1, -1, 1}, {1, 1, -1}};

void write_line(std::string_view text) {
  runtime::write_unit(runtime::kUnitOut, "(A)", {text});
}

// The view dialogue's answer; returns false when the dialogue is left.
bool view_command(Mat3& view, bool& large) {
  // Repeats only after '?'. Every other answer returns: true to redraw (R, V, Y, Z) or false to
  // leave (N, a blank or anything else).
  for (;;) {
    std::string answer(1, ' ');
    runtime::redtrmc("Another view? (?,R,V,Y,<N>)", 0, answer);
    runtime::upcase(answer);
    switch (answer[0]) {
      case '?':
        for (const char* line :
             {" The plot options are", "  R a x - Rotate the plot about axis \"A\" x degrees",
              "      a = \"x\" for rotation about a horizontal axis across the screen",
              "      a = \"y\" for rotation about a vertical axis", "      a = \"z\" for rotation about the view vector",
              "  V a - Enter a view scale factor", "      S for small (default) plots",
              "      and L for large full screen plots", "  Y v - Enter a view direction",
              "  Z   - Zero the rotation angles"})
          write_line(line);
        continue;
      case 'R': {
        int axis = 0;
        int flag = 1;
        // The axis numbers are the view matrix columns: z, the view vector, is column 1; x, the
        // horizontal, is column 2; y, the vertical, is column 3. Any other letter asks again.
        while (axis == 0) {
          std::string a(1, ' ');
          runtime::redtrmc("Rotate about? (?,x,y,z)", flag, a);
          flag = 0;
          const char c = a[0] >= 'a' && a[0] <= 'z' ? static_cast<char>(a[0] - 'a' + 'A') : a[0];
          if (c == 'X') axis = 2;
          else if (c == 'Y') axis = 3;
          else if (c == 'Z') axis = 1;
          else if (c == '?')
            for (const char* line : {"  \"x\" for rotation about a horizontal axis across the screen",
                                     "  \"y\" for rotation about a vertical axis",
                                     "  \"z\" for rotation about the view vector"})
              write_line(line);
        }
        float degrees = 0.0f;
        runtime::redtrmr("Rotate how many degrees?", 1, degrees);
        Mat3 r, dr;
        cryst::makmatd(degrees, axis, r, dr);
        // Multiplying on the right turns the view about its own axes rather than the cell's.
        cryst::prodmm(view, r, view);
        return true;
      }
      case 'V': {
        std::string a(1, ' ');
        runtime::redtrmc("Enter view scale (L,<S>)", 1, a);
        runtime::upcase(a);
        // Any answer but L, a blank included, gives the small pair.
        large = a[0] == 'L';
        return true;
      }
      // Still returns true, so the unchanged view is drawn again.
      case 'Y':
        write_line(" Sorry, but this is temporarily not available");
        return true;
      case 'Z':
        view = default_view();
        return true;
      default:
        return false;
    }
  }
}

}  // namespace

void sgplot(int laue, int naxis, int ncent, int nsym, int ncv, const cryst::CentringVectors& cen,
            std::span<const float> opmult, std::span<const float> eqmult, const cryst::OperatorTable& jrt,
            std::string_view title) {
  runtime::write_unit(runtime::kUnitOut, "(1X,A,/,1X,5I5)", {title, laue, naxis, ncent, nsym, ncv});
  const Vec3 general = {0.09f, 0.06f, 0.13f};
  const Vec3 moment = {0.01f, 0.015f, 0.005f};
  // The equivalents in the cell, and their copies shifted by a lattice vector as long as every changed
  // coordinate stays near the cell. The list grows as the group needs (192 equivalents x 27 at most).
  static cryst::PositionList xeq;
  // Static, so their storage outlasts each call; genatm refills them, and neq says how many
  // entries are used.
  static cryst::CodeList iop;
  int neq = 0;
  cryst::genatm(general, ncent, nsym, jrt, ncv, cen, neq, xeq, iop);
  std::vector<ScenePoint> points;
  for (int q = 0; q < neq; ++q) {
    Vec3 x = xeq[q];
    cryst::sgcell(x);
    // Equivalents beyond the end of opmult or eqmult get sign 1 and multiplier 0.
    const float sign = q < static_cast<int>(opmult.size()) ? opmult[q] : 1.0f;
    const float mult = q < static_cast<int>(eqmult.size()) ? eqmult[q] : 0.0f;
    points.push_back({x, iop[q], sign, mult});
    // Each coordinate a shift changes must end inside (-0.133, 1.133); coordinates the shift
    // leaves alone are not checked. Example: x = 0.09 shifted by +1 gives 1.09 and is kept, but
    // shifted by -1 gives -0.91 and is not. So points near a face reappear near the opposite face.
    for (const auto& t : kTranslations) {
      for (int pm : {1, -1}) {
        Vec3 y = x;
        bool inside = true;
        for (int i = 0; i < 3; ++i) {
          if (t[i] == 0) continue;
          y[i] += static_cast<float>(pm * t[i]);
          if (!(y[i] > -0.133f && y[i] < 1.133f)) inside = false;
        }
        if (inside) points.push_back({y, iop[q], sign, mult});
      }
    }
  }
  Vec3 lengths, angles;
  dummy_cell(laue, naxis, lengths, angles);
  Mat3 a, b;
  cryst::amatrx(lengths, angles, a, b);
  // From here on every point is Cartesian, through prodvm with amatrx's matrix a.
  for (ScenePoint& p : points) p.x = cartesian(p.x, a);
  // The bottom face and then the top face, each as one line. With the three vertical edges below
  // and the edge from (0,0,0) to (0,0,1) already inside this line, all twelve cell edges are
  // drawn.
  const Vec3 kOutline[10] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0},
                             {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}, {0, 0, 1}};
  std::vector<Vec3> outline;
  for (const Vec3& c : kOutline) outline.push_back(cartesian(c, a));
  std::vector<std::vector<Vec3>> edges;
  for (const Vec3& c : {Vec3{1, 0, 0}, Vec3{1, 1, 0}, Vec3{0, 1, 0}})
    edges.push_back({cartesian(c, a), cartesian({c[0], c[1], 1.0f}, a)});
  std::vector<Vec3> box;
  // The cell's corners widened by 0.15 on each side. The box only fixes the extent and distance in
  // set-up, so the framing does not depend on which points the scene holds.
  for (int k = 0; k < 8; ++k)
    box.push_back(cartesian({k & 1 ? 1.15f : -0.15f, k & 2 ? 1.15f : -0.15f, k & 4 ? 1.15f : -0.15f}, a));
  std::vector<Vec3> centres;
  if (ncent > 0) {
    for (int c = 1; c <= ncv; ++c)
      for (int k = 0; k < 27; ++k) {
        // Half of each centring vector plus 0, 0.5 or 1 along each axis (the base-3 digits of k),
        // kept only while every coordinate is at most 1.1. Example: centring (0, 0, 0) keeps all
        // 27 points, while (0.5, 0.5, 0.5) starts at 0.25, drops every point with a 1.25
        // coordinate and keeps 8.
        const Vec3 p = {0.5f * cen(1, c) + 0.5f * static_cast<float>(k % 3),
                        0.5f * cen(2, c) + 0.5f * static_cast<float>(k / 3 % 3),
                        0.5f * cen(3, c) + 0.5f * static_cast<float>(k / 9)};
        if (p[0] <= 1.1f && p[1] <= 1.1f && p[2] <= 1.1f) centres.push_back(cartesian(p, a));
      }
  }
  const Vec3 origin = cartesian({0, 0, 0}, a);
  const Vec3 ends[3] = {cartesian({1, 0, 0}, a), cartesian({0, 1, 0}, a), cartesian({0, 0, 1}, a)};

  SgplotState& state = sgplot_state();
  // The default view is set only on the first call; later calls reuse the stored one.
  if (!state.started) {
    state.view = default_view();
    state.started = true;
  }
  bool large = false;
  for (;;) {
    // In either size both viewports are equally wide (2.1 small, 4.9 large), so the set-up fitted
    // to the left one also serves the right one.
    const Viewport left = large ? Viewport{0.0f, 4.9f, 1.0f, 7.5f} : Viewport{2.8f, 4.9f, 1.0f, 7.5f};
    const Viewport right = large ? Viewport{5.1f, 10.0f, 1.0f, 7.5f} : Viewport{5.1f, 7.2f, 1.0f, 7.5f};
    plot::bgnplot();
    plot::gplstup(0.0f, 10.2f, 0.0f, 7.5f);
    plot::glstyle(1, 0, 1);
    plot::gltext(0.0f, 0.7f, 0.15f, 0.0f, title);
    plot::gltext(0.0f, 0.15f, 0.1f, 0.0f,
                 runtime::fmt("(A,3F8.4)", {"View vector =", state.view(1, 1), state.view(2, 1), state.view(3, 1)}));
    plot::gltext(8.0f, 0.3f, 0.1f, 0.0f, runtime::zldate());
    plot::setmrk(5, 0.02f);
    // Reset for each page, so corrections made by one set-up never carry over to the next.
    float sepfac = 1.0f, scale = 1.0f;
    // A set-up only (eye 0), fitted to the padded box; it may rewrite state.view, which the
    // dialogue then works from.
    stereo(0, left, state.view, 0.0f, sepfac, scale, box, 0.0f, 0, "");
    for (int eye : {-1, 1}) {
      const Viewport& vp = eye < 0 ? left : right;
      // nchar is the label's length, so each label is centred on its full width.
      auto draw_points = [&](std::span<const Vec3> pts, float size, std::string_view text) {
        stereo(eye, vp, state.view, 0.0f, sepfac, scale, pts, size, static_cast<int>(text.size()), text);
      };
      plot::glstyle(1, 0, 1);
      draw_points(outline, -1.0f, "");
      for (const auto& e : edges) draw_points(e, -1.0f, "");
      draw_points(std::span<const Vec3>(&origin, 1), 0.1f, "0");
      draw_points(std::span<const Vec3>(&ends[0], 1), 0.1f, "A");
      draw_points(std::span<const Vec3>(&ends[1], 1), 0.1f, "B");
      draw_points(std::span<const Vec3>(&ends[2], 1), 0.1f, "C");
      for (const ScenePoint& p : points) {
        if (p.sign > 0.0f)
          plot::glstyle(1, 0, 4);
        else
          plot::glstyle(1, 1, 2);
        // The moment as an axial vector: turned by the rotation in cell axes, times the moment
        // multiplier (which holds the determinant), negated with the inversion; then Cartesian.
        const int n = std::abs(p.code) % 100;
        Vec3 mf{};
        for (int i = 1; i <= 3; ++i)
          for (int j = 1; j <= 3; ++j) mf[i - 1] += static_cast<float>(jrt(i, j, n)) * moment[j - 1];
        const float f = p.code < 0 ? -p.mult : p.mult;
        for (float& v : mf) v *= f;
        const Vec3 m = cartesian(mf, a);
        const std::array<Vec3, 2> stroke = {combine(1.0f, p.x, -1.0f, m), combine(1.0f, p.x, 1.0f, m)};
        // The single-point call puts a marker at p - m, and the line then runs to p + m, so the
        // marker sits at the moment's tail.
        draw_points(std::span<const Vec3>(stroke.data(), 1), 0.0f, "");
        draw_points(stroke, -1.0f, "");
      }
      if (ncent > 0) {
        // The entry at index nsym gives the style of the centre marks; if opmult has no such
        // entry, they are drawn as for a positive sign.
        const float inversion = nsym < static_cast<int>(opmult.size()) ? opmult[nsym] : 1.0f;
        if (inversion > 0.0f)
          plot::glstyle(1, 0, 1);
        else
          plot::glstyle(1, 1, 3);
        for (const Vec3& c : centres) draw_points(std::span<const Vec3>(&c, 1), 0.03f, "O");
      }
    }
    plot::endplot();
    // Leaving the dialogue ends sgplot once the page is closed; any other answer redraws with the
    // changed view or size.
    if (!view_command(state.view, large)) return;
  }
}

}  // namespace spacegroup
