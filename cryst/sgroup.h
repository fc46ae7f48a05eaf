// The space-group symbol interpreter: a symbol such as 'P 21/c', 'I 41/a m d', 'R -3 c' or 'R 3 R'
// becomes the description every crystallographic routine uses (Laue class, unique axis, centric flag,
// centring, operators with translations in twelfths, centring vectors, polarity). There is no table of
// space groups: the symbol is read field by field, classified, and one generator is built for each
// rotation, screw, mirror or glide character; the group is closed by multiplication (sgops.h).
//
// A centrosymmetric group comes back as its half without the inversion, with the centric flag set and
// the inversion centre at the origin. Centring translations are returned apart, as centring vectors.
#pragma once

#include <string>
#include <string_view>

#include "cryst/sgops.h"

namespace cryst {

inline constexpr int kSymbolLength = 20;
// Unique-axis code of a rejected symbol; callers treat any code above 3 as failure.
inline constexpr int kSymbolRejected = 4;

// Laue classes 1..14: 1bar, 2/m, mmm, 4/m, 4/mmm, 3bar and 3bar m on rhombohedral axes, 3bar, 3barm1,
// 3bar1m, 6/m, 6/mmm, m 3, m3m. Unique-axis code: 0 none, 1..3 the monoclinic unique axis a, b, c, -1 an
// R symbol on hexagonal axes, 4 a rejected symbol. Centring code: 1 P, 2 A, 3 B, 4 C, 5 I, 6 F, 7 R on
// hexagonal axes.
//
// When message_unit is above 0 the description is printed on it (sgprnt); when error_unit is above 0
// error messages are written on it. On an error the unique-axis code is 4; except for a translation
// conflict (error 18, reported after the full description) the operator table, operator count and
// polarity code keep their previous values. The symbol is taken blank-padded or cut to 20 characters.
void sgroup(std::string_view symbol, int& laue, int& naxis, int& ncent, int& lcent, int& nsym, int& npol,
            OperatorTable& jrt, CentringVectors& cen, int& ncv, int message_unit, int error_unit,
            WorkMatrices& work);

// Writes the two lines of error number `error` for the symbol on the unit: "****** Error processing
// symbol " with the symbol, then the 48-character message.
void sgerrs(std::string_view symbol, int error, int unit);

// The 48-character message of an error number 0..29 (blank for the numbers without text).
std::string sgerrmsg(int error);

// Computes the polarity code (0 for a centric group; else a sum of 1, 2, 4 for the directions x, y, z
// along which the origin is free, or 8 for [111]) and, when unit is above 0, prints the space-group
// description with the equivalent positions. The centring vectors are not used.
void sgprnt(std::string_view symbol, const OperatorTable& jrt, int laue, int naxis, int ncent, int lcent,
            int nsym, int& npol, const CentringVectors& cen, int ncv, int unit);

}  // namespace cryst
