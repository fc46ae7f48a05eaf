#include "runtime/records/order_index.h"

#include <cassert>
#include <cstddef>

namespace runtime {

void OrderIndex::clear() {
  pool_.clear();
  counts_.clear();
  rank_.clear();
  ranks_.clear();
  start_.clear();
  array_of_.clear();
  size_ = 0;
  starts_valid_ = 0;
  frozen_ = 0;
}

void OrderIndex::count_starts() const {
  int r = starts_valid_;
  int at = r == 0 ? 0 : start_[static_cast<std::size_t>(r - 1)] + count_at(r - 1);
  for (; r < ranks(); ++r) {
    start_[static_cast<std::size_t>(r)] = at;
    at += count_at(r);
  }
  starts_valid_ = ranks();
}

int OrderIndex::new_array(int rank) {
  const int id = static_cast<int>(counts_.size());
  pool_.resize(pool_.size() + kCapacity);
  counts_.push_back(Counts{});
  rank_.push_back(rank);
  ranks_.insert(ranks_.begin() + rank, Rank{OrderKey{}, id});
  start_.insert(start_.begin() + rank, 0);
  starts_change_after(rank - 1);
  for (std::size_t r = static_cast<std::size_t>(rank) + 1; r < ranks_.size(); ++r) rank_[static_cast<std::size_t>(ranks_[r].id)] = static_cast<int>(r);
  return id;
}

void OrderIndex::split(int rank) {
  const int id = id_at(rank);
  const int n = counts_[static_cast<std::size_t>(id)].count;
  const int half = n / 2;
  const int nid = new_array(rank + 1);
  int moved_live = 0;
  for (int i = half; i < n; ++i) {
    const Item& it = item(id, i);
    item(nid, i - half) = it;
    const int e = it.entry < 0 ? ~it.entry : it.entry;
    array_of_[static_cast<std::size_t>(e)] = nid;
    moved_live += it.entry >= 0;
  }
  counts_[static_cast<std::size_t>(id)].count = half;
  counts_[static_cast<std::size_t>(nid)].count = n - half;
  counts_[static_cast<std::size_t>(id)].live -= moved_live;
  counts_[static_cast<std::size_t>(nid)].live = moved_live;
  refresh_last(rank);
  refresh_last(rank + 1);
}

void OrderIndex::push_back(const OrderKey& key, int entry, bool deleted) {
  if (ranks_.empty() || count_at(ranks() - 1) >= kLoadFill) new_array(ranks());
  const int rank = ranks() - 1;
  const int id = id_at(rank);
  int& n = counts_[static_cast<std::size_t>(id)].count;
  item(id, n) = Item{key, deleted ? ~entry : entry};
  ++n;
  counts_[static_cast<std::size_t>(id)].live += !deleted;
  ranks_[static_cast<std::size_t>(rank)].last = key;
  if (static_cast<std::size_t>(entry) >= array_of_.size()) array_of_.resize(static_cast<std::size_t>(entry) + 1, -1);
  array_of_[static_cast<std::size_t>(entry)] = id;
  ++size_;
}

void OrderIndex::insert_after(Place p, const OrderKey& key, int entry, bool deleted) {
  assert(!contains(entry));
  const OrderKey& search = deleted ? deleted_ : key;
  Place at = p.front() ? Place{0, 0} : Place{p.rank, p.index + 1};
  if (ranks_.empty()) new_array(0);
  if (count_at(at.rank) == kCapacity) {
    split(at.rank);
    const int half = count_at(at.rank);
    if (at.index > half) at = Place{at.rank + 1, at.index - half};
  }
  const int id = id_at(at.rank);
  int& n = counts_[static_cast<std::size_t>(id)].count;
  Item* base = &item(id, 0);
  std::memmove(base + at.index + 1, base + at.index, static_cast<std::size_t>(n - at.index) * sizeof(Item));
  base[at.index] = Item{search, deleted ? ~entry : entry};
  ++n;
  counts_[static_cast<std::size_t>(id)].live += !deleted;
  if (at.index == n - 1) ranks_[static_cast<std::size_t>(at.rank)].last = search;
  starts_change_after(at.rank);
  if (static_cast<std::size_t>(entry) >= array_of_.size()) array_of_.resize(static_cast<std::size_t>(entry) + 1, -1);
  array_of_[static_cast<std::size_t>(entry)] = id;
  ++size_;
  // A high key or a deleted entry goes just before the tail's keys above it: the search keys ascend
  // as they are. A low key goes right after a low one (or in front of everything).
  if (!deleted && key < deleted_) raise_after(at, key);
}

void OrderIndex::raise_after(Place at, const OrderKey& key) {
  Place q = at;
  if (!step_on(q)) return;
  {
    const Item& it = item_at(q);
    if (it.entry >= 0 || key < it.key) return;
  }
  const Place first = q;
  OrderKey next = deleted_;
  for (Place r = q;;) {
    const Item& it = item_at(r);
    if (it.entry >= 0) {
      if (it.key < next) next = it.key;
      break;
    }
    if (!step_on(r)) break;
  }
  for (q = first; item_at(q).entry < 0;) {
    set_search_key(q, next);
    if (!step_on(q)) break;
  }
}

void OrderIndex::mark_deleted(int entry) {
  assert(contains(entry));
  const int id = array_of_[static_cast<std::size_t>(entry)];
  const int index = index_in(id, entry);
  Item& it = item(id, index);
  if (it.entry < 0) return;
  it.entry = ~entry;
  --counts_[static_cast<std::size_t>(id)].live;
  if (deleted_ < it.key) {
    leave_tail(Place{rank_[static_cast<std::size_t>(id)], index});
  } else if (it.key == deleted_) {
    --frozen_;
  }
}

void OrderIndex::leave_tail(Place p) {
  // Every high key before a deleted entry: each entry leaves the tail once, whatever the number of
  // deletions.
  set_search_key(p, deleted_);
  while (step_back(p) && deleted_ < item_at(p).key) {
    set_search_key(p, deleted_);
    ++frozen_;
  }
}

bool OrderIndex::step_back(Place& p) const {
  if (p.index > 0) {
    --p.index;
    return true;
  }
  if (p.rank <= 0) return false;
  --p.rank;
  p.index = count_at(p.rank) - 1;
  return true;
}

bool OrderIndex::step_on(Place& p) const {
  if (p.index + 1 < count_at(p.rank)) {
    ++p.index;
    return true;
  }
  if (p.rank + 1 >= ranks()) return false;
  ++p.rank;
  p.index = 0;
  return true;
}

// The binary searches are written out (rather than std::upper_bound): without branches on the keys,
// whose outcomes no predictor can learn.
namespace {

// The number of leading keys among n (read through key_at) that are not above key (upper) or below it
// (not upper): the index of the first key above (not below) key. The number of steps depends only on n.
template <bool upper, class KeyAt>
int bound(const OrderKey& key, int n, KeyAt key_at) {
  if (n == 0) return 0;
  int base = 0;
  for (int len = n; len > 1;) {
    const int half = len / 2;
    const OrderKey& k = key_at(base + half - 1);
    const bool right = upper ? !(key < k) : k < key;
    base = right ? base + half : base;
    len -= half;
  }
  const OrderKey& k = key_at(base);
  return base + (upper ? !(key < k) : k < key);
}

}  // namespace

template <bool upper>
OrderIndex::Place OrderIndex::find(const OrderKey& key) const {
  const int rank = bound<upper>(key, ranks(), [&](int r) -> const OrderKey& { return ranks_[static_cast<std::size_t>(r)].last; });
  if (rank == ranks()) return Place{rank, 0};
  const Item* base = &item(id_at(rank), 0);
  // The array's cache lines all at once (the search and the insertion's move touch most of them),
  // rather than one miss after another along the search.
  const int n = count_at(rank);
  for (int i = 0; i < n; i += 64 / static_cast<int>(sizeof(Item))) __builtin_prefetch(base + i);
  return Place{rank, bound<upper>(key, count_at(rank), [&](int i) -> const OrderKey& { return base[i].key; })};
}

OrderIndex::Place OrderIndex::first_above(const OrderKey& key) const { return find<true>(key); }

OrderIndex::Place OrderIndex::first_not_below(const OrderKey& key) const { return find<false>(key); }

OrderIndex::Place OrderIndex::place_for(const OrderKey& key) const {
  Place p = first_above(key);
  if (!(key < deleted_)) {
    // Every entry before p is not above the key, deleted ones included.
    return step_back(p) ? p : Place{};
  }
  // Below the deleted key: the last live entry before p (the deleted entries in between compare above
  // the key).
  for (;;) {
    if (p.index == 0) {
      // Into the arrays before, passing those that hold no live entry.
      int r = p.rank - 1;
      while (r >= 0 && counts_[static_cast<std::size_t>(id_at(r))].live == 0) --r;
      if (r < 0) return Place{};
      p = Place{r, count_at(r)};
    }
    --p.index;
    if (item_at(p).entry >= 0) return p;
  }
}

OrderIndex::Place OrderIndex::first_live_from(Place p) const {
  for (; p.rank < ranks(); p = Place{p.rank + 1, 0}) {
    const int id = id_at(p.rank);
    if (counts_[static_cast<std::size_t>(id)].live == 0) continue;
    for (; p.index < counts_[static_cast<std::size_t>(id)].count; ++p.index) {
      if (item(id, p.index).entry >= 0) return p;
    }
  }
  return Place{ranks(), 0};
}

int OrderIndex::first_deleted(int& entry) const {
  for (int r = 0; r < ranks(); ++r) {
    const int id = id_at(r);
    if (counts_[static_cast<std::size_t>(id)].live == counts_[static_cast<std::size_t>(id)].count) continue;
    for (int i = 0; i < counts_[static_cast<std::size_t>(id)].count; ++i) {
      const int e = item(id, i).entry;
      if (e < 0) {
        entry = ~e;
        return start(r) + i + 1;
      }
    }
  }
  return 0;
}

int OrderIndex::entry_after(int entry) const {
  assert(contains(entry));
  const int id = array_of_[static_cast<std::size_t>(entry)];
  Place p{rank_[static_cast<std::size_t>(id)], index_in(id, entry)};
  if (!step_on(p)) return -1;
  const int e = item_at(p).entry;
  return e < 0 ? ~e : e;
}

int OrderIndex::index_in(int id, int entry) const {
  const Item* base = &item(id, 0);
  const int n = counts_[static_cast<std::size_t>(id)].count;
  for (int i = 0; i < n; ++i) {
    if (base[i].entry == entry || base[i].entry == ~entry) return i;
  }
  assert(false);
  return 0;
}

int OrderIndex::at(int pos) const {
  assert(pos >= 1 && pos <= size());
  if (starts_valid_ < ranks()) count_starts();
  int lo = 0, hi = ranks();
  while (hi - lo > 1) {  // the last array starting at or before pos - 1
    const int mid = (lo + hi) / 2;
    if (start_[static_cast<std::size_t>(mid)] <= pos - 1) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  const int e = item(id_at(lo), pos - 1 - start_[static_cast<std::size_t>(lo)]).entry;
  return e < 0 ? ~e : e;
}

int OrderIndex::position(int entry) const {
  assert(contains(entry));
  const int id = array_of_[static_cast<std::size_t>(entry)];
  return start(rank_[static_cast<std::size_t>(id)]) + index_in(id, entry) + 1;
}

}  // namespace runtime
