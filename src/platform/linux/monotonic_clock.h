// Deadlines as the kernel takes them: absolute times on CLOCK_MONOTONIC, which is the steady
// clock of the C++ library here, so a deadline converts without reading any clock.
#pragma once

#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <chrono>

#include "platform/deadline.h"
#include "sanitizer_sync.h"

namespace zemcom::platform::linux_os {

inline timespec toTimespec(const Deadline& deadline) {
  const auto sinceStart = deadline.when().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceStart);
  timespec at{};
  at.tv_sec = static_cast<time_t>(seconds.count());
  at.tv_nsec = static_cast<long>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(sinceStart - seconds).count());
  return at;
}

// Locks `mutex` unless the deadline passes first: pthread_mutex_clocklock on CLOCK_MONOTONIC,
// told to ThreadSanitizer, which does not follow that call by itself.
inline int lockUntil(pthread_mutex_t* mutex, const Deadline& deadline) {
  const timespec at = toTimespec(deadline);
  sanitizerBeforeLock(mutex);
  const int rc = ::pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &at);
  sanitizerAfterLock(mutex, rc == 0 || rc == EOWNERDEAD);
  return rc;
}

}  // namespace zemcom::platform::linux_os
