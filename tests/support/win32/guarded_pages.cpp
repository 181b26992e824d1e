/*
 * Allocates two adjacent pages and makes the second inaccessible, so an access that runs past the
 * end of the first faults at once.
 */
#include "support/windows_api.h"

#include "support/guarded_pages.h"

namespace zemcom::test {

GuardedPages::GuardedPages() {
  SYSTEM_INFO system{};
  ::GetSystemInfo(&system);
  pageSize_ = system.dwPageSize;
  void* memory = ::VirtualAlloc(nullptr, 2 * pageSize_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (memory == nullptr) return;
  auto* base = static_cast<unsigned char*>(memory);
  DWORD previous = 0;
  if (!::VirtualProtect(base + pageSize_, pageSize_, PAGE_NOACCESS, &previous)) {
    ::VirtualFree(base, 0, MEM_RELEASE);
    return;
  }
  base_ = base;
}

GuardedPages::~GuardedPages() {
  // MEM_RELEASE requires size 0 and frees the whole reservation, both pages together.
  if (base_ != nullptr) ::VirtualFree(base_, 0, MEM_RELEASE);
}

}  // namespace zemcom::test
