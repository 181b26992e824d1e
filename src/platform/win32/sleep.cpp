#include "monotonic_deadline.h"
#include "platform/platform.h"

namespace zemcom::platform {

void sleepFor(Milliseconds duration) { win32::Deadline(duration).sleepUntil(); }

}  // namespace zemcom::platform
