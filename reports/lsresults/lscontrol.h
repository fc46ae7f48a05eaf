// The refinement controls: the keyword items of the "  MRDX CDATn" records decoded into block
// `expctls`, with a readable account of them on a listing unit.
#pragma once

#include <array>
#include <string>

namespace reports {

// Block `expctls`: 38 words, integer or real by word (words not set here keep what callers put there).
struct Expctls {
  int cvrg = -200;       // 1: convergence exponent (x100)
  float sglm = 0.0f;     // 2: I/sigma cut-off
  float word3 = 0.0f;    // 3: left to the callers
  int word4 = 0;         // 4: cleared
  int mxcy = 1;          // 5: maximum cycles
  int wght = 0;          // 6: weight function number
  float dsmx = 0.0f;     // 7: 1/(4 d^2) of the largest d
  float dsmn = 2500.0f;  // 8: 1/(4 d^2) of the smallest d
  std::array<float, 2> words9_10{};
  float maxx = 0.0f;  // 11: maximum atom shift
  int negi = 1;       // 12: negative intensities: 0 set to zero, 1 keep, 2 omit
  int fsq = 0;        // 13: 1 when refined on F squared
  std::array<float, 4> words14_17{};
  int mbw = 0;        // 18: matrix bandwidth
  float marq = 1.0f;  // 19: Marquardt factor
  int conj = 0;       // 20: 1 conjugate gradients, 0 Gauss elimination
  std::array<float, 3> words21_23{};
  int prnt = 0;  // 24: print bits
  std::array<float, 9> words25_33{};
  float xryx = 100.0f;       // 34: wavelength limit
  int extract = 0;           // 35: 1 when structure factors are extracted from some histogram
  int modwgt = 0;            // 36: -1 when single-crystal weights are modified
  float wght_factor = 0.0f;  // 37: factor of weight function 2
  float sglu = 1.0e20f;      // 38
};
Expctls& expctls();

// Blocks `expnums` and `exptyps`: the histogram table a caller may fill before rdlscntl, so that the
// extraction account of powder histograms is given (NHST 0 gives none).
struct Expnums {
  int nhst = 0;
  std::array<int, 9> nphas{};
};
Expnums& expnums();
struct Exptyps {
  std::array<std::string, 99> htype{};  // 4-character histogram type codes
};
Exptyps& exptyps();

// Reads the control cards of the experiment open on exp_unit, decodes them into expctls() and writes
// the account on list_unit (line counts through lncount). flag := 1 when a histogram extracts with
// method 1 without its reflections being marked extracted, else 0. No card 1: an error block on the
// listing and the terminal, then the isamerr stop.
void rdlscntl(int exp_unit, int list_unit, int& flag);

}  // namespace reports
