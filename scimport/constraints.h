// Linear constraints that tie one refinable coefficient across histograms, stored under a
// four-character coefficient code in the "LEQV " records: the editor (edtcnhst) and its parts.
//
// Records of code cccc: "LEQV cccc   " the count and the card counts of constraints 1-9 (10I5);
// "LEQV cccc  k" the card counts of constraints 10k..10k+9; "LEQV cccc" + constraint (I2) + card (I1)
// up to three terms (1X,3(A,1X,F8.4)), each a 12-character designator and its multiplier.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace scimport {

inline constexpr int kMaxConstraints = 99;
inline constexpr int kTermsPerConstraint = 27;

// The constraints of one code: per constraint 27 designators (12 characters) and multipliers; the terms
// of a constraint are its leading non-blank designators.
struct ConstraintSet {
  int n = 0;
  std::vector<std::array<std::string, kTermsPerConstraint>> terms;
  std::vector<std::array<float, kTermsPerConstraint>> values;
  ConstraintSet();
  void clear(int c);  // constraint c (from 1) becomes empty
};

// The editor for the constraints of code (4 characters); name is the coefficient's display name. The
// histogram count and types are not used.
void edtcnhst(int unit, int histogram_count, std::span<const std::string> types, std::string_view code,
              std::string_view name);
// Loads the constraints of the key's code ("LEQV " + code + 3 blanks); the records stay in the file
// until wrtcnst replaces them.
void redcnst(int unit, std::string key, ConstraintSet& set);
// Writes the code's records from set and deletes those of the code that no longer hold.
void wrtcnst(int unit, std::string key, const ConstraintSet& set);
void lstcnst(std::string_view key, const ConstraintSet& set);
// Appends one constraint (mode 0: histogram coefficients).
void inscnst(int mode, ConstraintSet& set, std::string_view other_name);
void delcnst(ConstraintSet& set);
void cnstex(int mode);
// Parses n, n:m or ALL with 1 <= n <= m <= max; 0 valid, 1 invalid.
int readseq(std::string_view text, int max, int& first, int& last);

// The editor's first prompt reads a fresh line once per run; tests start many runs.
void reset_constraint_state();

}  // namespace scimport
