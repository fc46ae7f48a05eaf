// Work arrays of a size known only at run time. A work array owns its block; getvm obtains one (zeroed)
// and freevm returns it early. A failed allocation stops the run with a message.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

namespace runtime {

class WorkArray {
 public:
  WorkArray() = default;
  WorkArray(WorkArray&&) noexcept = default;
  WorkArray& operator=(WorkArray&&) noexcept = default;

  std::size_t bytes() const { return bytes_; }
  bool empty() const { return bytes_ == 0; }
  // The block as whole elements of T (32-bit words for the suite's arrays).
  template <class T>
  std::span<T> as() {
    return {reinterpret_cast<T*>(block_.get()), bytes_ / sizeof(T)};
  }
  template <class T>
  std::span<const T> as() const {
    return {reinterpret_cast<const T*>(block_.get()), bytes_ / sizeof(T)};
  }

 private:
  friend void getvm(WorkArray&, int);
  friend void getvm_for_overwrite(WorkArray&, int);
  friend void freevm(WorkArray&);
  std::unique_ptr<std::byte[]> block_;
  std::size_t bytes_ = 0;
};

// Obtains a zeroed block of nbytes (0 or more) for the array, releasing what it held before.
void getvm(WorkArray& array, int nbytes);
// The same without the zero fill, for a block the caller fills whole at once; a block of that size that
// the array holds already is kept.
void getvm_for_overwrite(WorkArray& array, int nbytes);
void freevm(WorkArray& array);

// Memory the program frees stays with it for its later blocks instead of going back to the system at
// once (blocks up to 32 MB come from the program's heap, which is not trimmed): touching fresh memory
// costs a page fault per 4 kB, and a program that builds and drops large tables stage after stage would
// pay them again at every stage. Called once at the start of a program (run_program).
void keep_freed_memory();

}  // namespace runtime
