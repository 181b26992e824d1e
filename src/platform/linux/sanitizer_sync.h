// Tells ThreadSanitizer about the ordering that a named object gives. Two handles of one event
// map the same memory at two addresses, which the sanitizer cannot know; so a set through one
// handle and the wait that takes it through another are tied to one key per object, the same
// in every handle of the process. Outside ThreadSanitizer builds all of this is empty.
#pragma once

namespace zemcom::platform::linux_os {

#if defined(__SANITIZE_THREAD__)
// The key of the object behind an open descriptor (one per file, for the whole process).
const void* sanitizerKeyFor(int fd);
void sanitizerRelease(const void* key);
void sanitizerAcquire(const void* key);
// pthread_mutex_clocklock is not one of the calls the sanitizer follows; these tell it about
// such a lock, before and after (`obtained`: whether it was taken).
void sanitizerBeforeLock(void* mutex);
void sanitizerAfterLock(void* mutex, bool obtained);
#else
inline const void* sanitizerKeyFor(int /*fd*/) { return nullptr; }
inline void sanitizerRelease(const void* /*key*/) {}
inline void sanitizerAcquire(const void* /*key*/) {}
inline void sanitizerBeforeLock(void* /*mutex*/) {}
inline void sanitizerAfterLock(void* /*mutex*/, bool /*obtained*/) {}
#endif

}  // namespace zemcom::platform::linux_os
