// Reading a caller's record without risking a fault: the kernel copies it for us and reports
// EFAULT instead of raising SIGSEGV when a page cannot be read.
#include <pthread.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "platform.h"

namespace zemcom::platform {
namespace {

// The process's id, asked once: glibc no longer caches getpid(), and this read sits on every
// host frame, where it is to be the only system call. A child made by fork() learns its own id
// before it runs any code of its own.
std::atomic<pid_t> cachedPid{0};

pid_t ownPid() {
  pid_t pid = cachedPid.load(std::memory_order_relaxed);
  if (pid != 0) return pid;
  static std::once_flag registered;
  std::call_once(registered, [] {
    pthread_atfork(nullptr, nullptr,
                   [] { cachedPid.store(::getpid(), std::memory_order_relaxed); });
  });
  pid = ::getpid();
  cachedPid.store(pid, std::memory_order_relaxed);
  return pid;
}

}  // namespace

bool faultSafeRead(void* destination, const void* source, std::size_t size) {
  iovec local{destination, size};
  iovec remote{const_cast<void*>(source), size};
  const ssize_t copied = ::process_vm_readv(ownPid(), &local, 1, &remote, 1, 0);
  return copied == static_cast<ssize_t>(size);
}

}  // namespace zemcom::platform
