// A sequence of entry numbers addressed by position, for the keyed store's key order: insertion at a
// position, the entry at a position and the position of an entry. Positions count from 1.
//
// The sequence is cut into short arrays (split when they grow past a limit), with the position at which
// each array starts and, per entry, the array holding it. Every operation works on one array and the
// small vectors of starts and ranks, so it touches a few adjacent cache lines; a tree of nodes would
// touch one scattered node per level, each a cache miss after the system call of every store write.
#pragma once

#include <cstdint>
#include <vector>

namespace runtime {

class OrderIndex {
 public:
  void clear();
  // Number of positions.
  int size() const { return size_; }
  // Inserts entry (a number from 0 up, each at most once) so that it takes position pos
  // (1..size()+1); the entries at pos and after move one position on.
  void insert(int pos, int entry);
  // Inserts entry right after the entry prev (at position 1 when prev is -1).
  void insert_after(int prev, int entry);
  // Entry at position pos (1..size()).
  int at(int pos) const;
  // Position of entry, which must be in the sequence.
  int position(int entry) const;
  bool contains(int entry) const {
    return entry >= 0 && entry < static_cast<int>(array_of_.size()) && array_of_[static_cast<std::size_t>(entry)] >= 0;
  }

 private:
  // Puts entry at index i of the array at rank r.
  void put(int r, int i, int entry);
  // The rank of the array holding position pos (0-based, 0..size_-1).
  int rank_at(int pos0) const;

  std::vector<std::vector<int>> arrays_;  // by identity, in creation order
  std::vector<int> order_;                // identities of the arrays in sequence order
  std::vector<int> rank_;                 // per identity, its rank in order_
  std::vector<int> start_;                // per rank, the number of entries before the array
  std::vector<int> array_of_;             // per entry, the identity of its array (-1 when absent)
  int size_ = 0;
};

}  // namespace runtime
