// Named mutex: a kernel mutex, recursive for its owning thread. A mutex whose owner ended while
// holding it is handed to the next waiter as abandoned; that counts as obtained: the list lock
// guards no invariant that such a death can break beyond what the exchange already tolerates.
#include "object_name.h"
#include "open_failure.h"
#include "platform/backend.h"
#include "unique_handle.h"
#include "wait_milliseconds.h"
#include "windows_api.h"

namespace zemcom::platform {

std::optional<NativeMutex> backend::openMutex(const ObjectNamespace& /*ns*/, std::string_view name,
                                              ReasonText& why) {
  const std::wstring wide = win32::objectName(name);
  if (wide.empty()) {
    win32::appendUnnamable(name, why);
    return std::nullopt;
  }
  HANDLE handle = ::CreateMutexW(nullptr, FALSE, wide.c_str());
  if (!win32::UniqueHandle::isValid(handle)) {
    win32::appendOpenFailure(name, "cannot be created or opened", ::GetLastError(), why);
    return std::nullopt;
  }
  return NativeMutex{handle};
}

std::optional<NativeMutex> backend::openPrivateMutex() {
  HANDLE handle = ::CreateMutexW(nullptr, FALSE, nullptr);
  if (!win32::UniqueHandle::isValid(handle)) return std::nullopt;
  return NativeMutex{handle};
}

void backend::closeMutex(NativeMutex& mutex) noexcept { win32::closeHandle(mutex.handle); }

Attempt backend::tryLockMutex(NativeMutex& mutex) {
  return win32::attemptOf(::WaitForSingleObject(mutex.handle, 0));
}

Attempt backend::lockMutexUntil(NativeMutex& mutex, const Deadline& deadline) {
  return win32::attemptOf(::WaitForSingleObject(mutex.handle, win32::waitMilliseconds(deadline)));
}

void backend::unlockMutex(NativeMutex& mutex) { ::ReleaseMutex(mutex.handle); }

}  // namespace zemcom::platform
