// Reading a caller's record without risking a fault: the kernel copies it for us and reports
// EFAULT instead of raising SIGSEGV when a page cannot be read.
#include <sys/uio.h>
#include <unistd.h>

#include "platform.h"

namespace zemcom::platform {

bool faultSafeRead(void* destination, const void* source, std::size_t size) {
  iovec local{destination, size};
  iovec remote{const_cast<void*>(source), size};
  const ssize_t copied = ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0);
  return copied == static_cast<ssize_t>(size);
}

}  // namespace zemcom::platform
