// The drawing-atom list and its sub-menu (command A): atoms typed as descriptors, every equivalent in a
// box of cells, and atoms within a bond distance of atoms already drawn.
//
// Operator code of an entry: abs(code) mod 100 is the symmetry operator 1..nsym, abs(code) / 100 the
// centring index (k > 0 adds centring vector k + 1), a negative code inverts the position through the
// origin: x' = +-(R x + t) + centring + lattice translation (the codes genatm gives).
#pragma once

#include <algorithm>
#include <array>
#include <string>

#include "structure/nembralt/designators.h"

namespace structure {

void vratom();
void addvrat();
void univrat();
// The work of univrat: every equivalent of the matched atoms, translated by -5..5 cells on each axis,
// that lies inside the box (bounds included).
void add_box(const Designator& d, const std::array<float, 3>& boxmin, const std::array<float, 3>& boxmax);
void delvrat();
bool chkvratm(int iatm, int isym, const std::array<int, 3>& icell, int katm, int natom, int nsym, int ncent,
              int ncv);
// Adds the equivalents of the target atoms within bnd of the drawing entries nvrs.. (1-based) that
// match the origin; true when it added any.
bool bndvrat(const Designator& origin, const Designator& target, float bnd, int nvrs);
// True when no entry has this atom, code and translation.
bool vrckat(int iatm, int isym, int ix, int iy, int iz);

// The fractional position a drawing entry places atom serial s at.
void drawn_position(int s, int code, const std::array<int, 3>& cell, float out[3]);

// Reads a designator with its prompt (12 characters, read mode 1).
Designator ask_designator(std::string_view prompt);
// The origin and target designators of the searches; false, after the error line, when either is
// invalid.
bool ask_origin_target(Designator& origin, Designator& target);
// The next command of a menu: one letter, upper-cased.
char menu_command(std::string_view prompt, int mode);
// "n what added to drawing list", or " No what added to drawing list".
void say_added(int added, std::string_view what);
// The error line of an unknown command (not for a blank or "?"), which comes before the help listing.
void unknown_command(char command);

// Removes entries n..m (1-based, clamped to the list) of a list, for the three D commands.
template <class List>
void remove_range(List& list, int n, int m) {
  const int size = static_cast<int>(list.size());
  if (n > size) return;
  m = std::min(m, size);
  list.erase(list.begin() + (n - 1), list.begin() + m);
}

// Reads "n or n:m" (8 characters, read mode 1) for the three D commands; false after its error line.
bool ask_delete_range(std::string_view prompt, int& n, int& m);

}  // namespace structure
