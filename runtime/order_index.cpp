/*
 * Holds a sequence of entry numbers in arrays of at most 128, each array ranked in sequence order.
 * order_ lists array ids by rank, rank_ gives an id's rank, start_ gives each rank's first 0-based
 * position, and array_of_ maps an entry to its array id. at binary-searches start_, and position
 * finds the entry's array and scans it. Every insert goes through put, which shifts later starts
 * and splits an overfull array.
 */
#include "order_index.h"

#include <algorithm>
#include <cassert>
#include <cstddef>

namespace runtime {

namespace {
constexpr std::size_t kMaxArray = 128;
}

void OrderIndex::clear() {
  arrays_.clear();
  order_.clear();
  rank_.clear();
  start_.clear();
  array_of_.clear();
  size_ = 0;
}

// With start_ {0, 64, 130} and pos0 64, upper_bound stops at 130, so the rank is 1.
int OrderIndex::rank_at(int pos0) const {
  // The last array starting at or before pos0.
  const auto it = std::upper_bound(start_.begin(), start_.end(), pos0);
  return static_cast<int>(it - start_.begin()) - 1;
}

void OrderIndex::put(int r, int i, int entry) {
  if (static_cast<std::size_t>(entry) >= array_of_.size()) array_of_.resize(static_cast<std::size_t>(entry) + 1, -1);
  // An entry can be held only once; -1 marks an entry that is not held.
  assert(array_of_[static_cast<std::size_t>(entry)] < 0);
  if (order_.empty()) {
    arrays_.emplace_back().reserve(kMaxArray + 1);
    order_.push_back(0);
    rank_.push_back(0);
    start_.push_back(0);
  }
  const int id = order_[static_cast<std::size_t>(r)];
  auto& a = arrays_[static_cast<std::size_t>(id)];
  a.insert(a.begin() + i, entry);
  array_of_[static_cast<std::size_t>(entry)] = id;
  ++size_;
  // Every array ranked after r now starts one position later.
  for (std::size_t k = static_cast<std::size_t>(r) + 1; k < start_.size(); ++k) ++start_[k];
  if (a.size() <= kMaxArray) return;
  // Split: the second half moves to a new array ranked right after this one.
  const int nid = static_cast<int>(arrays_.size());
  std::vector<int> tail;
  tail.reserve(kMaxArray + 1);
  // With 129 entries, the first 64 stay, 65 move, and the new array starts 64 after this one.
  const std::size_t half = a.size() / 2;
  tail.assign(a.begin() + static_cast<std::ptrdiff_t>(half), a.end());
  a.resize(half);
  for (int e : tail) array_of_[static_cast<std::size_t>(e)] = nid;
  const int tail_start = start_[static_cast<std::size_t>(r)] + static_cast<int>(half);
  arrays_.push_back(std::move(tail));
  order_.insert(order_.begin() + r + 1, nid);
  start_.insert(start_.begin() + r + 1, tail_start);
  rank_.push_back(0);
  // Inserting into order_ shifted every later rank by one, so rank_ is renumbered from r + 1.
  for (std::size_t k = static_cast<std::size_t>(r) + 1; k < order_.size(); ++k)
    rank_[static_cast<std::size_t>(order_[k])] = static_cast<int>(k);
}

void OrderIndex::insert(int pos, int entry) {
  assert(pos >= 1 && pos <= size() + 1);
  if (size_ == 0) {
    put(0, 0, entry);
    return;
  }
  // A position past the end goes at the end of the last array.
  const int r = pos > size_ ? static_cast<int>(order_.size()) - 1 : rank_at(pos - 1);
  put(r, pos - 1 - start_[static_cast<std::size_t>(r)], entry);
}

void OrderIndex::insert_after(int prev, int entry) {
  assert(prev < 0 || contains(prev));
  if (prev < 0) {
    put(0, 0, entry);
    return;
  }
  const int id = array_of_[static_cast<std::size_t>(prev)];
  const auto& a = arrays_[static_cast<std::size_t>(id)];
  const auto i = std::find(a.begin(), a.end(), prev) - a.begin();
  put(rank_[static_cast<std::size_t>(id)], static_cast<int>(i) + 1, entry);
}

int OrderIndex::at(int pos) const {
  assert(pos >= 1 && pos <= size());
  const int r = rank_at(pos - 1);
  const auto& a = arrays_[static_cast<std::size_t>(order_[static_cast<std::size_t>(r)])];
  return a[static_cast<std::size_t>(pos - 1 - start_[static_cast<std::size_t>(r)])];
}

int OrderIndex::position(int entry) const {
  assert(contains(entry));
  const int id = array_of_[static_cast<std::size_t>(entry)];
  const auto& a = arrays_[static_cast<std::size_t>(id)];
  const auto i = std::find(a.begin(), a.end(), entry) - a.begin();
  return start_[static_cast<std::size_t>(rank_[static_cast<std::size_t>(id)])] + static_cast<int>(i) + 1;
}

}  // namespace runtime
