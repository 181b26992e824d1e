#include "sanitizer_sync.h"

#if defined(__SANITIZE_THREAD__)
#include <sys/stat.h>

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include <sanitizer/tsan_interface.h>

namespace zemcom::platform::linux_os {

const void* sanitizerKeyFor(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return nullptr;
  // Only sanitizer builds keep this table; it lives as long as the process.
  static std::mutex guard;
  static std::map<std::pair<dev_t, ino_t>, std::unique_ptr<char>> keys;
  const std::lock_guard lock(guard);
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

// A timed lock may fail, so it is told as a try-lock.
void sanitizerBeforeLock(void* mutex) { __tsan_mutex_pre_lock(mutex, __tsan_mutex_try_lock); }

void sanitizerAfterLock(void* mutex, bool obtained) {
  __tsan_mutex_post_lock(mutex,
                         __tsan_mutex_try_lock | (obtained ? 0U : __tsan_mutex_try_lock_failed), 0);
}

}  // namespace zemcom::platform::linux_os
#endif
