// Memory for records that run into a page that cannot be read: one readable and writable page
// followed by one with no access at all (mmap and PROT_NONE on POSIX, VirtualAlloc and
// PAGE_NOACCESS on Windows).
#pragma once

#include <cstddef>

namespace zemcom::test {

class GuardedPages {
 public:
  GuardedPages();
  GuardedPages(const GuardedPages&) = delete;
  GuardedPages& operator=(const GuardedPages&) = delete;
  ~GuardedPages();

  // False when the pages could not be set up (the test should fail).
  [[nodiscard]] bool ready() const { return base_ != nullptr; }
  // The first byte of the unreadable page; the bytes just before it are readable.
  [[nodiscard]] unsigned char* boundary() const { return base_ + pageSize_; }

 private:
  std::size_t pageSize_ = 0;
  unsigned char* base_ = nullptr;
};

}  // namespace zemcom::test
