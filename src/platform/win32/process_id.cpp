// The id of this process, as the system's tools show it. No process is ever copied by fork()
// here, so the id is read once per owner and kept.
#include "platform/backend.h"
#include "platform/platform.h"
#include "windows_api.h"

namespace zemcom::platform {

std::uint32_t currentProcessId() { return static_cast<std::uint32_t>(::GetCurrentProcessId()); }

NativeProcessIdCell backend::openProcessIdCell() noexcept {
  return NativeProcessIdCell{currentProcessId()};
}

std::uint32_t backend::readProcessIdCell(NativeProcessIdCell& cell) noexcept { return cell.id; }

void backend::closeProcessIdCell(NativeProcessIdCell& cell) noexcept {
  cell = NativeProcessIdCell{};
}

}  // namespace zemcom::platform
