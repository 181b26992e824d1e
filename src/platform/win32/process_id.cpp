// The id of this process, as the system's tools show it.
#include "platform/platform.h"
#include "windows_api.h"

namespace zemcom::platform {

std::uint32_t currentProcessId() { return static_cast<std::uint32_t>(::GetCurrentProcessId()); }

}  // namespace zemcom::platform
