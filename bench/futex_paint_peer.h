// The paint turn over raw futexes, with the library's copies and time-outs and nothing else:
// the floor that the library's turn is measured against. No lock (the two sides never touch
// the block at the same time: the host writes it before it wakes the companion, the companion
// copies it before it reports its finish), no fault-safe read of the frame, no journal, no
// care for a peer killed half-way.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#include <zemcom/zemcom.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "paint_peer_work.h"

namespace zemcom::bench {

// One auto-reset event on a futex word with one waiter: a set makes a system call only when
// the waiter sleeps.
class FloorEvent {
 public:
  void set() {
    if (word_.exchange(kSignalled, std::memory_order_release) == kSleeping) {
      ::syscall(SYS_futex, word(), FUTEX_WAKE, 1, nullptr, nullptr, 0);
    }
  }

  // Drops a signal nobody has taken (called by the waiter's side while it does not wait).
  void reset() {
    std::uint32_t signalled = kSignalled;
    word_.compare_exchange_strong(signalled, kEmpty, std::memory_order_relaxed);
  }

  // True when a signal was taken within `timeout`.
  bool wait(std::chrono::milliseconds timeout) {
    std::uint32_t seen = kSignalled;
    if (word_.compare_exchange_strong(seen, kEmpty, std::memory_order_acquire)) return true;
    timespec deadline{};
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(timeout.count() / 1000);
    deadline.tv_nsec += static_cast<long>(timeout.count() % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_nsec -= 1000000000L;
      ++deadline.tv_sec;
    }
    for (;;) {
      seen = word_.load(std::memory_order_acquire);
      if (seen == kSignalled) {
        if (word_.compare_exchange_weak(seen, kEmpty, std::memory_order_acquire)) return true;
        continue;
      }
      if (seen == kEmpty &&
          !word_.compare_exchange_weak(seen, kSleeping, std::memory_order_relaxed)) {
        continue;
      }
      if (::syscall(SYS_futex, word(), FUTEX_WAIT_BITSET, kSleeping, &deadline, nullptr,
                    FUTEX_BITSET_MATCH_ANY) != 0 &&
          errno == ETIMEDOUT) {
        std::uint32_t sleeping = kSleeping;
        if (word_.compare_exchange_strong(sleeping, kEmpty, std::memory_order_relaxed)) {
          return false;
        }
        // A set came with the time-out: the loop takes it.
      }
    }
  }

 private:
  static constexpr std::uint32_t kEmpty = 0;
  static constexpr std::uint32_t kSignalled = 1;
  static constexpr std::uint32_t kSleeping = 2;

  std::uint32_t* word() { return reinterpret_cast<std::uint32_t*>(&word_); }

  std::atomic<std::uint32_t> word_{kEmpty};
};

// Both sides' state, in memory the two processes share.
struct FutexPaintPair {
  alignas(64) FloorEvent start;
  alignas(64) FloorEvent finish;
  alignas(64) StatusBlock block{};
};

inline std::atomic_ref<std::uint8_t> companionWaiting(FutexPaintPair& pair) {
  return std::atomic_ref<std::uint8_t>(pair.block.companionWaiting);
}

// The host's paint call: publish, wake, and wait for the finish while a companion takes part;
// false when it did not come in time.
inline bool floorHostPaint(FutexPaintPair& pair, const PaintInfo& frame) {
  publishFrameInto(pair.block, frame);
  pair.finish.reset();
  pair.start.set();
  if (companionWaiting(pair).load(std::memory_order_relaxed) == 0) return true;
  return pair.finish.wait(kPeerFinishTimeout);
}

// The companion's paint call: report the finish, wait for the next frame (renewing its mark
// after each waiting time), take the counter and the snapshot.
inline std::int32_t floorCompanionPaint(FutexPaintPair& pair, StatusBlock& snapshot) {
  companionWaiting(pair).store(1, std::memory_order_relaxed);
  pair.start.reset();
  pair.finish.set();
  while (!pair.start.wait(kPeerWaitRenewal)) {
    companionWaiting(pair).store(1, std::memory_order_relaxed);
  }
  std::memcpy(&snapshot, &pair.block, sizeof snapshot);
  return snapshot.changeCounter;
}

}  // namespace zemcom::bench
