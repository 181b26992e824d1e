// What a backend (linux/ or win32/) supplies under the portable classes of platform.h and
// launch_primitives.h: single operations on its native handles, each turned into system calls.
// The behaviour around them (time-outs, retries, what a title may be) is the portable code's,
// written once in the sources of this folder; how each object is let go of is declared with
// its class (platform.h, launch_primitives.h). Only those sources and the
// backends include this header.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/deadline.h"
#include "platform/launch_primitives.h"
#include "platform/platform.h"
#include "platform/timed_operation.h"

namespace zemcom::platform::backend {

// Opening a named object. Each open that fails writes into `why` the reason, at the step that
// failed: the rule the object's file broke, or the call that failed with the system's error.
// It writes nothing when it succeeds.

// Named mappings. A new mapping is zero-filled and initialised before any other process can
// see it.
struct OpenedMapping {
  NativeMapping native;
  bool isNew = false;
};
std::optional<OpenedMapping> openMapping(const ObjectNamespace& ns, std::string_view name,
                                         std::size_t size, InitialiseFn initialise,
                                         ReasonText& why);
// A mapping whose memory keeps its size while this process maps it (SharedMapping::openFixedSize).
std::optional<OpenedMapping> openFixedSizeMapping(const ObjectNamespace& ns, std::string_view name,
                                                  std::size_t size, InitialiseFn initialise,
                                                  ReasonText& why);
// A read-only view of a mapping that some process holds; this process does not become a holder.
std::optional<NativeMapping> openMappingReadOnly(const ObjectNamespace& ns, std::string_view name,
                                                 std::size_t size, ReasonText& why);

// Auto-reset events.
std::optional<NativeEvent> openEvent(const ObjectNamespace& ns, std::string_view name,
                                     ReasonText& why);
std::optional<NativeEvent> openPrivateEvent();
void setEvent(NativeEvent& event);
void resetEvent(NativeEvent& event);
// Takes a pending signal without waiting; true when there was one.
bool takeSignal(NativeEvent& event);
// One attempt: waits for a signal, at the latest until `deadline`; it may end earlier without
// one (the rule of timed_operation.h makes the next), and never loops on the time itself.
Attempt waitForSignal(NativeEvent& event, const Deadline& deadline);

// Mutexes. A mutex whose owner ended while holding it counts as locked.
std::optional<NativeMutex> openMutex(const ObjectNamespace& ns, std::string_view name,
                                     ReasonText& why);
std::optional<NativeMutex> openPrivateMutex();
// One attempt without waiting: timedOut while another thread holds it.
Attempt tryLockMutex(NativeMutex& mutex);
// Waits for the mutex, at the latest until `deadline`.
Attempt lockMutexUntil(NativeMutex& mutex, const Deadline& deadline);
void unlockMutex(NativeMutex& mutex);

// The memory of OwnProcessId (native.h), made once per owner; reading it gives this process's
// id, also in a child that fork() made.
NativeProcessIdCell openProcessIdCell() noexcept;
std::uint32_t readProcessIdCell(NativeProcessIdCell& cell) noexcept;
void forgetProcessIdCell(NativeProcessIdCell& cell) noexcept;

// The creation lock of a namespace (creation_lock.h, where the waiting is decided). One attempt
// without waiting: timedOut while another process holds it. `lock` starts as the default record;
// an attempt keeps in it what the release needs.
Attempt tryCreationLock(const NativeNamespace& ns, NativeCreationLock& lock);
// Gives back the lock when an attempt took it, and lets go of what the attempts kept.
void releaseCreationLock(NativeCreationLock& lock) noexcept;

// The fault-safe read (fault_safe_read.cpp, where a record on the caller's own stack is read
// directly). The calling thread's stack, [low, high), as the system made it for the thread;
// nothing where it cannot be told.
struct StackRange {
  std::uintptr_t low = 0;
  std::uintptr_t high = 0;
};
std::optional<StackRange> currentThreadStack() noexcept;
// Has the kernel copy the record: false, with nothing read, when any of its bytes cannot be
// read.
bool copyByKernel(void* destination, const void* source, std::size_t size);

// One sleep that ends at the deadline or earlier (a signal may end it).
void sleepTowards(const Deadline& deadline);

// Window titles, once the portable code has found the title fit to be announced.
std::unique_ptr<WindowPresence::Held, WindowPresence::Withdraw> announceWindow(
    std::u16string_view title);
bool windowExists(std::u16string_view title);

}  // namespace zemcom::platform::backend
