// The number parser of the dialogue and of text fields read from files: a 32-bit real from a field of
// characters, with fractions (1/4), exponents with or without the letter (1.5E-3, 1.5-3), implied
// decimals and the degree-trigonometric prefixes S, C and T (S30 is the sine of 30 degrees).
#pragma once

#include <string_view>

namespace runtime {

// The number in the n_chars characters of text from column start (counted from 1); characters past the
// end of text count as blanks. start is advanced past every character examined. implied is the number
// of decimals taken when the field has no point, exponent or '/'. A field without any digit gives
// dflt. error := 0 on success, 1 when the field is not a number (the result is then 0.0).
float sgflot(std::string_view text, int& start, int n_chars, int implied, float dflt, int& error);

// sgflot on the first n_chars of text (taken as 80 characters), no implied decimals, default 0.0.
float sgflotx(std::string_view text, int n_chars, int& error);

}  // namespace runtime
