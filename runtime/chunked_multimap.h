// An ordered multimap of (key, value) pairs kept in short sorted arrays, for the keyed store's live keys.
// A search binary-searches the arrays' last keys (one small contiguous vector), then one array; an
// insertion moves at most one array's tail. Against a node-based tree this touches a few adjacent cache
// lines instead of one scattered node per level, which matters when every operation follows a system
// call that has evicted the caches. Equal keys keep their insertion order, as in std::multimap.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace runtime {

template <class K>
class ChunkedMultimap {
 public:
  struct Item {
    K key;
    int value;
  };

  void clear() {
    chunks_.clear();
    last_.clear();
  }
  bool empty() const { return chunks_.empty(); }

  // The first item whose key is not below k (nullptr when none).
  const Item* lower_bound(const K& k) const {
    const std::size_t c = std::lower_bound(last_.begin(), last_.end(), k) - last_.begin();
    if (c == chunks_.size()) return nullptr;
    const auto& v = chunks_[c];
    return &*std::lower_bound(v.begin(), v.end(), k, [](const Item& i, const K& x) { return i.key < x; });
  }

  // The first item whose key equals k (nullptr when none).
  const Item* find_first(const K& k) const {
    const Item* i = lower_bound(k);
    return i && !(k < i->key) ? i : nullptr;
  }

  // The last item whose key is not above k (nullptr when none).
  const Item* last_not_above(const K& k) const {
    const std::size_t c = upper_chunk(k);
    if (c < chunks_.size()) {
      const auto& v = chunks_[c];
      const auto it = upper_in(v, k);
      if (it != v.begin()) return &*std::prev(it);
    }
    if (c == 0) return nullptr;
    return &chunks_[c - 1].back();
  }

  // Inserts after every item whose key is not above k.
  void insert(const K& k, int value) {
    if (chunks_.empty()) {
      chunks_.emplace_back().reserve(kMax + 1);
      last_.push_back(k);
    }
    std::size_t c = upper_chunk(k);
    if (c == chunks_.size()) --c;  // above every key: the end of the last array
    auto& v = chunks_[c];
    v.insert(upper_in(v, k), Item{k, value});
    last_[c] = v.back().key;
    if (v.size() > kMax) split(c);
  }

  // Removes the item (k, value), the first such in the order; nothing when there is none.
  void erase(const K& k, int value) {
    std::size_t c = std::lower_bound(last_.begin(), last_.end(), k) - last_.begin();
    for (; c < chunks_.size(); ++c) {
      auto& v = chunks_[c];
      auto it = std::lower_bound(v.begin(), v.end(), k, [](const Item& i, const K& x) { return i.key < x; });
      for (; it != v.end() && !(k < it->key); ++it) {
        if (it->value != value) continue;
        v.erase(it);
        if (v.empty()) {
          chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(c));
          last_.erase(last_.begin() + static_cast<std::ptrdiff_t>(c));
        } else {
          last_[c] = v.back().key;
        }
        return;
      }
      if (it != v.end()) return;  // passed the equal keys
    }
  }

  // Every item in order (for tests).
  template <class F>
  void for_each(F f) const {
    for (const auto& v : chunks_)
      for (const Item& i : v) f(i);
  }

 private:
  static constexpr std::size_t kMax = 128;

  // The first array whose last key is above k.
  std::size_t upper_chunk(const K& k) const {
    return static_cast<std::size_t>(std::upper_bound(last_.begin(), last_.end(), k) - last_.begin());
  }
  static typename std::vector<Item>::const_iterator upper_in(const std::vector<Item>& v, const K& k) {
    return std::upper_bound(v.begin(), v.end(), k, [](const K& x, const Item& i) { return x < i.key; });
  }
  void split(std::size_t c) {
    auto& v = chunks_[c];
    std::vector<Item> tail;
    tail.reserve(kMax + 1);
    tail.assign(v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    v.resize(v.size() / 2);
    const K tail_last = tail.back().key;
    last_[c] = v.back().key;
    chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(c) + 1, std::move(tail));
    last_.insert(last_.begin() + static_cast<std::ptrdiff_t>(c) + 1, tail_last);
  }

  std::vector<std::vector<Item>> chunks_;  // each non-empty and sorted; together in order
  std::vector<K> last_;                    // the last key of each array
};

}  // namespace runtime
