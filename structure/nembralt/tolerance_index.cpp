/*
 * Hashes each vector into a cube of side kTolerance by flooring its coordinates, keys the cube
 * together with the group, and on lookup scans the 3 x 3 x 3 cubes around the query, re-testing
 * group and per-axis distance on every entry because different cubes or groups can share a key.
 */
#include "structure/nembralt/tolerance_index.h"

#include <cmath>

namespace structure {

// Flooring rather than truncating keeps cubes the same size across zero: -0.00005 goes to cube -1
// and 0.00005 to cube 0.
std::int64_t ToleranceIndex::cell(float x) {
  return static_cast<std::int64_t>(std::floor(static_cast<double>(x) / static_cast<double>(kTolerance)));
}

std::uint64_t ToleranceIndex::key(std::int64_t a, std::int64_t b, std::int64_t c, int group) {
  std::uint64_t h = static_cast<std::uint64_t>(group) * 0x9E3779B97F4A7C15ULL;
  // The key only spreads entries over buckets; a collision costs a longer scan, never a wrong
  // answer, since contains compares the stored values.
  for (std::int64_t v : {a, b, c}) h = (h ^ static_cast<std::uint64_t>(v)) * 0x100000001B3ULL + 0x7F4A7C15ULL;
  return h;
}

void ToleranceIndex::insert(const cryst::Vec3& v, int group) {
  buckets_[key(cell(v[0]), cell(v[1]), cell(v[2]), group)].push_back({v, group});
}

bool ToleranceIndex::contains(const cryst::Vec3& v, int group) const {
  const std::int64_t a = cell(v[0]), b = cell(v[1]), c = cell(v[2]);
  // Since a cube is exactly kTolerance wide, any vector within kTolerance on each axis sits at
  // most one cube away, so these 27 cubes hold every possible match.
  for (std::int64_t i = a - 1; i <= a + 1; ++i)
    for (std::int64_t j = b - 1; j <= b + 1; ++j)
      for (std::int64_t k = c - 1; k <= c + 1; ++k) {
        const auto it = buckets_.find(key(i, j, k, group));
        if (it == buckets_.end()) continue;
        for (const Entry& e : it->second)
          if (e.group == group && std::fabs(e.v[0] - v[0]) < kTolerance && std::fabs(e.v[1] - v[1]) < kTolerance &&
              std::fabs(e.v[2] - v[2]) < kTolerance)
            return true;
      }
  return false;
}

}  // namespace structure
