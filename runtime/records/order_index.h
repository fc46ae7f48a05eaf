// The keyed store's key order: a sequence of entries (entry e is record e + 1) addressed by position,
// each entry with its key and a mark for a deleted record. Positions count from 1.
//
// A deleted entry keeps its place and compares as the deleted key; a new entry goes after the last
// entry whose key is not above its own. Live keys below the deleted key ("low" keys) therefore ascend
// along the sequence and come before every live key above it ("high" keys). High keys need not
// ascend: a high key goes after the last deleted entry even when greater high keys come before it. But
// the high keys after the last deleted-or-low entry (the tail) do ascend, and only the tail takes new
// high keys.
//
// Every entry carries a search key, and the search keys ascend along the whole sequence: a low entry and
// a tail entry its own key; any other entry (deleted, or high before the tail) a key not above the
// deleted key, and exactly the deleted key for a high entry before the tail. One binary search over the
// search keys then finds the place of any new key, and the first live entry whose key lies in a range;
// only high entries before the tail, which no search can order, are looked at one by one, and only for
// a range above the deleted key.
//
// The sequence is cut into short arrays of (search key, entry) kept in one pool, with the position at
// which each array starts, its last search key and, per entry, the array holding it. An insertion
// searches the small vector of last keys, then one array, and moves the tail of that array: a few
// adjacent cache lines, where a tree of nodes would touch one scattered node per level (each a cache
// miss after the system call of every store write).
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace runtime {

// A record key of 12 characters held as a 64-bit and a 32-bit word whose numeric order is the unsigned
// byte order of the characters: comparing two keys is two integer comparisons, without branches.
class OrderKey {
 public:
  static constexpr std::size_t kLength = 12;

  // The first 12 characters of text, filled up with fill.
  static OrderKey of(std::string_view text, char fill = ' ') {
    std::array<char, kLength> c;
    c.fill(fill);
    if (!text.empty()) std::memcpy(c.data(), text.data(), text.size() < kLength ? text.size() : kLength);
    return of_chars(c.data());
  }
  // Exactly 12 characters.
  static OrderKey of_chars(const char* c) {
    std::uint64_t h;
    std::uint32_t l;
    std::memcpy(&h, c, 8);
    std::memcpy(&l, c + 8, 4);
    OrderKey k;
    k.set(big_endian(h), big_endian(l));
    return k;
  }
  // The characters.
  void copy_to(char* out) const {
    const std::uint64_t h = big_endian(high());
    const std::uint32_t l = big_endian(low());
    std::memcpy(out, &h, 8);
    std::memcpy(out + 8, &l, 4);
  }
  std::array<char, kLength> chars() const {
    std::array<char, kLength> c;
    copy_to(c.data());
    return c;
  }
  std::uint64_t high() const {
    std::uint64_t h;
    std::memcpy(&h, w_, 8);
    return h;
  }
  std::uint32_t low() const { return w_[2]; }

  friend bool operator<(const OrderKey& a, const OrderKey& b) {
    const std::uint64_t ah = a.high(), bh = b.high();
    return (ah < bh) | ((ah == bh) & (a.low() < b.low()));
  }
  friend bool operator==(const OrderKey& a, const OrderKey& b) {
    return ((a.high() ^ b.high()) | (a.low() ^ b.low())) == 0;
  }

 private:
  static std::uint64_t big_endian(std::uint64_t w) {
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(w);
    return w;
  }
  static std::uint32_t big_endian(std::uint32_t w) {
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap32(w);
    return w;
  }
  void set(std::uint64_t h, std::uint32_t l) {
    std::memcpy(w_, &h, 8);
    w_[2] = l;
  }
  std::uint32_t w_[3] = {0, 0, 0};  // the high word in the first two (native order), then the low word
};

class OrderIndex {
 public:
  // An entry's place in the sequence, or the front (before the first position).
  struct Place {
    int rank = -1;  // the array's rank; -1: the front
    int index = 0;
    bool front() const { return rank < 0; }
  };

  // deleted_key: the key a deleted entry compares as.
  explicit OrderIndex(const OrderKey& deleted_key) : deleted_(deleted_key) {}

  void clear();
  // Number of positions.
  int size() const { return size_; }

  // Appends an entry at the end (loading: keys in ascending order, a deleted entry as the deleted key).
  void push_back(const OrderKey& key, int entry, bool deleted);
  // The last entry whose key is not above key (the front when none): the place after which an entry
  // of that key goes.
  Place place_for(const OrderKey& key) const;
  // Inserts entry right after p, which must be place_for(key); a deleted entry's key is the deleted key.
  void insert_after(Place p, const OrderKey& key, int entry, bool deleted);
  // Marks entry (live, in the sequence) deleted; it keeps its place.
  void mark_deleted(int entry);

  // The first live entry whose key lies in [low, high]: its position, or 0 when none. in_range(entry)
  // tells whether an entry's key lies there; it is asked only of high entries before the tail, and only
  // when high is above the deleted key.
  template <class InRange>
  int first_live_in(const OrderKey& low, const OrderKey& high, InRange in_range, int& entry) const;
  // The first deleted entry: its position, or 0 when none.
  int first_deleted(int& entry) const;
  // The entry at the position after entry's (-1 at the end).
  int entry_after(int entry) const;
  // The position of p (0 for the front).
  int position(Place p) const { return p.front() ? 0 : start(p.rank) + p.index + 1; }

  // The (search) key at p (not the front): a low entry's own key.
  const OrderKey& key(Place p) const { return item_at(p).key; }
  // Entry at position pos (1..size()).
  int at(int pos) const;
  // Position of entry, which must be in the sequence.
  int position(int entry) const;
  bool contains(int entry) const {
    return entry >= 0 && entry < static_cast<int>(array_of_.size()) && array_of_[static_cast<std::size_t>(entry)] >= 0;
  }

  // Every (search key, entry, deleted) in order (for tests).
  template <class F>
  void for_each(F f) const {
    for (const Rank& r : ranks_) {
      const int id = r.id;
      for (int i = 0; i < counts_[static_cast<std::size_t>(id)].count; ++i) {
        const Item& it = item(id, i);
        f(it.key, it.entry < 0 ? ~it.entry : it.entry, it.entry < 0);
      }
    }
  }

 private:
  static constexpr int kCapacity = 128;  // entries per array
  static constexpr int kLoadFill = 96;   // entries per array when loading (room for insertions)

  struct Item {
    OrderKey key;        // the search key
    std::int32_t entry;  // ~entry for a deleted entry
  };

  Item& item(int id, int i) { return pool_[static_cast<std::size_t>(id) * kCapacity + static_cast<std::size_t>(i)]; }
  const Item& item(int id, int i) const {
    return pool_[static_cast<std::size_t>(id) * kCapacity + static_cast<std::size_t>(i)];
  }
  int id_at(int rank) const { return ranks_[static_cast<std::size_t>(rank)].id; }
  int count_at(int rank) const { return counts_[static_cast<std::size_t>(id_at(rank))].count; }
  const Item& item_at(Place p) const { return item(id_at(p.rank), p.index); }
  int ranks() const { return static_cast<int>(ranks_.size()); }
  // The number of entries before the array at rank. An insertion only marks the starts after it as out
  // of date (a run of appends then costs nothing here); they are counted again when a position is asked.
  int start(int rank) const {
    if (rank >= starts_valid_) count_starts();
    return start_[static_cast<std::size_t>(rank)];
  }
  void count_starts() const;
  void starts_change_after(int rank) {
    if (starts_valid_ > rank + 1) starts_valid_ = rank + 1;
  }
  // A new empty array ranked at rank (the arrays from rank on move one rank on).
  int new_array(int rank);
  // Splits the full array at rank into two halves.
  void split(int rank);
  // The place of the first entry whose search key is above (upper) or not below (lower) key; the
  // place after the last entry when none.
  template <bool upper>
  Place find(const OrderKey& key) const;
  Place first_above(const OrderKey& key) const;
  Place first_not_below(const OrderKey& key) const;
  // The place before (after) p, over the arrays; false at the front (end).
  bool step_back(Place& p) const;
  bool step_on(Place& p) const;
  // The first live entry at or after p (the place after the last entry when none).
  Place first_live_from(Place p) const;
  // Refreshes the last key of the array at rank.
  void refresh_last(int rank) { ranks_[static_cast<std::size_t>(rank)].last = item(id_at(rank), count_at(rank) - 1).key; }
  // Sets the search key at p (refreshing its array's last key).
  void set_search_key(Place p, const OrderKey& key) {
    item(id_at(p.rank), p.index).key = key;
    if (p.index == count_at(p.rank) - 1) refresh_last(p.rank);
  }
  // After a low key put at p: deleted entries just after it whose search keys are not above it take the
  // search key of the next live entry (at most the deleted key), so that a later insertion between the
  // two live entries finds its place without stepping over them.
  void raise_after(Place p, const OrderKey& key);
  // The tail entry at p was deleted: it and the tail entries before it leave the tail.
  void leave_tail(Place p);
  // The index of entry in the array id.
  int index_in(int id, int entry) const;

  // Per array id: entries held and live entries held (one cache line serves both).
  struct Counts {
    int count = 0;
    int live = 0;
  };
  // Per rank: the array's last search key, which the search reads, beside the array's id.
  struct Rank {
    OrderKey last;
    int id;
  };

  std::vector<Item> pool_;          // array id holds pool_[id * kCapacity ..][0 .. counts_[id].count)
  std::vector<Counts> counts_;      // per id
  std::vector<int> rank_;           // per id, its rank in ranks_
  std::vector<Rank> ranks_;         // the arrays in sequence order
  mutable std::vector<int> start_;  // per rank, the number of entries before the array
  mutable int starts_valid_ = 0;    // start_ holds for the ranks below this; the rest is counted when needed
  std::vector<int> array_of_;       // per entry, the id of its array (-1 when absent)
  int size_ = 0;
  int frozen_ = 0;  // live high entries before the tail
  OrderKey deleted_;
};

template <class InRange>
int OrderIndex::first_live_in(const OrderKey& low, const OrderKey& high, InRange in_range, int& entry) const {
  // Low entries come before every high one: the first live entry from the first search key not below
  // low, when it is a low entry not above high.
  if (low < deleted_) {
    const Place p = first_live_from(first_not_below(low));
    if (p.rank < ranks() && item_at(p).key < deleted_ && !(high < item_at(p).key)) {
      entry = item_at(p).entry;
      return position(p);
    }
  }
  if (!(deleted_ < high)) return 0;
  // High entries before the tail, one by one: they share the deleted key as their search key.
  int left = frozen_;
  for (Place p = first_not_below(deleted_); left > 0 && p.rank < ranks() && item_at(p).key == deleted_;) {
    const int e = item_at(p).entry;
    if (e >= 0) {
      --left;
      if (in_range(e)) {
        entry = e;
        return position(p);
      }
    }
    if (!step_on(p)) break;
  }
  // The tail ascends: its first key not below low.
  const Place p = deleted_ < low ? first_not_below(low) : first_above(deleted_);
  if (p.rank >= ranks() || high < item_at(p).key) return 0;
  entry = item_at(p).entry;
  return position(p);
}

}  // namespace runtime
