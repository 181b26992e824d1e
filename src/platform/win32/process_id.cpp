// The id of this process, as the system's tools show it, and whether another one still exists.
// No process is ever copied by fork() here, so this process's id is read once per owner and kept.
#include "platform/backend.h"
#include "platform/platform.h"
#include "unique_handle.h"
#include "windows_api.h"

namespace zemcom::platform {

std::uint32_t currentProcessId() { return static_cast<std::uint32_t>(::GetCurrentProcessId()); }

NativeProcessIdCell backend::openProcessIdCell() noexcept {
  return NativeProcessIdCell{currentProcessId()};
}

std::uint32_t backend::readProcessIdCell(NativeProcessIdCell& cell) noexcept { return cell.id; }

// No process is copied here: nothing to forget.
void backend::forgetProcessIdCell(NativeProcessIdCell& /*cell*/) noexcept {}

void backend::closeProcessIdCell(NativeProcessIdCell& cell) noexcept {
  cell = NativeProcessIdCell{};
}

bool processExists(std::uint32_t processId) {
  if (processId == 0) return false;
  const win32::UniqueHandle process(::OpenProcess(SYNCHRONIZE, FALSE, processId));
  // A process that cannot be opened for want of rights exists all the same.
  if (!process) return ::GetLastError() == ERROR_ACCESS_DENIED;
  return ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

}  // namespace zemcom::platform
