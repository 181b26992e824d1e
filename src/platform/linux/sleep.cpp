#include <time.h>

#include "monotonic_clock.h"
#include "platform/backend.h"

namespace zemcom::platform {

void backend::sleepTowards(const Deadline& deadline) {
  const timespec at = linux_os::toTimespec(deadline);
  // A signal ends it early; the caller sleeps again for what remains.
  ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
}

}  // namespace zemcom::platform
