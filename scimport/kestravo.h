// The single-crystal import: turns a four-circle diffractometer's orientation matrix and its text file
// of reflections (h, k, l, I, sigma(I)) into a single-crystal constant-wavelength histogram of the
// experiment, with its records and its reflection file NAME.Snn, and runs the phase editor on the way.
#pragma once

namespace scimport {

// Reflections one histogram can hold (the record part of a reflection id).
inline constexpr int kMaxReflections = 99999;

// The whole run of the import program, from start-up to its stop.
void kestravo();

}  // namespace scimport
