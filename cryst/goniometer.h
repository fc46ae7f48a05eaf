// The goniometer block of the single-crystal programs: the current angles with their rotation matrix
// (kept by the reduction program) and the senses of the three axes, taken from the instrument
// parameter file. The import sets only the senses; the reduction fills and uses all of it.
#pragma once

#include "cryst/matrix.h"

namespace cryst {

struct SetAngs {
  float chi = 0;
  float phi = 0;
  float omega = 0;
  Mat3 gonmat{};  // rotation of the current angles, axis senses applied
  Mat3 goninv{};  // its inverse
  float chir = 0;  // sense of the chi axis, +1 or -1
  float phir = 0;  // sense of the phi axis
  float omgr = 0;  // sense of the omega axis
};

// The one goniometer block of the program.
SetAngs& set_angs();

}  // namespace cryst
