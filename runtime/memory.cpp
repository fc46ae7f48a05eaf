#include "memory.h"

#include <new>

#include "fio.h"
#include "stop.h"

namespace runtime {

namespace {

void obtain(WorkArray& array, int nbytes, bool zeroed, std::unique_ptr<std::byte[]>& block_out) {
  freevm(array);
  if (nbytes < 0) {
    write_unit(kUnitOut, "(A,I11,A)", {" *** ERROR - A work array of", nbytes, " bytes was asked for ***"});
    stop("Unable to obtain work memory", kStopFailed);
  }
  if (nbytes == 0) return;
  const auto n = static_cast<std::size_t>(nbytes);
  std::byte* block = zeroed ? new (std::nothrow) std::byte[n]() : new (std::nothrow) std::byte[n];
  if (!block) {
    write_unit(kUnitOut, "(A,I11,A)", {" *** ERROR - Unable to obtain", nbytes, " bytes of work memory ***"});
    stop("Unable to obtain work memory", kStopFailed);
  }
  block_out.reset(block);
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

}  // namespace runtime
