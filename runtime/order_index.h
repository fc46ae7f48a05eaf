// A sequence of entry numbers addressed by position, for the keyed store's key order: insertion at a
// position, the entry at a position and the position of an entry, each in O(log n). Positions count
// from 1. A treap keyed implicitly by subtree sizes, with parent links for the position query.
#pragma once

#include <cstdint>
#include <vector>

namespace runtime {

class OrderIndex {
 public:
  void clear();
  // Number of positions.
  int size() const { return root_ < 0 ? 0 : n_[static_cast<std::size_t>(root_)].size; }
  // Inserts entry (a number from 0 up, each at most once) so that it takes position pos
  // (1..size()+1); the entries at pos and after move one position on.
  void insert(int pos, int entry);
  // Inserts entry right after the entry prev (at position 1 when prev is -1), without looking up prev's
  // position.
  void insert_after(int prev, int entry);
  // Entry at position pos (1..size()).
  int at(int pos) const;
  // Position of entry, which must be in the sequence.
  int position(int entry) const;
  bool contains(int entry) const {
    return entry >= 0 && entry < static_cast<int>(n_.size()) && n_[static_cast<std::size_t>(entry)].in;
  }

 private:
  void grow(int entry);
  void update(int n);
  // A new node with the next priority.
  void make_node(int entry);
  // Turns x above its parent, keeping the order and the sizes.
  void rotate_up(int x);
  // Splits t into the first k positions (a) and the rest (b).
  void split(int t, int k, int& a, int& b);
  int merge(int a, int b);

  // One node per entry, its links together (a search touches one cache line per level).
  struct Node {
    int left = -1, right = -1, parent = -1, size = 0;
    std::uint32_t priority = 0;
    bool in = false;
  };
  std::vector<Node> n_;
  int root_ = -1;
  std::uint32_t seed_ = 2463534242u;
};

}  // namespace runtime
