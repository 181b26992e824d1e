// Named auto-reset event in shared memory, with the semantics of a Windows event: set()
// releases one waiting thread, or leaves the event signalled when none waits; reset() drops a
// pending signal; a release given to a waiter is that waiter's, even when it dies before it
// returns. Any number of threads and processes may set, reset and wait at once.
//
// Either peer may be killed at any instruction, so no step may leave the event in a state that
// later calls misread. The shared state:
//   header  bit 0: signalled. Bits 16 to 31: which slots hold a counted waiter. A bit is only
//           ever set or cleared, never counted, so a waiter that dies between two steps leaves
//           nothing that a later clean-up could give back twice.
//   slots   each with a word on which its waiter sleeps (waiting, released, gave up, nudged);
//           a robust mutex that the waiter holds for as long as it uses the slot, so that a
//           setter knows a dead waiter by its mutex and never gives a signal to it; and a
//           robust release lock under which the slot is taken by a waiter, or released or
//           cleaned by a setter, one at a time.
//
// A set() decides nothing on a value it read earlier: it puts the signal into the header in
// one read-modify-write, whose result says exactly who was counted at that instant. A waiter
// counts itself with a compare-and-swap that takes the signal instead when it is there. So
// either the waiter saw the signal, or the setter saw the waiter, and a header value that
// recurs (slot bits come and go) can never make a stale decision succeed. Counted waiters are
// then handed the signal one by one, under each slot's release lock: the signal is taken back
// from the header and the slot is released and woken in one system call (FUTEX_WAKE_OP), so a
// setter killed midway has either released its waiter or left the signal where a waiter or
// the next setter finds it. The protocol, every kill point included, is checked by the model
// in models/exchange.pml.
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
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

// The word of a slot. A waiter that takes the slot writes kWaiting; a release adds kReleased; a
// waiter that leaves without one adds kGaveUp, but only while kReleased is absent; a setter
// that cannot reach the slot adds kNudged, which sends its waiter to look at the header.
// Whatever the word holds otherwise (a peer's garbage) is never released and never slept on
// as if it were a state of ours.
constexpr std::uint32_t kWaiting = 1U;
constexpr std::uint32_t kReleased = 2U;
constexpr std::uint32_t kGaveUp = 4U;
constexpr std::uint32_t kNudged = 8U;
constexpr std::uint32_t kStateBits = kWaiting | kReleased | kGaveUp;

// A waiter without a slot (every slot is taken) looks for the signal at this interval.
constexpr Milliseconds kSlotlessPoll{2};

// How long a setter waits for a counted slot's release lock. Its holder keeps it for a few
// instructions and at most one system call; only a holder that is stopped (SIGSTOP, a
// debugger) keeps it longer, and then the slot's waiter is nudged instead.
constexpr Milliseconds kSlotLockPatience{50};

// How often a signal that found nobody to take it goes back into the header and is handed on
// again. Each round needs a waiter that gave up at the moment it was released, so real runs
// take one round and rarely two; the bound only keeps garbage from making a setter spin.
constexpr int kHandOverRounds = 2 * static_cast<int>(kSlots);

struct WaiterSlot {
  std::atomic<std::uint32_t> word;
  pthread_mutex_t owner;        // robust: held by the slot's waiter
  pthread_mutex_t releaseLock;  // robust: held while the slot is taken, released or cleaned
};

}  // namespace

struct EventWord {
  std::atomic<std::uint32_t> header;
  std::array<WaiterSlot, kSlots> slots;
};

namespace {

// The format of an event's file: its header (object_memory.h), then these words. What they hold
// and where is the protocol above; a change to either is a change of format and needs a new
// version, so that a process of another build refuses the file, with its reason, instead of
// reading its words in another way. The mutexes' size is the processor's (40 bytes on x86-64),
// so the pinned size is written in it.
constexpr std::uint32_t kEventMagic = 0x5456455AU;  // "ZEVT"
constexpr std::uint32_t kEventVersion = 1;
static_assert(sizeof(WaiterSlot) == 2 * sizeof(pthread_mutex_t) + alignof(pthread_mutex_t));
static_assert(offsetof(EventWord, slots) == alignof(WaiterSlot));
static_assert(sizeof(EventWord) == alignof(WaiterSlot) + kSlots * sizeof(WaiterSlot));
static_assert(sizeof(pthread_mutex_t) != 40 || sizeof(EventWord) == 1416);
constexpr linux_os::ObjectFormat kEventFormat{kEventMagic, kEventVersion, sizeof(EventWord)};

static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

// Shared futexes: the words live in a mapping shared between processes, so no PRIVATE flag.
// FUTEX_WAIT_BITSET takes an absolute deadline on CLOCK_MONOTONIC.
long futexWaitUntil(std::atomic<std::uint32_t>& word, std::uint32_t expected,
                    const Deadline& deadline) {
  const timespec at = linux_os::toTimespec(deadline);
  return ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_BITSET, expected,
                   &at, nullptr, FUTEX_BITSET_MATCH_ANY);
}

// ORs `bit` into the word and wakes its sleeper in one system call, so that nobody can see the
// one without the other. The kernel's futex operations are full barriers.
template <std::uint32_t bit>
void markAndWake(std::atomic<std::uint32_t>& word) {
  auto* address = reinterpret_cast<std::uint32_t*>(&word);
  constexpr int kOperation = FUTEX_OP(FUTEX_OP_OR, bit, FUTEX_OP_CMP_EQ, 0);
  // The second wake count travels in the time-out argument; it is 0: the one wake of the
  // first word is all there is.
  if (::syscall(SYS_futex, address, FUTEX_WAKE_OP, 1, nullptr, address, kOperation) >= 0) return;
  // A kernel without FUTEX_WAKE_OP: two steps, as a last resort.
  word.fetch_or(bit, std::memory_order_acq_rel);
  ::syscall(SYS_futex, address, FUTEX_WAKE, 1, nullptr, nullptr, 0);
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

// Takes the pending signal; true when there was one. Acquire: what the setter wrote before
// its set() is visible to the taker.
bool takeSignalBit(std::atomic<std::uint32_t>& header) {
  std::uint32_t h = header.load(std::memory_order_relaxed);
  while ((h & kSignalled) != 0) {
    if (header.compare_exchange_weak(h, h & ~kSignalled, std::memory_order_acq_rel,
                                     std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}

// Tries a robust mutex. True when this thread now holds it; one whose holder died is taken over
// (every step under these mutexes leaves a state that the next holder reads correctly).
bool tryLockRobust(pthread_mutex_t& mutex) {
  const int rc = pthread_mutex_trylock(&mutex);
  if (rc == EOWNERDEAD) {
    pthread_mutex_consistent(&mutex);
    return true;
  }
  return rc == 0;
}

// Takes a slot's release lock: at once, or waiting at most kSlotLockPatience for a holder that
// is busy with the slot right now. A holder that died hands it on.
bool lockSlot(WaiterSlot& slot) {
  int rc = pthread_mutex_trylock(&slot.releaseLock);
  if (rc == EBUSY) rc = linux_os::lockUntil(&slot.releaseLock, Deadline(kSlotLockPatience));
  if (rc == EOWNERDEAD) {
    pthread_mutex_consistent(&slot.releaseLock);
    rc = 0;
  }
  return rc == 0;
}

// Sends the waiters of the slots in `slots` to look at the header.
void nudge(EventWord& event, std::uint32_t slots) {
  for (std::size_t i = 0; i < kSlots; ++i) {
    if ((slots & slotBit(i)) != 0) markAndWake<kNudged>(event.slots[i].word);
  }
}

enum class Handed {
  toWaiter,   // a live waiter has it
  taken,      // the header's signal was gone: a waiter took it, or a reset that hands it on
  notHanded,  // nobody to take it among the slots looked at
};

// Where the signal that is being handed over is.
enum class Held {
  inHeader,   // the header's: taken from there once a waiter is found
  mine,       // taken from the header: it goes back there when nobody takes it
  droppable,  // a set's on an event that was signalled already, or a reset's: it goes to a
              // waiter that waits, and otherwise it is nothing
};

// Hands one signal to a live waiter among the slots counted in `slots`. Slots whose release
// lock could not be had are added to `unreachable`.
Handed handToWaiter(EventWord& event, std::uint32_t slots, Held& held, std::uint32_t& unreachable) {
  for (std::size_t i = 0; i < kSlots; ++i) {
    if ((slots & slotBit(i)) == 0) continue;
    WaiterSlot& slot = event.slots[i];
    if (!lockSlot(slot)) {
      unreachable |= slotBit(i);
      continue;
    }
    ZEMCOM_KILL_POINT(eventSetLocked);
    if (tryLockRobust(slot.owner)) {
      // Nobody holds a counted slot's mutex: its waiter died (or has just left). The slot is
      // freed, not served. Under the release lock no new waiter can be taking it.
      slot.word.store(0, std::memory_order_relaxed);
      event.header.fetch_and(~slotBit(i), std::memory_order_relaxed);
      pthread_mutex_unlock(&slot.owner);
      pthread_mutex_unlock(&slot.releaseLock);
      continue;
    }
    // The mutex is held, and under the release lock only by the slot's own waiter: waiting
    // here means counted and asleep or about to sleep.
    if ((slot.word.load(std::memory_order_acquire) & kStateBits) != kWaiting) {
      pthread_mutex_unlock(&slot.releaseLock);
      continue;  // released by someone else, or giving up
    }
    if (held == Held::inHeader) {
      if (!takeSignalBit(event.header)) {
        pthread_mutex_unlock(&slot.releaseLock);
        return Handed::taken;
      }
      held = Held::mine;
      ZEMCOM_KILL_POINT(eventSetTaken);
    }
    markAndWake<kReleased>(slot.word);
    ZEMCOM_KILL_POINT(eventSetWoken);
    // The word changes under the release lock only by its own waiter giving up, which it
    // does only while kReleased is absent: so kGaveUp here means it gave up before this
    // release, which then reached nobody and is still the caller's.
    const bool gaveUp = (slot.word.load(std::memory_order_acquire) & kGaveUp) != 0;
    pthread_mutex_unlock(&slot.releaseLock);
    if (!gaveUp) return Handed::toWaiter;
  }
  return Handed::notHanded;
}

// Hands a signal to one of the waiters counted in `seen` (the header at the moment the signal
// was given). A signal of the header that nobody takes stays there, where the next wait finds
// it.
void handOver(EventWord& event, std::uint32_t seen, Held held) {
  std::uint32_t slots = seen & kSlotBits;
  std::uint32_t unreachable = 0;
  for (int round = 1; slots != 0; ++round) {
    if (handToWaiter(event, slots, held, unreachable) != Handed::notHanded) break;
    if (held != Held::mine) break;
    // A signal taken from the header, whose waiter gave up as it was released: it goes back.
    // When the event is signalled again by then, it holds one signal as it is. Otherwise
    // waiters counted since are handed it.
    const std::uint32_t now = event.header.fetch_or(kSignalled, std::memory_order_acq_rel);
    ZEMCOM_KILL_POINT(eventSetKept);
    if ((now & kSignalled) != 0) break;
    held = Held::inHeader;
    slots = now & kSlotBits & ~unreachable;
    if (round == kHandOverRounds) {
      // Out of rounds (only garbage gets here): the waiters take the signal from the header
      // themselves, once nudged.
      unreachable |= slots;
      break;
    }
  }
  // A waiter behind a release lock that a stopped process keeps finds the signal in the header
  // once nudged; the nudge changes its word, so a waiter about to sleep does not sleep through
  // it.
  if (unreachable != 0) nudge(event, unreachable);
}

}  // namespace

namespace {

std::optional<NativeEvent> eventIn(std::optional<linux_os::ObjectMemory> memory) {
  if (!memory) return std::nullopt;
  return NativeEvent{memory->fd, static_cast<EventWord*>(memory->state), memory->sanitizerKey};
}

}  // namespace

std::optional<NativeEvent> backend::openEvent(const ObjectNamespace& ns, std::string_view name,
                                              ReasonText& why) {
  auto initialise = [](void* memory) { initialiseEvent(memory); };
  return eventIn(linux_os::openObjectMemory(ns.native(), name, kEventFormat, initialise, why));
}

std::optional<NativeEvent> backend::openPrivateEvent() {
  auto initialise = [](void* memory) { initialiseEvent(memory); };
  return eventIn(linux_os::openPrivateMemory(kEventFormat, initialise));
}

void backend::closeEvent(NativeEvent& native) noexcept {
  linux_os::closeObjectMemory(native.fd, native.word, kEventFormat);
  native = NativeEvent{};
}

void backend::setEvent(NativeEvent& native) {
  ZEMCOM_KILL_POINT(eventSetEnter);
  linux_os::sanitizerRelease(native.sanitizerKey);
  EventWord& event = *native.word;
  // Release: what the caller wrote before the set is visible to whoever takes the signal.
  const std::uint32_t seen = event.header.fetch_or(kSignalled, std::memory_order_acq_rel);
  ZEMCOM_KILL_POINT(eventSetSignalled);
  // Nobody counted: a waiter that counts itself from now on finds the signal instead. So a set
  // with nobody waiting is one atomic operation and no system call.
  if ((seen & kSlotBits) == 0) return;
  // Already signalled, the event's signal may be on its way to one of these waiters (a setter
  // is handing it over): this set's goes to another one that waits, if any does. An event
  // holds one signal, so otherwise it adds nothing.
  handOver(event, seen, (seen & kSignalled) == 0 ? Held::inHeader : Held::droppable);
}

void backend::resetEvent(NativeEvent& native) {
  ZEMCOM_KILL_POINT(eventResetEnter);
  EventWord& event = *native.word;
  const std::uint32_t seen = event.header.fetch_and(~kSignalled, std::memory_order_acq_rel);
  ZEMCOM_KILL_POINT(eventResetDropped);
  // A signal with waiters counted is on its way to one of them: a setter was handing it over.
  // It is theirs (a release given to a waiter stays that waiter's), so the reset hands it on;
  // only a signal that nobody waits for is dropped.
  if ((seen & kSignalled) != 0 && (seen & kSlotBits) != 0) handOver(event, seen, Held::droppable);
}

namespace {

Attempt signalledAfter(const void* sanitizerKey) {
  linux_os::sanitizerAcquire(sanitizerKey);
  return Attempt::succeeded;
}

// No slot could be taken: one look for the signal now and one after a poll interval (or at
// the deadline, when that comes first). The next attempt of the timed rule may find a slot.
Attempt pollWithoutSlot(EventWord& event, const Deadline& deadline, const void* key) {
  if (takeSignalBit(event.header)) return signalledAfter(key);
  const Deadline poll(kSlotlessPoll);
  backend::sleepTowards(poll.when() < deadline.when() ? poll : deadline);
  return takeSignalBit(event.header) ? signalledAfter(key) : Attempt::timedOut;
}

enum class Claim { slot, signal, none };

// Takes a free slot for this waiter: its release lock first (so that no setter ever sees the
// slot's mutex held by anyone but a waiter counted there), then its mutex; under the lock the
// slot is marked waiting and counted in the header in one step with looking for a pending
// signal, which is taken instead when there is one.
Claim claimSlot(EventWord& event, std::size_t& claimed) {
  for (std::size_t i = 0; i < kSlots; ++i) {
    WaiterSlot& slot = event.slots[i];
    // A setter busy with the slot's last waiter holds the lock: take another slot.
    if (!tryLockRobust(slot.releaseLock)) continue;
    ZEMCOM_KILL_POINT(eventWaitLocked);
    if (!tryLockRobust(slot.owner)) {
      pthread_mutex_unlock(&slot.releaseLock);  // in use by another waiter
      continue;
    }
    ZEMCOM_KILL_POINT(eventWaitOwnsSlot);
    // Whatever an earlier waiter of this slot left behind is overwritten here.
    slot.word.store(kWaiting, std::memory_order_relaxed);
    ZEMCOM_KILL_POINT(eventWaitMarked);
    std::uint32_t h = event.header.load(std::memory_order_relaxed);
    bool tookSignal = false;
    for (;;) {
      tookSignal = (h & kSignalled) != 0;
      // A dead waiter's bit of this slot goes with the signal: the slot is this waiter's now.
      const std::uint32_t next = tookSignal ? h & ~(kSignalled | slotBit(i)) : h | slotBit(i);
      if (event.header.compare_exchange_weak(h, next, std::memory_order_acq_rel,
                                             std::memory_order_relaxed)) {
        break;
      }
    }
    ZEMCOM_KILL_POINT(eventWaitCounted);
    if (tookSignal) {
      // Cleared under the lock, so no setter ever takes this for a waiter to release.
      slot.word.store(0, std::memory_order_relaxed);
      pthread_mutex_unlock(&slot.releaseLock);
      pthread_mutex_unlock(&slot.owner);
      return Claim::signal;
    }
    pthread_mutex_unlock(&slot.releaseLock);
    claimed = i;
    return Claim::slot;
  }
  return Claim::none;
}

// A waiter that took the header's signal while it held a slot closes the slot against
// releases; true when a release had reached it all the same (it then has two signals).
bool closeSlot(WaiterSlot& slot) {
  std::uint32_t word = slot.word.load(std::memory_order_relaxed);
  while ((word & kReleased) == 0) {
    if (slot.word.compare_exchange_weak(word, word | kGaveUp, std::memory_order_acq_rel,
                                        std::memory_order_relaxed)) {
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
      return pollWithoutSlot(event, deadline, key);
    case Claim::slot:
      break;
  }

  WaiterSlot& slot = event.slots[index];
  bool released = false;
  bool tookSignal = false;
  bool refused = false;
  for (;;) {
    const std::uint32_t seen = slot.word.load(std::memory_order_acquire);
    if ((seen & kReleased) != 0) {
      released = true;
      break;
    }
    if ((seen & kNudged) != 0) {
      // Cleared before the header is looked at: a nudge that comes after this changes the
      // word again, so the sleep below cannot miss it.
      slot.word.fetch_and(~kNudged, std::memory_order_acq_rel);
      continue;
    }
    // A setter that could not reach this slot (its lock held by a stopped process) left the
    // signal in the header and nudged the slot.
    if (takeSignalBit(event.header)) {
      tookSignal = true;
      break;
    }
    if (refused || deadline.reached()) {
      // A release that comes at the last moment is still taken, so a set() that chose this
      // waiter is never lost.
      std::uint32_t expected = seen;
      if (slot.word.compare_exchange_strong(expected, seen | kGaveUp, std::memory_order_acq_rel,
                                            std::memory_order_relaxed)) {
        ZEMCOM_KILL_POINT(eventWaitGaveUp);
        break;
      }
      continue;
    }
    // Sleeps only while the word still holds what was just looked at, whatever that is: a
    // word a peer has scribbled on costs a wake-up, never a spin.
    const long rc = futexWaitUntil(slot.word, seen, deadline);
    ZEMCOM_KILL_POINT(eventWaitWoken);
    // The system refused the wait: the slot is given up as at the deadline, and the timed
    // rule waits out the time rather than let the caller spin.
    refused = rc != 0 && errno != EAGAIN && errno != EINTR && errno != ETIMEDOUT;
  }
  const bool twoSignals = tookSignal && closeSlot(slot);
  // The word stays as it is; the next waiter of the slot overwrites it. Uncounted before the
  // mutex goes, so a setter that finds the mutex free never meets a counted live waiter.
  event.header.fetch_and(~slotBit(index), std::memory_order_release);
  ZEMCOM_KILL_POINT(eventWaitUncounted);
  pthread_mutex_unlock(&slot.owner);
  if (twoSignals) setEvent(native);  // the second belongs to the event again
  // A release that reached the slot is this waiter's even after a refused wait: it is taken.
  if (released || tookSignal) return signalledAfter(key);
  return refused ? Attempt::refused : Attempt::timedOut;
}

}  // namespace zemcom::platform
