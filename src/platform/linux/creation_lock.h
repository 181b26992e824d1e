// The lock that serialises creating and probing the objects in one objects directory: an
// exclusive flock on the directory itself. Every process of this library takes it before it
// creates or opens a named object, so a process that finds an object existing also finds it
// initialised.
#pragma once

#include "platform/platform.h"

namespace zemcom::platform::linux_os {

class CreationLock {
 public:
  // Another process of the user may hold the lock, or be stopped while it holds it, so it is
  // waited for only as long as the namespace's budget allows (creation_wait_budget.h).
  explicit CreationLock(const NativeNamespace& ns);
  CreationLock(const CreationLock&) = delete;
  CreationLock& operator=(const CreationLock&) = delete;
  ~CreationLock();

  // False when the lock could not be had in time; the caller must then not create or probe
  // anything.
  [[nodiscard]] bool held() const { return held_; }

 private:
  int directoryFd_;
  bool held_;
};

}  // namespace zemcom::platform::linux_os
