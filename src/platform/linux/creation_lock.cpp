#include "creation_lock.h"

#include <sys/file.h>

#include <algorithm>
#include <cerrno>

#include "file_lock.h"
#include "platform/deadline.h"

namespace zemcom::platform::linux_os {
namespace {

// An exclusive lock on `fd`, tried until it is had or `patience` has passed (once when it is 0),
// at growing intervals: the lock is normally held for microseconds, and a holder that keeps it
// longer is stopped or stuck, so there is no point in asking often.
bool lockWithin(int fd, Milliseconds patience) {
  const Deadline deadline(patience);
  Milliseconds interval{1};
  for (;;) {
    if (flockRetrying(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK || deadline.reached()) return false;
    sleepFor(interval);
    interval = std::min(interval * 2, Milliseconds(50));
  }
}

}  // namespace

CreationLock::CreationLock(const NativeNamespace& ns)
    : directoryFd_(ns.directoryFd), held_(ns.creationWaits.acquire([&](Milliseconds patience) {
        return lockWithin(directoryFd_, patience);
      })) {}

CreationLock::~CreationLock() {
  if (held_) flockRetrying(directoryFd_, LOCK_UN);
}

}  // namespace zemcom::platform::linux_os
