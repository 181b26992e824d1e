// How long the opens through one objects namespace may wait, all together, for the creation
// lock while another process holds it. A live opener holds that lock for microseconds; one
// that keeps it longer is stopped or stuck, and a load must not wait for it once per object.
// So a load (every open through its namespace, the record of why it stays inert included)
// waits at most kCreationWaitBudget in all; once that is spent, each later open through the
// same namespace makes a single attempt.
//
// Portable; each backend keeps one in its NativeNamespace, and the one creation lock
// (creation_lock.h) spends it. This header is included by the backends' native.h and so must stay
// free of other headers of the platform layer.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace zemcom::platform {

inline constexpr std::chrono::milliseconds kCreationWaitBudget{2000};

class CreationWaitBudget {
 public:
  CreationWaitBudget() = default;
  // A budget of its own size, for a test of the rule that spends it.
  explicit CreationWaitBudget(std::chrono::milliseconds budget) noexcept
      : nanosecondsLeft_(std::chrono::nanoseconds(budget).count()) {}

  // What the next acquisition may wait: what is left, 0 once it is spent.
  [[nodiscard]] std::chrono::milliseconds left() const noexcept {
    const std::int64_t nanoseconds = word().load(std::memory_order_relaxed);
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::nanoseconds(nanoseconds > 0 ? nanoseconds : 0));
  }

  // Acquires through `tryFor(wait)`, which tries for up to `wait` (0: once, without waiting)
  // and tells whether it got the lock; the time it took is spent.
  template <typename TryFor>
  [[nodiscard]] bool acquire(TryFor tryFor) const noexcept {
    const auto start = std::chrono::steady_clock::now();
    const bool held = tryFor(left());
    const auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now() - start);
    word().fetch_sub(took.count(), std::memory_order_relaxed);
    return held;
  }

 private:
  // A plain word, so that the native record that holds it moves as before; every access is
  // atomic, since threads may open objects through one namespace at once.
  [[nodiscard]] std::atomic_ref<std::int64_t> word() const noexcept {
    return std::atomic_ref<std::int64_t>(nanosecondsLeft_);
  }

  alignas(std::atomic_ref<std::int64_t>::required_alignment) mutable std::int64_t nanosecondsLeft_ =
      std::chrono::nanoseconds(kCreationWaitBudget).count();
};

}  // namespace zemcom::platform
