// The phase the structure-scene program works on: loading it from the experiment file (redphas, with
// the atom types' drawing radius and colour from rdatclsz) and listing it (lstphas).
#pragma once

#include <array>
#include <string>

#include "cryst/matrix.h"
#include "runtime/records/keys.h"

namespace structure {

inline constexpr int kMaxAtoms = 500;
inline constexpr int kMaxTypes = 9;
// The name of an unused entry of the type table.
inline constexpr char kNoType[] = "_       ";

struct Phasdatcom {
  cryst::Vec3 abc{};
  cryst::Vec3 cellang{};
  cryst::Mat3 gmetr{};  // direct metric tensor
  std::array<float, 12> spnflp{};
  int natom = 0;
  std::array<cryst::Vec3, kMaxAtoms> xyz{};
  std::array<cryst::Vec3, kMaxAtoms> amom{};
  std::array<std::array<float, 6>, kMaxAtoms> uij{};
  std::array<float, kMaxAtoms> uiso{};
  std::array<int, kMaxTypes> typcol{};
  std::array<float, kMaxTypes> typrad{};
  std::string pnam = std::string(66, ' ');
  std::array<std::string, kMaxAtoms> atype;
  std::array<std::string, kMaxAtoms> atlab;
  std::array<std::string, kMaxTypes> types;
  // Kept beside the block for the scene and the searches: the orthogonalisation matrix (rows are the
  // cell vectors on Cartesian axes), its inverse, and the phase-type flag of the loaded phase.
  cryst::Mat3 amat{};
  cryst::Mat3 bmat{};
  int phase_type = 0;
};

Phasdatcom& phasdatcom();

// The type index 1..9 of atom serial s (1..natom); 0 when its type is not in the table.
int type_of(int s);

// From abc and cellang: the metric tensor, the orthogonalisation matrix and its inverse; false for
// angles that form no cell.
bool set_metric();

// Loads phase iphas. A macromolecular phase stops the run. A phase whose space-group symbol is
// rejected, or with more than nine atom types, is reported and left empty (natom 0); atoms past the
// 500th are dropped with a message. Returns whether the phase was loaded.
bool redphas(int iuexp, const runtime::PhaseFlags& nphas, int iphas);

// The drawing radius (value columns 1-10) and colour number (columns 26-30) of an atom type from
// " AFAC " + the element right-justified in two columns + "_SIZ"; 0 and 0 when the record is missing.
void rdatclsz(int iuexp, const std::string& type, float& radius, int& color);
// The size record key of an atom type.
std::string size_key(const std::string& type);

// Lists the loaded phase on the terminal; the space-group description goes to iout.
void lstphas(int iout, const runtime::PhaseFlags& nphas, int iphas);

}  // namespace structure
