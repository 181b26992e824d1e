#include "support/windows_api.h"

#include "support/process_resources.h"

#include <cstdint>

namespace zemcom::test {

ProcessResources processResources() {
  ProcessResources resources;
  // Handles are handed out lowest free first, so one left behind raises the value that the
  // next one gets. (GetProcessHandleCount would say more, but wine answers it with 0.)
  if (HANDLE probe = ::CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
    resources.handles = reinterpret_cast<std::uintptr_t>(probe) / 4;
    ::CloseHandle(probe);
  }
  // Views of file mappings, the named block and the journal among them.
  MEMORY_BASIC_INFORMATION region{};
  for (const char* address = nullptr;
       ::VirtualQuery(address, &region, sizeof region) == sizeof region;
       address = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
    if (region.State != MEM_FREE && region.Type == MEM_MAPPED &&
        region.BaseAddress == region.AllocationBase) {
      ++resources.mappings;
    }
  }
  return resources;
}

bool limitOpenDescriptors(std::size_t /*limit*/) { return false; }

}  // namespace zemcom::test
