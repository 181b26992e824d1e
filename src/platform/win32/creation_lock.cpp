// The library's creation mutex (platform/creation_lock.h), tried once. Holders keep it only for
// a create, a map and a few stores.
#include "object_name.h"
#include "platform/backend.h"
#include "unique_handle.h"
#include "wait_milliseconds.h"
#include "windows_api.h"

namespace zemcom::platform {

Attempt backend::tryCreationLock(const NativeNamespace& /*ns*/, NativeCreationLock& lock) {
  if (lock.mutex == nullptr) {
    HANDLE mutex =
        ::CreateMutexW(nullptr, FALSE, win32::objectName(win32::kCreationLockName).c_str());
    // The name taken by an object of another kind, or no handle to be had: no attempt can
    // succeed.
    if (!win32::UniqueHandle::isValid(mutex)) return Attempt::refused;
    lock.mutex = mutex;
  }
  // WAIT_ABANDONED counts as taken: the last holder died holding it. Whatever it was creating
  // is either not there (and is created now) or complete up to its start values, which the
  // creator writes before it releases the lock; a creator that died in between leaves a
  // mapping that dies with it, since it was the only holder.
  const Attempt attempt = win32::attemptOf(::WaitForSingleObject(lock.mutex, 0));
  lock.held = attempt == Attempt::succeeded;
  return attempt;
}

void backend::releaseCreationLock(NativeCreationLock& lock) noexcept {
  // A caller may still read the last error of what it did under the lock once the lock is gone.
  const DWORD lastError = ::GetLastError();
  if (lock.held) ::ReleaseMutex(lock.mutex);
  win32::closeHandle(lock.mutex);
  ::SetLastError(lastError);
  lock = NativeCreationLock{};
}

}  // namespace zemcom::platform
