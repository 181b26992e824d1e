// A move-only owner of a kernel handle. Both null and INVALID_HANDLE_VALUE count as "no
// handle", since different services report failure with different ones. Closing keeps the
// thread's last error as it was: after CreateFileMappingW the caller still has to read
// ERROR_ALREADY_EXISTS, and cleanup on the way must not overwrite it.
#pragma once

#include <utility>

#include "windows_api.h"

namespace zemcom::platform::win32 {

class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(std::exchange(other.handle_, nullptr));
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  [[nodiscard]] static bool isValid(HANDLE handle) {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
  }
  [[nodiscard]] bool valid() const { return isValid(handle_); }
  explicit operator bool() const { return valid(); }
  [[nodiscard]] HANDLE get() const { return handle_; }
  HANDLE release() { return std::exchange(handle_, nullptr); }

  void reset(HANDLE handle = nullptr) {
    if (isValid(handle_)) {
      const DWORD lastError = ::GetLastError();
      ::CloseHandle(handle_);
      ::SetLastError(lastError);
    }
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

// Closes a raw handle kept in a native record, keeping the last error likewise.
inline void closeHandle(void*& handle) { UniqueHandle closing(std::exchange(handle, nullptr)); }

}  // namespace zemcom::platform::win32
