// The host calls of this process that are running right now: its paint call and its
// command-service call. Host end gives each of them a bounded time to return. The flags fall
// with a release and are read with an acquire: host end, on another thread, that sees a call
// ended also sees everything the call did.
#pragma once

#include <atomic>

namespace zemcom {

class HostCalls {
 public:
  // Marks a call as running for as long as it lasts, on every path out of it.
  class Running {
   public:
    explicit Running(std::atomic<bool>& flag) : flag_(flag) {
      flag_.store(true, std::memory_order_release);
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    ~Running() { flag_.store(false, std::memory_order_release); }

   private:
    std::atomic<bool>& flag_;
  };

  [[nodiscard]] Running paintCall() { return Running(paint_); }
  [[nodiscard]] Running commandServiceCall() { return Running(commandService_); }

  [[nodiscard]] bool paintCallRunning() const { return paint_.load(std::memory_order_acquire); }
  [[nodiscard]] bool commandServiceRunning() const {
    return commandService_.load(std::memory_order_acquire);
  }
  [[nodiscard]] bool anyRunning() const { return paintCallRunning() || commandServiceRunning(); }

 private:
  std::atomic<bool> paint_{false};
  std::atomic<bool> commandService_{false};
};

}  // namespace zemcom
