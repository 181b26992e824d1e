// The id of this process, as the system's tools show it.
#include <unistd.h>

#include "platform/platform.h"

namespace zemcom::platform {

std::uint32_t currentProcessId() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace zemcom::platform
