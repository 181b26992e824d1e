// Time-outs as deadlines on the steady clock, converted once from milliseconds: a wait that is
// interrupted or woken early waits again for what remains, and a step of the wall clock
// changes nothing. On Linux the steady clock is CLOCK_MONOTONIC (so a backend hands the
// deadline to the kernel as it is); on Windows it is the performance counter.
#pragma once

#include <algorithm>
#include <chrono>

#include "platform/platform.h"

namespace zemcom::platform {

class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  // The longest time-out taken as it is, about 24 days; a longer one is cut to it, so that no
  // sum overflows and a backend that waits in milliseconds never mistakes it for "forever".
  static constexpr Milliseconds kLongest{0x7FFFFFFF};

  // `timeout` from now; a negative one counts as 0.
  explicit Deadline(Milliseconds timeout)
      : when_(Clock::now() + std::clamp(timeout, Milliseconds(0), kLongest)) {}

  [[nodiscard]] Clock::time_point when() const { return when_; }
  [[nodiscard]] bool reached() const { return Clock::now() >= when_; }
  // What remains; 0 once the deadline has passed.
  [[nodiscard]] Clock::duration remaining() const {
    return std::max(when_ - Clock::now(), Clock::duration::zero());
  }

 private:
  Clock::time_point when_;
};

// Sleeps until the deadline, whatever ends a single sleep early.
void sleepUntil(const Deadline& deadline);

}  // namespace zemcom::platform
