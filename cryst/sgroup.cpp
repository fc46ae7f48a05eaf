/*
 * Interprets a space-group symbol without a table of groups. cut_fields splits the blank-padded
 * symbol into at most four fields of up to four character codes, and sgroup checks the lattice
 * letter and repacks minus signs. R symbols get their Laue class from the field count; the others
 * go through sglatc, which picks the Laue class and unique axis and fills the origin-shift table
 * through monoclinic, tetragonal4 or orthorhombic. sglcen then sets the centring vectors, sggen
 * closes the operators in the caller's work matrices, sgconv fills the operator table and sgprnt
 * computes polarity and prints. The Classified record carries codes, shifts, centring and Laue
 * class from step to step, so this order is fixed; every rejection goes through one lambda that
 * prints the numbered message and sets the unique-axis code to kSymbolRejected.
 */
#include "cryst/sgroup.h"

#include <array>
#include <vector>

#include "runtime/fio.h"

namespace cryst {

using namespace sgcode;

namespace {

// Indexed directly by error number, so the order of entries matters: error n prints entry n, and
// the empty entries are numbers that print as blanks.
constexpr std::array<const char*, 30> kErrmsg = {
    "Either a 5-axis anywhere or a 3-axis in field",
    "Less than 2 operator fields were found",
    "Illegal Lattice type, not P, A, B, C, I, F or R",
    "Rhombohedral lattice without a 3-axis",
    "Minus sign does not preceed 1, 2, 3, 4 or 6",
    "Lattice S.R. found an error",
    "1st operator in a field was a space. Impossible",
    "I for COMPUTED GO TO out of range.",
    "An A-glide mirror normal to A",
    "A B-glide mirror normal to B",
    "A C-glide mirror normal to C",
    "D-glide in a primitive lattice",
    "A 4-axis not in the 2nd operator field",
    "A 6-axis not in the 2nd operator field",
    "More than 24 matrices needed to define group",
    "More than 24 matrices needed to define group",
    "Improper construction of a rotation operator",
    "No mirror following a /",
    "A translation conflict between operators",
    "The 2bar operator is not allowed",
    "3 fields are legal only in R & m3 cubic groups",
    "Syntax error. Expected I-43d at this point.",
    "",
    "A or B centered tetragonal?   IMPOSSIBLE",
    "",
    "A 3-axis in the 4th operator field",
    "",
    "",
    "",
    "Illegal character in the space group symbol",
};

// Keeps at most n characters of s and blank-pads to exactly n, e.g. "R 3" with n 20 gets 17
// trailing blanks.
std::string pad(std::string_view s, std::size_t n) {
  std::string r(s.substr(0, std::min(s.size(), n)));
  r.resize(n, ' ');
  return r;
}

// Moves the digit of a field beginning with '-' to position 1 and the minus to position 2.
void sglpak(SymbolFields& l, int field, int& error) {
  // Called only when position 1 holds the minus, so position 2 holds what followed it; "-3" stored
  // as (kMinus, k3) becomes (k3, kMinus), so classification finds the axis order at position 1.
  const int digit = l(2, field);
  l.at(1, field) = digit;
  l.at(2, field) = kMinus;
  if (digit < k1 || digit > k6) error = 4;
}

// Monoclinic origin shifts for field f, symmetry direction j, unique axis 1..3.
void monoclinic(Classified& s, int f, int j, int axis) {
  // For each unique axis the two other axes; a glide letter naming one of them, or n, gives that
  // component half a cell.
  static constexpr int kGlides[3][2] = {{2, 3}, {1, 3}, {1, 2}};  // components of the glide directions
  static constexpr int kLetter[4] = {0, kA, kB, kC};
  const SymbolFields& l = s.l;
  // A 21 along the unique axis shifts the generator half a cell along it; for 'P 21/c' with b
  // unique this sets d(2,2), and the c at position 4 sets d(3,2), so column 2 is (0, 1/2, 1/2).
  if (l(2, f) == k1) s.d(axis, j) = 0.5f;
  for (int g : kGlides[axis - 1]) {
    const int c3 = l(3, f), c4 = l(4, f);
    if (c3 == kLetter[g] || c3 == kN || c4 == kLetter[g] || c4 == kN) s.d(g, j) = 0.5f;
  }
}

bool screw21(const SymbolFields& l, int f) {
  return l(1, f) == k2 && l(2, f) == k1;
}

// Origin shifts of a tetragonal symbol with four fields. Returns an error number.
int tetragonal4(Classified& s) {
  const SymbolFields& l = s.l;
  OriginShifts& d = s.d;
  const int lat = s.lcent;
  const int c2 = l(2, 2), c3 = l(3, 2), c4 = l(4, 2);
  const int f3 = l(1, 3), f4 = l(1, 4);
  const int n = c2 >= k1 && c2 <= k3 ? c2 - k1 + 1 : 0;  // screw 4n
  // Fraction of c for a 4n screw: 41 gives 1/4 and 43 gives 3/4; a plain 4 or -4 gives 0.
  const float nq = static_cast<float>(n) / 4.0f;
  if (c3 == kN || c4 == kN) d(1, 1) = 0.5f;
  if (c3 == kA || c4 == kA) d(2, 2) = 0.25f;
  if (screw21(l, 3)) d(1, 2) = 0.5f;
  if (f3 == kB || f3 == kN) d(1, 1) += 0.5f;
  if (f4 == kB || f4 == kN) d(2, 2) += 0.25f;
  // On a primitive lattice a 4n axis whose third field is not 21 shifts generator 1 by -n/4 along
  // c; the next line can replace this with +n/4.
  if (lat == 1 && n > 0 && l(2, 3) != k1) d(3, 1) = -nq;
  if (screw21(l, 4) && n > 0) d(3, 1) = nq;
  if (screw21(l, 3) && n > 0) d(3, 2) = nq;
  if (lat == 6 && c3 + f3 == 11) d(2, 1) = 0.75f;
  if (lat == 6 && f4 == kC) d(1, 1) = 0.5f;
  // A -4 in field 2 takes only these shifts and returns before the centring-dependent switch
  // below.
  if (c2 == kMinus) {
    if (f3 == kD && lat == 6) d(3, 1) = 0.25f;
    if (screw21(l, 4)) d(1, 1) = 0.5f;
    if (f4 == kC || f4 == kN) d(3, 2) = 0.5f;
    if (f4 == kB || f4 == kN) d(1, 2) = 0.5f;
    if (f4 == kD) {
      d(3, 2) = 0.75f;
      if (lat == 5) d(1, 2) = 0.5f;
    }
    return 0;
  }
  // Position 2 holds a lattice or glide letter code or one of the digits 1 to 4.
  const bool letter_or_digit = letter(c2) || (c2 >= k1 && c2 <= k4);
  switch (lat) {
    case 1:
      if (c3 == kN || c4 == kN) {
        d(1, 3) = 0.5f;
      } else if (screw21(l, 3)) {
        d(1, 3) = d(2, 3) = 0.5f;
      } else if (f3 == kN && letter_or_digit) {
        d(1, 3) = d(2, 3) = 0.5f;
      }
      break;
    case 5:
    case 6:
      if (f4 == kC) d(2, 1) += 0.5f;
      if (c4 == kA || c4 == kD) {
        d(1, 3) = 0.25f;
        if (lat == 5) d(2, 3) = 0.75f;
      } else if (c2 == k1) {
        if (lat == 6) {
          d(1, 3) = 0.25f;
          d(2, 3) = 0.75f;
        } else {
          d(2, 3) = 0.5f;
          d(1, 2) = 0.5f;
          d(3, 2) = 0.75f;
        }
      }
      break;
    // A and B centring of a tetragonal symbol is rejected with error 23.
    case 2:
    case 3:
      return 23;
    case 4:
      if (c3 == kA || c4 == kA) {
        d(1, 3) = d(2, 3) = 0.25f;
        if (f4 == kB || f4 == kN) d(1, 1) = 0.5f;
      } else {
        // Doubles the b shift into a: a 0.25 in d(2,2) from a b or n in field 4 gives d(1,1) =
        // 0.5.
        if (d(1, 1) == 0.0f) d(1, 1) = 2.0f * d(2, 2);
        if (screw21(l, 4)) {
          d(1, 3) = 0.5f;
        } else if (letter_or_digit && f4 == kN) {
          d(1, 1) -= 2.0f * d(2, 2);
          d(1, 3) = 0.5f;
        }
      }
      break;
    default:
      break;
  }
  return 0;
}

void orthorhombic(Classified& s) {
  const SymbolFields& l = s.l;
  OriginShifts& d = s.d;
  const int f2 = l(1, 2), f3 = l(1, 3), f4 = l(1, 4);
  // screws and mirrors are bit masks, 4, 2 and 1 for the a, b and c fields; na, nb, nc count a, b
  // and c glides, and planes counts fields that are neither 2 nor 21.
  int screws = 0, mirrors = 0, na = 0, nb = 0, nc = 0, planes = 0;
  // Field 2, direction a.
  if (screw21(l, 2)) {
    d(1, 2) = d(1, 3) = 0.5f;
    screws += 4;
  } else if (f2 != k2) {
    ++planes;
    if (f2 == kM) mirrors += 4;
    if (f2 == kB) ++nb;
    if (f2 == kC) ++nc;
    if (f2 == kD) ++s.dglides;
    if (f3 == kA || f3 == kN) d(1, 1) = 0.5f;
    if (f4 == kA || f4 == kN) d(1, 1) += 0.5f;
  }
  // Field 3, direction b.
  if (screw21(l, 3)) {
    d(2, 1) = d(2, 3) = 0.5f;
    screws += 2;
  } else if (f3 != k2) {
    ++planes;
    if (f3 == kM) mirrors += 2;
    if (f3 == kA) ++na;
    if (f3 == kC) ++nc;
    if (f3 == kD) ++s.dglides;
    if (f2 == kB || f2 == kN) d(2, 2) = 0.5f;
    if (f4 == kB || f4 == kN) d(2, 2) += 0.5f;
  }
  // Field 4, direction c.
  if (screw21(l, 4)) {
    d(3, 1) = d(3, 2) = 0.5f;
    screws += 1;
  } else if (f4 != k2) {
    ++planes;
    if (f4 == kM) mirrors += 1;
    if (f4 == kA) ++na;
    if (f4 == kB) ++nb;
    if (f4 == kD) ++s.dglides;
    if (f2 == kC || f2 == kN) d(3, 3) = 0.5f;
    if (f3 == kC || f3 == kN) d(3, 3) += 0.5f;
  }
  // With three plane fields only the centring adds shifts; e.g. C centring with exactly one a or b
  // glide and not two c glides adds 1/2 to d(1,1) and d(2,2).
  if (planes == 3) {
    switch (s.lcent) {
      case 2:
        if (nb + nc == 1 && na != 2) {
          d(2, 2) += 0.5f;
          d(3, 3) += 0.5f;
        }
        break;
      case 3:
        if (na + nc == 1 && nb != 2) {
          d(1, 1) += 0.5f;
          d(3, 3) += 0.5f;
        }
        break;
      case 4:
        if (na + nb == 1 && nc != 2) {
          d(1, 1) += 0.5f;
          d(2, 2) += 0.5f;
        }
        break;
      case 5:
        if (na + nb + nc == 1) {
          d(1, 1) += 0.5f;
          d(2, 2) += 0.5f;
          d(3, 3) += 0.5f;
        }
        break;
      default:
        break;
    }
    return;
  }
  // Some field is a 2 or 21 here; these lines clear screw shifts by mask. Traced for 21 21 21
  // (mask 7): of the six halves set above only d(2,1) and d(3,2) remain.
  if (screws == 4 || screws == 5 || screws == 7) d(1, 2) = 0.0f;
  if (screws == 6 || screws == 7) d(1, 3) = 0.0f;
  if (screws == 3) d(2, 1) = 0.0f;
  if (screws == 2 || screws == 6 || screws == 7) d(2, 3) = 0.0f;
  if (screws == 1 || screws == 3 || screws == 7) d(3, 1) = 0.0f;
  if (screws == 5) d(3, 2) = 0.0f;
  // With a single mirror and one 21 in another direction, the half shift on the mirror's diagonal
  // entry is cleared and added to another column; mask 1 moves d(3,3) into d(3,2).
  if (mirrors == 1 && (screws == 4 || screws == 2) && d(3, 3) != 0.0f) {
    d(3, 3) = 0.0f;
    d(3, 2) += 0.5f;
  } else if (mirrors == 2 && (screws == 4 || screws == 1) && d(2, 2) != 0.0f) {
    d(2, 2) = 0.0f;
    d(2, 1) += 0.5f;
  } else if (mirrors == 4 && (screws == 1 || screws == 2) && d(1, 1) != 0.0f) {
    d(1, 1) = 0.0f;
    d(1, 3) += 0.5f;
  }
}

// Classification of a symbol with lattice letter other than R: Laue class, unique axis, origin shifts,
// cubic flag and d-glide count. Returns an error number.
int sglatc(Classified& s, int& laue, int& naxis) {
  const SymbolFields& l = s.l;
  OriginShifts& d = s.d;
  const int lat = s.lcent;
  const int f2 = l(1, 2), f3 = l(1, 3), f4 = l(1, 4);
  // Two fields: field 2's first character decides; anything but 6, 3, 1 or 4, such as a glide
  // letter or 21, makes the symbol monoclinic with b unique.
  if (s.fields == 2) {
    if (f2 == k6) {
      laue = 11;
    } else if (f2 == k3) {
      laue = 8;
    } else if (f2 == k1) {
      laue = 1;
    } else if (f2 == k4) {
      laue = 4;
      const int c2 = l(2, 2), c3 = l(3, 2), c4 = l(4, 2);
      if (lat == 5 || lat == 6) {
        if (c4 == kA || c4 == kD) {
          d(1, 3) = 0.75f;
          if (lat == 5) d(2, 3) = 0.25f;
        } else if (c2 == k1) {
          if (lat == 6) {
            d(1, 3) = 0.25f;
            d(2, 3) = 0.75f;
          } else {
            d(2, 3) = 0.5f;
            d(1, 2) = 0.5f;
            d(3, 2) = 0.75f;
          }
        }
      } else if (lat == 4) {
        if (c3 == kA || c4 == kA) {
          d(1, 3) = d(2, 3) = 0.25f;
          if (c4 == kA) d(2, 3) = 0.75f;
        }
      } else {
        if (c3 == kN)
          d(1, 3) = 0.5f;
        else if (c4 == kN)
          d(2, 3) = 0.5f;
      }
    } else {
      laue = 2;
      naxis = 2;
      monoclinic(s, 2, 2, 2);
    }
    return 0;
  }
  // Three fields are accepted only with a 3 in field 3 (class m 3); anything else is error 20.
  if (s.fields == 3) {
    if (f3 != k3) return 20;
    laue = 13;
    s.cubic = true;
    if (l(2, 2) == k1) d(2, 1) = 0.5f;
    if (f2 == kA || f2 == kB) d(3, 3) = 0.5f;
    return 0;
  }
  // Four fields.
  if (f3 == k3) {
    laue = 14;
    s.cubic = true;
    if (f2 == kA || f2 == kB) d(3, 3) = 0.5f;
    if (f2 == k4) {
      const int c2 = l(2, 2);
      auto set = [&](float x, float y, float z) {
        d(1, 3) = x;
        d(2, 3) = y;
        d(3, 3) = z;
      };
      if (c2 == kMinus) {
        if (f4 == kM) {
        } else if (f4 == kD) {
          if (lat != 5) return 21;
          set(0.75f, 0.25f, 0.75f);
        } else {
          set(0.5f, 0.5f, 0.5f);
        }
      } else if (c2 == k1) {
        set(lat == 6 ? 0.75f : 0.25f, 0.75f, 0.25f);
      } else if (c2 == k2) {
        set(0.5f, 0.5f, 0.5f);
      } else if (c2 == k3) {
        set(0.75f, 0.25f, 0.75f);
      }
    }
    return 0;
  }
  if (f2 == k6) {
    // Class 6/m only for '6 1 1'; any other fields give 6/mmm.
    laue = f3 == k1 && f4 == k1 ? 11 : 12;
    return 0;
  }
  if (f2 == k3) {
    if (f3 == k1)
      laue = f4 == k1 ? 8 : 10;
    else
      laue = f4 == k1 ? 9 : 12;
    return 0;
  }
  if (f2 == k4) {
    laue = 5;
    return tetragonal4(s);
  }
  // Two 1 fields make the symbol monoclinic with the unique axis at the remaining field: 1 1 x
  // gives c, 1 x 1 gives b, x 1 1 gives a; 1 1 1 is triclinic.
  if (f2 == k1 && f3 == k1) {
    if (f4 == k1) {
      laue = 1;
    } else {
      laue = 2;
      naxis = 3;
      monoclinic(s, 4, 3, 3);
    }
    return 0;
  }
  if (f2 == k1 && f4 == k1) {
    laue = 2;
    naxis = 2;
    monoclinic(s, 3, 2, 2);
    return 0;
  }
  if (f3 == k1 && f4 == k1) {
    laue = 2;
    naxis = 1;
    monoclinic(s, 2, 1, 1);
    return 0;
  }
  // Every remaining four-field symbol is orthorhombic.
  laue = 3;
  orthorhombic(s);
  return 0;
}

// Centring vectors of a centring code.
void sglcen(int lcent, CentringVectors& cen, int& ncv) {
  // Vector counts for centring codes P, A, B, C, I, F, R, the zero vector 1 included.
  static constexpr int kCount[7] = {1, 2, 2, 2, 2, 4, 3};
  // Clearing first keeps vector 1 at (0,0,0) and unused vectors zero.
  cen = CentringVectors{};
  ncv = kCount[lcent - 1];
  auto put = [&](int v, float x, float y, float z) {
    cen(1, v) = x;
    cen(2, v) = y;
    cen(3, v) = z;
  };
  switch (lcent) {
    case 2:
      put(2, 0.0f, 0.5f, 0.5f);
      break;
    case 3:
      put(2, 0.5f, 0.0f, 0.5f);
      break;
    case 4:
      put(2, 0.5f, 0.5f, 0.0f);
      break;
    case 5:
      put(2, 0.5f, 0.5f, 0.5f);
      break;
    case 6:
      put(2, 0.0f, 0.5f, 0.5f);
      put(3, 0.5f, 0.0f, 0.5f);
      put(4, 0.5f, 0.5f, 0.0f);
      break;
    case 7:
      // R on hexagonal axes: two centring translations beside the zero vector.
      put(2, 1.0f / 3.0f, 2.0f / 3.0f, 2.0f / 3.0f);
      put(3, 2.0f / 3.0f, 1.0f / 3.0f, 1.0f / 3.0f);
      break;
    default:
      break;
  }
}

// Cuts the symbol into at most four fields. Returns an error number.
int cut_fields(const std::string& sym, Classified& s) {
  int k = 0;    // closed fields
  int len = 0;  // characters in the open field
  // Trace of 'P 21/c': P is a letter and closes field 1; 2, 1, / and c fill positions 1 to 4 of
  // field 2 and close it, so fields is 2.
  for (char ch : sym) {
    const int code = of(ch);
    if (code == 0) return 29;
    // A run of blanks closes at most one field, since len is 0 after the first.
    if (code == kBlank || code == kTab) {
      if (len > 0) {
        ++k;
        len = 0;
      }
    } else {
      s.l.at(++len, k + 1) = code;
      // A letter ends its field at once, so 'P m' gives m a one-character field; a fourth
      // character ends it too.
      if (letter(code) || len == 4) {
        ++k;
        len = 0;
      }
    }
    // Characters after the fourth closed field are not read.
    if (k == 4) break;
  }
  // A field still open at the end is dropped.
  if (len > 0)
    for (int p = 1; p <= 4; ++p) s.l.at(p, k + 1) = 0;
  s.fields = k;
  return 0;
}

// Clears field s.fields, the trailing R or H marker, and reduces the count.
void drop_last_field(Classified& s) {
  for (int p = 1; p <= 4; ++p) s.l.at(p, s.fields) = 0;
  --s.fields;
}

}  // namespace

std::string sgerrmsg(int error) {
  // Numbers outside 0..29 give 48 blanks.
  if (error < 0 || error >= static_cast<int>(kErrmsg.size())) return std::string(48, ' ');
  return pad(kErrmsg[error], 48);
}

void sgerrs(std::string_view symbol, int error, int unit) {
  runtime::write_unit(unit, "(1X,A)",
                      {"****** Error processing symbol " + pad(symbol, kSymbolLength), sgerrmsg(error)});
}

void sgroup(std::string_view symbol, int& laue, int& naxis, int& ncent, int& lcent, int& nsym, int& npol,
            OperatorTable& jrt, CentringVectors& cen, int& ncv, int message_unit, int error_unit,
            WorkMatrices& work) {
  // sym is exactly kSymbolLength characters; a longer symbol is cut before it is read.
  const std::string sym = pad(symbol, kSymbolLength);
  ncent = 0;
  laue = 0;
  naxis = 0;
  Classified s;
  // Prints only when error_unit is positive; outputs already assigned, such as lcent, keep their
  // values.
  auto fail = [&](int error) {
    if (error_unit > 0) sgerrs(sym, error, error_unit);
    naxis = kSymbolRejected;
  };

  int error = cut_fields(sym, s);
  if (error != 0) return fail(error);
  if (s.fields < 2) return fail(1);
  const int lattice = s.l(1, 1);
  // Codes kC to kR are the letters C B A P F I R; anything else first is error 2.
  if (lattice < kC || lattice > kR) return fail(2);
  for (int f = 2; f <= s.fields; ++f)
    if (s.l(1, f) == kMinus) {
      sglpak(s.l, f, error);
      if (error != 0) return fail(error);
    }

  static constexpr int kCentring[8] = {0, 0, 4, 3, 2, 1, 6, 5};  // by code: C B A P F I
  // Field 2 must begin with 3. A trailing R means rhombohedral axes: primitive centring and laue =
  // fields + 3 before dropping it, e.g. 'R 3 R' (3 fields) gets 6 and 'R 3 m R' gets 7. Otherwise
  // a trailing H is dropped and laue = fields + 6, e.g. 'R -3 c' gets 9.
  if (lattice == kR) {
    lcent = 7;
    if (s.l(1, 2) != k3) return fail(3);
    const int last = s.l(1, s.fields);
    if (last == kR) {
      lcent = 1;
      laue = s.fields + 3;
      drop_last_field(s);
      s.cubic = true;
    } else {
      if (last == kH) drop_last_field(s);
      laue = s.fields + 6;
    }
  } else {
    lcent = kCentring[lattice];
  }
  // laue is stored before sglatc because R symbols skip it and pass their class to sggen this way;
  // it is copied again once sglatc sets it.
  s.lcent = lcent;
  s.laue = laue;
  if (lattice != kR) {
    error = sglatc(s, laue, naxis);
    s.laue = laue;
    if (error != 0) return fail(error);
  }

  sglcen(lcent, cen, ncv);
  int nops = 0;
  int conflict = 0;
  // A translation conflict comes back in conflict, not error, so the operators are still converted
  // and printed.
  error = sggen(s, cen, ncv, ncent, work, nops, conflict, error_unit);
  if (error != 0) return fail(error);

  nsym = nops;
  sgconv(work, nops, jrt);
  // sgprnt sees naxis before an R symbol on hexagonal axes is given -1 below.
  sgprnt(sym, jrt, laue, naxis, ncent, lcent, nsym, npol, cen, ncv, message_unit);
  if (lcent == 7) naxis = -1;
  // Reported after the description, and it replaces that -1 with 4.
  if (conflict != 0) fail(conflict);
}

void sgprnt(std::string_view symbol, const OperatorTable& jrt, int laue, int naxis, int ncent, int lcent,
            int nsym, int& npol, const CentringVectors& /*cen*/, int ncv, int unit) {
  // px, py, pz start as bits 1, 2, 4 and are cleared by any operator whose diagonal entry for that
  // axis is 0 or negative; p111 becomes 8 on any positive R13, and veto blocks it on any negative
  // one.
  int px = 1, py = 2, pz = 4, p111 = 0;
  bool veto = false;
  for (int k = 1; k <= nsym; ++k) {
    if (jrt(1, 1, k) <= 0) px = 0;
    if (jrt(2, 2, k) <= 0) py = 0;
    if (jrt(3, 3, k) <= 0) pz = 0;
    if (jrt(1, 3, k) > 0) p111 = 8;
    if (jrt(1, 3, k) < 0) veto = true;
  }
  // 'P 21' with b unique has x,y,z and -x,y,-z, so only py survives and npol is 2 ("y  "); a
  // centric group gives 0.
  npol = (px + py + pz + (p111 == 8 && !veto ? 8 : 0)) * (1 - ncent);
  if (unit <= 0) return;

  static constexpr const char* kLattice[7] = {"  primitive ", " A-centered ", " B-centered ", " C-centered ",
                                              " I-centered ", " F-centered ", " R-centered "};
  static constexpr int kSystemOf[14] = {1, 2, 3, 4, 4, 5, 5, 6, 6, 6, 7, 7, 8, 8};
  static constexpr const char* kSystem[8] = {"triclinic", "monoclinic", "orthorhombic", "tetragonal",
                                             "trigonal",  "trigonal",   "hexagonal",    "cubic"};
  static constexpr const char* kLaue[14] = {"1bar", "2/m",    "mmm",    "4/m", "4/mmm", "3bar", "3bar m",
                                            "3bar", "3barm1", "3bar1m", "6/m", "6/mmm", "m 3",  "m3m"};
  static constexpr const char* kPolar[8] = {"x  ", "y  ", "x y", "z  ", "x z", "y z", "xyz", "111"};
  static constexpr const char* kTrans[12] = {"    ", "ERR ", "1/6 ", "1/4 ", "1/3 ", "ERR ",
                                             "1/2 ", "ERR ", "2/3 ", "3/4 ", "5/6 ", "ERR "};
  static constexpr const char* kCoord[9] = {"-Z  ", "-Y  ", "-X  ", "X-Y ", "ERR ",
                                            "Y-X ", " X  ", " Y  ", " Z  "};
  static constexpr const char* kCoordPlus[9] = {"-Z  ", "-Y  ", "-X  ", "X-Y ", "ERR ",
                                                "Y-X ", "+X  ", "+Y  ", "+Z  "};

  const bool laue_ok = laue >= 1 && laue <= 14;
  const std::string lattice = lcent >= 1 && lcent <= 7 ? kLattice[lcent - 1] : std::string(12, ' ');
  const std::string system = pad(laue_ok ? kSystem[kSystemOf[laue - 1] - 1] : "", 12);
  const std::string laue_symbol = pad(laue_ok ? kLaue[laue - 1] : "", 6);
  // For 'P 21/c': 2 stored operators, 1 centring vector, centric, so 2 x 1 x 2 = 4.
  const int multiplicity = nsym * ncv * (ncent + 1);
  runtime::write_unit(
      unit,
      "(/,' Space group ',A,/,' The lattice is',A,'centric ',2A,'  Laue symmetry ',A6,/,"
      "'  Multiplicity of a general site is',I4)",
      {pad(symbol, kSymbolLength), ncent == 0 ? " a" : " ", lattice, system, laue_symbol, multiplicity});
  if (naxis >= 1 && naxis <= 3) {
    const char axis[2] = {static_cast<char>('a' + naxis - 1), '\0'};
    runtime::write_unit(unit, "('  The unique axis is ',A1)", {axis});
  }
  if (ncent == 1) runtime::write_unit(unit, "(A)", {"  The symmetry of the point 0,0,0 contains 1bar"});
  if (npol >= 1 && npol <= 8)
    runtime::write_unit(unit, "('  The location of the origin is arbitrary in ',A)", {kPolar[npol - 1]});
  runtime::write_unit(unit, "(/,' The equivalent positions are:',/)", {});

  // Laue classes 1 to 5 print two operators per line, the others three.
  const int per_line = laue <= 5 ? 2 : 3;
  std::vector<runtime::OutItem> items;
  const runtime::Format& line = runtime::Format::cached("(3(1X,'(',I2,')',3(1X,2A3),:))");
  int in_line = 0;
  for (int k = 1; k <= nsym; ++k) {
    items.emplace_back(k);
    for (int i = 1; i <= 3; ++i) {
      const int t = jrt(i, 4, k);
      // Rotation entries are -1, 0 or 1, so c maps a row into 1..9: (1,0,0) gives 7 " X", (0,-1,0)
      // gives 2 "-Y", (1,-1,0) gives 4 "X-Y", (-1,1,0) gives 6 "Y-X"; an all-zero row gives 5
      // "ERR".
      const int c = 2 * jrt(i, 1, k) + 3 * jrt(i, 2, k) + 4 * jrt(i, 3, k) + 5;
      // t counts twelfths: 6 prints 1/2 and 3 prints 1/4; 1, 5, 7 and 11 print ERR.
      items.emplace_back(t >= 0 && t <= 11 ? kTrans[t] : "ERR ");
      // A nonzero translation gives the coordinate an explicit + so it reads as 1/2 +X.
      items.emplace_back(c >= 1 && c <= 9 ? (t != 0 ? kCoordPlus[c - 1] : kCoord[c - 1]) : "ERR ");
    }
    // A line is written when it holds per_line operators or at the last operator, so the last line
    // may be short.
    if (++in_line == per_line || k == nsym) {
      runtime::write_unit(unit, line, items);
      items.clear();
      in_line = 0;
    }
  }
  runtime::write_unit(unit, "(A)", {" "});
}

}  // namespace cryst
