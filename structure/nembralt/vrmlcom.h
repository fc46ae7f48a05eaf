// The plot settings of the structure-scene program, its colour table and its three drawing lists
// (atoms, polyhedron vertices, bonds), with the colour dialogue the commands share.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "cryst/matrix.h"

namespace structure {

inline constexpr int kColours = 120;
inline constexpr int kMaxDrawAtoms = 2000;
inline constexpr int kMaxVertices = 500;
inline constexpr int kMaxBonds = 5000;

// One drawing atom: atom serial, operator code (see atom_list.h) and lattice translation.
struct DrawAtom {
  int atom = 0;
  int code = 0;
  std::array<int, 3> cell{};
};

// One polyhedron vertex: central atom, vertex atom, fractional vector from the centre and its length.
struct Vertex {
  int centre = 0;
  int atom = 0;
  cryst::Vec3 vec{};
  float dist = 0;
};

// One bond: origin and target atoms, fractional midpoint (origin at its stored position), fractional
// vector, length in Angstrom and cylinder radius.
struct Bond {
  int origin = 0;
  int target = 0;
  cryst::Vec3 mid{};
  cryst::Vec3 vec{};
  float len = 0;
  float rad = 0;
};

struct Vrmlcom {
  int ifcell = 0;  // 1 = draw the cell edges (and the lattice planes)
  int ifspac = 0;  // 1 = space-filling spheres, 0 = thermal ellipsoids
  int ifstak = 0;  // 1 = a stack of 21 lattice planes, 0 = two
  int iffmap = 0;  // 1 = append the Fourier-map contours
  float radfac = 0;
  float elscal = 0;
  std::array<std::array<float, 3>, kColours> colrgb{};
  float fmlevl = 0;
  float fmgrid = 0;
  cryst::Vec3 fmrmin{};
  cryst::Vec3 fmrmax{};
  std::vector<DrawAtom> vrat;   // at most kMaxDrawAtoms
  std::vector<Vertex> vply;     // at most kMaxVertices
  std::vector<Bond> vbnd;       // at most kMaxBonds
  std::array<int, 3> ihkl{};
  float hklphs = 0;
  int hklcol = 66;
  int bkgcol = 54;
};

// The one settings block of the program (colour table filled on first use).
Vrmlcom& vrmlcom();

// The colour name of number n (1..120), 18 characters, blank-padded.
const std::string& colnam(int n);

// Colour numbers 1-60 three to a line, "Enter <CR> to continue", then 61-120.
void list_colours();

// The colour dialogue of commands C, H and W, after the caller has shown the current colour: asks
// `question` on a fresh line until 1..120 is answered; 0 lists the colours and asks again.
int ask_colour(std::string_view question, int current);

}  // namespace structure
