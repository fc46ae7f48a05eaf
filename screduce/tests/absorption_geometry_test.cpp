// The crystal geometry of the plane-face models: the stops of the polyhedron (five faces at a vertex,
// a volume beyond its limits), the vertex and edge tables as listed, the volume of a crystal whose
// origin lies outside it, and face normals of a monoclinic cell from Miller indices.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cryst/cell.h"
#include "runtime/stop.h"
#include "runtime/units.h"
#include "screduce/abscofcom.h"
#include "screduce/analytic_absorption.h"
#include "screduce/crystal_faces.h"
#include "screduce/holmacom.h"
#include "screduce/planescom.h"
#include "testsupport/testsupport.h"

namespace {

using namespace screduce;

constexpr int kList = 78;

// Runs the set-up of the analytical model on the faces with the listing in a file; returns the listing
// and, through status, the exit status of a stop (-1 when it did not stop).
std::string setup(const std::vector<std::array<float, 4>>& faces, int& status) {
  testsupport::ScratchDir dir;
  runtime::OpenOptions o;
  o.file = (dir.path() / "LIST").string();
  o.status = "REPLACE";
  EXPECT_EQ(runtime::units().open(kList, o), 0);
  Planescom& pl = planescom();
  pl.nface = static_cast<int>(faces.size());
  holmacom().nface = pl.nface;
  for (std::size_t k = 0; k < faces.size(); ++k) pl.plane[k] = faces[k];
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
  runtime::OpenOptions o;
  o.file = (dir.path() / "LIST").string();
  o.status = "REPLACE";
  ASSERT_EQ(runtime::units().open(kList, o), 0);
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

}  // namespace
