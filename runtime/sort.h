// Index sort of reals.
#pragma once

#include <span>

namespace runtime {

// index(1..n) such that values(index(1)) <= values(index(2)) <= ...; index values count from 1 and the
// values are not moved. A quicksort on the middle element; equal values may come out in any order
// (always the same for the same input). NaNs come last, after every number.
void sortr(int n, std::span<const float> values, std::span<int> index);

}  // namespace runtime
