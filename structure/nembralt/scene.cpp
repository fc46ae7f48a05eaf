/*
 * Writes the VRML scene file for the current phase from phasdatcom, vrmlcom and the space-group
 * tables. write_scene emits hidden definitions of the frame inverse, the inversion, the centrings
 * and the operators. It then writes one hidden block per drawn atom with its position, shape,
 * moment arrows, bonds and polyhedron. Last comes the visible scene inside the
 * fractional-to-Cartesian frame, where each drawing entry reuses those definitions by name. Every
 * line goes through one SceneFile, so the first failed write suppresses all later output and
 * writvrml reports it; vrhklpl and chkface supply plane polygons and polyhedron faces.
 */
#include "structure/nembralt/scene.h"

#include <cmath>
#include <string>

#include "cryst/magsym.h"
#include "cryst/spacegroup_record.h"
#include "cryst/tensors.h"
#include "runtime/records/compact.h"
#include "runtime/fio.h"
#include "runtime/sort.h"
#include "runtime/files/system.h"
#include "runtime/trig.h"
#include "runtime/files/units.h"
#include "runtime/vrml_head.h"
#include "structure/nembralt/fourier_menu.h"
#include "structure/nembralt/phase.h"
#include "structure/nembralt/vrmlcom.h"

namespace structure {

namespace {

using cryst::Vec3;

Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
float dot(const Vec3& a, const Vec3& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
Vec3 normalised(const Vec3& a) {
  const float l = std::sqrt(dot(a, a));
  // A zero vector comes back unchanged rather than as NaN; callers avoid feeding rotation_rows a d
  // along ±y, where the cross product vanishes.
  if (l == 0) return a;
  return {a[0] / l, a[1] / l, a[2] / l};
}
Vec3 minus(const Vec3& a, const Vec3& b) {
  return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

// The scene file being written: every line through the format engine; the first failed write is kept
// and ends the writing (the file is then abandoned and the old scene left in place).
class SceneFile {
 public:
  explicit SceneFile(int unit) : unit_(unit) {}
  int unit() const { return unit_; }
  int status() const { return status_; }
  void put(std::string_view format, std::initializer_list<runtime::OutItem> items) {
    // Once status_ holds a failure no further write is attempted, so the status reported is that
    // of the first failing line.
    if (status_ == runtime::kIoOk) status_ = runtime::write_unit(unit_, format, items);
  }
  void put(std::string_view format, const std::vector<runtime::OutItem>& items) {
    if (status_ == runtime::kIoOk) status_ = runtime::write_unit(unit_, runtime::Format::cached(format), items);
  }
  void line(std::string_view text) { put("(A)", {text}); }

 private:
  int unit_ = 0;
  int status_ = runtime::kIoOk;
};

// The rotation carrying +y onto the unit vector d, as three rows a, d, c (c = y x d normalised,
// a = d x c) and 0 0 0 1.
void rotation_rows(SceneFile& f, const Vec3& d) {
  // d must not be parallel to y, or c and a come out zero; write_arrows and write_bonds handle
  // exact ±y themselves.
  const Vec3 c = normalised(cross({0, 1, 0}, d));
  const Vec3 a = cross(d, c);
  // VRML multiplies row vectors, so these rows send x to a, y to d and z to c, turning a
  // cylinder's y axis onto d.
  f.put("(10X,3F10.5,A)", {a[0], a[1], a[2], " 0 ", d[0], d[1], d[2], " 0 ", c[0], c[1], c[2], " 0 "});
  f.put("(10X,3I10,A)", {0, 0, 0, " 1 }"});
}

void open_switch(SceneFile& f) {
  // whichChild -1 renders no child, so whatever is DEFed inside appears only where a later USE
  // names it.
  f.line("     Switch { whichChild -1");
}

// Five digits with leading zeros, e.g. 42 gives 00042, matching the I5.5 used in the DEF names.
std::string i55(int s) {
  return runtime::fmt("(I5.5)", {s});
}

// Determinant of the 3x3 rotation part of operator op, with 1-based indices; negative means an
// improper operator.
int determinant(const cryst::OperatorTable& jrt, int op) {
  auto r = [&](int i, int j) { return jrt(i, j, op); };
  return r(1, 1) * (r(2, 2) * r(3, 3) - r(2, 3) * r(3, 2)) - r(1, 2) * (r(2, 1) * r(3, 3) - r(2, 3) * r(3, 1)) +
         r(1, 3) * (r(2, 1) * r(3, 2) - r(2, 2) * r(3, 1));
}

// Indexed by atom serial 1..natom with slot 0 unused: used marks atoms some drawing entry names,
// mag, bnd and ply those whose arrows, bonds or polyhedron were defined.
struct AtomFlags {
  std::vector<char> used, mag, bnd, ply;
};

void write_atom_shape(SceneFile& f, int s, const std::array<float, 3>& rgb) {
  const Phasdatcom& p = phasdatcom();
  const Vrmlcom& v = vrmlcom();
  const int t = type_of(s);
  open_switch(f);
  f.put("(A,I5.5,A)", {"       DEF AT", s, " Separator{"});
  f.line("       USE OCMTRX");
  f.line("       Separator {");
  f.put("(9X,A,3F10.6)", {"Material{diffuseColor", rgb[0], rgb[1], rgb[2]});
  // The specular colour moves 70% of the way toward white, e.g. 0.2 becomes 0.2 + 0.7 * 0.8 =
  // 0.76.
  f.put("(11X,A,3F10.6)", {"specularColor", rgb[0] + 0.7f * (1 - rgb[0]), rgb[1] + 0.7f * (1 - rgb[1]),
                           rgb[2] + 0.7f * (1 - rgb[2])});
  f.put("(11X,A)", {"shininess 0.3 }"});
  const auto& u = p.uij[s - 1];
  // Space filling uses the type radius times radfac (0 for an atom without type), a zero u[1]
  // gives an isotropic sphere of radius sqrt|u[0]| * elscal, and anything else a displacement
  // ellipsoid.
  if (v.ifspac == 1) {
    const float r = t > 0 ? p.typrad[t - 1] * v.radfac : 0.0f;
    f.put("(A,F6.3,A)", {"         Sphere { radius ", r, "}"});
  } else if (u[1] == 0) {
    f.put("(A,F6.3,A)", {"         Sphere { radius ", std::sqrt(std::fabs(u[0])) * v.elscal, "}"});
  } else {
    cryst::Mat3 values, vectors;
    const cryst::Six six = {u[0], u[1], u[2], u[3], u[4], u[5]};
    cryst::diaguij(0, six, p.amat, values, vectors);
    f.line("         MatrixTransform{matrix");
    // Each eigenvector column is written as a row, so under the row-vector convention the unit
    // axes map onto the principal axes.
    for (int i = 1; i <= 3; ++i) f.put("(8X,4F10.5)", {vectors(1, i), vectors(2, i), vectors(3, i), 0.0f});
    f.put("(8X,4F10.5)", {0.0f, 0.0f, 0.0f, 1.0f});
    f.line("         }");
    // Eigenvalues are clamped at 0.0001, so no axis scale falls below 0.01 and a non-positive
    // eigenvalue cannot produce a NaN.
    f.put("(A,3F10.5,A)", {"         Scale{scaleFactor", std::sqrt(std::max(values(1, 1), 0.0001f)),
                           std::sqrt(std::max(values(2, 2), 0.0001f)), std::sqrt(std::max(values(3, 3), 0.0001f)),
                           " }"});
    f.put("(A,F6.3,A)", {"         Sphere { radius ", v.elscal, " }"});
  }
  // Closes the inner Separator, the DEF Separator and the Switch.
  f.line("     }}}");
}

// write_scene calls this only for a non-zero moment, since len is a divisor just below.
void write_arrows(SceneFile& f, int s) {
  const Vec3& m = phasdatcom().amom[s - 1];
  const float len = std::sqrt(dot(m, m));
  const Vec3 d = {m[0] / len, m[1] / len, m[2] / len};
  // Two definitions: MGsssss is black, and MGsssssR is red with its cone turned to the other end;
  // write_scene picks one per drawing entry.
  for (int reversed = 0; reversed <= 1; ++reversed) {
    open_switch(f);
    f.put("(A,I5.5,A)", {"       DEF MG", s, reversed ? "R Separator{" : " Separator{"});
    f.line("       USE OCMTRX");
    f.put("(9X,A)", {reversed ? "Material{diffuseColor 1 0 0 " : "Material{diffuseColor 0 0 0 "});
    f.put("(11X,A)", {"specularColor 0.9 0.9 0.9"});
    f.put("(11X,A)", {"shininess 0.3 }"});
    f.line("           MatrixTransform{matrix");
    // Exact ±y skips rotation_rows, whose cross product with y would vanish there.
    if (d[1] == -1.0f) {
      f.put("(10X,A)", {" -1 0 0 0 0 -1 0 0 0 0 -1 0 0 0 0 1 }"});
    } else if (d[1] == 1.0f) {
      f.put("(10X,A)", {" 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 }"});
    } else {
      rotation_rows(f, d);
    }
    // VRML cylinders run along y centred on the origin, so the shaft spans ±len/2.
    f.put("(A,F6.3,A,F6.3,A)", {"           Cylinder{radius ", 0.1f, " height ", len, " }"});
    if (reversed) {
      f.put("(11X,A)", {"MatrixTransform{matrix"});
      // diag(1, -1, -1) turns the following translation and cone toward -y in the reversed arrow.
      f.put("(11X,A)", {" 1 0 0 0 0 -1 0 0 0 0 -1 0 0 0 0 1 }"});
    }
    // Centres the cone of height 0.4 at len/2 + 0.2, so its base sits on the end of the shaft.
    f.put("(11X,A,F8.5,A)", {"Translation{translation 0 ", 0.5f * len + 0.2f, " 0 }"});
    f.put("(11X,A)", {"Cone{ bottomRadius 0.2 height 0.4}"});
    f.line("     }}");
  }
}

// Defines BNsssss and BNsssssI from every bond whose origin is s; with no such bond nothing is
// written and false is returned.
bool write_bonds(SceneFile& f, int s) {
  const Phasdatcom& p = phasdatcom();
  bool any = false;
  for (int inverted = 0; inverted <= 1; ++inverted) {
    bool first = true;
    for (const Bond& b : vrmlcom().vbnd) {
      if (b.origin != s) continue;
      // The Switch and DEF header open only with the first matching bond, and the closing braces
      // after the loop are written only if they opened.
      if (first) {
        open_switch(f);
        f.put("(A,I5.5,A)", {"       DEF BN", s, inverted ? "I Separator{" : " Separator{"});
        f.put("(9X,A)", {"Material{diffuseColor 0 0 0"});
        f.put("(11X,A)", {"specularColor 0.9 0.9 0.9"});
        f.put("(11X,A)", {"shininess 0.3 }"});
        first = false;
        any = true;
      }
      f.put("(9X,A)", {"Separator{"});
      // The midpoint is translated in the scene's fractional frame; OCMTRX then cancels that
      // frame, so the rotation and the cylinder length below are Cartesian.
      f.put("(11X,A,3F10.5,A)", {"Translation{translation ", b.mid[0], b.mid[1], b.mid[2], " }"});
      if (inverted) f.put("(11X,A)", {"USE INVRT"});
      f.put("(11X,A)", {"USE OCMTRX"});
      Vec3 c{};
      for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) c[j] += b.vec[i] * p.amat(i + 1, j + 1);
      const Vec3 d = normalised(c);
      // Exactly along ±y the cylinder needs no rotation, and rotation_rows could not build one.
      if (d[1] != 1.0f && d[1] != -1.0f) {
        f.line("           MatrixTransform{matrix");
        rotation_rows(f, d);
      }
      // The second brace closes the per-bond Separator.
      f.put("(A,F6.3,A,F6.3,A)", {"           Cylinder{radius ", b.rad, " height ", b.len, " }}"});
    }
    if (!first) f.line("       }}");
  }
  return any;
}

// Defines PLsssss and PLsssssR from the vertex vectors of centre s; a centre with no vertices gets
// no definition and false.
bool write_polyhedron(SceneFile& f, int s, const std::array<float, 3>& rgb) {
  std::vector<Vec3> pts;
  for (const Vertex& v : vrmlcom().vply)
    if (v.centre == s) pts.push_back(v.vec);
  if (pts.empty()) return false;
  const int n = static_cast<int>(pts.size());
  // The reversed copy negates every vertex and swaps each face's winding, because the point
  // inversion alone would turn the faces inward.
  for (int reversed = 0; reversed <= 1; ++reversed) {
    open_switch(f);
    f.put("(A,I5.5,A)", {"       DEF PL", s, reversed ? "R Separator{" : " Separator{"});
    f.put("(9X,A,3F10.5,A)", {"Material{diffuseColor", rgb[0], rgb[1], rgb[2], " }"});
    f.put("(9X,A)", {"Coordinate3{point["});
    for (const Vec3& q : pts) {
      const float sg = reversed ? -1.0f : 1.0f;
      f.put("(13X,3F10.5,A)", {sg * q[0], sg * q[1], sg * q[2], ","});
    }
    f.put("(9X,A)", {"]}"});
    f.put("(9X,A)", {"IndexedFaceSet{coordIndex["});
    // Tries every triple i<j<k, and each chkface call scans all vertices, so the cost grows as
    // n^4; with 4 vertices all 4 triples become faces.
    for (int i = 0; i < n; ++i)
      for (int j = i + 1; j < n; ++j)
        for (int k = j + 1; k < n; ++k) {
          int iv = 0, jv = 0, kv = 0;
          if (!chkface(pts, i, j, k, iv, jv, kv)) continue;
          if (reversed) std::swap(jv, kv);
          // Each face lists iv, jv, kv, repeats iv, then ends with the -1 terminator.
          f.put("(11X,4(I5,A))", {iv, ",", jv, ",", kv, ",", iv, ",-1,"});
        }
    f.put("(5X,A)", {"]}}}"});
  }
  return true;
}

void write_planes(SceneFile& f) {
  const Vrmlcom& v = vrmlcom();
  // Stacked planes (ifstak 1) run over levels -10..10 in steps of 1; otherwise only levels -1 and
  // 1 are drawn.
  const int first = v.ifstak == 1 ? -10 : -1;
  const int last = v.ifstak == 1 ? 10 : 1;
  const int step = v.ifstak == 1 ? 1 : 2;
  for (int n = first; n <= last; n += step) {
    // hklphs is in degrees and shifts every plane by that fraction of a spacing, e.g. 90 gives
    // levels n + 0.25.
    const float level = static_cast<float>(n) + v.hklphs / 360.0f;
    std::array<bool, 12> flags{};
    std::array<Vec3, 12> pts{};
    static const int kUV[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    // For each axis i with a non-zero index, the four cell edges parallel to it are cut by h·x =
    // level, with x_i solved at the corners (u, w) of the other two axes. A point is kept only if
    // it lies on the edge, 0..1. For example hkl (1,0,0) at level 1 gives x = 1 on all four edges,
    // which is the face x = 1.
    for (int i = 1; i <= 3; ++i) {
      const int hi = v.ihkl[i - 1];
      if (hi == 0) continue;
      const int j = i % 3 + 1, k = (i + 1) % 3 + 1;
      for (int e = 0; e < 4; ++e) {
        // Slots 0-3 hold the edges along a, 4-7 along b and 8-11 along c: the twelve edges of the
        // cell.
        const int slot = 4 * (i - 1) + e;
        const float u = static_cast<float>(kUV[e][0]), w = static_cast<float>(kUV[e][1]);
        const float x = (level - static_cast<float>(v.ihkl[j - 1]) * u - static_cast<float>(v.ihkl[k - 1]) * w) /
                        static_cast<float>(hi);
        Vec3 q{};
        q[i - 1] = x;
        q[j - 1] = u;
        q[k - 1] = w;
        pts[slot] = q;
        flags[slot] = x >= 0.0f && x <= 1.0f;
      }
    }
    int count = 0;
    vrhklpl(v.ihkl, count, flags, pts);
    // Fewer than three distinct points make no polygon, e.g. a plane that only touches a cell edge
    // or corner.
    if (count <= 2) continue;
    f.put("(5X,A)", {"Separator{"});
    f.put("(7X,A)", {"Coordinate3{point["});
    for (int q = 0; q < count; ++q) f.put("(9X,3F10.5,A)", {pts[q][0], pts[q][1], pts[q][2], ","});
    f.put("(7X,A)", {"]}"});
    const auto& rgb = v.colrgb[v.hklcol - 1];
    f.put("(7X,A,3F10.5)", {"Material{diffuseColor ", rgb[0], rgb[1], rgb[2]});
    f.put("(9X,A)", {"specularColor 0.3 0.3 0.3"});
    f.put("(9X,A)", {"shininess 0.3"});
    f.put("(9X,A)", {"transparency 0.5}"});
    f.put("(7X,A)", {"IndexedFaceSet{coordIndex["});
    std::vector<runtime::OutItem> idx;
    for (int q = 0; q < count; ++q) idx.emplace_back(q);
    // Indices 0..count-1 form one polygon, written one digit each.
    f.put("(9X,12(I1,','))", idx);
    f.put("(9X,A)", {"-1]}}"});
  }
}

void write_cell(SceneFile& f) {
  f.put("(5X,A)", {"Transform{center 0.5 0.5 0.5}"});
  f.put("(5X,A)", {"Separator{"});
  f.put("(7X,A)", {"Coordinate3{point["});
  f.put("(9X,A)", {"0 0 0,1 0 0,0 1 0,1 1 0,"});
  f.put("(9X,A)", {"0 0 1,1 0 1,0 1 1,1 1 1 ]}"});
  f.put("(7X,A)", {"Material{diffuseColor 0 0 1"});
  f.put("(9X,A)", {"specularColor 0.9 0.9 0.9"});
  f.put("(9X,A)", {"shininess 0.3 }"});
  f.put("(7X,A)", {"IndexedLineSet{coordIndex["});
  // The bottom and top squares are one polyline joined through edge 0-4; the other three upright
  // edges follow as separate lines.
  f.put("(9X,A)", {"0,1,3,2,0,4,5,7,6,4,-1,1,5,-1,"});
  f.put("(9X,A)", {"2,6,-1,3,7,-1]}"});
  f.put("(5X,A)", {"}"});
}

// Opens a Separator shifted by the entry's lattice cell; text must close it, and every caller's
// text ends with " }". The line is padded to at least 80 columns.
void place_group(SceneFile& f, const DrawAtom& e, const std::string& text) {
  f.put("(5X,A)", {"Separator{"});
  f.put("(7X,A,3I4,A)", {"Transform{translation", e.cell[0], e.cell[1], e.cell[2], " }"});
  std::string line = "      " + text;
  line.resize(std::max<std::size_t>(line.size(), 80), ' ');
  f.line(line);
}

void write_scene(SceneFile& f, const std::string& base, const runtime::PhaseFlags& nphas, int iphas);

}  // namespace

// For p in [0.01, 1) this evaluates a degree-9 polynomial in x = ln(-ln p), term by term with a
// running power; outside that range p is reset through the reference.
float cpellipse(float& p) {
  static const float c[10] = {1.311582f,    -0.63372f,    -0.0403013f,  0.0114921f,   0.00604091f,
                              0.00130554f,  0.000158767f, 1.11172e-05f, 4.16479e-07f, 6.44988e-09f};
  if (p >= 0.01f && p < 1.0f) {
    const float x = std::log(-std::log(p));
    float s = 0, xp = 1;
    for (float ci : c) {
      s += ci * xp;
      xp *= x;
    }
    return s;
  }
  runtime::write_unit(runtime::kUnitOut, "(A)", {" Probability value out of range; reset to 50%"});
  p = 0.5f;
  // 1.54 is close to the polynomial at p = 0.5, where x ≈ -0.3665 gives about 1.538.
  return 1.54f;
}

void vrhklpl(const std::array<int, 3>& ihkl, int& n, const std::array<bool, 12>& flags,
             std::array<cryst::Vec3, 12>& pts) {
  // Duplicates are detected by exact equality; a plane through a cell corner reaches the same
  // point from several edges.
  std::array<Vec3, 12> kept{};
  n = 0;
  for (int q = 0; q < 12; ++q) {
    if (!flags[q]) continue;
    bool seen = false;
    for (int r = 0; r < n; ++r)
      if (kept[r] == pts[q]) seen = true;
    if (!seen) kept[n++] = pts[q];
  }
  if (n > 2) {
    Vec3 centre{};
    for (int q = 0; q < n; ++q)
      for (int i = 0; i < 3; ++i) centre[i] += kept[q][i] / static_cast<float>(n);
    const Vec3 h = {static_cast<float>(ihkl[0]), static_cast<float>(ihkl[1]), static_cast<float>(ihkl[2])};
    // Angles are measured from the first kept point, which therefore gets 0.
    const Vec3 v1 = normalised(minus(kept[0], centre));
    std::array<float, 12> angle{};
    for (int q = 0; q < n; ++q) {
      const Vec3 vp = normalised(minus(kept[q], centre));
      const Vec3 x = cross(v1, vp);
      float s = std::sqrt(dot(x, x));
      // The sign of (v1 x vp)·h tells the two sides apart, so angles run 0..360 one way around the
      // (h, k, l) direction, taken in fractional components.
      if (dot(x, h) < 0) s = -s;
      float a = runtime::atan2d(s, dot(v1, vp));
      if (a < 0) a += 360.0f;
      angle[q] = a;
    }
    std::array<int, 12> index{};
    // sortr gives 1-based positions in ascending angle, hence index - 1.
    runtime::sortr(n, angle, index);
    for (int q = 0; q < n; ++q) pts[q] = kept[index[q] - 1];
  } else {
    for (int q = 0; q < n; ++q) pts[q] = kept[q];
  }
}

bool chkface(const std::vector<cryst::Vec3>& p, int i, int j, int k, int& iv, int& jv, int& kv) {
  iv = i;
  jv = j;
  kv = k;
  Vec3 a = normalised(minus(p[j], p[i]));
  Vec3 b = normalised(minus(p[k], p[i]));
  Vec3 c = normalised(cross(a, b));
  // The vectors start at the central atom, so the origin is the centre; a normal with non-positive
  // component along p[i] points toward it, and swapping j and k reverses both the winding and the
  // normal.
  if (dot(c, p[i]) <= 0) {
    std::swap(jv, kv);
    std::swap(a, b);
    c = cross(a, b);
  }
  b = cross(c, a);
  const int n = static_cast<int>(p.size());
  // With fewer than five vertices every triple is accepted without the plane test.
  if (n < 5) return true;
  for (int q = 0; q < n; ++q)
    if (dot(c, minus(p[q], p[i])) > 0.0001f) return false;
  return true;
}

void writvrml(int iuexp, const runtime::PhaseFlags& nphas, int iphas) {
  const std::string exp_file = runtime::units().name(iuexp);
  // The scene file takes the experiment file's name with extension wrl; the callback writes it
  // through a SceneFile whose status becomes the result.
  const std::string wrl = runtime::side_file(exp_file, "wrl");
  int scene_unit = 0;
  const int status = runtime::write_beside(wrl, "", runtime::OpenOptions{}, [&](int unit) {
    scene_unit = unit;
    SceneFile f(unit);
    write_scene(f, runtime::experiment_base(exp_file), nphas, iphas);
    return f.status();
  });
  // On failure the status and the unit the callback wrote to go to flgchk for reporting.
  if (status != runtime::kIoOk) runtime::flgchk(status, scene_unit);
}

namespace {

void write_scene(SceneFile& f, const std::string& base, const runtime::PhaseFlags& nphas, int iphas) {
  const Phasdatcom& p = phasdatcom();
  const Vrmlcom& v = vrmlcom();
  const cryst::Spgcomi& sg = cryst::spgcomi();
  // The background colour comes from colour table entry bkgcol.
  runtime::write_vrml_head(f.unit(), base, "NEMBRALT", v.colrgb[v.bkgcol - 1]);
  f.line(" Separator {");
  f.put("(3X,A)", {"Material{"});
  f.put("(5X,A)", {"ambientColor .1 .1 .1"});
  f.put("(5X,A)", {"diffuseColor 1 1 1"});
  f.put("(5X,A)", {"specularColor 0.9 0.9 0.9"});
  f.put("(5X,A)", {"shininess 0.3 }"});

  // Hidden definitions: the frame inverse, the inversion, the centrings and the operators.
  f.line("   Separator{");
  open_switch(f);
  f.line("       DEF OCMTRX MatrixTransform{matrix");
  // OCMTRX holds bmat; used after a fractional translation it cancels the amat frame written
  // below, so the shapes inside it are sized in Cartesian units.
  for (int i = 1; i <= 3; ++i) f.put("(6X,4F10.5)", {p.bmat(i, 1), p.bmat(i, 2), p.bmat(i, 3), 0.0f});
  f.put("(6X,4F10.5)", {0.0f, 0.0f, 0.0f, 1.0f});
  f.line("     }}");
  open_switch(f);
  f.line("       DEF INVRT Scale{scaleFactor -1 -1 -1 }}");
  // Centring column n+1 becomes CENTn for n = 1..ncv-1, so the first column gets no name; the I1
  // format fits at most nine names.
  for (int n = 1; n <= sg.ncv - 1; ++n) {
    open_switch(f);
    f.put("(A,I1,A,/,10X,3F10.5,A)", {"       DEF CENT", n, " Translation{translation ", sg.cen(1, n + 1),
                                      sg.cen(2, n + 1), sg.cen(3, n + 1), " }}"});
  }
  for (int op = 1; op <= sg.nsym; ++op) {
    open_switch(f);
    f.put("(A,I2.2,A)", {"       DEF SYM", op, " MatrixTransform{matrix "});
    // Row j holds column j of the rotation, the transpose that row vectors need; translations are
    // stored in twelfths, hence the division by 12.
    for (int j = 1; j <= 3; ++j)
      f.put("(10X,4F10.5)", {static_cast<float>(sg.jrt(1, j, op)), static_cast<float>(sg.jrt(2, j, op)),
                             static_cast<float>(sg.jrt(3, j, op)), 0.0f});
    f.put("(10X,4F10.5)", {static_cast<float>(sg.jrt(1, 4, op)) / 12.0f, static_cast<float>(sg.jrt(2, 4, op)) / 12.0f,
                           static_cast<float>(sg.jrt(3, 4, op)) / 12.0f, 1.0f});
    f.line("       }}");
  }
  f.line("   }");

  // Per-atom definitions, for the atoms some drawing entry places.
  AtomFlags flags;
  // natom + 1 entries, so the flags are indexed by serial directly.
  const std::size_t na = static_cast<std::size_t>(p.natom) + 1;
  flags.used.assign(na, 0);
  flags.mag.assign(na, 0);
  flags.bnd.assign(na, 0);
  flags.ply.assign(na, 0);
  for (const DrawAtom& e : v.vrat)
    if (e.atom >= 1 && e.atom <= p.natom) flags.used[static_cast<std::size_t>(e.atom)] = 1;
  const bool magnetic = nphas[iphas - 1] == runtime::kPhaseNuclearMagnetic || nphas[iphas - 1] == runtime::kPhaseMagnetic;
  f.line("   Separator{");
  for (int s = 1; s <= p.natom; ++s) {
    if (!flags.used[static_cast<std::size_t>(s)]) continue;
    const int t = type_of(s);
    const auto& rgb = v.colrgb[(t > 0 ? p.typcol[t - 1] : 47) - 1];
    const auto& x = p.xyz[s - 1];
    open_switch(f);
    // APsssss moves to the atom's fractional position; a drawing group applies the symmetry
    // operator to the translated atom.
    f.put("(A,I5.5,A,/,6X,3F10.5,A)", {"       DEF AP", s, " Translation{translation ", x[0], x[1], x[2], " }}"});
    write_atom_shape(f, s, rgb);
    const Vec3& m = p.amom[s - 1];
    if (magnetic && std::sqrt(dot(m, m)) > 0) {
      write_arrows(f, s);
      flags.mag[static_cast<std::size_t>(s)] = 1;
    }
    if (write_bonds(f, s)) flags.bnd[static_cast<std::size_t>(s)] = 1;
    if (write_polyhedron(f, s, rgb)) flags.ply[static_cast<std::size_t>(s)] = 1;
  }
  f.put("(3X,A)", {"}"});

  // The scene: the fractional frame, the cell, the planes, the map contours and the drawing atoms.
  f.put("(3X,A)", {"Separator{"});
  // amat maps fractional coordinates to Cartesian ones, and everything written after this lies in
  // that frame.
  f.put("(5X,A)", {"MatrixTransform{matrix"});
  for (int i = 1; i <= 3; ++i) f.put("(3X,4F10.5)", {p.amat(i, 1), p.amat(i, 2), p.amat(i, 3), 0.0f});
  f.put("(3X,4F10.5)", {0.0f, 0.0f, 0.0f, 1.0f});
  f.put("(5X,A)", {"}"});
  if (v.ifcell == 1) {
    write_cell(f);
    // Planes are drawn only together with the cell and only for a non-zero hkl.
    if (v.ihkl != std::array<int, 3>{0, 0, 0}) write_planes(f);
  }
  if (v.iffmap == 1) wrvrfor(f.unit());
  const cryst::Magsymcom& ms = cryst::magsymcom();
  for (const DrawAtom& e : v.vrat) {
    const int s = e.atom;
    // The code packs op = |c| mod 100, centring |c|/100 when |c| > 100, and inversion when c is
    // negative; e.g. -203 is operator 3, centring 2, inverted.
    const int c = e.code;
    const int op = std::abs(c) % 100;
    const int cen = std::abs(c) > 100 ? std::abs(c) / 100 : 0;
    const bool inv = c < 0;
    // flip is set when the net operator is improper; an extra INVRT right before the shape leaves
    // it only a proper rotation, so the handedness of shapes and face windings is kept.
    const bool flip = (determinant(sg.jrt, op) < 0) != inv;
    std::string start;
    if (cen > 0) start += runtime::fmt("(A,I1)", {"USE CENT", cen});
    if (inv) start += " USE INVRT";
    const std::string sym = runtime::fmt("(A,I2.2)", {" USE SYM", op});
    start += sym + " USE AP" + i55(s);
    const std::size_t su = static_cast<std::size_t>(s);
    // A polyhedron replaces the atom shape and the bonds. When flipped it uses the reversed copy,
    // whose negated vertices undo the extra inversion so each vertex still lands on its symmetry
    // image with outward faces.
    if (flags.ply[su]) {
      place_group(f, e, start + (flip ? " USE INVRT USE PL" + i55(s) + "R }" : " USE PL" + i55(s) + " }"));
    } else {
      place_group(f, e, start + (flip ? " USE INVRT" : "") + " USE AT" + i55(s) + " }");
    }
    if (flags.mag[su]) {
      // spneq is indexed by operator, then nsym per inversion, then nsym * (ncent + 1) per
      // centring; e.g. nsym 4, ncent 1, op 3, inverted, centring 2 gives 3 + 4 + 16 = 23. A value
      // of exactly 1 picks the plain arrow.
      const int index = op + sg.nsym * (inv ? 1 : 0) + sg.nsym * (sg.ncent + 1) * cen;
      const bool same = ms.spneq[static_cast<std::size_t>(index - 1)] == 1.0f;
      place_group(f, e, start + (flip ? " USE INVRT" : "") + " USE MG" + i55(s) + (same ? " }" : "R }"));
    }
    if (flags.bnd[su] && !flags.ply[su]) {
      std::string text;
      if (cen > 0) text += runtime::fmt("(A,I1)", {"USE CENT", cen});
      if (inv) text += " USE INVRT";
      text += sym + " USE BN" + i55(s) + (flip ? "I }" : " }");
      place_group(f, e, text);
    }
  }
  f.line(" }}");
}

}  // namespace

}  // namespace structure
