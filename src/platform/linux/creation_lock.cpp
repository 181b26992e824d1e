// The objects directory's creation lock (platform/creation_lock.h): an exclusive flock on the
// directory itself, tried once.
#include <sys/file.h>

#include <cerrno>

#include "file_lock.h"
#include "platform/backend.h"

namespace zemcom::platform {

Attempt backend::tryCreationLock(const NativeNamespace& ns, NativeCreationLock& lock) {
  if (linux_os::flockRetrying(ns.directoryFd, LOCK_EX | LOCK_NB) == 0) {
    lock.lockedFd = ns.directoryFd;
    return Attempt::succeeded;
  }
  return errno == EWOULDBLOCK ? Attempt::timedOut : Attempt::refused;
}

void backend::releaseCreationLock(NativeCreationLock& lock) noexcept {
  if (lock.lockedFd >= 0) linux_os::flockRetrying(lock.lockedFd, LOCK_UN);
  lock = NativeCreationLock{};
}

}  // namespace zemcom::platform
