// Named mutex: a kernel mutex, recursive for its owning thread. A mutex whose owner ended while
// holding it is handed to the next waiter as abandoned; that counts as obtained.
#include <utility>

#include "monotonic_deadline.h"
#include "object_name.h"
#include "platform/platform.h"
#include "unique_handle.h"
#include "windows_api.h"

namespace zemcom::platform {

std::optional<NamedMutex> NamedMutex::open(const ObjectNamespace& /*ns*/, std::string_view name) {
  const std::wstring wide = win32::objectName(name);
  if (wide.empty()) return std::nullopt;
  HANDLE handle = ::CreateMutexW(nullptr, FALSE, wide.c_str());
  if (!win32::UniqueHandle::isValid(handle)) return std::nullopt;
  return NamedMutex(NativeMutex{handle});
}

std::optional<NamedMutex> NamedMutex::openPrivate() {
  HANDLE handle = ::CreateMutexW(nullptr, FALSE, nullptr);
  if (!win32::UniqueHandle::isValid(handle)) return std::nullopt;
  return NamedMutex(NativeMutex{handle});
}

NamedMutex::NamedMutex(NamedMutex&& other) noexcept
    : native_(std::exchange(other.native_, NativeMutex{})) {}

NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept {
  if (this != &other) {
    win32::closeHandle(native_.handle);
    native_ = std::exchange(other.native_, NativeMutex{});
  }
  return *this;
}

NamedMutex::~NamedMutex() { win32::closeHandle(native_.handle); }

bool NamedMutex::lock(Milliseconds timeout) {
  const win32::Deadline deadline(timeout);
  for (;;) {
    switch (::WaitForSingleObject(native_.handle, deadline.remainingMilliseconds())) {
      case WAIT_OBJECT_0:
      case WAIT_ABANDONED:
        // Abandoned: the owner ended while holding it. The list lock guards no invariant that
        // such a death can break beyond what the exchange already tolerates.
        return true;
      case WAIT_TIMEOUT:
        if (deadline.reached()) return false;
        break;
      default:
        // A failed wait never counts as obtained, and costs its full time like a time-out.
        deadline.sleepUntil();
        return false;
    }
  }
}

void NamedMutex::unlock() { ::ReleaseMutex(native_.handle); }

}  // namespace zemcom::platform
