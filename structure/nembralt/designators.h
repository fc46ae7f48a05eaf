// The two ways the atom, bond and polyhedron menus name atoms: the atom designator (atmdef: a serial, a
// range n:m or a type name) and the atom descriptor (redtrma: "nnn" or "nnn(ssss aa bb cc)", with its
// tokenizer extracta).
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace structure {

// Result codes of atmdef.
inline constexpr int kDesSerial = 0;  // one atom
inline constexpr int kDesRange = 1;   // atoms i1..i2
inline constexpr int kDesType = 2;    // every atom of the type
inline constexpr int kDesError = 3;   // invalid (message printed, except for an empty token)

// A designator as the searches take it.
struct Designator {
  int code = kDesError;
  int i1 = 0;
  int i2 = 0;
  std::string type = std::string(8, ' ');
  // Whether atom serial s of the given type matches.
  bool matches(int s, const std::string& atype) const;
};

int atmdef(std::string_view str, int& i1, int& i2, std::string& atype);
Designator atmdef(std::string_view str);

// From column ipos (counted from 1) of the first 132 characters of line: the next token, ended by a
// blank, TAB, comma or "("; after "(" the text up to ")" is appended after a blank and followed by
// another blank (ifdescr = 1).
void extracta(std::string_view line, int& ipos, std::string& token, int& ltoken, int& ifdescr);

// Reads one atom descriptor from the terminal (see the header comment).
void redtrma(std::string_view message, int irflag, int& iatm, int& isym, std::array<int, 3>& icell);

// Whether the current input line still holds a token.
bool token_pending();

// A real with a default: taken from the current line when a token is left there, else asked on a new
// line where an empty answer keeps value; limits as redtrmrl.
void ask_real_default(std::string_view message, float lower, float upper, float& value);

}  // namespace structure
