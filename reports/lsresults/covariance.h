// The covariance file NAME.CMT that the least-squares program beside the suite writes after each
// cycle, and the covariance of two refined parameters from it.
//
// The file holds three unformatted sequential records (4-byte little-endian lengths around each):
//   1  NCYCLE, NPAR, NPAR parameter names (8 characters), NVAR, NVAR variable identifiers (8 bytes),
//      SUMDSQ (real; files of the older form end before it);
//   2  MATSIZ, MBW, MATSIZ reals: the covariance matrix V of the variables, packed; MBW = 0 stores the
//      upper triangle row by row, MBW > 0 only the band |a-b| <= MBW at (MBW+1)*max(a,b) - |a-b|;
//   3  NCON, then NCON pairs CODE (parameter * 65536 + variable) and COEF (d parameter / d variable),
//      ascending in CODE.
// A parameter's covariance is the sum over its variables a and the other's variables b of
// COEF(p,a) * COEF(q,b) * V(a,b).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/memory.h"

namespace reports {

inline constexpr int kMaxParameters = 15000;   // NPAR and NVAR
inline constexpr int kMaxConstraints = 25000;  // NCON
inline constexpr int kParameterNameLength = 8;
inline constexpr int kCodeBase = 65536;

// Variables of the loaded file (used only by covar, kept for the report programs).
struct Lsmtrx {
  int nvar = 0;
  int matsiz = 0;
  int ncycle = 0;
  float sumdsq = 0;
  std::vector<std::string> varid;  // 8 bytes each, the least-squares program's own identifiers
};
// The constraint table: per entry the code and the coefficient, grouped by parameter (the order of
// the file within each parameter).
struct Cstrnt {
  int ncon = 0;
  std::vector<int> code;
  std::vector<float> coef;
};
Lsmtrx& lsmtrx();
Cstrnt& cstrnt();

// What became of the covariance file: used, or why there are no su. `why` tells a damaged file's
// fault, which rdcovar has not written anywhere (a file that is unusable has had its line on iulist).
struct CmtOutcome {
  enum class State { used, missing, damaged, unusable, stale };
  State state = State::missing;
  std::string why;
};

// Reads NAME.CMT beside the experiment file open on iuexp (its name up to the "." of ".EXP", then
// "CMT"). npar := NPAR, names := the NPAR parameter names, mbw := MBW, matrx := a work array of the
// MATSIZ matrix elements (obtained here, read from the file straight into it; released when npar comes
// back 0); the blocks lsmtrx and cstrnt are filled.
// A file that is there but cannot be opened ends the run through the input/output error path (status
// 1), after " The CMT file NAME cannot be opened.": a report without its su must not pass for one.
// npar = 0 (no su) when the file is missing, when its records cannot be read as
// the three records of the file (damaged: no message), when it breaks the limits or contradicts itself
// (unusable: one message line on iulist), or when it is stale: a file from another cycle than
// "  MRDX  RUN " names prints the two NCYCLE lines and is dropped when its SUMDSQ is above 1.5 times
// the sum recorded there. The outcome says which, for a caller that must tell the user.
CmtOutcome rdcovar(int iulist, int iuexp, int& npar, std::vector<std::string>& names, int& mbw,
                   runtime::WorkArray& matrx);

// The line that tells the user why a CMT file that is there gives no su, in the words every report
// uses: " The CMT file FILE is damaged: FAULT." (an unusable file, whose reason rdcovar has written,
// only " ... is damaged."); empty for a file that is missing, stale or used, which each report words in
// its own way.
std::string cmt_trouble(const CmtOutcome& outcome, std::string_view file);

// The covariance of user parameters i and j (1-based); 0 when i*j <= 0, negative numbers count by
// their absolute values.
float covar(std::span<const float> matrx, int mbw, int i, int j);

// Element V(a, b) of the packed matrix (0 outside the band).
float vpacked(std::span<const float> matrx, int mbw, int a, int b);

// The first parameter among names 1..npar of the last file read whose first `match` characters (7 or
// 8) equal those of name (blank-padded to 8); 0 when there is none.
int find_parameter(std::string_view name, int match, int npar);

}  // namespace reports
