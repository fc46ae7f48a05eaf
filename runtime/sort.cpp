#include "runtime/sort.h"

#include <cmath>
#include <tuple>
#include <utility>
#include <vector>

namespace runtime {

namespace {

// The order the sort uses: the numbers in their usual order, every NaN after them and equal to the
// other NaNs. With a plain <= a NaN pivot compares false both ways and the partition never advances.
bool not_after(float a, float b) {
  if (std::isnan(b)) return true;
  if (std::isnan(a)) return false;
  return a <= b;
}

}  // namespace

void sortr(int n, std::span<const float> values, std::span<int> index) {
  if (n <= 0) return;
  // 1-based views, as the partition steps are easiest to follow that way.
  auto idx = [&](int k) -> int& { return index[k - 1]; };
  auto val = [&](int k) { return values[idx(k) - 1]; };
  for (int k = 1; k <= n; ++k) idx(k) = k;

  // Pending segments. The longer part is always the one pushed, so the stack stays within log2(n)
  // entries; a vector keeps even that from ever running out.
  std::vector<std::pair<int, int>> stack;
  int i = 1, j = n;
  for (;;) {
    if (j - i + 1 > 2) {
      const int p = (i + j) / 2;
      const int pivot = idx(p);
      const float pv = values[pivot - 1];
      idx(p) = idx(i);
      int k = i + 1, q = j;
      for (;;) {
        while (k <= q && not_after(val(k), pv)) ++k;
        while (q >= k && not_after(pv, val(q))) --q;
        if (q < k) break;
        std::swap(idx(k), idx(q));
      }
      idx(i) = idx(q);
      idx(q) = pivot;
      if (q - i > j - q) {
        stack.emplace_back(i, q - 1);
        i = q + 1;
      } else {
        stack.emplace_back(q + 1, j);
        j = q - 1;
      }
      continue;
    }
    if (j - i + 1 == 2 && !not_after(val(i), val(j))) std::swap(idx(i), idx(j));
    if (stack.empty()) break;
    std::tie(i, j) = stack.back();
    stack.pop_back();
  }
}

}  // namespace runtime
