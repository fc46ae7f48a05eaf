#include "memory.h"

#include <new>

#include "fio.h"
#include "stop.h"

namespace runtime {

void getvm(WorkArray& array, int nbytes) {
  freevm(array);
  if (nbytes < 0) {
    write_unit(kUnitOut, "(A,I11,A)", {" *** ERROR - A work array of", nbytes, " bytes was asked for ***"});
    stop("Unable to obtain work memory", kStopFailed);
  }
  if (nbytes == 0) return;
  std::byte* block = new (std::nothrow) std::byte[static_cast<std::size_t>(nbytes)]();
  if (!block) {
    write_unit(kUnitOut, "(A,I11,A)", {" *** ERROR - Unable to obtain", nbytes, " bytes of work memory ***"});
    stop("Unable to obtain work memory", kStopFailed);
  }
  array.block_.reset(block);
  array.bytes_ = static_cast<std::size_t>(nbytes);
}

void freevm(WorkArray& array) {
  array.block_.reset();
  array.bytes_ = 0;
}

}  // namespace runtime
