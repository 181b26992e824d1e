/*
 * Turns the duration into a deadline once, then sleeps until it.
 */
#include "monotonic_deadline.h"
#include "platform.h"

namespace zemcom::platform {

void sleepFor(Milliseconds duration) { posix::sleepUntil(posix::deadlineAfter(duration)); }

}  // namespace zemcom::platform
