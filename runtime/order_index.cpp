#include "order_index.h"

#include <cassert>

namespace runtime {

void OrderIndex::clear() {
  n_.clear();
  root_ = -1;
}

void OrderIndex::grow(int entry) {
  const auto need = static_cast<std::size_t>(entry) + 1;
  if (n_.size() >= need) return;
  n_.resize(need);
}

void OrderIndex::update(int n) {
  n_[n].size = 1;
  if (n_[n].left >= 0) {
    n_[n].size += n_[n_[n].left].size;
    n_[n_[n].left].parent = n;
  }
  if (n_[n].right >= 0) {
    n_[n].size += n_[n_[n].right].size;
    n_[n_[n].right].parent = n;
  }
}

void OrderIndex::split(int t, int k, int& a, int& b) {
  if (t < 0) {
    a = b = -1;
    return;
  }
  const int left_size = n_[t].left >= 0 ? n_[n_[t].left].size : 0;
  if (k <= left_size) {
    int l, r;
    split(n_[t].left, k, l, r);
    n_[t].left = r;
    update(t);
    if (l >= 0) n_[l].parent = -1;
    n_[t].parent = -1;
    a = l;
    b = t;
  } else {
    int l, r;
    split(n_[t].right, k - left_size - 1, l, r);
    n_[t].right = l;
    update(t);
    if (r >= 0) n_[r].parent = -1;
    n_[t].parent = -1;
    a = t;
    b = r;
  }
}

int OrderIndex::merge(int a, int b) {
  if (a < 0) return b;
  if (b < 0) return a;
  if (n_[a].priority > n_[b].priority) {
    n_[a].right = merge(n_[a].right, b);
    update(a);
    n_[a].parent = -1;
    return a;
  }
  n_[b].left = merge(a, n_[b].left);
  update(b);
  n_[b].parent = -1;
  return b;
}

void OrderIndex::make_node(int entry) {
  grow(entry);
  assert(!n_[entry].in);
  // xorshift: priorities need only be well spread, not secret.
  seed_ ^= seed_ << 13;
  seed_ ^= seed_ >> 17;
  seed_ ^= seed_ << 5;
  n_[entry] = Node{-1, -1, -1, 1, seed_, true};
}

void OrderIndex::insert(int pos, int entry) {
  assert(pos >= 1 && pos <= size() + 1);
  make_node(entry);
  int a, b;
  split(root_, pos - 1, a, b);
  root_ = merge(merge(a, entry), b);
  n_[root_].parent = -1;
}

void OrderIndex::rotate_up(int x) {
  const int p = n_[x].parent;
  const int g = n_[p].parent;
  if (n_[p].left == x) {
    n_[p].left = n_[x].right;
    if (n_[x].right >= 0) n_[n_[x].right].parent = p;
    n_[x].right = p;
  } else {
    n_[p].right = n_[x].left;
    if (n_[x].left >= 0) n_[n_[x].left].parent = p;
    n_[x].left = p;
  }
  n_[p].parent = x;
  n_[x].parent = g;
  if (g < 0) {
    root_ = x;
  } else if (n_[g].left == p) {
    n_[g].left = x;
  } else {
    n_[g].right = x;
  }
  n_[x].size = n_[p].size;
  n_[p].size = 1 + (n_[p].left >= 0 ? n_[n_[p].left].size : 0) + (n_[p].right >= 0 ? n_[n_[p].right].size : 0);
}

void OrderIndex::insert_after(int prev, int entry) {
  assert(prev < 0 || contains(prev));
  make_node(entry);
  if (root_ < 0) {
    root_ = entry;
    return;
  }
  // The new node becomes a leaf: the right child of prev, or the leftmost of prev's right subtree (of
  // the whole tree when it goes first); then it rises by its priority, as in a treap insertion.
  int p = prev;
  bool left = false;
  if (prev < 0 || n_[prev].right >= 0) {
    p = prev < 0 ? root_ : n_[prev].right;
    while (n_[p].left >= 0) p = n_[p].left;
    left = true;
  }
  (left ? n_[p].left : n_[p].right) = entry;
  n_[entry].parent = p;
  for (int q = p; q >= 0; q = n_[q].parent) ++n_[q].size;
  while (n_[entry].parent >= 0 && n_[entry].priority > n_[n_[entry].parent].priority) rotate_up(entry);
}

int OrderIndex::at(int pos) const {
  assert(pos >= 1 && pos <= size());
  int t = root_;
  for (;;) {
    const int left_size = n_[t].left >= 0 ? n_[n_[t].left].size : 0;
    if (pos <= left_size) {
      t = n_[t].left;
    } else if (pos == left_size + 1) {
      return t;
    } else {
      pos -= left_size + 1;
      t = n_[t].right;
    }
  }
}

int OrderIndex::position(int entry) const {
  assert(contains(entry));
  int pos = (n_[entry].left >= 0 ? n_[n_[entry].left].size : 0) + 1;
  for (int n = entry; n_[n].parent >= 0; n = n_[n].parent) {
    const int p = n_[n].parent;
    if (n_[p].right == n) pos += (n_[p].left >= 0 ? n_[n_[p].left].size : 0) + 1;
  }
  return pos;
}

}  // namespace runtime
