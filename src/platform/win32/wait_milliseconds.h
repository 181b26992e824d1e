// A deadline as the waits of the system take it: whole milliseconds that remain, rounded up so
// that no wait ends before its deadline, and below INFINITE so that a long one is waited in
// pieces rather than forever.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/deadline.h"
#include "windows_api.h"

namespace zemcom::platform::win32 {

inline DWORD waitMilliseconds(const Deadline& deadline) {
  const auto left = deadline.remaining();
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  constexpr std::int64_t kLongest = 0x7FFFFFFF;
  return static_cast<DWORD>(ms < kLongest ? ms : kLongest);
}

// What a wait of the system gave, for one waiting attempt.
inline Attempt attemptOf(DWORD waited) {
  switch (waited) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:
      // Abandoned (a mutex only): the owner ended while holding it; that counts as obtained.
      return Attempt::succeeded;
    case WAIT_TIMEOUT:
      return Attempt::timedOut;
    default:
      return Attempt::refused;
  }
}

}  // namespace zemcom::platform::win32
