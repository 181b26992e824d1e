// The library's own named mutex, held while a named mapping is created and given its start
// values. Every process of this library takes it before it creates or opens a mapping, so a
// process that finds the mapping existing also finds it initialised.
#pragma once

#include "platform/platform.h"
#include "unique_handle.h"

namespace zemcom::platform::win32 {

class CreationLock {
 public:
  // A holder that has stopped must not hang every later load: the lock is waited for only as
  // long as the namespace's budget allows (creation_wait_budget.h), then the open fails.
  explicit CreationLock(const NativeNamespace& ns);
  CreationLock(const CreationLock&) = delete;
  CreationLock& operator=(const CreationLock&) = delete;
  ~CreationLock();

  // False when the lock could not be created or was not obtained in time; the caller must then
  // not create anything.
  [[nodiscard]] bool held() const { return held_; }

 private:
  UniqueHandle mutex_;
  bool held_ = false;
};

}  // namespace zemcom::platform::win32
