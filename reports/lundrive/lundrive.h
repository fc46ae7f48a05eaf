// LUNDRIVE: publication tables of the refined structures (lattice constants and volume, atoms, and
// displacement parameters, each value with its uncertainty) appended to NAME.TBL.
#pragma once

#include <string>

namespace reports {

// The decimals that an uncertainty s calls for, after its floor: INT(max(1.545 - log10(s), 1)).
int esd_decimals(float s, float floor);
// The digits in parentheses: INT(sigma 10^nd + 0.5).
int esd_digits(float sigma, int nd);
// "value(digits)": the value in Fw.d with d = decimals (never below 0), w wide enough for the value,
// then the digits, all of them.
std::string value_with_su(float value, int width, int decimals, int digits);

// The cell volume's uncertainty from the su of the lengths and angles (degrees), where the Laue class
// ties lengths (and, on rhombohedral axes, angles) to move together.
float volume_su(float volume, const float (&abc)[3], const float (&abcsig)[3], const float (&ang)[3],
                const float (&angsig)[3], int laue);

void lundrive();

}  // namespace reports
