// The calling thread's stack, from its thread information block: from the lowest page it has
// committed so far up to its base. Everything in between is committed and readable; the guard
// page lies below it.
#include <cstdint>

#include "platform/backend.h"
#include "windows_api.h"

namespace zemcom::platform::backend {

std::optional<StackRange> currentThreadStack() noexcept {
  const auto* block = reinterpret_cast<const NT_TIB*>(NtCurrentTeb());
  const auto low = reinterpret_cast<std::uintptr_t>(block->StackLimit);
  const auto high = reinterpret_cast<std::uintptr_t>(block->StackBase);
  if (low == 0 || high <= low) return std::nullopt;
  return StackRange{low, high};
}

}  // namespace zemcom::platform::backend
