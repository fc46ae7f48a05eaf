// NEMBRALT end to end on the scenes of scripts/gen_nembralt_fixtures.py: the real program draws each
// experiment with typed commands, tovrmlx3d must read NAME.wrl without a word on its error stream, and
// the geometry the file places (read back by vrml_reader.h, transforms composed) must be the one the
// script computed from gemmi's symmetry operations with numpy and scipy.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "structure/nembralt/scene.h"
#include "testsupport/renderers.h"
#include "testsupport/testsupport.h"
#include "vrml_reader.h"

namespace {

namespace fs = std::filesystem;
using P3 = std::array<double, 3>;

double dist(const P3& a, const P3& b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}
P3 sub(const P3& a, const P3& b) {
  return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
P3 cross(const P3& a, const P3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const P3& a, const P3& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
P3 unit(const P3& a) {
  const double l = std::sqrt(dot(a, a));
  return {a[0] / l, a[1] / l, a[2] / l};
}

struct Expect {
  std::multimap<int, P3> centres;
  std::vector<std::pair<P3, std::array<double, 6>>> umats;
  std::vector<std::pair<P3, std::array<double, 12>>> axes;  // (length, axis) x 3
  std::vector<std::pair<P3, P3>> bonds;
  std::vector<std::array<double, 7>> faces;  // centre, normal, offset
  std::vector<std::vector<P3>> planes;
  std::vector<std::pair<P3, P3>> arrows;  // centre, moment
};

Expect read_expect(const std::string& name) {
  std::ifstream in(std::string(FIXTURE_DIR) + "/" + name + ".expect");
  EXPECT_TRUE(in.good()) << name;
  Expect e;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string kind;
    s >> kind;
    if (kind == "centre") {
      int n;
      P3 c;
      s >> n >> c[0] >> c[1] >> c[2];
      e.centres.emplace(n, c);
    } else if (kind == "umat") {
      int n;
      P3 c;
      std::array<double, 6> q;
      s >> n >> c[0] >> c[1] >> c[2];
      for (double& v : q) s >> v;
      e.umats.emplace_back(c, q);
    } else if (kind == "axes") {
      int n;
      P3 c;
      std::array<double, 12> q;
      s >> n >> c[0] >> c[1] >> c[2];
      for (double& v : q) s >> v;
      e.axes.emplace_back(c, q);
    } else if (kind == "bond") {
      P3 a, b;
      s >> a[0] >> a[1] >> a[2] >> b[0] >> b[1] >> b[2];
      e.bonds.emplace_back(a, b);
    } else if (kind == "face") {
      std::array<double, 7> f;
      for (double& v : f) s >> v;
      e.faces.push_back(f);
    } else if (kind == "plane") {
      int n;
      s >> n;
      std::vector<P3> pts(static_cast<std::size_t>(n));
      for (P3& p : pts) s >> p[0] >> p[1] >> p[2];
      e.planes.push_back(pts);
    } else if (kind == "arrow") {
      int n;
      P3 c, m;
      s >> n >> c[0] >> c[1] >> c[2] >> m[0] >> m[1] >> m[2];
      e.arrows.emplace_back(c, m);
    }
  }
  return e;
}

struct Drawn {
  std::string wrl;
  std::vector<vrml::Shape> shapes;
};

// Runs the program on fixture NAME.EXP with the answers; checks the normal end, tovrmlx3d's silence.
Drawn draw(const std::string& name, const std::string& answers) {
  testsupport::ScratchDir dir;
  fs::copy_file(std::string(FIXTURE_DIR) + "/" + name + ".EXP", dir.path() / (name + ".EXP"));
  const auto r = testsupport::run(NEMBRALT_PROGRAM, {name}, answers, dir.path());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.err, "STOP NEMBRALT has finished statement executed\n");
  Drawn d;
  d.wrl = testsupport::read_file(dir.path() / (name + ".wrl"));
  const std::string tovrml = testsupport::tool_path("tovrmlx3d");
  EXPECT_NE(tovrml, "") << "tovrmlx3d (package view3dscene) is needed";
  const auto v = testsupport::run(tovrml, {name + ".wrl"}, "", dir.path());
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.err, "") << name;
  vrml::Reader reader(d.wrl);
  d.shapes = reader.walk();
  return d;
}

P3 origin_of(const vrml::Shape& s) {
  return vrml::place(s.m, {0, 0, 0});
}

int serial_of(const std::string& label) {
  return std::stoi(label.substr(2, 5));
}

float elscal() {
  float p = 0.5f;
  return structure::cpellipse(p);
}

// Every sphere sits on an expected centre of its atom and every expected centre holds one sphere; its
// shape r^2 L^T L is elscal^2 R U R^T.
void check_atoms(const Drawn& d, const Expect& e, int polyhedron) {
  std::multimap<int, P3> left = e.centres;
  // An atom with a polyhedron is drawn as its polyhedron only.
  left.erase(polyhedron);
  const double k = static_cast<double>(elscal()) * elscal();
  int spheres = 0;
  for (const vrml::Shape& s : d.shapes) {
    if (s.kind != "Sphere") continue;
    ++spheres;
    ASSERT_EQ(s.label.substr(0, 2), "AT");
    const int n = serial_of(s.label);
    const P3 c = origin_of(s);
    bool found = false;
    for (auto it = left.lower_bound(n); it != left.upper_bound(n); ++it)
      if (dist(it->second, c) < 2e-3) {
        left.erase(it);
        found = true;
        break;
      }
    EXPECT_TRUE(found) << "atom " << n << " at " << c[0] << " " << c[1] << " " << c[2];
    // Shape of the ellipsoid.
    const double r = s.values[0];
    std::array<double, 9> cov{};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        for (int q = 0; q < 3; ++q) cov[3 * i + j] += r * r * s.m[4 * q + i] * s.m[4 * q + j];
    for (const auto& [uc, u] : e.umats) {
      if (dist(uc, c) > 2e-3) continue;
      const double want[6] = {u[0], u[1], u[2], u[3], u[4], u[5]};
      const double got[6] = {cov[0], cov[1], cov[2], cov[4], cov[5], cov[8]};
      for (int i = 0; i < 6; ++i) EXPECT_NEAR(got[i], k * want[i], 2e-4 + 2e-3 * std::fabs(k * want[i])) << i;
    }
    // Each principal axis of the numpy tensor is an axis of the drawn ellipsoid, with its length.
    for (const auto& [ac, q] : e.axes) {
      if (dist(ac, c) > 2e-3) continue;
      for (int a = 0; a < 3; ++a) {
        const double l = q[4 * a];
        const P3 axis = {q[4 * a + 1], q[4 * a + 2], q[4 * a + 3]};
        for (int i = 0; i < 3; ++i) {
          const double ce = cov[3 * i] * axis[0] + cov[3 * i + 1] * axis[1] + cov[3 * i + 2] * axis[2];
          EXPECT_NEAR(ce, k * l * axis[i], 3e-4 + 3e-3 * k * std::fabs(l)) << "axis " << a;
        }
      }
    }
  }
  EXPECT_EQ(spheres, static_cast<int>(e.centres.size() - e.centres.count(polyhedron)));
  EXPECT_TRUE(left.empty()) << left.size() << " centres not drawn";
}

void check_bonds(const Drawn& d, const Expect& e) {
  std::vector<std::pair<P3, P3>> left = e.bonds;
  int cylinders = 0;
  for (const vrml::Shape& s : d.shapes) {
    if (s.kind != "Cylinder" || s.label.substr(0, 2) != "BN") continue;
    ++cylinders;
    const double h = s.values[1];
    const P3 a = vrml::place(s.m, {0, h / 2, 0}), b = vrml::place(s.m, {0, -h / 2, 0});
    bool found = false;
    for (auto it = left.begin(); it != left.end(); ++it)
      if ((dist(it->first, a) < 3e-3 && dist(it->second, b) < 3e-3) ||
          (dist(it->first, b) < 3e-3 && dist(it->second, a) < 3e-3)) {
        left.erase(it);
        found = true;
        break;
      }
    EXPECT_TRUE(found) << "bond " << a[0] << " " << a[1] << " " << a[2] << " - " << b[0] << " " << b[1] << " "
                       << b[2];
  }
  EXPECT_EQ(cylinders, static_cast<int>(e.bonds.size()));
  EXPECT_TRUE(left.empty());
}

// The triangles of the polyhedra lie on the hull planes (outward normals from their winding), and
// every hull plane carries a triangle.
void check_faces(const Drawn& d, const Expect& e) {
  std::vector<bool> seen(e.faces.size(), false);
  int triangles = 0;
  for (const vrml::Shape& s : d.shapes) {
    if (s.kind != "Face" || s.label.substr(0, 2) != "PL") continue;
    ++triangles;
    ASSERT_EQ(s.points.size(), 4u);  // i, j, k, i
    const P3 n = unit(cross(sub(s.points[1], s.points[0]), sub(s.points[2], s.points[0])));
    const double off = dot(n, s.points[0]);
    bool found = false;
    for (std::size_t f = 0; f < e.faces.size(); ++f) {
      const auto& q = e.faces[f];
      if (std::fabs(q[3] - n[0]) < 2e-3 && std::fabs(q[4] - n[1]) < 2e-3 && std::fabs(q[5] - n[2]) < 2e-3 &&
          std::fabs(q[6] - off) < 3e-3) {
        seen[f] = true;
        found = true;
      }
    }
    EXPECT_TRUE(found) << "triangle off " << off;
  }
  EXPECT_GT(triangles, 0);
  for (std::size_t f = 0; f < seen.size(); ++f) EXPECT_TRUE(seen[f]) << "hull face " << f << " not drawn";
}

void check_planes(const Drawn& d, const Expect& e) {
  std::vector<std::vector<P3>> polygons;
  for (const vrml::Shape& s : d.shapes)
    if (s.kind == "Face" && s.label.empty()) polygons.push_back(s.points);
  ASSERT_EQ(polygons.size(), e.planes.size());
  for (const auto& poly : polygons) {
    bool matched = false;
    for (const auto& want : e.planes) {
      if (want.size() != poly.size()) continue;
      bool all = true;
      for (const P3& p : want) {
        bool any = false;
        for (const P3& q : poly) any = any || dist(p, q) < 2e-3;
        all = all && any;
      }
      matched = matched || all;
    }
    EXPECT_TRUE(matched);
    // In order around the polygon: every turn has the same sense.
    const std::size_t n = poly.size();
    const P3 ref = cross(sub(poly[1], poly[0]), sub(poly[2], poly[1]));
    for (std::size_t i = 0; i < n; ++i) {
      const P3 t = cross(sub(poly[(i + 1) % n], poly[i]), sub(poly[(i + 2) % n], poly[(i + 1) % n]));
      EXPECT_GT(dot(t, ref), -1e-6) << "polygon not in order";
    }
  }
}

// Arrows: the cone sits 0.5 |m| + 0.2 from the atom along +-(det R) R m, red (label ...R) when the
// operator flips the spin.
void check_arrows(const Drawn& d, const Expect& e) {
  int cones = 0;
  for (const vrml::Shape& s : d.shapes) {
    if (s.kind != "Cone") continue;
    ++cones;
    const P3 tip = origin_of(s);
    bool found = false;
    for (const auto& [c, m] : e.arrows) {
      const double len = std::sqrt(dot(m, m));
      const double reach = dist(tip, c);
      if (std::fabs(reach - (0.5 * len + 0.2)) > 2e-3) continue;
      const P3 dir = unit(sub(tip, c));
      const double along = dot(dir, unit(m));
      if (std::fabs(std::fabs(along) - 1) > 1e-3) continue;
      found = true;
      const bool red = s.label.back() == 'R';
      EXPECT_EQ(red, s.colour[0] == 1.0);
    }
    EXPECT_TRUE(found) << s.label;
  }
  EXPECT_EQ(cones, static_cast<int>(e.arrows.size()));
}

struct Case {
  const char* name;
  const char* answers;
  bool bonds, faces, planes, arrows;
  int polyhedron;  // the central atom of the polyhedra, 0 for none
};

const Case kCases[] = {
    {"MONO",
     "\n\nA\nU\n1:5\n0 1 0 1 0 1\nX\nB\nB\nFE\nO\n2.2\n0.6\n0.1\nX\nP\nB\nS\nO\n2.4\n0.8\nX\nW\n54\nQ\n", true,
     true, false, false, 2},
    {"HEX", "\n\nA\nU\n1:2\n0 1 0 1 0 1\nX\nB\nB\nCA\nO\n2.5\n0.5\n0.1\nX\nW\n54\nQ\n", true, false, false, false, 0},
    {"RHOMB", "\n\nA\nU\n1:2\n0 1 0 1 0 1\nX\nB\nB\nAL\nO\n2.0\n0.4\n0.1\nX\nW\n54\nQ\n", true, false, false,
     false, 0},
    {"DIAM",
     "\n\nA\nU\n1:2\n0 1 0 1 0 1\nX\nB\nB\nSI\nSI\n2.35\n0.05\n0.1\nX\nP\nB\nMG\nMG\n1.925\n0.075\nX\nW\n54\nQ\n",
     true, true, false, false, 2},
    {"MAGC", "\n\nA\nU\n1:4\n0 1 0 1 0 1\nX\nW\n54\nQ\n", false, false, false, true, 0},
    {"PLANE", "\n\nU\nH\n1 0 0\n0\nN\n66\nW\n54\nQ\n", false, false, true, false, 0},
    {"PLSTACK", "\n\nU\nH\n1 0 0\n0\nY\n66\nW\n54\nQ\n", false, false, true, false, 0},
    {"P111", "\n\nU\nH\n1 1 1\n30\n\n66\nW\n54\nQ\n", false, false, true, false, 0},
};

TEST(SceneGeometry, MatchesTheIndependentGeometry) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Drawn d = draw(c.name, c.answers);
    const Expect e = read_expect(c.name);
    check_atoms(d, e, c.polyhedron);
    if (c.bonds) check_bonds(d, e);
    if (c.faces) check_faces(d, e);
    if (c.planes) check_planes(d, e);
    if (c.arrows) check_arrows(d, e);
    if (std::string(c.name) == "MONO") {
      // Through the inversion an operator of determinant +1 turns the shape too; the polyhedron of S1
      // takes its reversed form there, and its bonds are not placed.
      EXPECT_NE(d.wrl.find("      USE INVRT USE SYM01 USE AP00001 USE INVRT USE AT00001 }"), std::string::npos);
      EXPECT_NE(d.wrl.find("      USE INVRT USE SYM02 USE AP00002 USE INVRT USE PL00002R }"), std::string::npos);
      EXPECT_NE(d.wrl.find("      USE SYM01 USE BN00001 }"), std::string::npos);
      EXPECT_EQ(d.wrl.find("USE BN00002"), std::string::npos);
    }
  }
}

}  // namespace

namespace {

// One scene rendered by view3dscene under a virtual X server; the picture is kept beside the build
// (artefacts/nembralt_diamond.png) for a person to look at.
TEST(SceneGeometry, RendersUnderXvfb) {
  const std::string xvfb = testsupport::tool_path("xvfb-run"), viewer = testsupport::tool_path("view3dscene");
  if (xvfb.empty() || viewer.empty()) GTEST_SKIP() << "xvfb-run or view3dscene is not installed";
  testsupport::ScratchDir dir;
  fs::copy_file(std::string(FIXTURE_DIR) + "/DIAM.EXP", dir.path() / "DIAM.EXP");
  // The diamond scene of the geometry test, with the cell edges.
  const char answers[] =
      "\n\nA\nU\n1:2\n0 1 0 1 0 1\nX\nB\nB\nSI\nSI\n2.35\n0.05\n0.1\nX\nP\nB\nMG\nMG\n1.925\n0.075\nX\nU\nW\n54\nQ\n";
  const auto r = testsupport::run(NEMBRALT_PROGRAM, {"DIAM"}, answers, dir.path());
  ASSERT_EQ(r.status, 0) << r.out;
  const auto v = testsupport::run(xvfb,
                                  {"-a", "-s", "-screen 0 800x600x24", viewer, "DIAM.wrl", "--geometry",
                                   "640x480", "--screenshot", "0", "diamond.png"},
                                  "", dir.path(), {}, 120);
  ASSERT_EQ(v.status, 0) << v.err;
  const std::string png = testsupport::read_file(dir.path() / "diamond.png");
  ASSERT_GT(png.size(), 1000u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  fs::create_directories(ARTEFACT_DIR);
  testsupport::write_file(fs::path(ARTEFACT_DIR) / "nembralt_diamond.png", png);
}

}  // namespace
