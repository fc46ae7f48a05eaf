// The keyed store's key order against a plain vector that follows the store's rules literally: a deleted
// entry keeps its place and compares as the deleted key "~~~~~~~~~~~~", a new entry goes after the last
// entry whose key is not above its own, and a search finds the first entry in the sequence that answers.
#include "runtime/records/order_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using runtime::OrderIndex;
using runtime::OrderKey;

const std::string kTildes(12, '~');

struct Entry {
  std::string key;
  int entry;
  bool deleted;
};

// std::string compares its characters as unsigned bytes, as the store does.
struct Model {
  std::vector<Entry> seq;
  static const std::string& compared(const Entry& e) { return e.deleted ? kTildes : e.key; }
  // 1-based position of the last entry whose key is not above k (0 when none).
  int place_for(const std::string& k) const {
    int best = 0;
    for (std::size_t p = 0; p < seq.size(); ++p) {
      if (compared(seq[p]) <= k) best = static_cast<int>(p) + 1;
    }
    return best;
  }
  int first_live_in(const std::string& low, const std::string& high) const {
    for (std::size_t p = 0; p < seq.size(); ++p) {
      if (!seq[p].deleted && low <= seq[p].key && seq[p].key <= high) return static_cast<int>(p) + 1;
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

// Keys from a small set of numbers (few distinct keys: long runs of equals) or a large one. With high,
// the stems include keys above the deleted key (high bytes, and tildes followed by one above "~")
// and keys just below it.
std::string random_key(std::mt19937& rng, int distinct, bool high) {
  const int v = static_cast<int>(rng() % static_cast<unsigned>(distinct));
  static const std::string stems[] = {"HST", "\xE9S", "\x80", "~~~", "~~~~~~~~~~~"};
  const std::string& stem = high ? stems[rng() % 5] : stems[0];
  std::string k = stem + std::to_string(100000 + v);
  if (stem.size() == 11) k = stem + "}\x7F\xE9"[v % 3];
  k.resize(12, ' ');
  return k;
}

void check_all(const OrderIndex& index, const Model& model, const std::string& what) {
  ASSERT_EQ(index.size(), static_cast<int>(model.seq.size())) << what;
  for (int p = 1; p <= index.size(); ++p) {
    const Entry& m = model.seq[static_cast<std::size_t>(p - 1)];
    ASSERT_EQ(index.at(p), m.entry) << what << " at " << p;
    ASSERT_EQ(index.position(m.entry), p) << what;
    ASSERT_EQ(index.entry_after(m.entry), p < index.size() ? model.seq[static_cast<std::size_t>(p)].entry : -1);
  }
  // The entries, their marks, and search keys that ascend.
  std::size_t p = 0;
  OrderKey previous = OrderKey::of("", '\0');
  index.for_each([&](const OrderKey& search, int entry, bool deleted) {
    const Entry& m = model.seq[p++];
    EXPECT_EQ(entry, m.entry) << what;
    EXPECT_EQ(deleted, m.deleted) << what;
    EXPECT_FALSE(search < previous) << what << ": search keys descend at " << p;
    previous = search;
  });
}

void run(unsigned seed, int distinct, int steps, bool load_first, bool high) {
  std::mt19937 rng(seed);
  OrderIndex index(key_of(kTildes));
  Model model;
  std::vector<std::string> keys;  // per entry
  std::vector<int> live;          // live entries
  if (load_first) {
    // A loaded file: keys in ascending order, some deleted in between.
    std::vector<std::string> sorted;
    for (int i = 0; i < 500; ++i) sorted.push_back(rng() % 7 == 0 ? kTildes : random_key(rng, distinct, high));
    std::sort(sorted.begin(), sorted.end());
    for (const auto& k : sorted) {
      const int e = static_cast<int>(keys.size());
      keys.push_back(k);
      const bool del = k == kTildes;
      index.push_back(key_of(k), e, del);
      model.seq.push_back({k, e, del});
      if (!del) live.push_back(e);
    }
  }
  for (int step = 0; step < steps; ++step) {
    const std::string what = "seed " + std::to_string(seed) + " step " + std::to_string(step);
    const unsigned op = rng() % 10;
    if (op < 6 || live.empty() || op == 9) {
      // A new entry: a live key, or a record with the deleted key.
      const bool del = op == 9;
      const std::string k = del ? kTildes : random_key(rng, distinct, high);
      const int e = static_cast<int>(keys.size());
      keys.push_back(k);
      const OrderIndex::Place at = index.place_for(key_of(k));
      const int want = model.place_for(k);
      ASSERT_EQ(index.position(at), want) << what << " key '" << k << "'";
      index.insert_after(at, key_of(k), e, del);
      model.seq.insert(model.seq.begin() + want, Entry{k, e, del});
      if (!del) live.push_back(e);
    } else {
      // A live entry deleted.
      const std::size_t i = rng() % live.size();
      const int e = live[i];
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(i));
      index.mark_deleted(e);
      for (auto& m : model.seq) {
        if (m.entry == e) m.deleted = true;
      }
    }
    // The searches against the model: the range of keys that begin with a prefix, or between two keys.
    std::string low = random_key(rng, distinct, high).substr(0, rng() % 13), high_end;
    if (rng() % 3 == 0) {
      high_end = random_key(rng, distinct, high);
      low.resize(12, '\0');
      if (high_end < low) std::swap(low, high_end);
    } else {
      high_end = low;
      low.resize(12, '\0');
      high_end.resize(12, '\xFF');
    }
    int entry = -1;
    const int got = index.first_live_in(key_of(low), key_of(high_end), [&](int e) {
      return low <= keys[static_cast<std::size_t>(e)] && keys[static_cast<std::size_t>(e)] <= high_end;
    }, entry);
    const int want = model.first_live_in(low, high_end);
    ASSERT_EQ(got, want) << what << " range '" << low << "' to '" << high_end << "'";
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
  for (unsigned seed = 1; seed <= 6; ++seed) ASSERT_NO_FATAL_FAILURE(run(seed, 5, 1500, seed % 2 == 0, false));
}

TEST(OrderIndex, MatchesTheRulesWithManyDistinctKeys) {
  for (unsigned seed = 1; seed <= 6; ++seed) ASSERT_NO_FATAL_FAILURE(run(seed, 100000, 3000, seed % 2 == 0, false));
}

// Keys above the deleted key go after deleted entries and out of key order; searches still find the
// first entry in the sequence.
TEST(OrderIndex, MatchesTheRulesWithKeysAboveTheDeletedKey) {
  for (unsigned seed = 1; seed <= 8; ++seed) {
    ASSERT_NO_FATAL_FAILURE(run(seed, seed <= 4 ? 5 : 100000, 3000, seed % 2 == 0, true));
  }
}

// A run of deleted records written again in ascending order (a program replacing a block of records):
// each key goes in front of the deleted ones, in order.
TEST(OrderIndex, KeysWrittenAgainAfterARunOfDeletions) {
  OrderIndex index(key_of(kTildes));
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
    const OrderIndex::Place at = index.place_for(key_of(key(i)));
    const int want = model.place_for(key(i));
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
