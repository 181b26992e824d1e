/*
 * Tells ThreadSanitizer which release pairs with which acquire, through one address per file; in
 * builds without that sanitizer nothing here is compiled.
 */
#include "sanitizer_sync.h"

#if defined(__SANITIZE_THREAD__)
#include <sys/stat.h>

#include <map>
#include <memory>
#include <mutex>
#include <utility>

extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);

namespace zemcom::platform::posix {

const void* sanitizerKeyFor(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return nullptr;
  // Only sanitizer builds keep this table; it lives as long as the process.
  static std::mutex guard;
  static std::map<std::pair<dev_t, ino_t>, std::unique_ptr<char>> keys;
  const std::lock_guard lock(guard);
  // Two descriptors of one file share device and inode, so a set() and a wait() through separate
  // mappings in this process still meet on one key.
  auto& key = keys[{st.st_dev, st.st_ino}];
  if (!key) key = std::make_unique<char>();
  return key.get();
}

void sanitizerRelease(const void* key) {
  if (key != nullptr) __tsan_release(const_cast<void*>(key));
}

void sanitizerAcquire(const void* key) {
  if (key != nullptr) __tsan_acquire(const_cast<void*>(key));
}

}  // namespace zemcom::platform::posix
#endif
