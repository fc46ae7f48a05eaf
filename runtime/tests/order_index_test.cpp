// The position index of the key order against a plain vector.
#include "runtime/order_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

// Insertions by position, and (with after) also right after an entry or at the front, mixed.
void check_random_insertions(bool after) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    std::mt19937 rng(seed);
    runtime::OrderIndex index;
    std::vector<int> model;
    for (int entry = 0; entry < 2000; ++entry) {
      const int pos = static_cast<int>(rng() % (model.size() + 1)) + 1;
      if (after && rng() % 3 != 0) {
        const int prev = pos == 1 ? -1 : model[pos - 2];
        index.insert_after(prev, entry);
      } else {
        index.insert(pos, entry);
      }
      model.insert(model.begin() + (pos - 1), entry);
      if (entry % 97 == 0) {
        ASSERT_EQ(index.size(), static_cast<int>(model.size()));
        for (int p = 1; p <= index.size(); ++p) {
          ASSERT_EQ(index.at(p), model[p - 1]);
          ASSERT_EQ(index.position(model[p - 1]), p);
        }
      }
    }
    EXPECT_TRUE(index.contains(0));
    EXPECT_FALSE(index.contains(5000));
    index.clear();
    EXPECT_EQ(index.size(), 0);
  }
}

TEST(OrderIndex, MatchesAVectorUnderRandomInsertions) { check_random_insertions(false); }

TEST(OrderIndex, MatchesAVectorUnderInsertionsAfterAnEntry) { check_random_insertions(true); }

}  // namespace
