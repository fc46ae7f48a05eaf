// Vectors kept per group (a central atom, or one group for all bonds) and asked whether a new vector
// agrees with one of them within 0.0001 on each axis. Vectors are hashed into buckets of that size; a
// match can only sit in the vector's own bucket or a neighbouring one, so each test looks at 27 small
// buckets instead of the whole list.
#pragma once

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "cryst/matrix.h"

namespace structure {

class ToleranceIndex {
 public:
  static constexpr float kTolerance = 0.0001f;
  void insert(const cryst::Vec3& v, int group);
  bool contains(const cryst::Vec3& v, int group) const;

 private:
  static std::int64_t cell(float x);
  static std::uint64_t key(std::int64_t a, std::int64_t b, std::int64_t c, int group);
  struct Entry {
    cryst::Vec3 v;
    int group;
  };
  std::unordered_map<std::uint64_t, std::vector<Entry>> buckets_;
};

}  // namespace structure
