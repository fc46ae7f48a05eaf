/*
 * Scans the field column by column, classing each character by its place in a class string, and
 * collects digits, a point, an exponent (with or without E), a denominator after '/', a sign and a
 * trig prefix. It then scales the mantissa by a power of ten, divides by the denominator, applies
 * the trig function and applies the sign last. sgflotx pads its text to 80 columns and parses from
 * column 1.
 */
#include "runtime/numparse.h"

#include <cctype>
#include <string>

#include "runtime/trig.h"

namespace runtime {

namespace {

// 10 to the power n by repeated squaring of the 32-bit constants 10.0 and 0.1, so that a decimal
// fraction is scaled the same way however it was typed.
float power_of_ten(int n) {
  // n = 5 is 101 in binary: result takes 10, base squares to 100 then 10000, and result ends at
  // 100000. The negation goes through long long so that it also holds for the most negative int.
  float base = n < 0 ? 0.1f : 10.0f;
  unsigned k = n < 0 ? static_cast<unsigned>(-static_cast<long long>(n)) : static_cast<unsigned>(n);
  float result = 1.0f;
  while (k != 0) {
    if (k & 1u) result *= base;
    base *= base;
    k >>= 1;
  }
  return result;
}

// Beyond this many exponent digits the value is an overflow or an underflow anyway.
constexpr int kExponentCap = 100000;

}  // namespace

float sgflot(std::string_view text, int& start, int n_chars, int implied, float dflt, int& error) {
  static constexpr std::string_view kClasses = "0123456789 .*E+-/,eCST";
  enum Trig { none, sine, cosine, tangent };

  double mantissa = 0.0;
  int mantissa_digits = 0;
  int decimals = 0;
  int exponent = 0;
  int exponent_sign = 0;  // 0 = none given, else +1 or -1
  int denominator = 0;
  int sign = 0;  // 0 = none given, else +1 or -1
  bool any_digit = false;
  bool point = false;
  bool has_exponent = false;
  bool slash = false;
  Trig trig = none;

  error = 0;
  auto fail = [&error]() {
    error = 1;
    return 0.0f;
  };

  const int first = start;
  for (int i = 0; i < n_chars; ++i) {
    const int col = first + i;
    const char raw = col >= 1 && static_cast<std::size_t>(col) <= text.size() ? text[col - 1] : ' ';
    start = col + 1;
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(raw)));
    const std::size_t cls = kClasses.find(c);
    if (cls == std::string_view::npos) return fail();
    if (cls <= 9) {
      // A class index up to 9 is the digit's value itself.
      const int digit = static_cast<int>(cls);
      any_digit = true;
      if (has_exponent) {
        // Digits stop counting once the cap is reached, so the int cannot overflow.
        if (exponent < kExponentCap) exponent = exponent * 10 + digit;
      } else if (slash) {
        if (denominator < kExponentCap) denominator = denominator * 10 + digit;
      } else {
        mantissa = mantissa * 10.0 + digit;
        ++mantissa_digits;
        if (point) ++decimals;
      }
      continue;
    }
    switch (c) {
      case ' ':
        // Blanks before the first digit are skipped, so "- 5" reads -5. A blank after a digit ends
        // the field.
        if (any_digit) goto done;
        break;
      case '.':
        if (point || has_exponent || slash) return fail();
        point = true;
        break;
      case '*':
        return fail();
      case 'E':
        if (mantissa_digits == 0 || has_exponent || slash) return fail();
        has_exponent = true;
        break;
      case '+':
      case '-': {
        const int s = c == '-' ? -1 : 1;
        // A sign after digits starts an exponent without the letter: "1.5-3" gives mantissa 15,
        // one decimal and exponent -3, so the power is -4 and the value 0.0015.
        if (!any_digit) {
          if (sign != 0) return fail();
          sign = s;
        } else {
          if (exponent_sign != 0) return fail();
          has_exponent = true;
          exponent_sign = s;
        }
        break;
      }
      case '/':
        if (slash || point || has_exponent) return fail();
        slash = true;
        break;
      case ',':
        goto done;
      default:  // S, C or T: a prefix in the first two characters of the field, once
        // i > 1 admits the prefix only in the first two columns, as in "-S30".
        if (i > 1 || trig != none) return fail();
        trig = c == 'S' ? sine : c == 'C' ? cosine : tangent;
        break;
    }
  }
done:
  if (!any_digit) {
    if (trig != none) return fail();
    return dflt;
  }
  if (slash && denominator == 0) return fail();
  // "125" with implied 2 gives power -2, so 1.25.
  if (!point && !has_exponent && !slash) decimals = implied;
  const int power = (exponent_sign < 0 ? -exponent : exponent) - decimals;
  float value = static_cast<float>(mantissa) * power_of_ten(power);
  // "1/4" gives mantissa 1 and power 0, and dividing by 4 gives 0.25.
  if (slash) value /= static_cast<float>(denominator);
  switch (trig) {
    case sine:
      value = sind(value);
      break;
    case cosine:
      value = cosd(value);
      break;
    case tangent:
      value = tand(value);
      break;
    case none:
      break;
  }
  // The sign comes after the trig function, so "-C60" is -(cos 60) = -0.5.
  if (sign < 0) value = -value;
  return value;
}

float sgflotx(std::string_view text, int n_chars, int& error) {
  std::string field(text.substr(0, 80));
  field.resize(80, ' ');
  int start = 1;
  return sgflot(field, start, n_chars, 0, 0.0f, error);
}

}  // namespace runtime
