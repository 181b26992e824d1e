// Named auto-reset event in shared memory, with the semantics of a Windows event: set()
// releases exactly one waiting thread, or leaves the event signalled when none waits; reset()
// drops a pending signal; a release given to a waiter is that waiter's, even when it dies
// before it returns.
//
// Either peer may be killed at any instruction, so no step may leave the event in a state that
// later calls misread. The shared state:
//   header  bit 0: signalled. Bits 16 to 31: which slots hold a waiter. A bit is only ever set
//           or cleared, never counted, so a waiter that dies between two steps leaves nothing
//           that a later clean-up could give back twice.
//   slots   each with a word on which its waiter sleeps (waiting, released, gave up); a robust
//           mutex that the waiter holds for as long as it uses the slot, so that a set() knows
//           a dead waiter by its mutex and never gives a signal to it; and a robust release
//           lock under which the slot is taken by a waiter or released by a setter, one at a
//           time. A waiter never waits for a release lock (it takes another slot), so a setter
//           that is preempted in its release holds up nobody; a setter waits a bounded time for
//           the lock of a slot whose waiter is just taking it.
// A release marks the waiter's word and wakes it in one system call (FUTEX_WAKE_OP), so a setter
// killed mid-set() has either released the waiter and woken it, or done neither.
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "monotonic_clock.h"
#include "named_file.h"
#include "object_memory.h"
#include "platform/backend.h"
#include "platform/deadline.h"
#include "platform/kill_points.h"
#include "sanitizer_sync.h"

namespace zemcom::platform {
namespace {

constexpr std::uint32_t kSignalled = 1U;
constexpr std::size_t kSlots = 16;
constexpr unsigned kFirstSlotBit = 16;
constexpr std::uint32_t kSlotBits = 0xFFFF0000U;
static_assert(kSlots + kFirstSlotBit == 32);

constexpr std::uint32_t slotBit(std::size_t slot) { return 1U << (kFirstSlotBit + slot); }

// The word of a slot. A waiter that holds the slot writes kWaiting; a release adds kReleased;
// a waiter whose time has run out adds kGaveUp, but only while kReleased is absent. Whatever
// the word holds otherwise (a peer's garbage) is never released and never slept on as if it
// were a state of ours.
constexpr std::uint32_t kWaiting = 1U;
constexpr std::uint32_t kReleased = 2U;
constexpr std::uint32_t kGaveUp = 4U;

// A waiter without a slot (every slot is taken) looks for the signal at this interval.
constexpr Milliseconds kSlotlessPoll{2};

// How long a set() waits for a counted slot's release lock. Its holder keeps it for a few
// instructions and at most one system call; only a holder that is stopped (SIGSTOP, a
// debugger) keeps it longer.
constexpr Milliseconds kSlotLockPatience{50};

struct WaiterSlot {
  std::atomic<std::uint32_t> word;
  pthread_mutex_t owner;        // robust: held by the slot's waiter
  pthread_mutex_t releaseLock;  // robust: held while the slot is taken or released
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
                    const Deadline& deadline) {
  const timespec at = linux_os::toTimespec(deadline);
  return ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_BITSET, expected,
                   &at, nullptr, FUTEX_BITSET_MATCH_ANY);
}

// Adds kReleased to the word and wakes its sleeper in one system call.
void releaseAndWake(std::atomic<std::uint32_t>& word) {
  auto* address = reinterpret_cast<std::uint32_t*>(&word);
  constexpr int kOperation = FUTEX_OP(FUTEX_OP_OR, kReleased, FUTEX_OP_CMP_EQ, 0);
  // The second wake count travels in the time-out argument; it is 0: the one wake of the
  // first word is all there is.
  if (::syscall(SYS_futex, address, FUTEX_WAKE_OP, 1, nullptr, address, kOperation) >= 0) return;
  // A kernel without FUTEX_WAKE_OP: two steps, as a last resort.
  word.fetch_or(kReleased, std::memory_order_release);
  futexWake(word);
}

void initialiseRobustMutex(pthread_mutex_t& mutex) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

void initialiseEvent(void* memory) {
  auto* event = new (memory) EventWord{};
  for (WaiterSlot& slot : event->slots) {
    initialiseRobustMutex(slot.owner);
    initialiseRobustMutex(slot.releaseLock);
  }
}

// Takes the pending signal; true when there was one.
bool takeSignalBit(std::atomic<std::uint32_t>& header) {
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

// Takes the slot's release lock: at once (`patience` 0), or waiting at most `patience` for a
// holder that is busy with the slot right now. A holder that died hands it on.
bool lockSlot(WaiterSlot& slot, Milliseconds patience = Milliseconds(0)) {
  int rc = pthread_mutex_trylock(&slot.releaseLock);
  if (rc == EBUSY && patience.count() > 0) {
    rc = linux_os::lockUntil(&slot.releaseLock, Deadline(patience));
  }
  if (rc == EOWNERDEAD) {
    // Every step under the lock leaves a state that the next holder reads correctly, so a
    // holder's death breaks nothing.
    pthread_mutex_consistent(&slot.releaseLock);
    rc = 0;
  }
  return rc == 0;
}

enum class Release { released, nobody, slotOutOfReach };

// Hands the signal to one live waiter among the slots counted in `taken`. A counted slot's lock
// is held only for a few instructions, by its waiter taking it or by another setter, so it is
// waited for; only a holder that is stopped keeps it out of reach.
Release releaseOneWaiter(EventWord& event, std::uint32_t taken) {
  Release outcome = Release::nobody;
  for (std::size_t i = 0; i < kSlots; ++i) {
    if ((taken & slotBit(i)) == 0) continue;
    WaiterSlot& slot = event.slots[i];
    if (!lockSlot(slot, kSlotLockPatience)) {
      outcome = Release::slotOutOfReach;
      continue;
    }
    ZEMCOM_KILL_POINT(eventSetLocked);
    bool released = false;
    if (tryOwn(slot)) {
      // Nobody holds a counted slot's mutex: its waiter died. The slot is freed, not served.
      slot.word.store(0, std::memory_order_relaxed);
      event.header.fetch_and(~slotBit(i), std::memory_order_relaxed);
      pthread_mutex_unlock(&slot.owner);
    } else if (slot.word.load(std::memory_order_acquire) == kWaiting) {
      releaseAndWake(slot.word);
      ZEMCOM_KILL_POINT(eventSetWoken);
      // The word changes under the release lock only by its own waiter giving up, which it
      // does only while kReleased is absent: so kGaveUp here means it gave up before this
      // release, which then reached nobody.
      released = (slot.word.load(std::memory_order_acquire) & kGaveUp) == 0;
    }
    pthread_mutex_unlock(&slot.releaseLock);
    if (released) return Release::released;
  }
  return outcome;
}

}  // namespace

namespace {

std::optional<NativeEvent> eventIn(std::optional<linux_os::ObjectMemory> memory) {
  if (!memory) return std::nullopt;
  return NativeEvent{memory->fd, static_cast<EventWord*>(memory->address), memory->sanitizerKey};
}

}  // namespace

std::optional<NativeEvent> backend::openEvent(const ObjectNamespace& ns, std::string_view name) {
  auto initialise = [](void* memory) { initialiseEvent(memory); };
  return eventIn(linux_os::openObjectMemory(ns.native(), name, sizeof(EventWord), initialise));
}

std::optional<NativeEvent> backend::openPrivateEvent() {
  auto initialise = [](void* memory) { initialiseEvent(memory); };
  return eventIn(linux_os::openPrivateMemory(sizeof(EventWord), initialise));
}

void backend::closeEvent(NativeEvent& native) noexcept {
  linux_os::closeNamedFile(native.fd, native.word, sizeof(EventWord));
  native = NativeEvent{};
}

void backend::setEvent(NativeEvent& native) {
  ZEMCOM_KILL_POINT(eventSetEnter);
  linux_os::sanitizerRelease(native.sanitizerKey);
  EventWord& event = *native.word;
  std::uint32_t h = event.header.load(std::memory_order_acquire);
  for (;;) {
    // A signalled event has no live waiter (a waiter that takes a slot takes the signal
    // instead), so there is nothing more to do.
    if ((h & kSignalled) != 0) return;
    Release outcome = Release::nobody;
    if ((h & kSlotBits) != 0) {
      outcome = releaseOneWaiter(event, h);
      if (outcome == Release::released) return;
    }
    // Nobody took it: the event stays signalled. A waiter that takes or leaves a slot
    // meanwhile changes the header, so this fails and the slots are looked at again.
    ZEMCOM_KILL_POINT(eventSetSignalling);
    if (event.header.compare_exchange_weak(h, h | kSignalled, std::memory_order_release,
                                           std::memory_order_acquire)) {
      ZEMCOM_KILL_POINT(eventSetSignalled);
      if (outcome == Release::slotOutOfReach) {
        // A waiter whose slot a stopped process keeps locked looks for the signal when it
        // wakes: wake them all. One that was not asleep yet finds it at the latest when its
        // wait ends.
        for (std::size_t i = 0; i < kSlots; ++i) {
          if ((h & slotBit(i)) != 0) futexWake(event.slots[i].word);
        }
      }
      return;
    }
  }
}

void backend::resetEvent(NativeEvent& native) {
  ZEMCOM_KILL_POINT(eventResetEnter);
  // Only the pending signal is dropped; a release already given to a waiter is the waiter's.
  native.word->header.fetch_and(~kSignalled, std::memory_order_relaxed);
}

namespace {

Attempt signalledAfter(const void* sanitizerKey) {
  linux_os::sanitizerAcquire(sanitizerKey);
  return Attempt::succeeded;
}

// No slot could be taken: look for the signal every few milliseconds until the deadline.
Attempt waitWithoutSlot(EventWord& event, const Deadline& deadline, const void* key) {
  for (;;) {
    if (takeSignalBit(event.header)) return signalledAfter(key);
    if (deadline.reached()) return Attempt::timedOut;
    sleepFor(kSlotlessPoll);
  }
}

enum class Claim { slot, signal, none };

// Takes a free slot for this waiter: its mutex first, then, under the slot's release lock,
// the slot is marked waiting and counted in the header in one step with looking for a pending
// signal, which is taken instead when there is one.
Claim claimSlot(EventWord& event, std::size_t& claimed) {
  for (std::size_t i = 0; i < kSlots; ++i) {
    WaiterSlot& slot = event.slots[i];
    if (!tryOwn(slot)) continue;
    ZEMCOM_KILL_POINT(eventWaitOwnsSlot);
    if (!lockSlot(slot)) {
      // A setter is still busy with the slot's last waiter: take another one.
      pthread_mutex_unlock(&slot.owner);
      continue;
    }
    ZEMCOM_KILL_POINT(eventWaitLocked);
    // Whatever an earlier waiter of this slot left behind is overwritten here.
    slot.word.store(kWaiting, std::memory_order_relaxed);
    ZEMCOM_KILL_POINT(eventWaitMarked);
    std::uint32_t h = event.header.load(std::memory_order_relaxed);
    bool tookSignal = false;
    for (;;) {
      tookSignal = (h & kSignalled) != 0;
      const std::uint32_t next = tookSignal ? h & ~(kSignalled | slotBit(i)) : h | slotBit(i);
      if (event.header.compare_exchange_weak(h, next, std::memory_order_acq_rel)) break;
    }
    ZEMCOM_KILL_POINT(eventWaitCounted);
    pthread_mutex_unlock(&slot.releaseLock);
    if (tookSignal) {
      slot.word.store(0, std::memory_order_relaxed);
      pthread_mutex_unlock(&slot.owner);
      return Claim::signal;
    }
    claimed = i;
    return Claim::slot;
  }
  return Claim::none;
}

// A waiter that took the pending signal while it held a slot closes the slot against releases;
// true when a release had reached it all the same (it then has two signals).
bool closeSlot(WaiterSlot& slot) {
  std::uint32_t word = slot.word.load(std::memory_order_relaxed);
  while ((word & kReleased) == 0) {
    if (slot.word.compare_exchange_weak(word, word | kGaveUp, std::memory_order_acq_rel)) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool backend::takeSignal(NativeEvent& native) {
  if (!takeSignalBit(native.word->header)) return false;
  linux_os::sanitizerAcquire(native.sanitizerKey);
  return true;
}

// A wait (Event::wait) that found no pending signal: takes a slot and sleeps in it, or takes
// the signal that came meanwhile.
Attempt backend::waitForSignal(NativeEvent& native, const Deadline& deadline) {
  EventWord& event = *native.word;
  const void* key = native.sanitizerKey;
  std::size_t index = 0;
  switch (claimSlot(event, index)) {
    case Claim::signal:
      return signalledAfter(key);
    case Claim::none:
      return waitWithoutSlot(event, deadline, key);
    case Claim::slot:
      break;
  }

  WaiterSlot& slot = event.slots[index];
  bool released = false;
  bool tookSignal = false;
  for (;;) {
    std::uint32_t seen = slot.word.load(std::memory_order_acquire);
    if ((seen & kReleased) != 0) {
      released = true;
      break;
    }
    // A setter that could not reach this slot (its lock held by a stopped process) left the
    // signal in the header.
    if (takeSignalBit(event.header)) {
      tookSignal = true;
      break;
    }
    if (deadline.reached()) {
      // A release that comes at the last moment is still taken, so a set() that chose this
      // waiter is never lost.
      if (slot.word.compare_exchange_strong(seen, seen | kGaveUp, std::memory_order_acq_rel)) {
        ZEMCOM_KILL_POINT(eventWaitGaveUp);
        break;
      }
      continue;
    }
    // Sleeps only while the word still holds what was just looked at, whatever that is: a
    // word a peer has scribbled on costs a wake-up, never a spin.
    const long rc = futexWaitUntil(slot.word, seen, deadline);
    ZEMCOM_KILL_POINT(eventWaitWoken);
    if (rc != 0 && errno != EAGAIN && errno != EINTR && errno != ETIMEDOUT) {
      // The system refused the wait: wait out the time rather than spin.
      sleepUntil(deadline);
    }
  }
  const bool twoSignals = tookSignal && closeSlot(slot);
  // The word stays as it is; the next waiter of the slot overwrites it.
  event.header.fetch_and(~slotBit(index), std::memory_order_release);
  ZEMCOM_KILL_POINT(eventWaitUncounted);
  pthread_mutex_unlock(&slot.owner);
  if (twoSignals) setEvent(native);  // the second belongs to the event again
  return released || tookSignal ? signalledAfter(key) : Attempt::timedOut;
}

}  // namespace zemcom::platform
