// The keyed store's key order against a plain vector that follows the store's rules literally: a new
// live key goes after the last live key not above it, a deleted entry keeps its place, a new deleted
// entry goes after the later of the last live key not above the deleted key and the last deleted entry.
#include "runtime/order_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using runtime::OrderIndex;
using runtime::OrderKey;

struct Entry {
  std::string key;
  int entry;
  bool deleted;
};

struct Model {
  std::vector<Entry> seq;
  // 1-based position of the last live entry whose key is not above k (0 when none).
  int last_live_not_above(const std::string& k) const {
    int best = 0;
    for (std::size_t p = 0; p < seq.size(); ++p) {
      if (!seq[p].deleted && seq[p].key <= k) best = static_cast<int>(p) + 1;
    }
    return best;
  }
  int last_deleted() const {
    int best = 0;
    for (std::size_t p = 0; p < seq.size(); ++p) {
      if (seq[p].deleted) best = static_cast<int>(p) + 1;
    }
    return best;
  }
  int first_live_not_below(const std::string& k) const {
    for (std::size_t p = 0; p < seq.size(); ++p) {
      if (!seq[p].deleted && seq[p].key >= k) return static_cast<int>(p) + 1;
    }
    return 0;
  }
  int first_deleted() const {
    for (std::size_t p = 0; p < seq.size(); ++p) {
      if (seq[p].deleted) return static_cast<int>(p) + 1;
    }
    return 0;
  }
};

OrderKey key_of(const std::string& k) { return OrderKey::of(k); }

// Keys from a small alphabet (few distinct keys: long runs of equals) or a large one; all below the
// deleted-record key "~~~~~~~~~~~~", as the store's keys are in practice.
std::string random_key(std::mt19937& rng, int distinct) {
  const int v = static_cast<int>(rng() % static_cast<unsigned>(distinct));
  std::string k = "HST" + std::to_string(100000 + v);
  k.resize(12, ' ');
  return k;
}

void check_all(const OrderIndex& index, const Model& model, const std::string& what) {
  ASSERT_EQ(index.size(), static_cast<int>(model.seq.size())) << what;
  for (int p = 1; p <= index.size(); ++p) {
    const Entry& m = model.seq[static_cast<std::size_t>(p - 1)];
    ASSERT_EQ(index.at(p), m.entry) << what << " at " << p;
    ASSERT_EQ(index.position(m.entry), p) << what;
  }
  // The entries, their marks, and search keys that ascend and equal the key of every live entry.
  std::size_t p = 0;
  OrderKey previous = OrderKey::of("", '\0');
  index.for_each([&](const OrderKey& search, int entry, bool deleted) {
    const Entry& m = model.seq[p++];
    EXPECT_EQ(entry, m.entry) << what;
    EXPECT_EQ(deleted, m.deleted) << what;
    if (!deleted) {
      EXPECT_EQ(search, key_of(m.key)) << what;
    }
    EXPECT_FALSE(search < previous) << what << ": search keys descend at " << p;
    previous = search;
  });
}

void run(unsigned seed, int distinct, int steps, bool load_first) {
  std::mt19937 rng(seed);
  const std::string tildes(12, '~');
  OrderIndex index;
  Model model;
  std::vector<std::string> keys;  // per entry
  std::vector<int> live;          // live entries
  if (load_first) {
    // A loaded file: keys in ascending order, some deleted in between.
    std::vector<std::string> sorted;
    for (int i = 0; i < 500; ++i) sorted.push_back(rng() % 7 == 0 ? tildes : random_key(rng, distinct));
    std::sort(sorted.begin(), sorted.end());
    for (const auto& k : sorted) {
      const int e = static_cast<int>(keys.size());
      keys.push_back(k);
      const bool del = k == tildes;
      index.push_back(key_of(k), e, del);
      model.seq.push_back({k, e, del});
      if (!del) live.push_back(e);
    }
  }
  for (int step = 0; step < steps; ++step) {
    const std::string what = "seed " + std::to_string(seed) + " step " + std::to_string(step);
    const unsigned op = rng() % 10;
    if (op < 6 || live.empty()) {
      // A new live key.
      const std::string k = random_key(rng, distinct);
      const int e = static_cast<int>(keys.size());
      keys.push_back(k);
      const OrderIndex::Place at = index.last_live_not_above(key_of(k));
      const int want = model.last_live_not_above(k);
      ASSERT_EQ(index.position(at), want) << what;
      index.insert_after(at, key_of(k), e, false);
      model.seq.insert(model.seq.begin() + want, Entry{k, e, false});
      live.push_back(e);
    } else if (op < 9) {
      // A live entry deleted.
      const std::size_t i = rng() % live.size();
      const int e = live[i];
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(i));
      index.mark_deleted(e);
      for (auto& m : model.seq) {
        if (m.entry == e) m.deleted = true;
      }
    } else {
      // A new record with the deleted-record key.
      const int e = static_cast<int>(keys.size());
      keys.push_back(tildes);
      OrderIndex::Place at = index.last_live_not_above(key_of(tildes));
      const OrderIndex::Place d = index.last_deleted();
      ASSERT_EQ(index.position(d), model.last_deleted()) << what;
      if (!d.front() && OrderIndex::before(at, d)) at = d;
      const int want = std::max(model.last_live_not_above(tildes), model.last_deleted());
      ASSERT_EQ(index.position(at), want) << what;
      index.insert_after(at, key_of(tildes), e, true);
      model.seq.insert(model.seq.begin() + want, Entry{tildes, e, true});
    }
    // The searches against the model.
    const std::string probe = random_key(rng, distinct).substr(0, rng() % 13);
    int entry = -1;
    const int got = index.first_live_not_below(OrderKey::of(probe, '\0'), entry);
    const int want = model.first_live_not_below(probe);
    ASSERT_EQ(got, want) << what << " probe '" << probe << "'";
    if (want > 0) {
      ASSERT_EQ(entry, model.seq[static_cast<std::size_t>(want - 1)].entry) << what;
    }
    ASSERT_EQ(index.first_deleted(entry), model.first_deleted()) << what;
    if (model.first_deleted() > 0) {
      ASSERT_EQ(entry, model.seq[static_cast<std::size_t>(model.first_deleted() - 1)].entry) << what;
    }
    if (step % 211 == 0) {
      ASSERT_NO_FATAL_FAILURE(check_all(index, model, what));
    }
  }
  ASSERT_NO_FATAL_FAILURE(check_all(index, model, "seed " + std::to_string(seed) + " at the end"));
  EXPECT_TRUE(index.contains(static_cast<int>(keys.size()) - 1));
  EXPECT_FALSE(index.contains(static_cast<int>(keys.size())));
  index.clear();
  EXPECT_EQ(index.size(), 0);
}

// Few distinct keys give long runs of equal keys and of deleted entries across the arrays.
TEST(OrderIndex, MatchesTheRulesWithFewDistinctKeys) {
  for (unsigned seed = 1; seed <= 6; ++seed) ASSERT_NO_FATAL_FAILURE(run(seed, 5, 1500, seed % 2 == 0));
}

TEST(OrderIndex, MatchesTheRulesWithManyDistinctKeys) {
  for (unsigned seed = 1; seed <= 6; ++seed) ASSERT_NO_FATAL_FAILURE(run(seed, 100000, 3000, seed % 2 == 0));
}

// A run of deleted records written again in ascending order (a program replacing a block of records):
// each key goes in front of the deleted ones, in order.
TEST(OrderIndex, KeysWrittenAgainAfterARunOfDeletions) {
  OrderIndex index;
  Model model;
  auto key = [](int i) {
    std::string k = "REF" + std::to_string(100000 + i);
    k.resize(12, ' ');
    return k;
  };
  for (int i = 0; i < 1000; ++i) {
    index.push_back(key_of(key(i)), i, false);
    model.seq.push_back({key(i), i, false});
  }
  for (int i = 200; i < 700; ++i) {
    index.mark_deleted(i);
    model.seq[static_cast<std::size_t>(i)].deleted = true;
  }
  for (int i = 200; i < 700; ++i) {
    const int e = 1000 + i;
    const OrderIndex::Place at = index.last_live_not_above(key_of(key(i)));
    const int want = model.last_live_not_above(key(i));
    ASSERT_EQ(index.position(at), want);
    index.insert_after(at, key_of(key(i)), e, false);
    model.seq.insert(model.seq.begin() + want, Entry{key(i), e, false});
  }
  ASSERT_NO_FATAL_FAILURE(check_all(index, model, "rewritten run"));
  EXPECT_EQ(index.at(201), 1200);
  EXPECT_EQ(index.at(700), 1699);
  EXPECT_EQ(index.at(701), 200);  // the deleted entries follow the keys written again
}

}  // namespace
