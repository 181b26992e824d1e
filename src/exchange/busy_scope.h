// Marks a host call as running for as long as it lasts, on every path out of it. Host end
// reads the flag to give the call a bounded time to return.
#pragma once

#include <atomic>

namespace zemcom {

class BusyScope {
 public:
  explicit BusyScope(std::atomic<bool>& flag) : flag_(flag) {
    flag_.store(true, std::memory_order_release);
  }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;
  ~BusyScope() { flag_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool>& flag_;
};

}  // namespace zemcom
