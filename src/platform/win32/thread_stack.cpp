// The calling thread's stack: the whole region reserved for it, its guard page and the pages it
// has not committed yet included (the fault-safe read reads only above its own frame, where
// every page is committed and readable).
#include <cstdint>

#include "platform/backend.h"
#include "windows_api.h"

namespace zemcom::platform::backend {

std::optional<StackRange> currentThreadStack() noexcept {
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
  ::GetCurrentThreadStackLimits(&low, &high);
  if (low == 0 || high <= low) return std::nullopt;
  return StackRange{static_cast<std::uintptr_t>(low), static_cast<std::uintptr_t>(high)};
}

}  // namespace zemcom::platform::backend
