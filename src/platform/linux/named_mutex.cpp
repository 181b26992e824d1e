// Named mutex: a process-shared, robust, recursive pthread mutex in a shared file. Robust, so
// that a holder that dies hands the mutex to the next locker (as Windows hands over an
// abandoned mutex); recursive, as a Windows mutex is for the thread that owns it.
#include <pthread.h>

#include <cerrno>
#include <cstdint>

#include "monotonic_clock.h"
#include "named_file.h"
#include "object_memory.h"
#include "platform/backend.h"
#include "sanitizer_sync.h"

namespace zemcom::platform {

struct MutexState {
  pthread_mutex_t mutex;
};

namespace {

// The format of a mutex's file: its header (object_memory.h), then the mutex. A change to it is
// a change of format and needs a new version, so that a process of another build refuses the
// file, with its reason, instead of locking its bytes in another way. The mutex's size is the
// processor's (40 bytes on x86-64).
constexpr std::uint32_t kMutexMagic = 0x58544D5AU;  // "ZMTX"
constexpr std::uint32_t kMutexVersion = 1;
static_assert(sizeof(MutexState) == sizeof(pthread_mutex_t));
static_assert(sizeof(pthread_mutex_t) != 40 || sizeof(MutexState) == 40);
constexpr linux_os::ObjectFormat kMutexFormat{kMutexMagic, kMutexVersion, sizeof(MutexState)};

void initialiseMutex(void* memory) {
  auto* state = new (memory) MutexState{};
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&state->mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

// What a lock call's result means. A mutex whose owner died holding it is taken over: the list
// lock protects no invariant that a death can break beyond what the exchange already tolerates.
Attempt lockOutcome(NativeMutex& native, int rc) {
  if (rc == EOWNERDEAD) {
    pthread_mutex_consistent(&native.state->mutex);
    rc = 0;
  }
  if (rc == 0) {
    linux_os::sanitizerAcquire(native.sanitizerKey);
    return Attempt::succeeded;
  }
  return rc == EBUSY || rc == ETIMEDOUT ? Attempt::timedOut : Attempt::refused;
}

std::optional<NativeMutex> mutexIn(std::optional<linux_os::ObjectMemory> memory) {
  if (!memory) return std::nullopt;
  return NativeMutex{memory->fd, static_cast<MutexState*>(memory->state), memory->sanitizerKey};
}

}  // namespace

std::optional<NativeMutex> backend::openMutex(const ObjectNamespace& ns, std::string_view name,
                                              ReasonText& why) {
  auto initialise = [](void* memory) { initialiseMutex(memory); };
  return mutexIn(linux_os::openObjectMemory(ns.native(), name, kMutexFormat, initialise, why));
}

std::optional<NativeMutex> backend::openPrivateMutex() {
  auto initialise = [](void* memory) { initialiseMutex(memory); };
  return mutexIn(linux_os::openPrivateMemory(kMutexFormat, initialise));
}

void backend::closeMutex(NativeMutex& native) noexcept {
  linux_os::closeObjectMemory(native.fd, native.state, kMutexFormat);
  native = NativeMutex{};
}

// No system call when the mutex is free.
Attempt backend::tryLockMutex(NativeMutex& native) {
  return lockOutcome(native, pthread_mutex_trylock(&native.state->mutex));
}

Attempt backend::lockMutexUntil(NativeMutex& native, const Deadline& deadline) {
  return lockOutcome(native, linux_os::lockUntil(&native.state->mutex, deadline));
}

void backend::unlockMutex(NativeMutex& native) {
  linux_os::sanitizerRelease(native.sanitizerKey);
  pthread_mutex_unlock(&native.state->mutex);
}

}  // namespace zemcom::platform
