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

// The events hand this timespec to the futex system call itself, which takes the kernel's
// timespec of two longs. A 32-bit build with 64-bit time_t (-D_TIME_BITS=64, as Yocto builds for
// 32-bit processors by default) would have the kernel read its seconds' high word as the
// nanoseconds: every timed wait would end up to a second early and spin until its deadline.
// Refused here until the events take the 64-bit time call on such builds.
static_assert(sizeof(timespec{}.tv_sec) == sizeof(long),
              "build zemcom without -D_TIME_BITS=64 on a 32-bit processor: its futex waits pass "
              "a timespec to the kernel's 32-bit time call");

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
