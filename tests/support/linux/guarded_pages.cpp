/*
 * Maps two neighbouring pages and takes all access from the second, so that a read or write
 * running past the end of the first faults at once.
 */
#include "support/guarded_pages.h"

#include <sys/mman.h>
#include <unistd.h>

namespace zemcom::test {

GuardedPages::GuardedPages() {
  pageSize_ = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  void* memory =
      ::mmap(nullptr, 2 * pageSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return;
  auto* base = static_cast<unsigned char*>(memory);
  if (::mprotect(base + pageSize_, pageSize_, PROT_NONE) != 0) {
    ::munmap(base, 2 * pageSize_);
    return;
  }
  // Set only after both calls succeeded; while null, the destructor unmaps nothing.
  base_ = base;
}

GuardedPages::~GuardedPages() {
  if (base_ != nullptr) ::munmap(base_, 2 * pageSize_);
}

}  // namespace zemcom::test
