// Reading a caller's record without risking a fault, where it is not on the caller's own stack
// (see ../fault_safe_read.cpp). ReadProcessMemory on the own process copies
// or fails instead of raising an access violation. The pages are checked first as well: wine
// reads the own process's memory past page protection, so ReadProcessMemory alone would accept a
// record on a no-access page there. Both together give the same answer everywhere, and a page
// that changes between the check and the copy still cannot fault.
#include <cstdint>

#include "platform/backend.h"
#include "platform/platform.h"
#include "windows_api.h"

namespace zemcom::platform {
namespace {

bool isReadable(const MEMORY_BASIC_INFORMATION& region) {
  if (region.State != MEM_COMMIT) return false;
  if ((region.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0) return false;
  constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                              PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
  return (region.Protect & kReadable) != 0;
}

// Every page of [source, source + size) is committed and readable.
bool allPagesReadable(const void* source, std::size_t size) {
  const auto begin = reinterpret_cast<std::uintptr_t>(source);
  const std::uintptr_t end = begin + size;
  if (end < begin) return false;
  std::uintptr_t at = begin;
  while (at < end) {
    MEMORY_BASIC_INFORMATION region{};
    if (::VirtualQuery(reinterpret_cast<const void*>(at), &region, sizeof region) !=
            sizeof region ||
        !isReadable(region)) {
      return false;
    }
    at = reinterpret_cast<std::uintptr_t>(region.BaseAddress) + region.RegionSize;
  }
  return true;
}

}  // namespace

namespace backend {

bool copyByKernel(void* destination, const void* source, std::size_t size) {
  if (!allPagesReadable(source, size)) return false;
  SIZE_T copied = 0;
  return ::ReadProcessMemory(::GetCurrentProcess(), source, destination, size, &copied) != 0 &&
         copied == size;
}

}  // namespace backend

}  // namespace zemcom::platform
