// Stereo pair drawing of the equivalent positions of a space group: two perspective views side by side,
// seen from two eye points a small distance apart. Each equivalent of a general position carries a
// stroke for its magnetic moment, drawn in a style that shows its operator sign; inversion centres are
// marked "O". sgplot builds the scene and runs the view dialogue; stereo projects points into one half
// of the page.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "cryst/magsym.h"

namespace spacegroup {

// Viewport limits xlo, xhi, ylo, yhi in page units.
using Viewport = std::array<float, 4>;

// What the set-up call of stereo leaves for the drawing calls.
struct StereoState {
  cryst::Vec3 e1{}, e2{}, e3{};  // view direction, picture horizontal and vertical axes
  cryst::Vec3 left{}, right{};   // eye positions
  float xs = 0.0f, ys = 0.0f;    // picture half-sizes
  float s = 0.0f;                // eye shift
  bool pen_down = false;
};
StereoState& stereo_state();

// eye 0: set-up from the viewport, the view matrix (columns: view direction, horizontal, vertical; a
// matrix that is not a rotation is rebuilt from its first column, turned by angle radians about it, and
// written back), the eye separation factor and scale (values out of range are set to 1 and written
// back) and the points that fix the extent. eye < 0 draws the points into the left view, eye > 0 into
// the right view, the viewport being that of the view drawn: size 0 a marker at each point, size < 0 a
// line through them, size > 0 text(0..nchar-1) centred on each.
void stereo(int eye, const Viewport& limits, cryst::Mat3& view, float angle, float& sepfac, float& scale,
            std::span<const cryst::Vec3> points, float size, int nchar, std::string_view text);

// Draws the stereo pair of the group and runs the view dialogue until it is left. opmult and eqmult
// are the operator signs and moment multipliers of the equivalents (192 each); title is 68 characters.
void sgplot(int laue, int naxis, int ncent, int nsym, int ncv, const cryst::CentringVectors& cen,
            std::span<const float> opmult, std::span<const float> eqmult, const cryst::OperatorTable& jrt,
            std::string_view title);

// The view matrix of the run (the default until the first drawing) and whether a drawing has been made.
struct SgplotState {
  cryst::Mat3 view{};
  bool started = false;
};
SgplotState& sgplot_state();

}  // namespace spacegroup
