// The crystal geometry of the plane-face models: the stops of the polyhedron (five faces at a vertex,
// a volume beyond its limits), the vertex and edge tables as listed, the volume of a crystal whose
// origin lies outside it, face normals of a monoclinic cell from Miller indices, and the vertex tables
// of a reflection done again because its regions missed the crystal volume.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cryst/cell.h"
#include "runtime/stop.h"
#include "runtime/files/units.h"
#include "screduce/abscofcom.h"
#include "screduce/analytic_absorption.h"
#include "screduce/crystal_faces.h"
#include "screduce/holmacom.h"
#include "screduce/planescom.h"
#include "screduce/rayscom.h"
#include "testsupport/testsupport.h"

namespace {

using namespace screduce;

constexpr int kList = 78;

// Opens the listing unit on a new file LIST in dir (emptied if it exists).
void open_list(const testsupport::ScratchDir& dir) {
  runtime::OpenOptions o;
  o.file = (dir.path() / "LIST").string();
  o.status = "REPLACE";
  ASSERT_EQ(runtime::units().open(kList, o), 0);
}

// Puts the faces in the face table.
void set_faces(const std::vector<std::array<float, 4>>& faces) {
  Planescom& pl = planescom();
  pl.nface = static_cast<int>(faces.size());
  holmacom().nface = pl.nface;
  for (std::size_t k = 0; k < faces.size(); ++k) pl.plane[k] = faces[k];
}

// Runs the set-up of the analytical model on the faces with the listing in a file; returns the listing
// and, through status, the exit status of a stop (-1 when it did not stop).
std::string setup(const std::vector<std::array<float, 4>>& faces, int& status) {
  testsupport::ScratchDir dir;
  open_list(dir);
  set_faces(faces);
  status = -1;
  float t = 0, tb = 0;
  try {
    tompa(kList, 1, t, tb);
  } catch (const runtime::Stop& s) {
    status = s.status();
    EXPECT_EQ(s.text(), "HOLMA terminated with ERRORS");
  }
  runtime::units().close(kList);
  return testsupport::read_file(dir.path() / "LIST");
}

std::vector<std::array<float, 4>> cube(float d) {
  return {{1, 0, 0, d}, {-1, 0, 0, d}, {0, 1, 0, d}, {0, -1, 0, d}, {0, 0, 1, d}, {0, 0, -1, d}};
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(CrystalGeometry, CubeTablesAsListed) {
  int status = 0;
  const std::string out = setup(cube(0.1f), status);
  EXPECT_EQ(status, -1);
  EXPECT_TRUE(has(out, "          Coordinates of vertices of polyhedron      \n     Intersecting planes        Coordinates\n"
                       " VERTEX   I   J   K   L    X mm     Y mm     Z mm  VERTEX   I   J   K   L    X mm     Y mm     Z mm \n"))
      << out;
  // Vertices in the order of their lowest face triple; rows hold vertex r and r + 4.
  EXPECT_TRUE(has(out, "\n      1   1   3   5   0   0.1000   0.1000   0.1000      5   2   3   5   0  -0.1000   0.1000   0.1000\n"))
      << out;
  EXPECT_TRUE(has(out, "\n     Edge    Faces  Vertices    Edge    Faces  Vertices    Edge    Faces  Vertices    Edge    Faces  Vertices\n"))
      << out;
  EXPECT_TRUE(has(out, "          Volume of crystal is    0.800000E-02mm^3\n")) << out;
  EXPECT_EQ(holmacom().nedge, 12);
}

TEST(CrystalGeometry, VolumeWithTheOriginOutside) {
  // The cube moved by (0.5, 0.3, -0.4): each distance changes by n . shift.
  std::vector<std::array<float, 4>> f = cube(0.1f);
  for (auto& p : f) p[3] += 0.5f * p[0] + 0.3f * p[1] - 0.4f * p[2];
  int status = 0;
  setup(f, status);
  EXPECT_EQ(status, -1);
  EXPECT_NEAR(abscofcom().vol, 0.008f, 1e-8f);
}

TEST(CrystalGeometry, Stops) {
  struct Case {
    const char* what;
    std::vector<std::array<float, 4>> faces;
    const char* message;
  };
  std::vector<std::array<float, 4>> five = cube(0.1f);
  // Two more planes through the corner (0.1, 0.1, 0.1): five faces meet there.
  const float r2 = std::sqrt(2.0f), r3 = std::sqrt(3.0f);
  five.push_back({1 / r2, 1 / r2, 0, 0.2f / r2});
  five.push_back({1 / r3, 1 / r3, 1 / r3, 0.3f / r3});
  const Case cases[] = {
      {"five faces at a vertex", five, " No more than 4 are allowed."},
      {"volume above 22000", cube(15.0f), "  Volume is not within acceptable limits.  Volume =    0.270000E+05"},
      {"volume below 1e-6", cube(0.004f), "  Volume is not within acceptable limits.  Volume =    0.512000E-06"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int status = 0;
    const std::string out = setup(c.faces, status);
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(has(out, c.message)) << out;
  }
}

TEST(CrystalFaces, MonoclinicNormalsAreReciprocalVectors) {
  // a = 5, b = 7, c = 9, beta = 110: the normal of (0 0 1) is at right angles to the edges a and b, that
  // of (1 0 0) to b and c, whatever the angle between a and c.
  cryst::Mat3 a, b;
  cryst::amatrx({5.0f, 7.0f, 9.0f}, {90.0f, 110.0f, 90.0f}, a, b);
  cryst::Mat3 bmat = a;
  cryst::inv(bmat);  // B = A^-1, as the orientation takes it
  cryst::Mat3 bt;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) bt(i, j) = bmat(j, i);
  testsupport::ScratchDir dir;
  open_list(dir);
  angle(kList, {{0, 0, 1, 0.1f}, {1, 0, 0, 0.2f}}, bt, 1);
  runtime::units().close(kList);
  const auto& pl = planescom().plane;
  // Rows of A are the cell edges.
  const auto edge = [&](int i) { return std::array<float, 3>{a(i, 1), a(i, 2), a(i, 3)}; };
  const auto dot = [](const std::array<float, 4>& n, const std::array<float, 3>& v) {
    return n[0] * v[0] + n[1] * v[1] + n[2] * v[2];
  };
  EXPECT_NEAR(dot(pl[0], edge(1)), 0.0f, 1e-5f);
  EXPECT_NEAR(dot(pl[0], edge(2)), 0.0f, 1e-5f);
  EXPECT_NEAR(dot(pl[1], edge(2)), 0.0f, 1e-5f);
  EXPECT_NEAR(dot(pl[1], edge(3)), 0.0f, 1e-5f);
  EXPECT_NEAR(std::hypot(pl[0][0], pl[0][1], pl[0][2]), 1.0f, 1e-6f);
  // The angle between the two normals is 180 - beta.
  const std::string out = testsupport::read_file(dir.path() / "LIST");
  EXPECT_TRUE(has(out, " Interplanar angles in degrees\n PLANE 1  PLANE 2  ANGLE\n    1        2     70.00\n")) << out;
}

// One reflection of the analytical model on the cube with the listing in a file; vol_factor scales the
// crystal volume the regions are checked against (below 1 / 1.01 their sum is off by more than 1 % and
// the reflection is done again with the vertex tables listed).
std::string reflection(const std::array<float, 3>& incid, const std::array<float, 3>& diffr, float vol_factor,
                       float& t) {
  testsupport::ScratchDir dir;
  open_list(dir);
  set_faces(cube(0.1f));
  float tb = 0;
  tompa(kList, 1, t, tb);
  runtime::units().close(kList);
  open_list(dir);  // the set-up listing is not wanted
  abscofcom().vol *= vol_factor;
  rayscom().incid = {incid[0], incid[1], incid[2]};
  rayscom().diffr = {diffr[0], diffr[1], diffr[2]};
  abscofcom().mu = 2.0f;
  abscofcom().dmu = 0.002f;
  tompa(kList, 2, t, tb);
  runtime::units().close(kList);
  return testsupport::read_file(dir.path() / "LIST");
}

struct VertexRow {
  int n = 0;
  std::array<float, 3> x{};
  std::array<int, 4> src{};                     // VRG EDG RAY Type
  std::array<std::array<int, 4>, 2> faces{};  // per ray
};

// The rows of one vertex table (I6,3F8.4,12I5), skipping its headings and page heads.
std::vector<VertexRow> rows(const std::string& table) {
  std::vector<VertexRow> out;
  std::istringstream in(table);
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() != 90 || line.find_first_not_of(" 0123456789.-") != std::string::npos) continue;
    VertexRow r;
    std::istringstream w(line);
    w >> r.n >> r.x[0] >> r.x[1] >> r.x[2] >> r.src[0] >> r.src[1] >> r.src[2];
    for (auto& ray : r.faces)
      for (int& k : ray) w >> k;
    w >> r.src[3];
    EXPECT_TRUE(w) << line;
    out.push_back(r);
  }
  return out;
}

TEST(LitRegions, VertexTablesOnTheRepeatedPass) {
  const float s = 1.0f / std::sqrt(14.0f), q = 1.0f / std::sqrt(11.0f);
  const std::array<std::array<float, 3>, 2> ray{{{1 * s, 2 * s, 3 * s}, {-3 * q, 1 * q, 1 * q}}};
  float t_once = 0, t_again = 0;
  const std::string once = reflection(ray[0], ray[1], 1.0f, t_once);
  const std::string again = reflection(ray[0], ray[1], 1.0f / 1.05f, t_again);
  // A sound reflection lists nothing; the repeated one lists the tables before and after the merge of
  // coincident vertices, then the volume warning, and keeps its transmission.
  EXPECT_EQ(once, "");
  EXPECT_EQ(t_again, t_once);
  EXPECT_GT(t_once, 0.0f);
  EXPECT_TRUE(has(again, "\n *** Crystal volume error on reflection below. *** Volume =  0.0080 mm^3   Relative error is  0.0500\n"))
      << again;
  std::vector<std::string> tables;
  for (std::size_t at = again.find("\n Lighted faces\n"); at != std::string::npos;) {
    const std::size_t next = again.find("\n Lighted faces\n", at + 1);
    tables.push_back(again.substr(at, next == std::string::npos ? std::string::npos : next - at));
    at = next;
  }
  ASSERT_EQ(tables.size(), 2u) << again;
  // Lit for a ray: the faces it enters, whose outward normal is against it.
  EXPECT_TRUE(has(tables[0], "\n Lighted faces\n   RAY 1   2   4   6\n   RAY 2   1   4   6\n Vertex   X       Y       Z     "
                             "VRG  EDG  RAY     Lighted face 1     Lighted face 2    Type\n"))
      << tables[0];
  const std::vector<VertexRow> first = rows(tables[0]), second = rows(tables[1]);
  ASSERT_GT(first.size(), 8u);
  ASSERT_EQ(second.size(), first.size());  // nothing here coincides
  const auto cube_faces = cube(0.1f);
  for (std::size_t i = 0; i < first.size(); ++i) {
    const VertexRow& v = first[i];
    SCOPED_TRACE("vertex " + std::to_string(v.n));
    EXPECT_EQ(v.n, static_cast<int>(i) + 1);
    EXPECT_EQ(second[i].x, v.x);
    EXPECT_EQ(second[i].faces, v.faces);
    // The polyhedron's vertices first, in the order of their listing, then the generated ones.
    if (i < 8) {
      EXPECT_EQ(v.src, (std::array<int, 4>{0, 0, 0, 1}));
      EXPECT_EQ(v.x, (std::array<float, 3>{i < 4 ? 0.1f : -0.1f, (i % 4) < 2 ? 0.1f : -0.1f, i % 2 ? -0.1f : 0.1f}));
    } else {
      EXPECT_GE(v.src[3], 2);
      EXPECT_LE(v.src[3], 5);
    }
    for (float c : v.x) EXPECT_LE(std::fabs(c), 0.1f);
    // Per ray, the faces listed are those through which the ray, followed back from the vertex, leaves
    // the cube: the lit faces at the least distance (ties are rays along an edge or through a corner).
    for (int r = 0; r < 2; ++r) {
      const auto& d = ray[static_cast<std::size_t>(r)];
      float best = 1e9f;
      std::vector<std::pair<float, int>> dist;
      for (std::size_t k = 0; k < cube_faces.size(); ++k) {
        const auto& n = cube_faces[k];
        const float along = -(n[0] * d[0] + n[1] * d[1] + n[2] * d[2]);
        if (along <= 0.0f) continue;
        const float tk = (n[3] - (n[0] * v.x[0] + n[1] * v.x[1] + n[2] * v.x[2])) / along;
        dist.emplace_back(tk, static_cast<int>(k) + 1);
        best = std::min(best, tk);
      }
      std::set<int> want, got;
      for (const auto& [tk, k] : dist)
        if (tk < best + 3e-4f) want.insert(k);
      for (int k : v.faces[static_cast<std::size_t>(r)])
        if (k != 0) got.insert(k);
      EXPECT_EQ(got, want) << "ray " << r + 1;
    }
  }
}

}  // namespace
