// Named auto-reset event in shared memory, with the semantics of a Windows event: set()
// releases exactly one waiting thread, or leaves the event signalled when none waits; reset()
// drops a pending signal; a release given to a waiter is that waiter's, even when it dies
// before it returns.
//
// The shared state is a header word and a fixed number of waiter slots:
//   header   bit 0: signalled; bits 8 and up: how many slots are taken by waiters (a hint that
//            is never too low, so set() with nobody waiting makes no system call)
//   slot     a state word (free, waiting, released) on which its waiter sleeps, and a robust
//            mutex that the waiter holds for as long as it uses the slot.
// A waiter that dies leaves its slot's mutex to the kernel's robust list: set() recognises the
// slot as dead by that and never gives a signal to it, and the next waiter that takes the slot
// clears whatever it holds. So a dead waiter neither swallows a later signal nor leaves its own
// release behind for someone else.
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "monotonic_deadline.h"
#include "named_file.h"
#include "platform.h"
#include "sanitizer_sync.h"

namespace zemcom::platform {
namespace {

constexpr std::uint32_t kSignalled = 1U;
constexpr std::uint32_t kTakenSlot = 1U << 8;

enum SlotState : std::uint32_t { kFree = 0, kWaiting = 1, kReleased = 2 };

// Waiters on one event at the same moment; the exchange has one per event. A waiter that finds
// every slot taken polls for the signal instead (see waitWithoutSlot).
constexpr std::size_t kSlots = 16;

struct WaiterSlot {
  std::atomic<std::uint32_t> state;
  pthread_mutex_t owner;  // robust: held by the slot's waiter
};

}  // namespace

struct EventWord {
  std::atomic<std::uint32_t> header;
  std::array<WaiterSlot, kSlots> slots;
};

namespace {

static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

// Shared futexes: the words live in a mapping shared between processes, so no PRIVATE flag.
long futexWake(std::atomic<std::uint32_t>& word) {
  return ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE, 1, nullptr,
                   nullptr, 0);
}

// FUTEX_WAIT_BITSET takes an absolute deadline on CLOCK_MONOTONIC.
long futexWaitUntil(std::atomic<std::uint32_t>& word, std::uint32_t expected,
                    const timespec& deadline) {
  return ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_BITSET, expected,
                   &deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
}

void initialiseEvent(void* memory) {
  auto* event = new (memory) EventWord{};
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  for (WaiterSlot& slot : event->slots) pthread_mutex_init(&slot.owner, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

// Takes the pending signal; true when there was one.
bool takeSignal(std::atomic<std::uint32_t>& header) {
  std::uint32_t h = header.load(std::memory_order_relaxed);
  while ((h & kSignalled) != 0) {
    if (header.compare_exchange_weak(h, h & ~kSignalled, std::memory_order_acquire)) return true;
  }
  return false;
}

// Tries the slot's mutex. True when this thread now holds it; a mutex whose holder died is
// taken over.
bool tryOwn(WaiterSlot& slot) {
  const int rc = pthread_mutex_trylock(&slot.owner);
  if (rc == EOWNERDEAD) {
    pthread_mutex_consistent(&slot.owner);
    return true;
  }
  return rc == 0;
}

// Clears what a dead waiter left in a slot whose mutex this thread holds, and gives back the
// dead waiter's share of the count. A waiter clears its slot before it gives back its share, so
// a slot that is not free here was never given back.
void clearLeftover(EventWord& event, WaiterSlot& slot) {
  if (slot.state.exchange(kFree, std::memory_order_relaxed) != kFree) {
    event.header.fetch_sub(kTakenSlot, std::memory_order_relaxed);
  }
}

// Hands the signal to a live waiting slot; false when no slot waits (or only dead ones).
bool releaseOneWaiter(EventWord& event) {
  for (WaiterSlot& slot : event.slots) {
    if (slot.state.load(std::memory_order_acquire) != kWaiting) continue;
    if (tryOwn(slot)) {
      // Nobody holds a waiting slot's mutex: its waiter died. Its slot is freed, not served.
      clearLeftover(event, slot);
      pthread_mutex_unlock(&slot.owner);
      continue;
    }
    std::uint32_t expected = kWaiting;
    if (slot.state.compare_exchange_strong(expected, kReleased, std::memory_order_release)) {
      futexWake(slot.state);
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<Event> Event::open(const ObjectNamespace& ns, std::string_view name) {
  auto initialise = [](void* memory) { initialiseEvent(memory); };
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
  EventWord& event = *native_.word;
  std::uint32_t h = event.header.load(std::memory_order_acquire);
  for (;;) {
    if ((h & kSignalled) != 0) return;
    if (h >= kTakenSlot && releaseOneWaiter(event)) return;
    // Nobody to release: the event stays signalled. A waiter that takes a slot meanwhile
    // changes the header, so this fails and the slots are looked at again.
    if (event.header.compare_exchange_weak(h, h | kSignalled, std::memory_order_release,
                                           std::memory_order_acquire)) {
      return;
    }
  }
}

void Event::reset() {
  // Only the pending signal is dropped; a release already given to a waiter is the waiter's.
  native_.word->header.fetch_and(~kSignalled, std::memory_order_relaxed);
}

namespace {

WaitResult signalledAfter(const void* sanitizerKey) {
  posix::sanitizerAcquire(sanitizerKey);
  return WaitResult::signalled;
}

// Every slot is taken: look for the signal every millisecond until the deadline.
WaitResult waitWithoutSlot(EventWord& event, const timespec& deadline, const void* key) {
  constexpr Milliseconds kPoll{1};
  for (;;) {
    if (takeSignal(event.header)) return signalledAfter(key);
    if (posix::reached(deadline)) return WaitResult::timeout;
    sleepFor(kPoll);
  }
}

WaiterSlot* claimSlot(EventWord& event) {
  for (WaiterSlot& slot : event.slots) {
    if (!tryOwn(slot)) continue;
    clearLeftover(event, slot);
    return &slot;
  }
  return nullptr;
}

}  // namespace

WaitResult Event::wait(Milliseconds timeout) {
  EventWord& event = *native_.word;
  const void* key = native_.sanitizerKey;
  if (takeSignal(event.header)) return signalledAfter(key);
  if (timeout.count() <= 0) return WaitResult::timeout;
  const timespec deadline = posix::deadlineAfter(timeout);

  WaiterSlot* slot = claimSlot(event);
  if (slot == nullptr) return waitWithoutSlot(event, deadline, key);

  // Waiting is announced in the slot before it is counted, so a set() that sees the count
  // finds the slot. A set() that came before the count took the signalled bit instead.
  slot->state.store(kWaiting, std::memory_order_release);
  std::uint32_t h = event.header.load(std::memory_order_relaxed);
  bool released = false;
  for (;;) {
    if ((h & kSignalled) != 0) {
      if (event.header.compare_exchange_weak(h, h & ~kSignalled, std::memory_order_acquire)) {
        released = true;
        break;
      }
    } else if (event.header.compare_exchange_weak(h, h + kTakenSlot, std::memory_order_acq_rel)) {
      break;
    }
  }

  if (released) {
    // The pending signal was ours; the slot was never counted. A set() that saw the slot
    // meanwhile released it too: that signal belongs to the event again.
    std::uint32_t expected = kWaiting;
    const bool alsoReleased =
        !slot->state.compare_exchange_strong(expected, kFree, std::memory_order_acquire);
    slot->state.store(kFree, std::memory_order_relaxed);
    pthread_mutex_unlock(&slot->owner);
    if (alsoReleased) set();
    return signalledAfter(key);
  }

  for (;;) {
    if (slot->state.load(std::memory_order_acquire) == kReleased) {
      released = true;
      break;
    }
    if (posix::reached(deadline)) {
      std::uint32_t expected = kWaiting;
      // A release that comes at the last moment is still taken, so a set() that chose this
      // waiter is never lost.
      released = !slot->state.compare_exchange_strong(expected, kFree, std::memory_order_acquire);
      break;
    }
    const long rc = futexWaitUntil(slot->state, kWaiting, deadline);
    if (rc != 0 && errno != EAGAIN && errno != EINTR && errno != ETIMEDOUT) {
      // The system refused the wait: wait out the time rather than spin.
      posix::sleepUntil(deadline);
    }
  }
  // The slot is cleared before the count is given back (see clearLeftover).
  slot->state.store(kFree, std::memory_order_relaxed);
  event.header.fetch_sub(kTakenSlot, std::memory_order_release);
  pthread_mutex_unlock(&slot->owner);
  return released ? signalledAfter(key) : WaitResult::timeout;
}

}  // namespace zemcom::platform
