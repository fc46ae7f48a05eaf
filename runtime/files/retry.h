// The one place where a call that a signal interrupts is made again.
//
// A signal that arrives while a call waits (a slow device, a lock, a full pipe, a file system over a
// network) may end it with EINTR before it did anything: that is no failure of the file, and the call is
// made again. Every read, write, seek, sync, open, rename, link, removal, change of mode and lock of the
// runtime and the programs goes through again(), so that an interruption changes nothing of a run.
//
// A close is not made again. On Linux the descriptor is released whatever close returns, EINTR included;
// closing the same number again could close a file another part of the run opened in the meantime.
// closed() takes a close's EINTR for what it is: the descriptor is gone, and the run goes on as after
// any close (what must last was synced before it).
#pragma once

#include <unistd.h>

#include <cerrno>

namespace runtime {

// Makes call() until it returns something other than -1 with errno EINTR, and returns that (errno as the
// last call left it).
template <class F>
auto again(F call) {
  for (;;) {
    const auto r = call();
    if (r != -1 || errno != EINTR) return r;
  }
}

// Closes fd once: 0 when it is closed (a close that a signal interrupted has closed it too), or -1 with
// errno set.
inline int closed(int fd) {
  return ::close(fd) == 0 || errno == EINTR ? 0 : -1;
}

}  // namespace runtime
