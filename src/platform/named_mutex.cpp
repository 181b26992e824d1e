// Named mutexes: the portable front over the backend's operations (backend.h). How a lock ends
// is the rule of timed_operation.h.
#include "platform/backend.h"
#include "platform/kill_points.h"
#include "platform/platform.h"
#include "platform/timed_operation.h"

namespace zemcom::platform {

Opening<NamedMutex> NamedMutex::open(const ObjectNamespace& ns, std::string_view name) {
  ReasonText why;
  auto native = backend::openMutex(ns, name, why);
  if (!native) return Opening<NamedMutex>::failed(why);
  return Opening<NamedMutex>::opened(NamedMutex(*native));
}

std::optional<NamedMutex> NamedMutex::openPrivate() {
  auto native = backend::openPrivateMutex();
  if (!native) return std::nullopt;
  return NamedMutex(*native);
}

bool NamedMutex::lock(Milliseconds timeout) {
  ZEMCOM_KILL_POINT(mutexLockEnter);
  // One attempt first: the uncontended lock needs no deadline and, where it can be, no system
  // call.
  const bool locked = completeWithin(backend::tryLockMutex(native_.get()), timeout,
                                     [this](const Deadline& deadline) {
                                       return backend::lockMutexUntil(native_.get(), deadline);
                                     });
  if (!locked) return false;
  ZEMCOM_KILL_POINT(mutexLocked);
  return true;
}

void NamedMutex::unlock() {
  ZEMCOM_KILL_POINT(mutexUnlockEnter);
  backend::unlockMutex(native_.get());
  ZEMCOM_KILL_POINT(mutexUnlocked);
}

}  // namespace zemcom::platform
