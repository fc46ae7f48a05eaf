// Degrees per radian and pi, as the reduction computes them once at start-up.
#pragma once

namespace screduce {

struct Radian {
  float degrees = 0;  // degrees per radian, 45 / atan(1)
  float pi = 0;       // 180 / degrees
};

inline Radian& radian() {
  static Radian block;
  return block;
}

}  // namespace screduce
