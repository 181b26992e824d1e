// Time-outs as absolute CLOCK_MONOTONIC deadlines: a wait that is interrupted or woken early
// waits again for what remains, and a step of the wall clock changes nothing.
#pragma once

#include <pthread.h>
#include <time.h>

#include <cerrno>

#include <cstdint>

#include "platform/platform.h"
#include "sanitizer_sync.h"

namespace zemcom::platform::linux_os {

inline timespec monotonicNow() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

inline timespec deadlineAfter(Milliseconds timeout) {
  timespec deadline = monotonicNow();
  const std::int64_t ms = timeout.count();
  deadline.tv_sec += static_cast<time_t>(ms / 1000);
  deadline.tv_nsec += static_cast<long>((ms % 1000) * 1'000'000);
  if (deadline.tv_nsec >= 1'000'000'000) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1'000'000'000;
  }
  return deadline;
}

inline bool reached(const timespec& deadline) {
  const timespec now = monotonicNow();
  return now.tv_sec > deadline.tv_sec ||
         (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

// Locks `mutex` unless the deadline passes first: pthread_mutex_clocklock on CLOCK_MONOTONIC,
// told to ThreadSanitizer, which does not follow that call by itself.
inline int lockUntil(pthread_mutex_t* mutex, const timespec& deadline) {
  sanitizerBeforeLock(mutex);
  const int rc = ::pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &deadline);
  sanitizerAfterLock(mutex, rc == 0 || rc == EOWNERDEAD);
  return rc;
}

// Sleeps until the deadline, whatever signals arrive meanwhile.
inline void sleepUntil(const timespec& deadline) {
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) != 0) {
  }
}

}  // namespace zemcom::platform::linux_os
