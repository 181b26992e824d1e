#include "creation_lock.h"

#include "object_name.h"
#include "windows_api.h"

namespace zemcom::platform::win32 {

// Holders keep it only for a create, a map and a few stores.
CreationLock::CreationLock(const NativeNamespace& ns)
    : mutex_(::CreateMutexW(nullptr, FALSE, objectName(kCreationLockName).c_str())) {
  if (!mutex_) return;
  held_ = ns.creationWaits.acquire([&](Milliseconds patience) {
    // WAIT_ABANDONED: the last holder died holding it. Whatever it was creating is either not
    // there (and is created now) or complete up to its start values, which the creator writes
    // before it releases the lock; a creator that died in between leaves a mapping that dies
    // with it, since it was the only holder.
    const DWORD result = ::WaitForSingleObject(mutex_.get(), static_cast<DWORD>(patience.count()));
    return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
  });
}

CreationLock::~CreationLock() {
  if (held_) {
    const DWORD lastError = ::GetLastError();
    ::ReleaseMutex(mutex_.get());
    ::SetLastError(lastError);
  }
}

}  // namespace zemcom::platform::win32
