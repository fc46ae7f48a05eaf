#include "order_index.h"

#include <cassert>

namespace runtime {

void OrderIndex::clear() {
  left_.clear();
  right_.clear();
  parent_.clear();
  size_.clear();
  priority_.clear();
  in_.clear();
  root_ = -1;
}

void OrderIndex::grow(int entry) {
  const auto need = static_cast<std::size_t>(entry) + 1;
  if (left_.size() >= need) return;
  left_.resize(need, -1);
  right_.resize(need, -1);
  parent_.resize(need, -1);
  size_.resize(need, 0);
  priority_.resize(need, 0);
  in_.resize(need, 0);
}

void OrderIndex::update(int n) {
  size_[n] = 1;
  if (left_[n] >= 0) {
    size_[n] += size_[left_[n]];
    parent_[left_[n]] = n;
  }
  if (right_[n] >= 0) {
    size_[n] += size_[right_[n]];
    parent_[right_[n]] = n;
  }
}

void OrderIndex::split(int t, int k, int& a, int& b) {
  if (t < 0) {
    a = b = -1;
    return;
  }
  const int left_size = left_[t] >= 0 ? size_[left_[t]] : 0;
  if (k <= left_size) {
    int l, r;
    split(left_[t], k, l, r);
    left_[t] = r;
    update(t);
    if (l >= 0) parent_[l] = -1;
    parent_[t] = -1;
    a = l;
    b = t;
  } else {
    int l, r;
    split(right_[t], k - left_size - 1, l, r);
    right_[t] = l;
    update(t);
    if (r >= 0) parent_[r] = -1;
    parent_[t] = -1;
    a = t;
    b = r;
  }
}

int OrderIndex::merge(int a, int b) {
  if (a < 0) return b;
  if (b < 0) return a;
  if (priority_[a] > priority_[b]) {
    right_[a] = merge(right_[a], b);
    update(a);
    parent_[a] = -1;
    return a;
  }
  left_[b] = merge(a, left_[b]);
  update(b);
  parent_[b] = -1;
  return b;
}

void OrderIndex::insert(int pos, int entry) {
  assert(pos >= 1 && pos <= size() + 1);
  grow(entry);
  assert(!in_[entry]);
  // xorshift: priorities need only be well spread, not secret.
  seed_ ^= seed_ << 13;
  seed_ ^= seed_ >> 17;
  seed_ ^= seed_ << 5;
  priority_[entry] = seed_;
  left_[entry] = right_[entry] = parent_[entry] = -1;
  size_[entry] = 1;
  in_[entry] = 1;
  int a, b;
  split(root_, pos - 1, a, b);
  root_ = merge(merge(a, entry), b);
  parent_[root_] = -1;
}

int OrderIndex::at(int pos) const {
  assert(pos >= 1 && pos <= size());
  int t = root_;
  for (;;) {
    const int left_size = left_[t] >= 0 ? size_[left_[t]] : 0;
    if (pos <= left_size) {
      t = left_[t];
    } else if (pos == left_size + 1) {
      return t;
    } else {
      pos -= left_size + 1;
      t = right_[t];
    }
  }
}

int OrderIndex::position(int entry) const {
  assert(contains(entry));
  int pos = (left_[entry] >= 0 ? size_[left_[entry]] : 0) + 1;
  for (int n = entry; parent_[n] >= 0; n = parent_[n]) {
    const int p = parent_[n];
    if (right_[p] == n) pos += (left_[p] >= 0 ? size_[left_[p]] : 0) + 1;
  }
  return pos;
}

}  // namespace runtime
