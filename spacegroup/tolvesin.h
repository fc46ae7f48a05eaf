// TOLVESIN: an interactive study of space-group symbols. For each symbol typed it prints the group's
// description and centring vectors and, as the run's flags ask, the allowed reflections, the site
// symmetry and constraints of positions, the magnetic (antisymmetry) analysis for spin flips of the
// group's generators, and a stereo pair drawing of the equivalent positions. It reads no file and
// writes only the terminal and hardcopy files.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "cryst/magsym.h"

namespace spacegroup {

inline constexpr int kMaxPositions = 100;

// The run state kept from one symbol to the next.
struct RunState {
  bool site = false;          // ask for positions after each symbol
  bool plot = false;          // draw the stereo pair after each symbol
  bool reflections = false;   // print the allowed-reflection tables
  bool magnetic = false;      // magnetic analysis after each symbol
  bool antisymmetry = false;  // operator table rows Seq, Gtr, SIn, Mom
  bool matrices = false;      // operator table rows Mat, MatX
  bool nuclear_table = false; // the magnetic reflection table is preceded by the nuclear one
  bool first_pass = true;
  bool graphics_started = false;
  std::vector<cryst::Vec3> positions;
};

// The space group of the symbol being studied, with its magnetic description.
struct Group {
  std::string symbol = std::string(20, ' ');
  int laue = 0, naxis = 0, ncent = 0, lcent = 0, nsym = 0, npol = 0, ncv = 0;
  cryst::OperatorTable jrt;
  cryst::CentringVectors cen;
  int neq = 0;
  cryst::CodeList iop{};
  std::array<int, cryst::kMaxOperators> irot{};
  cryst::OperationFlags oprflg{};
  std::array<float, cryst::kMaxEquivalents> det{};
  cryst::CodeList opnum{};
  cryst::SpinFlips spnflp{};
  std::array<float, cryst::kMaxEquivalents> opmult{};
  std::array<float, cryst::kMaxEquivalents> eqmult{};
  int nunq = 0;
  cryst::Mat3 amat, bmat;  // the dummy cell of the magnetic reflection test
};

// The program: banner, opening questions, then the main prompt until Q.
void tolvesin();

// The allowed-reflection table of a group (h = 0..6, k = 0..6, l = 0..5).
void allowed_reflections(const Group& g);
// The operator table with the rows the run state asks for.
void operator_table(const Group& g, const RunState& run);
// The magnetic reflection tables (nuclear first when asked), h, k, l = 0..6.
void magnetic_reflections(const Group& g, const RunState& run);
// Reports spin flips whose signs are unbalanced or break the group law; the run goes on.
void check_spin_flips(const Group& g);

}  // namespace spacegroup
