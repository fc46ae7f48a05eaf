/*
 * Reads the crystal's bounding faces from the experiment file and turns each into an outward unit
 * normal and a distance from the origin. The results go into the shared plane table of planescom,
 * with the face count copied to holmacom. planin is the entry point. It reads the face type, count
 * and phi offset and rejects fewer than 4 or more than kMaxFaces faces. It then fills the table in
 * one of two ways. Three-point faces are built directly. Miller-index, direction-cosine and
 * chi/phi faces go through a face list, have their distances divided by conv, and are converted by
 * angle(). Any bad input ends the run through refuse.
 */
#include "screduce/crystal_faces.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "cryst/cell.h"
#include "cryst/goniometer.h"
#include "runtime/fio.h"
#include "runtime/records/keys.h"
#include "runtime/dialogue/listing.h"
#include "runtime/records/record_values.h"
#include "runtime/stop.h"
#include "runtime/trig.h"
#include "screduce/holmacom.h"
#include "screduce/orientation.h"
#include "screduce/planescom.h"

namespace screduce {

namespace {

// Asks the listing for n lines and throws away the page flag; angle() keeps that flag to reprint
// its header.
void count(int unit, int n) {
  int np = 0;
  runtime::lncount(unit, n, np);
}

// Key prefix of crystal 1 of phase 1: the phase prefix with the crystal number in column 5.
std::string crystal_prefix() {
  std::string p = runtime::crskey(1);
  p[4] = '1';
  return p;
}

// Appends the face number in I2, so face 3 gives item "PNTS 3" and face 12 gives "PNTS12".
std::string numbered(const std::string& prefix, const char* item, int face) {
  return prefix + item + runtime::fmt("(I2)", {face});
}

// Writes to the terminal only when it is a different unit, so the message is not printed twice,
// then stops the run; callers need no path after it.
[[noreturn]] void refuse(int iulist, int iterm, const std::string& text) {
  runtime::write_unit(iulist, "(/A)", {text});
  if (iulist != iterm) runtime::write_unit(iterm, "(/A)", {text});
  runtime::stop("HOLMA terminated", runtime::kStopFailed);
}

cryst::Vec3 cross(const cryst::Vec3& a, const cryst::Vec3& b) {
  cryst::Vec3 c{};
  cryst::crspro(a, b, c);
  return c;
}

// The three-point faces: the plane through the points, as an outward unit normal and the distance from
// the origin, signed so that the origin is inside.
void three_point_faces(int iuexp, int iulist, int iterm, const std::string& prefix, int n, float phioff) {
  Planescom& pl = planescom();
  count(iulist, n + 3);
  runtime::write_unit(iulist, "(/A)", {"  Planes defined by 3 points on each face"});
  runtime::write_unit(iulist, "(A)", {" Points read in are"});
  cryst::Mat3 rot, drot;
  cryst::makmatd(phioff, 3, rot, drot);
  for (int f = 1; f <= n; ++f) {
    float p[9] = {};
    runtime::read_value(iuexp, numbered(prefix, "PNTS", f), "(9F7.0)",
                        {p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8]});
    runtime::write_unit(iulist, "(9F9.4)", {p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8]});
    const cryst::Vec3 p1{p[0], p[1], p[2]}, p2{p[3], p[4], p[5]}, p3{p[6], p[7], p[8]};
    // a + b + c equals (p2 - p1) x (p3 - p1), the plane's normal. For points (1,0,0), (0,1,0) and
    // (0,0,1) it is (1,1,1) with length sqrt 3.
    const cryst::Vec3 a = cross(p1, p2), b = cross(p2, p3), c = cross(p3, p1);
    // In double: a face far from the origin loses digits in the sums of products.
    double nn[3], len = 0;
    for (int i = 0; i < 3; ++i) {
      const auto u = static_cast<std::size_t>(i);
      nn[i] = static_cast<double>(a[u]) + b[u] + c[u];
      len += nn[i] * nn[i];
    }
    len = std::sqrt(len);
    const cryst::Vec3 p23 = cross(p2, p3);
    // d = p1 . (p2 x p3) equals the normal dotted with p1, so d / len is the signed distance from
    // the origin; it is 1 / sqrt 3 = 0.577 in the example above.
    const double d = static_cast<double>(p1[0]) * p23[0] + static_cast<double>(p1[1]) * p23[1] +
                     static_cast<double>(p1[2]) * p23[2];
    // d = 0 puts the origin on the plane; len = 0 means the three points lie on one line.
    if (d == 0.0 || len == 0.0) refuse(iulist, iterm, " Origin chosen incorrectly");
    // Flipping both the normal and d by the sign of d makes the distance positive and points the
    // normal away from the origin.
    const double sign = d < 0.0 ? -1.0 : 1.0;
    cryst::Vec3 normal{static_cast<float>(sign * nn[0] / len), static_cast<float>(sign * nn[1] / len),
                       static_cast<float>(sign * nn[2] / len)};
    cryst::Vec3 turned{};
    // Turns the normal by the matrix makmatd builds from phioff for axis 3. The distance needs no
    // change because the turn keeps lengths.
    cryst::prodmv(rot, normal, turned);
    auto& row = pl.plane[static_cast<std::size_t>(f - 1)];
    row = {turned[0], turned[1], turned[2], static_cast<float>(sign * d / len)};
  }
}

}  // namespace

// Reserves nface + 3 lines: a blank line, two header lines, and one line per face.
void list_planes(int iulist) {
  const Planescom& pl = planescom();
  count(iulist, pl.nface + 3);
  runtime::write_unit(iulist, "(/(A))",
                      {" Planes transformed to diffractometer coordinates",
                       " Plane   A(1)*X + A(2)*Y + A(3)*Z -  A(4) = 0      A(4) is in mm."});
  for (int f = 1; f <= pl.nface; ++f) {
    const auto& a = pl.plane[static_cast<std::size_t>(f - 1)];
    runtime::write_unit(iulist, "(I6,4F9.4)", {f, a[0], a[1], a[2], a[3]});
  }
}

// The transpose of bt maps each (h, k, l) to a normal, which is normalised with norma. The face's
// distance is kept as it is, and faces go into the plane table in input order.
void angle(int iulist, const std::vector<FaceHkld>& faces, const cryst::Mat3& bt, int iangpr) {
  Planescom& pl = planescom();
  const int n = static_cast<int>(faces.size());
  for (int f = 0; f < n; ++f) {
    const auto& fc = faces[static_cast<std::size_t>(f)];
    cryst::Vec3 a{};
    cryst::prodmtv(bt, cryst::Vec3{fc[0], fc[1], fc[2]}, a);
    float len = 0;
    cryst::norma(a, len);
    pl.plane[static_cast<std::size_t>(f)] = {a[0], a[1], a[2], fc[3]};
  }
  list_planes(iulist);
  if (iangpr < 1) return;
  bool head = true;
  // Each unordered pair is listed once, n(n - 1) / 2 lines in all; 6 faces give 15.
  for (int i = 1; i < n; ++i) {
    for (int k = i + 1; k <= n; ++k) {
      int np = 0;
      if (head) {
        runtime::lncount(iulist, 2, np);
        runtime::write_unit(iulist, "(/(A))", {" Interplanar angles in degrees", " PLANE 1  PLANE 2  ANGLE"});
        head = false;
      }
      runtime::lncount(iulist, 1, np);
      // A nonzero flag from lncount reprints the two header lines, as for a new page.
      if (np != 0) {
        runtime::lncount(iulist, 2, np);
        runtime::write_unit(iulist, "(/(A))", {" Interplanar angles in degrees", " PLANE 1  PLANE 2  ANGLE"});
      }
      const auto& a = pl.plane[static_cast<std::size_t>(i - 1)];
      const auto& b = pl.plane[static_cast<std::size_t>(k - 1)];
      // The clamp is needed because rounding in the unit normals can push the dot product just
      // past plus or minus 1, and acosd would then fail.
      const float c = std::clamp(a[0] * b[0] + a[1] * b[1] + a[2] * b[2], -1.0f, 1.0f);
      runtime::write_unit(iulist, "(I5,I9,F10.2)", {i, k, runtime::acosd(c)});
    }
  }
}

void planin(int iuexp, int iulist, int iterm, const cryst::Mat3& b, int ihst, const std::string& abstype,
            float conv, int iangpr) {
  Planescom& pl = planescom();
  count(iulist, 5);
  if (abstype == "ANALYTIC") runtime::write_unit(iulist, "(/A)", {" Analytic corrections will be made"});
  if (abstype == "GAUSS   ") runtime::write_unit(iulist, "(/A)", {"    GAUSS corrections will be made"});

  const std::string prefix = crystal_prefix();
  std::string type(8, ' ');
  int n = 0;
  float phioff = 0;
  runtime::read_value(iuexp, prefix + "PTYPE ", "(2X,A,I4,F8.3)", {type, n, phioff});
  // Padding to 8 characters lets a short type read still match the 8-character literals below.
  type.resize(8, ' ');
  if (n > kMaxFaces)
    refuse(iulist, iterm, runtime::fmt("(A,I4,A,I3,A)", {" The crystal has", n, " faces; no more than ", kMaxFaces,
                                                         " are allowed"}));
  // A closed polyhedron needs at least four bounding planes.
  if (n < 4)
    refuse(iulist, iterm,
           runtime::fmt("(A,I4,A)", {" The crystal has", n, " faces; at least 4 are needed to bound it"}));
  pl.nface = n;
  holmacom().nface = n;

  std::vector<FaceHkld> faces(static_cast<std::size_t>(n));
  cryst::Mat3 m = b;  // the matrix whose transpose turns (h, k, l) into a face normal
  // Three-point faces come out already rotated and of unit length. They skip the division by conv,
  // the check for a zero normal and the angle listing.
  if (type == "3 POINTS") {
    three_point_faces(iuexp, iulist, iterm, prefix, n, phioff);
    list_planes(iulist);
    return;
  }
  if (type == "H,K,L,D ") {
    runtime::write_unit(iulist, "(/A)", {"  Planes defined by miller indices of faces"});
    for (int f = 1; f <= n; ++f) {
      auto& fc = faces[static_cast<std::size_t>(f - 1)];
      runtime::read_value(iuexp, numbered(prefix, "HKLD", f), "(3F10.0,F10.4)", {fc[0], fc[1], fc[2], fc[3]});
    }
  } else if (type == "DIRCOS,D") {
    // The cosines are the normals themselves: they go through the face list with the identity matrix.
    runtime::write_unit(iulist, "(/A)", {"  Planes defined by direction cosines"});
    for (int f = 1; f <= n; ++f) {
      auto& fc = faces[static_cast<std::size_t>(f - 1)];
      runtime::read_value(iuexp, numbered(prefix, "DCOS", f), "(4F10.8)", {fc[0], fc[1], fc[2], fc[3]});
    }
    m = cryst::Mat3::identity();
  } else if (type == "PHI,CHI,") {
    runtime::write_unit(iulist, "(/A)", {" Planes defined by CHI and PHI of reflecting position"});
    count(iulist, n + 2);
    runtime::write_unit(iulist, "(12X,A)", {"    CHI       PHI       DCHPH"});
    // The readings are the goniometer's chi and phi with the face normal in reflecting position (along
    // the positive second diffractometer axis at omega 0, the geometry of the setting angles): the
    // normal is Rz(phi) Rx(chi) (0, 1, 0) in the phi-axis frame (axis senses applied), turned back into
    // the cell's frame through the crystal's orientation; its indices are B^-1 times it.
    const std::string hp = runtime::hstkey(ihst);
    float ochi = 0, ophi = 0, oomg = 0;
    runtime::read_value(iuexp, hp + "O-CHI ", "(F10.5)", {ochi});
    runtime::read_value(iuexp, hp + "O-PHI ", "(F10.5)", {ophi});
    runtime::read_value(iuexp, hp + "O-OMG ", "(F10.5)", {oomg});
    cryst::Mat3 ub, rot;
    ubmtrx(cryst::cell().lengths[0], cryst::cell().angles[0], ochi, ophi, oomg, ub, &rot);
    cryst::Mat3 binv;
    // binv is the inverse of the transpose of b, so it takes a normal back to (h, k, l).
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) binv(i, j) = b(j, i);
    cryst::inv(binv);
    const cryst::SetAngs& g = cryst::set_angs();
    for (int f = 1; f <= n; ++f) {
      float chi = 0, phi = 0, d = 0;
      runtime::read_value(iuexp, numbered(prefix, "CHPH", f), "(2F10.5,F10.8)", {chi, phi, d});
      // F11.8: the distance keeps a blank after the angle before it.
      runtime::write_unit(iulist, "(2F10.5,F11.8,I5)", {chi, phi, d, f});
      const float sp = runtime::sind(g.phir * phi), cp = runtime::cosd(g.phir * phi);
      const float sc = runtime::sind(g.chir * chi), cc = runtime::cosd(g.chir * chi);
      // With chi = 0 and phi = 0 this is (0, 1, 0); with chi = 90 it is (0, 0, 1).
      const cryst::Vec3 in_phi_frame{-sp * cc, cp * cc, sc};
      cryst::Vec3 normal{}, h{};
      cryst::prodmtv(rot, in_phi_frame, normal);
      cryst::prodmv(binv, normal, h);
      // The indices are scaled so the largest is plus or minus 1, so (0.5, -2, 1) becomes (0.25,
      // -1, 0.5). If all are 0 the face keeps zeros and is rejected further down.
      const float big = std::max({std::fabs(h[0]), std::fabs(h[1]), std::fabs(h[2])});
      auto& fc = faces[static_cast<std::size_t>(f - 1)];
      if (big > 0.0f) fc = {h[0] / big, h[1] / big, h[2] / big, d};
    }
  } else {
    refuse(iulist, iterm, " Unknown crystal face type \"" + type + "\"");
  }

  count(iulist, n + 3);
  runtime::write_unit(iulist, "(/A)", {" Boundary planes"});
  runtime::write_unit(iulist, "(A)", {"         H         K         L       DIST"});
  for (int f = 1; f <= n; ++f) {
    auto& fc = faces[static_cast<std::size_t>(f - 1)];
    // Each distance is divided by conv before it is listed and stored.
    fc[3] /= conv;
    runtime::write_unit(iulist, "(1X,3F10.4,F10.7,3X,I2)", {fc[0], fc[1], fc[2], fc[3], f});
  }
  // The check comes after the listing, so the offending face is printed before the run stops.
  for (const auto& fc : faces)
    if (fc[0] == 0.0f && fc[1] == 0.0f && fc[2] == 0.0f)
      refuse(iulist, iterm, " A crystal face has no normal (h, k, l all 0)");
  angle(iulist, faces, m, iangpr);
}

}  // namespace screduce
