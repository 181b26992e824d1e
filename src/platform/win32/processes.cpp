// Processes by id on Windows: a process object's creation time, asked of the process itself. A
// process that has ended stays an object while handles to it are open, so whether it still
// runs is asked by a wait that does not wait.
#include "platform/processes.h"
#include "unique_handle.h"
#include "windows_api.h"

namespace zemcom::platform {

std::optional<std::uint64_t> processStartTime(std::uint32_t processId) noexcept {
  if (processId == 0) return std::nullopt;
  win32::UniqueHandle process(
      ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, processId));
  if (!process || ::WaitForSingleObject(process.get(), 0) != WAIT_TIMEOUT) return std::nullopt;
  FILETIME created{};
  FILETIME exited{};
  FILETIME kernel{};
  FILETIME user{};
  if (!::GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) return std::nullopt;
  const std::uint64_t start =
      (static_cast<std::uint64_t>(created.dwHighDateTime) << 32U) | created.dwLowDateTime;
  if (start == 0) return std::nullopt;
  return start;
}

bool onForkInChild(void (* /*handler*/)()) noexcept { return true; }

}  // namespace zemcom::platform
