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
  int size() const { return root_ < 0 ? 0 : size_[root_]; }
  // Inserts entry (a number from 0 up, each at most once) so that it takes position pos
  // (1..size()+1); the entries at pos and after move one position on.
  void insert(int pos, int entry);
  // Entry at position pos (1..size()).
  int at(int pos) const;
  // Position of entry, which must be in the sequence.
  int position(int entry) const;
  bool contains(int entry) const { return entry >= 0 && entry < static_cast<int>(in_.size()) && in_[entry]; }

 private:
  void grow(int entry);
  void update(int n);
  // Splits t into the first k positions (a) and the rest (b).
  void split(int t, int k, int& a, int& b);
  int merge(int a, int b);

  std::vector<int> left_, right_, parent_, size_;
  std::vector<std::uint32_t> priority_;
  std::vector<char> in_;
  int root_ = -1;
  std::uint32_t seed_ = 2463534242u;
};

}  // namespace runtime
