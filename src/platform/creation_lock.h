// The lock that serialises creating and probing the named objects of one namespace. Every
// process of this library takes it before it creates or opens a named object, so a process that
// finds an object existing also finds it initialised. The backend offers one attempt without
// waiting and the release (backend.h: on Linux an exclusive flock on the objects directory, on
// Windows the library's creation mutex); how long and how it is waited for is written here,
// once, over the rule of every timed operation (timed_operation.h).
#pragma once

#include <algorithm>
#include <chrono>

#include "platform/creation_wait_budget.h"
#include "platform/deadline.h"
#include "platform/platform.h"
#include "platform/timed_operation.h"

namespace zemcom::platform {

// A live holder keeps the lock for microseconds (a create, a map and a few stores); one that
// keeps it longer is stopped or stuck, so it is asked again at growing intervals, not often.
inline constexpr Milliseconds kCreationLockFirstInterval{1};
inline constexpr Milliseconds kCreationLockLongestInterval{50};

// Takes the lock through `tryOnce()`, one attempt without waiting that gives an Attempt, for as
// long as `budget` has left (once when it is spent); the time this takes is spent from it. An
// attempt that finds the lock held is made again after the next interval, until the budget's
// deadline; a refusal by the system waits out that deadline and fails. True when an attempt
// took the lock.
template <typename TryOnce>
[[nodiscard]] bool acquireCreationLock(const CreationWaitBudget& budget, TryOnce&& tryOnce) {
  return budget.acquire([&](Milliseconds patience) {
    Milliseconds interval = kCreationLockFirstInterval;
    return completeWithin(tryOnce(), patience, [&](const Deadline& deadline) {
      // The last attempt is made at the deadline itself, not an interval before it.
      sleepUntil(
          Deadline(std::min(interval, std::chrono::ceil<Milliseconds>(deadline.remaining()))));
      interval = std::min(interval * 2, kCreationLockLongestInterval);
      return tryOnce();
    });
  });
}

// The creation lock of one namespace, held for the scope of one create or probe.
class CreationLock {
 public:
  // Another process of the user may hold the lock, or be stopped while it holds it, so it is
  // waited for only as long as the namespace's budget allows (creation_wait_budget.h).
  explicit CreationLock(const NativeNamespace& ns);
  CreationLock(const CreationLock&) = delete;
  CreationLock& operator=(const CreationLock&) = delete;
  ~CreationLock();

  // False when the lock could not be had in time; the caller must then not create or probe
  // anything.
  [[nodiscard]] bool held() const { return held_; }

 private:
  NativeCreationLock native_;
  bool held_;
};

}  // namespace zemcom::platform
