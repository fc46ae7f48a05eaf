// The work block of the analytical absorption model, shared by the run driver (the wavelength of the
// current reflection, the statistics printed at the end) and the polyhedron, lit-region and integration
// routines of that model. Arrays are indexed from 1 in the routines that use them: element (i, j) of a
// field declared [J][I] is f[j - 1][i - 1].
#pragma once

#include <array>

namespace screduce {

inline constexpr int kMaxFaces = 26;
inline constexpr int kMaxPolyVertices = 50;
inline constexpr int kMaxEdges = 100;
inline constexpr int kMaxVertices = 300;
inline constexpr int kMaxLitFaces = 20;
// Vertices of one region (and of one face in the shadow-crossing search): a 26-face crystal with a
// beam along a face normal needs more than 35.
inline constexpr int kMaxRegionVertices = 100;

struct Holmacom {
  float lambda = 0;  // wavelength of the current reflection
  float verr = 0;    // relative error of the integrated volume
  float trans1 = 0;  // transmission at mu
  int nface = 0;     // number of crystal faces
  float volint = 0;  // crystal volume as the sum of the integration's tetrahedra
  float amu1 = 0;    // mu of the current reflection
  float amu2 = 0;    // mu + dmu
  float trans2 = 0;  // transmission at mu + dmu
  float voltol = 0;  // 0.01 x crystal volume
  std::array<int, kMaxVertices> ivtype{};
  std::array<std::array<float, 3>, kMaxVertices> vertex{};
  std::array<int, kMaxVertices> ivsrc{};
  std::array<int, kMaxVertices> ivedge{};
  std::array<int, kMaxVertices> ivray{};
  std::array<std::array<float, 3>, kMaxPolyVertices> pvert{};
  float vtol = 0;
  int nvert = 0;
  int nedge = 0;
  int nrgv = 0;
  std::array<int, 2> nlit{};
  std::array<std::array<int, kMaxLitFaces>, 2> litfac{};
  std::array<std::array<std::array<int, kMaxVertices>, 4>, 2> litvf{};
  std::array<std::array<int, kMaxPolyVertices>, 4> ivplan{};
  std::array<std::array<int, kMaxEdges>, 2> ieface{};
  std::array<std::array<int, kMaxEdges>, 2> ievert{};
  std::array<std::array<float, kMaxFaces>, 2> fstat{};
  std::array<std::array<float, kMaxEdges>, 2> estat{};
  std::array<std::array<float, kMaxPolyVertices>, 2> vstat{};
  std::array<std::array<float, 3>, kMaxRegionVertices> rgvert{};
  std::array<float, 4> tetg{};
  float amurat = 0;
  std::array<std::array<float, 3>, kMaxRegionVertices> crossv{};
  std::array<std::array<int, kMaxRegionVertices>, 5> crossi{};  // the five integer tables of the search
  int maxvrt = 0;  // largest number of vertices needed in the run
  int maxrgv = 0;  // largest number of vertices of one region in the run
  // CPU seconds of the five per-reflection stages, summed over the run.
  float tlight = 0;
  float tspo = 0;
  float tsop = 0;
  float tsoo = 0;
  float thpg = 0;
};

// The one block of the program.
inline Holmacom& holmacom() {
  static Holmacom block;
  return block;
}

}  // namespace screduce
