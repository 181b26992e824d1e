// The host calls of this process that are running right now: its paint call and its
// command-service call. Host end gives each of them a bounded time to return. The flags fall
// with a release and are read with an acquire: host end, on another thread, that sees a call
// ended also sees everything the call did.
#pragma once

#include <atomic>

namespace zemcom {

class HostCalls {
 public:
  // Counts a call as running for as long as it lasts, on every path out of it. Counted, not
  // flagged: a host that calls from two threads at once has two calls running, and the one
  // that ends first must not make host end think that none runs.
  class Running {
   public:
    explicit Running(std::atomic<int>& count) : count_(count) {
      count_.fetch_add(1, std::memory_order_acq_rel);
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    ~Running() { count_.fetch_sub(1, std::memory_order_acq_rel); }

   private:
    std::atomic<int>& count_;
  };

  [[nodiscard]] Running paintCall() { return Running(paint_); }
  [[nodiscard]] Running commandServiceCall() { return Running(commandService_); }

  [[nodiscard]] bool paintCallRunning() const { return paint_.load(std::memory_order_acquire) > 0; }
  [[nodiscard]] bool commandServiceRunning() const {
    return commandService_.load(std::memory_order_acquire) > 0;
  }
  [[nodiscard]] bool anyRunning() const { return paintCallRunning() || commandServiceRunning(); }

 private:
  std::atomic<int> paint_{0};
  std::atomic<int> commandService_{0};
};

}  // namespace zemcom
