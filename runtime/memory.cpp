#include "runtime/memory.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "runtime/fio.h"
#include "runtime/stop.h"

namespace runtime {

namespace {

// A large block is asked to be backed by 2 MB pages where the system offers them on request: touching
// fresh memory page by page (a fault per 4 kB) costs more than filling it, and a work array is filled
// whole at once. Only whole 2 MB extents inside the block can be; the rest keeps small pages.
void prefer_large_pages([[maybe_unused]] std::byte* block, [[maybe_unused]] std::size_t n) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kLarge = std::uintptr_t{2} << 20;
  const auto from = (reinterpret_cast<std::uintptr_t>(block) + kLarge - 1) & ~(kLarge - 1);
  const auto to = (reinterpret_cast<std::uintptr_t>(block) + n) & ~(kLarge - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);  // advice only
#endif
}

void obtain(WorkArray& array, int nbytes, bool zeroed, std::unique_ptr<std::byte[]>& block_out) {
  freevm(array);
  if (nbytes < 0) {
    write_unit(kUnitOut, "(A,I11,A)", {" *** ERROR - A work array of", nbytes, " bytes was asked for ***"});
    stop("Unable to obtain work memory", kStopFailed);
  }
  if (nbytes == 0) return;
  const auto n = static_cast<std::size_t>(nbytes);
  std::byte* block = new (std::nothrow) std::byte[n];
  if (!block) {
    write_unit(kUnitOut, "(A,I11,A)", {" *** ERROR - Unable to obtain", nbytes, " bytes of work memory ***"});
    stop("Unable to obtain work memory", kStopFailed);
  }
  block_out.reset(block);
  prefer_large_pages(block, n);  // before the first touch, which the zero fill would be
  if (zeroed) std::memset(block, 0, n);
}

}  // namespace

void getvm(WorkArray& array, int nbytes) {
  obtain(array, nbytes, true, array.block_);
  array.bytes_ = array.block_ ? static_cast<std::size_t>(nbytes) : 0;
}

void getvm_for_overwrite(WorkArray& array, int nbytes) {
  // A block of that size already held serves as it is: the caller fills it whole.
  if (nbytes > 0 && array.block_ && array.bytes_ == static_cast<std::size_t>(nbytes)) return;
  obtain(array, nbytes, false, array.block_);
  array.bytes_ = array.block_ ? static_cast<std::size_t>(nbytes) : 0;
}

void freevm(WorkArray& array) {
  array.block_.reset();
  array.bytes_ = 0;
}

void keep_freed_memory() {
  // Largest threshold the allocator takes for blocks served from the heap (larger ones are mapped and
  // unmapped whole); a trim threshold no run reaches. Advice only: where not offered, nothing changes.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

}  // namespace runtime
