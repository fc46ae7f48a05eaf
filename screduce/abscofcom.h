// Absorption coefficient of the current reflection and the crystal volume, shared by the run driver
// and every absorption model.
#pragma once

namespace screduce {

struct Abscofcom {
  float mu = 0;   // linear absorption coefficient, mm^-1
  float dmu = 0;  // increment for the mean path length, max(0.001 mu, 1.0E-6)
  float vol = 0;  // crystal volume, mm^3, set by the model's set-up
};

inline Abscofcom& abscofcom() {
  static Abscofcom block;
  return block;
}

}  // namespace screduce
