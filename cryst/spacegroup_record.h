// The space-group description of a phase and the phase's space-group record "CRSp  SG SYM" (value: two
// blanks and the 20-character symbol). spgcomi/spgchri hold the description of the current phase;
// the powder preparation program keeps nine side by side in spgcom/spgchr. Each is filled only through
// the outputs of sgroup, directly or through symminp; a unique-axis code above 3 marks a symbol that
// was rejected, and every caller must check it before using the rest.
#pragma once

#include <array>
#include <string>

#include "cryst/cell.h"
#include "cryst/sgroup.h"

namespace cryst {

// One phase's description, fields in storage order.
struct Spgcomi {
  int ncent = 0;  // centric flag
  int nsym = 0;   // operator count
  int lcent = 0;  // centring code
  int ncv = 0;    // centring-vector count
  int laue = 0;   // Laue class
  int npol = 0;   // polarity code
  int naxis = 0;  // unique-axis code
  OperatorTable jrt;
  CentringVectors cen;
};
struct Spgchri {
  std::string symbol = std::string(kSymbolLength, ' ');
};

// Nine phases side by side (index 0..8 for phases 1..9).
struct Spgcom {
  std::array<int, kMaxPhases> ncent{};
  std::array<int, kMaxPhases> nsym{};
  std::array<int, kMaxPhases> lcent{};
  std::array<int, kMaxPhases> ncv{};
  std::array<int, kMaxPhases> laue{};
  std::array<int, kMaxPhases> npol{};
  std::array<int, kMaxPhases> naxis{};
  std::array<OperatorTable, kMaxPhases> jrt{};
  std::array<CentringVectors, kMaxPhases> cen{};
};
struct Spgchr {
  std::array<std::string, kMaxPhases> symbol;
  Spgchr() { symbol.fill(std::string(kSymbolLength, ' ')); }
};

// The one instance of each block in the program.
Spgcomi& spgcomi();
Spgchri& spgchri();
Spgcom& spgcom();
Spgchr& spgchr();

// Reads the record "CRSp  SG SYM" of phase p from the experiment file on unit and interprets its
// symbol silently (no description, no error lines). A missing record stops the run through isamerr.
// A rejected symbol shows only as unique-axis code 4 (the operator table, count and polarity code then
// keep their previous values).
void symminp(int unit, int phase, int& ncent, int& nsym, int& lcent, int& ncv, int& laue, int& npol,
             int& naxis, OperatorTable& jrt, CentringVectors& cen, std::string& symbol);

// The same into spgcomi/spgchri.
void symminp(int unit, int phase, Spgcomi& block, Spgchri& symbol);
// The same into phase `phase` of spgcom/spgchr.
void symminp(int unit, int phase, Spgcom& block, Spgchr& symbols);

}  // namespace cryst
