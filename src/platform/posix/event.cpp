// Named auto-reset event over one 32-bit futex word in shared memory.
//
// The word holds three parts:
//   bit 0        signalled: set by set() when no waiter can take the signal
//   bits 1..15   grants: signals handed to registered waiters that have not yet taken them
//   bits 16..31  waiters: threads registered in wait()
// set() hands a grant to a waiter when more waiters are registered than grants exist, and
// wakes one; otherwise it only sets the bit, without a system call. So K sets release exactly
// K waits, and a set with nobody waiting stays pending for the next wait.
//
// A waiter that dies while registered leaves its count behind. set() learns from FUTEX_WAKE
// whether a thread actually slept; when none did, the grant goes back into the signalled bit,
// so a signal never vanishes into a dead process.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "monotonic_deadline.h"
#include "named_file.h"
#include "platform.h"
#include "sanitizer_sync.h"

namespace zemcom::platform {

struct EventWord {
  std::atomic<std::uint32_t> state;
};
static_assert(sizeof(EventWord) == 4);
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

namespace {

constexpr std::uint32_t kSignalled = 1U;
constexpr std::uint32_t kGrant = 1U << 1;
constexpr std::uint32_t kGrantMask = 0x7FFFU << 1;
constexpr std::uint32_t kWaiter = 1U << 16;

constexpr std::uint32_t grants(std::uint32_t s) { return (s & kGrantMask) >> 1; }
constexpr std::uint32_t waiters(std::uint32_t s) { return s >> 16; }

// Shared futexes: the word lives in a mapping shared between processes, so no PRIVATE flag.
long futexWake(std::atomic<std::uint32_t>& word, int count) {
  return ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE, count, nullptr,
                   nullptr, 0);
}

// FUTEX_WAIT_BITSET takes an absolute deadline on CLOCK_MONOTONIC.
long futexWaitUntil(std::atomic<std::uint32_t>& word, std::uint32_t expected,
                    const timespec& deadline) {
  return ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_BITSET, expected,
                   &deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
}

// Takes the signal or a grant for a registered waiter; true when one was taken.
bool takeAsRegistered(std::atomic<std::uint32_t>& word, std::uint32_t& s) {
  while (grants(s) > 0 || (s & kSignalled) != 0) {
    const std::uint32_t taken = grants(s) > 0 ? kGrant : kSignalled;
    if (word.compare_exchange_weak(s, s - taken - kWaiter, std::memory_order_acquire)) return true;
  }
  return false;
}

WaitResult signalledAfter(const void* sanitizerKey) {
  posix::sanitizerAcquire(sanitizerKey);
  return WaitResult::signalled;
}

}  // namespace

std::optional<Event> Event::open(const ObjectNamespace& ns, std::string_view name) {
  auto initialise = [](void* memory) { new (memory) EventWord{{0}}; };
  posix::OpenedFile file;
  if (!posix::openNamedFile(ns.native(), name, sizeof(EventWord), initialise, file)) {
    return std::nullopt;
  }
  return Event(
      NativeEvent{file.fd, static_cast<EventWord*>(file.address), posix::sanitizerKeyFor(file.fd)});
}

Event::Event(Event&& other) noexcept : native_(std::exchange(other.native_, NativeEvent{})) {}

Event& Event::operator=(Event&& other) noexcept {
  if (this != &other) {
    posix::closeNamedFile(native_.fd, native_.word, sizeof(EventWord));
    native_ = std::exchange(other.native_, NativeEvent{});
  }
  return *this;
}

Event::~Event() { posix::closeNamedFile(native_.fd, native_.word, sizeof(EventWord)); }

void Event::set() {
  posix::sanitizerRelease(native_.sanitizerKey);
  auto& word = native_.word->state;
  std::uint32_t s = word.load(std::memory_order_relaxed);
  for (;;) {
    if ((s & kSignalled) != 0) return;
    if (waiters(s) > grants(s) && grants(s) < 0x7FFFU) {
      if (!word.compare_exchange_weak(s, s + kGrant, std::memory_order_release)) continue;
      if (futexWake(word, 1) > 0) return;
      // Nobody slept: the registered waiters are on their way (they will see the grant or the
      // bit before they sleep) or dead. Turn the grant into the signalled bit, which a live
      // waiter takes just as well and a dead one cannot swallow.
      s = word.load(std::memory_order_relaxed);
      while (grants(s) > 0 && (s & kSignalled) == 0) {
        if (word.compare_exchange_weak(s, (s - kGrant) | kSignalled, std::memory_order_release)) {
          break;
        }
      }
      return;
    }
    if (word.compare_exchange_weak(s, s | kSignalled, std::memory_order_release)) return;
  }
}

void Event::reset() {
  // Only the pending signal is dropped; grants belong to waiters already released.
  native_.word->state.fetch_and(~kSignalled, std::memory_order_relaxed);
}

WaitResult Event::wait(Milliseconds timeout) {
  auto& word = native_.word->state;
  std::uint32_t s = word.load(std::memory_order_relaxed);
  while ((s & kSignalled) != 0) {
    if (word.compare_exchange_weak(s, s & ~kSignalled, std::memory_order_acquire)) {
      return signalledAfter(native_.sanitizerKey);
    }
  }
  if (timeout.count() <= 0) return WaitResult::timeout;

  const timespec deadline = posix::deadlineAfter(timeout);
  // Register, unless the signal arrives meanwhile.
  for (;;) {
    if ((s & kSignalled) != 0) {
      if (word.compare_exchange_weak(s, s & ~kSignalled, std::memory_order_acquire)) {
        return signalledAfter(native_.sanitizerKey);
      }
      continue;
    }
    if (word.compare_exchange_weak(s, s + kWaiter, std::memory_order_relaxed)) break;
  }
  for (;;) {
    s = word.load(std::memory_order_acquire);
    if (takeAsRegistered(word, s)) return signalledAfter(native_.sanitizerKey);
    if (posix::reached(deadline)) break;
    const long rc = futexWaitUntil(word, s, deadline);
    if (rc != 0 && errno != EAGAIN && errno != EINTR && errno != ETIMEDOUT) {
      // The system refused the wait: wait out the time rather than spin, then report a
      // time-out (unless a signal came meanwhile).
      posix::sleepUntil(deadline);
    }
  }
  // Time is up. A grant or signal that arrived at the last moment is still taken, so a set
  // that chose this waiter is never lost.
  s = word.load(std::memory_order_acquire);
  for (;;) {
    if (takeAsRegistered(word, s)) return signalledAfter(native_.sanitizerKey);
    if (word.compare_exchange_weak(s, s - kWaiter, std::memory_order_relaxed)) {
      return WaitResult::timeout;
    }
  }
}

}  // namespace zemcom::platform
