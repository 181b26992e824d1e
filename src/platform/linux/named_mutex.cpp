// Named mutex: a process-shared, robust, recursive pthread mutex in a shared file. Robust, so
// that a holder that dies hands the mutex to the next locker (as Windows hands over an
// abandoned mutex); recursive, as a Windows mutex is for the thread that owns it.
#include <pthread.h>
#include <sys/mman.h>

#include <cerrno>
#include <utility>

#include "monotonic_deadline.h"
#include "named_file.h"
#include "platform/kill_points.h"
#include "platform/platform.h"
#include "sanitizer_sync.h"

namespace zemcom::platform {

struct SharedMutex {
  pthread_mutex_t mutex;
};

namespace {

void initialiseShared(void* memory) {
  auto* shared = new (memory) SharedMutex{};
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&shared->mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

}  // namespace

std::optional<NamedMutex> NamedMutex::open(const ObjectNamespace& ns, std::string_view name) {
  auto initialise = [](void* memory) { initialiseShared(memory); };
  linux_os::OpenedFile file;
  if (!linux_os::openNamedFile(ns.native(), name, sizeof(SharedMutex), initialise, file)) {
    return std::nullopt;
  }
  return NamedMutex(NativeMutex{file.fd, static_cast<SharedMutex*>(file.address),
                                linux_os::sanitizerKeyFor(file.fd)});
}

std::optional<NamedMutex> NamedMutex::openPrivate() {
  void* memory = ::mmap(nullptr, sizeof(SharedMutex), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return std::nullopt;
  initialiseShared(memory);
  return NamedMutex(NativeMutex{-1, static_cast<SharedMutex*>(memory), memory});
}

NamedMutex::NamedMutex(NamedMutex&& other) noexcept
    : native_(std::exchange(other.native_, NativeMutex{})) {}

NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept {
  if (this != &other) {
    linux_os::closeNamedFile(native_.fd, native_.shared, sizeof(SharedMutex));
    native_ = std::exchange(other.native_, NativeMutex{});
  }
  return *this;
}

NamedMutex::~NamedMutex() {
  linux_os::closeNamedFile(native_.fd, native_.shared, sizeof(SharedMutex));
}

bool NamedMutex::lock(Milliseconds timeout) {
  ZEMCOM_KILL_POINT(mutexLockEnter);
  pthread_mutex_t* mutex = &native_.shared->mutex;
  // One attempt first: the uncontended lock needs no deadline and no system call.
  int rc = pthread_mutex_trylock(mutex);
  if (rc == EBUSY && timeout.count() > 0) {
    const timespec deadline = linux_os::deadlineAfter(timeout);
    rc = linux_os::lockUntil(mutex, deadline);
  }
  if (rc == EOWNERDEAD) {
    // The owner died holding it. The list lock protects no invariant that a death can break
    // beyond what the exchange already tolerates, so it is taken over as it is.
    pthread_mutex_consistent(mutex);
    rc = 0;
  }
  if (rc != 0) return false;
  ZEMCOM_KILL_POINT(mutexLocked);
  linux_os::sanitizerAcquire(native_.sanitizerKey);
  return true;
}

void NamedMutex::unlock() {
  ZEMCOM_KILL_POINT(mutexUnlockEnter);
  linux_os::sanitizerRelease(native_.sanitizerKey);
  pthread_mutex_unlock(&native_.shared->mutex);
  ZEMCOM_KILL_POINT(mutexUnlocked);
}

}  // namespace zemcom::platform
