// The detector pixel counts and the number of time channels of the current histogram.
#pragma once

namespace screduce {

struct All {
  int xnum = 64;   // pixels across (word 4 of the block)
  int ynum = 64;   // pixels down (word 5)
  int nchan = 2;   // time channels (word 6)
};

inline All& all() {
  static All block;
  return block;
}

}  // namespace screduce
