// The keyed store's ordered multimap of live keys against std::multimap under random inserts and erases.
#include "runtime/chunked_multimap.h"

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <random>
#include <utility>
#include <vector>

namespace {

using Map = runtime::ChunkedMultimap<int>;
using Pair = std::pair<int, int>;
using Pairs = std::vector<std::pair<int, int>>;

// Flattens the store into (key, value) pairs in for_each order, so that it can be compared whole
// with the model's sorted contents.
std::vector<std::pair<int, int>> items(const Map& m) {
  std::vector<std::pair<int, int>> out;
  m.for_each([&](const Map::Item& i) { out.emplace_back(i.key, i.value); });
  return out;
}

// Few distinct keys (long runs of equals across arrays) and many (mostly unique keys).
TEST(ChunkedMultimap, MatchesMultimapUnderRandomInsertsAndErases) {
  // Key ranges of 7, 300 and 100000, each with five fixed seeds, make 15 reproducible runs of 6000
  // steps.
  for (int range : {7, 300, 100000}) {
    for (unsigned seed = 1; seed <= 5; ++seed) {
      std::mt19937 rng(seed);
      Map m;
      std::multimap<int, int> model;
      std::vector<std::pair<int, int>> present;
      for (int step = 0; step < 6000; ++step) {
        const int k = static_cast<int>(rng() % static_cast<unsigned>(range));
        // About one step in four erases a pair that is still present, chosen at random; the others
        // insert with the step number as the value, so every value is unique.
        if (!present.empty() && rng() % 4 == 0) {
          const std::size_t at = rng() % present.size();
          const auto [key, value] = present[at];
          present.erase(present.begin() + static_cast<std::ptrdiff_t>(at));
          m.erase(key, value);
          const auto r = model.equal_range(key);
          // Several entries can share a key, so only the one with the matching value is erased.
          for (auto it = r.first; it != r.second; ++it) {
            if (it->second == value) {
              model.erase(it);
              break;
            }
          }
        } else {
          m.insert(k, step);
          model.emplace(k, step);
          present.emplace_back(k, step);
        }
        // Every query of the store against the model.
        const auto lb = model.lower_bound(k);
        const auto* got = m.lower_bound(k);
        ASSERT_EQ(got == nullptr, lb == model.end());
        if (got) {
          ASSERT_EQ(std::make_pair(got->key, got->value), Pair(*lb));
        }
        const auto ub = model.upper_bound(k);
        const auto* below = m.last_not_above(k);
        ASSERT_EQ(below == nullptr, ub == model.begin());
        if (below) {
          ASSERT_EQ(std::make_pair(below->key, below->value), Pair(*std::prev(ub)));
        }
        const auto* first = m.find_first(k);
        ASSERT_EQ(first == nullptr, lb == model.end() || lb->first != k);
        if (first) {
          ASSERT_EQ(first->value, lb->second);
        }
        // The whole contents are compared every 500 steps and again after the last step.
        if (step % 500 == 0) {
          ASSERT_EQ(items(m), Pairs(model.begin(), model.end()));
        }
      }
      ASSERT_EQ(items(m), Pairs(model.begin(), model.end()));
      // A key above the range was never inserted, so the erase must leave the contents unchanged.
      m.erase(range + 1, 0);  // absent: nothing happens
      ASSERT_EQ(items(m), Pairs(model.begin(), model.end()));
      m.clear();
      EXPECT_TRUE(m.empty());
    }
  }
}

}  // namespace
