// The id of this process, as the system's tools show it, and whether another one still exists.
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

namespace zemcom::platform {

std::uint32_t currentProcessId() { return static_cast<std::uint32_t>(::getpid()); }

bool processExists(std::uint32_t processId) {
  if (processId == 0) return false;
  // Signal 0 sends nothing; EPERM means a process of another user holds the id.
  return ::kill(static_cast<pid_t>(processId), 0) == 0 || errno == EPERM;
}

}  // namespace zemcom::platform
