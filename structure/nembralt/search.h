// The neighbour searches behind the atom, bond and polyhedron menus: every symmetry equivalent of the
// target atoms, shifted by every lattice translation of a window, within a distance of an origin
// position, in the order origin, target atom (serial order), equivalent (genatm order), translation
// x, y, z (x outermost).
//
// The equivalents are binned once per search in a grid of cells over the unit cell; an origin only
// visits the bins its sphere reaches, and the candidates found are put back into the loop order above,
// so the results are those of the plain loops (kept as the literal mode, which the tests compare).
#pragma once

#include <array>
#include <functional>
#include <vector>

#include "cryst/matrix.h"
#include "structure/nembralt/designators.h"

namespace structure {

struct Contact {
  int atom = 0;             // target atom serial
  int code = 0;             // genatm code of the equivalent
  std::array<int, 3> t{};   // lattice translation
  cryst::Vec3 pos{};        // equivalent + translation (fractional)
  cryst::Vec3 v{};          // pos - origin
  float d = 0;              // length of v through the metric tensor
};

enum class SearchMode { indexed, literal };
// The mode every search uses (tests switch to the literal loops to compare).
SearchMode& search_mode();

// d = sqrt(max(v G v, 0)) with the phase's metric tensor.
float metric_length(const cryst::Vec3& v);

class ContactSearch {
 public:
  // The equivalents of the atoms matched by target, translations -window..window on each axis, found
  // within dmax of an origin.
  ContactSearch(const Designator& target, int window, float dmax);
  // Calls visit for every contact with d <= dmax, in the loop order; visit returns false to stop.
  void around(const cryst::Vec3& origin, const std::function<bool(const Contact&)>& visit) const;

 private:
  struct Equivalent {
    int atom;
    int code;
    int order;          // position in the loop order (atom, equivalent)
    cryst::Vec3 x;      // as genatm gives it
    cryst::Vec3 red;    // reduced into 0..1
    std::array<int, 3> shift;  // x - red
  };
  void literal(const cryst::Vec3& origin, const std::function<bool(const Contact&)>& visit) const;
  std::vector<Equivalent> eqs_;
  int window_;
  float dmax_;
  std::array<int, 3> nbin_{};
  std::array<float, 3> reach_{};  // fractional half-width of the search sphere per axis
  std::vector<std::vector<int>> bins_;
};

// Every equivalent (genatm, distinct positions) of atom serial s, with its code.
void equivalents(int s, std::vector<cryst::Vec3>& xeq, std::vector<int>& codes);

}  // namespace structure
