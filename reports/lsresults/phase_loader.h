// The refined model of one phase for the report programs: atom types, phase name, cell and its su,
// space group, and the atoms with the su of their fractions, coordinates and displacement parameters
// (from the covariance file, covariance.h).
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cryst/matrix.h"
#include "cryst/sgops.h"

namespace reports {

inline constexpr int kMaxAtoms = 5000;
inline constexpr int kMaxAtomTypes = 36;
// The last atom number a key can hold: I3 for ordinary atoms, four hexadecimal digits for
// macromolecular ones.
inline constexpr int kLastAtomNumber = 999;
inline constexpr int kLastMacroAtomNumber = 65535;

// Numeric data of the loaded phase. Per-atom vectors hold NATOM entries (index 0 is atom slot 1).
struct Wntrcom {
  int natyp = 0;
  cryst::Vec3 abcsig{};  // su of a, b, c
  cryst::Vec3 angsig{};  // su of the cosines of alpha, beta, gamma
  int natom = 0;
  std::vector<cryst::Vec3> xyz;
  std::vector<std::array<int, 3>> ixyzp;  // parameter numbers of x, y, z (0: not refined)
  std::vector<float> frac;
  std::vector<cryst::Vec3> xyzsig;
  std::vector<float> fracsig;
  std::vector<cryst::Six> u;  // U11 U22 U33 U12 U13 U23 (isotropic: Uiso Uiso Uiso 0 0 0)
  std::vector<std::array<int, 6>> iup;
  std::vector<cryst::Six> usig;
  std::vector<int> ityp;  // 1..NATYP; 0 for a type that is not among the loaded types
  std::array<cryst::Vec3, kMaxAtomTypes> radii{};  // two radii of the type record and a spare word
  std::vector<std::string> sitsym;                 // 8 characters; filled by the callers
  cryst::WorkMatrices sgwork;                      // the space-group interpreter's work array
};

// Names of the loaded phase.
struct Wntccom {
  std::vector<std::string> parnam;  // the covariance file's parameter names (rdcovar fills it)
  std::vector<std::string> atlab;   // 8 characters
  std::vector<std::string> attyp;   // 8 characters
  std::vector<std::string> aflag;   // 4 characters; "I" first: isotropic
  std::string pnam = std::string(66, ' ');
  std::array<std::string, kMaxAtomTypes> typnam;  // 8 characters
};

Wntrcom& wntrcom();
Wntccom& wntccom();

// Loads phase iphas (1-9) from the experiment file on iuexp into wntrcom, wntccom, the cell block
// (ABC, the matrices, and the cosines of the angles in place of the angles) and spgcomi/spgchri.
// itype 4 reads macromolecular atom records (redpatm), any other value ordinary ones (redatm). mode
// selects nothing. npar, mbw and matrx come from rdcovar (npar = 0: every su and parameter number is
// 0). The space-group description and messages go to iulist.
// Stops: a missing " EXPR  NATYP", "CRSp   NATOM", "CRSp  ABC   ", "CRSp  ANGLES" or "CRSp  SG SYM"
// (isamerr); atom records that run out before NATOM atoms (isamerr for the last key tried); NATOM
// above 5000, NATYP above 36, or a symbol the interpreter rejects (a message on iulist and on the
// terminal, status 1).
void wntread(int iuexp, int iulist, int iphas, int itype, std::string_view mode, int npar, int mbw,
             std::span<const float> matrx);

// Reads a macromolecular atom record, value layout (2X,A8,F6.4,3F8.5,F6.4,A8,A2,I4,6A1). Returns 0, or
// the keyed store's status when the record is missing (the outputs are then unchanged). type, label 8
// characters; group 2; flags and damp 3 each. An unreadable field stops the run with a message.
int redpatm(int iuexp, std::string_view key, std::string& type, float& frac, cryst::Vec3& xyz, float& uiso,
            std::string& label, std::string& group, int& resno, std::string& flags, std::string& damp);

// The names the loader looks parameters up by: ordinary atoms phase (I1), atom (I3) and one of
// "FRAC" "X" "Y" "Z" "UISO" "U11" "U22" "U33" "U12" "U13" "U23" (A4), matched on 7 characters;
// macromolecular atoms phase (I1), atom (4 hexadecimal digits) and "FRA" "X" "Y" "Z" "UIS", matched on 8.
std::string atom_parameter_name(int iphas, int atom, std::string_view item, bool macromolecular);

}  // namespace reports
