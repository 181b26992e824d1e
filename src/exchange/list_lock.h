// listMutex held for one scope: the host's paint call, tap notice and position update take it
// with their own time-outs.
#pragma once

#include "platform/platform.h"
#include "state/instance.h"

namespace zemcom {

// Held from construction to destruction when it could be obtained within the time-out (0: one
// attempt); test it before use.
class ListLock {
 public:
  ListLock(Instance& instance, platform::Milliseconds timeout)
      : mutex_(instance.listMutex()), held_(mutex_.lock(timeout)) {}
  ListLock(const ListLock&) = delete;
  ListLock& operator=(const ListLock&) = delete;
  ~ListLock() {
    if (held_) mutex_.unlock();
  }
  explicit operator bool() const { return held_; }

 private:
  platform::NamedMutex& mutex_;
  bool held_;
};

}  // namespace zemcom
