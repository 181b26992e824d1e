#include "monotonic_deadline.h"
#include "platform/platform.h"

namespace zemcom::platform {

void sleepFor(Milliseconds duration) { linux_os::sleepUntil(linux_os::deadlineAfter(duration)); }

}  // namespace zemcom::platform
