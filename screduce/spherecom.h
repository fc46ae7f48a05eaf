// The spherical crystal: its radius (from the settings) and the Bragg angle of the current
// integration.
#pragma once

namespace screduce {

struct Spherecom {
  float radius = 0;  // mm
  float theta = 0;   // degrees
};

inline Spherecom& spherecom() {
  static Spherecom block;
  return block;
}

}  // namespace screduce
