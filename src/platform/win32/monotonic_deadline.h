// Time-outs as deadlines on the performance counter. A timed wait of the system may end up to a
// clock tick before its time; measured against a deadline it waits again for what remains, so
// no time-out ever ends early. The counter does not follow the wall clock.
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/platform.h"
#include "windows_api.h"

namespace zemcom::platform::win32 {

class Deadline {
 public:
  explicit Deadline(Milliseconds timeout) {
    constexpr std::int64_t kLongest = 0x7FFFFFFF;  // about 24 days; keeps the product in range
    const std::int64_t ms =
        timeout.count() < 0 ? 0 : std::min<std::int64_t>(timeout.count(), kLongest);
    end_ = now() + ms * frequency() / 1000;
  }

  [[nodiscard]] bool reached() const { return now() >= end_; }

  // What remains, rounded up to whole milliseconds, and capped below INFINITE so that a very
  // long time-out is waited in pieces rather than turned into "forever".
  [[nodiscard]] DWORD remainingMilliseconds() const {
    const std::int64_t left = end_ - now();
    if (left <= 0) return 0;
    const std::int64_t ms = (left * 1000 + frequency() - 1) / frequency();
    constexpr std::int64_t kLongest = 0x7FFFFFFF;
    return static_cast<DWORD>(ms < kLongest ? ms : kLongest);
  }

  // Sleeps until the deadline.
  void sleepUntil() const {
    while (!reached()) ::Sleep(std::max<DWORD>(remainingMilliseconds(), 1));
  }

 private:
  static std::int64_t now() {
    LARGE_INTEGER counter;
    ::QueryPerformanceCounter(&counter);
    return counter.QuadPart;
  }
  static std::int64_t frequency() {
    LARGE_INTEGER f;
    ::QueryPerformanceFrequency(&f);
    return f.QuadPart;
  }

  std::int64_t end_ = 0;
};

}  // namespace zemcom::platform::win32
