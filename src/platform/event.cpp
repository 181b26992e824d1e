// Named auto-reset events: the portable front over the backend's operations (backend.h). How a
// wait ends is the rule of timed_operation.h.
#include "platform/backend.h"
#include "platform/kill_points.h"
#include "platform/platform.h"
#include "platform/timed_operation.h"

namespace zemcom::platform {

Opening<Event> Event::open(const ObjectNamespace& ns, std::string_view name) {
  ReasonText why;
  auto native = backend::openEvent(ns, name, why);
  if (!native) return Opening<Event>::failed(why);
  return Opening<Event>::opened(Event(*native));
}

std::optional<Event> Event::openPrivate() {
  auto native = backend::openPrivateEvent();
  if (!native) return std::nullopt;
  return Event(*native);
}

void Event::set() { backend::setEvent(native_.get()); }

void Event::reset() { backend::resetEvent(native_.get()); }

WaitResult Event::wait(Milliseconds timeout) {
  ZEMCOM_KILL_POINT(eventWaitEnter);
  // The pending signal is taken without a deadline and, where it can be, without a system call.
  const Attempt first = backend::takeSignal(native_.get()) ? Attempt::succeeded : Attempt::timedOut;
  const bool signalled = completeWithin(first, timeout, [this](const Deadline& deadline) {
    return backend::waitForSignal(native_.get(), deadline);
  });
  return signalled ? WaitResult::signalled : WaitResult::timeout;
}

}  // namespace zemcom::platform
